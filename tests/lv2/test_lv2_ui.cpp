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

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "params/lv2_ports.h"
#include "params/parameter_table.h"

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

}  // namespace
}  // namespace qv::test
