// Reading the ground-truth f0 tracks that come with the test voices:
//     time_s,f0_hz,voiced
//     0.000,0.000000,0
//     0.005,220.123456,1
// '.' is the decimal point whatever the locale; a CR before the newline and a missing final
// newline are accepted. Times must increase strictly; f0_hz must be positive on voiced rows
// and non-negative on unvoiced ones; voiced is 0 or 1.
//
// Threads: reentrant. Allocates; readTruthCsv() also reads the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/pitch_eval/pitch_scores.h"

namespace qv::pitch_eval {

// Throws std::runtime_error "SOURCE:LINE: what is wrong" on malformed text, SOURCE being
// sourceName.
std::vector<TruthFrame> parseTruthCsv(std::string_view text, const std::string& sourceName);

// Throws std::runtime_error naming path when the file cannot be read or is malformed.
std::vector<TruthFrame> readTruthCsv(const std::string& path);

}  // namespace qv::pitch_eval
