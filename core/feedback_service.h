// What the instance needs of the FEEDBACK button, as an interface: the diagnostic report,
// its upload and the result panel are a module of their own (report/), which the format
// adapters plug in, so the core links no network library and its tests need none.
//
// [ui] Every call comes from the host's UI thread.
#pragma once

namespace qv {

struct Instance;

class FeedbackService {
public:
    virtual ~FeedbackService() = default;
    // The FEEDBACK button: the report files, the clipboard summary, the upload decision
    // and the panel that tells the user what was done.
    virtual void makeReport(Instance& plugin) = 0;
    // The editor's timer: an upload that has finished since the panel opened changes the
    // panel's status line.
    virtual void timerTick(Instance& plugin) = 0;
    // The panel's answer: yes opens the reports folder.
    virtual void panelAnswer(Instance& plugin, bool yes) = 0;
};

}  // namespace qv
