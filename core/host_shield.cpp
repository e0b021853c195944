// The shield log and the reset.
//
// The record is written after the jump back, outside signal context, so ordinary file
// calls are safe; the paths are built in fixed buffers so that a fault from an exhausted
// heap can still be logged.
#include "core/host_shield.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/instance.h"
#include "editor/editor.h"
#include "engine/effects/engine_setup.h"

namespace qv {
namespace {

// Held while one record is written. It also guards the two path buffers below, which are shared by
// the whole process and rewritten for each record.
std::atomic<bool> gLogging{false};
char gFolder[4096];
char gLogPath[4096];

struct CodeText {
    std::uint32_t code;
    const char* text;
};

// Maps the codes from exceptionCodeFor to the text printed in the log. The search is linear and
// compares whole codes, so the order of the rows does not matter, but a code without a row is
// logged as UNKNOWN_EXCEPTION.
constexpr CodeText kTexts[] = {
    {0x80000002, "0x80000002 (DATATYPE_MISALIGNMENT)"},
    {0x80000003, "0x80000003 (BREAKPOINT)"},
    {0x80000004, "0x80000004 (SINGLE_STEP)"},
    {0xC0000005, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)"},
    {0xC0000006, "0xC0000006 (IN_PAGE_ERROR)"},
    {0xC000001D, "0xC000001D (ILLEGAL_INSTRUCTION)"},
    {0xC0000025, "0xC0000025 (NONCONTINUABLE_EXCEPTION)"},
    {0xC000008C, "0xC000008C (ARRAY_BOUNDS_EXCEEDED)"},
    {0xC000008D, "0xC000008D (FLT_DENORMAL_OPERAND)"},
    {0xC000008E, "0xC000008E (FLT_DIVIDE_BY_ZERO)"},
    {0xC000008F, "0xC000008F (FLT_INEXACT_RESULT)"},
    {0xC0000090, "0xC0000090 (FLT_INVALID_OPERATION)"},
    {0xC0000091, "0xC0000091 (FLT_OVERFLOW)"},
    {0xC0000092, "0xC0000092 (FLT_STACK_CHECK)"},
    {0xC0000093, "0xC0000093 (FLT_UNDERFLOW)"},
    {0xC0000094, "0xC0000094 (INT_DIVIDE_BY_ZERO)"},
    {0xC0000095, "0xC0000095 (INT_OVERFLOW)"},
    {0xC0000096, "0xC0000096 (PRIV_INSTRUCTION)"},
    {0xC00000FD, "0xC00000FD (STACK_OVERFLOW)"},
    {0xE06D7363, "0xE06D7363 (CPP_EXCEPTION)"},
};

// mkdir creates one level only, so callers must make the parent first. EEXIST counts as success
// because the folders remain from earlier records.
bool makeFolder(const char* path) noexcept {
    return mkdir(path, 0755) == 0 || errno == EEXIST;
}

// $XDG_CONFIG_HOME/QuorviAudio/CrashReports, else $HOME/.config/...; false if neither
// variable names a folder.
bool buildLogPath() noexcept {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    int n;
    if (config != nullptr && config[0] != '\0') {
        n = std::snprintf(gFolder, sizeof gFolder, "%s/QuorviAudio", config);
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0')
            return false;
        // gFolder holds the parent .config first, so that it can be created, and is then
        // overwritten with the full folder.
        n = std::snprintf(gFolder, sizeof gFolder, "%s/.config", home);
        if (n < 0 || n >= static_cast<int>(sizeof gFolder) || !makeFolder(gFolder))
            return false;
        n = std::snprintf(gFolder, sizeof gFolder, "%s/.config/QuorviAudio", home);
    }
    // snprintf returns the length it wanted to write, so a result of 4096 or more means the path
    // was cut off. Stopping here keeps a truncated path from being created.
    if (n < 0 || n >= static_cast<int>(sizeof gFolder) || !makeFolder(gFolder))
        return false;
    // gLogPath serves as scratch for the CrashReports folder before it receives the file name.
    n = std::snprintf(gLogPath, sizeof gLogPath, "%s/CrashReports", gFolder);
    if (n < 0 || n >= static_cast<int>(sizeof gLogPath) || !makeFolder(gLogPath))
        return false;
    n = std::snprintf(gLogPath, sizeof gLogPath, "%s/CrashReports/host_shield_log.txt", gFolder);
    return n > 0 && n < static_cast<int>(sizeof gLogPath);
}

}  // namespace

// Translates a POSIX signal and its si_code into the code the log prints. An integer division by
// zero arrives as SIGFPE with FPE_INTDIV, becomes 0xC0000094 and is logged as INT_DIVIDE_BY_ZERO.
// A signal not handled here gives 0, which has no row in kTexts.
std::uint32_t exceptionCodeFor(const platform::FaultRecord& f) noexcept {
    switch (f.signal) {
        case SIGSEGV:
            // Both cases raise SIGSEGV, so only the stackOverflow flag in the record tells them
            // apart.
            return f.stackOverflow ? 0xC00000FD : 0xC0000005;
        case SIGBUS:
            return f.code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
        case SIGILL:
            return 0xC000001D;
        case SIGTRAP:
            return 0x80000003;
        case SIGFPE:
            switch (f.code) {
                case FPE_INTDIV:
                    return 0xC0000094;
                case FPE_INTOVF:
                    return 0xC0000095;
                case FPE_FLTDIV:
                    return 0xC000008E;
                case FPE_FLTOVF:
                    return 0xC0000091;
                case FPE_FLTUND:
                    return 0xC0000093;
                case FPE_FLTRES:
                    return 0xC000008F;
                case FPE_FLTINV:
                    return 0xC0000090;
                default:
                    return 0xC0000090;
            }
        default:
            return 0;
    }
}

const char* exceptionText(std::uint32_t code) noexcept {
    for (const CodeText& t : kTexts) {
        if (t.code == code)
            return t.text;
    }
    return "UNKNOWN_EXCEPTION";
}

void writeShieldLog(const char* component, const ShieldFault& fault, const char* action) noexcept {
    // A second thread that faults during a write drops its record instead of waiting. The acquire
    // pairs with the release at the end, so the next writer sees the path buffers as the last one
    // left them.
    if (gLogging.exchange(true, std::memory_order_acquire))
        return;
    if (buildLogPath()) {
        // Append mode keeps earlier records. If the file cannot be opened, the record is skipped
        // and the guard is still released.
        if (std::FILE* f = std::fopen(gLogPath, "a")) {
            char when[32] = "";
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            if (localtime_r(&now, &local) != nullptr) {
                std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
            }
            const auto thread = static_cast<unsigned long>(syscall(SYS_gettid));
            std::fprintf(f, "[%s] [QUORVI HOST SHIELD ACTIVE]\n", when);
            std::fprintf(f, "  Plugin:    %s\n", "QuorviVoice");
            std::fprintf(f, "  Component: %s\n", component != nullptr ? component : "Unknown");
            std::fprintf(f, "  Exception: %s\n", exceptionText(fault.code));
            std::fprintf(f, "  Address:   0x%016" PRIxPTR "\n",
                         reinterpret_cast<std::uintptr_t>(fault.address));
            std::fprintf(f, "  Thread ID: %lu (0x%lX)\n", thread, thread);
            std::fprintf(f, "  Action:    %s\n\n",
                         action != nullptr
                             ? action
                             : "DAW SHIELDED. Auto-bypassed cleanly without host crash.");
            std::fclose(f);
        }
    }
    gLogging.store(false, std::memory_order_release);
}

void prepareShield() noexcept {
    platform::installFaultTrap();
}

// Rebuilds the engine after a trip. Every early return comes before shieldTripped is cleared, so a
// failed attempt leaves the plug-in tripped and can be repeated.
void resetShield(Instance& plugin) {
    const EngineOwnership owner(plugin);
    if (!owner.taken())
        return;  // still tripped: the banner stays for another click
    // A tripped plug-in's audio still passes through the engine's delay line.
    plugin.engineBusy.exchange(true);
    // The busy flag must already be up: new blocks then stay out of the engine, and the wait
    // covers only those counted in activeBlocks. On failure the flag is lowered again, or audio
    // would keep bypassing the engine.
    if (!waitForAudioToLeave(plugin)) {
        plugin.engineBusy.exchange(false);
        return;
    }
    EngineState& engine = plugin.engine;
    flushEngine(engine);
    // A rate of 8000 or less, such as 0, is replaced by 44100, while 48000 is kept.
    resetEngine(engine, engine.sampleRate > 8000.f ? engine.sampleRate : 44100.f);
    // Makes the next audioBlock that enters the engine run applyParameters, so the rebuilt engine
    // gets the current settings.
    plugin.parametersChanged.exchange(true, std::memory_order_acq_rel);
    updateLatency(plugin, true);
    // Cleared only once the engine is rebuilt, and before the busy flag drops, so a block arriving
    // in between still copies its input through.
    plugin.shieldTripped.store(false);
    plugin.engineBusy.exchange(false);
    // Both flags are dropped before the repaint is requested, so the paint that follows finds them
    // already invalid.
    plugin.editor.backgroundValid = false;
    plugin.editor.consoleValid = false;
    requestEditorRepaint(plugin);
}

}  // namespace qv
