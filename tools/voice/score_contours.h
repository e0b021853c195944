// Continuous control curves derived from the score: pitch, level and formants over time.
//
// These are plain functions of time, evaluated both by the synthesis loop and when the f0
// track is written, so the ground truth is the very curve the oscillator followed rather
// than a re-estimate. Pitch moves between notes along a raised-cosine S-curve (a short one
// for a plain note change, a longer portamento for a glide). Vibrato is a sine that runs
// through the whole phrase but on each note fades in after a short delay and out just
// before the next note, the way trained singers let a note settle before vibrating it.
#pragma once

#include <cstddef>

#include "tools/voice/melody.h"
#include "tools/voice/vowel_formants.h"

namespace qv::voice {

class ScoreContours {
public:
    // Keeps a reference to score, which must outlive this object.
    ScoreContours(const Score& score, VoiceRange range, double vibratoDepthCents) noexcept;

    // Index of the phrase sounding at timeSeconds, or -1 in a gap.
    int phraseAt(double timeSeconds) const noexcept;

    // Sung pitch in fractional MIDI notes, before jitter. Outside phrases it holds the
    // nearest note. Does not allocate; likewise the two below.
    double midiAt(double timeSeconds) const noexcept;

    // Source level 0 .. 1: phrase attack and release times each note's dynamic.
    double levelAt(double timeSeconds) const noexcept;

    FormantSet formantsAt(double timeSeconds) const noexcept;

private:
    std::size_t noteAt(double timeSeconds) const noexcept;
    double vibratoAt(std::size_t note, double timeSeconds) const noexcept;

    const Score& score_;
    VoiceRange range_;
    double vibratoDepthSemitones_;
};

// Raised-cosine step: 0 for x <= 0, 1 for x >= 1, smooth in between.
double smoothStep(double x) noexcept;

}  // namespace qv::voice
