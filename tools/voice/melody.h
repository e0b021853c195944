// The score the synthetic voice sings: phrases of legato notes separated by breaths.
//
// A melody is a random walk over a major or natural-minor scale in a seeded key, with a
// seeded tempo and note lengths of half a beat to three beats. Phrases end on a longer note;
// the gaps between them are where the singer breathes. The notes are kept far enough from
// the edges of the voice's range that detune, vibrato and jitter cannot carry the f0 outside.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/voice/voice_synth.h"

namespace qv::voice {

struct Phrase {
    double startSeconds = 0;
    double endSeconds = 0;
    std::size_t firstNote = 0;
    std::size_t noteCount = 0;
    double vibratoRateHz = 5.5;
    double vibratoPhaseRadians = 0;  // at startSeconds
};

struct Score {
    std::vector<SungNote> notes;
    std::vector<double> noteLevels;  // per note, 0.7 .. 1, a singer's phrasing
    std::vector<Phrase> phrases;
};

// Lowest and highest MIDI note of the range: G2..G4 (male), G3..C6 (female), C4..E6
// (soprano).
int lowestMidiNote(VoiceRange range) noexcept;
int highestMidiNote(VoiceRange range) noexcept;

// Expects settings that synthesizeVoice() has checked. Allocates.
Score composeScore(const VoiceSettings& settings);

}  // namespace qv::voice
