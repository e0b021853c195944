#!/usr/bin/env python3
"""Reads a saved Ardour 7 session and says whether QuorviVoice's parameters can be automated.

Ardour keeps one <Controllable> per plug-in parameter inside the plug-in's <Processor>,
with a "parameter" attribute (the index) and a "flags" attribute: a comma-separated list
of PBD::Controllable flags. A parameter the plug-in refused at opcode 26 ("can be
automated") is saved with NotAutomatable in that list, and Ardour keeps the flag when the
session is loaded again, whatever the plug-in answers then. The automation itself is an
<AutomationList automation-id="parameter-N" state="...">, whose <events> hold the points.

    inspect_session.py SESSION.ardour [--parameters 48] [--automated 15 OutGain]

Prints what it found; exits 1 when a parameter is missing or not automatable, or when the
automated parameter is not set to play its points.
"""

import argparse
import sys
import xml.etree.ElementTree as ET

# Ardour's own controls on a plug-in (e.g. "Plugin Enable") use indices from the top of
# the 32-bit range; the plug-in's parameters are the small ones.
FIRST_HOST_INDEX = 1 << 31


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("session")
    ap.add_argument("--parameters", type=int, default=48, help="parameters the plug-in has")
    ap.add_argument("--format", choices=["lxvst", "lv2"], default="lxvst",
                    help="the plug-in format the session holds it in")
    ap.add_argument("--first-index", type=int, default=0,
                    help="Ardour's number for the first parameter (the LV2 port of parameter 0)")
    ap.add_argument("--automated", nargs=2, metavar=("INDEX", "NAME"), default=["15", "OutGain"],
                    help="the parameter that carries automation")
    args = ap.parse_args()
    automated_index, automated_name = int(args.automated[0]), args.automated[1]

    root = ET.parse(args.session).getroot()
    inserts = [p for p in root.iter("Processor")
               if p.get("type") == args.format and p.get("name") == "QuorviVoice"]
    if len(inserts) != 1:
        print(f"session: expected one QuorviVoice {args.format} insert, found {len(inserts)}")
        return 1
    insert = inserts[0]

    controls = {}
    for c in insert.findall("Controllable"):
        index = c.get("parameter")
        if index is not None and int(index) < FIRST_HOST_INDEX:
            controls[int(index)] = c
    # The parameters only: an LV2 insert also keeps its latency output among them.
    first = args.first_index
    controls = {i: c for i, c in controls.items() if first <= i < first + args.parameters}
    flagged = sorted(i for i, c in controls.items()
                     if "NotAutomatable" in (c.get("flags") or "").split(","))
    automatable = len(controls) - len(flagged)
    print(f"session: QuorviVoice (unique id {insert.get('unique-id')}) has {len(controls)} "
          f"parameter controls: {automatable} automatable, {len(flagged)} NotAutomatable")

    failures = []
    missing = sorted(set(range(first, first + args.parameters)) - set(controls))
    if missing:
        failures.append(f"no control saved for parameter(s) {missing}")
    if flagged:
        names = ", ".join(f"{i} {controls[i].get('name')}" for i in flagged[:8])
        more = " ..." if len(flagged) > 8 else ""
        failures.append(f"saved as NotAutomatable: {names}{more}")

    control = controls.get(automated_index)
    if control is None or control.get("name") != automated_name:
        found = None if control is None else control.get("name")
        failures.append(f"parameter {automated_index} is {found!r}, not {automated_name!r}")
    lists = [a for a in insert.iter("AutomationList")
             if a.get("automation-id") == f"parameter-{automated_index}"]
    if len(lists) != 1:
        failures.append(f"no automation list for parameter {automated_index}")
    else:
        events = lists[0].find("events")
        text = events.text if events is not None and events.text else ""
        points = len([line for line in text.splitlines() if line.strip()])
        state = lists[0].get("state")
        print(f"session: {automated_name} automation has {points} points, state {state}")
        if points < 2:
            failures.append(f"{automated_name} automation has {points} points")
        if state != "Play":
            failures.append(f"{automated_name} automation state is {state}, not Play")

    for f in failures:
        print(f"session: FAIL: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
