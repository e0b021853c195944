// Test signals for the time-alignment tests: a steady sung vowel (the synthetic voice's
// glottal source through its vowel formants), short silences cut into it as time marks,
// seeded white noise, and high-passed noise bursts standing for unvoiced consonants.
// Every signal is deterministic (integer generator, plain double arithmetic).
#pragma once

#include <cstdint>
#include <vector>

namespace qv::test {

struct VowelSettings {
    double sampleRateHz = 44100.0;
    double seconds = 2.0;
    double f0Hz = 220.0;
    double vibratoCents = 12.0;  // peak, at 5.3 Hz
    double breath = 0.02;        // aspiration noise, relative to the glottal excitation
    double peak = 0.4;           // the result is scaled to this peak
    std::uint32_t seed = 7;
};

// A sustained "ah" that starts with a 20 ms fade in.
std::vector<float> sungVowel(const VowelSettings& settings);

// Frequency in Hz of a MIDI note detuned by cents.
double noteHz(double midiNote, double cents = 0.0);

// Where a silence was cut: its centre (sample) and its full length including the ramps.
struct Dip {
    long centre;
    long length;
};

// Cuts a silence of dipMs (including 1 ms raised-cosine ramps on each side) every
// periodMs from firstSeconds on, as long as the dip fits. The period is varied by up to
// +-10 % from dip to dip so that no other spacing lines up with it.
std::vector<Dip> cutDips(std::vector<float>& signal, double sampleRateHz, double firstSeconds,
                         double periodMs = 150.0, double dipMs = 5.0);

// The gain a dip applies at offset k from its centre: 0 in the silence, 1 outside.
double dipGain(const Dip& dip, long k, double sampleRateHz);

// Uniform white noise in [-amplitude, amplitude].
std::vector<float> whiteNoise(std::size_t count, double amplitude, std::uint32_t seed);

// Fourth-order Butterworth high-pass (two cascaded sections), in place.
void highPass(std::vector<float>& signal, double sampleRateHz, double cutoffHz);

}  // namespace qv::test
