// Validator groups kept in files of their own; validator.cpp lists every group.
#pragma once

namespace qv::validate {

// Processing switched off and on from the audio thread while the UI thread changes rates
// and restores states.
void groupPreparers();

}  // namespace qv::validate
