// Offline reference f0 estimator: YIN (de Cheveigne and Kawahara, 2002) over overlapping frames.
//
// The tests measure the plug-in's audio with this, so it is written for accuracy and
// predictability, not speed: full-rate difference function (no decimation), parabolic
// refinement of the period on the raw difference function, and frames on a fixed time grid
// that matches the 5 ms ground-truth tracks. It shares no code with the plug-in's detector.
//
// Measured with the defaults: steady sines from 80 to 1000 Hz at 44.1, 48 and 96 kHz come out
// within 0.007 cents; 60 s of audio takes about 1.9 s at 44.1 kHz, 2.3 s at 48 kHz and 9 s at
// 96 kHz (x86-64, -O2; the cost grows with the square of the rate).
//
// Threads: estimatePitch() is reentrant; calls share no state.
#pragma once

#include <cstddef>
#include <vector>

namespace qv::pitch_eval {

struct YinOptions {
    // Samples one frame reads: the integration window plus the longest lag (sampleRateHz /
    // minF0Hz). The default is 2048 samples at 44.1 kHz, the same duration at other rates.
    // The integration window left over must be at least half the longest lag.
    double frameSeconds = 2048.0 / 44100.0;
    std::size_t frameSamples = 0;  // when nonzero, the frame length in samples instead

    double hopSeconds = 0.005;  // > 0; frame i is centred on the sample nearest i * hopSeconds
    double minF0Hz = 50.0;      // > 0; sets the longest lag searched
    double maxF0Hz = 1100.0;    // minF0Hz .. sampleRateHz / 4; sets the shortest lag
    double threshold = 0.1;     // absolute threshold on the normalised difference, (0, 1]

    // After the threshold has picked a dip at lag T, a dip at 2T, 3T or 4T that is deeper than
    // octaveCheckRatio times the one at T is taken instead, 0 .. 1; 0 leaves textbook YIN.
    // A dip at T deeper than a quarter of the threshold is trusted as it is.
    // Without it a voice whose second harmonic dominates (an "o" sung low) reads an octave
    // high wherever that harmonic's dip alone falls below the threshold.
    double octaveCheckRatio = 0.25;

    // Voiced: normalised-difference minimum below voicingThreshold, (0, 1], and the RMS of the
    // integration window above silenceFloorDbfs (20 log10 RMS; a full-scale sine is -3 dBFS).
    double voicingThreshold = 0.2;
    double silenceFloorDbfs = -60.0;

    // YIN's "best local estimate": when a frame within half the longest lag of this one is
    // more periodic and disagrees by more than 20 %, search again within +-20 % of its period.
    bool bestLocalEstimate = false;
};

struct PitchFrame {
    double timeSeconds = 0;   // the frame centre: its centre sample / sampleRateHz
    double f0Hz = 0;          // 0 when unvoiced
    double aperiodicity = 1;  // the normalised difference at the chosen minimum, 0 .. ~1
    bool voiced = false;
};

// One frame per hop for every centre inside the audio (frame 0 at time 0); audio beyond the
// ends reads as zeros. samples: mono, any level, count >= 0; sampleRateHz 1000 .. 768000.
// Throws std::invalid_argument for options outside the ranges above. Allocates (two float
// copies of the audio plus the frames). About 2 * hop * longest lag multiply-adds per frame.
std::vector<PitchFrame> estimatePitch(const float* samples, std::size_t count, double sampleRateHz,
                                      const YinOptions& options = {});

}  // namespace qv::pitch_eval
