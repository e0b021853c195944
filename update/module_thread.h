// Detached threads that keep the plug-in module loaded until they have finished.
//
// A host may unload the plug-in (dlclose) as soon as its last instance is destroyed, while
// a thread the plug-in started, an update check or a report upload, still waits for the
// network. Such a thread must hold a reference on the module, and dropping it must be the
// last thing the thread does in the module's code. startModuleThread does both; see
// module_thread.cpp for how.
//
// A thread started here runs with every signal blocked: the host's and the process's
// signals have nothing to do with it.
#pragma once

#include <string>

namespace qv {

// What a module thread runs. It must free everything it owns before it returns: nothing of
// this module runs on the thread afterwards. It leaves no thread_local objects with
// destructors behind either.
using ModuleThreadBody = void (*)(void* arg) noexcept;

// [any, not audio] Starts a detached thread that runs body(arg) and then, in the same step
// that ends the thread, releases the module reference taken here on the calling thread.
// false when the reference could not be taken or the thread could not be created; body
// then never runs and arg is still the caller's. Allocates.
bool startModuleThread(ModuleThreadBody body, void* arg);

// [any, not audio] The file of the module this code is linked into: the plug-in file, or
// the program when it is linked into one (the tests, the tools). Empty when the loader
// cannot tell. Found once per process.
const std::string& thisModulePath();

}  // namespace qv
