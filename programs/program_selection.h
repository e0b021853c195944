// Selecting a factory program.
#pragma once

#include "core/instance.h"

namespace qv {

// [ui] Writes all 48 parameters, the program number and name and the engine settings no
// parameter carries, then flags the store as changed; the audio thread picks the values
// up at its next block. Numbers outside the table change nothing at all.
void selectProgram(Instance& plugin, int p);

}  // namespace qv
