// The LV2 UI: the same editor as the VST 2.x build, embedded in the host's X window.
//
// An LV2 UI runs apart from the DSP instance and talks to it through ports only. It keeps
// an instance of its own, with no audio, as the editor's model: port events write the
// parameters the editor shows, and an edit the editor makes comes back as a parameter
// write that goes to the host through the UI's write function. The host drives the window
// through the idle interface, as VST 2.x hosts do through their editor-idle request. Every
// entry point runs inside the Host shield.
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "core/host_shield.h"
#include "core/instance.h"
#include "editor/editor.h"
#include "params/lv2_ports.h"

namespace qv {
namespace {

struct Lv2Ui final : Instance, HostInterface {
    Lv2Ui() { host = this; }
    Lv2Ui(const Lv2Ui&) = delete;
    Lv2Ui& operator=(const Lv2Ui&) = delete;
    virtual ~Lv2Ui() = default;

    void automate(int index, float value) noexcept override {
        if (write == nullptr || !ParameterStore::isValidIndex(index))
            return;
        const float portValue = lv2PortValue(index, value);
        write(controller, lv2ParameterPort(index), sizeof portValue, 0, &portValue);
    }
    // The DSP reports its latency on its own port; the editor shows what the model says.
    void latencyChanged(int, bool) noexcept override {}

    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
};

Lv2Ui* uiOf(LV2UI_Handle handle) noexcept {
    return static_cast<Lv2Ui*>(handle);
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (pluginUri == nullptr || std::strcmp(pluginUri, kLv2PluginUri) != 0)
        return nullptr;
    void* parent = nullptr;
    const LV2UI_Resize* resize = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_UI__parent) == 0)
            parent = features[i]->data;
        else if (std::strcmp(features[i]->URI, LV2_UI__resize) == 0)
            resize = static_cast<const LV2UI_Resize*>(features[i]->data);
    }
    if (parent == nullptr)
        return nullptr;  // an embedded X11 UI has nowhere else to go
    prepareShield();
    Lv2Ui* ui = nullptr;
    ShieldFault fault;
    const bool ok = runShielded(
        [&] {
            lv2PortDescription(0);
            ui = new (std::nothrow) Lv2Ui;
            if (ui == nullptr)
                return;
            ui->write = write;
            ui->controller = controller;
            if (!openEditor(*ui, reinterpret_cast<std::uintptr_t>(parent))) {
                delete ui;
                ui = nullptr;
                return;
            }
            if (widget != nullptr)
                *widget = reinterpret_cast<LV2UI_Widget>(editorWindowHandle(*ui));
            if (resize != nullptr)
                resize->ui_resize(resize->handle, editorPixelWidth(*ui), editorPixelHeight(*ui));
        },
        fault);
    if (!ok) {
        writeShieldLog("LV2UIInstantiate", fault);
        return nullptr;
    }
    return ui;
}

void cleanup(LV2UI_Handle handle) {
    Lv2Ui* ui = uiOf(handle);
    if (ui == nullptr)
        return;
    ShieldFault fault;
    if (!runShielded(
            [&] {
                closeEditor(*ui);
                delete ui;
            },
            fault))
        writeShieldLog("LV2UICleanup", fault);
}

void portEvent(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format,
               const void* buffer) {
    Lv2Ui* ui = uiOf(handle);
    const int parameter = lv2ParameterOfPort(port);
    if (ui == nullptr || parameter < 0 || format != 0 || size != sizeof(float) || buffer == nullptr)
        return;
    ShieldFault fault;
    if (!runShielded(
            [&] {
                float value = 0.f;
                std::memcpy(&value, buffer, sizeof value);
                ui->params.set(parameter, normalizedFromLv2(parameter, value));
                ui->parametersChanged.exchange(true, std::memory_order_acq_rel);
            },
            fault)) {
        ui->shieldTripped.store(true);
        writeShieldLog("LV2UIPortEvent", fault);
    }
}

int idle(LV2UI_Handle handle) {
    Lv2Ui* ui = uiOf(handle);
    if (ui == nullptr)
        return 1;
    ShieldFault fault;
    if (!runShielded([&] { idleEditor(*ui); }, fault)) {
        ui->shieldTripped.store(true);
        writeShieldLog("LV2UIIdle", fault);
    }
    return editorIsOpen(*ui) ? 0 : 1;
}

const void* extensionData(const char* uri) {
    static const LV2UI_Idle_Interface kIdle = {idle};
    if (uri != nullptr && std::strcmp(uri, LV2_UI__idleInterface) == 0)
        return &kIdle;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor = {kLv2UiUri, instantiate, cleanup, portEvent, extensionData};

}  // namespace
}  // namespace qv

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(
    std::uint32_t index) {
    return index == 0 ? &qv::kDescriptor : nullptr;
}
