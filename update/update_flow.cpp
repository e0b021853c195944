/*
 * Drives the update check from timer ticks and carries out the choice made in the panel. A click
 * that enters the flow only sets a phase and a deadline; later ticks start the check, wait until
 * the client is no longer checking, and hand a snapshot to the panel. The phase and deadline have
 * no lock, so clicks and ticks must come from one thread.
 */
#include "update/update_flow.h"

#include <chrono>
#include <string>

#include "core/instance.h"
#include "editor/interaction.h"
#include "editor/update_panel.h"
#include "update/update_client.h"
#include "update/update_endpoints.h"
#include "update/updater_launch.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

class UpdateFlow final : public UpdateService {
public:
    explicit UpdateFlow(const std::string& extraCaFile) {
        if (!extraCaFile.empty())
            client_.setExtraCaFile(extraCaFile);
    }

    int state() const noexcept override { return client_.state.load(std::memory_order_acquire); }

    void editorOpened() override {
        if (client_.autoCheck)
            client_.startCheck(defaultManifestUrl());
    }

    void badgeClicked(Instance&) override {
        // A click while a flow is under way is dropped, so repeated clicks cannot push the
        // deadline back.
        if (phase_ != Phase::None)
            return;
        if (state() != QuorviUpdateClient::kUpdateAvailable) {
            client_.startCheck(defaultManifestUrl());
            return;
        }
        // A check still running gets up to a second before the flow checks afresh.
        phase_ = Phase::WaitingForRunningCheck;
        waitUntil_ = Clock::now() + std::chrono::seconds(1);
    }

    void timerTick(Instance& plugin) override {
        // Comes before the phase switch, so ended children are collected even when no flow is
        // active.
        reapLaunchedChildren();
        switch (phase_) {
            case Phase::None:
                return;
            case Phase::WaitingForRunningCheck:
                // With the deadline set at 11.0 s, a check still running holds the flow until the
                // first tick at or after that; one that ends at 10.3 s lets the next tick go on.
                if (state() == QuorviUpdateClient::kChecking && Clock::now() < waitUntil_)
                    return;
                client_.startCheck(defaultManifestUrl());
                phase_ = Phase::Checking;
                return;
            case Phase::Checking: {
                if (state() == QuorviUpdateClient::kChecking)
                    return;
                phase_ = Phase::None;
                const QuorviUpdateClient::Snapshot s = client_.snapshot();
                editor::UpdatePanelData data;
                data.productName = s.productName;
                data.installedVersion = s.installedVersion;
                data.installedBuild = s.installedBuild;
                data.manifestVersion = s.manifestVersion;
                data.manifestBuild = s.manifestBuild;
                data.manifestNotes = s.manifestNotes;
                data.shownState = s.state;
                editor::openUpdatePanel(plugin, data);
                return;
            }
        }
    }

    void panelChoice(Instance&, editor::UpdateChoice choice) override {
        const UpdateEndpoints where = updateEndpoints();
        if (choice == editor::UpdateChoice::Portal) {
            openWebPage(where.releasePage);
            return;
        }
        if (choice != editor::UpdateChoice::Updater)
            return;
        UpdaterLaunchRequest request;
        request.pluginFolder = pluginFolderOf(client_.modulePath);
        request.updaterUrl = where.updaterUrl;
        // The launcher's fallback is the repository page; the release page is used only for the
        // portal choice above.
        request.releasePageUrl = where.repositoryPage;
        request.publicKeyHex = std::string(builtInUpdaterPublicKey());
        // Capturing this works because launchUpdater calls the download before it returns and
        // keeps no copy of it.
        request.download = [this](const std::string& url, const std::string& path) {
            return client_.fetchToFile(url, path);
        };
        launchUpdater(request);
    }

private:
    enum class Phase { None, WaitingForRunningCheck, Checking };
    QuorviUpdateClient client_;
    Phase phase_ = Phase::None;
    Clock::time_point waitUntil_{};
};

}  // namespace

std::unique_ptr<UpdateService> makeUpdateService(const std::string& extraCaFile) {
    return std::make_unique<UpdateFlow>(extraCaFile);
}

}  // namespace qv
