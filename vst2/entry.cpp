// The library's exports: the only four names a host can see.
//
// Linux hosts look for VSTPluginMain first and main second; both are the same entry.
// A C++ function cannot be called main unless it is the program's, so the second name
// is given to the same code as an assembler label.
#include "vst2/plugin.h"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

QV_EXPORT qv::vst::Effect* VSTPluginMain(qv::vst::HostCallback hostCallback) {
    return qv::createEffect(hostCallback);
}

QV_EXPORT qv::vst::Effect* qvMainAlias(qv::vst::HostCallback hostCallback) __asm__("main");
qv::vst::Effect* qvMainAlias(qv::vst::HostCallback hostCallback) {
    return qv::createEffect(hostCallback);
}

// Kept for hosts that call them; the library needs no set-up or clean-up of its own here.
QV_EXPORT void InitDll() {}
QV_EXPORT void ExitDll() __attribute__((alias("InitDll")));
