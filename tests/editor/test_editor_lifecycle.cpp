// The editor window through the dispatcher, on a real X server: open and close cycles,
// odd orders of teardown, audio running meanwhile, and the idle rule of the timer.
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "editor_fixture.h"
#include "params/parameter_table.h"

namespace qv::test {
namespace {

// The open request takes its parent through a pointer argument, and what travels there is the
// window handle's own value, not the address of the HostWindow.
void* asParent(const platform::HostWindow& host) {
    return reinterpret_cast<void*>(host.handle());
}

// Gives each test its own parent window and holds it to two balances at the end: no new X errors
// and no editor left open. A test's local Instance is destroyed when its body returns, before
// TearDown runs, so errors raised by that destruction count as well. The host is a member and
// outlives both, unless a test destroys it itself.
class EditorLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        host = platform::HostWindow::create(1180, 680, "test host");
        ASSERT_NE(host, nullptr) << "no X display";
        // A baseline rather than an expected zero, so errors counted before this test are not
        // charged to it.
        errorsBefore = platform::xErrorCount();
    }
    void TearDown() override {
        EXPECT_EQ(platform::xErrorCount(), errorsBefore);
        EXPECT_EQ(openEditorCount(), 0);
    }
    std::unique_ptr<platform::HostWindow> host;
    int errorsBefore = 0;
};

TEST_F(EditorLifecycle, RectangleIsFixedBeforeAnyOpen) {
    Instance instance;
    vst::Rect* rect = nullptr;
    // The rectangle comes back through a pointer to a pointer, and no open request has been sent,
    // so the answer cannot depend on a window. With top and left at 0, bottom and right are the
    // height and width.
    ASSERT_EQ(instance.dispatch(vst::kOpEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 680);
    EXPECT_EQ(rect->right, 1180);
}

TEST_F(EditorLifecycle, RefusesWithoutParentAndCloseWithoutWindowIsANoOp) {
    Instance instance;
    EXPECT_EQ(instance.dispatch(vst::kOpEditOpen, 0, 0, nullptr), 0);
    EXPECT_EQ(instance.dispatch(vst::kOpEditClose), 0);
    EXPECT_EQ(openEditorCount(), 0);
    EXPECT_FALSE(instance.plugin()->editor.session);
}

TEST_F(EditorLifecycle, FiftyOpenIdleCloseCyclesPaintAndLeaveNothingBehind) {
    Instance instance;
    instance.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.f);
    instance.dispatch(vst::kOpMainsChanged, 0, 1);
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        // Taken anew before each open, so paints from an earlier cycle cannot satisfy the check
        // below.
        const int paintsBefore = instance.plugin()->editor.paintCount;
        ASSERT_EQ(instance.dispatch(vst::kOpEditOpen, 0, 0, asParent(*host)), 1);
        EXPECT_EQ(openEditorCount(), 1);
        idleFor(instance, host.get(), 200);
        EXPECT_GT(instance.plugin()->editor.paintCount, paintsBefore);
        EXPECT_TRUE(instance.plugin()->editor.consoleValid);
        ASSERT_EQ(instance.dispatch(vst::kOpEditClose), 1);
        EXPECT_EQ(openEditorCount(), 0);
        // Closed means no surfaces held, and the next open rebuilds from scratch.
        EXPECT_FALSE(instance.plugin()->editor.layers);
    }
}

TEST_F(EditorLifecycle, InteractionStateSurvivesAReopen) {
    Instance instance;
    // Set before the first open, so both opens and the close between them have a chance to lose
    // the values.
    instance.plugin()->editor.interaction.knobHover = 3;
    instance.plugin()->editor.interaction.valueEntry.target = 15;
    ASSERT_EQ(instance.dispatch(vst::kOpEditOpen, 0, 0, asParent(*host)), 1);
    idleFor(instance, host.get(), 50);
    ASSERT_EQ(instance.dispatch(vst::kOpEditClose), 1);
    ASSERT_EQ(instance.dispatch(vst::kOpEditOpen, 0, 0, asParent(*host)), 1);
    // Has to be read before the next idle: the reopened editor starts with no valid background,
    // and the idle that follows builds it.
    EXPECT_FALSE(instance.plugin()->editor.backgroundValid);
    EXPECT_EQ(instance.plugin()->editor.interaction.knobHover, 3);
    EXPECT_EQ(instance.plugin()->editor.interaction.valueEntry.target, 15);
    idleFor(instance, host.get(), 50);
    EXPECT_TRUE(instance.plugin()->editor.backgroundValid);
    ASSERT_EQ(instance.dispatch(vst::kOpEditClose), 1);
}

TEST_F(EditorLifecycle, OpensBeforeAnySampleRateIsSet) {
    Instance instance;
    ASSERT_EQ(instance.dispatch(vst::kOpEditOpen, 0, 0, asParent(*host)), 1);
    idleFor(instance, host.get(), 200);
    EXPECT_GT(instance.plugin()->editor.paintCount, 0);
    EXPECT_EQ(instance.dispatch(vst::kOpEditClose), 1);
}

TEST_F(EditorLifecycle, OpensAndClosesWhileAudioRuns) {
    Instance instance;
    instance.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 44100.f);
    instance.dispatch(vst::kOpMainsChanged, 0, 1);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> l(128), r(128), ol(128), orr(128);
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        double phase = 0.0;
        while (!stop.load()) {
            for (std::size_t i = 0; i < l.size(); ++i) {
                // The phase carries over from block to block, which keeps the sine continuous: 220
                // Hz at 44100 is about 200 samples a period, longer than one block of 128.
                l[i] = r[i] = 0.3f * static_cast<float>(std::sin(phase));
                phase += 2.0 * M_PI * 220.0 / 44100.0;
            }
            instance.effect()->processReplacing(instance.effect(), in, out, 128);
            // A block of 128 samples lasts about 2.9 ms at 44100, so a 1.5 ms pause leaves time
            // for the processing and a late wake-up.
            std::this_thread::sleep_for(std::chrono::microseconds(1500));
        }
    });
    for (int cycle = 0; cycle < 10; ++cycle) {
        ASSERT_EQ(instance.dispatch(vst::kOpEditOpen, 0, 0, asParent(*host)), 1);
        idleFor(instance, host.get(), 150);
        // A signal keeps the displays live long after a quiet editor would have stopped.
        const int paintsBefore = instance.plugin()->editor.paintCount;
        idleFor(instance, host.get(), 150);
        EXPECT_GT(instance.plugin()->editor.paintCount, paintsBefore);
        // Zero, not merely under the limit: the signal keeps resetting the count.
        EXPECT_EQ(instance.plugin()->editor.idleTicks, 0);
        ASSERT_EQ(instance.dispatch(vst::kOpEditClose), 1);
    }
    // Stopped only after the last close, so all ten cycles overlap with processing; the join comes
    // before the instance the thread calls into goes out of scope.
    stop.store(true);
    audio.join();
}

TEST_F(EditorLifecycle, InstanceDestroyedWithTheEditorOpen) {
    // Held by pointer so that it can be destroyed in mid-test, while the host window is still
    // there to be checked.
    auto instance = std::make_unique<Instance>();
    ASSERT_EQ(instance->dispatch(vst::kOpEditOpen, 0, 0, asParent(*host)), 1);
    idleFor(*instance, host.get(), 100);
    instance.reset();  // the host's close request with the window still open
    EXPECT_EQ(openEditorCount(), 0);
    EXPECT_TRUE(host->pump());
}

TEST_F(EditorLifecycle, ParentDestroyedBeforeTheCloseRequest) {
    Instance instance;
    ASSERT_EQ(instance.dispatch(vst::kOpEditOpen, 0, 0, asParent(*host)), 1);
    idleFor(instance, host.get(), 100);
    host->destroy();
    // No host is passed because its window is gone; these idles let the editor take in the
    // destruction before the close request.
    idleFor(instance, nullptr, 50);
    // The window went with its parent and released the layers on its way out; the
    // close request still finds it and balances the open.
    EXPECT_FALSE(instance.plugin()->editor.layers);
    EXPECT_EQ(instance.dispatch(vst::kOpEditClose), 1);
}

TEST_F(EditorLifecycle, TwoInstancesOpenAtOnce) {
    auto second = platform::HostWindow::create(1180, 680, "second host");
    ASSERT_NE(second, nullptr);
    Instance a;
    Instance b;
    ASSERT_EQ(a.dispatch(vst::kOpEditOpen, 0, 0, asParent(*host)), 1);
    ASSERT_EQ(b.dispatch(vst::kOpEditOpen, 0, 0, asParent(*second)), 1);
    EXPECT_EQ(openEditorCount(), 2);
    idleFor(a, host.get(), 60);
    idleFor(b, second.get(), 60);
    // Closing one editor must take the count from 2 to 1 and leave the other open; TearDown checks
    // that the second close brings it to 0.
    EXPECT_EQ(a.dispatch(vst::kOpEditClose), 1);
    EXPECT_EQ(openEditorCount(), 1);
    EXPECT_EQ(b.dispatch(vst::kOpEditClose), 1);
}

// The timer's idle rule, with no audio running: quiet means at most four more paints.
class EditorIdleRule : public EditorLifecycle {};

TEST_F(EditorIdleRule, QuietEditorStopsAndAHostChangeRebuildsOnce) {
    Instance instance;
    EditorState& editor = instance.plugin()->editor;
    // Quiet: the timer has counted its four idle ticks (however slowly this machine runs).
    const auto settle = [&] {
        // Polls in short steps and leaves as soon as the count reaches 4; the 1000 rounds only
        // bound the wait if it never does.
        for (int i = 0; i < 1000 && editor.idleTicks <= 3; ++i) idleFor(instance, host.get(), 5);
        ASSERT_GT(editor.idleTicks, 3);
    };
    ASSERT_EQ(instance.dispatch(vst::kOpEditOpen, 0, 0, asParent(*host)), 1);
    settle();
    // Both counts are taken after settling, so the paints and builds of the open itself are
    // already in them.
    const int settledPaints = editor.paintCount;
    const int settledBuilds = editor.consoleBuilds;
    idleFor(instance, host.get(), 300);
    EXPECT_EQ(editor.paintCount, settledPaints) << "repainting while nothing happens";

    instance.effect()->setParameter(instance.effect(), kParamDryWet, 0.25f);
    // Waiting for the rebuild has to come first: the tick count is still above 3 from the earlier
    // settling, so settle() could return at once, before the timer has seen the change.
    for (int i = 0; i < 1000 && editor.consoleBuilds == settledBuilds; ++i)
        idleFor(instance, host.get(), 5);
    settle();
    idleFor(instance, host.get(), 100);
    // Read after settling and a further idle, so a second rebuild for the same change would show.
    EXPECT_EQ(editor.consoleBuilds, settledBuilds + 1);
    const int paintsAfterChange = editor.paintCount - settledPaints;
    EXPECT_GE(paintsAfterChange, 1);
    EXPECT_LE(paintsAfterChange, 5);  // the change, then at most four idle ticks
    ASSERT_EQ(instance.dispatch(vst::kOpEditClose), 1);
}

TEST_F(EditorIdleRule, HeldMidiChordKeepsTheDisplaysLive) {
    Instance instance;
    EngineState& engine = instance.plugin()->engine;
    ASSERT_EQ(instance.dispatch(vst::kOpEditOpen, 0, 0, asParent(*host)), 1);
    // Lets the paints that follow the open die down before the note arrives.
    idleFor(instance, host.get(), 300);
    engine.targetMode = kTargetMidiLive;
    engine.midi.noteOn(60);
    // The switch of mode and the new note may cause a few paints of their own; this idle lets them
    // pass, so the count taken next grows only if the held note keeps the displays going.
    idleFor(instance, host.get(), 300);
    const int before = instance.plugin()->editor.paintCount;
    idleFor(instance, host.get(), 300);
    EXPECT_GT(instance.plugin()->editor.paintCount, before);
    EXPECT_EQ(instance.plugin()->editor.idleTicks, 0);
    engine.midi.noteOff(60);
    ASSERT_EQ(instance.dispatch(vst::kOpEditClose), 1);
}

}  // namespace
}  // namespace qv::test
