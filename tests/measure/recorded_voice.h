// Recorded voices for measurements: notes of a General MIDI soundfont's vocal programs,
// rendered by fluidsynth at known MIDI notes, with the ground truth that follows from
// the notes.
#pragma once

#include <string>
#include <vector>

namespace qv::test {

struct TruthFrame {
    double timeSeconds;
    double f0Hz;  // 0 when unvoiced
    bool voiced;
    bool scored;  // false in the note onsets and releases, where the truth is uncertain
};

struct RenderedNotes {
    double sampleRateHz = 0;
    std::vector<float> samples;     // mono
    std::vector<TruthFrame> truth;  // every 5 ms
};

// GM program numbers, 0-based.
inline constexpr int kGmChoirAahs = 52;
inline constexpr int kGmVoiceOohs = 53;

// Renders each note for noteSeconds followed by gapSeconds of silence, reverb and chorus
// off. Throws std::runtime_error when fluidsynth or the soundfont is missing or fails.
RenderedNotes renderGmNotes(int program, const std::vector<int>& midiNotes, double noteSeconds,
                            double gapSeconds, double sampleRateHz, const std::string& workDir);

// A note sung off pitch, with vibrato, for correction measurements.
struct DetunedNote {
    int midiNote;
    double offCents;      // held this far from the note
    double vibratoCents;  // peak depth of a 5.5 Hz vibrato
    double startSeconds;
    double endSeconds;
};

// Renders the notes legato-free (each note on at its start, off at its end) and bends
// them off pitch with the pitch wheel (range 2 semitones), vibrato included, updated
// every 5 ms. Throws like renderGmNotes.
std::vector<float> renderGmDetuned(int program, const std::vector<DetunedNote>& notes,
                                   double sampleRateHz, const std::string& workDir);

// Where the General MIDI soundfont is installed, or "" if it is not.
std::string soundfontPath();

}  // namespace qv::test
