/*
 * Checks what application code sees of trackables: live targets, the snapshots copied from them,
 * the results that point at those snapshots, and the target and result implementations underneath.
 * Most fixture tests follow one path: a fake data set makes a live target, the object pool hands
 * out a snapshot filled from it, a result is set against that snapshot, and both go back to the
 * pool, where free counts show what came back. The pool and the user-data registry are
 * process-wide, so the fixture resets them around each of its tests. The plain tests at the end
 * build implementation objects directly, with a recorder standing in for the data set's side.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tracking/Api/State.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Api/Base/TrackingFrame.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/Graph/TargetHandles.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/TargetImpl.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TrackingFakes.h"

namespace
{
using namespace VRIX;
namespace IT = VRIX::ImageTargets;

// Fixture for the tests that touch the shared tracker manager or object pool. Several of them
// compare absolute free counts, such as 3 button snapshots, which hold only when nothing is left
// over from an earlier test.
class KitTrackables : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on state that
    // could not be reset.
    void SetUp() override { ASSERT_TRUE(orvex::test::ResetTrackingApi()); }
    void TearDown() override { orvex::test::ResetTrackingApi(); }

    // The error and info lines logged while f runs.
    template<class F>
    std::vector<std::string> Logged(F&& f)
    {
        // The capture is a local, so it covers just the call of f. The texts are copied into plain
        // strings because the result outlives it.
        orvex::test::KitLogCapture capture;
        f();
        std::vector<std::string> lines;
        for (const auto& line : capture.Lines())
            lines.push_back(line.text);
        return lines;
    }
};

// Ids go in out of order (9, 3, 6) and are read back by id, so a lookup must not depend on the
// order of insertion.
TEST_F(KitTrackables, UserDataByIdInsertReplaceRemove)
{
    TrackableUserDataRegistry& registry = TrackerManager::instance().userData();
    int a = 0, b = 0, c = 0;
    registry.set(9, &b);
    registry.set(3, &a);
    registry.set(6, &c);
    EXPECT_EQ(registry.get(3), &a);
    EXPECT_EQ(registry.get(9), &b);
    EXPECT_EQ(registry.get(6), &c);
    EXPECT_EQ(registry.get(4), nullptr);
    registry.set(3, &c);  // one entry, the newer pointer
    EXPECT_EQ(registry.get(3), &c);
    EXPECT_EQ(registry.entryCount(), 3u);
    // A null pointer removes the entry rather than storing null: the count falls from 3 to 2, and
    // the null for the unknown id 5 leaves it there.
    registry.set(6, nullptr);
    registry.set(5, nullptr);  // nothing to remove
    EXPECT_EQ(registry.get(6), nullptr);
    EXPECT_EQ(registry.entryCount(), 2u);
    EXPECT_EQ(registry.get(9), &b);

    // Through trackables: set on the live object, seen through snapshots.
    orvex::test::FakeTargets targets;
    ImageTargetLive& live = targets.addImageTarget("poster", 2, 1);
    EXPECT_TRUE(live.setUserData(&a));
    // The snapshot is built after the pointer was set, and reads it through the registry by id. It
    // can read user data but not change it, so the next set answers false.
    ImageTargetState snapshot(live);
    EXPECT_EQ(snapshot.getUserData(), &a);
    EXPECT_FALSE(snapshot.setUserData(&b));
    EXPECT_EQ(ImageTargetState().getUserData(), nullptr);  // no registry
}

// The snapshot is taken while the target lives and read after the target is gone. Whatever it
// answers from then on must be its own copy or something it shares ownership of.
TEST_F(KitTrackables, ASnapshotOutlivesItsLiveTarget)
{
    orvex::test::FakeTargets targets;
    ImageTargetLive& live = targets.addImageTarget("poster", 2, 1.5f, 3);
    int data = 0;
    live.setUserData(&data);
    ImageTargetState* snapshot = StateObjectPool::instance().takeImageTargetState(live);
    // Saved now because the reference to the live target dangles once destroyLive has run.
    const int32_t id = live.getId();
    targets.destroyLive(&live);

    EXPECT_EQ(snapshot->getId(), id);
    EXPECT_STREQ(snapshot->getName(), "poster");
    EXPECT_STREQ(snapshot->getUniqueTargetId(), "poster-uid");
    EXPECT_STREQ(snapshot->getMetaData(), "meta of poster");  // shared, still held
    EXPECT_EQ(snapshot->getSize().data[0], 2);
    EXPECT_EQ(snapshot->getSize().data[1], 1.5f);
    ASSERT_EQ(snapshot->getNumVirtualButtons(), 3);
    // Ids are handed out in sequence: with the target at id, its three buttons get id + 1, id + 2
    // and id + 3, so index 1 is id + 2.
    EXPECT_EQ(snapshot->getVirtualButton(1)->getId(), id + 2);  // target, then its buttons
    EXPECT_STREQ(snapshot->getVirtualButton("poster-button2")->getName(), "poster-button2");
    EXPECT_EQ(static_cast<const Rectangle*>(snapshot->getVirtualButton(2)->getArea())->getLeftTopX(), 2);
    // Indices just outside 0 to 2 and a null name answer null instead of failing, so callers can
    // probe without checking the count first.
    EXPECT_EQ(snapshot->getVirtualButton(-1), nullptr);
    EXPECT_EQ(snapshot->getVirtualButton(3), nullptr);
    EXPECT_EQ(snapshot->getVirtualButton(static_cast<const char*>(nullptr)), nullptr);
    // The live destructor erased the entry.
    EXPECT_EQ(snapshot->getUserData(), nullptr);
    // Snapshots refuse every change.
    EXPECT_FALSE(snapshot->setSize(Vec3F{{1, 1, 1}}));
    EXPECT_FALSE(snapshot->startExtendedTracking());
    EXPECT_EQ(snapshot->createVirtualButton("x", Rectangle(0, 0, 1, 1)), nullptr);
    // One release of the target's snapshot also returns the button snapshots it holds, which is
    // why three are free afterwards without a call for each.
    StateObjectPool::instance().releaseTrackable(snapshot);
    EXPECT_EQ(StateObjectPool::instance().freeCount(StateObjectPool::kVirtualButtonState), 3u);
}

// Covers two kinds of refusal: one that comes from the internal target and one that the public
// class decides itself by looking at the state of another tracker.
TEST_F(KitTrackables, ExtendedTrackingAndSizes)
{
    orvex::test::FakeTargets targets;
    ImageTargetLive& image = targets.addImageTarget("poster", 2, 1);
    orvex::test::RecordingImageTarget& internal = targets.internalImage(image);
    EXPECT_TRUE(image.startExtendedTracking());
    EXPECT_TRUE(image.isExtendedTrackingStarted());
    // The started flag follows the internal answer, not the request, so it may be cleared only
    // after the internal target has agreed to stop.
    internal.answers.stopExtendedTracking = false;  // a failed stop keeps it started
    EXPECT_FALSE(image.stopExtendedTracking());
    EXPECT_TRUE(image.isExtendedTrackingStarted());
    internal.answers.stopExtendedTracking = true;
    EXPECT_TRUE(image.stopExtendedTracking());
    EXPECT_FALSE(image.isExtendedTrackingStarted());
    // Three entries: the start, the refused stop and the accepted stop. The refused one is listed
    // too, because the call reached the internal target before it was turned down.
    EXPECT_EQ(internal.calls, (std::vector<std::string>{"startExtendedTracking", "stopExtendedTracking",
                                                        "stopExtendedTracking"}));

    // While a smart-terrain tracker runs, starting is refused with the
    // image-target text (multi and cylinder targets too), the object
    // target's own text for object targets.
    ObjectTargetLive& object = targets.addObjectTarget("box", Vec3F{{1, 2, 3}});
    CylinderTargetLive& cylinder = targets.addCylinderTarget("can", 5, 2, 2);
    // Initialising the tracker is not what blocks the targets; it has to be started, and stopping
    // it below lifts the refusal again.
    Tracker* terrain = TrackerManager::instance().initTracker(SmartTerrainTracker::getClassType());
    ASSERT_TRUE(terrain->start());
    const std::vector<std::string> lines = Logged([&] {
        EXPECT_FALSE(image.startExtendedTracking());
        EXPECT_FALSE(cylinder.startExtendedTracking());
        EXPECT_FALSE(object.startExtendedTracking());
    });
    const std::string imageText =
        "ImageTarget::startExtendedTracking(): Cannot start extended tracking because SmartTerrain is already started.";
    // One line for each refused call, in call order: image, cylinder, object. The exact count also
    // shows that no refusal logs twice.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(imageText), std::string::npos);
    EXPECT_NE(lines[1].find(imageText), std::string::npos);
    EXPECT_NE(lines[2].find("ObjectTarget::startExtendedTracking(): Cannot start"), std::string::npos);
    terrain->stop();
    EXPECT_TRUE(object.startExtendedTracking());

    // setSize: the image target needs the modify bracket, the object target
    // does not.
    ASSERT_TRUE(targets.dataSet().addActivation());
    // With the data set active the image target refuses without logging, so the empty list is part
    // of the check. The object target's refusal further down does log one line.
    EXPECT_TRUE(Logged([&] { EXPECT_FALSE(image.setSize(Vec3F{{4, 4, 0}})); }).empty());
    // The target was made as (1, 2, 3), so (2, 4, 6) is the uniform factor 2 and is taken even
    // though the data set is active.
    EXPECT_TRUE(object.setSize(Vec3F{{2, 4, 6}}));
    EXPECT_EQ(object.getSize().data[2], 6);
    // Only uniform scales of the size it was made with.
    const std::vector<std::string> refused = Logged([&] { EXPECT_FALSE(object.setSize(Vec3F{{2, 4, 6.001f}})); });
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("Unable to set size for RigidBodyTarget, scale factor not uniform."), std::string::npos);
    EXPECT_EQ(object.getSize().data[2], 6);
    EXPECT_TRUE(object.setSize(Vec3F{{0.5f, 1, 1.5f}}));
    targets.dataSet().removeActivation();
    // With the activation removed the image target takes its size directly. The check after it
    // makes sure that no modify bracket is left open by the call.
    EXPECT_TRUE(image.setSize(Vec3F{{4, 3, 0}}));
    EXPECT_EQ(image.getSize().data[1], 3);
    EXPECT_FALSE(targets.dataSet().isInModify());
}

// A cylinder's size is derived: x and z are the larger diameter and y is the upright height, which
// differs from the side length as soon as the two diameters differ.
TEST_F(KitTrackables, CylinderSizesFromTheirDimensions)
{
    orvex::test::FakeTargets targets;
    struct Case
    {
        float top, bottom, side;
        float width, height;
    };
    // For diameters 2 and 8 with side 5, the radii differ by 3, so the height is the square root
    // of 25 - 9, which is 4. Swapping top and bottom gives the same box, and equal diameters leave
    // the height at the side length.
    const Case cases[] = {{2, 2, 5, 2, 5}, {2, 8, 5, 8, 4}, {8, 2, 5, 8, 4}};
    for (const Case& c : cases)
    {
        // The arguments go in as side, top, bottom, while the table lists top, bottom, side.
        const Vec3F size = targets.addCylinderTarget("can", c.side, c.top, c.bottom).getSize();
        EXPECT_FLOAT_EQ(size.data[0], c.width);
        EXPECT_FLOAT_EQ(size.data[1], c.height);
        EXPECT_FLOAT_EQ(size.data[2], c.width);
    }
    // (16, 1, 1) on the 2 x 5 cylinder: bottom diameter 16, all scaled by 8.
    CylinderTargetLive& can = targets.addCylinderTarget("can", 5, 2, 2);
    EXPECT_TRUE(can.setSize(Vec3F{{16, 1, 1}}));
    EXPECT_FLOAT_EQ(can.getBottomDiameter(), 16);
    EXPECT_FLOAT_EQ(can.getSideLength(), 40);
    CylinderTargetState snapshot(can);
    // Both diameters are equal, so the height in the snapshot is the scaled side length, 5 times
    // 8.
    EXPECT_FLOAT_EQ(snapshot.getSize().data[1], 40);
    EXPECT_FALSE(snapshot.setSideLength(1));
    // Built on null pointers, the target still answers its getters, with 0 and false, instead of
    // reading through them.
    const CylinderTargetLive none(nullptr, 1, nullptr, nullptr, 1);
    EXPECT_EQ(none.getSideLength(), 0);
    EXPECT_FALSE(none.isExtendedTrackingStarted());
}

// Button results are matched to the snapshot's buttons by position. That is meaningful only if the
// record has as many entries as the snapshot has buttons, so a differing count drops them all
// rather than pairing some.
TEST_F(KitTrackables, ResultsPairButtonsOnlyWhenTheCountsAgree)
{
    orvex::test::FakeTargets targets;
    ImageTargetLive& live = targets.addImageTarget("poster", 2, 1, 2);
    StateObjectPool& pool = StateObjectPool::instance();
    ImageTargetState* snapshot = pool.takeImageTargetState(live);

    ImageTargets::ImageTargetResultImpl record;
    record.pose.data[9] = 7;  // x translation, after the rotation's rows
    // The record's status is a plain number that the public result translates: 1 reads as
    // EXTENDED_TRACKED here, and 0 reads as TRACKED further down.
    record.status = 1;
    record.buttonResults.pushBack(ImageTargets::VirtualButtonRecord{11, true});
    record.buttonResults.pushBack(ImageTargets::VirtualButtonRecord{12, false});
    ImageTargetResult* result = pool.takeImageTargetResult();
    result->set(snapshot, record);
    EXPECT_EQ(result->getStatus(), TrackableResult::EXTENDED_TRACKED);
    // The two poses are laid out differently: the record keeps nine rotation values and then the
    // translation, while the public matrix has rows of four. The x translation therefore moves
    // from index 9 to index 3.
    EXPECT_EQ(result->getPose().data[3], 7);  // the public pose's fourth column
    // The result answers the very snapshot it was set with, not a copy of it.
    EXPECT_EQ(&result->getTrackable(), snapshot);
    ASSERT_EQ(result->getNumVirtualButtons(), 2);
    EXPECT_TRUE(result->getVirtualButtonResult(0)->isPressed());
    // Lookup by name goes through the paired button: "poster-button1" is the snapshot's second
    // button, so it finds the result at index 1.
    EXPECT_EQ(result->getVirtualButtonResult("poster-button1"), result->getVirtualButtonResult(1));
    EXPECT_EQ(result->getVirtualButtonResult(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(&result->getVirtualButtonResult(1)->getVirtualButton(), snapshot->getVirtualButton(1));

    // A cleared result answers the default snapshot and gives its button
    // results back.
    result->clear();
    EXPECT_EQ(result->getStatus(), 0);
    EXPECT_EQ(result->getNumVirtualButtons(), 0);
    EXPECT_EQ(pool.freeCount(StateObjectPool::kVirtualButtonResult), 2u);
    EXPECT_STREQ(result->getTrackable().getName(), "");
    EXPECT_EQ(result->getTrackable().getType(), ImageTargetState::getClassType());

    // Another count: no button results at all.
    record.buttonResults.pushBack(ImageTargets::VirtualButtonRecord{13, true});
    record.status = 0;
    result->set(snapshot, record);
    EXPECT_EQ(result->getStatus(), TrackableResult::TRACKED);
    EXPECT_EQ(result->getNumVirtualButtons(), 0);

    // Object-target and marker results are always TRACKED; an empty button
    // result answers an empty button.
    ObjectTargetResult objectResult;
    ImageTargets::RigidBodyTargetResultImpl objectRecord;
    // With no snapshot given, the result falls back to a default one of its own kind, so
    // getTrackable can return a reference in this case too.
    objectResult.set(nullptr, objectRecord);
    EXPECT_EQ(objectResult.getStatus(), TrackableResult::TRACKED);
    EXPECT_EQ(objectResult.getTrackable().getType(), ObjectTargetState::getClassType());
    EXPECT_STREQ(VirtualButtonResult().getVirtualButton().getName(), "");
    pool.releaseResult(result);
    pool.releaseTrackable(snapshot);
}

// Exercises the list of button records on its own, without a tracker: out-of-range reads, growth,
// and the reset that makes a used record fit for the next frame.
TEST(KitTargetResults, ButtonResultsAppendInOrderAndGrowBy16ThenDoubling)
{
    ImageTargets::ImageTargetResultImpl result;
    EXPECT_EQ(result.getTrackableId(), -1);
    EXPECT_EQ(result.getStatus(), 0);
    EXPECT_EQ(result.getNumVirtualButtonResults(), 0);
    EXPECT_EQ(result.getVirtualButtonResult(-1), nullptr);
    EXPECT_EQ(result.getVirtualButtonResult(0), nullptr);
    // Capacity after each append: 16 from the first, then 32, then 64.
    for (int32_t i = 0; i < 40; ++i)
    {
        // Append returns the new entry already zeroed, and the caller fills it in place through
        // the pointer.
        ImageTargets::VirtualButtonRecord* entry = result.appendVirtualButtonResult();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->id, 0);
        EXPECT_FALSE(entry->pressed);
        entry->id = 100 + i;
        entry->pressed = i % 3 == 0;
        // The 16th entry (i = 15) still fits the first block. i = 16 forces 32 and i = 32 forces
        // 64, so growth happens just when the block is full.
        EXPECT_EQ(result.buttonResults.capacity(), i < 16 ? 16u : i < 32 ? 32u : 64u);
    }
    ASSERT_EQ(result.getNumVirtualButtonResults(), 40);
    EXPECT_EQ(result.getVirtualButtonResult(39)->id, 139);
    // Entry 33 was appended after the last growth, and 33 is divisible by 3, so it was stored as
    // pressed.
    EXPECT_TRUE(result.getVirtualButtonResult(33)->pressed);
    EXPECT_EQ(result.getVirtualButtonResult(40), nullptr);
    result.status = 1;
    result.trackableId = 5;
    EXPECT_EQ(result.getStatus(), 1);
    EXPECT_EQ(result.getTrackableId(), 5);
    // Reclaimed for the pool: no entries, id -1, status 0.
    result.reset();
    EXPECT_EQ(result.getNumVirtualButtonResults(), 0);
    EXPECT_EQ(result.getTrackableId(), -1);
    EXPECT_EQ(result.getStatus(), 0);
}

// Two contracts of the internal results: a type test passes for the own interface and the common
// base but not for a sibling, and a recycled result returns to the pool of its own kind in its
// reset state.
TEST(KitTargetResults, EachKindChainsToItsInterfaceAndReturnsToTheTrackersPool)
{
    IT::ImageTrackerImpl tracker;
    // These pointers hold the four results for the whole test. The objects stay alive while they
    // sit in the pool, so the address comparisons below really prove reuse and not a new object at
    // an old address.
    const SmartPtr<IT::ImageTargetResultImpl> image = tracker.takeImageTargetResult();
    const SmartPtr<IT::MultiTargetResultImpl> multi = tracker.takeMultiTargetResult();
    const SmartPtr<IT::CylinderTargetResultImpl> cylinder = tracker.takeCylinderTargetResult();
    const SmartPtr<IT::RigidBodyTargetResultImpl> object = tracker.takeRigidBodyTargetResult();
    struct Case
    {
        // A plain base pointer that owns nothing; the smart pointers above keep the object alive.
        // Going through the base means that the dynamic class has to answer the type test.
        Internal::Result* result;
        TypeId kind;
        const char* name;
    };
    const Case cases[] = {{image.get(), IT::ImageTargetResult::typeId(), "ImageTargetResultImpl"},
                          {multi.get(), IT::MultiTargetResult::typeId(), "MultiTargetResultImpl"},
                          {cylinder.get(), IT::CylinderTargetResult::typeId(), "CylinderTargetResultImpl"},
                          {object.get(), IT::RigidBodyTargetResult::typeId(), "RigidBodyTargetResultImpl"}};
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.result->typeName(), c.name);
        EXPECT_TRUE(c.result->matchesType(c.kind)) << c.name;
        EXPECT_TRUE(c.result->matchesType(Internal::Result::typeId())) << c.name;
        // Each of the four kinds is tested against the other three interfaces, so a chain that
        // wrongly includes a sibling shows up in one of twelve checks.
        for (const Case& other : cases)
        {
            if (&other != &c)
            {
                EXPECT_FALSE(c.result->matchesType(other.kind)) << c.name << " " << other.kind;
            }
        }
    }
    EXPECT_STREQ(IT::ImageTargetResult::typeId(), "ImageTargetResult");
    EXPECT_EQ(multi->getTrackableId(), -1);
    EXPECT_EQ(cylinder->getStatus(), 0);
    EXPECT_EQ(object->getTrackableId(), -1);

    // Filled, carried by a frame and recycled with it: each result goes back
    // to its own pool reset, and is the next one taken.
    image->trackableId = 3;
    image->status = 1;
    image->appendVirtualButtonResult()->pressed = true;
    multi->trackableId = 4;
    multi->status = 1;
    object->trackableId = 5;
    {
        SmartPtr<TrackingFrame> frame(new TrackingFrame());
        // The tracker is passed along with each result so that the frame knows whom to offer it to
        // when it is reset.
        for (const Case& c : cases)
            frame->addResult(c.result, &tracker);
        frame->reset();
    }
    EXPECT_EQ(tracker.pooledResultCount(), 4u);
    // Taking removes the result from the pool, and dropping the returned pointer does not put it
    // back: three takes bring the count from 4 down to 1.
    EXPECT_EQ(tracker.takeImageTargetResult().get(), image.get());
    EXPECT_EQ(image->getTrackableId(), -1);
    EXPECT_EQ(image->getStatus(), 0);
    EXPECT_EQ(image->getNumVirtualButtonResults(), 0);
    EXPECT_EQ(tracker.takeMultiTargetResult().get(), multi.get());
    EXPECT_EQ(multi->getStatus(), 0);
    EXPECT_EQ(tracker.takeRigidBodyTargetResult().get(), object.get());
    EXPECT_EQ(object->getTrackableId(), -1);
    EXPECT_EQ(tracker.pooledResultCount(), 1u);  // the cylinder's

    // Another tracker's result is not taken (the frame destroys it).
    SmartPtr<FrameMarkers::MarkerResult> marker(new FrameMarkers::MarkerResult());
    // The return value tells the caller whether the tracker has taken the result. False, here for
    // a foreign kind and for null, leaves the pool count as it was.
    EXPECT_FALSE(tracker.reclaimResult(marker.get()));
    EXPECT_FALSE(tracker.reclaimResult(nullptr));
    EXPECT_EQ(tracker.pooledResultCount(), 1u);
}

// Follows a multi target from its live parts to a snapshot and a result that each own their part
// objects, and ends by checking that releasing the outer object returns the inner ones.
TEST_F(KitTrackables, MultiTargetsCarryTheirPartsSnapshotsAndResults)
{
    orvex::test::FakeTargets targets;
    ImageTargetLive& front = targets.addImageTarget("front", 1, 1);
    ImageTargetLive& back = targets.addImageTarget("back", 1, 1);
    MultiTargetLive& multi = targets.addMultiTarget("box", {&front, &back});
    EXPECT_EQ(targets.dataSet().getNumTrackables(), 1);  // the parts are the multi target's
    EXPECT_EQ(multi.getPart("back"), &back);
    EXPECT_EQ(multi.getPart(2), nullptr);
    EXPECT_EQ(multi.getPart(static_cast<const char*>(nullptr)), nullptr);
    Matrix34F offset{};
    EXPECT_TRUE(multi.getPartOffset(1, offset));
    EXPECT_EQ(offset.data[0], 1);

    StateObjectPool& pool = StateObjectPool::instance();
    MultiTargetState* snapshot = pool.takeMultiTargetState(multi);
    for (int32_t i = 0; i < multi.getNumParts(); ++i)
    {
        Matrix34F partOffset{};
        multi.getPartOffset(i, partOffset);
        // The pool's multi-target snapshot starts without parts. The caller adds a snapshot of
        // each live part with its offset, in the live order, so that indices mean the same in
        // both.
        snapshot->addPart(pool.takeImageTargetState(*multi.partAt(i)), partOffset);
    }
    EXPECT_STREQ(snapshot->getPart(1)->getName(), "back");
    EXPECT_FALSE(snapshot->getPartOffset(2, offset));
    MultiTargetResult* result = pool.takeMultiTargetResult();
    result->set(snapshot, ImageTargets::MultiTargetResultImpl());
    ImageTargetResult* part = pool.takeImageTargetResult();
    // Just the second part gets a result. Part results are therefore a shorter list than the
    // parts, and a lookup of "front" finds nothing although that part exists.
    part->set(static_cast<const ImageTargetState*>(snapshot->getPart(1)), ImageTargets::ImageTargetResultImpl());
    result->addPartResult(part);
    // A null part result is ignored, so the count stays at 1.
    result->addPartResult(nullptr);
    EXPECT_EQ(result->getNumPartResults(), 1);
    EXPECT_EQ(result->getPartResult("back"), part);
    EXPECT_EQ(result->getPartResult("front"), nullptr);
    // Result and snapshot are released separately. The first returns the one part result with it,
    // the second the two part snapshots, which gives the counts 1 and 2.
    pool.releaseResult(result);
    pool.releaseTrackable(snapshot);
    EXPECT_EQ(pool.freeCount(StateObjectPool::kImageTargetResult), 1u);
    EXPECT_EQ(pool.freeCount(StateObjectPool::kImageTargetState), 2u);
}

// Walks the remaining pooled kinds through the same cycle: take, check the reset values, fill,
// copy for the next frame, release, and check that the reset took hold.
TEST_F(KitTrackables, WordsTerrainAndScansAsTheUpdaterFillsThem)
{
    StateObjectPool& pool = StateObjectPool::instance();

    // A word: no name, no user data, boxes by index, the mask shared by the
    // next frame's copy with the same id.
    WordState* word = pool.takeWordState();
    SmartPtr<SharedImageView> mask(new SharedImageView(new SharedImage()));
    word->fill(40, 7, Vec2F{{3, 1}}, KitWideString::fromChars("sign"), mask.get());
    word->addLetterBox(Rectangle(0, 0, 1, 1));
    word->addLetterBox(Rectangle(1, 0, 2, 1));
    EXPECT_STREQ(word->getName(), "");
    EXPECT_EQ(word->getUserData(), nullptr);
    EXPECT_EQ(word->getLength(), 4);
    EXPECT_EQ(word->getStringU()[3], u'n');
    EXPECT_EQ(word->getLetterBoundingBox(1)->getLeftTopX(), 1);
    EXPECT_EQ(word->getLetterBoundingBox(2), nullptr);
    EXPECT_EQ(word->getLetterBoundingBox(-1), nullptr);
    WordState* next = pool.takeWordState();
    // The copy points at the same mask but keeps letter boxes of its own, so it remains complete
    // when the first word is released.
    next->copyFrom(*word);
    EXPECT_EQ(next->getId(), 40);
    EXPECT_EQ(next->getMask(), word->getMask());
    EXPECT_EQ(next->getLetterBoundingBox(1)->getRightBottomX(), 2);
    pool.releaseTrackable(word);
    // A released object stays allocated inside the pool, which is what lets the test read its
    // cleared fields. Clearing the mask also drops this word's hold on the shared image.
    EXPECT_EQ(word->getMask(), nullptr);
    EXPECT_EQ(word->getId(), 0);
    EXPECT_EQ(word->getLetterBoundingBox(0), nullptr);
    pool.releaseTrackable(next);

    // A surface: the reset values, children by index, boundaries through the
    // mesh it shares with the next frame's copy.
    SurfaceState* surface = pool.takeSurfaceState();
    EXPECT_STREQ(surface->getName(), "Surface");
    EXPECT_EQ(surface->getRevision(), -1);
    // The local pose resets to the identity, not to zeros. In rows of four the diagonal lies at 0,
    // 5 and 10, and index 3 is the x translation.
    EXPECT_EQ(surface->getLocalPose().data[0], 1);
    EXPECT_EQ(surface->getLocalPose().data[5], 1);
    EXPECT_EQ(surface->getLocalPose().data[10], 1);
    EXPECT_EQ(surface->getLocalPose().data[3], 0);
    EXPECT_EQ(surface->getBoundingBox().getRightBottomX(), 0);
    EXPECT_EQ(surface->getNumChildren(), 0);
    EXPECT_EQ(surface->getNumMeshBoundaries(), 0);
    EXPECT_EQ(surface->getMeshBoundaries(), nullptr);
    auto* record = new SmartTerrain::MeshRecord();
    record->boundaries.pushBack(Vec2F{{1, 2}});
    record->boundaries.pushBack(Vec2F{{3, 4}});
    // Seven indices make two triangles: the count is the whole number of threes, and the index
    // left over is not counted.
    for (uint16_t index : {0, 1, 2, 0, 2, 3, 1})
        record->indices.pushBack(index);
    SmartPtr<Mesh> mesh(new Mesh(record));
    EXPECT_EQ(mesh->getNumTriangles(), 2);
    EXPECT_FALSE(mesh->hasUVs());
    EXPECT_EQ(mesh->getUVs(), nullptr);
    EXPECT_FALSE(mesh->hasPositions());
    EXPECT_EQ(mesh->getPositionCoordinates(), nullptr);
    surface->setId(12);
    surface->setRevision(3);
    surface->setMesh(mesh.get());
    surface->setBoundingBox(Rectangle(1, 2, 3, 4));
    EXPECT_EQ(surface->getNumMeshBoundaries(), 2);
    EXPECT_EQ(surface->getMeshBoundaries()[1].data[1], 4);

    PropState* prop = pool.takePropState();
    // The centre is read from index 0 on, the half extents from index 3 on and the rotation about
    // z from index 8. The third half extent is therefore 6.
    const float box[9] = {1, 2, 3, 4, 5, 6, 70, 80, 0.5f};
    prop->setBoundingBox(box);
    prop->setName("chair");
    prop->setParent(surface);
    surface->addChild(prop);
    EXPECT_EQ(prop->getBoundingBox().getHalfExtents().data[2], 6);
    EXPECT_EQ(prop->getBoundingBox().getRotationZ(), 0.5f);
    EXPECT_EQ(prop->getParent(), surface);
    EXPECT_EQ(prop->getNumChildren(), 0);
    EXPECT_EQ(prop->getChild(0), nullptr);
    EXPECT_EQ(prop->getUserData(), nullptr);
    EXPECT_EQ(surface->getChild(0), prop);
    EXPECT_EQ(surface->getChild(1), nullptr);

    SurfaceState* later = pool.takeSurfaceState();
    later->copyFrom(*surface);
    EXPECT_EQ(later->getId(), 12);
    EXPECT_EQ(later->getRevision(), 3);
    EXPECT_EQ(later->getMesh(), mesh.get());
    EXPECT_EQ(later->getBoundingBox().getRightBottomY(), 4);
    EXPECT_EQ(later->getNumChildren(), 0);  // children are the frame's own
    PropState* laterProp = pool.takePropState();
    laterProp->copyFrom(*prop);
    EXPECT_STREQ(laterProp->getName(), "chair");
    EXPECT_EQ(laterProp->getBoundingBox().getCenter().data[0], 1);

    // Both surface snapshots share the mesh, so releasing them must lower the count by exactly 2.
    // Comparing with the earlier count keeps the check independent of who else holds it.
    const int32_t before = mesh->getRefCount();
    pool.releaseTrackable(surface);
    pool.releaseTrackable(later);
    EXPECT_EQ(mesh->getRefCount(), before - 2);
    EXPECT_EQ(surface->getNumChildren(), 0);
    // The prop is given back by its own call; releasing the surface emptied its list of children
    // but did not replace this step.
    pool.releaseTrackable(prop);
    EXPECT_EQ(prop->getRevision(), -1);
    EXPECT_EQ(prop->getParent(), nullptr);
    EXPECT_STREQ(prop->getName(), "");
    pool.releaseTrackable(laterProp);

    // A scan: the box after reset, growth past the room made ahead, refills
    // in the same storage.
    ObjectTargetRawState* scan = pool.takeObjectTargetRawState();
    EXPECT_EQ(scan->getTag(), -1);
    EXPECT_EQ(scan->getBox().getMinimumPosition().data[0], 0);
    EXPECT_EQ(scan->getBox().getMaximumPosition().data[2], 20);
    scan->clearPoses();
    for (int i = 0; i < 250; ++i)
    {
        Matrix34F pose{};
        pose.data[3] = static_cast<float>(i);
        scan->addPose(pose);
    }
    scan->clearPoints();
    scan->addPoint(ObjectTargetRaw::Point{{{1, 2, 3}}, {{4, 5, 6}}});
    EXPECT_EQ(scan->getNumPoses(), 250);
    EXPECT_EQ(scan->getPose(249).data[3], 249);
    EXPECT_EQ(scan->getPose(250).data[3], 0);  // a zero record outside the list
    EXPECT_EQ(scan->getPose(-1).data[0], 0);
    EXPECT_EQ(scan->getPoint(0).second.data[2], 6);
    EXPECT_EQ(scan->getPoint(1).position.data[0], 0);
    EXPECT_TRUE(scan->setName("mug"));
    EXPECT_STREQ(scan->getName(), "mug");
    // Taken after the growth to 250 poses. Clearing and adding one pose must not move the storage,
    // so a later scan refills it without allocating again.
    const Matrix34F* storage = &scan->getPose(0);
    scan->clearPoses();
    scan->addPose(Matrix34F{});
    EXPECT_EQ(&scan->getPose(0), storage);  // the grown storage is kept
    pool.releaseTrackable(scan);
    EXPECT_STREQ(scan->getName(), "");
}
}

namespace
{
// An object side of a data set that records the scales it is given.
class ScaleRecorder : public ObjectTargetHandle
{
public:
    explicit ScaleRecorder(const char* name) : m_Name(name) {}
    const KitString& getName() const override { return m_Name; }
    bool setName(const KitString&) override { return false; }
    // A refused scale is not recorded, so the list holds accepted scales only.
    bool setScale(float scale) override
    {
        if (refuse)
            return false;
        scales.push_back(scale);
        return true;
    }
    // Reports the fixed first size whatever scales were accepted, so a target has to work out its
    // current size itself.
    void getExtent(float extent[3]) const override
    {
        for (int i = 0; i < 3; ++i)
            extent[i] = first[i];
    }
    void getSecondExtent(float extent[3]) const override { getExtent(extent); }
    bool setEnabled(int32_t) override { return false; }
    int32_t getEnabled() const override { return 1; }
    const KitString& getUniqueId() const override { return m_Id; }
    const SortedStringMap<KitString>& getProperties() const override { return properties; }

    float first[3] = {1, 2, 3};
    bool refuse = false;
    std::vector<float> scales;
    SortedStringMap<KitString> properties;

private:
    KitString m_Name;
    KitString m_Id{"uid"};
};
}

// The scale is measured against the size the target was made with, not the current one: going from
// (2, 4, 6) to (0.5, 1, 1.5) records 0.5 and not 0.25. The refused size in between never reaches
// the data.
TEST(KitTargetImpl, ObjectTargetsTakeOnlyUniformScalesOfTheirFirstSize)
{
    ScaleRecorder data("chair");
    ImageTargets::RigidBodyTargetImpl target(7, &data);
    EXPECT_TRUE(target.name().equals("chair"));
    EXPECT_STREQ(target.uniqueTargetId().c_str(), "uid");
    EXPECT_FLOAT_EQ(target.getSize().data[2], 3);
    EXPECT_TRUE(target.setSize(Vec3F{{2, 4, 6}}));
    EXPECT_FALSE(target.setSize(Vec3F{{2, 4, 6.001f}}));
    EXPECT_TRUE(target.setSize(Vec3F{{0.5f, 1, 1.5f}}));
    EXPECT_EQ(data.scales, (std::vector<float>{2.0f, 0.5f}));
    // A zero side made gives no ratio at all.
    ScaleRecorder flat("flat");
    flat.first[2] = 0;
    ImageTargets::RigidBodyTargetImpl sheet(8, &flat);
    // The two other sides agree on the factor 2, yet the zero side alone is enough to refuse, and
    // no scale is sent.
    EXPECT_FALSE(sheet.setSize(Vec3F{{2, 4, 0}}));
    EXPECT_TRUE(flat.scales.empty());
}

// A cylinder is kept as base dimensions and one scale. Setting any one dimension sets that scale
// for all three, and both the tracker's and the detector's data must accept it.
TEST(KitTargetImpl, CylindersScaleBothSidesFromTheirProperties)
{
    ScaleRecorder tracker("can"), detector("can");
    tracker.properties.set(KitString("sideLength"), KitString("10"));
    tracker.properties.set(KitString("topDiameter"), KitString("4"));
    tracker.properties.set(KitString("bottomDiameter"), KitString("6"));
    tracker.properties.set(KitString("userSideLength"), KitString("20"));
    // The user side length of 20 over the base of 10 gives the scale 2, so the diameters 4 and 6
    // read as 8 and 12. That scale is passed on to both sides while the target is built.
    ImageTargets::CylinderTargetImpl can(3, &tracker, &detector);
    EXPECT_TRUE(can.name().equals("can"));
    EXPECT_FLOAT_EQ(can.getSideLength(), 20);
    EXPECT_FLOAT_EQ(can.getTopDiameter(), 8);
    EXPECT_FLOAT_EQ(can.getBottomDiameter(), 12);
    // 2 over the base top diameter of 4 gives 0.5, so the side becomes 5 and the bottom 3. The
    // base values are used, not the current diameter of 8.
    EXPECT_TRUE(can.setTopDiameter(2));
    EXPECT_FLOAT_EQ(can.getSideLength(), 5);
    EXPECT_FLOAT_EQ(can.getBottomDiameter(), 3);
    EXPECT_EQ(detector.scales, (std::vector<float>{2.0f, 0.5f}));
    EXPECT_EQ(tracker.scales, detector.scales);

    // A refusing detector side (active data set) keeps the old length; a
    // refusing tracker side too, though the detector took the scale.
    detector.refuse = true;
    EXPECT_FALSE(can.setSideLength(30));
    detector.refuse = false;
    tracker.refuse = true;
    EXPECT_FALSE(can.setSideLength(30));
    EXPECT_FLOAT_EQ(can.getSideLength(), 5);
    // 30 over the base length of 10 is 3. The value comes from the second attempt, since the first
    // was refused before anything was recorded.
    EXPECT_FLOAT_EQ(detector.scales.back(), 3.0f);

    // A cone: top diameter 0.
    ScaleRecorder coneTracker("cone"), coneDetector("cone");
    coneTracker.properties.set(KitString("sideLength"), KitString("10"));
    coneTracker.properties.set(KitString("bottomDiameter"), KitString("6"));
    ImageTargets::CylinderTargetImpl cone(4, &coneTracker, &coneDetector);
    EXPECT_FLOAT_EQ(cone.getSideLength(), 0);  // no "userSideLength"
    // No scale can turn a top diameter of 0 into anything else, so 0 is accepted as already true
    // and 1 is refused.
    EXPECT_TRUE(cone.setTopDiameter(0));
    EXPECT_FALSE(cone.setTopDiameter(1));
    // Without either side nothing is read and nothing can be set.
    ImageTargets::CylinderTargetImpl bare(5, &coneTracker, nullptr);
    EXPECT_FALSE(bare.setSideLength(1));
    EXPECT_FLOAT_EQ(bare.getTopDiameter(), 0);
}

// Each class passes for itself, its kind, Trackable and BaseType, and fails for its siblings and
// for the separate Area branch. Code that casts after such a test depends on both halves.
TEST(KitTargetImpl, TypeTestsFollowEachClassesChainOnly)
{
    namespace IT = ImageTargets;
    IT::ImageTargetImpl image(1, "i", 1, 1);
    IT::MultiTargetImpl multi(2, "m");
    IT::CylinderTargetImpl cylinder(3, "c", 1, 1, 1);
    IT::RigidBodyTargetImpl object(4, "o", Vec3F{{1, 1, 1}});
    // The one object from the Area branch, used at the end to show that the separation holds in
    // the other direction as well.
    IT::Rectangle rectangle(0, 1, 1, 0);
    struct Case
    {
        const BaseType* object;
        // Two ids for each class: its own and that of the kind it implements, such as
        // "ImageTargetImpl" and "ImageTarget". Both have to match, and neither may match a
        // sibling.
        TypeId own, kind;
    };
    const Case cases[] = {{&image, IT::ImageTargetImpl::typeId(), IT::ImageTargetImpl::kindTypeId()},
                          {&multi, IT::MultiTargetImpl::typeId(), IT::MultiTargetImpl::kindTypeId()},
                          {&cylinder, IT::CylinderTargetImpl::typeId(), IT::CylinderTargetImpl::kindTypeId()},
                          {&object, IT::RigidBodyTargetImpl::typeId(), IT::RigidBodyTargetImpl::kindTypeId()}};
    for (const Case& c : cases)
    {
        EXPECT_TRUE(c.object->matchesType(c.own)) << c.own;
        EXPECT_TRUE(c.object->matchesType(c.kind)) << c.own;
        EXPECT_TRUE(c.object->matchesType(IT::Trackable::typeId())) << c.own;
        EXPECT_TRUE(c.object->matchesType(BaseType::typeId())) << c.own;
        EXPECT_FALSE(c.object->matchesType(IT::Area::typeId())) << c.own;
        // Flat: no trackable passes another kind's test.
        for (const Case& other : cases)
            if (&other != &c)
            {
                EXPECT_FALSE(c.object->matchesType(other.own)) << c.own << " " << other.own;
                EXPECT_FALSE(c.object->matchesType(other.kind)) << c.own << " " << other.kind;
            }
    }
    EXPECT_STREQ(image.typeName(), "ImageTargetImpl");
    EXPECT_STREQ(IT::ImageTargetImpl::kindTypeId(), "ImageTarget");
    EXPECT_TRUE(rectangle.matchesType(IT::Area::typeId()));
    EXPECT_FALSE(rectangle.matchesType(IT::Trackable::typeId()));
}
