// The 63 factory programs, in program-number order.
//
// A constant-initialised array: it exists before any thread can ask for it, so the first
// access from any thread is safe and nothing is ever built or freed at run time.
#include "programs/factory_programs.h"

#include <array>

namespace qv {
namespace {

// name, category, {F1..F4 Hz}, {Q1..Q4}, {G1..G4 dB}, warmth, snap, pitch st, hard tune
// clang-format off
constexpr std::array<FactoryProgram, 63> kPrograms = {{
    {"British Pop Siren", "Female", {620.0f, 1680.0f, 2750.0f, 4100.0f}, {2.8f, 3.2f, 3.5f, 3.0f}, {1.3f, 1.1f, 0.9f, 1.2f}, 0.08f, 0.25f, 0.0f, 0.0f},  // 0
    {"Pop Soprano", "Female", {800.0f, 1750.0f, 2800.0f, 3800.0f}, {3.0f, 3.5f, 4.0f, 3.2f}, {1.2f, 1.0f, 0.8f, 0.5f}, 0.05f, 0.6f, 0.0f, 0.0f},  // 1
    {"R&B Diva", "Female", {650.0f, 1600.0f, 2700.0f, 3600.0f}, {2.8f, 3.2f, 3.8f, 3.0f}, {1.3f, 1.1f, 0.9f, 0.6f}, 0.12f, 0.4f, 0.0f, 0.0f},  // 2
    {"Sultry Alto", "Female", {550.0f, 1400.0f, 2450.0f, 3400.0f}, {2.6f, 3.0f, 3.5f, 2.8f}, {1.4f, 1.2f, 0.7f, 0.4f}, 0.1f, 0.3f, 0.0f, 0.0f},  // 3
    {"Indie Breath", "Female", {720.0f, 1850.0f, 2900.0f, 4200.0f}, {2.5f, 3.0f, 3.5f, 2.8f}, {1.0f, 0.9f, 1.2f, 1.0f}, 0.02f, 0.2f, 0.0f, 0.0f},  // 4
    {"Hyperpop Cyber", "Female", {950.0f, 2100.0f, 3200.0f, 4500.0f}, {3.5f, 4.0f, 4.5f, 3.5f}, {1.5f, 1.4f, 1.2f, 0.8f}, 0.25f, 0.95f, 5.0f, 0.0f},  // 5
    {"Gospel Belt", "Female", {850.0f, 1900.0f, 2950.0f, 3900.0f}, {3.0f, 3.8f, 4.0f, 3.2f}, {1.6f, 1.3f, 1.0f, 0.6f}, 0.22f, 0.5f, 0.0f, 0.0f},  // 6
    {"Modern Pop Tenor", "Male", {500.0f, 1500.0f, 2500.0f, 3500.0f}, {2.5f, 3.0f, 3.5f, 3.0f}, {1.2f, 1.0f, 0.8f, 0.5f}, 0.08f, 0.65f, 0.0f, 0.0f},  // 7
    {"Gritty Rock Rasp", "Male", {580.0f, 1650.0f, 2600.0f, 3400.0f}, {2.8f, 3.2f, 3.8f, 3.0f}, {1.4f, 1.3f, 1.1f, 0.7f}, 0.35f, 0.2f, 0.0f, 0.0f},  // 8
    {"Deep Soul Baritone", "Male", {380.0f, 1150.0f, 2200.0f, 3100.0f}, {2.5f, 2.8f, 3.2f, 2.6f}, {1.5f, 1.2f, 0.6f, 0.3f}, 0.18f, 0.4f, -5.0f, 0.0f},  // 9
    {"90s Grunge", "Male", {450.0f, 1400.0f, 2400.0f, 3200.0f}, {2.6f, 3.0f, 3.5f, 2.8f}, {1.3f, 1.2f, 0.9f, 0.5f}, 0.3f, 0.15f, 0.0f, 0.0f},  // 10
    {"Intimate Bedroom", "Male", {420.0f, 1300.0f, 2300.0f, 3600.0f}, {2.2f, 2.6f, 3.0f, 2.5f}, {1.1f, 0.9f, 0.8f, 0.6f}, 0.05f, 0.1f, 0.0f, 0.0f},  // 11
    {"Trap Auto-Melodic", "Male", {520.0f, 1550.0f, 2650.0f, 3700.0f}, {3.2f, 3.8f, 4.2f, 3.5f}, {1.3f, 1.1f, 1.0f, 0.7f}, 0.22f, 0.98f, 0.0f, 0.0f},  // 12
    {"80s Synth Tenor", "Male", {600.0f, 1700.0f, 2800.0f, 3800.0f}, {3.2f, 3.8f, 4.5f, 3.6f}, {1.4f, 1.3f, 1.2f, 0.8f}, 0.18f, 0.75f, 3.0f, 0.0f},  // 13
    {"Modern Chamber", "Choir", {520.0f, 1550.0f, 2600.0f, 3600.0f}, {2.2f, 2.5f, 2.8f, 2.2f}, {1.0f, 1.0f, 0.9f, 0.7f}, 0.05f, 0.4f, 0.0f, 0.0f},  // 14
    {"Gospel Ensemble", "Choir", {700.0f, 1700.0f, 2800.0f, 3700.0f}, {2.4f, 2.8f, 3.2f, 2.5f}, {1.3f, 1.2f, 1.0f, 0.8f}, 0.12f, 0.5f, 0.0f, 0.0f},  // 15
    {"Ethereal Celtic", "Choir", {600.0f, 1800.0f, 2900.0f, 4400.0f}, {2.0f, 2.4f, 2.6f, 2.0f}, {0.9f, 0.9f, 1.2f, 1.1f}, 0.02f, 0.3f, 7.0f, 0.0f},  // 16
    {"Epic Cinematic", "Choir", {480.0f, 1400.0f, 2500.0f, 3400.0f}, {2.2f, 2.6f, 3.0f, 2.4f}, {1.4f, 1.2f, 1.1f, 0.9f}, 0.15f, 0.6f, -4.0f, 0.0f},  // 17
    {"3-Part Triad Stack", "Choir", {550.0f, 1600.0f, 2700.0f, 3600.0f}, {2.4f, 2.8f, 3.2f, 2.5f}, {1.1f, 1.1f, 1.0f, 0.8f}, 0.1f, 0.85f, 0.0f, 0.0f},  // 18
    {"Octave Wall Stack", "Choir", {450.0f, 1500.0f, 2750.0f, 3900.0f}, {2.2f, 2.6f, 3.0f, 2.5f}, {1.2f, 1.1f, 1.1f, 0.9f}, 0.12f, 0.7f, 0.0f, 0.0f},  // 19
    {"Solo Bowed Cello", "Inst", {220.0f, 650.0f, 1400.0f, 2400.0f}, {4.5f, 5.5f, 6.0f, 4.5f}, {1.8f, 1.5f, 1.0f, 0.4f}, 0.3f, 0.7f, -12.0f, 0.0f},  // 20
    {"Warm Viola", "Inst", {350.0f, 950.0f, 1800.0f, 2800.0f}, {4.2f, 5.2f, 5.8f, 4.2f}, {1.6f, 1.4f, 1.1f, 0.6f}, 0.25f, 0.65f, -7.0f, 0.0f},  // 21
    {"Muted Trumpet", "Inst", {750.0f, 1450.0f, 2200.0f, 3100.0f}, {5.0f, 6.5f, 7.0f, 5.0f}, {1.4f, 1.6f, 1.3f, 0.8f}, 0.4f, 0.9f, 5.0f, 0.0f},  // 22
    {"Concert Flute", "Inst", {400.0f, 800.0f, 2400.0f, 4800.0f}, {3.0f, 3.8f, 3.2f, 2.5f}, {1.5f, 0.6f, 0.3f, 0.8f}, 0.02f, 0.5f, 12.0f, 0.0f},  // 23
    {"808 Sub Growl", "Inst", {120.0f, 240.0f, 750.0f, 1800.0f}, {5.5f, 6.5f, 4.5f, 3.0f}, {2.2f, 1.6f, 0.4f, 0.1f}, 0.6f, 0.95f, -24.0f, 0.0f},  // 24
    {"Analog Ladder Lead", "Inst", {450.0f, 900.0f, 1800.0f, 3600.0f}, {6.0f, 6.5f, 6.0f, 5.0f}, {1.5f, 1.5f, 1.4f, 1.0f}, 0.45f, 0.9f, 0.0f, 0.0f},  // 25
    {"Nylon Guitar Body", "Inst", {280.0f, 850.0f, 1650.0f, 2900.0f}, {3.8f, 4.8f, 4.5f, 3.5f}, {1.6f, 1.2f, 0.8f, 0.5f}, 0.15f, 0.4f, -5.0f, 0.0f},  // 26
    {"Tenor Saxophone", "Inst", {520.0f, 1200.0f, 2100.0f, 3200.0f}, {4.5f, 5.8f, 6.2f, 4.8f}, {1.7f, 1.5f, 1.3f, 0.7f}, 0.38f, 0.75f, 0.0f, 0.0f},  // 27
    {"Cyber Vocoder", "FX", {600.0f, 1200.0f, 2400.0f, 4800.0f}, {7.0f, 8.5f, 8.5f, 7.0f}, {1.8f, 1.8f, 1.6f, 1.2f}, 0.5f, 1.0f, 0.0f, 0.0f},  // 28
    {"Alien Formant", "FX", {1200.0f, 2600.0f, 4200.0f, 6500.0f}, {5.5f, 6.5f, 7.0f, 5.8f}, {1.5f, 1.3f, 1.2f, 0.9f}, 0.2f, 0.8f, 12.0f, 0.0f},  // 29
    {"Lo-Fi Telephone", "FX", {800.0f, 1500.0f, 2200.0f, 2800.0f}, {3.5f, 4.2f, 4.2f, 3.0f}, {1.2f, 1.4f, 1.0f, 0.3f}, 0.55f, 0.3f, 0.0f, 0.0f},  // 30
    {"Whispered Ghost", "FX", {900.0f, 2200.0f, 3500.0f, 5200.0f}, {2.2f, 2.8f, 3.2f, 2.5f}, {0.7f, 0.8f, 1.3f, 1.4f}, 0.05f, 0.1f, 0.0f, 0.0f},  // 31
    {"Sub-Demon Pitch", "FX", {250.0f, 600.0f, 1400.0f, 2400.0f}, {3.5f, 4.2f, 4.5f, 3.5f}, {1.8f, 1.4f, 0.8f, 0.4f}, 0.45f, 0.7f, -12.0f, 0.0f},  // 32
    {"Prism Crystal", "FX", {1000.0f, 2000.0f, 4000.0f, 8000.0f}, {4.5f, 5.5f, 6.0f, 5.5f}, {1.2f, 1.3f, 1.4f, 1.1f}, 0.1f, 0.8f, 19.0f, 0.0f},  // 33
    {"Bitcrush Android", "FX", {650.0f, 1300.0f, 2600.0f, 3900.0f}, {8.0f, 9.5f, 10.0f, 8.0f}, {1.6f, 1.5f, 1.4f, 1.0f}, 0.7f, 0.99f, 0.0f, 0.0f},  // 34
    {"Pop Gloss Formant Lift", "Female", {650.0f, 1750.0f, 2850.0f, 4100.0f}, {3.5f, 4.0f, 4.5f, 3.8f}, {1.4f, 1.2f, 1.0f, 0.9f}, 0.12f, 0.5f, 0.0f, 0.0f},  // 35
    {"Dream Pop Velvet Tone", "Female", {520.0f, 1380.0f, 2400.0f, 3300.0f}, {3.2f, 3.8f, 4.2f, 3.5f}, {1.5f, 1.3f, 0.8f, 0.5f}, 0.18f, 0.2f, 0.0f, 0.0f},  // 36
    {"Soul Arena Power Diva", "Female", {700.0f, 1800.0f, 2900.0f, 3900.0f}, {3.8f, 4.5f, 5.0f, 4.2f}, {1.6f, 1.4f, 1.1f, 0.8f}, 0.2f, 0.7f, 0.0f, 0.0f},  // 37
    {"Late-Night Melodic Cut", "Male", {440.0f, 1350.0f, 2350.0f, 3400.0f}, {3.2f, 3.8f, 4.2f, 3.6f}, {1.3f, 1.2f, 0.9f, 0.6f}, 0.22f, 0.85f, 0.0f, 0.0f},  // 38
    {"Psychedelic Hard Lock", "Male", {480.0f, 1480.0f, 2550.0f, 3600.0f}, {4.5f, 5.5f, 5.8f, 4.5f}, {1.5f, 1.3f, 1.2f, 0.8f}, 0.35f, 0.99f, 0.0f, 0.0f},  // 39
    {"Podium Speech Voice", "Male", {430.0f, 1420.0f, 2280.0f, 3150.0f}, {3.5f, 5.2f, 4.0f, 3.2f}, {1.6f, 2.0f, 0.8f, 0.5f}, 0.48f, 0.4f, -4.0f, 0.0f},  // 40
    {"Studio Woman 1", "Female", {680.0f, 1720.0f, 2800.0f, 4000.0f}, {3.4f, 4.0f, 4.5f, 3.8f}, {1.3f, 1.1f, 0.9f, 0.7f}, 0.1f, 0.45f, 0.0f, 0.0f},  // 41
    {"Studio Woman 2", "Female", {610.0f, 1600.0f, 2700.0f, 3850.0f}, {3.2f, 3.9f, 4.3f, 3.6f}, {1.4f, 1.2f, 0.8f, 0.6f}, 0.12f, 0.4f, 0.0f, 0.0f},  // 42
    {"Studio Woman 3", "Female", {750.0f, 1850.0f, 2950.0f, 4200.0f}, {3.6f, 4.2f, 4.8f, 4.0f}, {1.2f, 1.0f, 1.0f, 0.8f}, 0.08f, 0.55f, 0.0f, 0.0f},  // 43
    {"Studio Woman 4", "Female", {580.0f, 1500.0f, 2600.0f, 3700.0f}, {3.0f, 3.7f, 4.1f, 3.4f}, {1.3f, 1.1f, 0.8f, 0.5f}, 0.15f, 0.35f, 0.0f, 0.0f},  // 44
    {"Harmonic Studio Resynth", "FX", {600.0f, 1500.0f, 2500.0f, 4000.0f}, {3.0f, 3.5f, 4.0f, 3.0f}, {1.2f, 1.1f, 1.0f, 0.8f}, 0.1f, 0.6f, 0.0f, 0.0f},  // 45
    {"HiFi Studio Voice", "FX", {550.0f, 1400.0f, 2600.0f, 3800.0f}, {3.5f, 4.0f, 4.5f, 3.5f}, {1.3f, 1.2f, 1.0f, 0.9f}, 0.15f, 0.7f, 0.0f, 0.0f},  // 46
    {"Formant Resonator Pro", "FX", {800.0f, 1900.0f, 3100.0f, 4500.0f}, {4.5f, 5.5f, 5.5f, 4.0f}, {1.5f, 1.4f, 1.2f, 1.0f}, 0.25f, 0.8f, 3.0f, 0.0f},  // 47
    {"Studio Gate & Denoise", "FX", {450.0f, 1200.0f, 2300.0f, 3400.0f}, {2.8f, 3.2f, 3.6f, 3.0f}, {1.1f, 1.0f, 0.9f, 0.7f}, 0.05f, 0.5f, 0.0f, 0.0f},  // 48
    {"Vintage 60s Soul Tube", "Female", {640.0f, 1650.0f, 2750.0f, 3800.0f}, {3.3f, 3.8f, 4.2f, 3.5f}, {1.4f, 1.2f, 0.9f, 0.6f}, 0.35f, 0.4f, 0.0f, 0.0f},  // 49
    {"Synthwave Cyber Choir", "FX", {880.0f, 2150.0f, 3250.0f, 4500.0f}, {4.2f, 5.0f, 5.5f, 4.5f}, {1.5f, 1.4f, 1.3f, 1.0f}, 0.18f, 1.0f, 12.0f, 0.0f},  // 50
    {"808 Melodic (Punch Lock)", "HipHop", {480.0f, 1350.0f, 2450.0f, 3600.0f}, {3.8f, 4.2f, 4.8f, 3.8f}, {1.2f, 1.1f, 1.0f, 0.8f}, 0.35f, 1.0f, 0.0f, 0.85f},  // 51
    {"Arena Stack (Mega Layer)", "HipHop", {520.0f, 1450.0f, 2600.0f, 3800.0f}, {4.0f, 4.5f, 5.0f, 4.0f}, {1.3f, 1.2f, 1.1f, 0.8f}, 0.4f, 1.0f, 0.0f, 1.0f},  // 52
    {"UK Drill Hard Lock", "HipHop", {410.0f, 1280.0f, 2200.0f, 3150.0f}, {4.2f, 5.0f, 4.8f, 3.6f}, {1.6f, 1.3f, 0.9f, 0.6f}, 0.3f, 1.0f, 0.0f, 0.9f},  // 53
    {"Classic Hard Auto-Lock", "HipHop", {500.0f, 1520.0f, 2600.0f, 3650.0f}, {3.6f, 4.2f, 4.5f, 3.5f}, {1.3f, 1.1f, 1.0f, 0.8f}, 0.18f, 1.0f, 0.0f, 1.0f},  // 54
    {"Pop-Rap Air + Crisp", "HipHop", {540.0f, 1580.0f, 2680.0f, 3850.0f}, {3.2f, 3.8f, 4.2f, 3.4f}, {1.3f, 1.1f, 1.0f, 0.9f}, 0.22f, 0.85f, 0.0f, 0.0f},  // 55
    {"Hyperpop 0ms Formant", "Pop", {860.0f, 1980.0f, 3050.0f, 4350.0f}, {3.5f, 4.1f, 4.5f, 3.5f}, {1.4f, 1.3f, 1.1f, 0.9f}, 0.28f, 1.0f, 0.0f, 0.92f},  // 56
    {"Melodic Trap FastLock", "HipHop", {510.0f, 1520.0f, 2580.0f, 3680.0f}, {3.4f, 4.0f, 4.4f, 3.5f}, {1.3f, 1.1f, 1.0f, 0.8f}, 0.26f, 0.9f, 0.0f, 0.45f},  // 57
    {"Indie Breath 30ms Plt", "Female", {690.0f, 1780.0f, 2860.0f, 4150.0f}, {2.6f, 3.1f, 3.6f, 2.9f}, {1.1f, 1.0f, 1.1f, 1.0f}, 0.22f, 0.38f, 0.0f, 0.0f},  // 58
    {"Stage Live Clean Lead", "Live", {530.0f, 1540.0f, 2620.0f, 3620.0f}, {2.8f, 3.3f, 3.8f, 3.1f}, {1.2f, 1.1f, 1.0f, 0.7f}, 0.14f, 0.62f, 0.0f, 0.0f},  // 59
    {"Modern R&B Silky Stk", "R&B", {600.0f, 1560.0f, 2640.0f, 3720.0f}, {2.9f, 3.4f, 3.9f, 3.2f}, {1.4f, 1.2f, 0.9f, 0.8f}, 0.42f, 0.68f, 0.0f, 0.0f},  // 60
    {"Hard-Lock Fifth Choir", "Choir", {560.0f, 1620.0f, 2720.0f, 3820.0f}, {3.0f, 3.5f, 4.0f, 3.2f}, {1.3f, 1.2f, 1.0f, 0.9f}, 0.22f, 1.0f, 0.0f, 0.88f},  // 61
    {"Broadcast Warm Crisp", "Broadcast", {440.0f, 1380.0f, 2320.0f, 3260.0f}, {2.6f, 3.2f, 3.6f, 3.0f}, {1.4f, 1.3f, 1.0f, 0.6f}, 0.26f, 0.25f, 0.0f, 0.0f},  // 62
}};
// clang-format on

}  // namespace

// The span views the constant-initialised array itself, so the call copies nothing and the result
// stays valid for the whole run. A record's position is its program number, and program selection
// treats programs 0 and 55 to 62 specially by that number: inserting or moving a row above them
// would hand those settings to a different record. New rows therefore belong at the end.
std::span<const FactoryProgram> factoryPrograms() noexcept {
    // The span takes its length from the array type, where 63 is written out by hand. A 64th row
    // without a new length does not compile, but a row removed without one leaves a zero-filled
    // record at the end, with null name and category. Program selection passes both to strstr and
    // strcmp, which need real strings, so change the length together with the rows.
    return kPrograms;
}

// The argument is a table index, not the 0 to 1 position that selectProgram writes to
// kParamProfile: program 31 is 31 here and 31 / 62 = 0.5 there. Only the formant values are handed
// out; warmth, snap, pitch and hard tune reach the sound through selectProgram. When the result is
// false, out still holds what it held before, so a caller has to look at the result before using
// it.
bool factoryFormantProfile(int profile, FormantProfile& out) noexcept {
    // The size is cast to int so that the comparison stays signed. A number such as -1 is then
    // smaller than 63 and would pass the upper test, which is why it needs the lower one. With 63
    // records, 0 to 62 pass and 63 is the first number refused.
    if (profile < 0 || profile >= static_cast<int>(kPrograms.size()))
        return false;
    // The index operator of std::array makes no range check of its own, so this line depends on
    // the test above. The cast to an unsigned index is harmless only because negative numbers have
    // already left. The reference avoids copying the record.
    const FactoryProgram& p = kPrograms[static_cast<std::size_t>(profile)];
    // One index ties a peak together: its frequency, width and gain sit at the same place in three
    // separate arrays. The bound repeats the array length declared in FactoryProgram, and the
    // three arrays of out need room for at least four values. A fifth peak would mean changing the
    // record, every table row and this loop together.
    for (int i = 0; i < 4; ++i) {
        // Frequencies are passed on in plain hertz, not scaled to any sample rate. Each table row
        // lists them in ascending order, so index 0 is the lowest peak; program 24 yields 120,
        // 240, 750 and 1800. Across the table they run from 120 to 8000.
        out.hz[i] = p.formantHz[i];
        // A higher value means a narrower peak. By the usual definition, bandwidth is centre
        // frequency divided by Q: the first peak of program 20 is about 220 / 4.5 = 49 Hz wide,
        // that of program 31 about 900 / 2.2 = 409 Hz.
        out.q[i] = p.formantQ[i];
        // Gains stay in decibels, so whoever needs a linear factor has to convert them. The
        // largest in the table, 2.2 dB for program 24, is a factor of about 1.29. All of the
        // table's gains are above zero, so these profiles describe boosts and no cuts.
        out.gainDb[i] = p.formantGainDb[i];
    }
    // True means that all twelve values of out were replaced, with nothing left over from an
    // earlier profile.
    return true;
}

}  // namespace qv
