// The module reference of a thread.
//
// Once dlclose has unmapped the module, even the thread function's own "ret" would execute
// freed memory, so releasing the reference must be the very last thing the thread does.
//
// The reference is taken on the starting thread, before the thread exists (an unload
// between thread start and a reference taken by the thread itself could not be ruled out),
// and the thread's entry point is a few instructions of assembly: it calls the C++ half,
// which runs the body (the body frees everything it owns), and then jumps, rather than
// calls, into dlclose with the module handle the C++ half returned. dlclose thus runs in
// the entry's own frame and returns straight to the C library's thread start routine, which
// ends the thread; no instruction of this module runs after it. A tail call written in C++
// would be at the optimiser's mercy (a debug build keeps the frame and returns through it),
// hence the assembly. The jump goes through the GOT entry, filled at load time, not through
// the lazy-binding PLT stub of this module.
//
// What the module leaves behind on the thread must not need the module either: it has no
// thread_local objects with destructors, and OpenSSL, which registers per-thread clean-up
// inside libcurl's requests, keeps itself loaded for the process's lifetime.
//
// On targets without the assembly entry, the first thread pins the module for the rest of
// the process (RTLD_NODELETE) instead, which is equally safe and only costs the memory.
#include "update/module_thread.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <new>

namespace qv {
namespace {

struct ModuleIdentity {
    std::string path;      // the file, as the editor and the updater need it
    std::string loadName;  // the name the dynamic loader knows it by
    bool isProgram = false;
};

ModuleIdentity identifyModule() {
    ModuleIdentity identity;
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&identifyModule), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return identity;
    }
    // The program itself has no name in the loader's list; linked into one (the tests, the
    // tools), the path is the program's and no reference is needed: it is never unloaded.
    identity.isProgram = map->l_name == nullptr || map->l_name[0] == '\0';
    if (identity.isProgram) {
        char buffer[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length > 0) {
            identity.path.assign(buffer, static_cast<std::size_t>(length));
        } else if (info.dli_fname != nullptr) {
            identity.path = info.dli_fname;
        }
    } else {
        identity.loadName = map->l_name;
        identity.path = info.dli_fname != nullptr ? info.dli_fname : map->l_name;
    }
    return identity;
}

const ModuleIdentity& thisModule() {
    static const ModuleIdentity identity = identifyModule();
    return identity;
}

#if defined(__x86_64__) && defined(__linux__)
constexpr bool kEntryReleasesModule = true;
#else
constexpr bool kEntryReleasesModule = false;
#endif

// Sets ok to false only when the module should be held but could not be.
void* takeModuleReference(bool& ok) {
    ok = true;
    const ModuleIdentity& module = thisModule();
    if (module.isProgram) {
        return nullptr;
    }
    if (module.loadName.empty()) {
        ok = false;
        return nullptr;
    }
    if (!kEntryReleasesModule) {
        void* pin = dlopen(module.loadName.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        ok = pin != nullptr;
        if (pin != nullptr) {
            dlclose(pin);  // the object stays: RTLD_NODELETE outlives the handle
        }
        return nullptr;
    }
    void* handle = dlopen(module.loadName.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ok = handle != nullptr;
    return handle;
}

struct ThreadStart {
    ModuleThreadBody body = nullptr;
    void* arg = nullptr;
    void* moduleReference = nullptr;
};

}  // namespace
}  // namespace qv

// The C++ half of the thread: everything but the release of the module. Returns the module
// handle for the entry point to close, or null.
extern "C" __attribute__((visibility("hidden"), used)) void* qvModuleThreadBody(
    void* raw) noexcept {
    auto* start = static_cast<qv::ThreadStart*>(raw);
    const qv::ThreadStart copy = *start;
    delete start;
    copy.body(copy.arg);
    return copy.moduleReference;
}

#if defined(__x86_64__) && defined(__linux__)
// void* qvModuleThreadEntry(void* start): the C++ half, then a jump into dlclose(handle)
// when it returned one. The stack is realigned to 16 bytes around the call; endbr64 keeps
// the entry valid under indirect-branch tracking and is a no-op elsewhere.
asm(R"(
    .text
    .p2align 4
    .globl qvModuleThreadEntry
    .hidden qvModuleThreadEntry
    .type qvModuleThreadEntry, @function
qvModuleThreadEntry:
    .cfi_startproc
    endbr64
    subq $8, %rsp
    .cfi_def_cfa_offset 16
    call qvModuleThreadBody
    addq $8, %rsp
    .cfi_def_cfa_offset 8
    testq %rax, %rax
    je 1f
    movq %rax, %rdi
    jmp *dlclose@GOTPCREL(%rip)
1:
    ret
    .cfi_endproc
    .size qvModuleThreadEntry, .-qvModuleThreadEntry
)");
extern "C" void* qvModuleThreadEntry(void* start);
#else
extern "C" void* qvModuleThreadEntry(void* start) {
    qvModuleThreadBody(start);
    return nullptr;
}
#endif

namespace qv {

bool startModuleThread(ModuleThreadBody body, void* arg) {
    if (body == nullptr) {
        return false;
    }
    bool referenced = false;
    void* moduleReference = takeModuleReference(referenced);
    if (!referenced) {
        return false;
    }
    auto* start = new (std::nothrow) ThreadStart{body, arg, moduleReference};
    if (start == nullptr) {
        if (moduleReference != nullptr) {
            dlclose(moduleReference);
        }
        return false;
    }

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The thread inherits the signal mask; blocking everything around its creation is what
    // keeps signals off it from its first instruction.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, qvModuleThreadEntry, start);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        delete start;
        if (moduleReference != nullptr) {
            dlclose(moduleReference);
        }
        return false;
    }
    return true;  // start is the thread's now
}

const std::string& thisModulePath() {
    return thisModule().path;
}

}  // namespace qv
