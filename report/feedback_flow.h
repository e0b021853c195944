// The FEEDBACK button as a whole: the report files, the clipboard summary, the upload
// decision and the panel that tells the user what happened, step by step.
//
// writeReport does the local part from what it is given (folder, clock, picture, state,
// clipboard), so that the tests can drive every failure; the service gathers those from
// the instance and its editor, starts the upload and keeps the panel's status line up to
// date until the upload has ended.
//
// [ui] Everything here runs on the host's UI thread; only the upload has a thread of its
// own (report_upload.h).
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/feedback_service.h"
#include "editor/feedback_panel.h"
#include "report/report_builder.h"
#include "report/report_upload.h"

namespace qv::platform {
class Surface;
}

namespace qv::report {

// What a report is made of and where it goes.
struct ReportSources {
    std::filesystem::path userFolder;  // the per-user "QuorviAudio" folder; empty: none
    std::time_t now = 0;
    const platform::Surface* frame = nullptr;  // the editor's picture; null: no screenshot
    std::string stateText;                     // empty stands for "{}"
    std::string productName;
    std::string version;
    std::string hostLabel;
    // Puts the summary on the clipboard; null or false: it is not there.
    std::function<bool(const std::string&)> copyToClipboard;
};

// What writeReport did.
struct ReportRecord {
    ReportInputs inputs;                   // the id, time stamp, log tail and the rest
    std::filesystem::path feedbackFolder;  // userFolder/Feedback; empty without userFolder
    std::filesystem::path reportFile;      // where the JSON report went
    bool foldersMade = false;
    bool screenshotWritten = false;
    bool reportWritten = false;
    bool logRowWritten = false;
    bool copied = false;
    std::string summary;  // the clipboard text
    // The panel's lines for the steps above, the status line left to the caller.
    editor::FeedbackPanelData panel;
};

ReportRecord writeReport(const ReportSources& sources);

// The panel's line about the upload. sending: a send was allowed and a relay is
// configured; outcome is the upload's (UploadOutcome) while sending.
editor::FeedbackLine uploadStatusLine(const Cooldown& cooldown, bool sending, int outcome);

// A service for one instance. hostLabel names the plug-in format in reports; extraCaFile
// is a certificate the upload trusts besides the system's, for tests against a local
// relay, empty in the product.
std::unique_ptr<FeedbackService> makeFeedbackService(std::string hostLabel,
                                                     std::string extraCaFile = {});

}  // namespace qv::report
