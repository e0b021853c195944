// Deterministic synthetic singing voice with a ground-truth f0 track.
//
// The demo and the tests need a singer whose pitch is known exactly. synthesizeVoice() composes
// a short melody from the seed, sings it slightly out of tune with vibrato, jitter, glides,
// breath and vowel changes, and returns the audio together with the f0 that was actually
// synthesised. The same VoiceSettings gives bit-identical samples on every run: all randomness
// comes from a seeded integer generator and all arithmetic is plain IEEE double.
//
// Threads: every function here is reentrant; calls share no state.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::voice {

enum class VoiceRange { Male, Female, Soprano };

enum class Vowel { A, E, I, O, U };

// Spacing of the f0 track: frame i describes the time i * kF0HopSeconds.
inline constexpr double kF0HopSeconds = 0.005;

struct VoiceSettings {
    using Range = VoiceRange;

    double sampleRateHz = 44100.0;  // 8000 .. 192000
    double durationSeconds = 8.0;   // 0.5 .. 600
    VoiceRange range = VoiceRange::Female;
    std::uint64_t seed = 1;  // any; the notes' pitches and times follow seed, range, duration only

    double vibratoRateHz = 5.5;       // 2 .. 10; each phrase varies it by up to +-4 %
    double vibratoDepthCents = 40.0;  // 0 .. 100, peak deviation once faded in on a note
    double jitterPercent = 0.3;       // 0 .. 2, standard deviation of cycle-to-cycle f0
    double shimmerPercent = 3.0;      // 0 .. 20, standard deviation of cycle-to-cycle amplitude
    double breathAmount = 1.0;        // 0 (none) .. 4; 1 is a natural, slightly breathy voice
    double maxDetuneCents = 40.0;     // 0 .. 50, how far off pitch a note may be sung
    bool includeGlides = true;        // portamento into some of the notes
};

// The pitch range a VoiceRange sings in; every voiced f0 frame lies inside it.
// Male: G2..G4 (98.0 .. 392.0 Hz), female: G3..C6 (196.0 .. 1046.5 Hz), soprano: C4..E6
// (261.6 .. 1318.5 Hz). The notes keep three semitones clear of either edge, so a soprano's
// sung f0 tops out near 1.2 kHz.
struct F0RangeHz {
    double lowHz = 0;
    double highHz = 0;
};
F0RangeHz f0RangeHz(VoiceRange range) noexcept;

struct F0Frame {
    double timeSeconds = 0;  // i * kF0HopSeconds
    double f0Hz = 0;         // instantaneous f0 at timeSeconds; 0 when unvoiced
    bool voiced = false;     // the glottal source is running (level ramps in over 30 ms)
};

// One note of the melody as sung. Notes of a phrase follow each other without a gap.
struct SungNote {
    double startSeconds = 0;       // the note, and its transition from the previous one, begin
    double endSeconds = 0;         // the next note or the end of the phrase
    int midiNote = 60;             // intended pitch, equal temperament, 69 = A4 = 440 Hz
    double detuneCents = 0;        // held at midiNote + detuneCents / 100
    double transitionSeconds = 0;  // slide from the previous note's pitch; 0 starts a phrase
    bool glide = false;            // the transition is a portamento, not a plain note change
    Vowel vowel = Vowel::A;
};

struct SynthVoice {
    double sampleRateHz = 0;
    std::vector<float> samples;   // mono, peak scaled to -6 dBFS (0.5)
    std::vector<F0Frame> f0;      // one frame per kF0HopSeconds for every time < the length
    std::vector<SungNote> notes;  // in time order
};

// Allocates the result. Throws std::invalid_argument when a VoiceSettings field is outside the
// range documented above. Takes about 6 ms per second of 44.1 kHz output in an optimised build
// (x86-64), about 30 ms unoptimised, and needs about 12 bytes per output sample meanwhile.
SynthVoice synthesizeVoice(const VoiceSettings& settings);

}  // namespace qv::voice
