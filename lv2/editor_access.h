// How the LV2 UI reaches the editor of the DSP instance it belongs to.
//
// An LV2 UI lives in a module of its own and normally talks to the plug-in through ports
// only, which would leave the editor with nothing to show (no meters, no detected pitch)
// and its steering edits (target mode, clicked note, exclusions, layers) with nowhere to
// go, since they are no ports. Hosts that grant the instance-access and data-access
// features let the UI hand the host's window to the DSP module instead, which opens the
// same editor on the same instance as the VST 2.x build does; the UI module then only
// forwards the host's calls.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>

namespace qv {

inline constexpr const char* kLv2EditorAccessUri = "urn:quorvi-audio:quorvivoice#editorAccess";

struct Lv2EditorAccess {
    // Opens the instance's editor inside parent; parameter edits go to the host through
    // write. The window's X id, 0 on failure; its size in pixels in width and height.
    std::uintptr_t (*open)(LV2_Handle instance, std::uintptr_t parent, LV2UI_Write_Function write,
                           LV2UI_Controller controller, int* width, int* height);
    // The UI's idle call: 0 while the editor is open.
    int (*idle)(LV2_Handle instance);
    void (*close)(LV2_Handle instance);
};

}  // namespace qv
