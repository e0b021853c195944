// Scoped flush-to-zero and denormals-are-zero for the calling thread.
//
// Long filter and reverb tails decay into subnormal numbers, which x86 processors handle
// up to a hundred times slower. Setting the MXCSR bits FTZ (0x8000) and DAZ (0x0040) for
// the duration of an audio block avoids that; the previous control word is restored on
// exit because the register belongs to the host's thread.
#pragma once

#include <xmmintrin.h>

namespace qv::dsp {

class ScopedFlushDenormals {
public:
    static constexpr unsigned kFlushBits = 0x8040;

    ScopedFlushDenormals() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushBits); }
    ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    unsigned saved_;
};

}  // namespace qv::dsp
