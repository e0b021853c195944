// Pitch, level and formant curves; see the header for the shapes and why.
#include "tools/voice/score_contours.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qv::voice {
namespace {

// The delay counts from the end of the pitch transition, not from the start of the note.
constexpr double kVibratoDelaySeconds = 0.12;
constexpr double kVibratoFadeInSeconds = 0.3;
constexpr double kVibratoFadeOutSeconds = 0.08;
constexpr double kAttackSeconds = 0.03;
constexpr double kReleaseSeconds = 0.06;
constexpr double kLevelChangeSeconds = 0.05;
constexpr double kVowelChangeSeconds = 0.08;

// How many of items (sorted by startSeconds) have started by timeSeconds. A hand-written
// search: it runs several times per sample, and unoptimised test builds pay dearly for
// iterator layers.
template <typename Item>
std::size_t startedBy(const std::vector<Item>& items, double timeSeconds) noexcept {
    // Items before low have started and those from high on have not. The result is a count, so 0
    // means nothing has started yet: with starts 0.3, 0.9 and 1.5, time 0.9 gives 2.
    std::size_t low = 0;
    std::size_t high = items.size();
    const Item* data = items.data();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (data[mid].startSeconds <= timeSeconds) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

}  // namespace

// The clamps matter because the cosine would swing back outside 0 .. 1. Callers can therefore pass
// times far before or after a transition. A quarter of the way in gives about 0.146, halfway gives
// 0.5.
double smoothStep(double x) noexcept {
    if (x <= 0.0) {
        return 0.0;
    }
    if (x >= 1.0) {
        return 1.0;
    }
    return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
}

ScoreContours::ScoreContours(const Score& score, VoiceRange range,
                             double vibratoDepthCents) noexcept
    : score_(score), range_(range), vibratoDepthSemitones_(vibratoDepthCents / 100.0) {}

// A phrase includes its start but not its end, so at exactly endSeconds the result is already -1.
int ScoreContours::phraseAt(double timeSeconds) const noexcept {
    const std::size_t started = startedBy(score_.phrases, timeSeconds);
    if (started == 0 || timeSeconds >= score_.phrases[started - 1].endSeconds) {
        return -1;
    }
    return static_cast<int>(started - 1);
}

// Holds the last note through a gap and the first one before the singing starts. It also returns 0
// for an empty score, so callers must rule that out before indexing.
std::size_t ScoreContours::noteAt(double timeSeconds) const noexcept {
    const std::size_t started = startedBy(score_.notes, timeSeconds);
    return started == 0 ? 0 : started - 1;
}

double ScoreContours::vibratoAt(std::size_t note, double timeSeconds) const noexcept {
    const SungNote& n = score_.notes[note];
    // Notes within a phrase meet exactly, so a later start of the next note means a breath
    // follows.
    const bool lastInPhrase =
        note + 1 == score_.notes.size() || score_.notes[note + 1].startSeconds > n.endSeconds;
    // A note starting at 1.0 s with a 0.03 s transition begins its vibrato at 1.15 s and reaches
    // full depth at 1.45 s.
    const double onsetSeconds = n.startSeconds + n.transitionSeconds + kVibratoDelaySeconds;
    double envelope = smoothStep((timeSeconds - onsetSeconds) / kVibratoFadeInSeconds);
    // Reaching zero at the note's end lets the next one start its transition without a jump in
    // pitch. The last note of a phrase has no successor and keeps its vibrato.
    if (!lastInPhrase) {
        envelope *= smoothStep((n.endSeconds - timeSeconds) / kVibratoFadeOutSeconds);
    }
    if (envelope == 0.0) {
        return 0.0;
    }
    // In a gap noteAt() still gives the last note, whose envelope may be fully open, so the phrase
    // has to be checked separately.
    const int phrase = phraseAt(timeSeconds);
    if (phrase < 0) {
        return 0.0;
    }
    const Phrase& p = score_.phrases[static_cast<std::size_t>(phrase)];
    const double angle = 2.0 * std::numbers::pi * p.vibratoRateHz * (timeSeconds - p.startSeconds) +
                         p.vibratoPhaseRadians;
    return vibratoDepthSemitones_ * envelope * std::sin(angle);
}

double ScoreContours::midiAt(double timeSeconds) const noexcept {
    if (score_.notes.empty()) {
        // An empty score still gets a finite pitch, A4 in MIDI numbering.
        return 69.0;
    }
    const std::size_t k = noteAt(timeSeconds);
    const SungNote& n = score_.notes[k];
    const double target = n.midiNote + n.detuneCents / 100.0;
    double pitch = target;
    // The first note of a phrase has no transition and starts on its own pitch. Otherwise the
    // curve leaves from the previous note's detuned pitch: from 60 to 62, halfway through, it is
    // at 61.
    if (n.transitionSeconds > 0.0 && k > 0) {
        const SungNote& previous = score_.notes[k - 1];
        const double from = previous.midiNote + previous.detuneCents / 100.0;
        pitch = from +
                (target - from) * smoothStep((timeSeconds - n.startSeconds) / n.transitionSeconds);
    }
    return pitch + vibratoAt(k, timeSeconds);
}

double ScoreContours::levelAt(double timeSeconds) const noexcept {
    const int phrase = phraseAt(timeSeconds);
    if (phrase < 0) {
        return 0.0;
    }
    const Phrase& p = score_.phrases[static_cast<std::size_t>(phrase)];
    const double lengthSeconds = p.endSeconds - p.startSeconds;
    // Past the check above the phrase has a positive length, so neither divisor is zero. The caps
    // keep attack and release from overlapping in a very short phrase.
    const double attack = std::min(kAttackSeconds, 0.5 * lengthSeconds);
    const double release = std::min(kReleaseSeconds, 0.5 * lengthSeconds);
    const double envelope = smoothStep((timeSeconds - p.startSeconds) / attack) *
                            smoothStep((p.endSeconds - timeSeconds) / release);
    const std::size_t k = noteAt(timeSeconds);
    double level = score_.noteLevels[k];
    // The first note takes its level at once, since the attack already rises from zero. Later
    // notes ramp from the one before: 0.8 to 1.0 is at 0.9 after 25 ms.
    if (k > p.firstNote) {
        const double from = score_.noteLevels[k - 1];
        level = from + (level - from) * smoothStep((timeSeconds - score_.notes[k].startSeconds) /
                                                   kLevelChangeSeconds);
    }
    return envelope * level;
}

FormantSet ScoreContours::formantsAt(double timeSeconds) const noexcept {
    if (score_.notes.empty()) {
        return vowelFormants(Vowel::A, range_);
    }
    const std::size_t k = noteAt(timeSeconds);
    const SungNote& n = score_.notes[k];
    const FormantSet target = vowelFormants(n.vowel, range_);
    // A phrase opens directly on its vowel; the switch falls where levelAt() is still 0.
    if (n.transitionSeconds == 0.0 || k == 0) {
        return target;
    }
    // The vowel change has its own fixed length and does not follow the glide. At 0.08 s it is
    // over well within the shortest note composeScore() writes.
    return blendFormants(vowelFormants(score_.notes[k - 1].vowel, range_), target,
                         smoothStep((timeSeconds - n.startSeconds) / kVowelChangeSeconds));
}

}  // namespace qv::voice
