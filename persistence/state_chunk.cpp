// The state chunk: the plug-in's whole state as one line of text.
//
// Written as version 4: "QUORVIVOICE_V4:" then colon-separated fields (program, name,
// the 48 parameters, then the engine settings no parameter carries). Read: versions 4,
// 2 and 1 and the fixed binary layout of the earliest releases. Reading is forgiving by
// design, since a project must open even when its state is damaged: a field that is
// missing ends the reading and leaves what follows unchanged, and a malformed number reads
// as 0. Parameters are clamped into 0..1 as they are read, because hosts read them back
// and store them in their own sessions: a damaged value must not spread from there. A
// text tagged as a version this build does not know is refused, never guessed at.
//
// The program name is the one free-text field, so it is written with "%" as "%25" and
// ":" as "%3A"; reading decodes exactly those two sequences, so a name holding a colon
// survives and texts written without the escapes read as before.
#include "persistence/state_chunk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "params/parameter_table.h"
#include "persistence/text_fields.h"
#include "programs/factory_programs.h"

namespace qv {
namespace {

using text::FieldReader;
using text::integerOr0;
using text::numberOr0;

constexpr std::string_view kTagV4 = "QUORVIVOICE_V4:";
constexpr std::string_view kTagV2 = "QUORVIVOICE_V2:";
constexpr std::string_view kTagV1 = "QUORVIVOICE_V1:";
constexpr std::string_view kTagFamily = "QUORVIVOICE_";
constexpr std::size_t kTagLength = 15;
constexpr std::size_t kBinaryLength = 4 + 4 * kNumParameters;  // 196 bytes
static_assert(kTagV4.size() == kTagLength && kBinaryLength == 196);

// A non-finite value (only the binary form can carry one) counts as 0.
float restoredValue(float v) noexcept {
    return std::isfinite(v) ? std::clamp(v, 0.f, 1.f) : 0.f;
}

int clampToInt(long long v, int lo, int hi) noexcept {
    return static_cast<int>(std::clamp<long long>(v, lo, hi));
}

std::string encodeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '%') {
            out += "%25";
        } else if (c == ':') {
            out += "%3A";
        } else {
            out += c;
        }
    }
    return out;
}

std::string decodeName(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && field.substr(i, 3) == "%25") {
            out += '%';
            i += 2;
        } else if (field[i] == '%' && field.substr(i, 3) == "%3A") {
            out += ':';
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

void appendFlag(std::string& out, bool v) {
    out += v ? '1' : '0';
}

// Program number, name and parameters. False when a field is missing; the later
// fields are then not read.
bool readHead(Instance& plugin, FieldReader& fields, bool escapedName, bool paramsToEnd,
              std::string_view rest) {
    const auto number = fields.next();
    if (!number)
        return false;
    const long long n = integerOr0(*number);
    if (n >= 0 && n < factoryProgramCount())
        plugin.currentProgram = static_cast<int>(n);

    const auto name = fields.next();
    if (!name)
        return false;
    if (!name->empty())
        plugin.programName = escapedName ? decodeName(*name) : std::string(*name);

    std::optional<std::string_view> params;
    if (paramsToEnd) {
        // The oldest form ends with the parameters, which run to the end of the line.
        const std::size_t start =
            static_cast<std::size_t>(name->data() + name->size() - rest.data());
        if (start >= rest.size())
            return false;
        std::string_view tail = rest.substr(start + 1);
        tail = tail.substr(0, tail.find_first_of("\r\n"));
        params = tail;
    } else {
        params = fields.next();
    }
    if (!params)
        return false;
    FieldReader items(*params, ',');
    for (int i = 0; i < kNumParameters; ++i) {
        const auto item = items.next();
        if (!item)
            break;
        plugin.params.set(i, restoredValue(numberOr0(*item)));
    }
    return true;
}

// The field wins over the Bypass parameter read before it only where the two disagree,
// so a text whose parameter already says the same round-trips unchanged.
void readBypass(Instance& plugin, std::string_view field) {
    const bool on = integerOr0(field) != 0;
    plugin.bypassed = on;
    if ((plugin.params.get(kParamBypass) > 0.5f) != on) {
        plugin.params.set(kParamBypass, on ? 1.f : 0.f);
    }
}

// One layer entry: enabled, interval mode, pan, level, formant offset. Only an entry
// that yields all five values changes its layer.
void readLayer(SteeringLayer& layer, std::string_view entry) {
    FieldReader items(entry, ',');
    const auto i0 = items.next(), i1 = items.next(), i2 = items.next(), i3 = items.next(),
               i4 = items.next();
    if (!i0 || !i1 || !i2 || !i3 || !i4)
        return;
    const auto enabled = text::parseInteger(*i0);
    const auto mode = text::parseInteger(*i1);
    const auto pan = text::parseNumber(*i2);
    const auto level = text::parseNumber(*i3);
    const auto formant = text::parseNumber(*i4);
    if (!enabled || !mode || !pan || !level || !formant)
        return;
    layer.enabled = *enabled != 0;
    layer.intervalMode = clampToInt(*mode, 0, kNumIntervalModes - 1);
    layer.pan = std::clamp(*pan, -1.f, 1.f);
    layer.level = std::clamp(*level, 0.f, 1.f);
    layer.formantOffsetSemitones = std::clamp(*formant, -12.f, 12.f);
}

void readVersion4Settings(Instance& plugin, FieldReader& fields) {
    EngineState& engine = plugin.engine;
    std::optional<std::string_view> f;
    if ((f = fields.next()))
        engine.working.tabIndex = clampToInt(integerOr0(*f), 0, 7);
    if (f && (f = fields.next()))
        readBypass(plugin, *f);
    if (f && (f = fields.next()))
        engine.targetMode = clampToInt(integerOr0(*f), 0, 2);
    if (f && (f = fields.next()))
        engine.clickNote = static_cast<int>(((integerOr0(*f) % 12) + 12) % 12);
    if (f && (f = fields.next())) {
        const bool boost = integerOr0(*f) != 0;
        if (boost != engine.bodyBoost) {
            engine.bodyBoost = boost;
            engine.filtersDirty.store(true, std::memory_order_release);
        }
    }
    if (f && (f = fields.next()))
        applyLayerPreset(engine, clampToInt(integerOr0(*f), -1, 4));
    if (f && (f = fields.next())) {
        FieldReader entries(*f, ';');
        for (int i = 0; i < kNumSteeringLayers; ++i) {
            const auto entry = entries.next();
            if (!entry)
                break;
            readLayer(engine.layers[static_cast<std::size_t>(i)], *entry);
        }
        engine.layersSteered = true;
    }
    // The last four settings did not exist in every release; a text without them means
    // "off", not "keep".
    f = f ? fields.next() : std::nullopt;
    engine.multibandTune = f && integerOr0(*f) != 0;
    f = f ? fields.next() : std::nullopt;
    engine.excludeMask = f ? static_cast<std::uint16_t>(integerOr0(*f) & 0xFFF) : 0;
    f = f ? fields.next() : std::nullopt;
    engine.scaleOverride = f && integerOr0(*f) != 0;
    f = f ? fields.next() : std::nullopt;
    engine.liveMode = f && integerOr0(*f) != 0;
    // Added after them: a text without these was saved by a build that only had the classic
    // shifter and correction, and must sound as it did.
    f = f ? fields.next() : std::nullopt;
    engine.formantMode = f && integerOr0(*f) == kFormantNatural ? kFormantNatural : kFormantClassic;
    f = f ? fields.next() : std::nullopt;
    engine.correctionStyle =
        f && integerOr0(*f) == kCorrectionNatural ? kCorrectionNatural : kCorrectionClassic;
}

void readVersion2Settings(Instance& plugin, FieldReader& fields) {
    const auto tab = fields.next();
    if (!tab)
        return;
    const long long t = integerOr0(*tab);
    if (t >= 0 && t <= 7)
        plugin.engine.working.tabIndex = static_cast<int>(t);
    if (const auto bypass = fields.next())
        readBypass(plugin, *bypass);
}

void readBinary(Instance& plugin, const unsigned char* data) {
    std::int32_t program = 0;
    std::memcpy(&program, data, sizeof program);
    if (program >= 0 && program < factoryProgramCount()) {
        plugin.currentProgram = program;
        plugin.programName = factoryPrograms()[static_cast<std::size_t>(program)].name;
    }
    for (int i = 0; i < kNumParameters; ++i) {
        float v = 0.f;
        std::memcpy(&v, data + 4 + 4 * i, sizeof v);
        plugin.params.set(i, restoredValue(v));
    }
}

void finishRestore(Instance& plugin, bool latencyMayChange) {
    plugin.parametersChanged.exchange(true, std::memory_order_acq_rel);
    if (latencyMayChange)
        updateLatency(plugin, true);
    plugin.editor.backgroundValid = false;
    plugin.editor.consoleValid = false;
}

}  // namespace

const std::string& buildStateChunk(Instance& plugin) {
    const EngineState& engine = plugin.engine;
    std::string out;
    out.reserve(640);
    out += kTagV4;
    text::appendInteger(out, plugin.currentProgram);
    out += ':';
    out += encodeName(plugin.programName);
    out += ':';
    // Each value is read once: a write from another thread between two reads of the
    // Bypass parameter would give a text whose bypass field disagrees with its parameter.
    float bypass = 0.f;
    for (int i = 0; i < kNumParameters; ++i) {
        if (i > 0)
            out += ',';
        const float value = plugin.params.get(i);
        if (i == kParamBypass)
            bypass = value;
        text::appendFixed(out, value, 6);
    }
    out += ':';
    text::appendInteger(out, engine.working.tabIndex);
    out += ':';
    // Bypass as the store has it: the applied state lags a block behind a host's write,
    // and a save in between must not lose it.
    appendFlag(out, bypass > 0.5f);
    out += ':';
    text::appendInteger(out, engine.targetMode);
    out += ':';
    text::appendInteger(out, engine.clickNote);
    out += ':';
    appendFlag(out, engine.bodyBoost);
    out += ':';
    text::appendInteger(out, engine.layerPreset);
    out += ':';
    for (int i = 0; i < kNumSteeringLayers; ++i) {
        const SteeringLayer& layer = engine.layers[static_cast<std::size_t>(i)];
        if (i > 0)
            out += ';';
        appendFlag(out, layer.enabled);
        out += ',';
        text::appendInteger(out, layer.intervalMode);
        out += ',';
        text::appendFixed(out, layer.pan, 4);
        out += ',';
        text::appendFixed(out, layer.level, 4);
        out += ',';
        text::appendFixed(out, layer.formantOffsetSemitones, 4);
    }
    out += ':';
    appendFlag(out, engine.multibandTune);
    out += ':';
    text::appendInteger(out, engine.excludeMask);
    out += ':';
    appendFlag(out, engine.scaleOverride);
    out += ':';
    appendFlag(out, engine.liveMode);
    out += ':';
    text::appendInteger(out, engine.formantMode);
    out += ':';
    text::appendInteger(out, engine.correctionStyle);
    plugin.chunkText = std::move(out);
    return plugin.chunkText;
}

bool restoreStateChunk(Instance& plugin, const void* data, std::size_t length) {
    if (data == nullptr || length < 1)
        return false;
    // A rate change or the shield's reset rebuilds the engine settings written here.
    const EngineOwnership owner(plugin);
    if (!owner.taken())
        return false;
    const std::string_view all(static_cast<const char*>(data), length);
    const std::string_view tag =
        length >= kTagLength ? all.substr(0, kTagLength) : std::string_view{};
    const std::string_view rest = all.substr(std::min(length, kTagLength));

    if (tag == kTagV4) {
        FieldReader fields(rest, ':');
        if (readHead(plugin, fields, true, false, rest))
            readVersion4Settings(plugin, fields);
        finishRestore(plugin, true);
        return true;
    }
    if (tag == kTagV2) {
        FieldReader fields(rest, ':');
        if (readHead(plugin, fields, false, false, rest))
            readVersion2Settings(plugin, fields);
        finishRestore(plugin, false);
        return true;
    }
    if (tag == kTagV1) {
        FieldReader fields(rest, ':');
        readHead(plugin, fields, false, true, rest);
        finishRestore(plugin, false);
        return true;
    }
    // A later release's text is no binary block of this one's; reading it as one would
    // load its letters as program number and parameters.
    if (all.substr(0, kTagFamily.size()) == kTagFamily)
        return false;
    if (length >= kBinaryLength) {
        readBinary(plugin, static_cast<const unsigned char*>(data));
        finishRestore(plugin, false);
        return true;
    }
    return false;
}

}  // namespace qv
