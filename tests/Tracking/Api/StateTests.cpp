/*
 * Checks how State and Frame handles share one body, when pooled objects go back to
 * StateObjectPool, and what empty handles report. States are built by hand from live targets of a
 * fake dataset, through the same pool calls whose free lists the tests then count. Objects return
 * to the pool when the last handle on their State ends, so the tests use inner scopes and an
 * explicit delete to choose that moment. The pool is one shared instance, so its counts mean
 * something only after a reset of the tracking API.
 */
#include <gtest/gtest.h>

#include "Tracking/Api/Frame.h"
#include "Tracking/Api/State.h"
#include "Tracking/Base/PixelFormats.h"
#include "tests/support/TrackingFakes.h"

namespace
{
using namespace VRIX;

// Resetting on both sides of a test starts the free lists empty, so a count such as 3 comes from
// that test alone.
class KitState : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(orvex::test::ResetTrackingApi()); }
    void TearDown() override { orvex::test::ResetTrackingApi(); }

    // What the state updater does for one frame: a copy of every target,
    // results for the first two.
    static State BuildState(orvex::test::FakeTargets& targets)
    {
        State state;
        StateObjectPool& pool = StateObjectPool::instance();
        for (int32_t i = 0; i < targets.dataSet().getNumTrackables(); ++i)
        {
            auto* live = static_cast<ImageTargetLive*>(targets.dataSet().getTrackable(i));
            ImageTargetState* copy = pool.takeImageTargetState(*live);
            state.addTrackable(copy);
            if (i < 2)
            {
                ImageTargetResult* result = pool.takeImageTargetResult();
                // The result refers to the pooled copy, not the live target, so its getTrackable()
                // gives the same address as the State's own list.
                result->set(copy, ImageTargets::ImageTargetResultImpl());
                state.addTrackableResult(result);
            }
        }
        return state;
    }
};

TEST_F(KitState, ACopyOutlivesTheFirstHandle)
{
    orvex::test::FakeTargets targets;
    targets.addImageTarget("a", 1, 1, 1);
    targets.addImageTarget("b", 1, 1);
    targets.addImageTarget("c", 1, 1);
    // On the heap so that the test can end this handle while `copy` still lives. `b` stays valid
    // after the delete because the second handle keeps the shared data.
    State* first = new State(BuildState(targets));
    const State copy(*first);
    const Trackable* b = first->getTrackable(1);
    delete first;
    ASSERT_EQ(copy.getNumTrackables(), 3);
    EXPECT_EQ(copy.getTrackable(1), b);
    EXPECT_STREQ(copy.getTrackable(1)->getName(), "b");
    ASSERT_EQ(copy.getNumTrackableResults(), 2);
    EXPECT_EQ(&copy.getTrackableResult(1)->getTrackable(), b);
    // With three trackables the valid indices are 0 to 2, with two results 0 and 1. An index
    // outside, on either side, gives null.
    EXPECT_EQ(copy.getTrackable(-1), nullptr);
    EXPECT_EQ(copy.getTrackable(3), nullptr);
    EXPECT_EQ(copy.getTrackableResult(2), nullptr);
    // Nothing went back while a handle holds the data.
    EXPECT_EQ(StateObjectPool::instance().freeCount(StateObjectPool::kImageTargetState), 0u);

    // Starts as an empty handle and takes a share of the data. The self-assignment after it must
    // not lose that share.
    State assigned;
    assigned = copy;
    assigned = assigned;
    EXPECT_EQ(assigned.getTrackable(0), copy.getTrackable(0));
    EXPECT_EQ(State().getNumTrackables(), 0);
}

TEST_F(KitState, TheNextFrameReusesTheLastReturnedObjects)
{
    orvex::test::FakeTargets targets;
    targets.addImageTarget("a", 1, 1, 2);
    targets.addImageTarget("b", 1, 1);
    targets.addImageTarget("c", 1, 1);
    std::vector<const Trackable*> before;
    std::vector<const TrackableResult*> resultsBefore;
    {
        // The scope ends the only handle, which sends the copies, their buttons and the results
        // back. The saved pointers serve afterwards as addresses to compare and are not
        // dereferenced.
        const State frame = BuildState(targets);
        for (int32_t i = 0; i < frame.getNumTrackables(); ++i)
            before.push_back(frame.getTrackable(i));
        for (int32_t i = 0; i < frame.getNumTrackableResults(); ++i)
            resultsBefore.push_back(frame.getTrackableResult(i));
    }
    StateObjectPool& pool = StateObjectPool::instance();
    EXPECT_EQ(pool.freeCount(StateObjectPool::kImageTargetState), 3u);
    // Both come from "a", the one target made with two buttons. Button copies have a free list of
    // their own.
    EXPECT_EQ(pool.freeCount(StateObjectPool::kVirtualButtonState), 2u);
    // Given back in order a, b, c: taken again c, b, a.
    const State next = BuildState(targets);
    ASSERT_EQ(next.getNumTrackables(), 3);
    // The free list is last in, first out: the copy of "c" went back last, so the first take, now
    // for "a", gets it.
    EXPECT_EQ(next.getTrackable(0), before[2]);
    EXPECT_EQ(next.getTrackable(1), before[1]);
    EXPECT_EQ(next.getTrackable(2), before[0]);
    // Results follow the same rule: 0 and 1 went back in that order, so 1 is taken first.
    EXPECT_EQ(next.getTrackableResult(0), resultsBefore[1]);
    EXPECT_STREQ(next.getTrackable(0)->getName(), "a");  // re-made from its live target
    // This object last stood for "c", which had no buttons. Taking it must refill everything from
    // the live target, or old contents would show through.
    EXPECT_EQ(static_cast<const ImageTargetState*>(next.getTrackable(0))->getNumVirtualButtons(), 2);
    EXPECT_EQ(pool.freeCount(StateObjectPool::kImageTargetState), 0u);
    EXPECT_EQ(pool.freeCount(StateObjectPool::kVirtualButtonState), 0u);
}

TEST_F(KitState, ThePoolGivesBackByExactTypeOnly)
{
    StateObjectPool& pool = StateObjectPool::instance();
    // Null is accepted by both release calls and adds nothing to a list.
    pool.releaseTrackable(nullptr);
    pool.releaseResult(nullptr);
    orvex::test::FakeTargets targets;
    ImageTargetLive& live = targets.addImageTarget("a", 1, 1);
    pool.releaseTrackable(&live);  // a live target is not a pooled kind
    for (int32_t kind = 0; kind < StateObjectPool::kKindCount; ++kind)
        EXPECT_EQ(pool.freeCount(kind), 0u) << kind;
    // Every kind goes to its own list.
    pool.releaseTrackable(pool.takeWordState());
    pool.releaseTrackable(pool.takeSurfaceState());
    pool.releaseTrackable(pool.takePropState());
    pool.releaseTrackable(pool.takeObjectTargetRawState());
    pool.releaseTrackable(pool.takeCylinderTargetState(targets.addCylinderTarget("c", 1, 1, 1)));
    pool.releaseTrackable(pool.takeObjectTargetState(targets.addObjectTarget("o", Vec3F{{1, 1, 1}})));
    pool.releaseResult(pool.takeCylinderTargetResult());
    pool.releaseResult(pool.takeObjectTargetResult());
    pool.releaseResult(pool.takeMarkerResult());
    pool.releaseResult(pool.takeWordResult());
    pool.releaseResult(pool.takeSurfaceResult());
    pool.releaseResult(pool.takePropResult());
    pool.releaseResult(pool.takeObjectTargetRawResult());
    for (StateObjectPool::Kind kind :
         {StateObjectPool::kWordState, StateObjectPool::kSurfaceState, StateObjectPool::kPropState,
          StateObjectPool::kObjectTargetRawState, StateObjectPool::kCylinderTargetState,
          StateObjectPool::kObjectTargetState, StateObjectPool::kCylinderTargetResult,
          StateObjectPool::kObjectTargetResult, StateObjectPool::kMarkerResult, StateObjectPool::kWordResult,
          StateObjectPool::kSurfaceResult, StateObjectPool::kPropResult, StateObjectPool::kObjectTargetRawResult})
        EXPECT_EQ(pool.freeCount(kind), 1u) << kind;
    // The pool's end deletes them; a later State finds a new pool.
    StateObjectPool::destroy();
    EXPECT_EQ(StateObjectPool::instance().freeCount(StateObjectPool::kWordState), 0u);
}

// A shared image whose destruction the test sees.
struct WatchedImage : SharedImage
{
    // The counter is held by reference and must outlive the image. The test declares it before the
    // tracking frame that owns the images.
    explicit WatchedImage(int& deletions) : deletions(deletions) {}
    ~WatchedImage() override { ++deletions; }
    int& deletions;
};

TEST_F(KitState, FramesAndImages)
{
    // A Frame without a body reports -1 images, while a body without images reports 0; callers can
    // tell the two apart.
    const Frame empty;
    EXPECT_EQ(empty.getIndex(), -1);
    EXPECT_EQ(empty.getNumImages(), -1);
    EXPECT_EQ(empty.getTimeStamp(), 0.0);
    EXPECT_EQ(empty.getImage(0), nullptr);
    EXPECT_EQ(State().getFrame().getNumImages(), -1);

    int deletions = 0;
    // 42 comes back as the frame index, and 2'500'000'000 nanoseconds as a time stamp of 2.5
    // seconds.
    ARCameraFrame_ platform{0, 42, 2'500'000'000, 0, nullptr};
    SmartPtr<TrackingFrame> tracking(new TrackingFrame());
    tracking->setPlatformFrame(&platform);
    // The public formats read back as 4, 8 and, for the last value, 0: a format without a public
    // counterpart.
    const uint32_t formats[] = {kPixelFormatGrayscale, kPixelFormatNV21, 0x10001105};
    for (uint32_t format : formats)
    {
        auto* image = new WatchedImage(deletions);
        // An 8 by 4 picture in a 16 wide buffer keeps picture width and buffer width
        // distinguishable below.
        ASSERT_TRUE(image->allocate(KitSize{8, 4}, KitSize{16, 4}, format, 16));
        tracking->addImage(image);
    }
    {
        Frame frame;
        FrameBody::makeFrame(frame, tracking.get());
        Frame second(frame);
        Frame third;
        third = second;
        third = third;
        // Copies and assignments share one body, and self-assignment leaves it in place.
        EXPECT_EQ(third.body(), frame.body());
        EXPECT_EQ(frame.getIndex(), 42);
        EXPECT_DOUBLE_EQ(frame.getTimeStamp(), 2.5);
        ASSERT_EQ(frame.getNumImages(), 3);
        EXPECT_EQ(frame.getImage(0)->getFormat(), 4);
        EXPECT_EQ(frame.getImage(1)->getFormat(), 8);
        EXPECT_EQ(frame.getImage(2)->getFormat(), 0);
        EXPECT_EQ(frame.getImage(0)->getWidth(), 8);
        EXPECT_EQ(frame.getImage(0)->getBufferWidth(), 16);
        EXPECT_EQ(frame.getImage(0)->getStride(), 16);
        EXPECT_EQ(frame.getImage(-1), nullptr);
        EXPECT_EQ(frame.getImage(3), nullptr);
        State state;
        state.setFrame(frame);
        EXPECT_EQ(state.getFrame().getIndex(), 42);
    }
    // The last handle went: the images were let go once; the tracking frame
    // still holds its own references.
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(tracking->image(0)->getRefCount(), 1);
    // This drops the last reference to the tracking frame, and with it the last one to each of the
    // three images.
    tracking.reset();
    EXPECT_EQ(deletions, 3);
    // A tracking frame without camera images: no images (not -1), also in
    // a reused body that held three.
    {
        SmartPtr<TrackingFrame> bare(new TrackingFrame());
        Frame frame;
        FrameBody::makeFrame(frame, bare.get());
        EXPECT_EQ(frame.getNumImages(), 0);
        EXPECT_EQ(frame.getImage(0), nullptr);
        // One of two handles goes; the body stays with the other.
        Frame second(frame);
        frame = Frame();
        EXPECT_EQ(second.getNumImages(), 0);
        // The view has the address of the one inside `bare`, so the body refers to the tracking
        // frame's data and does not copy it.
        EXPECT_EQ(second.body()->frameView(), &bare->frameView());
    }
    // An Image around null answers with zeros and a null pointer, so reading it needs no check
    // first.
    const Image none(nullptr);
    EXPECT_EQ(none.getWidth(), 0);
    EXPECT_EQ(none.getPixels(), nullptr);
    EXPECT_EQ(none.getFormat(), 0);
}
}
