// Melody composition. Every random number is drawn unconditionally and in a fixed order, so
// the options that only shape the performance (glides, detune size) never shift the stream
// and a seed keeps its melody whatever else the settings say.
#include "tools/voice/melody.h"

#include <algorithm>
#include <array>
#include <numbers>

#include "tools/voice/prng.h"

namespace qv::voice {
namespace {

// Three semitones hold the worst case allowed by VoiceSettings: 50 cents detune, 100 cents
// vibrato and 2 % jitter (bounded to 4.9 %, 83 cents) add up to 233 cents.
constexpr int kRangeMarginSemitones = 3;

constexpr std::array<int, 7> kMajorSteps = {0, 2, 4, 5, 7, 9, 11};
constexpr std::array<int, 7> kMinorSteps = {0, 2, 3, 5, 7, 8, 10};
// Repeated entries weight the draw: one beat comes up half the time. The limits passed to below()
// in composeScore() must match the sizes of these tables.
constexpr std::array<double, 6> kInnerNoteBeats = {0.5, 1.0, 1.0, 1.0, 1.5, 2.0};
constexpr std::array<double, 3> kFinalNoteBeats = {2.0, 2.5, 3.0};
// Moves in scale notes, not semitones. Half the draws go to a direct neighbour.
constexpr std::array<int, 8> kScaleSteps = {-3, -2, -1, -1, 1, 1, 2, 3};

constexpr double kMinNoteSeconds = 0.2;
// Longer than kMinNoteSeconds, so a phrase that is begun has room for at least one note.
constexpr double kMinPhraseSeconds = 0.3;
constexpr double kPlainTransitionSeconds = 0.03;
constexpr double kGlideProbability = 0.35;

std::vector<int> scaleNotes(int lowMidi, int highMidi, int tonic, bool minor) {
    const auto& steps = minor ? kMinorSteps : kMajorSteps;
    std::vector<int> notes;
    for (int midi = lowMidi; midi <= highMidi; ++midi) {
        // The second modulo keeps the degree in 0 .. 11 even for a note below the tonic. Note 58
        // with tonic 2 has degree 8, which is in the minor scale but not in the major one.
        const int degree = ((midi - tonic) % 12 + 12) % 12;
        if (std::find(steps.begin(), steps.end(), degree) != steps.end()) {
            notes.push_back(midi);
        }
    }
    return notes;
}

// Reflects a step off either end of the list: with 10 notes, index 8 and step 3 give 11, which
// folds back to 7. Index 1 and step -2 fold to 1, so a pitch can repeat. The clamp catches a fold
// that overshoots the other end of a very short list.
int walk(int index, int step, int count) {
    int next = index + step;
    if (next < 0) {
        next = -next;
    }
    if (next > count - 1) {
        next = 2 * (count - 1) - next;
    }
    return std::clamp(next, 0, count - 1);
}

}  // namespace

int lowestMidiNote(VoiceRange range) noexcept {
    switch (range) {
        case VoiceRange::Male:
            return 43;
        case VoiceRange::Female:
            return 55;
        case VoiceRange::Soprano:
            return 60;
    }
    // Reached only by a value outside the enumerators, which is treated as Female;
    // highestMidiNote() does the same.
    return 55;
}

int highestMidiNote(VoiceRange range) noexcept {
    switch (range) {
        case VoiceRange::Male:
            return 67;
        case VoiceRange::Female:
            return 84;
        case VoiceRange::Soprano:
            return 88;
    }
    return 84;
}

Score composeScore(const VoiceSettings& settings) {
    SplitMix64 rng = SplitMix64::forStream(settings.seed, RandomStream::Melody);
    const int tonic = rng.below(12);
    const bool minor = rng.below(2) == 1;
    // For the female range this spans notes 58 to 81, two whole octaves, hence 14 pitches in any
    // key.
    const std::vector<int> pitches =
        scaleNotes(lowestMidiNote(settings.range) + kRangeMarginSemitones,
                   highestMidiNote(settings.range) - kRangeMarginSemitones, tonic, minor);
    const int pitchCount = static_cast<int>(pitches.size());
    const double beatSeconds = 60.0 / rng.uniform(84.0, 112.0);
    // Silence kept at both ends: 0.3 s, or a tenth of the duration when that is under 3 s.
    const double edgeSeconds = std::min(0.3, 0.1 * settings.durationSeconds);
    const double endSeconds = settings.durationSeconds - edgeSeconds;
    // Lowering the minimum to a smaller maximum keeps the interpolation below from running
    // backwards, and a maximum of 0 gives no detune. With a maximum of 50, a draw of 0.5 gives 3 +
    // 47 * 0.5 = 26.5 cents.
    const double minDetuneCents = std::min(3.0, settings.maxDetuneCents);

    int pitchIndex = pitchCount / 2 + rng.below(3) - 1;
    int vowel = rng.below(5);
    Score score;
    double t = edgeSeconds;
    while (endSeconds - t >= kMinPhraseSeconds) {
        Phrase phrase;
        phrase.startSeconds = t;
        phrase.firstNote = score.notes.size();
        const int noteCount = 3 + rng.below(4);
        for (int k = 0; k < noteCount; ++k) {
            const bool last = k == noteCount - 1;
            const double beats = last ? kFinalNoteBeats[static_cast<std::size_t>(rng.below(3))]
                                      : kInnerNoteBeats[static_cast<std::size_t>(rng.below(6))];
            const int step = kScaleSteps[static_cast<std::size_t>(rng.below(8))];
            const double detuneMagnitude = rng.uniform();
            const bool sharp = rng.below(2) == 1;
            const double glideDraw = rng.uniform();
            const double glideSeconds = rng.uniform(0.08, 0.2);
            // A step of 1 to 4 modulo 5 is never zero, so neighbouring notes always differ in
            // vowel.
            const int vowelStep = 1 + rng.below(4);
            const double level = rng.uniform(0.7, 1.0);

            double seconds = beats * beatSeconds;
            // A note that would run past the end is cut to fit, or dropped if under 0.2 s remains:
            // with 0.25 s left it is sung for 0.25 s, with 0.15 s left the phrase stops at the
            // previous note.
            if (t + seconds > endSeconds) {
                if (endSeconds - t < kMinNoteSeconds) {
                    break;
                }
                seconds = endSeconds - t;
            }
            const bool first = k == 0;
            // The opening note keeps the starting pitch and its step goes unused. Later phrases
            // walk on from the last note of the phrase before.
            if (!(first && score.notes.empty())) {
                pitchIndex = walk(pitchIndex, step, pitchCount);
            }
            vowel = (vowel + vowelStep) % 5;

            SungNote note;
            note.startSeconds = t;
            note.endSeconds = t + seconds;
            note.midiNote = pitches[static_cast<std::size_t>(pitchIndex)];
            const double cents =
                minDetuneCents + (settings.maxDetuneCents - minDetuneCents) * detuneMagnitude;
            note.detuneCents = sharp ? cents : -cents;
            note.glide = !first && settings.includeGlides && glideDraw < kGlideProbability;
            // A transition of 0 marks the start of a phrase, and ScoreContours relies on that
            // mark. The cap leaves half the note at its own pitch: a 0.18 s glide into a 0.25 s
            // note shrinks to 0.125 s.
            note.transitionSeconds =
                first
                    ? 0.0
                    : std::min(note.glide ? glideSeconds : kPlainTransitionSeconds, 0.5 * seconds);
            note.vowel = static_cast<Vowel>(vowel);
            score.notes.push_back(note);
            score.noteLevels.push_back(level);
            // This repeats the sum stored in note.endSeconds, so the next note of the phrase
            // starts at exactly that value. ScoreContours::vibratoAt() compares the two to find
            // the end of a phrase.
            t += seconds;
        }
        const double vibratoScale = rng.uniform(0.96, 1.04);
        const double vibratoPhase = rng.uniform(0.0, 2.0 * std::numbers::pi);
        const double gapSeconds = rng.uniform(0.25, 0.6);
        // Counted from the list because the loop may have stopped before noteCount notes.
        phrase.noteCount = score.notes.size() - phrase.firstNote;
        if (phrase.noteCount == 0) {
            break;
        }
        phrase.endSeconds = t;
        phrase.vibratoRateHz = settings.vibratoRateHz * vibratoScale;
        phrase.vibratoPhaseRadians = vibratoPhase;
        score.phrases.push_back(phrase);
        t += gapSeconds;
    }
    return score;
}

}  // namespace qv::voice
