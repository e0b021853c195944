// The update check as the editor uses it: a client per instance, the automatic check when
// the editor opens, the version badge's flow (wait for a running check, check afresh, show
// the panel) polled from the editor's timer so that nothing blocks the host's UI thread,
// and the panel's choices: the signed updater, or a web page.
#pragma once

#include <memory>
#include <string>

#include "core/update_service.h"

namespace qv {

// [ui] A service with a client of its own. extraCaFile: a certificate the client trusts
// besides the system's, for tests against a local server; empty in the product.
std::unique_ptr<UpdateService> makeUpdateService(const std::string& extraCaFile = {});

}  // namespace qv
