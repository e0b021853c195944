// The VST 2.x binary interface as this project defines it for LP64 Linux.
//
// Written from the published facts of the interface (record layout, opcode and flag
// numbers); the static_asserts below pin every offset so that a compiler or a careless
// edit cannot shift a field the host reads by position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::vst {

struct Effect;

using HostCallback = std::intptr_t (*)(Effect* effect, std::int32_t opcode, std::int32_t index,
                                       std::intptr_t value, void* ptr, float opt);
using DispatcherProc = std::intptr_t (*)(Effect* effect, std::int32_t opcode, std::int32_t index,
                                         std::intptr_t value, void* ptr, float opt);
using ProcessProc = void (*)(Effect* effect, float** inputs, float** outputs, std::int32_t frames);
using ProcessDoubleProc = void (*)(Effect* effect, double** inputs, double** outputs,
                                   std::int32_t frames);
using SetParameterProc = void (*)(Effect* effect, std::int32_t index, float value);
using GetParameterProc = float (*)(Effect* effect, std::int32_t index);

inline constexpr std::int32_t kEffectMagic = 0x56737450;  // "VstP"

// Effect flags.
inline constexpr std::int32_t kFlagHasEditor = 0x01;
inline constexpr std::int32_t kFlagCanReplacing = 0x10;
inline constexpr std::int32_t kFlagProgramChunks = 0x20;
inline constexpr std::int32_t kFlagIsSynth = 0x100;
inline constexpr std::int32_t kFlagNoSoundInStop = 0x200;
inline constexpr std::int32_t kFlagCanDoubleReplacing = 0x1000;

// The descriptor the host reaches the plug-in through: 192 bytes.
struct Effect {
    std::int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process;  // the old accumulating entry
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    std::int32_t numPrograms;
    std::int32_t numParams;
    std::int32_t numInputs;
    std::int32_t numOutputs;
    std::int32_t flags;
    std::intptr_t reserved1;
    std::intptr_t reserved2;
    std::int32_t initialDelay;
    std::int32_t realQualities;
    std::int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    std::int32_t uniqueID;
    std::int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

static_assert(sizeof(void*) == 8, "the layout below is the LP64 one");
static_assert(offsetof(Effect, magic) == 0);
static_assert(offsetof(Effect, dispatcher) == 8);
static_assert(offsetof(Effect, process) == 16);
static_assert(offsetof(Effect, setParameter) == 24);
static_assert(offsetof(Effect, getParameter) == 32);
static_assert(offsetof(Effect, numPrograms) == 40);
static_assert(offsetof(Effect, numParams) == 44);
static_assert(offsetof(Effect, numInputs) == 48);
static_assert(offsetof(Effect, numOutputs) == 52);
static_assert(offsetof(Effect, flags) == 56);
static_assert(offsetof(Effect, reserved1) == 64);
static_assert(offsetof(Effect, reserved2) == 72);
static_assert(offsetof(Effect, initialDelay) == 80);
static_assert(offsetof(Effect, realQualities) == 84);
static_assert(offsetof(Effect, offQualities) == 88);
static_assert(offsetof(Effect, ioRatio) == 92);
static_assert(offsetof(Effect, object) == 96);
static_assert(offsetof(Effect, user) == 104);
static_assert(offsetof(Effect, uniqueID) == 112);
static_assert(offsetof(Effect, version) == 116);
static_assert(offsetof(Effect, processReplacing) == 120);
static_assert(offsetof(Effect, processDoubleReplacing) == 128);
static_assert(offsetof(Effect, future) == 136);
static_assert(sizeof(Effect) == 192);

// Requests the host sends through the dispatcher.
enum Opcode : std::int32_t {
    kOpOpen = 0,
    kOpClose = 1,
    kOpSetProgram = 2,
    kOpGetProgram = 3,
    kOpSetProgramName = 4,
    kOpGetProgramName = 5,
    kOpGetParamLabel = 6,
    kOpGetParamDisplay = 7,
    kOpGetParamName = 8,
    kOpSetSampleRate = 10,
    kOpSetBlockSize = 11,
    kOpMainsChanged = 12,
    kOpEditGetRect = 13,
    kOpEditOpen = 14,
    kOpEditClose = 15,
    kOpEditIdle = 19,
    kOpGetChunk = 23,
    kOpSetChunk = 24,
    kOpProcessEvents = 25,
    kOpCanBeAutomated = 26,
    kOpString2Parameter = 27,
    kOpGetProgramNameIndexed = 29,
    kOpGetPlugCategory = 35,
    kOpSetBypass = 44,
    kOpGetEffectName = 45,
    kOpGetVendorString = 47,
    kOpGetProductString = 48,
    kOpGetVendorVersion = 49,
    kOpCanDo = 51,
    kOpGetTailSize = 52,
    kOpGetVstVersion = 58,
    kOpEditKeyDown = 59,
    kOpEditKeyUp = 60,
    kOpStartProcess = 71,
    kOpStopProcess = 72,
};

// Requests the plug-in sends to the host.
enum HostOpcode : std::int32_t {
    kHostAutomate = 0,
    kHostVersion = 1,
    kHostIoChanged = 13,
};

inline constexpr std::int32_t kEventTypeMidi = 1;
inline constexpr std::int32_t kEventTypeSysex = 6;

struct Event {
    std::int32_t type;
    std::int32_t byteSize;
    std::int32_t deltaFrames;
    std::int32_t flags;
    char data[16];
};

struct MidiEvent {
    std::int32_t type;
    std::int32_t byteSize;
    std::int32_t deltaFrames;
    std::int32_t flags;
    std::int32_t noteLength;
    std::int32_t noteOffset;
    unsigned char midiData[4];
    std::int8_t detune;
    std::int8_t noteOffVelocity;
    char reserved[2];
};

static_assert(sizeof(MidiEvent) == 32);
static_assert(offsetof(MidiEvent, deltaFrames) == 8);
static_assert(offsetof(MidiEvent, midiData) == 24);
static_assert(offsetof(MidiEvent, detune) == 28);

// The host allocates the pointer array with as many entries as it needs; the declared
// two entries only fix the layout of the head.
struct Events {
    std::int32_t numEvents;
    std::intptr_t reserved;
    Event* events[2];
};

static_assert(offsetof(Events, events) == 16);

// Editor rectangle: top, left, bottom, right.
struct Rect {
    std::int16_t top;
    std::int16_t left;
    std::int16_t bottom;
    std::int16_t right;
};

static_assert(sizeof(Rect) == 8);

}  // namespace qv::vst
