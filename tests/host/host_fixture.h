// A test host: loads the built module, records every call the plug-in makes to the host,
// and offers the few conveniences the tests share (buffers, blocks, rate changes).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/host/plugin_host.h"

namespace qv::test {

// One call from the plug-in to the host. The thread id lets a test check which thread made it.
struct HostCall {
    std::int32_t opcode;
    std::int32_t index;
    std::intptr_t value;
    float opt;
    std::thread::id thread;
};

// Everything is static because the effect takes a plain function as its callback. All instances in
// the process therefore share one log, and the mutex lets them call from any thread.
class RecordingHost {
public:
    static std::intptr_t callback(vst::Effect*, std::int32_t opcode, std::int32_t index,
                                  std::intptr_t value, void*, float opt) {
        std::lock_guard<std::mutex> lock(mutex());
        calls().push_back({opcode, index, value, opt, std::this_thread::get_id()});
        // Only the version query gets a non-zero answer; every other opcode is recorded and
        // answered with 0.
        return opcode == vst::kHostVersion ? 2400 : 0;
    }
    // Moves the log out and leaves it empty, so the next take() returns only newer calls.
    static std::vector<HostCall> take() {
        std::lock_guard<std::mutex> lock(mutex());
        return std::move(calls());
    }
    static int count(std::int32_t opcode) {
        std::lock_guard<std::mutex> lock(mutex());
        int n = 0;
        for (const HostCall& c : calls()) n += c.opcode == opcode;
        return n;
    }
    static void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        calls().clear();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    // The caller must already hold mutex(), because this returns the shared vector itself.
    static std::vector<HostCall>& calls() {
        static std::vector<HostCall> c;
        return c;
    }
};

// The channel pointers refer to this object's own vectors. A copy would still point at the
// original's samples, so pass it by reference.
struct Buffers {
    std::vector<float> inL, inR, outL, outR;
    float* in[2];
    float* out[2];
    explicit Buffers(int n, float fill = 0.f)
        : inL(n, fill), inR(n, fill), outL(n, 0.f), outR(n, 0.f) {
        in[0] = inL.data();
        in[1] = inR.data();
        out[0] = outL.data();
        out[1] = outR.data();
    }
    int frames() const { return static_cast<int>(inL.size()); }
};

class HostFixture : public ::testing::Test {
protected:
    // The log is cleared before the load, so it holds the calls made while the instance is created
    // and opened, but none from an earlier test. Processing is still off afterwards; a test calls
    // start() first.
    void SetUp() override {
        RecordingHost::clear();
        std::string error;
        library = host::PluginLibrary::load(QV_PLUGIN_PATH, error);
        ASSERT_NE(library, nullptr) << error;
        plugin = createInstance();
        ASSERT_NE(plugin->effect(), nullptr);
    }

    // Also serves tests that need a second instance, which writes to the same log.
    std::unique_ptr<host::PluginInstance> createInstance() {
        auto instance =
            std::make_unique<host::PluginInstance>(library->createEffect(RecordingHost::callback));
        instance->dispatch(vst::kOpOpen);
        return instance;
    }

    // The usual start of a session: rate, block size, processing on.
    void start(float rateHz, int blockSize = 512) {
        plugin->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, rateHz);
        plugin->dispatch(vst::kOpSetBlockSize, 0, blockSize);
        plugin->dispatch(vst::kOpMainsChanged, 0, 1);
    }

    void process(Buffers& b) { plugin->processReplacing(b.in, b.out, b.frames()); }

    // Runs `seconds` of a constant-amplitude sine in blocks of n so that the smoothed
    // mix and gain settle.
    void settle(float rateHz, float seconds, int n = 512, float amplitude = 0.3f) {
        // The added block rounds up: 1 s at 44100 Hz in blocks of 512 gives 87 blocks, slightly
        // more than asked.
        const int blocks = static_cast<int>(seconds * rateHz / n) + 1;
        for (int k = 0; k < blocks; ++k) {
            Buffers b(n);
            for (int i = 0; i < n; ++i) {
                // Counting from k * n keeps the sine continuous across blocks. The step is 0.05
                // radians per sample, so the frequency follows the rate, about 351 Hz at 44100.
                const float x = amplitude * std::sin(0.05f * static_cast<float>(k * n + i));
                b.inL[i] = x;
                b.inR[i] = x;
            }
            process(b);
        }
    }

    // Must stay declared before plugin: members are destroyed in reverse order, so the instance
    // goes while its module is still loaded.
    std::unique_ptr<host::PluginLibrary> library;
    std::unique_ptr<host::PluginInstance> plugin;
};

}  // namespace qv::test
