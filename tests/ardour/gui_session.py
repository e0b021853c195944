#!/usr/bin/env python3
"""Reads and prepares the .ardour file of the GUI check.

    gui_session.py show-editor SESSION.ardour
        Marks QuorviVoice's editor window as open in the session's UI state, so Ardour's
        GUI opens it when it loads the session. Ardour keeps one <Window name="P-ROUTE-
        PROCESSOR"> per processor under <Extra><UI> and shows the ones saved visible; this
        is how a user's open plug-in windows come back, and it needs no click or script.

    gui_session.py values SESSION.ardour NAME...
        Prints NAME=VALUE for each named parameter of QuorviVoice, as Ardour saved it.

Exit status 1 when the session has no QuorviVoice or lacks a named parameter.
"""
import sys
import xml.etree.ElementTree as ET


def find_plugin(root):
    for route in root.iter("Route"):
        for processor in route.iter("Processor"):
            if processor.get("name") == "QuorviVoice":
                return route, processor
    sys.exit("gui_session.py: no QuorviVoice processor in the session")


def show_editor(path):
    tree = ET.parse(path)
    root = tree.getroot()
    route, processor = find_plugin(root)
    extra = root.find("Extra")
    if extra is None:
        extra = ET.SubElement(root, "Extra")
    ui = extra.find("UI")
    if ui is None:
        ui = ET.SubElement(extra, "UI")
    name = "P-%s-%s" % (route.get("id"), processor.get("id"))
    for old in [w for w in ui.findall("Window") if w.get("name") == name]:
        ui.remove(old)
    # Ardour places the window where it was saved; the top-left corner keeps the whole
    # editor on the screen whatever Ardour's main window does.
    ET.SubElement(ui, "Window", {
        "name": name, "visible": "1", "x-off": "0", "y-off": "0",
        "x-size": "-1", "y-size": "-1", "custom-ui": "1"})
    tree.write(path, encoding="UTF-8", xml_declaration=True)
    print("session: QuorviVoice's window %s marked open" % name)


def values(path, names):
    _, processor = find_plugin(ET.parse(path).getroot())
    found = {c.get("name"): c.get("value") for c in processor.findall("Controllable")}
    status = 0
    for name in names:
        if name in found:
            print("%s=%s" % (name, found[name]))
        else:
            print("gui_session.py: QuorviVoice has no control %s" % name, file=sys.stderr)
            status = 1
    return status


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "show-editor":
        show_editor(sys.argv[2])
        return 0
    if len(sys.argv) >= 4 and sys.argv[1] == "values":
        return values(sys.argv[2], sys.argv[3:])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
