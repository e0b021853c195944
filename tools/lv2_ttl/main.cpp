// qv-lv2-ttl OUTDIR BINARY_NAME: writes the LV2 bundle's data (manifest.ttl,
// QuorviVoice.ttl, presets.ttl) into OUTDIR.
//
// Everything comes from the product's own tables at build time: the ports from
// lv2_ports, the defaults from a new instance, each preset from selecting its program in
// an instance, so a bundle can never describe a plug-in other than the one built with it.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/instance.h"
#include "params/lv2_ports.h"
#include "params/parameter_table.h"
#include "programs/factory_programs.h"
#include "programs/program_selection.h"

#ifndef QV_VERSION_MINOR
#error "QV_VERSION_MINOR must come from the project version"
#endif
#ifndef QV_VERSION_MICRO
#error "QV_VERSION_MICRO must come from the project version"
#endif

namespace {

using qv::PortDescription;
using qv::PortKind;

constexpr const char* kPrefixes =
    "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n";

// Numbers go through std::to_chars, which ignores the locale the build runs in, and in
// its shortest form that reads back as the same float. Always with a point, so that
// Turtle reads a decimal rather than an integer.
std::string decimal(float x) {
    if (x == 0.f)
        x = 0.f;  // no "-0.0" in the files
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    std::string s(buf, result.ec == std::errc{} ? result.ptr : buf);
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

std::string integer(long long x) {
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, result.ptr);
}

// A port value: choices and toggles are whole numbers, and are written as such.
std::string portValue(const PortDescription& d, float x) {
    return d.kind == PortKind::Number ? decimal(x) : integer(std::lround(x));
}

std::string quoted(const char* text) {
    std::string s = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\')
            s += '\\';
        s += *c;
    }
    return s + '"';
}

std::string uri(const std::string& u) {
    return "<" + u + ">";
}

// Preset URIs follow the program number, which is the programs' identity for hosts.
std::string presetUri(int program) {
    return std::string(qv::kLv2PluginUri) + ":preset:" + integer(program);
}

std::string fixedPorts() {
    std::string s;
    const struct {
        const char* direction;
        const char* symbol;
        const char* name;
    } audio[] = {
        {"lv2:InputPort", "in_l", "Input L"},
        {"lv2:InputPort", "in_r", "Input R"},
        {"lv2:OutputPort", "out_l", "Output L"},
        {"lv2:OutputPort", "out_r", "Output R"},
    };
    const std::uint32_t audioIndex[] = {qv::kLv2PortAudioInL, qv::kLv2PortAudioInR,
                                        qv::kLv2PortAudioOutL, qv::kLv2PortAudioOutR};
    for (int i = 0; i < 4; ++i) {
        s += "    lv2:port [\n        a lv2:AudioPort , " + std::string(audio[i].direction) +
             " ;\n        lv2:index " + integer(audioIndex[i]) + " ;\n        lv2:symbol " +
             quoted(audio[i].symbol) + " ;\n        lv2:name " + quoted(audio[i].name) +
             " ;\n    ] ;\n";
    }
    s += "    lv2:port [\n"
         "        a lv2:InputPort , atom:AtomPort ;\n"
         "        lv2:index " +
         integer(qv::kLv2PortControl) +
         " ;\n"
         "        lv2:symbol \"control\" ;\n"
         "        lv2:name \"Control\" ;\n"
         "        atom:bufferType atom:Sequence ;\n"
         "        atom:supports midi:MidiEvent ;\n"
         "        lv2:designation lv2:control ;\n"
         "    ] ;\n";
    s += "    lv2:port [\n"
         "        a lv2:OutputPort , lv2:ControlPort ;\n"
         "        lv2:index " +
         integer(qv::kLv2PortLatency) +
         " ;\n"
         "        lv2:symbol \"latency\" ;\n"
         "        lv2:name \"Latency\" ;\n"
         "        lv2:designation lv2:latency ;\n"
         "        lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
         "        units:unit units:frame ;\n"
         "        lv2:minimum 0 ;\n"
         "        lv2:maximum " +
         integer(qv::lv2LatencyMaximum()) + " ;\n    ]";
    return s;
}

std::string parameterPort(int index) {
    const PortDescription& d = qv::lv2PortDescription(index);
    std::string s = "    lv2:port [\n        a lv2:InputPort , lv2:ControlPort ;\n";
    s += "        lv2:index " + integer(qv::lv2ParameterPort(index)) + " ;\n";
    s += "        lv2:symbol " + quoted(d.symbol) + " ;\n";
    s += "        lv2:name " + quoted(d.name) + " ;\n";
    s += "        lv2:default " + portValue(d, d.defaultValue) + " ;\n";
    s += "        lv2:minimum " + portValue(d, d.minimum) + " ;\n";
    s += "        lv2:maximum " + portValue(d, d.maximum) + " ;\n";
    if (d.designatedEnabled)
        s += "        lv2:designation lv2:enabled ;\n";
    switch (d.kind) {
        case PortKind::Choice:
            s += "        lv2:portProperty lv2:integer , lv2:enumeration ;\n";
            s += "        lv2:scalePoint";
            for (int c = 0; c < d.choiceCount; ++c) {
                s += c == 0 ? " " : " ,\n            ";
                s += "[ rdfs:label " + quoted(qv::lv2ChoiceName(index, c)) + " ; rdf:value " +
                     integer(std::lround(d.minimum) + c) + " ]";
            }
            s += " ;\n";
            break;
        case PortKind::Toggle:
            s += "        lv2:portProperty lv2:toggled ;\n";
            break;
        case PortKind::Number:
            if (d.unit[0] != '\0')
                s += "        units:unit units:" + std::string(d.unit) + " ;\n";
            break;
    }
    return s + "    ]";
}

std::string pluginTtl() {
    std::string s = kPrefixes;
    s += "\n" + uri(qv::kLv2PluginUri) + "\n";
    s += "    a lv2:Plugin , lv2:PitchPlugin , doap:Project ;\n";
    s += "    doap:name \"QuorviVoice\" ;\n";
    // Hosts show it beside the name ("by ..."), as the VST 2.x build's vendor text.
    s += "    doap:maintainer [ foaf:name \"Quorvi Audio\" ] ;\n";
    s += "    lv2:minorVersion " + integer(QV_VERSION_MINOR) + " ;\n";
    s += "    lv2:microVersion " + integer(QV_VERSION_MICRO) + " ;\n";
    s += "    lv2:optionalFeature lv2:hardRTCapable ;\n";
    s += "    lv2:requiredFeature urid:map ;\n";
    s += "    lv2:extensionData state:interface ;\n";
    s += "    ui:ui " + uri(qv::kLv2UiUri) + " ;\n";
    s += fixedPorts();
    for (int i = 0; i < qv::kNumParameters; ++i) s += " ;\n" + parameterPort(i);
    return s + " .\n";
}

std::string manifestTtl(const std::string& binaryName, const std::string& uiBinaryName) {
    std::string s = kPrefixes;
    s += "\n" + uri(qv::kLv2PluginUri) + "\n";
    s += "    a lv2:Plugin ;\n";
    s += "    lv2:binary " + uri(binaryName) + " ;\n";
    // Hosts that find two bundles of the plug-in load the newer by these.
    s += "    lv2:minorVersion " + integer(QV_VERSION_MINOR) + " ;\n";
    s += "    lv2:microVersion " + integer(QV_VERSION_MICRO) + " ;\n";
    s += "    rdfs:seeAlso <QuorviVoice.ttl> .\n";
    // The editor, embedded in the host's window and driven by its idle calls.
    s += '\n';
    s += uri(qv::kLv2UiUri);
    s += "\n    a ui:X11UI ;\n";
    s += "    ui:binary " + uri(uiBinaryName) + " ;\n";
    s += "    lv2:requiredFeature ui:parent , ui:idleInterface ;\n";
    // With both access features the UI opens the DSP instance's own editor.
    s += "    lv2:optionalFeature ui:resize , <http://lv2plug.in/ns/ext/instance-access> ,\n"
         "        <http://lv2plug.in/ns/ext/data-access> ;\n";
    s += "    lv2:extensionData ui:idleInterface .\n";
    const auto programs = qv::factoryPrograms();
    for (int p = 0; p < static_cast<int>(programs.size()); ++p) {
        // Appended piece by piece: GCC 12 warns falsely about "\n" + string at -O3.
        s += '\n';
        s += uri(presetUri(p));
        s += '\n';
        s += "    a pset:Preset ;\n";
        s += "    lv2:appliesTo " + uri(qv::kLv2PluginUri) + " ;\n";
        s += "    rdfs:label " + quoted(programs[static_cast<std::size_t>(p)].name) + " ;\n";
        s += "    rdfs:seeAlso <presets.ttl> .\n";
    }
    return s;
}

std::string presetsTtl() {
    std::string s = kPrefixes;
    const auto programs = qv::factoryPrograms();
    for (int p = 0; p < static_cast<int>(programs.size()); ++p) {
        // A new instance each time: the preset is the program as a host selecting it in a
        // new insert gets it, with nothing left over from another program.
        const auto instance = std::make_unique<qv::Instance>();
        qv::selectProgram(*instance, p);
        // Appended piece by piece: GCC 12 warns falsely about "\n" + string at -O3.
        s += '\n';
        s += uri(presetUri(p));
        s += '\n';
        s += "    a pset:Preset ;\n";
        s += "    lv2:appliesTo " + uri(qv::kLv2PluginUri) + " ;\n";
        s += "    rdfs:label " + quoted(instance->programName.c_str()) + " ;\n";
        s += "    lv2:port";
        for (int i = 0; i < qv::kNumParameters; ++i) {
            const PortDescription& d = qv::lv2PortDescription(i);
            s += i == 0 ? " " : " ,\n        ";
            s += "[ lv2:symbol " + quoted(d.symbol) + " ; pset:value " +
                 portValue(d, qv::lv2WrittenPortValue(i, instance->params.get(i))) + " ]";
        }
        s += " .\n";
    }
    return s;
}

bool writeFile(const std::filesystem::path& path, const std::string& text) {
    // Written next to the target and renamed over it, so that a failed run never leaves
    // a half file the build would take as up to date.
    const std::filesystem::path partial = path.string() + ".partial";
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "qv-lv2-ttl: cannot write %s\n", partial.c_str());
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    std::error_code ec;
    if (written && closed)
        std::filesystem::rename(partial, path, ec);
    if (!written || !closed || ec) {
        std::fprintf(stderr, "qv-lv2-ttl: cannot write %s\n", path.c_str());
        std::filesystem::remove(partial, ec);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The binary names go into IRIs relative to the bundle: plain file names.
    auto plainName = [](const char* name) {
        return name[0] != '\0' && std::strpbrk(name, " <>\"{}|^`\\/") == nullptr;
    };
    if (argc != 4 || !plainName(argv[2]) || !plainName(argv[3])) {
        std::fputs("usage: qv-lv2-ttl OUTDIR BINARY_NAME UI_BINARY_NAME (file names in OUTDIR)\n",
                   stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string binaryName = argv[2];
    const std::string uiBinaryName = argv[3];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "qv-lv2-ttl: cannot create %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    const bool ok = writeFile(dir / "QuorviVoice.ttl", pluginTtl()) &&
                    writeFile(dir / "presets.ttl", presetsTtl()) &&
                    writeFile(dir / "manifest.ttl", manifestTtl(binaryName, uiBinaryName));
    return ok ? 0 : 1;
}
