// The LV2 UI as a host embeds it: found through lilv from the bundle's description,
// loaded from the binary the description names, and opened inside a window of the host's
// own on the X server. The editor's window must be a child of that window at the editor's
// size, answer the host's port events and idle calls, and go away with the UI.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/ui/ui.h>

// After the test framework: Xlib defines None, which gtest uses as a name.
#include <X11/Xlib.h>
#include <lv2/atom/atom.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/urid/urid.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "params/lv2_ports.h"
#include "params/parameter_table.h"
#include "platform/synthetic_input.h"

namespace qv::test {
namespace {

// The binary of the plug-in's X11 UI, as the bundle's description names it.
std::string uiBinaryPath() {
    LilvWorld* world = lilv_world_new();
    const std::string bundle = std::string("file://") + QV_LV2_BUNDLE_DIR + "/";
    LilvNode* bundleUri = lilv_new_uri(world, bundle.c_str());
    lilv_world_load_bundle(world, bundleUri);
    lilv_node_free(bundleUri);
    LilvNode* pluginUri = lilv_new_uri(world, kLv2PluginUri);
    const LilvPlugin* plugin =
        lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
    lilv_node_free(pluginUri);
    std::string path;
    if (plugin != nullptr) {
        LilvUIs* uis = lilv_plugin_get_uis(plugin);
        LilvNode* x11 = lilv_new_uri(world, LV2_UI__X11UI);
        LILV_FOREACH(uis, i, uis) {
            const LilvUI* ui = lilv_uis_get(uis, i);
            if (std::strcmp(lilv_node_as_uri(lilv_ui_get_uri(ui)), kLv2UiUri) != 0 ||
                !lilv_ui_is_a(ui, x11))
                continue;
            char* file = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
            if (file != nullptr)
                path = file;
            lilv_free(file);
        }
        lilv_node_free(x11);
        lilv_uis_free(uis);
    }
    lilv_world_free(world);
    return path;
}

struct Written {
    std::uint32_t port;
    float value;
};

void recordWrite(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size,
                 std::uint32_t format, const void* buffer) {
    if (format != 0 || size != sizeof(float))
        return;
    float value = 0.f;
    std::memcpy(&value, buffer, sizeof value);
    static_cast<std::vector<Written>*>(controller)->push_back({port, value});
}

struct Size {
    int width = 0;
    int height = 0;
};

int recordResize(LV2UI_Feature_Handle handle, int width, int height) {
    *static_cast<Size*>(handle) = {width, height};
    return 0;
}

// The parent of window w, or 0.
Window parentOf(Display* display, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, w, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        XFree(children);
    return parent;
}

TEST(Lv2Ui, OpensInsideTheHostsWindowAndClosesWithTheUi) {
    const std::string binary = uiBinaryPath();
    ASSERT_FALSE(binary.empty()) << "no X11 UI in the bundle's description";
    void* module = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Entry = const LV2UI_Descriptor* (*)(std::uint32_t);
    const auto entry = reinterpret_cast<Entry>(dlsym(module, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2UI_Descriptor* descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->URI, kLv2UiUri);
    EXPECT_EQ(entry(1), nullptr);
    const auto* idle =
        static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    const Window host =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1180, 680, 0, 0, 0);
    XMapWindow(display, host);
    XSync(display, False);

    std::vector<Written> written;
    Size size;
    LV2UI_Resize resize{&size, recordResize};
    const LV2_Feature parent{LV2_UI__parent, reinterpret_cast<void*>(host)};
    const LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
    const LV2_Feature resizeFeature{LV2_UI__resize, &resize};
    const LV2_Feature* features[] = {&parent, &idleFeature, &resizeFeature, nullptr};

    // Without a window of its own to go into, there is no UI.
    const LV2_Feature* noParent[] = {&idleFeature, nullptr};
    LV2UI_Widget none = nullptr;
    EXPECT_EQ(descriptor->instantiate(descriptor, kLv2PluginUri, QV_LV2_BUNDLE_DIR, recordWrite,
                                      &written, &none, noParent),
              nullptr);

    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = descriptor->instantiate(descriptor, kLv2PluginUri, QV_LV2_BUNDLE_DIR,
                                              recordWrite, &written, &widget, features);
    ASSERT_NE(ui, nullptr);
    const auto window = static_cast<Window>(reinterpret_cast<std::uintptr_t>(widget));
    ASSERT_NE(window, 0u);
    XSync(display, False);
    EXPECT_EQ(parentOf(display, window), host);
    EXPECT_EQ(size.width, 1180);
    EXPECT_EQ(size.height, 680);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
    EXPECT_EQ(attributes.width, 1180);
    EXPECT_EQ(attributes.height, 680);

    // The host tells the UI every port's value; the editor repaints and keeps running.
    for (int i = 0; i < kNumParameters; ++i) {
        const float value = lv2PortDescription(i).maximum;
        descriptor->port_event(ui, lv2ParameterPort(i), sizeof value, 0, &value);
    }
    const float junk = 1.f;
    descriptor->port_event(ui, kLv2PortLatency, sizeof junk, 0, &junk);  // not a parameter
    descriptor->port_event(ui, 9999, sizeof junk, 0, &junk);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(idle->idle(ui), 0);
    EXPECT_TRUE(written.empty()) << "the UI writes only what the user changes";

    descriptor->cleanup(ui);
    XSync(display, False);
    Window root = 0, parentWindow = 0;
    Window* children = nullptr;
    unsigned count = 0;
    ASSERT_NE(XQueryTree(display, host, &root, &parentWindow, &children, &count), 0);
    EXPECT_EQ(count, 0u) << "the editor's window outlived the UI";
    if (children != nullptr)
        XFree(children);

    XDestroyWindow(display, host);
    XCloseDisplay(display);
    dlclose(module);
}

// A small LV2 host for the DSP side: the plug-in's own binary, every port connected to a
// buffer of the test's, run block by block on the test's thread.
class DspHost {
public:
    DspHost() {
        module_ = dlopen((std::string(QV_LV2_BUNDLE_DIR) + "/" + QV_LV2_BINARY_NAME).c_str(),
                         RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr)
            return;
        using Entry = const LV2_Descriptor* (*)(std::uint32_t);
        const auto entry = reinterpret_cast<Entry>(dlsym(module_, "lv2_descriptor"));
        descriptor_ = entry != nullptr ? entry(0) : nullptr;
        if (descriptor_ == nullptr)
            return;
        map_ = {this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                    auto& uris = static_cast<DspHost*>(h)->uris_;
                    for (std::size_t i = 0; i < uris.size(); ++i)
                        if (uris[i] == uri)
                            return static_cast<LV2_URID>(i + 1);
                    uris.emplace_back(uri);
                    return static_cast<LV2_URID>(uris.size());
                }};
        const LV2_Feature mapFeature{LV2_URID__map, &map_};
        const LV2_Feature* features[] = {&mapFeature, nullptr};
        handle_ = descriptor_->instantiate(descriptor_, 48000.0, QV_LV2_BUNDLE_DIR, features);
        if (handle_ == nullptr)
            return;
        for (int i = 0; i < kNumParameters; ++i)
            controls_[static_cast<std::size_t>(i)] = lv2PortDescription(i).defaultValue;
        sequence_.atom.size = sizeof(LV2_Atom_Sequence_Body);
        sequence_.atom.type = map_.map(map_.handle, LV2_ATOM__Sequence);
        descriptor_->connect_port(handle_, kLv2PortAudioInL, in_.data());
        descriptor_->connect_port(handle_, kLv2PortAudioInR, in_.data());
        descriptor_->connect_port(handle_, kLv2PortAudioOutL, outL_.data());
        descriptor_->connect_port(handle_, kLv2PortAudioOutR, outR_.data());
        descriptor_->connect_port(handle_, kLv2PortControl, &sequence_);
        descriptor_->connect_port(handle_, kLv2PortLatency, &latency_);
        for (int i = 0; i < kNumParameters; ++i)
            descriptor_->connect_port(handle_, lv2ParameterPort(i),
                                      &controls_[static_cast<std::size_t>(i)]);
        descriptor_->activate(handle_);
    }
    ~DspHost() {
        if (handle_ != nullptr) {
            descriptor_->deactivate(handle_);
            descriptor_->cleanup(handle_);
        }
        if (module_ != nullptr)
            dlclose(module_);
    }
    DspHost(const DspHost&) = delete;
    DspHost& operator=(const DspHost&) = delete;

    bool ready() const { return handle_ != nullptr; }
    LV2_Handle handle() const { return handle_; }
    const LV2_Descriptor* descriptor() const { return descriptor_; }
    float& control(int parameter) { return controls_[static_cast<std::size_t>(parameter)]; }
    float latency() const { return latency_; }
    void run(int blocks = 4) {
        for (int b = 0; b < blocks; ++b) {
            for (std::size_t i = 0; i < in_.size(); ++i)
                in_[i] =
                    0.2f * static_cast<float>(std::sin(0.06 * static_cast<double>(i + 256 * b)));
            descriptor_->run(handle_, static_cast<std::uint32_t>(in_.size()));
        }
    }

private:
    void* module_ = nullptr;
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    LV2_URID_Map map_{};
    std::vector<std::string> uris_;
    std::array<float, kNumParameters> controls_{};
    std::array<float, 256> in_{}, outL_{}, outR_{};
    LV2_Atom_Sequence sequence_{};
    float latency_ = -1.f;
};

// The UI under test, opened in a host window of the test's, clicked through the X server.
class UiUnderTest {
public:
    UiUnderTest(const std::vector<const LV2_Feature*>& extra) {
        module_ = dlopen(uiBinaryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr)
            return;
        using Entry = const LV2UI_Descriptor* (*)(std::uint32_t);
        descriptor_ = reinterpret_cast<Entry>(dlsym(module_, "lv2ui_descriptor"))(0);
        idle_ = static_cast<const LV2UI_Idle_Interface*>(
            descriptor_->extension_data(LV2_UI__idleInterface));
        display_ = XOpenDisplay(nullptr);
        host_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1180, 680, 0, 0, 0);
        XMapWindow(display_, host_);
        XSync(display_, False);
        const LV2_Feature parent{LV2_UI__parent, reinterpret_cast<void*>(host_)};
        const LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
        std::vector<const LV2_Feature*> features = {&parent, &idleFeature};
        features.insert(features.end(), extra.begin(), extra.end());
        features.push_back(nullptr);
        LV2UI_Widget widget = nullptr;
        ui_ = descriptor_->instantiate(descriptor_, kLv2PluginUri, QV_LV2_BUNDLE_DIR, recordWrite,
                                       &written, &widget, features.data());
        window_ = reinterpret_cast<std::uintptr_t>(widget);
        input_ = platform::SyntheticInput::open();
        idle(60);
    }
    ~UiUnderTest() {
        if (ui_ != nullptr)
            descriptor_->cleanup(ui_);
        if (display_ != nullptr) {
            XDestroyWindow(display_, host_);
            XCloseDisplay(display_);
        }
        if (module_ != nullptr)
            dlclose(module_);
    }
    UiUnderTest(const UiUnderTest&) = delete;
    UiUnderTest& operator=(const UiUnderTest&) = delete;

    bool ready() const { return ui_ != nullptr && window_ != 0 && input_ != nullptr; }
    void idle(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            idle_->idle(ui_);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end);
    }
    // A click far enough in time from the last one not to make a double click.
    void click(double x, double y) {
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        input_->moveTo(window_, x, y);
        input_->press(1);
        input_->release(1);
        input_->sync();
        idle(40);
    }
    void portEvent(int parameter, float value) {
        descriptor_->port_event(ui_, lv2ParameterPort(parameter), sizeof value, 0, &value);
    }

    std::vector<Written> written;

private:
    void* module_ = nullptr;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    const LV2UI_Idle_Interface* idle_ = nullptr;
    Display* display_ = nullptr;
    Window host_ = 0;
    LV2UI_Handle ui_ = nullptr;
    std::uintptr_t window_ = 0;
    std::unique_ptr<platform::SyntheticInput> input_;
};

constexpr double kDryWetDotX = 1138;
constexpr double kDotY = 24;

// With instance and data access the UI opens the DSP instance's own editor: a parameter
// edit goes to the host through the write function and survives the runs until the host
// writes the port, and a steering edit (the LIVE toggle, no port) reaches the sound.
TEST(Lv2Ui, WithInstanceAccessTheEditorPlaysTheDspInstance) {
    DspHost dsp;
    ASSERT_TRUE(dsp.ready());
    dsp.run();
    const float studioLatency = dsp.latency();
    LV2_Extension_Data_Feature data{dsp.descriptor()->extension_data};
    const LV2_Feature instance{LV2_INSTANCE_ACCESS_URI, dsp.handle()};
    const LV2_Feature dataAccess{LV2_DATA_ACCESS_URI, &data};
    UiUnderTest ui({&instance, &dataAccess});
    ASSERT_TRUE(ui.ready()) << "no X display with XTest";

    const std::uint32_t dryWetPort = lv2ParameterPort(kParamDryWet);
    ui.click(kDryWetDotX, kDotY);
    ASSERT_EQ(ui.written.size(), 1u);
    EXPECT_EQ(ui.written[0].port, dryWetPort);
    EXPECT_FLOAT_EQ(ui.written[0].value, 0.f);
    dsp.run();  // the port still holds the old value: the edit must stay
    dsp.control(kParamDryWet) = ui.written[0].value;
    dsp.run();
    ui.click(kDryWetDotX, kDotY);  // off now, so the dot turns it back on
    ASSERT_EQ(ui.written.size(), 2u);
    EXPECT_FLOAT_EQ(ui.written[1].value, lv2PortValue(kParamDryWet, 0.85f));

    ui.click(260, 631);  // LIVE
    dsp.run();
    EXPECT_LT(dsp.latency(), studioLatency);
    EXPECT_EQ(ui.written.size(), 2u) << "a steering edit is no port";
}

// Without them the UI keeps a model of its own: the host's port events are what it shows,
// and its edits go out through the write function.
TEST(Lv2Ui, WithoutInstanceAccessPortEventsComeBackIntoTheModel) {
    UiUnderTest ui({});
    ASSERT_TRUE(ui.ready()) << "no X display with XTest";
    ui.portEvent(kParamDryWet, 50.f);
    ui.idle(40);
    ui.click(kDryWetDotX, kDotY);
    ASSERT_EQ(ui.written.size(), 1u);
    EXPECT_FLOAT_EQ(ui.written[0].value, 0.f);
    ui.portEvent(kParamDryWet, 5.f);
    ui.idle(40);
    ui.click(kDryWetDotX, kDotY);
    ASSERT_EQ(ui.written.size(), 2u);
    EXPECT_FLOAT_EQ(ui.written[1].value, lv2PortValue(kParamDryWet, 0.85f));
}

}  // namespace
}  // namespace qv::test
