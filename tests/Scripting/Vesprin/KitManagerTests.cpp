/*
 * Runs the kit manager against a fake native wrapper: a test queues a frame on the fake, lets
 * Update take it, then reads the manager's fields, the calls the fake recorded or the plugin
 * events that rendering left. The found queue, the result array, the image headers and the discard
 * counter live on from one step to the next, so the steps inside a test cannot be reordered
 * freely. The fixture initialises the manager before each test and deinitialises it afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"

namespace vesprin_tests
{
namespace
{
using OrvexEngine::ScreenOrientation;
using Vesprin::CameraDeviceImpl;
using Vesprin::VRIXManager;
using Vesprin::VRIXManagerImpl;
using KitFrame = orvex::test::FakeVrixWrapper::Frame;
using Operation = Vesprin::VRIXOperation;
using PIXEL_FORMAT = Vesprin::Image::PIXEL_FORMAT;

// Detected and tracked both bring an id into the found queue; not found takes it out again.
constexpr int32_t kDetected = 2, kTracked = 3, kNotFound = -1;

class VesprinKitManager : public VesprinTest
{
protected:
    void SetUp() override
    {
        VesprinTest::SetUp();
        manager = Manager();
        ASSERT_TRUE(VRIXManagerImpl::Init(manager));
    }
    void TearDown() override
    {
        // Deinit still calls into the fake, so it runs before the base fixture is torn down. A
        // test may have called it already: a second Deinit does not reach the kit.
        VRIXManagerImpl::Deinit(manager);
        VesprinTest::TearDown();
    }

    // Queues one frame and has Update take it at once. The answer is Update's own: true when the
    // state was distributed, false for a frame with a negative index even though it was taken.
    bool Step(KitFrame frame)
    {
        fake->QueueFrame(std::move(frame));
        return VRIXManagerImpl::Update(manager, ScreenOrientation::LandscapeLeft);
    }
    // Fills in the index and the trackables only; a test that needs props, words or images adds
    // them to the returned frame before stepping.
    static KitFrame With(int32_t frameIndex, std::vector<Vesprin::TrackableResultData> results)
    {
        KitFrame frame;
        frame.frameIndex = frameIndex;
        frame.trackables = std::move(results);
        return frame;
    }
    // Copies the ids from the first node to the last, so the vector shows the order of finding and
    // later steps do not change it.
    std::vector<int32_t> Queue() const
    {
        std::vector<int32_t> ids;
        for (auto* node = mrt::LinkedList<int32_t>::First(manager->mTrackableFoundQueue); node != nullptr;
             node = node->Next())
            ids.push_back(node->item);
        return ids;
    }
    // Asks ChooseOrigin directly instead of going through an Update, with the state manager of the
    // current tracker manager. The answer is a trackable's id, or -1 when there is no origin.
    int32_t Origin() const
    {
        auto* trackers = static_cast<Vesprin::TrackerManagerImpl*>(Vesprin::TrackerManager::get_Instance());
        return VRIXManagerImpl::ChooseOrigin(
            manager, static_cast<Vesprin::StateManagerImpl*>(Vesprin::TrackerManagerImpl::GetStateManager(trackers)));
    }
    // One rendered frame. Outside a discard it leaves two plugin events: 102 or 103, then 104.
    void Render()
    {
        VRIXManagerImpl::StartRendering(manager);
        VRIXManagerImpl::FinishRendering(manager);
    }

    VRIXManagerImpl* manager = nullptr;
};

TEST_F(VesprinKitManager, InitRegistersOneFrameStateAndDeinitReleasesIt)
{
    EXPECT_EQ(VRIXManager::get_Instance(), manager);
    EXPECT_TRUE(VRIXManagerImpl::get_Initialized(manager));
    // SetUp's Init is the only thing that has reached the kit so far.
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"InitFrameState(ptr)"}));
    VRIXManagerImpl::Deinit(manager);
    // The second call is deliberate: the count below stays at one release.
    VRIXManagerImpl::Deinit(manager);
    EXPECT_FALSE(VRIXManagerImpl::get_Initialized(manager));
    EXPECT_EQ(fake->CountOf("DeinitFrameState"), 1u);
    // A manager that was deinitialised can be brought up again, and starts with no results.
    ASSERT_TRUE(VRIXManagerImpl::Init(manager));
    EXPECT_EQ(mrt::ArrayLength(manager->mTrackableResultDataArray), 0u);
}

// Paused: no header, no kit call; the render events do not look at the pause.
// No new state: false, nothing changes.
TEST_F(VesprinKitManager, APausedKitOrNoNewStateDistributesNothing)
{
    ASSERT_TRUE(Step(With(4, {Vesprin::TrackableResultData{}})));
    fake->ClearCalls();
    VRIXManagerImpl::Pause(manager, true);
    // Frame 5 stays queued through the pause, because a paused Update returns before it asks the
    // kit. The first Update after the resume finds it.
    fake->QueueFrame(With(5, {}));
    EXPECT_FALSE(VRIXManagerImpl::Update(manager, ScreenOrientation::Portrait));
    EXPECT_EQ(fake->Calls().size(), 0u);
    Render();
    EXPECT_EQ(PluginEvents(), (std::vector<int32_t>{102, 104}));
    VRIXManagerImpl::Pause(manager, false);

    fake->ClearCalls();
    EXPECT_TRUE(VRIXManagerImpl::Update(manager, ScreenOrientation::Portrait));  // the queued frame 5
    // The first two arguments are the image header block and its count, empty as no format is set.
    // The last follows the orientation: 1 for portrait here, 3 for landscape left in the image
    // test.
    EXPECT_EQ(fake->CallsOf("UpdateVRIX"), (std::vector<std::string>{"UpdateVRIX(null, 0, ptr, 1)"}));
    EXPECT_EQ(VRIXManagerImpl::get_VRIXFrameIndex(manager), 5);
    VRIXManagerImpl::SetStatesToDiscard(manager);
    EXPECT_FALSE(VRIXManagerImpl::Update(manager, ScreenOrientation::Portrait));
    // Only a new state counts down, so the Update that found none leaves the counter at its
    // starting 3.
    EXPECT_EQ(manager->mDiscardStatesForRendering, 3);
    EXPECT_EQ(VRIXManagerImpl::get_VRIXFrameIndex(manager), 5);
    // A negative frame index is taken (and counts) but not distributed.
    EXPECT_FALSE(Step(With(-1, {})));
    // Step returned false, yet the taken state lowered the counter from 3 to 2 and its index was
    // stored.
    EXPECT_EQ(manager->mDiscardStatesForRendering, 2);
    EXPECT_EQ(VRIXManagerImpl::get_VRIXFrameIndex(manager), -1);
}

TEST_F(VesprinKitManager, RenderEventsFollowTheTextureFlagTheDiscardCounterAndSeeThrough)
{
    Render();
    EXPECT_EQ(PluginEvents(), (std::vector<int32_t>{102, 104}));
    PluginEvents().clear();
    // With a texture set, one bind per accepted state.
    VRIXManagerImpl::set_VideoBackgroundTextureSet(manager, true);
    ASSERT_TRUE(Step(With(1, {})));
    Render();
    Render();
    // The accepted state is good for one 103. The second Render has no newer state and falls back
    // to 102.
    EXPECT_EQ(PluginEvents(), (std::vector<int32_t>{103, 104, 102, 104}));
    PluginEvents().clear();
    // See-through eyewear draws no camera image.
    fake->SetAnswer(Operation::EyewearIsSeeThru, 1);
    // The texture is still set and the state is new, which would give 103 without the see-through
    // answer.
    ASSERT_TRUE(Step(With(2, {})));
    Render();
    EXPECT_EQ(PluginEvents(), (std::vector<int32_t>{102, 104}));
    fake->SetAnswer(Operation::EyewearIsSeeThru, 0);
    PluginEvents().clear();

    // Closing the camera: nothing until three new states have come.
    VRIXManagerImpl::SetStatesToDiscard(manager);
    // The counter is 3, 2 and 1 at the three Render calls, so each stays silent. The Update
    // without a state must not count, or rendering would come back too early.
    for (int32_t frame = 3; frame <= 5; ++frame)
    {
        Render();
        EXPECT_EQ(PluginEvents().size(), 0u) << frame;
        EXPECT_FALSE(VRIXManagerImpl::Update(manager, ScreenOrientation::LandscapeLeft));  // no new state
        ASSERT_TRUE(Step(With(frame, {})));
    }
    // Frame 5 brought the counter to 0 and is itself a new state, so the first visible frame binds
    // the texture with 103.
    Render();
    EXPECT_EQ(PluginEvents(), (std::vector<int32_t>{103, 104}));
    EXPECT_EQ(manager->mDiscardStatesForRendering, 0);
}

TEST_F(VesprinKitManager, TheFoundQueueKeepsTheOrderOfFinding)
{
    // 7: detected, tracked, lost; 8 found a frame later.
    ASSERT_TRUE(Step(With(1, {Result(7, kDetected)})));
    EXPECT_EQ(Queue(), (std::vector<int32_t>{7}));
    ASSERT_TRUE(Step(With(2, {Result(7, kTracked), Result(8, kTracked)})));
    EXPECT_EQ(Queue(), (std::vector<int32_t>{7, 8}));
    // In this mode the head of the found queue is the origin, so the checks on Origin below follow
    // those on Queue.
    manager->mWorldCenterMode = VRIXManager::WorldCenterMode::FIRST_TARGET;
    EXPECT_EQ(Origin(), 7);
    ASSERT_TRUE(Step(With(3, {Result(7, kNotFound), Result(8, kTracked)})));
    EXPECT_EQ(Queue(), (std::vector<int32_t>{8}));
    EXPECT_EQ(Origin(), 8);
    // 7 again: at the end, not the origin until 8 goes.
    ASSERT_TRUE(Step(With(4, {Result(8, kTracked), Result(7, kTracked)})));
    EXPECT_EQ(Queue(), (std::vector<int32_t>{8, 7}));
    EXPECT_EQ(Origin(), 8);
    // 8 no longer reported at all: it leaves the queue too.
    ASSERT_TRUE(Step(With(5, {Result(7, kTracked)})));
    EXPECT_EQ(Queue(), (std::vector<int32_t>{7}));
    EXPECT_EQ(Origin(), 7);

    manager->mWorldCenterMode = VRIXManager::WorldCenterMode::SPECIFIC_TARGET;
    EXPECT_EQ(Origin(), -1);  // no world centre
    manager->mWorldCenterMode = VRIXManager::WorldCenterMode::CAMERA;
    // Id 7 is still tracked and queued, but the camera mode does not look at the queue.
    EXPECT_EQ(Origin(), -1);
}

// Results then props in one array, kept while the count stays; the word
// arrays anew each frame.
TEST_F(VesprinKitManager, ResultsArePropsAfterTrackablesInOneReusedArray)
{
    // Two trackables and one prop make three records: indices 0 and 1 are the trackables, index 2
    // is prop 90.
    KitFrame frame = With(1, {Result(1, kTracked, 0.5f), Result(2, kDetected)});
    frame.props = {Result(90, kTracked, 9.0f)};
    frame.words.resize(2);
    frame.words[1].id = 41;
    ASSERT_TRUE(Step(frame));
    mrt::Array* results = manager->mTrackableResultDataArray;
    ASSERT_EQ(mrt::ArrayLength(results), 3u);
    // The array's elements are the plain records themselves, so its data can be read as a C array.
    const auto* records = reinterpret_cast<const Vesprin::TrackableResultData*>(mrt::ArrayData(results));
    EXPECT_FLOAT_EQ(records[0].pose.position.x, 0.5f);
    EXPECT_EQ(records[2].id, 90);
    EXPECT_FLOAT_EQ(records[2].pose.position.x, 9.0f);
    EXPECT_EQ(mrt::ArrayLength(manager->mWordResultDataArray), 2u);
    EXPECT_EQ(reinterpret_cast<const Vesprin::WordResultData*>(mrt::ArrayData(manager->mWordResultDataArray))[1].id, 41);
    mrt::Array* words = manager->mWordResultDataArray;

    // Again two trackables and one prop. The count stays 3, so the array is the same object with
    // new contents, although id 2 has given way to id 3.
    KitFrame next = With(2, {Result(1, kTracked), Result(3, kTracked)});
    next.props = {Result(90, kTracked)};
    ASSERT_TRUE(Step(next));
    EXPECT_EQ(manager->mTrackableResultDataArray, results);
    EXPECT_NE(manager->mWordResultDataArray, words);
    EXPECT_EQ(mrt::ArrayLength(manager->mWordResultDataArray), 0u);
    // The count falls from 3 to 1, which takes a new array.
    ASSERT_TRUE(Step(With(3, {Result(1, kTracked)})));
    EXPECT_NE(manager->mTrackableResultDataArray, results);
    // Ids 3 and 90 were not reported in this last frame, so only 1 is left.
    EXPECT_EQ(Queue(), (std::vector<int32_t>{1}));
}

// The header block follows the camera images; a header reported for
// reallocation gives the image buffers of the new size and no pixels that
// frame; the next frame fills them.
TEST_F(VesprinKitManager, CameraImagesGetHeadersBuffersAndThenPixels)
{
    CameraDeviceImpl* camera = Camera();
    // The kit has to accept the format for SetFrameFormat to succeed below.
    fake->SetAnswer(Operation::VrixSetFrameFormat, 1);
    ASSERT_TRUE(Step(With(1, {})));
    EXPECT_EQ(fake->CallsOf("UpdateVRIX").back(), "UpdateVRIX(null, 0, ptr, 3)");

    ASSERT_TRUE(CameraDeviceImpl::SetFrameFormat(camera, PIXEL_FORMAT::GRAYSCALE, true));
    KitFrame frame = With(2, {});
    // Eight bytes of pixels with a stride of 4, so two rows.
    frame.images.push_back({4, 4, 2, 4, std::vector<uint8_t>(8, 0x5A)});
    ASSERT_TRUE(Step(frame));
    EXPECT_EQ(fake->CallsOf("UpdateVRIX").back(), "UpdateVRIX(ptr, 1, ptr, 3)");
    Vesprin::ImageImpl* image = nullptr;
    {
        // Only the grayscale format is set, so the first entry is its image.
        mrt::DictionaryEnumerator images(CameraDeviceImpl::GetAllImages(camera));
        ASSERT_TRUE(images.MoveNext());
        image = static_cast<Vesprin::ImageImpl*>(images.Value());
    }
    EXPECT_EQ(image->mBufferWidth, 4);
    EXPECT_EQ(image->mStride, 4);
    ASSERT_NE(image->mData, nullptr);
    EXPECT_EQ(mrt::ArrayLength(image->mData), 8u);
    EXPECT_EQ(image->mUnmanagedSize, 8);
    EXPECT_FALSE(image->mDataSet);
    // The buffer exists but holds no pixels yet, so the image is withheld until its data is set.
    EXPECT_EQ(CameraDeviceImpl::GetCameraImage(camera, PIXEL_FORMAT::GRAYSCALE), nullptr);

    // The same image under a new index: its size now matches the buffer, so this pass copies.
    frame.frameIndex = 3;
    ASSERT_TRUE(Step(frame));
    EXPECT_TRUE(image->mDataSet);
    // The last of the eight bytes shows that the copy reached the end.
    EXPECT_EQ(mrt::ArrayData(image->mData)[7], 0x5A);
    EXPECT_EQ(CameraDeviceImpl::GetCameraImage(camera, PIXEL_FORMAT::GRAYSCALE), image);

    // A second format grows the block, removing both empties it.
    ASSERT_TRUE(CameraDeviceImpl::SetFrameFormat(camera, PIXEL_FORMAT::RGB888, true));
    ASSERT_TRUE(Step(With(4, {})));
    EXPECT_EQ(fake->CallsOf("UpdateVRIX").back(), "UpdateVRIX(ptr, 2, ptr, 3)");
    ASSERT_TRUE(CameraDeviceImpl::SetFrameFormat(camera, PIXEL_FORMAT::RGB888, false));
    ASSERT_TRUE(CameraDeviceImpl::SetFrameFormat(camera, PIXEL_FORMAT::GRAYSCALE, false));
    ASSERT_TRUE(Step(With(5, {})));
    EXPECT_EQ(manager->mNumImageHeaders, 0);
}

TEST_F(VesprinKitManager, PauseKeepsAutoRotationOffUntilTheResume)
{
    using OrvexEngine::Screen;
    // Reads the four switches in a fixed order: portrait, upside down, landscape left, landscape
    // right.
    auto switches = [] {
        return std::vector<bool>{Screen::get_autorotateToPortrait(), Screen::get_autorotateToPortraitUpsideDown(),
                                 Screen::get_autorotateToLandscapeLeft(), Screen::get_autorotateToLandscapeRight()};
    };
    Screen::set_autorotateToPortrait(true);
    Screen::set_autorotateToPortraitUpsideDown(false);
    Screen::set_autorotateToLandscapeLeft(true);
    Screen::set_autorotateToLandscapeRight(true);
    // The values are mixed on purpose: a resume that merely turned everything on would fail the
    // comparison.
    const std::vector<bool> before = switches();
    ASSERT_EQ(before, (std::vector<bool>{true, false, true, true}));
    // A resume without a pause touches nothing.
    Screen::set_autorotateToLandscapeRight(false);
    VRIXManagerImpl::Pause(manager, false);
    EXPECT_FALSE(Screen::get_autorotateToLandscapeRight());
    Screen::set_autorotateToLandscapeRight(true);

    VRIXManagerImpl::Pause(manager, true);
    EXPECT_EQ(switches(), (std::vector<bool>{false, false, false, false}));
    VRIXManagerImpl::Pause(manager, false);
    EXPECT_EQ(switches(), before);
    // Every later resume restores what that pause saved.
    Screen::set_autorotateToPortrait(false);
    VRIXManagerImpl::Pause(manager, false);
    EXPECT_EQ(switches(), before);
}
}
}
