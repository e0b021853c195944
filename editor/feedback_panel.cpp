// The feedback panel's drawing and hit tests, in the panel's own units offset to its place
// in the console; the editor's scale applies to it as to everything else.
#include "editor/feedback_panel.h"

#include "editor/theme.h"

namespace qv::editor {
namespace {

constexpr const char* kHeading = "QUORVI AUDIO // DIAGNOSTICS & FEEDBACK SHIELD";
constexpr const char* kCaption = "Quorvi Feedback Shield";
constexpr const char* kQuestion[] = {"Open your local Reports folder now?",
                                     "\u2022 [YES] : Open Local Reports Folder",
                                     "\u2022 [NO]  : Return to DAW"};

// Distances here count from the panel's top left corner; at() and inside() add kFeedbackX and
// kFeedbackY, so moving the panel in the console needs no change below. Text keeps a 24 unit
// margin on both sides, which leaves 632 units to wrap in.
constexpr double kTextX = 24.0;
constexpr double kTextWidth = kFeedbackW - 2 * kTextX;
constexpr double kLineHeight = 17.0;
constexpr double kFirstLineY = 88.0;
constexpr double kButtonsY = 352.0;
constexpr double kButtonH = 32.0;

RectF at(double x, double y, double w, double h) noexcept {
    return {kFeedbackX + x, kFeedbackY + y, w, h};
}

// Takes bounds relative to the panel but a point in console coordinates. All four edges count as
// inside.
bool inside(double x, double y, double x0, double x1, double y0, double y1) noexcept {
    return x >= kFeedbackX + x0 && x <= kFeedbackX + x1 && y >= kFeedbackY + y0 &&
           y <= kFeedbackY + y1;
}

// Note leaves the switch and shares the final return, so a value outside the enumerators gets the
// neutral colour too.
Argb colourOf(FeedbackMark mark) noexcept {
    switch (mark) {
        case FeedbackMark::Done:
            return 0xff2db987;
        case FeedbackMark::Failed:
            return 0xffef5a5a;
        case FeedbackMark::Note:
            break;
    }
    return 0xffc8d2de;
}

// The lines between the heading and the question: the steps, the upload, the id and
// where the report went.
std::vector<FeedbackLine> bodyLines(const FeedbackPanelData& d) {
    // A copy, because the lines appended below must not end up in the panel's own data: painting
    // calls this each time and would otherwise add them again and again.
    std::vector<FeedbackLine> lines = d.steps;
    lines.push_back(d.status);
    lines.push_back({FeedbackMark::Note, "Report ID: " + d.reportId});
    lines.push_back({FeedbackMark::Note, d.savedTo.empty() ? std::string("Not saved to disk")
                                                           : "Saved to:  " + d.savedTo});
    return lines;
}

}  // namespace

std::string markedLine(const FeedbackLine& line) {
    switch (line.mark) {
        case FeedbackMark::Done:
            return "\u2713 " + line.text;
        case FeedbackMark::Failed:
            return "\u2717 " + line.text;
        case FeedbackMark::Note:
            break;
    }
    return "\u2022 " + line.text;
}

// Uses the same bodyLines and markedLine as the painting, so text and picture agree, but neither
// wraps nor cuts: lines that find no room in the panel are still in here.
std::string feedbackPanelText(const FeedbackPanelData& data) {
    std::string text = std::string(kHeading) + "\n\n";
    for (const FeedbackLine& line : bodyLines(data)) text += markedLine(line) + "\n";
    text += "\n";
    for (const char* line : kQuestion) text += std::string(line) + "\n";
    // Drops the line feed after the last question line. The loop above has added at least one, so
    // the string is not empty here.
    text.pop_back();
    return text;
}

void paintFeedbackPanel(Canvas& canvas, const FeedbackPanel& panel) {
    if (!panel.open)
        return;
    // The console behind it dims: the panel has the editor's input while it is open.
    canvas.fillRect({0, 0, 1180, 680}, Brush::solid(0x99000000));
    const Brush background = Brush::solid(0xff080a0f);
    const Pen frame = Pen::of(0xff2a3444, 1.5);
    roundedRect(canvas, at(0, 0, kFeedbackW, kFeedbackH), 6, &background, &frame);
    canvas.fillRect(at(1, 1, kFeedbackW - 2, 44), Brush::solid(0xff10141b));
    canvas.line({kFeedbackX + 1, kFeedbackY + 45}, {kFeedbackX + kFeedbackW - 1, kFeedbackY + 45},
                Pen::of(0xff202834, 1));
    // The information sign a message box of this kind carries.
    canvas.fillEllipse(at(16, 12, 20, 20), Brush::solid(0xff1f6fb2));
    textCentred(canvas, "i", uiFont(13, true), at(16, 12, 20, 20), 0xffecf0f5);
    canvas.text(kCaption, uiFont(12.5, true), at(46, 10, 400, 26),
                platform::TextPlacement::LeftCentred, Brush::solid(0xffecf0f5));
    const Brush glyph = Brush::solid(panel.hover == 2 ? 0xff3c191e : 0xff161b24);
    roundedRect(canvas, at(kFeedbackW - 36, 11, 24, 22), 4, &glyph, nullptr);
    textCentred(canvas, "\u2715", uiFont(11, true), at(kFeedbackW - 36, 11, 24, 22), 0xffecf0f5);

    canvas.text(kHeading, uiFont(14, true), at(kTextX, 56, kTextWidth, 22),
                platform::TextPlacement::LeftCentred, Brush::solid(0xffeab308));
    const Font font = uiFont(11.5, false);
    double y = kFirstLineY;
    // The last position a body line may start at: 352 - 68 - 8 = 276. Starting at 88 in steps of
    // 17, the twelfth row at 275 is the last to fit, and the question begins below it at 291.
    const double lastY = kButtonsY - 4 * kLineHeight - 8;
    for (const FeedbackLine& line : bodyLines(panel.data)) {
        for (const std::string& piece : wrapText(canvas, markedLine(line), font, kTextWidth, 3)) {
            // Leaves only the inner loop, but y never goes back, so later lines stop at their
            // first piece as well.
            if (y > lastY)
                break;
            canvas.text(piece, font, at(kTextX, y, 0, 0), platform::TextPlacement::TopLeft,
                        Brush::solid(colourOf(line.mark)));
            y += kLineHeight;
        }
    }
    // The question hangs from the buttons, not from the body, so it stays in place however many
    // lines the report has.
    y = kButtonsY - 3 * kLineHeight - 10;
    for (const char* line : kQuestion) {
        // Compares pointers, not text: the loop variable is a copy of the array's element, so only
        // the first question line matches and gets the brighter colour.
        canvas.text(line, font, at(kTextX, y, 0, 0), platform::TextPlacement::TopLeft,
                    Brush::solid(line == kQuestion[0] ? 0xffecf0f5 : 0xffc8d2de));
        y += kLineHeight;
    }
    dialogButton(canvas, at(kFeedbackW - 224, kButtonsY, 96, kButtonH), "YES", true,
                 panel.hover == 0);
    dialogButton(canvas, at(kFeedbackW - 116, kButtonsY, 96, kButtonH), "NO", false,
                 panel.hover == 1);
}

// Must follow the rectangles in paintFeedbackPanel. YES and NO match theirs exactly; the close
// glyph is drawn from 644 to 668 and answers from 642 to 670, a little more generous because it is
// small.
int feedbackPanelHoverAt(double x, double y) noexcept {
    if (inside(x, y, kFeedbackW - 38, kFeedbackW - 10, 10, 34))
        return 2;
    if (inside(x, y, kFeedbackW - 224, kFeedbackW - 128, kButtonsY, kButtonsY + kButtonH))
        return 0;
    if (inside(x, y, kFeedbackW - 116, kFeedbackW - 20, kButtonsY, kButtonsY + kButtonH))
        return 1;
    return -1;
}

bool feedbackPanelAnswerAt(double x, double y, bool& yes) noexcept {
    const int hover = feedbackPanelHoverAt(x, y);
    if (hover < 0)
        return false;
    // The close glyph, index 2, answers no just as the NO button does. When nothing is hit, yes
    // keeps the caller's value.
    yes = hover == 0;
    return true;
}

}  // namespace qv::editor
