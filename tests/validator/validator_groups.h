// Validator groups kept in files of their own; validator.cpp lists every group.
#pragma once

namespace qv::validate {

// Processing switched off and on from the audio thread while the UI thread changes rates
// and restores states.
void groupPreparers();

// groups_fault_trap.cpp: the process-wide fault trap attacked from outside.
void groupTwoCopiesUnload();
void groupThreadCounts();
void groupAltStackReuse();
void groupLoadCycles();
void groupAltStackPoolEmpty();
void groupAltStackPoolGrows();
#ifdef QV_VALIDATOR_COUNTS_CALLS
void groupFirstCallRealtime();
#endif

}  // namespace qv::validate
