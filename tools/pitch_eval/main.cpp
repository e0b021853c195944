// quorvi-pitch-eval AUDIO TRUTH.f0.csv [options]: how well the f0 of one channel of AUDIO
// (channel 0 unless --channel says otherwise; channels are never mixed, so a stereo
// effect's two sides can be judged separately) follows a ground-truth track.
//
// On success, exit status 0 and six "name value" lines on stdout, always in this order:
//     frames N               truth frames paired with an estimate frame
//     gross_error_pct X      voiced-in-both frames off by more than 50 cents
//     median_cents X         median |error| of the others
//     p95_cents X            95th percentile |error| of the others
//     voicing_recall_pct X   voiced truth frames the estimate also calls voiced
//     false_voicing_pct X    unvoiced truth frames the estimate calls voiced
// Values have 3 decimals and '.' as the decimal point; "nan" when nothing was there to measure.
// The estimator is YIN with the defaults of yin_estimator.h. On any error, one line on stderr
// starting "quorvi-pitch-eval: " and exit status 2.
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pitch_eval/audio_input.h"
#include "tools/pitch_eval/eval_command.h"
#include "tools/pitch_eval/pitch_scores.h"
#include "tools/pitch_eval/truth_csv.h"
#include "tools/pitch_eval/yin_estimator.h"

namespace {

constexpr int kFailureStatus = 2;

int fail(std::string message) {
    for (char& c : message) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::fprintf(stderr, "quorvi-pitch-eval: %s\n", message.c_str());
    return kFailureStatus;
}

std::string line(std::string_view name, double value) {
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3).ptr;
    return std::string(name) + " " + std::string(buffer, end) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    namespace pe = qv::pitch_eval;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    pe::EvalCommand command;
    if (const auto error = pe::parseEvalCommand(args, command)) {
        return fail(*error + " (" + std::string(pe::kEvalUsage) + ")");
    }
    if (command.showHelp) {
        std::printf("%s\n", pe::kEvalUsage.data());
        return 0;
    }
    try {
        const pe::MonoAudio audio = pe::readChannel(command.audioPath, command.channel);
        const std::vector<pe::TruthFrame> truth = pe::readTruthCsv(command.truthPath);
        pe::YinOptions yin;
        yin.threshold = command.threshold;
        const std::vector<pe::PitchFrame> estimate =
            pe::estimatePitch(audio.samples.data(), audio.samples.size(), audio.sampleRateHz, yin);
        pe::ScoreOptions scoring;
        scoring.ratio = command.ratio;
        scoring.offsetSeconds = command.offsetMs / 1000.0;
        const pe::PitchScores scores = pe::scorePitch(estimate, truth, scoring);
        const std::string report = "frames " + std::to_string(scores.framesCompared) + "\n" +
                                   line("gross_error_pct", 100 * scores.grossErrorRate) +
                                   line("median_cents", scores.medianCents) +
                                   line("p95_cents", scores.p95Cents) +
                                   line("voicing_recall_pct", 100 * scores.voicingRecall) +
                                   line("false_voicing_pct", 100 * scores.falseVoicingRate);
        std::fputs(report.c_str(), stdout);
        if (std::fflush(stdout) != 0) {
            return fail("cannot write the report");
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}
