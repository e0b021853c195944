// What the instance needs of the update check, as an interface: the check and its flow are
// a module of their own (update/), which the format adapters plug in, so the core links no
// network library and its tests need none.
//
// [ui] Every call comes from the host's UI thread.
#pragma once

namespace qv {

struct Instance;

namespace editor {
enum class UpdateChoice;
}

class UpdateService {
public:
    virtual ~UpdateService() = default;
    // 0 idle, 1 checking, 2 up to date, 3 an update is ready, 6 the check failed.
    virtual int state() const noexcept = 0;
    // The editor opened: the automatic check, when the user has not switched it off and a
    // release host is configured.
    virtual void editorOpened() = 0;
    // The version badge: the update flow when an update is ready, else a new check.
    virtual void badgeClicked(Instance& plugin) = 0;
    // The editor's timer: the flow's waits, without blocking the editor.
    virtual void timerTick(Instance& plugin) = 0;
    // The user's choice in the update panel.
    virtual void panelChoice(Instance& plugin, editor::UpdateChoice choice) = 0;
};

}  // namespace qv
