// The preview tool's input scripts: what each good line means, and which lines of a bad
// script are reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/editor/editor_script.h"

namespace qv::editor_preview {
namespace {

using Kind = ScriptCommand::Kind;

// One row pairs a script line with the whole command expected from it. Every field is compared, so
// those a command does not use must be given as the zero or empty text the parser leaves there.
struct Good {
    const char* line;
    Kind kind;
    double x, y, toX, toY;
    // The argument of wait, the steps of a drag or the notches of a wheel. Left out of the line,
    // it comes back as 20 for a drag and 1 for a wheel.
    int count;
    // X button numbers: 1 left, 2 middle, 3 right, and 4 to 7 for the wheel, so "wheel up" gives 4
    // and "wheel right" 7. 0 means the command has no button.
    int button;
    const char* text;
};

const Good kGood[] = {
    {"wait 250", Kind::Wait, 0, 0, 0, 0, 250, 0, ""},
    {"  move 12.5 -3  # trailing comment", Kind::Move, 12.5, -3, 0, 0, 0, 0, ""},
    {"press left", Kind::Press, 0, 0, 0, 0, 0, 1, ""},
    {"click right 1179 679", Kind::Click, 1179, 679, 0, 0, 0, 3, ""},
    {"click middle 1 2", Kind::Click, 1, 2, 0, 0, 0, 2, ""},
    {"double 100 200", Kind::Double, 100, 200, 0, 0, 0, 1, ""},
    {"drag 10 20 30 40", Kind::Drag, 10, 20, 30, 40, 20, 1, ""},
    {"drag\t10 20 30 40\t5", Kind::Drag, 10, 20, 30, 40, 5, 1, ""},
    {"wheel up 5 6", Kind::Wheel, 5, 6, 0, 0, 1, 4, ""},
    {"wheel right 5 6 3", Kind::Wheel, 5, 6, 0, 0, 3, 7, ""},
    {"hold shift", Kind::Hold, 0, 0, 0, 0, 0, 0, "Shift_L"},
    {"hold ctrl", Kind::Hold, 0, 0, 0, 0, 0, 0, "Control_L"},
    {"key KP_Enter", Kind::Key, 0, 0, 0, 0, 0, 0, "KP_Enter"},
    {"type -12.5+", Kind::Type, 0, 0, 0, 0, 0, 0, "-12.5+"},
    {"screenshot out/console.png", Kind::Screenshot, 0, 0, 0, 0, 0, 0, "out/console.png"},
};

TEST(EditorScript, EachGoodLineMeansWhatItSays) {
    for (const Good& g : kGood) {
        SCOPED_TRACE(g.line);
        // The comment and the blank line yield no command but still count as lines, which puts the
        // tested line at 3.
        const Script s = parseScript(std::string("# heading\n\n") + g.line + "\n");
        ASSERT_TRUE(s.errors.empty()) << s.errors.front().message;
        // Must stop the test here, since front() on an empty vector is undefined.
        ASSERT_EQ(s.commands.size(), 1u);
        const ScriptCommand& c = s.commands.front();
        EXPECT_EQ(c.line, 3);
        EXPECT_EQ(c.kind, g.kind);
        EXPECT_EQ(c.x, g.x);
        EXPECT_EQ(c.y, g.y);
        EXPECT_EQ(c.toX, g.toX);
        EXPECT_EQ(c.toY, g.toY);
        EXPECT_EQ(c.count, g.count);
        EXPECT_EQ(c.button, g.button);
        EXPECT_EQ(c.text, g.text);
    }
}

// One script, every bad line reported by its number, the good ones kept.
TEST(EditorScript, EveryBadLineIsReportedByItsNumber) {
    const char* const kLines[] = {
        "move 10 20",              // 1
        "jump 1 2",                // 2 unknown command
        "wait",                    // 3 missing argument
        "wait -5",                 // 4 out of range
        "wait 1.5",                // 5 not whole
        "move 10",                 // 6 one coordinate
        "move 10 20 30",           // 7 one too many
        "move 1,5 2",              // 8 decimal comma
        "move nan 2",              // 9
        "click top 1 2",           // 10 no such button
        "drag 1 2 3 4 0",          // 11 no steps
        "wheel sideways 1 2",      // 12
        "wheel up 1 2 0",          // 13 no notches
        "hold alt",                // 14
        "let shift",               // 15 not held
        "hold shift",              // 16
        "hold shift",              // 17 already held
        "let shift",               // 18
        "release left",            // 19 not pressed
        "press left",              // 20
        "press left",              // 21 already pressed
        "release left",            // 22
        "key NoSuchKeysym",        // 23
        "type 1e5",                // 24 'e' has no key here
        "screenshot console.jpg",  // 25
        "   # only a comment",     // 26
        "",                        // 27
        "click left 1e5 0",        // 28 far off any window
    };
    std::string text;
    for (const char* l : kLines) text += std::string(l) + "\n";
    const Script s = parseScript(text);

    std::vector<int> lines;
    for (const ScriptError& e : s.errors) {
        EXPECT_FALSE(e.message.empty());
        lines.push_back(e.line);
    }
    // Whole vectors are compared, so errors must come in script order, one per bad line.
    EXPECT_EQ(lines, (std::vector<int>{2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                       13, 14, 15, 17, 19, 21, 23, 24, 25, 28}));
    std::vector<int> kept;
    for (const ScriptCommand& c : s.commands) kept.push_back(c.line);
    // With the 21 errors these 5 commands account for 26 of the 28 lines; 26 and 27, a comment and
    // a blank, belong in neither list.
    EXPECT_EQ(kept, (std::vector<int>{1, 16, 18, 20, 22}));
}

}  // namespace
}  // namespace qv::editor_preview
