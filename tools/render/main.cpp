// quorvi-render IN OUT [options]: renders a sound file through the plug-in offline.
//
// Exit status 0 with one line on stdout naming the result, or 2 with one line on stderr;
// scripts and tests rely on both being exactly one line.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/host/plugin_host.h"
#include "tools/render/render_error.h"
#include "tools/render/render_options.h"
#include "tools/render/render_session.h"

namespace {

int fail(std::string message) {
    for (char& c : message) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    std::fprintf(stderr, "quorvi-render: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const qv::render::RenderOptions options = qv::render::parseRenderOptions(argc, argv);
        if (options.help) {
            std::fputs(qv::render::renderUsage(), stdout);
            return 0;
        }
        const std::string pluginPath =
            options.pluginPath.empty() ? qv::host::defaultPluginPath(argv[0]) : options.pluginPath;
        qv::render::renderFile(options, pluginPath);
        if (options.stateOutPath.empty()) {
            std::printf("quorvi-render: wrote %s\n", options.outputPath.c_str());
        } else {
            std::printf("quorvi-render: wrote %s and %s\n", options.outputPath.c_str(),
                        options.stateOutPath.c_str());
        }
        return 0;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
