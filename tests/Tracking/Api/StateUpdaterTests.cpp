/*
 * Drives StateUpdater with fake camera frames and checks the State it makes: copies of the active
 * trackables plus results matched from the frame's attributes. Most tests load a signed dataset,
 * add result records for chosen targets, run one update and read the returned State through its
 * ids and pointers. Others follow what lasts from one update to the next, namely statistics
 * events, pooled objects, word and surface ids and the registered listener. The API is reset and
 * the dataset key installed before a dataset can load. The updater holds on to its current State
 * between frames, which shapes both the listener order and the number of pooled objects in use.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/StateHolder.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Services/Diagnostics.h"
#include "tests/support/DiagSession.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingFakes.h"

namespace
{
using namespace VRIX;
using orvex::test::FakeCameraFrame;
using orvex::test::ImageTargetElement;
namespace IT = VRIX::ImageTargets;

// poster (2 buttons), box (parts left and right), can, toy.
const std::string kElements = ImageTargetElement("poster", 2) + ImageTargetElement("left") +
                              ImageTargetElement("right") +
                              "    <MultiTarget name=\"box\"><Part name=\"left\"/><Part name=\"right\" "
                              "translation=\"0 2 0\"/></MultiTarget>\n"
                              "    <CylinderTarget name=\"can\" sideLength=\"2\" topDiameter=\"1\" "
                              "bottomDiameter=\"1\"/>\n    <ObjectTarget name=\"toy\" size=\"1 2 3\"/>\n";

// Holds an initialised ObjectTracker and a folder for signed dataset files. The reset comes first,
// then the key that loading needs, then the tracker. m_Tracker belongs to the manager and must not
// be used after the reset in TearDown.
class KitStateUpdater : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        m_Tracker = static_cast<ObjectTracker*>(TrackerManager::instance().initTracker(ObjectTracker::getClassType()));
        ASSERT_NE(m_Tracker, nullptr);
    }
    void TearDown() override
    {
        orvex::test::RemoveDataSetKey();
        orvex::test::ResetTrackingApi();
    }

    // A loaded and activated dataset of the elements.
    DataSetImpl* Active(const std::string& name, const std::string& elements = kElements)
    {
        // The checks below are EXPECT, not ASSERT, because a fatal gtest assertion can stand only
        // in a function that returns void. After a failure the pointer is therefore still
        // returned.
        auto* dataSet = static_cast<DataSetImpl*>(m_Tracker->createDataSet());
        EXPECT_TRUE(dataSet->load(m_Folder.writeSigned(name, elements).c_str(), 2));
        EXPECT_TRUE(m_Tracker->activateDataSet(dataSet));
        return dataSet;
    }

    static State Update(const FakeCameraFrame& frame)
    {
        // The returned State is a handle of its own, so a test can keep it and compare it after
        // later updates have replaced the current one.
        StateUpdater::instance().update(frame.get());
        return StateUpdater::instance().getState();
    }

    template<class Live>
    static const IT::TrackableImpl* Internal(Trackable* live)
    {
        // An unchecked cast: the template argument must be the real class of the trackable, such
        // as ImageTargetLive for "poster". Result records name the internal target's id, which is
        // reached this way.
        return static_cast<Live*>(live)->target();
    }

    // The result whose snapshot has the id, or null.
    static const TrackableResult* ResultFor(const State& state, int32_t id)
    {
        // Searches by id, so the tests don't depend on the order in which results are listed.
        for (int32_t i = 0; i < state.getNumTrackableResults(); ++i)
            if (state.getTrackableResult(i)->getTrackable().getId() == id)
                return state.getTrackableResult(i);
        return nullptr;
    }

    orvex::test::SignedDataSetFolder m_Folder;
    ObjectTracker* m_Tracker = nullptr;
};

TEST_F(KitStateUpdater, AFrameWithoutAttributesCopiesEveryActiveTrackable)
{
    DataSetImpl* dataSet = Active("a");
    FakeCameraFrame frame(7);
    frame.addImage(kPixelFormatGrayscale, 16, 8);
    frame.addImage(kPixelFormatNV21, 16, 8);
    const State state = Update(frame);
    EXPECT_EQ(state.getFrame().getIndex(), 7);
    ASSERT_EQ(state.getFrame().getNumImages(), 2);
    EXPECT_EQ(state.getFrame().getImage(1)->getFormat(), 8);
    // The State keeps the camera input itself, not a copy; both sides are compared as the same
    // base pointer.
    EXPECT_EQ(state.getCameraInput().get(), static_cast<KitRefCounted*>(frame.get()));
    EXPECT_EQ(state.getNumTrackableResults(), 0);
    // The file names six targets, but "left" and "right" are parts of "box" and appear under it,
    // which leaves poster, box, can and toy.
    ASSERT_EQ(state.getNumTrackables(), 4);
    // The copies stand in the order of the dataset's own list, so index i matches on both sides.
    const uint16_t kinds[] = {ImageTargetState::getClassType(), MultiTargetState::getClassType(),
                              CylinderTargetState::getClassType(), ObjectTargetState::getClassType()};
    for (int32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(state.getTrackable(i)->getType(), kinds[i]);
        EXPECT_EQ(state.getTrackable(i)->getId(), dataSet->getTrackable(i)->getId());
    }
    const auto* box = static_cast<const MultiTargetState*>(state.getTrackable(1));
    ASSERT_EQ(box->getNumParts(), 2);
    EXPECT_STREQ(box->getPart(1)->getName(), "right");
    Matrix34F offset{};
    ASSERT_TRUE(box->getPartOffset(1, offset));
    // The matrix is three rows of four, with the translation in elements 3, 7 and 11. The part's
    // "0 2 0" therefore puts 2 in element 7.
    EXPECT_EQ(offset.data[7], 2.0f);
    EXPECT_EQ(static_cast<const ImageTargetState*>(state.getTrackable(0))->getNumVirtualButtons(), 2);

    // A null input is a frame without anything.
    StateUpdater::instance().update(nullptr);
    // The trackables come from the active dataset and not from the frame, so all four are still
    // copied; the Frame has no body and reports -1 images.
    EXPECT_EQ(StateUpdater::instance().getState().getNumTrackables(), 4);
    EXPECT_EQ(StateUpdater::instance().getState().getFrame().getNumImages(), -1);
    // Replaces the current State with an empty one, without the dataset being deactivated.
    StateUpdater::instance().clearState();
    EXPECT_EQ(StateUpdater::instance().getState().getNumTrackables(), 0);
}

TEST_F(KitStateUpdater, OneResultPerTrackableFromTheFirstAttribute)
{
    DataSetImpl* dataSet = Active("a");
    Trackable* poster = dataSet->getTrackable(0);
    Trackable* can = dataSet->getTrackable(2);
    Trackable* toy = dataSet->getTrackable(3);
    FakeCameraFrame frame;
    // The record carries the poster's id but the class of a multi target. A match needs both class
    // and id, so it gives the poster no result.
    frame.add<IT::MultiTargetResultImpl>().trackableId = Internal<ImageTargetLive>(poster)->id();  // another class
    frame.add<FrameMarkers::MarkerResult>();                                              // no marker tracker
    frame.get()->addAttribute(new AttributeVec3F(nullptr, 0));                            // no tracker's class
    // Two records for one target: the first wins. The number becomes the x translation, so the
    // poster must read 1 and not 2.
    frame.addTargetResult<IT::ImageTargetResultImpl>(Internal<ImageTargetLive>(poster), 1);
    frame.addTargetResult<IT::ImageTargetResultImpl>(Internal<ImageTargetLive>(poster), 2);
    frame.addTargetResult<IT::CylinderTargetResultImpl>(Internal<CylinderTargetLive>(can), 3, true);
    frame.addTargetResult<IT::RigidBodyTargetResultImpl>(Internal<ObjectTargetLive>(toy), 4, true);
    // The id is overwritten with one that belongs to no target, so the record is passed over
    // without disturbing the others.
    frame.addTargetResult<IT::ImageTargetResultImpl>(Internal<ImageTargetLive>(poster), 5).trackableId = 99999;
    const State state = Update(frame);
    // Eight attributes go in; poster, can and toy come out with one result each.
    ASSERT_EQ(state.getNumTrackableResults(), 3);
    const TrackableResult* first = ResultFor(state, poster->getId());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getPose().data[3], 1.0f);
    EXPECT_EQ(first->getStatus(), TrackableResult::TRACKED);
    // The result points at the copy in the same State, so both stay valid exactly as long as that
    // State does.
    EXPECT_EQ(&first->getTrackable(), state.getTrackable(0));
    EXPECT_EQ(ResultFor(state, can->getId())->getStatus(), TrackableResult::EXTENDED_TRACKED);
    EXPECT_EQ(ResultFor(state, toy->getId())->getStatus(), TrackableResult::TRACKED);  // objects never extend
    EXPECT_EQ(ResultFor(state, toy->getId())->getPose().data[3], 4.0f);
}

TEST_F(KitStateUpdater, MultiTargetPartsAndVirtualButtons)
{
    DataSetImpl* dataSet = Active("a");
    auto* poster = static_cast<ImageTargetLive*>(dataSet->getTrackable(0));
    auto* box = static_cast<MultiTargetLive*>(dataSet->getTrackable(1));
    {
        // Found without its parts: no part results, the part copies still there.
        FakeCameraFrame frame;
        frame.addTargetResult<IT::MultiTargetResultImpl>(box->target(), 1, true);
        // One record for a target with two buttons. The poster still gets its result, but the
        // button list is left empty and not half filled.
        frame.addTargetResult<IT::ImageTargetResultImpl>(poster->target()).buttonResults.pushBack({0, true});
        const State state = Update(frame);
        ASSERT_EQ(state.getNumTrackables(), 4);  // the parts are not listed themselves
        const auto* multi = static_cast<const MultiTargetResult*>(ResultFor(state, box->getId()));
        ASSERT_NE(multi, nullptr);
        EXPECT_EQ(multi->getStatus(), TrackableResult::EXTENDED_TRACKED);
        EXPECT_EQ(multi->getNumPartResults(), 0);
        // Part copies belong to the multi target's snapshot and are there whether or not a part
        // was found in this frame.
        EXPECT_EQ(static_cast<const MultiTargetState&>(multi->getTrackable()).getNumParts(), 2);
        // One button record for two buttons: no button results.
        const auto* image = static_cast<const ImageTargetResult*>(ResultFor(state, poster->getId()));
        EXPECT_EQ(image->getNumVirtualButtons(), 0);
    }
    FakeCameraFrame frame;
    // The part's record comes ahead of the one for its multi target, so parts have to be gathered
    // independently of attribute order.
    frame.addTargetResult<IT::ImageTargetResultImpl>(box->partAt(1)->target(), 2);  // before its multi target
    frame.addTargetResult<IT::MultiTargetResultImpl>(box->target(), 1);
    IT::ImageTargetResultImpl& image = frame.addTargetResult<IT::ImageTargetResultImpl>(poster->target());
    image.buttonResults.pushBack({0, false});
    image.buttonResults.pushBack({1, true});
    const State state = Update(frame);
    const auto* multi = static_cast<const MultiTargetResult*>(ResultFor(state, box->getId()));
    // Only found parts are listed, so a part result's index is not the part's index: "right" is
    // part 1 but part result 0.
    ASSERT_EQ(multi->getNumPartResults(), 1);
    EXPECT_STREQ(multi->getPartResult(0)->getTrackable().getName(), "right");
    // Looking up by name avoids that index difference, and a part that was not found gives null.
    EXPECT_EQ(multi->getPartResult("right")->getPose().data[3], 2.0f);
    EXPECT_EQ(multi->getPartResult("left"), nullptr);
    const auto* buttons = static_cast<const ImageTargetResult*>(ResultFor(state, poster->getId()));
    // Now the records match the buttons in number, so both get a result: button 0 released, button
    // 1 pressed.
    ASSERT_EQ(buttons->getNumVirtualButtons(), 2);
    EXPECT_FALSE(buttons->getVirtualButtonResult(0)->isPressed());
    EXPECT_TRUE(buttons->getVirtualButtonResult(1)->isPressed());
    EXPECT_EQ(buttons->getVirtualButtonResult(1)->getVirtualButton().getId(), poster->getVirtualButton(1)->getId());
}

TEST_F(KitStateUpdater, TheStatisticsEventsInOrder)
{
    DataSetImpl* dataSet = Active("a");
    auto* poster = static_cast<ImageTargetLive*>(dataSet->getTrackable(0));
    auto* box = static_cast<MultiTargetLive*>(dataSet->getTrackable(1));
    ASSERT_TRUE(m_Tracker->start());
    // From here on: the tracker's start is not among the events.
    orvex::test::DiagSession diagnostics(orvex::test::DiagSession::Roomy(), false);
    ASSERT_TRUE(diagnostics.started());
    // Ids are given at run time, so they are read here and put into the expected texts later.
    const int32_t p = poster->getId(), b0 = poster->getVirtualButton(0)->getId(),
                  b1 = poster->getVirtualButton(1)->getId(), m = box->getId();
    // Builds one frame per step. Button 1 is never pressed, so the press events below can come
    // only from button 0.
    auto frameWith = [&](bool posterFound, bool pressed, bool boxFound) {
        auto frame = std::make_unique<FakeCameraFrame>();
        if (posterFound)
        {
            IT::ImageTargetResultImpl& image = frame->addTargetResult<IT::ImageTargetResultImpl>(poster->target());
            image.buttonResults.pushBack({0, pressed});
            image.buttonResults.pushBack({1, false});
        }
        if (boxFound)
            frame->addTargetResult<IT::MultiTargetResultImpl>(box->target());
        return frame;
    };
    // The events come from comparing a frame with the one before. A trackable's first sight gives
    // 21, and 22 for each button; the change from released to pressed gives 30, and back gives 31.
    // A target that goes missing gives 12 and its return gives 11, with no second 21.
    Update(*frameWith(true, false, true));   // 21 poster, 21 box and its parts, 22 22
    Update(*frameWith(true, true, true));    // 30
    Update(*frameWith(true, false, false));  // 31, 12 box
    Update(*frameWith(false, false, false)); // 12 poster
    Update(*frameWith(true, false, false));  // 11 poster
    // Gives event 27 at once, but the targets' own 10 events wait for the next update, which finds
    // them gone.
    ASSERT_TRUE(m_Tracker->deactivateDataSet(dataSet));
    Update(FakeCameraFrame());               // 10 parts of box, 10 box, 10 poster
    // Poster and box were each lost once, which makes 2 lost; they were found together in the
    // first two frames, which makes 2 at once.
    m_Tracker->stop();                       // 6 (2 lost, 2 at once)

    std::vector<std::string> seen;
    // Turns each record into one text, the id followed by its values with strings in quotes, so
    // that a single comparison checks contents and order and prints both lists on failure.
    for (const DiagRecord& record : GetDiagRecorder().records())
    {
        std::string text = std::to_string(record.id);
        for (const DiagValue& value : record.values)
            text += " " + (value.type == kDiagString ? "'" + std::string(value.text.c_str()) + "'"
                                                      : std::to_string(value.value));
        seen.push_back(text);
    }
    const int32_t l = box->partAt(0)->getId(), r = box->partAt(1)->getId();
    auto id = [](int32_t v) { return std::to_string(v); };
    // Order counts within a frame too. On arrival the box comes before its parts; on removal the
    // parts come before the box, and the poster comes last.
    const std::vector<std::string> expected{
        "21 '' 1 " + id(p) + " 'poster'",
        "21 '' 2 " + id(m) + " ''",
        "21 '' 1 " + id(l) + " 'left'",
        "21 '' 1 " + id(r) + " 'right'",
        "22 '' " + id(b0) + " " + id(p),
        "22 '' " + id(b1) + " " + id(p),
        "30 " + id(b0),
        "12 " + id(m),
        "31 " + id(b0),
        "12 " + id(p),
        "11 " + id(p),
        "27 " + id(dataSet->id()),
        "10 " + id(l),
        "10 " + id(r),
        "10 " + id(m),
        "10 " + id(p),
        "6 2 2",
    };
    EXPECT_EQ(seen, expected);
    // Starts at 9 so that a 0 afterwards proves the call wrote it. Taking the counters clears
    // them, and the stop had already done so for event 6.
    uint32_t lost = 9, most = 9;
    TrackableStatistics::instance().takeTargetCounters(lost, most);
    EXPECT_EQ(lost, 0u);  // the stop took them
    // The 10 events went with removing the entries, so nothing is left over from the deactivated
    // dataset.
    EXPECT_EQ(TrackableStatistics::instance().entryCount(), 0);
}

TEST_F(KitStateUpdater, TheListenerIsServedBeforeTheStateBecomesCurrent)
{
    Active("a");
    orvex::test::RecordingStateHolder holder;
    // The updater is given the address of a local object, so the listener has to be taken off
    // again before the test ends.
    EXPECT_EQ(StateUpdater::instance().setStateHolder(&holder), 1);
    FakeCameraFrame first(1), second(2);
    Update(first);
    Update(second);
    ASSERT_EQ(holder.pushed.size(), 2u);
    EXPECT_EQ(holder.pushed[1].getFrame().getIndex(), 2);
    EXPECT_EQ(holder.currentAtPush[0].getNumTrackables(), 0);  // still the empty State
    // During the push of frame 2 the updater still answers with frame 1. A listener that wants the
    // new frame must use the State it is handed, not getState().
    EXPECT_EQ(holder.currentAtPush[1].getFrame().getIndex(), 1);
    EXPECT_EQ(StateUpdater::instance().getState().getFrame().getIndex(), 2);
    // The holder keeps the newest two, oldest first.
    EXPECT_EQ(holder.queuedCount(), 2);
    // A third State pushes out the oldest: the queue goes from 1, 2 to 2, 3, so the pop that
    // follows yields 2.
    Update(FakeCameraFrame(3));
    ASSERT_TRUE(holder.popToCurrent());
    EXPECT_EQ(holder.currentState().getFrame().getIndex(), 2);
    EXPECT_TRUE(holder.hasCurrentState());
    // Frame 3 is the one State still queued, and a buffer size of 0 doesn't throw it away. One
    // more pop works and the next one finds the queue empty.
    holder.setBufferSize(0);
    EXPECT_EQ(holder.queuedCount(), 1);
    ASSERT_TRUE(holder.popToCurrent());
    EXPECT_FALSE(holder.popToCurrent());
    // Null takes the listener off: frame 4 is processed, but the count of pushed States stays at
    // 3.
    StateUpdater::instance().setStateHolder(nullptr);
    Update(FakeCameraFrame(4));
    EXPECT_EQ(holder.pushed.size(), 3u);

    // Through the camera-frame registration.
    ASSERT_TRUE(StateUpdater::instance().registerWithCamera());
    EXPECT_TRUE(DeliverCameraFrame(FakeCameraFrame(5).get()));
    EXPECT_EQ(StateUpdater::instance().getState().getFrame().getIndex(), 5);
    // Ends the camera registration and empties the current State, so the delivery that follows
    // finds no receiver and returns false.
    StateUpdater::instance().reset();
    EXPECT_FALSE(DeliverCameraFrame(FakeCameraFrame(6).get()));
    EXPECT_EQ(StateUpdater::instance().getState().getNumTrackables(), 0);
}

TEST_F(KitStateUpdater, AWarmPoolHandsBackTheSameObjects)
{
    DataSetImpl* dataSet = Active("a");
    FakeCameraFrame frame;
    frame.addTargetResult<IT::ImageTargetResultImpl>(Internal<ImageTargetLive>(dataSet->getTrackable(0)));
    frame.addTargetResult<IT::MultiTargetResultImpl>(Internal<MultiTargetLive>(dataSet->getTrackable(1)));
    // Every pooled object of a State: copies (with part copies), results.
    auto addresses = [](const State& state) {
        // A set, so an object used twice in one State would lower the count. The poster's button
        // copies are not collected.
        std::set<const void*> found;
        for (int32_t i = 0; i < state.getNumTrackables(); ++i)
        {
            const Trackable* copy = state.getTrackable(i);
            found.insert(copy);
            if (copy->getType() == MultiTargetState::getClassType())
                for (int32_t p = 0; p < static_cast<const MultiTargetState*>(copy)->getNumParts(); ++p)
                    found.insert(static_cast<const MultiTargetState*>(copy)->getPart(p));
        }
        for (int32_t i = 0; i < state.getNumTrackableResults(); ++i)
            found.insert(state.getTrackableResult(i));
        return found;
    };
    std::set<const void*> known;
    for (int i = 0; i < 3; ++i)
    {
        // The State returned by Update is a temporary that ends with this statement. From then on
        // the updater's own handle alone keeps the objects out of the pool.
        const std::set<const void*> warm = addresses(Update(frame));
        known.insert(warm.begin(), warm.end());
    }
    // The updater keeps one State: two frames' objects, then only those again.
    EXPECT_EQ(known.size(), 2u * 8u);
    for (int i = 0; i < 6; ++i)
    {
        const std::set<const void*> now = addresses(Update(frame));
        // From here on each frame must be made up of eight different objects out of those sixteen.
        // A new address would mean that the pool had to allocate, or that something had not been
        // returned.
        EXPECT_EQ(now.size(), 8u);
        for (const void* object : now)
            EXPECT_EQ(known.count(object), 1u) << i;
    }
}

TEST_F(KitStateUpdater, EveryTrackerContributes)
{
    TrackerManager& manager = TrackerManager::instance();
    // No dataset is active, so the ObjectTracker from SetUp adds nothing and the counts below come
    // from the four trackers started here.
    auto* markers = static_cast<MarkerTracker*>(manager.initTracker(MarkerTracker::getClassType()));
    ASSERT_NE(manager.initTracker(TextTracker::getClassType()), nullptr);
    ASSERT_NE(manager.initTracker(SmartTerrainTracker::getClassType()), nullptr);
    ASSERT_NE(manager.initTracker(ObjectTargetRawBuilder::getClassType()), nullptr);
    // Both markers are copied into each State, but the frames report marker 3 alone, so marker 4
    // stays without a result.
    MarkerLive* marker = markers->createFrameMarker(3, "m3", Vec2F{{1, 1}});
    markers->createFrameMarker(4, "m4", Vec2F{{1, 1}});
    ASSERT_NE(marker, nullptr);
    orvex::test::DiagSession diagnostics(orvex::test::DiagSession::Roomy(), false);
    ASSERT_TRUE(diagnostics.started());

    // One mesh record is shared by both frames, so together with the unchanged revision the
    // surface has no reason to take a new mesh.
    SmartPtr<SmartTerrain::MeshRecord> mesh(new SmartTerrain::MeshRecord());
    mesh->boundaries.pushBack(Vec2F{{-1, 2}});
    mesh->boundaries.pushBack(Vec2F{{3, -4}});
    // Calls differ in the frame index alone. The tracker ids inside stay the same, which lets the
    // test see whether public ids are kept from frame to frame.
    auto frameAt = [&](int32_t index) {
        auto frame = std::make_unique<FakeCameraFrame>(index);
        frame->add<FrameMarkers::MarkerResult>().markerId = 3;
        TextDetection::WordResult& word = frame->add<TextDetection::WordResult>();
        word.id = 11;
        word.text.assignChars("hello");
        word.letterBoxes.pushBack(Vec4F{{1, 2, 3, 4}});
        word.status = 2;
        SmartTerrain::SmartTerrainResult& surface = frame->add<SmartTerrain::SmartTerrainResult>();
        surface.objectId = 50;
        surface.revision = 1;
        surface.mesh = mesh;
        surface.tracked = true;
        SmartTerrain::SmartTerrainObjectResult& prop = frame->add<SmartTerrain::SmartTerrainObjectResult>();
        prop.objectId = 60;
        // Names the surface's objectId, 50, which is what links the prop to its parent.
        prop.parentId = 50;
        prop.revision = 1;
        prop.boundingBox[0] = 5;
        SmartTerrain::ObjectTargetRawResult& scan = frame->add<SmartTerrain::ObjectTargetRawResult>();
        scan.dataPresent = true;
        scan.keyframes.pushBack(Matrix34F{});
        scan.points.pushBack(SmartTerrain::RawPoint{Vec3F{{1, 2, 3}}, Vec3F{{4, 5, 6}}});
        return frame;
    };
    // Both States stay alive, so the second cannot reuse objects of the first; equal ids or meshes
    // are then really carried over and not the same object seen twice.
    const State first = Update(*frameAt(1));
    const State second = Update(*frameAt(2));
    for (const State* state : {&first, &second})
    {
        // Two markers, a word, a surface, a prop and the scan.
        ASSERT_EQ(state->getNumTrackables(), 6);
        ASSERT_EQ(state->getNumTrackableResults(), 4);  // marker 3, word, surface, scan (the prop is not tracked)
    }
    // The order is markers at 0 and 1, then word, surface, prop and scan at 2 to 5; the indices
    // below rely on it.
    const auto* word1 = static_cast<const WordState*>(first.getTrackable(2));
    const auto* word2 = static_cast<const WordState*>(second.getTrackable(2));
    EXPECT_EQ(word1->getId(), word2->getId());  // the same word keeps its id
    EXPECT_EQ(word2->getLength(), 5);
    EXPECT_EQ(word2->getOrientation(), 1);
    ASSERT_NE(word2->getLetterBoundingBox(0), nullptr);
    // The letter box was given as 1, 2, 3, 4, and its last number comes back as the top y.
    EXPECT_EQ(word2->getLetterBoundingBox(0)->getLeftTopY(), 4.0f);
    const auto* surface1 = static_cast<const SurfaceState*>(first.getTrackable(3));
    const auto* surface2 = static_cast<const SurfaceState*>(second.getTrackable(3));
    EXPECT_EQ(surface1->getId(), surface2->getId());
    EXPECT_EQ(surface1->getMesh(), surface2->getMesh());  // revision unchanged: the same mesh
    // The box spans the boundary points (-1, 2) and (3, -4): the left is the smallest x, -1, and
    // the bottom value is the largest y, 2.
    EXPECT_EQ(surface2->getBoundingBox().getLeftTopX(), -1.0f);
    EXPECT_EQ(surface2->getBoundingBox().getRightBottomY(), 2.0f);
    const auto* prop = static_cast<const PropState*>(second.getTrackable(4));
    // Parent and child are linked between copies of the same State, so following either pointer
    // never leads into another frame's data.
    EXPECT_EQ(prop->getParent(), surface2);
    ASSERT_EQ(surface2->getNumChildren(), 1);
    EXPECT_EQ(surface2->getChild(0), prop);
    EXPECT_EQ(prop->getId(), first.getTrackable(4)->getId());
    const auto* scan = static_cast<const ObjectTargetRawState*>(second.getTrackable(5));
    EXPECT_EQ(scan->getNumPoses(), 1);
    ASSERT_EQ(scan->getNumPoints(), 1);
    // The raw point's second vector was 4, 5, 6, so its element 2 is 6.
    EXPECT_EQ(scan->getPoint(0).second.data[2], 6.0f);
    EXPECT_EQ(ResultFor(second, marker->getId())->getTrackable().getId(), marker->getId());

    // The word count changed once (0 to 1): one event 54.
    int wordEvents = 0;
    // Both frames hold the same single word, so the second leaves the count at 1 and must add no
    // event.
    for (const DiagRecord& record : GetDiagRecorder().records())
        wordEvents += record.id == 54 ? 1 : 0;
    EXPECT_EQ(wordEvents, 1);
}

TEST_F(KitStateUpdater, AScanIsTheFirstBuilderResultWithAPose)
{
    ASSERT_NE(TrackerManager::instance().initTracker(ObjectTargetRawBuilder::getClassType()), nullptr);
    // A result without a pose first, then the posed one: the scan copies
    // the raw target the posed one carries.
    SmartPtr<SmartTerrain::ObjectTargetRaw> early(new SmartTerrain::ObjectTargetRaw());
    // This target holds a pose too, so choosing the wrong result would show below as one pose
    // where three are expected.
    early->addPose(Matrix34F{});
    SmartPtr<SmartTerrain::ObjectTargetRaw> raw(new SmartTerrain::ObjectTargetRaw());
    for (int k = 0; k < 3; ++k)
        raw->addPose(Matrix34F{{1, 0, 0, float(k), 0, 1, 0, 0, 0, 0, 1, 0}});
    raw->addPoint(SmartTerrain::RawPoint{Vec3F{{1, 2, 3}}, Vec3F{{0, 0, 1}}});
    FakeCameraFrame frame(1);
    frame.add<SmartTerrain::ObjectTargetRawResultImpl>().setRawTarget(early.get());
    SmartTerrain::ObjectTargetRawResultImpl& posed = frame.add<SmartTerrain::ObjectTargetRawResultImpl>();
    posed.setRawTarget(raw.get());
    // The status is what sets the two results apart: the earlier one is left without it and is
    // passed over, although it comes first in the frame.
    posed.setStatus(1);
    const State state = Update(frame);
    // Two builder results still make a single scan with a single result.
    ASSERT_EQ(state.getNumTrackables(), 1);
    const auto* scan = static_cast<const ObjectTargetRawState*>(state.getTrackable(0));
    ASSERT_EQ(scan->getNumPoses(), 3);
    EXPECT_EQ(scan->getPose(2).data[3], 2.0f);
    ASSERT_EQ(scan->getNumPoints(), 1);
    EXPECT_EQ(scan->getPoint(0).position.data[1], 2.0f);
    EXPECT_EQ(state.getNumTrackableResults(), 1);
}
}
