// The voice path sleeps between phrases when the input is a noise floor rather than digital
// silence, and with the natural voice then rests (does not run at all): the output is the
// output of an engine that stays awake, and the sleep comes and goes with the gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine_test_support.h"
#include "params/parameter_table.h"
#include "programs/program_selection.h"
#include "tools/voice/voice_synth.h"

namespace qv {
namespace {

constexpr float kRate = 44100.f;

// Two sung phrases with 2.5 s between them and after them, over a -90 dBFS noise floor.
std::vector<float> phrasesOverANoiseFloor() {
    voice::VoiceSettings settings;
    settings.durationSeconds = 3.0;
    settings.range = voice::VoiceRange::Female;
    settings.seed = 5;
    const std::vector<float> sung = voice::synthesizeVoice(settings).samples;
    const std::size_t gap = static_cast<std::size_t>(2.5f * kRate);
    std::vector<float> x;
    for (int phrase = 0; phrase < 2; ++phrase) {
        x.insert(x.end(), sung.begin(), sung.end());
        x.insert(x.end(), gap, 0.f);
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.f, 1.f);
    const float floor = std::pow(10.f, -90.f / 20.f) * std::sqrt(3.f);  // -90 dBFS RMS
    for (float& s : x) s += floor * noise(rng);
    return x;
}

struct Render {
    std::vector<float> left, right;
    std::vector<bool> voiceAsleep;  // per block
    std::vector<bool> voiceResting;
};

struct Case {
    const char* what;
    bool hardTuneLeadOnly;
    bool live;
    bool classic;  // the resampling voice of sessions saved before the natural one
};

Render render(const std::vector<float>& x, const Case& c, bool sleep) {
    auto plugin = std::make_unique<Instance>();
    selectProgram(*plugin, 0);
    if (c.hardTuneLeadOnly) {
        setParameter(*plugin, kParamHardTune, 1.f);
        setParameter(*plugin, kParamLayerMix, 0.f);
    }
    plugin->engine.liveMode = c.live;
    if (c.classic) {
        plugin->engine.formantMode = kFormantClassic;
        plugin->engine.correctionStyle = kCorrectionClassic;
    }
    plugin->engine.voiceSleepAllowed = sleep;
    Render r;
    const int n = 256;
    for (std::size_t at = 0; at + n <= x.size(); at += n) {
        test::StereoBlock b(n);
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at), n, b.inL.begin());
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at), n, b.inR.begin());
        test::run(*plugin, b);
        r.left.insert(r.left.end(), b.outL.begin(), b.outL.end());
        r.right.insert(r.right.end(), b.outR.begin(), b.outR.end());
        r.voiceAsleep.push_back(plugin->engine.voiceAsleep);
        r.voiceResting.push_back(plugin->engine.voiceResting);
    }
    return r;
}

TEST(VoiceSleep, BetweenPhrasesTheOutputIsTheOutputOfAnEngineThatStaysAwake) {
    const std::vector<float> x = phrasesOverANoiseFloor();
    for (const Case& c :
         {Case{"program 0", false, false, false}, Case{"lead alone, hard tune", true, false, false},
          Case{"program 0, live", false, true, false},
          Case{"lead alone, hard tune, live", true, true, false},
          Case{"program 0, classic voice", false, false, true}}) {
        SCOPED_TRACE(c.what);
        const Render awake = render(x, c, false);
        const Render sleeping = render(x, c, true);
        EXPECT_EQ(std::count(awake.voiceAsleep.begin(), awake.voiceAsleep.end(), true), 0);
        // Asleep for the last 1.2 s of each gap (the voice's tail, the gate's release and
        // the hold take the rest), awake while a phrase sings; the natural voice rests
        // through the sleep, the classic one never.
        auto at = [&](const std::vector<bool>& blocks, double seconds) {
            return blocks[static_cast<std::size_t>(seconds * kRate / 256)];
        };
        for (double t = 0.0; t < 11.0; t += 0.05) {
            const double inCycle = std::fmod(t, 5.5);
            if (inCycle >= 4.3) {
                EXPECT_TRUE(at(sleeping.voiceAsleep, t)) << t << " s";
                EXPECT_EQ(at(sleeping.voiceResting, t), !c.classic) << t << " s";
            } else if (inCycle >= 0.2 && inCycle < 3.0) {
                EXPECT_FALSE(at(sleeping.voiceAsleep, t)) << t << " s";
                EXPECT_FALSE(at(sleeping.voiceResting, t)) << t << " s";
            }
        }
        double worst = 0.0;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < awake.left.size(); ++i) {
            const double d = std::max(std::fabs(awake.left[i] - sleeping.left[i]),
                                      std::fabs(awake.right[i] - sleeping.right[i]));
            if (d > worst) {
                worst = d;
                worstAt = i;
            }
        }
        EXPECT_LT(worst, 1e-6) << "at " << worstAt / kRate << " s";
    }
}

}  // namespace
}  // namespace qv
