// The audio thread's side of the process callback.
//
// The busy flag is checked before and after the active-block count goes up: a block that
// saw the flag clear but raced with a rate change still finds it set the second time and
// passes its input through, so it never touches an engine under reset. Flag and counter
// use sequentially consistent operations: each side stores one and then loads the other,
// which weaker orderings would allow to pass each other.
#include <algorithm>

#include "core/host_shield.h"
#include "core/instance.h"
#include "dsp/flush_denormals.h"
#include "engine/block_process.h"
#include "params/apply_parameters.h"

namespace qv {
namespace {

struct Channels {
    float* inL;
    float* inR;
    float* outL;
    float* outR;
};

void copyThrough(const Channels& ch, int frames) noexcept {
    if (ch.inL != ch.outL)
        std::copy(ch.inL, ch.inL + frames, ch.outL);
    if (ch.outR != ch.outL && ch.inR != ch.outR)
        std::copy(ch.inR, ch.inR + frames, ch.outR);
}

}  // namespace

void bypassCopy(float** inputs, float** outputs, int numInputs, int numOutputs,
                int frames) noexcept {
    if (outputs == nullptr || numOutputs <= 0 || frames <= 0)
        return;
    float* outL = outputs[0];
    float* outR = (numOutputs >= 2 && outputs[1] != nullptr) ? outputs[1] : outL;
    if (inputs != nullptr && numInputs > 0 && inputs[0] != nullptr) {
        float* inL = inputs[0];
        float* inR = (numInputs >= 2 && inputs[1] != nullptr) ? inputs[1] : inL;
        if (outL != nullptr && outL != inL)
            std::copy(inL, inL + frames, outL);
        if (outR != nullptr && outR != inR && outR != outL)
            std::copy(inR, inR + frames, outR);
        return;
    }
    if (outL != nullptr)
        std::fill(outL, outL + frames, 0.f);
    if (outR != nullptr && outR != outL)
        std::fill(outR, outR + frames, 0.f);
}

void passThrough(Instance& plugin, float** inputs, float** outputs, int frames) noexcept {
    Channels ch{};
    if (inputs != nullptr && outputs != nullptr && frames > 0) {
        ch.inL = inputs[0];
        ch.inR = inputs[1] != nullptr ? inputs[1] : ch.inL;
        ch.outL = outputs[0];
        ch.outR = outputs[1] != nullptr ? outputs[1] : ch.outL;
    }
    if (ch.inL == nullptr || ch.outL == nullptr) {
        bypassCopy(inputs, outputs, kNumChannels, kNumChannels, frames);
        return;
    }
    // The shield's reset rebuilds the delay line under the same handshake as a rate change.
    bool delayed = false;
    if (!plugin.engineBusy.load()) {
        plugin.activeBlocks.fetch_add(1);
        if (!plugin.engineBusy.load()) {
            ShieldFault fault;
            delayed = runShielded(
                [&] { delayInput(plugin.engine, ch.inL, ch.inR, ch.outL, ch.outR, frames); },
                fault);
        }
        plugin.activeBlocks.fetch_sub(1);
    }
    if (!delayed)
        bypassCopy(inputs, outputs, kNumChannels, kNumChannels, frames);
}

void audioBlock(Instance& plugin, float** inputs, float** outputs, int numInputs, int numOutputs,
                int frames) noexcept {
    if (inputs == nullptr || outputs == nullptr || frames < 1)
        return;
    Channels ch{};
    ch.inL = inputs[0];
    ch.inR = (numInputs >= 2 && inputs[1] != nullptr) ? inputs[1] : ch.inL;
    ch.outL = outputs[0];
    ch.outR = (numOutputs >= 2 && outputs[1] != nullptr) ? outputs[1] : ch.outL;
    if (ch.inL == nullptr || ch.outL == nullptr)
        return;

    if (plugin.engineBusy.load()) {
        copyThrough(ch, frames);
        return;
    }
    plugin.activeBlocks.fetch_add(1);
    if (plugin.engineBusy.load()) {
        copyThrough(ch, frames);
    } else {
        dsp::ScopedFlushDenormals flushDenormals;
        if (plugin.deferredWork.load(std::memory_order_relaxed) != 0)
            runDeferredWork(plugin);
        if (plugin.parametersChanged.exchange(false, std::memory_order_acq_rel)) {
            plugin.bypassed = applyParameters(plugin.params, plugin.engine);
            plugin.engineRefreshed.exchange(true, std::memory_order_acq_rel);
        }
        if (plugin.bypassed) {
            delayInput(plugin.engine, ch.inL, ch.inR, ch.outL, ch.outR, frames);
        } else {
            processBlock(plugin.engine, ch.inL, ch.inR, ch.outL, ch.outR, frames);
        }
    }
    plugin.activeBlocks.fetch_sub(1);
}

}  // namespace qv
