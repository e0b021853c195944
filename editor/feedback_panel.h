// The FEEDBACK button's result: what the report captured, step by step, whether the
// summary is on the clipboard, what became of the upload, where the report went, and the
// question whether to open the reports folder. Drawn as an overlay in the middle of the
// console instead of a message box, whose loop would freeze the host's user interface;
// while it is open it takes all mouse and key input of the editor, Return answering yes
// and Escape no.
//
// [ui] Everything here runs on the host's UI thread.
#pragma once

#include <string>
#include <vector>

#include "platform/canvas.h"

namespace qv::editor {

// A tick for a step that succeeded, a cross for one that failed, a bullet for the rest.
enum class FeedbackMark { Done, Failed, Note };

struct FeedbackLine {
    FeedbackMark mark = FeedbackMark::Note;
    std::string text;  // without its mark
};

struct FeedbackPanelData {
    std::vector<FeedbackLine> steps;  // the captures, then the clipboard
    FeedbackLine status;              // the upload; changes while the panel is open
    std::string reportId;
    std::string savedTo;  // the report file's full path; empty when none was written
};

struct FeedbackPanel {
    bool open = false;
    FeedbackPanelData data;
    int hover = -1;  // 0 yes, 1 no, 2 close glyph
};

// The panel's place in the console, centred.
inline constexpr double kFeedbackX = 250.0;
inline constexpr double kFeedbackY = 140.0;
inline constexpr double kFeedbackW = 680.0;
inline constexpr double kFeedbackH = 400.0;

// "✓ ", "✗ " or "• " and the line's text.
std::string markedLine(const FeedbackLine& line);
// The panel's text from its heading to its question, one line per line feed, as the user
// reads it (before wrapping).
std::string feedbackPanelText(const FeedbackPanelData& data);

void paintFeedbackPanel(platform::Canvas& canvas, const FeedbackPanel& panel);
// Hover index for console point (x, y), -1 for none.
int feedbackPanelHoverAt(double x, double y) noexcept;
// The answer a left press at (x, y) gives; false when the press answers nothing.
bool feedbackPanelAnswerAt(double x, double y, bool& yes) noexcept;

}  // namespace qv::editor
