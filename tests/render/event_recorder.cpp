// qv_event_recorder: a VST 2.x module that only tells what its host did to it.
//
// The real plug-in's MIDI state is invisible from outside, so the renderer's delivery is
// checked against this instead. Every request it cares about becomes one line of the file
// named by $QV_RECORDER_LOG (appended, so the order across requests is kept):
//
//   open | close | rate HZ | block N | program N | param INDEX VALUE | resume | suspend
//   state-in HEX        set chunk, with the bytes received
//   state-out           get chunk
//   START DELTA STATUS DATA1 DATA2
//                       one MIDI event of a process-events request; START counts the
//                       samples processed before the block it arrives for
//   bad-event TYPE SIZE an event that is not a 32-byte MIDI event
//
// Its state (get chunk) is $QV_RECORDER_CHUNK, "recorder-state" if unset, none (length 0)
// if set but empty. It refuses (set chunk returns 0) a state that starts with "refuse".
// Its latency is $QV_RECORDER_LATENCY samples (default 0). Audio passes through unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vst2/vst2.h"

namespace {

namespace vst = qv::vst;

struct Recorder {
    vst::Effect effect{};
    std::int64_t samplesProcessed = 0;
    float level = 0.f;
    std::string state;
};

Recorder* recorderOf(vst::Effect* effect) {
    return static_cast<Recorder*>(effect->object);
}

void logLine(const std::string& line) {
    const char* path = std::getenv("QV_RECORDER_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

std::string hexOf(const unsigned char* bytes, std::intptr_t size) {
    std::string text;
    char pair[3];
    for (std::intptr_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

void logEvents(const Recorder& recorder, const vst::Events& events) {
    for (std::int32_t i = 0; i < events.numEvents; ++i) {
        // The host sizes the pointer array past the declared two entries.
        const vst::Event* event = (&events.events[0])[i];
        if (event->type != vst::kEventTypeMidi ||
            event->byteSize != static_cast<std::int32_t>(sizeof(vst::MidiEvent))) {
            logLine("bad-event " + std::to_string(event->type) + " " +
                    std::to_string(event->byteSize));
            continue;
        }
        const auto* midi = reinterpret_cast<const vst::MidiEvent*>(event);
        logLine(std::to_string(recorder.samplesProcessed) + " " +
                std::to_string(midi->deltaFrames) + " " + std::to_string(midi->midiData[0]) + " " +
                std::to_string(midi->midiData[1]) + " " + std::to_string(midi->midiData[2]));
    }
}

std::intptr_t dispatcher(vst::Effect* effect, std::int32_t opcode, std::int32_t /*index*/,
                         std::intptr_t value, void* ptr, float opt) {
    Recorder* recorder = recorderOf(effect);
    switch (opcode) {
        case vst::kOpOpen:
            logLine("open");
            return 1;
        case vst::kOpClose:
            logLine("close");
            delete recorder;
            return 1;
        case vst::kOpSetProgram:
            logLine("program " + std::to_string(value));
            return 1;
        case vst::kOpGetParamName:
            std::strcpy(static_cast<char*>(ptr), "Level");
            return 1;
        case vst::kOpSetSampleRate:
            logLine("rate " + std::to_string(static_cast<int>(opt)));
            return 1;
        case vst::kOpSetBlockSize:
            logLine("block " + std::to_string(value));
            return 1;
        case vst::kOpMainsChanged:
            logLine(value != 0 ? "resume" : "suspend");
            return 1;
        case vst::kOpGetChunk: {
            logLine("state-out");
            const char* chunk = std::getenv("QV_RECORDER_CHUNK");
            recorder->state = chunk != nullptr ? chunk : "recorder-state";
            *static_cast<void**>(ptr) = recorder->state.data();
            return static_cast<std::intptr_t>(recorder->state.size());
        }
        case vst::kOpSetChunk: {
            const auto* bytes = static_cast<const unsigned char*>(ptr);
            logLine("state-in " + hexOf(bytes, value));
            return value >= 6 && std::memcmp(bytes, "refuse", 6) == 0 ? 0 : 1;
        }
        case vst::kOpProcessEvents:
            logEvents(*recorder, *static_cast<const vst::Events*>(ptr));
            return 1;
        default:
            return 0;
    }
}

void processReplacing(vst::Effect* effect, float** inputs, float** outputs, std::int32_t frames) {
    for (int c = 0; c < 2; ++c) {
        std::memcpy(outputs[c], inputs[c], sizeof(float) * static_cast<std::size_t>(frames));
    }
    recorderOf(effect)->samplesProcessed += frames;
}

void setParameter(vst::Effect* effect, std::int32_t index, float value) {
    recorderOf(effect)->level = value;
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    logLine("param " + std::to_string(index) + " " + text);
}

float getParameter(vst::Effect* effect, std::int32_t /*index*/) {
    return recorderOf(effect)->level;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) qv::vst::Effect* VSTPluginMain(
    qv::vst::HostCallback /*hostCallback*/) {
    auto* recorder = new Recorder;
    qv::vst::Effect& e = recorder->effect;
    e.magic = qv::vst::kEffectMagic;
    e.dispatcher = dispatcher;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numPrograms = 2;
    e.numParams = 1;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = qv::vst::kFlagCanReplacing | qv::vst::kFlagProgramChunks;
    e.object = recorder;
    e.processReplacing = processReplacing;
    if (const char* latency = std::getenv("QV_RECORDER_LATENCY")) {
        e.initialDelay = std::atoi(latency);
    }
    return &e;
}
