// The cost of QuorviVoice against two open-source pitch correctors Debian ships, x42's fat1
// (LV2) and Autotalent (LADSPA), measured in one process on the same synthetic voice.
//
// Each contender gets instances of its own for three kinds of pass: 256-sample blocks of
// the voice for the realtime factor, 64-sample blocks for the worst block against its time
// budget, and sung phrases over a noise floor for what the pauses between them cost. Every
// pass is repeated, and each repetition takes the contenders in a rotating order, so that a
// busy spell of a shared machine falls on each of them in turn rather than on one. Only the
// plug-in's process call is inside the clock, and the clock is the thread's CPU time
// (CLOCK_THREAD_CPUTIME_ID): time the thread spends preempted does not count, while the
// cache misses it causes do, as they would in a host.
//
//     qv_bench_peers [--plugin QuorviVoice.so] [--fat1 fat1.so] [--autotalent autotalent.so]
//                    [--repeats N] [--seconds S]
//
// prints Markdown on stdout (scripts/bench-peers.sh puts it into docs/benchmarks.md). A
// peer that cannot be loaded is reported as not run and the others go on; a QuorviVoice
// that cannot be loaded ends the run with status 2.
#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/peer_hosts.h"
#include "dsp/flush_denormals.h"
#include "tools/voice/prng.h"
#include "tools/voice/voice_synth.h"

namespace {

using qv::bench::Contender;

constexpr double kRateHz = 44100.0;
constexpr int kBlock = 256;
constexpr int kSmallBlock = 64;
constexpr double kWarmUpSeconds = 2.0;
constexpr double kNoiseFloorDb = -90.0;
// A block whose peak stays at or below this holds the noise floor and nothing else (the
// floor's own peak is 7.8 dB above its RMS, -82.2 dBFS).
constexpr double kPausePeakDb = -80.0;
// A block at or above this RMS is singing.
constexpr double kSingingRmsDb = -40.0;
constexpr int kFailureStatus = 2;

const char* const kUsage =
    "usage: qv_bench_peers [--plugin QuorviVoice.so] [--fat1 fat1.so] "
    "[--autotalent autotalent.so] [--repeats N] [--seconds S]";

struct Options {
    std::string pluginPath = QV_PLUGIN_PATH;
    std::string fat1Path = "/usr/lib/lv2/fat1.lv2/fat1.so";
    std::string autotalentPath = "/usr/lib/ladspa/autotalent.so";
    int repeats = 5;
    double seconds = 60.0;
};

template <typename T>
bool parseWhole(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

// False, with a one-line message printed, for a malformed command line.
bool parseOptions(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qv_bench_peers: %s needs a value (%s)\n", argv[i], kUsage);
            return false;
        }
        const std::string_view value = argv[++i];
        bool ok = true;
        if (arg == "--plugin") {
            options.pluginPath = value;
        } else if (arg == "--fat1") {
            options.fat1Path = value;
        } else if (arg == "--autotalent") {
            options.autotalentPath = value;
        } else if (arg == "--repeats") {
            ok = parseWhole(value, options.repeats) && options.repeats >= 1 &&
                 options.repeats <= 100;
        } else if (arg == "--seconds") {
            ok = parseWhole(value, options.seconds) && options.seconds >= 4.0 &&
                 options.seconds <= 600.0;
        } else {
            std::fprintf(stderr, "qv_bench_peers: unknown option %s (%s)\n", argv[i - 1], kUsage);
            return false;
        }
        if (!ok) {
            std::fprintf(stderr,
                         "qv_bench_peers: bad value '%s' for %s (repeats 1..100, seconds "
                         "4..600)\n",
                         argv[i], argv[i - 1]);
            return false;
        }
    }
    return true;
}

// ---- signals ----------------------------------------------------------------------------

qv::voice::SynthVoice syntheticVoice(double seconds) {
    qv::voice::VoiceSettings settings;
    settings.sampleRateHz = kRateHz;
    settings.durationSeconds = seconds;
    return qv::voice::synthesizeVoice(settings);
}

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The sung phrases of a voice: runs of notes that follow each other without a gap, from
// the first note's start to 0.1 s after the last one's end, where the level has died away.
std::vector<Span> sungPhrases(const qv::voice::SynthVoice& voice) {
    std::vector<Span> phrases;
    const auto& notes = voice.notes;
    const auto sample = [&](double t) {
        return std::min(voice.samples.size(), static_cast<std::size_t>(t * voice.sampleRateHz));
    };
    for (std::size_t first = 0; first < notes.size();) {
        std::size_t last = first;
        while (last + 1 < notes.size() &&
               notes[last + 1].startSeconds - notes[last].endSeconds < 1e-6)
            ++last;
        const Span span{sample(notes[first].startSeconds), sample(notes[last].endSeconds + 0.1)};
        if (span.end > span.begin)
            phrases.push_back(span);
        first = last + 1;
    }
    return phrases;
}

// Phrases of the synthetic voice, each followed by a pause of 2 to 3 s, over a white noise
// floor at -90 dBFS RMS that runs through the whole signal as a microphone's would. Each
// phrase is faded in and out over 10 ms, so that the pauses hold the noise floor alone.
std::vector<float> phrasesOverNoiseFloor(double seconds) {
    const qv::voice::SynthVoice voice = syntheticVoice(seconds);
    const std::vector<Span> phrases = sungPhrases(voice);
    const auto total = static_cast<std::size_t>(seconds * kRateHz);
    std::vector<float> out(total);
    qv::voice::SplitMix64 noise(90);
    const double floorRms = std::pow(10.0, kNoiseFloorDb / 20.0);
    for (float& s : out) s = static_cast<float>(noise.triangular() * floorRms);
    if (phrases.empty())
        return out;

    qv::voice::SplitMix64 pauses(91);
    const auto fade = static_cast<std::size_t>(0.01 * kRateHz);
    std::size_t at = 0;
    for (std::size_t p = 0; at < total; ++p) {
        const Span& phrase = phrases[p % phrases.size()];
        const std::size_t length = std::min(phrase.end - phrase.begin, total - at);
        for (std::size_t i = 0; i < length; ++i) {
            const std::size_t edge = std::min(i, length - 1 - i);
            const float gain =
                edge < fade ? static_cast<float>(edge) / static_cast<float>(fade) : 1.f;
            out[at + i] += gain * voice.samples[phrase.begin + i];
        }
        at += length + static_cast<std::size_t>(pauses.uniform(2.0, 3.0) * kRateHz);
    }
    return out;
}

double toDb(double linear) {
    return linear > 0.0 ? 20.0 * std::log10(linear) : -999.0;
}

// Pause blocks from this long after the last sound on: a gate and its hold have closed by
// then, and what a plug-in still spends there is what it spends on a track that is silent.
constexpr double kLatePauseSeconds = 1.5;

enum class BlockKind { Pause, LatePause, Singing, Between };

std::vector<BlockKind> classifyBlocks(const std::vector<float>& signal, int block) {
    std::vector<BlockKind> kinds;
    std::size_t lastSound = 0;
    for (std::size_t start = 0; start < signal.size(); start += static_cast<std::size_t>(block)) {
        const std::size_t end = std::min(signal.size(), start + static_cast<std::size_t>(block));
        double peak = 0.0;
        double energy = 0.0;
        for (std::size_t i = start; i < end; ++i) {
            peak = std::max(peak, static_cast<double>(std::fabs(signal[i])));
            energy += static_cast<double>(signal[i]) * signal[i];
        }
        const double rms = std::sqrt(energy / static_cast<double>(end - start));
        if (toDb(peak) <= kPausePeakDb) {
            const bool late = static_cast<double>(start - lastSound) >= kLatePauseSeconds * kRateHz;
            kinds.push_back(late ? BlockKind::LatePause : BlockKind::Pause);
            continue;
        }
        lastSound = end;
        if (toDb(rms) >= kSingingRmsDb)
            kinds.push_back(BlockKind::Singing);
        else
            kinds.push_back(BlockKind::Between);
    }
    return kinds;
}

// ---- timing -----------------------------------------------------------------------------

std::int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What a pass left in the outputs: proof that the plug-in did process the signal.
struct OutputCheck {
    double energy = 0.0;
    bool finite = true;
};

// Runs signal through c in blocks of its maximum size; blockNs gets the CPU time of each
// process call. The copy into the contender's input and the look at its output stay
// outside the clock.
void runPass(Contender& c, const std::vector<float>& signal, std::size_t length,
             std::vector<std::int64_t>& blockNs, OutputCheck& check) {
    const auto block = static_cast<std::size_t>(c.maxBlockFrames());
    blockNs.clear();
    for (std::size_t start = 0; start < length; start += block) {
        const std::size_t n = std::min(block, length - start);
        std::copy_n(signal.data() + start, n, c.input());
        const std::int64_t before = threadCpuNs();
        c.process(static_cast<int>(n));
        const std::int64_t after = threadCpuNs();
        blockNs.push_back(after - before);
        for (int channel = 0; channel < c.outputCount(); ++channel) {
            const float* out = c.output(channel);
            for (std::size_t i = 0; i < n; ++i) {
                check.finite = check.finite && std::isfinite(out[i]);
                check.energy += static_cast<double>(out[i]) * out[i];
            }
        }
    }
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

// What reading the clock twice costs: it sits inside every timed block.
double clockPairNs() {
    std::vector<double> pairs;
    for (int i = 0; i < 1001; ++i) {
        const std::int64_t a = threadCpuNs();
        const std::int64_t b = threadCpuNs();
        pairs.push_back(static_cast<double>(b - a));
    }
    return median(pairs);
}

// Bytes the heap holds in use: the arenas' allocated chunks plus the blocks malloc mapped
// on its own. Chunks freed into malloc's per-thread cache still count as held, so a
// difference is good to a few kB.
long long heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

// ---- contenders -------------------------------------------------------------------------

using Factory = std::function<std::unique_ptr<Contender>(int maxBlockFrames, std::string&)>;

struct Entry {
    std::string label;
    std::string module;  // for the one-time allocations of a module's first instance
    Factory create;
    std::string notRun;  // why, when it could not be run

    std::unique_ptr<Contender> voicePass;  // 256-sample blocks of the voice
    std::unique_ptr<Contender> smallPass;  // 64-sample blocks of the voice
    std::unique_ptr<Contender> pausePass;  // 256-sample blocks of phrases and pauses

    std::vector<double> cpuSeconds;       // per voice pass
    std::vector<double> worstSmallBlock;  // per small pass, seconds
    // Per small pass, seconds: the block that 99.9 % of the pass's blocks stay within. A
    // machine's own interruptions (a preemption's cold caches, an interrupt billed to the
    // thread) decide the single worst block of a pass; the plug-in's own spikes recur, and
    // show here.
    std::vector<double> nearWorstSmallBlock;
    double pauseNs = 0.0;
    double latePauseNs = 0.0;
    double singingNs = 0.0;
    long pauseBlocks = 0;
    long latePauseBlocks = 0;
    long singingBlocks = 0;
    long long firstInstanceBytes = 0;
    long long nextInstanceBytes = 0;
    double latencySamples = 0.0;
    OutputCheck output;
};

Entry makeEntry(std::string label, std::string module, Factory create) {
    Entry e;
    e.label = std::move(label);
    e.module = std::move(module);
    e.create = std::move(create);
    return e;
}

std::unique_ptr<Contender> warmedUp(Entry& e, int block, const std::vector<float>& voice,
                                    std::vector<std::int64_t>& scratch) {
    std::unique_ptr<Contender> c = e.create(block, e.notRun);
    if (c) {
        OutputCheck ignored;
        runPass(*c, voice, static_cast<std::size_t>(kWarmUpSeconds * kRateHz), scratch, ignored);
    }
    return c;
}

// ---- report -----------------------------------------------------------------------------

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string factorText(double factor) {
    return format(factor >= 100.0 ? "%.0f×" : factor >= 10.0 ? "%.1f×" : "%.2f×", factor);
}

std::string bytesText(long long bytes) {
    const double b = static_cast<double>(bytes);
    if (std::llabs(bytes) >= 1024LL * 1024LL)
        return format("%.2f MiB", b / (1024.0 * 1024.0));
    return format("%.1f kiB", b / 1024.0);
}

double medianFactor(const Entry& e, double seconds) {
    const double cpu = median(e.cpuSeconds);
    return cpu > 0.0 ? seconds / cpu : 0.0;
}

void printReport(const std::vector<Entry>& entries, const Options& options, double clockNs,
                 long pauseBlocks, long latePauseBlocks, long singingBlocks) {
    const Entry* fat1 = nullptr;
    const Entry* autotalent = nullptr;
    for (const Entry& e : entries) {
        if (e.module == "fat1" && e.notRun.empty())
            fat1 = &e;
        if (e.module == "Autotalent" && e.notRun.empty())
            autotalent = &e;
    }
    const double seconds = options.seconds;
    const auto against = [&](const Entry& e, const Entry* peer) -> std::string {
        if (peer == nullptr)
            return "not run";
        // Above 1 the contender costs more CPU than the peer.
        return format("%.2f×", medianFactor(*peer, seconds) / medianFactor(e, seconds));
    };

    std::printf(
        "| contender | realtime factor | share of one core | against fat1 | against "
        "Autotalent |\n|---|---|---|---|---|\n");
    for (const Entry& e : entries) {
        if (!e.notRun.empty()) {
            std::printf("| %s | not run | | | |\n", e.label.c_str());
            continue;
        }
        const double factor = medianFactor(e, seconds);
        std::printf("| %s | %s | %s | %s | %s |\n", e.label.c_str(), factorText(factor).c_str(),
                    format("%.2f %%", 100.0 / factor).c_str(), against(e, fat1).c_str(),
                    against(e, autotalent).c_str());
    }

    const double budget = kSmallBlock / kRateHz;
    std::printf(
        "\n| contender | worst block at 64 against its %.2f ms, median of the passes | worst "
        "block of all passes | 99.9 %% of the blocks within, median of the passes | a pause "
        "against as much singing | its blocks from %.1f s after the phrase on | heap per "
        "instance |\n"
        "|---|---|---|---|---|---|---|\n",
        budget * 1000.0, kLatePauseSeconds);
    for (const Entry& e : entries) {
        if (!e.notRun.empty())
            continue;
        const double worst = *std::max_element(e.worstSmallBlock.begin(), e.worstSmallBlock.end());
        const double pause = e.pauseNs / static_cast<double>(std::max(1L, e.pauseBlocks));
        const double late = e.latePauseNs / static_cast<double>(std::max(1L, e.latePauseBlocks));
        const double singing = e.singingNs / static_cast<double>(std::max(1L, e.singingBlocks));
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", e.label.c_str(),
                    format("%.1f %%", 100.0 * median(e.worstSmallBlock) / budget).c_str(),
                    format("%.1f %%", 100.0 * worst / budget).c_str(),
                    format("%.1f %%", 100.0 * median(e.nearWorstSmallBlock) / budget).c_str(),
                    format("%.1f %%", singing > 0.0 ? 100.0 * pause / singing : 0.0).c_str(),
                    format("%.1f %%", singing > 0.0 ? 100.0 * late / singing : 0.0).c_str(),
                    bytesText(e.nextInstanceBytes).c_str());
    }

    std::printf("\nRealtime factor over the %d pass%s, lowest to highest:", options.repeats,
                options.repeats == 1 ? "" : "es");
    const char* separator = " ";
    for (const Entry& e : entries) {
        if (!e.notRun.empty())
            continue;
        const auto [fast, slow] = std::minmax_element(e.cpuSeconds.begin(), e.cpuSeconds.end());
        std::printf("%s%s %s–%s", separator, e.label.c_str(), factorText(seconds / *slow).c_str(),
                    factorText(seconds / *fast).c_str());
        separator = "; ";
    }
    std::printf(
        ".\n\nA pass of the pause signal has %ld blocks of pause (peak at or below "
        "%.0f dBFS: the noise floor alone) and %ld of singing (RMS at or above %.0f "
        "dBFS); the column is the CPU time of the pause blocks against that of as many "
        "singing blocks. The next column takes the %ld pause blocks that start %.1f s or more "
        "after the last block with more than the noise floor: by then QuorviVoice's input gate "
        "has closed and its voice path rests, and what is left is the reverb's tail and the "
        "dry signal.\n",
        pauseBlocks, kPausePeakDb, singingBlocks, kSingingRmsDb, latePauseBlocks,
        kLatePauseSeconds);

    std::printf(
        "\nHeap per instance: bytes the heap holds after instantiating and activating "
        "a second instance of the same contender, less those before (mallinfo2: "
        "arena chunks in use plus blocks mapped by malloc), including the host's "
        "buffers of one block (2 to 3 kiB). The first instance of each module, with "
        "whatever the module keeps for all its instances, held:");
    separator = " ";
    for (const Entry& e : entries) {
        if (!e.notRun.empty() || e.firstInstanceBytes == 0)
            continue;
        std::printf("%s%s %s", separator, e.module.c_str(),
                    bytesText(e.firstInstanceBytes).c_str());
        separator = ", ";
    }
    std::printf(".\n\nLatency as each reports it after the voice, in samples:");
    separator = " ";
    for (const Entry& e : entries) {
        if (!e.notRun.empty())
            continue;
        std::printf("%s%s %.0f", separator, e.label.c_str(), e.latencySamples);
        separator = "; ";
    }
    // The clock's own cost lands in every timed block; against the cheapest contender's
    // block it is largest.
    double cheapestBlockNs = 0.0;
    const double blocksPerPass = std::ceil(seconds * kRateHz / kBlock);
    for (const Entry& e : entries) {
        if (!e.notRun.empty())
            continue;
        const double blockNs = median(e.cpuSeconds) * 1e9 / blocksPerPass;
        if (cheapestBlockNs == 0.0 || blockNs < cheapestBlockNs)
            cheapestBlockNs = blockNs;
    }
    std::printf(
        ".\n\nReading the thread's CPU clock twice, as around every block, costs %.0f ns: "
        "%.1f %% of the cheapest contender's 256-sample block, which it inflates by as much.",
        clockNs, cheapestBlockNs > 0.0 ? 100.0 * clockNs / cheapestBlockNs : 0.0);
    for (const Entry& e : entries) {
        if (!e.notRun.empty())
            std::printf(" %s was not run: %s.", e.label.c_str(), e.notRun.c_str());
        else if (!e.output.finite || e.output.energy <= 0.0)
            std::printf(" %s gave %s output.", e.label.c_str(),
                        e.output.finite ? "silent" : "non-finite");
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!parseOptions(argc, argv, options, help))
        return kFailureStatus;
    if (help) {
        std::printf("%s\n", kUsage);
        return 0;
    }

    std::string error;
    auto quorvi = qv::bench::QuorviModule::load(options.pluginPath, error);
    if (!quorvi) {
        std::fprintf(stderr, "qv_bench_peers: %s\n", error.c_str());
        return kFailureStatus;
    }
    std::string fat1Error;
    auto fat1 = qv::bench::Fat1Module::load(options.fat1Path, fat1Error);
    std::string autotalentError;
    auto autotalent = qv::bench::AutotalentModule::load(options.autotalentPath, autotalentError);

    // Program 0 with its four layers and Space; the lead alone (no layers, one voice) with
    // hard tune all the way; the same in live mode.
    qv::bench::QuorviSettings program0;
    qv::bench::QuorviSettings leadHard;
    leadHard.parameters = {{"LyrMix", 0.f}, {"Voices", 0.f}, {"HrdTune", 1.f}};
    qv::bench::QuorviSettings leadHardLive = leadHard;
    leadHardLive.liveMode = true;
    const auto quorviFactory = [&](const qv::bench::QuorviSettings& settings) -> Factory {
        return [&quorvi, settings](int block, std::string& why) {
            return quorvi->create(settings, kRateHz, block, why);
        };
    };
    std::vector<Entry> entries;
    entries.push_back(makeEntry("QuorviVoice, program 0 (4 layers, Space)", "QuorviVoice",
                                quorviFactory(program0)));
    entries.push_back(
        makeEntry("QuorviVoice, lead only, hard tune 1", "QuorviVoice", quorviFactory(leadHard)));
    entries.push_back(makeEntry("QuorviVoice, lead only, hard tune 1, live", "QuorviVoice",
                                quorviFactory(leadHardLive)));
    entries.push_back(makeEntry("x42 fat1 (fast correction)", "fat1",
                                [&](int block, std::string& why) -> std::unique_ptr<Contender> {
                                    if (!fat1) {
                                        why = fat1Error;
                                        return nullptr;
                                    }
                                    return fat1->create(kRateHz, block, why);
                                }));
    entries.push_back(makeEntry("Autotalent (chromatic)", "Autotalent",
                                [&](int block, std::string& why) -> std::unique_ptr<Contender> {
                                    if (!autotalent) {
                                        why = autotalentError;
                                        return nullptr;
                                    }
                                    return autotalent->create(kRateHz, block, why);
                                }));

    // Memory first, each contender on its own: the first instance of a module, then a
    // second beside it.
    for (Entry& e : entries) {
        const long long before = heapInUse();
        std::unique_ptr<Contender> first = e.create(kBlock, e.notRun);
        const long long afterFirst = heapInUse();
        std::unique_ptr<Contender> second = first ? e.create(kBlock, e.notRun) : nullptr;
        const long long afterSecond = heapInUse();
        if (!second) {
            if (e.notRun.empty())
                e.notRun = "no instance";
            continue;
        }
        e.nextInstanceBytes = afterSecond - afterFirst;
        const bool firstOfModule = std::none_of(
            entries.begin(), entries.end(),
            [&](const Entry& other) { return &other < &e && other.module == e.module; });
        if (firstOfModule)
            e.firstInstanceBytes = afterFirst - before;
    }
    if (!entries.front().notRun.empty()) {
        std::fprintf(stderr, "qv_bench_peers: %s\n", entries.front().notRun.c_str());
        return kFailureStatus;
    }

    const std::vector<float> voice = syntheticVoice(options.seconds).samples;
    const std::vector<float> pauses = phrasesOverNoiseFloor(options.seconds);
    const std::vector<BlockKind> pauseKinds = classifyBlocks(pauses, kBlock);
    const long latePauseBlocks =
        std::count(pauseKinds.begin(), pauseKinds.end(), BlockKind::LatePause);
    const long pauseBlocks =
        std::count(pauseKinds.begin(), pauseKinds.end(), BlockKind::Pause) + latePauseBlocks;
    const long singingBlocks = std::count(pauseKinds.begin(), pauseKinds.end(), BlockKind::Singing);

    // The plug-ins run with flush-to-zero and denormals-are-zero on, as a DAW's audio thread
    // has them (Ardour's default). QuorviVoice sets them itself for each block; Autotalent
    // does not, and without them it faults once a phrase end of the synthetic voice has
    // decayed to about -500 dBFS: its pitch estimate turns non-finite and indexes its note
    // table with it. The voice was made above, before the flags, so it stays bit for bit
    // what the generator gives everywhere.
    const qv::dsp::ScopedFlushDenormals flushDenormals;

    std::vector<std::int64_t> blockNs;
    blockNs.reserve(voice.size() / kSmallBlock + 1);
    for (Entry& e : entries) {
        if (!e.notRun.empty())
            continue;
        e.voicePass = warmedUp(e, kBlock, voice, blockNs);
        e.smallPass = warmedUp(e, kSmallBlock, voice, blockNs);
        e.pausePass = warmedUp(e, kBlock, voice, blockNs);
        if (!e.voicePass || !e.smallPass || !e.pausePass) {
            if (e.notRun.empty())
                e.notRun = "no instance";
        }
    }

    const std::size_t count = entries.size();
    for (int rep = 0; rep < options.repeats; ++rep) {
        std::fprintf(stderr, "qv_bench_peers: repetition %d of %d\n", rep + 1, options.repeats);
        for (int kind = 0; kind < 3; ++kind) {
            for (std::size_t k = 0; k < count; ++k) {
                Entry& e = entries[(k + static_cast<std::size_t>(rep)) % count];
                if (!e.notRun.empty())
                    continue;
                if (kind == 0) {
                    runPass(*e.voicePass, voice, voice.size(), blockNs, e.output);
                    std::int64_t total = 0;
                    for (const std::int64_t ns : blockNs) total += ns;
                    e.cpuSeconds.push_back(static_cast<double>(total) * 1e-9);
                } else if (kind == 1) {
                    runPass(*e.smallPass, voice, voice.size(), blockNs, e.output);
                    const std::int64_t worst = *std::max_element(blockNs.begin(), blockNs.end());
                    e.worstSmallBlock.push_back(static_cast<double>(worst) * 1e-9);
                    std::vector<std::int64_t> sorted = blockNs;
                    const auto at = static_cast<std::ptrdiff_t>(
                        std::min(sorted.size() - 1, sorted.size() * 999 / 1000));
                    std::nth_element(sorted.begin(), sorted.begin() + at, sorted.end());
                    e.nearWorstSmallBlock.push_back(static_cast<double>(sorted[at]) * 1e-9);
                } else {
                    runPass(*e.pausePass, pauses, pauses.size(), blockNs, e.output);
                    for (std::size_t b = 0; b < blockNs.size(); ++b) {
                        const auto ns = static_cast<double>(blockNs[b]);
                        if (pauseKinds[b] == BlockKind::Pause ||
                            pauseKinds[b] == BlockKind::LatePause) {
                            e.pauseNs += ns;
                            ++e.pauseBlocks;
                        }
                        if (pauseKinds[b] == BlockKind::LatePause) {
                            e.latePauseNs += ns;
                            ++e.latePauseBlocks;
                        } else if (pauseKinds[b] == BlockKind::Singing) {
                            e.singingNs += ns;
                            ++e.singingBlocks;
                        }
                    }
                }
            }
        }
    }
    for (Entry& e : entries) {
        if (e.notRun.empty())
            e.latencySamples = e.voicePass->latencySamples();
    }

    std::printf(
        "%g s of the synthetic voice (female, seed 1) at %.1f kHz, mono into every "
        "contender (QuorviVoice gets it on both channels), %d pass%s of each kind, "
        "each instance warmed up with %.0f s of the voice first.\n\n",
        options.seconds, kRateHz / 1000.0, options.repeats, options.repeats == 1 ? "" : "es",
        kWarmUpSeconds);
    printReport(entries, options, clockPairNs(), pauseBlocks, latePauseBlocks, singingBlocks);
    return 0;
}
