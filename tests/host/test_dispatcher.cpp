// The dispatcher as hosts call it: every opcode with and without an instance, the
// program-number rule, text limits against the host's buffer, can-do and set bypass.
#include <cstring>
#include <string>

#include "host_fixture.h"

namespace qv::test {
namespace {

enum class Ptr { None, Buffer, PointerSlot, EmptyEvents, Text };

struct OpcodeCase {
    std::int32_t opcode;
    std::int32_t index;
    std::intptr_t value;
    Ptr ptr;
    float opt;
    std::intptr_t withInstance;  // -1: any positive result
    std::intptr_t withoutInstance;
};

// clang-format off
const OpcodeCase kOpcodes[] = {
    {0, 0, 0, Ptr::None, 0, 1, 1},            // open
    {2, 0, 5, Ptr::None, 0, 1, 0},            // set program
    {3, 0, 0, Ptr::None, 0, 0, 0},            // get program (0 before any change)
    {4, 0, 0, Ptr::Text, 0, 1, 1},            // set program name
    {5, 0, 0, Ptr::Buffer, 0, 1, 0},          // get program name
    {6, 1, 0, Ptr::Buffer, 0, 1, 1},          // parameter label works without instance
    {7, 1, 0, Ptr::Buffer, 0, 1, 0},          // parameter display needs the store
    {8, 1, 0, Ptr::Buffer, 0, 1, 1},          // parameter name
    {10, 0, 0, Ptr::None, 48000, 1, 1},       // set sample rate
    {11, 0, 512, Ptr::None, 0, 1, 1},         // set block size
    {12, 0, 1, Ptr::None, 0, 1, 1},           // resume
    {12, 0, 0, Ptr::None, 0, 1, 1},           // suspend
    {13, 0, 0, Ptr::PointerSlot, 0, 1, 0},    // editor rectangle
    {14, 0, 0, Ptr::None, 0, 0, 0},           // editor open: no window here
    {15, 0, 0, Ptr::None, 0, 0, 0},           // editor close: none to close
    {19, 0, 0, Ptr::None, 0, 1, 1},           // editor idle
    {23, 0, 0, Ptr::PointerSlot, 0, -1, 0},   // get chunk
    {25, 0, 0, Ptr::EmptyEvents, 0, 1, 1},    // process events
    {26, 47, 0, Ptr::None, 0, 1, 1},          // can be automated
    {29, 5, 0, Ptr::Buffer, 0, 1, 1},         // program name indexed
    {35, 0, 0, Ptr::None, 0, 1, 1},           // category: effect
    {44, 0, 1, Ptr::None, 0, 1, 0},           // set bypass
    {47, 0, 0, Ptr::Buffer, 0, 1, 1},         // vendor
    {48, 0, 0, Ptr::Buffer, 0, 1, 1},         // product
    {49, 0, 0, Ptr::None, 0, 4310, 4310},     // vendor version
    {58, 0, 0, Ptr::None, 0, 2400, 2400},     // VST version
    {59, 65, 0, Ptr::None, 0, 0, 0},          // key down without editor
    {60, 65, 0, Ptr::None, 0, 0, 0},          // key up without editor
    {71, 0, 0, Ptr::None, 0, 1, 1},           // start process
    {72, 0, 0, Ptr::None, 0, 1, 1},           // stop process
};
// clang-format on

const std::int32_t kUnanswered[] = {
    9,  16, 17, 18, 20, 21, 22, 27, 28, 30, 31, 32, 33, 34, 36, 37, 38, 39, 40, 41, 42,  43,   45,
    46, 50, 52, 53, 54, 55, 56, 57, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 73, 74, 100, 1000, -1};

std::intptr_t call(vst::Effect* e, const OpcodeCase& c) {
    char buffer[256] = {};
    void* slot = nullptr;
    vst::Events events{};
    char name[] = "Renamed";
    void* ptr = nullptr;
    switch (c.ptr) {
        case Ptr::None:
            break;
        case Ptr::Buffer:
            ptr = buffer;
            break;
        case Ptr::PointerSlot:
            ptr = &slot;
            break;
        case Ptr::EmptyEvents:
            ptr = &events;
            break;
        case Ptr::Text:
            ptr = name;
            break;
    }
    return e->dispatcher(e, c.opcode, c.index, c.value, ptr, c.opt);
}

using Dispatcher = HostFixture;

TEST_F(Dispatcher, OpcodeTableWithAndWithoutInstance) {
    for (const OpcodeCase& c : kOpcodes) {
        auto fresh = createInstance();
        const std::intptr_t result = call(fresh->effect(), c);
        if (c.withInstance < 0) {
            EXPECT_GT(result, 0) << "opcode " << c.opcode;
        } else {
            EXPECT_EQ(result, c.withInstance) << "opcode " << c.opcode;
        }
    }
    for (std::int32_t opcode : kUnanswered) {
        EXPECT_EQ(plugin->dispatch(opcode, 1, 1, nullptr, 1.f), 0) << "opcode " << opcode;
    }

    vst::Effect* closed = plugin->effect();
    ASSERT_EQ(plugin->dispatch(vst::kOpClose), 1);
    for (const OpcodeCase& c : kOpcodes) {
        EXPECT_EQ(call(closed, c), c.withoutInstance) << "opcode " << c.opcode << " after close";
    }
    for (std::int32_t opcode : kUnanswered) {
        EXPECT_EQ(closed->dispatcher(closed, opcode, 1, 1, nullptr, 1.f), 0) << opcode;
    }
    EXPECT_EQ(closed->dispatcher(closed, vst::kOpClose, 0, 0, nullptr, 0.f), 1);
}

TEST_F(Dispatcher, SetProgramTakesValueElseIndex) {
    const struct {
        std::int32_t index;
        std::intptr_t value;
        std::intptr_t result;
        int program;
    } cases[] = {{9, 5, 1, 5}, {9, 70, 1, 9}, {63, -1, 0, 9}, {-1, 63, 0, 9}, {0, 62, 1, 62}};
    for (const auto& c : cases) {
        EXPECT_EQ(plugin->dispatch(vst::kOpSetProgram, c.index, c.value), c.result);
        EXPECT_EQ(plugin->dispatch(vst::kOpGetProgram), c.program);
    }
    char name[64];
    plugin->dispatch(vst::kOpGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Broadcast Warm Crisp");
}

// Every text request writes at most its limit plus a terminating zero, whatever the
// source, and not one byte more.
TEST_F(Dispatcher, TextsStayInsideTheirLimits) {
    const std::string longName(60, 'n');
    plugin->dispatch(vst::kOpSetProgramName, 0, 0, const_cast<char*>(longName.c_str()));
    plugin->setParameter(0, 1.f);  // Profile shows a long program name
    const struct {
        std::int32_t opcode;
        std::int32_t index;
        std::size_t limit;
        const char* expected;
    } cases[] = {{vst::kOpGetProgramName, 0, 23, nullptr},
                 {vst::kOpGetProgramNameIndexed, 51, 23, "808 Melodic (Punch Lock"},
                 {vst::kOpGetProgramNameIndexed, 52, 23, "Arena Stack (Mega Layer"},
                 {vst::kOpGetParamName, 41, 7, "WarpPtc"},
                 {vst::kOpGetParamLabel, 18, 7, "dBFS"},
                 {vst::kOpGetParamDisplay, 0, 7, "Broadca"},
                 {vst::kOpGetParamDisplay, 1, 7, "+0.0"},
                 {vst::kOpGetVendorString, 0, 63, "Quorvi Audio"},
                 {vst::kOpGetProductString, 0, 63, "QuorviVoice"}};
    for (const auto& c : cases) {
        char buf[80];
        std::memset(buf, 0x5A, sizeof buf);
        ASSERT_EQ(plugin->dispatch(c.opcode, c.index, 0, buf), 1) << c.opcode;
        const std::size_t len = strnlen(buf, sizeof buf);
        EXPECT_LE(len, c.limit) << c.opcode;
        if (c.expected != nullptr) {
            EXPECT_STREQ(buf, c.expected);
        }
        for (std::size_t i = c.limit + 1; i < sizeof buf; ++i) {
            ASSERT_EQ(buf[i], 0x5A) << "opcode " << c.opcode << " wrote byte " << i;
        }
    }
    char name[32];
    plugin->dispatch(vst::kOpGetProgramName, 0, 0, name);
    EXPECT_EQ(std::string(name), longName.substr(0, 23));

    char untouched[16];
    std::memset(untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(plugin->dispatch(vst::kOpGetParamDisplay, 48, 0, untouched), 0);
    EXPECT_EQ(plugin->dispatch(vst::kOpGetParamName, -1, 0, untouched), 0);
    EXPECT_EQ(plugin->dispatch(vst::kOpGetProgramNameIndexed, 63, 0, untouched), 0);
    for (char c : untouched) ASSERT_EQ(c, 0x5A);
    for (std::int32_t op : {5, 6, 7, 8, 29, 47, 48}) {
        EXPECT_EQ(plugin->dispatch(op, 1, 0, nullptr), 0) << "null buffer, opcode " << op;
    }
}

// Hosts show the name as UTF-8; half a character at the cut shows as garbage or makes
// the host drop the name.
TEST_F(Dispatcher, ProgramNameIsCutAtACharacterBoundary) {
    // "Chanson déjà vue" is 18 bytes; the second of two dashes after it takes bytes
    // 21..23, so the 23-byte cut falls inside it.
    std::string name = "Chanson d\xC3\xA9j\xC3\xA0 vue\xE2\x80\x94\xE2\x80\x94 lead";
    ASSERT_EQ(name.compare(21, 3, "\xE2\x80\x94"), 0);
    plugin->dispatch(vst::kOpSetProgramName, 0, 0, name.data());
    char buf[64];
    ASSERT_EQ(plugin->dispatch(vst::kOpGetProgramName, 0, 0, buf), 1);
    EXPECT_EQ(std::string(buf), name.substr(0, 21));
}

TEST_F(Dispatcher, DisplayIsTheNumberAndTheLabelItsUnit) {
    plugin->setParameter(12, 0.157895f);  // LowCut
    char display[16];
    char label[16];
    ASSERT_EQ(plugin->dispatch(vst::kOpGetParamDisplay, 12, 0, display), 1);
    ASSERT_EQ(plugin->dispatch(vst::kOpGetParamLabel, 12, 0, label), 1);
    EXPECT_STREQ(display, "80");
    EXPECT_STREQ(label, "Hz");
}

TEST_F(Dispatcher, EditorRectangleIsTheFixedSize) {
    vst::Rect* rect = nullptr;
    ASSERT_EQ(plugin->dispatch(vst::kOpEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 680);
    EXPECT_EQ(rect->right, 1180);
    EXPECT_EQ(plugin->dispatch(vst::kOpEditGetRect, 0, 0, nullptr), 0);
}

TEST_F(Dispatcher, CanDoIgnoresCase) {
    const struct {
        const char* query;
        std::intptr_t answer;
    } cases[] = {{"receiveVstEvents", 1},
                 {"RECEIVEVSTEVENTS", 1},
                 {"receivevstmidievent", 1},
                 {"receiveVstTimeInfo", 1},
                 {"conformsToWindowRules", 1},
                 {"bypass", 1},
                 {"Bypass", 1},
                 {"sendVstEvents", 0},
                 {"receiveVstEvent", 0},
                 {"", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(plugin->dispatch(vst::kOpCanDo, 0, 0, const_cast<char*>(c.query)), c.answer)
            << c.query;
    }
    EXPECT_EQ(plugin->dispatch(vst::kOpCanDo, 0, 0, nullptr), 0);
}

TEST_F(Dispatcher, SetBypassBypassesTheAudio) {
    start(44100.f);
    ASSERT_EQ(plugin->dispatch(vst::kOpSetBypass, 0, 1), 1);
    EXPECT_EQ(plugin->getParameter(16), 1.f);
    const int d = plugin->latencySamples();
    Buffers b(d + 512);
    for (int i = 0; i < b.frames(); ++i) b.inL[i] = b.inR[i] = 0.5f * std::sin(0.07f * i);
    process(b);
    for (int i = d; i < b.frames(); ++i) {
        ASSERT_EQ(b.outL[i], b.inL[i - d]) << i;
        ASSERT_EQ(b.outR[i], b.inR[i - d]) << i;
    }

    ASSERT_EQ(plugin->dispatch(vst::kOpSetBypass, 0, 0), 1);
    EXPECT_EQ(plugin->getParameter(16), 0.f);
    settle(44100.f, 0.2f);
    process(b);
    EXPECT_NE(std::vector<float>(b.outL.begin() + d, b.outL.end()),
              std::vector<float>(b.inL.begin(), b.inL.end() - d));
}

}  // namespace
}  // namespace qv::test
