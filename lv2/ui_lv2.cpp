// The LV2 UI: the same editor as the VST 2.x build, embedded in the host's X window.
//
// Where the host grants instance access and data access, the UI asks the DSP module to
// open the editor of the very instance it belongs to (editor_access.h): the console then
// shows what the plug-in hears and its steering edits reach the sound, exactly as in the
// VST 2.x build. Parameter edits still go to the host through the UI's write function, so
// that the host's ports, automation and undo see them.
//
// A host that grants neither gets the editor on a model of its own: an instance with no
// audio, whose parameters follow the host's port events and whose parameter edits go out
// through the write function. Its live displays rest and its steering edits stay in the
// model; that is what ports alone can carry. Every entry point runs inside the Host
// shield.
#include <lv2/core/lv2.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/host_shield.h"
#include "core/instance.h"
#include "editor/editor.h"
#include "lv2/editor_access.h"
#include "params/lv2_ports.h"

namespace qv {
namespace {

// The editor's model when the UI cannot reach the DSP instance.
struct UiModel final : Instance, HostInterface {
    UiModel() { host = this; }
    UiModel(const UiModel&) = delete;
    UiModel& operator=(const UiModel&) = delete;
    virtual ~UiModel() = default;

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

struct Lv2Ui {
    // The DSP instance's editor, or the model's.
    LV2_Handle dsp = nullptr;
    const Lv2EditorAccess* access = nullptr;
    std::unique_ptr<UiModel> model;
};

Lv2Ui* uiOf(LV2UI_Handle handle) noexcept {
    return static_cast<Lv2Ui*>(handle);
}

const void* featureData(const LV2_Feature* const* features, const char* uri) noexcept {
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0)
            return features[i]->data;
    return nullptr;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (pluginUri == nullptr || std::strcmp(pluginUri, kLv2PluginUri) != 0)
        return nullptr;
    void* parent = const_cast<void*>(featureData(features, LV2_UI__parent));
    if (parent == nullptr)
        return nullptr;  // an embedded X11 UI has nowhere else to go
    const auto* resize = static_cast<const LV2UI_Resize*>(featureData(features, LV2_UI__resize));
    LV2_Handle dsp = const_cast<void*>(featureData(features, LV2_INSTANCE_ACCESS_URI));
    const auto* dataAccess =
        static_cast<const LV2_Extension_Data_Feature*>(featureData(features, LV2_DATA_ACCESS_URI));
    const auto* access =
        dsp != nullptr && dataAccess != nullptr && dataAccess->data_access != nullptr
            ? static_cast<const Lv2EditorAccess*>(dataAccess->data_access(kLv2EditorAccessUri))
            : nullptr;
    prepareShield();
    Lv2Ui* ui = nullptr;
    ShieldFault fault;
    const bool ok = runShielded(
        [&] {
            std::unique_ptr<Lv2Ui> made(new (std::nothrow) Lv2Ui);
            if (!made)
                return;
            std::uintptr_t window = 0;
            int width = 0;
            int height = 0;
            if (access != nullptr) {
                made->dsp = dsp;
                made->access = access;
                window = access->open(dsp, reinterpret_cast<std::uintptr_t>(parent), write,
                                      controller, &width, &height);
            } else {
                lv2PortDescription(0);
                made->model.reset(new (std::nothrow) UiModel);
                if (!made->model)
                    return;
                UiModel& model = *made->model;
                model.write = write;
                model.controller = controller;
                if (openEditor(model, reinterpret_cast<std::uintptr_t>(parent))) {
                    window = editorWindowHandle(model);
                    width = editorPixelWidth(model);
                    height = editorPixelHeight(model);
                }
            }
            if (window == 0)
                return;
            if (widget != nullptr)
                *widget = reinterpret_cast<LV2UI_Widget>(window);
            if (resize != nullptr)
                resize->ui_resize(resize->handle, width, height);
            ui = made.release();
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
                if (ui->access != nullptr)
                    ui->access->close(ui->dsp);
                else if (ui->model)
                    closeEditor(*ui->model);
                delete ui;
            },
            fault))
        writeShieldLog("LV2UICleanup", fault);
}

// With the DSP instance's editor the ports need no echo: the instance applies them and
// the editor shows the instance.
void portEvent(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format,
               const void* buffer) {
    Lv2Ui* ui = uiOf(handle);
    const int parameter = lv2ParameterOfPort(port);
    if (ui == nullptr || !ui->model || parameter < 0 || format != 0 || size != sizeof(float) ||
        buffer == nullptr)
        return;
    UiModel& model = *ui->model;
    ShieldFault fault;
    if (!runShielded(
            [&] {
                float value = 0.f;
                std::memcpy(&value, buffer, sizeof value);
                model.params.set(parameter, normalizedFromLv2(parameter, value));
                model.parametersChanged.exchange(true, std::memory_order_acq_rel);
            },
            fault)) {
        model.shieldTripped.store(true);
        writeShieldLog("LV2UIPortEvent", fault);
    }
}

int idle(LV2UI_Handle handle) {
    Lv2Ui* ui = uiOf(handle);
    if (ui == nullptr)
        return 1;
    if (ui->access != nullptr)
        return ui->access->idle(ui->dsp);
    if (!ui->model)
        return 1;
    UiModel& model = *ui->model;
    ShieldFault fault;
    if (!runShielded([&] { idleEditor(model); }, fault)) {
        model.shieldTripped.store(true);
        writeShieldLog("LV2UIIdle", fault);
    }
    return editorIsOpen(model) ? 0 : 1;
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
