// The FEEDBACK button's operation. The local captures each record whether they worked, so
// that the panel ticks only what really happened and names what did not; the upload's line
// says "sending" until its thread has an answer.
#include "report/feedback_flow.h"

#include <atomic>
#include <fstream>
#include <system_error>
#include <utility>

#include "core/instance.h"
#include "editor/editor.h"
#include "editor/editor_files.h"
#include "editor/interaction.h"
#include "persistence/user_folder.h"
#include "update/updater_launch.h"

namespace qv::report {
namespace {

using editor::FeedbackLine;
using editor::FeedbackMark;

constexpr const char* kProduct = QV_PRODUCT_NAME;
constexpr const char* kVersion = QV_PRODUCT_VERSION;

// The whole text or nothing: a file that could not be written completely is removed.
bool writeWholeFile(const std::filesystem::path& path, const std::string& text) {
    {
        // Binary mode keeps line ends as they are in the text, and trunc discards any earlier
        // content. The inner block closes the stream before the removal below.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The flush belongs to the test because written data may still sit in the stream's buffer;
        // a full disk can show up only here.
        if (out && out.write(text.data(), static_cast<std::streamsize>(text.size())) && out.flush())
            return true;
    }
    // The error_code form does not throw, and its result is ignored: the caller learns of the
    // failed write either way.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return false;
}

// Opens at the end of the file and creates it if needed. A failure does not remove the file,
// unlike in writeWholeFile, because it holds the rows of earlier reports.
bool appendToFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    return out && out.write(text.data(), static_cast<std::streamsize>(text.size())) && out.flush();
}

// The errors from creating are ignored and the result is judged by what exists afterwards. Folders
// left from an earlier report count as success, and a plain file of the same name counts as
// failure. The parent folder is created along the way.
bool makeFolders(const std::filesystem::path& feedbackFolder) {
    std::error_code ec;
    std::filesystem::create_directories(feedbackFolder / "reports", ec);
    std::filesystem::create_directories(feedbackFolder / "screenshots", ec);
    return std::filesystem::is_directory(feedbackFolder / "reports", ec) &&
           std::filesystem::is_directory(feedbackFolder / "screenshots", ec);
}

// The capture lines: one tick for report and screenshot when both worked (or the report
// when there was nothing to take a picture of), a cross naming each step that failed.
std::vector<FeedbackLine> stepLines(const ReportRecord& r, bool hadPicture) {
    // The list ends up with two to four lines: one or two for the captures, one more if the log
    // failed, and one for the clipboard. Without a folder or its subfolders, a single line stands
    // for all the file steps.
    std::vector<FeedbackLine> lines;
    if (r.feedbackFolder.empty()) {
        lines.push_back({FeedbackMark::Failed,
                         "No per-user folder (HOME and XDG_CONFIG_HOME are unset): "
                         "the report, screenshot and log were not saved"});
    } else if (!r.foldersMade) {
        lines.push_back({FeedbackMark::Failed,
                         "The feedback folder could not be created: " + r.feedbackFolder.string()});
    } else {
        const std::string shot = screenshotFilePath(r.feedbackFolder, r.inputs.reportId).string();
        // With a missing picture (hadPicture false), a written report alone is enough for the
        // single tick. If there was a picture but its file failed, the other branch gives a tick
        // for the report and a cross for the screenshot.
        if (r.reportWritten && (r.screenshotWritten || !hadPicture)) {
            lines.push_back({FeedbackMark::Done,
                             r.screenshotWritten
                                 ? "Full plugin state, telemetry & UI screenshot captured!"
                                 : "Full plugin state & telemetry captured! (no UI picture to "
                                   "take a screenshot of)"});
        } else {
            if (r.reportWritten)
                lines.push_back({FeedbackMark::Done, "Full plugin state & telemetry captured!"});
            else
                lines.push_back({FeedbackMark::Failed,
                                 "The report could not be written: " + r.reportFile.string()});
            if (r.screenshotWritten)
                lines.push_back({FeedbackMark::Done, "UI screenshot captured!"});
            else if (hadPicture)
                lines.push_back(
                    {FeedbackMark::Failed, "The UI screenshot could not be written: " + shot});
        }
        // A successful log row adds no line; only its failure is shown.
        if (!r.logRowWritten)
            lines.push_back(
                {FeedbackMark::Failed, "The feedback log could not be appended: " +
                                           (r.feedbackFolder / "FEEDBACK_LOG.md").string()});
    }
    // The X server keeps no copy of a selection: the summary is there while our window is.
    if (r.copied)
        lines.push_back({FeedbackMark::Done,
                         "Diagnostic summary COPIED TO CLIPBOARD (Ctrl+V ready while this "
                         "editor stays open)!"});
    else
        lines.push_back(
            {FeedbackMark::Failed, "The diagnostic summary could not be put on the clipboard"});
    return lines;
}

// Keeps the state of the latest report between calls: makeReport fills it, timerTick follows the
// upload through it and panelAnswer opens its folder. The upload shares nothing with it but the
// atomic outcome.
class Service final : public FeedbackService {
public:
    Service(std::string hostLabel, std::string extraCaFile)
        : hostLabel_(std::move(hostLabel)), extraCaFile_(std::move(extraCaFile)) {}

    // The local report is finished before the cooldown or the network is considered, so neither
    // can prevent the capture. The panel opens last, when its step lines and first upload status
    // are both known.
    void makeReport(Instance& plugin) override {
        ReportSources sources;
        sources.userFolder = userFolder(false);
        sources.now = std::time(nullptr);
        sources.frame = editorFrameSurface(plugin);
        sources.stateText = "{}";
        sources.productName = kProduct;
        sources.version = kVersion;
        sources.hostLabel = hostLabel_;
        // Capturing the plugin by reference is enough because writeReport calls this before it
        // returns, and nothing keeps it afterwards.
        sources.copyToClipboard = [&plugin](const std::string& text) {
            return offerEditorText(plugin, text);
        };
        ReportRecord record = writeReport(sources);
        // The empty case is kept empty: appending to an empty path would give the relative path
        // "reports", in whatever directory the host runs.
        reportsFolder_ = record.feedbackFolder.empty() ? std::filesystem::path()
                                                       : record.feedbackFolder / "reports";

        cooldown_ = checkCooldown(sources.userFolder, static_cast<long long>(sources.now));
        UploadParams params;
        params.productName = kProduct;
        params.version = kVersion;
        params.hostLabel = hostLabel_;
        params.relayUrl = resolveRelayUrl();
        params.reportId = record.inputs.reportId;
        params.escapedLogTail = escapeForJson(record.inputs.logTail);
        params.sendAllowed = cooldown_.allowed;
        // Both conditions are needed: the cooldown has passed and there is an address to send to.
        // This flag also selects the wording in uploadStatusLine.
        sending_ = params.sendAllowed && !params.relayUrl.empty();
        // Lets go of an earlier upload that may still be running. Its thread keeps its own share
        // of the old atomic, so a late answer cannot appear as the result of this report.
        outcome_.reset();
        if (sending_) {
            params.machineId = machineIdentifier();
            // Pending is stored before the upload starts, so the first status line has a defined
            // value to read. Shared ownership keeps the atomic alive for whichever side finishes
            // last.
            outcome_ = std::make_shared<std::atomic<int>>(static_cast<int>(UploadOutcome::Pending));
            // The parameters are moved away here and must not be read after this line.
            startUpload(std::move(params), outcome_, extraCaFile_);
        }
        record.panel.status = statusNow();
        editor::openFeedbackPanel(plugin, record.panel);
    }

    void timerTick(Instance& plugin) override {
        if (!outcome_)
            return;
        editor::FeedbackPanel& panel = plugin.editor.feedbackPanel;
        const FeedbackLine line = statusNow();
        // Comparing the text limits repaints to real changes, since the timer comes round many
        // times while the line still says the same.
        if (panel.open && line.text != panel.data.status.text) {
            panel.data.status = line;
            requestEditorRepaint(plugin);
        }
        if (outcome_->load(std::memory_order_acquire) != static_cast<int>(UploadOutcome::Pending))
            outcome_.reset();  // the thread has ended its part; nothing will change
    }

    void panelAnswer(Instance& plugin, bool yes) override {
        if (!yes)
            return;
        // A negative result means that the folder was not opened. The message then distinguishes a
        // report that had no folder at all from a folder that would not open.
        if (openFolder(reportsFolder_.string()) < 0)
            editor::showStatus(plugin, reportsFolder_.empty()
                                           ? std::string("NO REPORTS FOLDER TO OPEN")
                                           : "COULD NOT OPEN " + reportsFolder_.string());
    }

private:
    FeedbackLine statusNow() const {
        // Without a running upload the outcome is passed as Pending, which has no effect right
        // after makeReport: uploadStatusLine looks at it only when sending is true, and then the
        // atomic exists.
        const int outcome = outcome_ ? outcome_->load(std::memory_order_acquire)
                                     : static_cast<int>(UploadOutcome::Pending);
        return uploadStatusLine(cooldown_, sending_, outcome);
    }

    const std::string hostLabel_;
    const std::string extraCaFile_;
    std::filesystem::path reportsFolder_;
    // The answer from the moment of the last report. It is not refreshed, so the remaining time in
    // the panel does not count down.
    Cooldown cooldown_;
    bool sending_ = false;
    // The running upload's outcome, shared with its thread; null once it is known.
    std::shared_ptr<std::atomic<int>> outcome_;
};

}  // namespace

// Runs every step it can and records each result instead of stopping at the first failure. Even
// without a user folder it still produces an identifier, a summary and the panel lines.
ReportRecord writeReport(const ReportSources& sources) {
    ReportRecord r;
    std::tm local{};
    // Uses the caller's buffer and not the static one of localtime, which other threads in the
    // host could overwrite. The time stamp and the identifier both come from this one value, so
    // they agree.
    localtime_r(&sources.now, &local);
    ReportInputs& in = r.inputs;
    in.timeStamp = timeStampText(local);
    in.productName = sources.productName;
    in.version = sources.version;
    in.hostLabel = sources.hostLabel;
    in.stateText = sources.stateText;
    // The default reference, replaced only once a screenshot file has really been written.
    in.screenshotRef = std::string(kNoScreenshot);
    const std::string idBase = reportIdBase(sources.productName, local);

    if (!sources.userFolder.empty()) {
        r.feedbackFolder = sources.userFolder / "Feedback";
        r.foldersMade = makeFolders(r.feedbackFolder);
    }
    // The identifier is settled before any path is built, because the report and screenshot names
    // both derive from it. Without folders there is nothing to collide with, and the base is used
    // as it is.
    in.reportId = r.foldersMade ? uniqueReportIdIn(r.feedbackFolder, idBase) : idBase;
    in.logTail = readShieldLogTail(
        sources.userFolder.empty() ? std::filesystem::path() : sources.userFolder / "CrashReports");
    if (!r.feedbackFolder.empty())
        r.reportFile = reportFilePath(r.feedbackFolder, in.reportId);
    if (r.foldersMade) {
        // The screenshot comes before the report because the report's inputs carry the reference
        // to it. Writing the report first would record the default reference every time.
        if (sources.frame != nullptr &&
            writeBmpFile(*sources.frame, screenshotFilePath(r.feedbackFolder, in.reportId))) {
            r.screenshotWritten = true;
            in.screenshotRef = screenshotReference(in.reportId);
        }
        r.reportWritten = writeWholeFile(r.reportFile, reportJson(in));
        // The row is appended even when the report file failed.
        r.logRowWritten = appendToFile(r.feedbackFolder / "FEEDBACK_LOG.md", logRow(in));
    }
    r.summary = clipboardSummary(in, r.reportFile.string());
    // An empty callback counts as not copied, and testing it first avoids the exception that
    // calling an empty std::function throws.
    r.copied = sources.copyToClipboard && sources.copyToClipboard(r.summary);

    r.panel.steps = stepLines(r, sources.frame != nullptr);
    r.panel.reportId = in.reportId;
    if (r.reportWritten)
        r.panel.savedTo = r.reportFile.string();
    return r;
}

// The cooldown is tested first, then whether anything is being sent, and only then the outcome, so
// a stale outcome value cannot show through the first two cases.
FeedbackLine uploadStatusLine(const Cooldown& cooldown, bool sending, int outcome) {
    if (!cooldown.allowed) {
        const long long hours = cooldown.secondsLeft / 3600;
        // The remainder after whole hours, in whole minutes. With 27930 seconds left this gives 7h
        // and 2730 / 60 = 45m; the last 30 seconds are dropped, so anything under a minute reads
        // 0h 0m.
        const long long minutes = cooldown.secondsLeft % 3600 / 60;
        return {FeedbackMark::Note,
                "Remote Telemetry Cooldown: Active (1 ping / 12h per machine \u2014 next "
                "auto-send in " +
                    std::to_string(hours) + "h " + std::to_string(minutes) + "m)"};
    }
    if (!sending)
        return {FeedbackMark::Note,
                "Diagnostics saved locally & ready to paste anywhere with "
                "Ctrl+V."};
    switch (static_cast<UploadOutcome>(outcome)) {
        case UploadOutcome::Pending:
            return {FeedbackMark::Note,
                    "Sending the diagnostic ping to Quorvi Audio Engineering\u2026"};
        case UploadOutcome::Sent:
            return {FeedbackMark::Done,
                    "Diagnostic ping sent privately to Quorvi Audio Engineering (12h "
                    "rate-limited)."};
        // Both leave the switch for the shared failure line below, and so does any integer that
        // matches no enumerator.
        case UploadOutcome::Failed:
        case UploadOutcome::NotSent:
            break;
    }
    return {FeedbackMark::Failed,
            "The diagnostic ping could not be sent to Quorvi Audio Engineering; the report "
            "stays on this machine."};
}

std::unique_ptr<FeedbackService> makeFeedbackService(std::string hostLabel,
                                                     std::string extraCaFile) {
    return std::make_unique<Service>(std::move(hostLabel), std::move(extraCaFile));
}

}  // namespace qv::report
