// A loadable module that owns update clients, for the test that unloads the module while
// one of its checks is still waiting for the server.
#include "update/update_client.h"

#define QV_PROBE_EXPORT extern "C" __attribute__((visibility("default")))

QV_PROBE_EXPORT void* qvProbeStartCheck(const char* manifestUrl, const char* caFile) {
    auto* client = new qv::QuorviUpdateClient;
    client->setExtraCaFile(caFile);
    client->startCheck(manifestUrl);
    return client;
}

QV_PROBE_EXPORT int qvProbeState(void* client) {
    return static_cast<qv::QuorviUpdateClient*>(client)->state.load(std::memory_order_acquire);
}

QV_PROBE_EXPORT void qvProbeDestroy(void* client) {
    delete static_cast<qv::QuorviUpdateClient*>(client);
}
