// Counts what the calling thread does that a real-time audio thread must not: heap
// allocation, mutex locks, sleeping, yielding and blocking I/O. The counting functions
// replace the C library's for the whole process (realtime_interpose.cpp), so calls made
// from inside the dlopen'ed plug-in are seen too; only calls made while a probe is open
// on the same thread are counted.
#pragma once

namespace qv::test {

struct RealtimeCounts {
    long allocations = 0;
    long frees = 0;
    long locks = 0;
    long blockingCalls = 0;
};

class RealtimeProbe {
public:
    RealtimeProbe();
    ~RealtimeProbe();
    RealtimeProbe(const RealtimeProbe&) = delete;
    RealtimeProbe& operator=(const RealtimeProbe&) = delete;
    RealtimeCounts counts() const;
};

}  // namespace qv::test
