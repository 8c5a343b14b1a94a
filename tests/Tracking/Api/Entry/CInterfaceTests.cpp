/*
 * Drives the C interface from both ends: kit states are pushed into the shared state holder, and
 * updateVRIX turns the oldest waiting one into plain records that the tests read field by field.
 * initFrameState creates that holder and deinitFrameState removes it, so pushes belong between the
 * two. A recording platform object keeps log lines and counts hook calls, which is how warnings
 * and render events are observed. Holder, platform object, frame counters and surface flag are
 * shared by the whole process, so the fixture sets them up anew for each test; the two
 * CInterfaceRules tests run without it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/KitLifecycle.h"
#include "Tracking/Api/StateHolder.h"
#include "Tracking/Api/Trackers.h"
#include "tests/support/KitStateBuilder.h"
#include "tests/support/PlatformLogLines.h"

using namespace VRIX;
using namespace VRIX::capi;
using orvex::test::KitStateBuilder;
using orvex::test::TranslationPose;

// A platform object that keeps what it is asked to log and counts its hooks.
class RecordingPlatform : public orvex::test::PlatformLogLines
{
public:
    // The comma expression counts the call and then answers 1, whatever the count is.
    int32_t surfaceCreated() override { return ++surfaceHooks, 1; }
    void secondSurfaceCreated() override { ++secondSurfaceHooks; }
    int32_t rendererDeinit() override { return ++deinitHooks, 1; }
    bool surfaceLost() override { return lost; }
    // A fixed value that cannot be mistaken for the -1 given when there is no holder.
    int32_t threadIdentifier() override { return 7; }

    int surfaceHooks = 0;
    int secondSurfaceHooks = 0;
    int deinitHooks = 0;
    // Set by a test to make the next render event find its surface lost.
    bool lost = false;
};

class CInterface : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Puts the tracking side back to its starting state before anything is installed on top; a
        // failure here keeps the test body from running.
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        m_Platform = new RecordingPlatform();
        setPlatformObject(m_Platform);
        // Creates the state holder that Push uses without a null check, so it has to come before
        // the first push.
        initFrameState(&m_Records);
        FrameCounters& counters = FrameCounters::instance();
        counters.reset();
        // Skipped frames are counted from these two, so they must start at 0: a first frame of 3
        // then counts frames 1 and 2 as skipped.
        counters.lastDelivered = 0;
        counters.lastRendered = 0;
        setSurfaceRecreatedFlag(0);
    }
    void TearDown() override
    {
        deinitFrameState(&m_Records);
        setPlatformObject(nullptr);
        orvex::test::ResetTrackingApi();
    }

    // Usable only while a holder exists: after deinitFrameState, frameStateHolder() is null until
    // the next init.
    static void Push(const State& state) { frameStateHolder()->pushState(state); }
    // Answers 1 when a waiting state was delivered into m_Records and 0 when there was none. The
    // default orientation 3 leaves poses unturned.
    int32_t Update(int32_t orientation = 3, ImageHeaderData* headers = nullptr, int32_t count = 0)
    {
        return updateVRIX(headers, count, &m_Records, orientation);
    }
    // Returns the seven counters by position. As the tests below show, index 2 counts begins, 3
    // the frames skipped by rendering, 4 begins without bind, 5 the frames skipped by delivery and
    // 6 the states dropped from the queue.
    static std::vector<int32_t> Benchmark(int32_t stereo = 0)
    {
        BenchmarkingData data{};
        EXPECT_EQ(frameCounterGetBenchmarkingData(&data, stereo), &data);
        return std::vector<int32_t>(data.values, data.values + 7);
    }

    RecordingPlatform* m_Platform = nullptr;
    FrameState m_Records{};
};

TEST(CInterfaceRules, BufferSizesAndTypeCodes)
{
    const struct
    {
        // Format codes set the bytes for a pixel: 8 takes 12 bits, so 640 x 480 gives 460800; 2
        // takes three bytes, 1 two, 16 four, and 4 and 32 one. Unknown formats, negative sides and
        // sizes beyond an int32_t give 0. The limit is tested on both sides: 46340 squared is
        // 2147395600 and fits, 46341 squared is 2147488281 and does not.
        int32_t width, height, format, bytes;
    } sizes[] = {
        {640, 480, 8, 640 * 480 * 12 / 8}, {640, 480, 2, 921600}, {4, 4, 1, 32},     {4, 4, 4, 16},
        {4, 4, 16, 64},                    {4, 4, 32, 16},        {4, 4, 3, 0},      {4, 4, 0, 0},
        {-4, 4, 2, 0},                     {4, -1, 2, 0},         {65536, 32768, 2, 0},  // 6 GB: no wrap
        {46340, 46340, 4, 46340 * 46340}, {46341, 46341, 4, 0},  // past INT32_MAX, below UINT32_MAX
    };
    for (const auto& c : sizes)
        EXPECT_EQ(vrixGetBufferSize(c.width, c.height, c.format), c.bytes) << c.width << "x" << c.height << " " << c.format;

    for (int32_t code = 1; code <= 10; ++code)
    {
        // Checked first because 0 means no type; the round trip then shows that the ten codes are
        // distinct.
        ASSERT_NE(TypeForCode(code), 0) << code;
        EXPECT_EQ(CodeForType(TypeForCode(code)), code);
    }
    EXPECT_EQ(TypeForCode(0), 0);
    EXPECT_EQ(TypeForCode(11), 0);
    // Derived kinds answer the first of the ten their test accepts.
    EXPECT_EQ(CodeForType(ImageTargetLive::getClassType()), 1);
    EXPECT_EQ(CodeForType(MultiTargetState::getClassType()), 2);
    EXPECT_EQ(CodeForType(ObjectTargetState::getClassType()), 6);
    EXPECT_EQ(CodeForType(WordState::getClassType()), 5);
    // A surface passes none of the ten tests, so it has no code.
    EXPECT_EQ(CodeForType(SurfaceState::getClassType()), 0);
}

TEST(CInterfaceRules, WithoutAPlatformObjectOrHolderEverythingIsHarmless)
{
    // A platform object left by an earlier test would receive the lines below, so it is removed
    // first.
    setPlatformObject(nullptr);
    testing::internal::CaptureStdout();
    vrixPlatformLog("never %d", 1);
    setApplicationEnvironment(1, 2, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    FrameState records{};
    // A marker value: with no holder, the update must answer 0 before it writes to the record, so
    // the 5 survives.
    records.numTrackableResults = 5;
    EXPECT_EQ(updateVRIX(nullptr, 0, &records, 1), 0);
    EXPECT_EQ(records.numTrackableResults, 5);
    EXPECT_EQ(getCameraThreadID(), -1);
    setStateBufferSize(3);
    ImageHeaderData header{};
    EXPECT_EQ(wordGetLetterMask(1, &header), 0);
    EXPECT_EQ(wordGetLetterBoundingBoxes(1, nullptr), 0);
    // These events have neither a current state nor a platform object to call; the test passes if
    // they return.
    vrixRenderEvent(kRendererBegin);
    vrixRenderEvent(kRendererBeginAndBind);
    vrixRenderEvent(kRendererDeinit);
    vrixRenderEvent(kSurfaceCreated);
    EXPECT_EQ(frameCounterGetBenchmarkingData(nullptr, 0), nullptr);

    // The default platform object prints each line with a newline.
    setPlatFormNative();
    // A second capture, started after the default object is installed, so only its own line is
    // compared.
    testing::internal::CaptureStdout();
    vrixPlatformLog("value %d", 42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "value 42\n");
    // Removed again so that later tests do not print through it.
    setPlatformObject(nullptr);
}

TEST_F(CInterface, ApplicationEnvironmentSetsTheFourPrivateHints)
{
    // The three numbers are joined with dots to make the engine version, 5.1.1. The wrapper
    // version is not passed in; it comes from the interface itself.
    setApplicationEnvironment(5, 1, 1);
    EXPECT_TRUE(m_Platform->logged("Setting Orvex version 5.1.1"));
    EXPECT_TRUE(m_Platform->logged("VRIX Extension version 4.2.3"));
    const SoftwareEnvironment& environment = SoftwareEnvironment::instance();
    EXPECT_STREQ(environment.engineVersion.c_str(), "5.1.1");
    EXPECT_EQ(environment.engineType, SoftwareEnvironment::kEnginePlayer);
    EXPECT_EQ(environment.wrapperType, SoftwareEnvironment::kWrapperEngine);
    EXPECT_STREQ(environment.wrapperVersion.c_str(), "4.2.3");
    EXPECT_EQ(vrixInit(), 0);
}

TEST_F(CInterface, TrackerRowsNameWhatFailed)
{
    // The rows run in order and share the tracker manager, so their order matters. Tracker 8 is
    // started, refused a second start, stopped, and refused a second stop; 7, 9 and 10 are stopped
    // without having been started. Moving a row changes what the later ones should expect. Code 10
    // has one name in the init message and another in the deinit message.
    const struct
    {
        int32_t code;
        bool init;
        int32_t result;
        const char* text;
    } cases[] = {
        {8, true, 1, nullptr},
        {8, true, 0, "Error: Marker Tracker could not be initialized."},
        {8, false, 1, nullptr},
        {8, false, 0, "Error: Marker Tracker could not be deinitialized."},
        {7, false, 0, "Error: Object Tracker could not be deinitialized."},
        {9, false, 0, "Error: Text Tracker could not be deinitialized."},
        {10, false, 0, "Error: SLAM Tracker could not be deinitialized."},
        {1, true, 0, "Error: Unknown Tracker type could not be initialized."},
        {11, false, 0, "Error: Unknown Tracker type could not be deinitialized."},
        {10, true, 1, nullptr},
        {10, true, 0, "Error: SmartTerrain Tracker could not be initialized."},
        {10, false, 1, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.code) + (c.init ? " init" : " deinit"));
        // Each row checks exact line counts, so lines from the row before must go.
        m_Platform->lines.clear();
        EXPECT_EQ(c.init ? trackerManagerInitTracker(c.code) : trackerManagerDeinitTracker(c.code), c.result);
        ASSERT_FALSE(m_Platform->lines.empty());
        EXPECT_EQ(m_Platform->lines[0], c.init ? "trackerManagerInitTracker" : "trackerManagerDeinitTracker");
        // A success logs only the name of the call; a failure adds exactly one line that names the
        // tracker.
        EXPECT_EQ(m_Platform->lines.size(), c.text != nullptr ? 2u : 1u);
        if (c.text != nullptr)
        {
            EXPECT_TRUE(m_Platform->logged(c.text));
        }
    }
}

// First in, first out, at most depth waiting; drops only at a push.
TEST_F(CInterface, QueueOrderDropsAndCounters)
{
    KitStateBuilder builder;
    Push(builder.build(1));
    // Two states fill the queue without a drop, as the order of the updates shows.
    Push(builder.build(2));
    // The 7 comes from RecordingPlatform's threadIdentifier.
    EXPECT_EQ(getCameraThreadID(), 7);
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(m_Records.frameIndex, 1);
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(m_Records.frameIndex, 2);
    // Nothing queued: the records stay as they were.
    const FrameState before = m_Records;
    EXPECT_EQ(Update(), 0);
    // Compares the whole record byte by byte, array pointers included, so an empty update may not
    // even reallocate an array.
    EXPECT_EQ(std::memcmp(&before, &m_Records, sizeof(before)), 0);

    // Three into depth 2: the oldest goes; frames 4 and 6 skip 3 and 5.
    Push(builder.build(4));
    Push(builder.build(5));
    // The third push finds two waiting and drops frame 4, so 5 and 6 are delivered.
    Push(builder.build(6));
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(m_Records.frameIndex, 5);
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(m_Records.frameIndex, 6);
    // Five states were pushed and Update was called five times, once with nothing waiting.
    // Delivery went 1, 2, 5, 6, so frames 3 and 4 were skipped, which gives the 2; frame 3 was
    // never pushed and frame 4 was the one drop, the final 1.
    EXPECT_EQ(Benchmark(), (std::vector<int32_t>{5, 5, 0, 0, 0, 2, 1}));

    // A smaller depth keeps the newest and zeroes the counters.
    Push(builder.build(7));
    Push(builder.build(8));
    // Shrinking to one discards 7 and keeps 8. That loss does not show as a drop, because the
    // counters are zeroed as well.
    setStateBufferSize(1);
    EXPECT_EQ(Benchmark(), (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(m_Records.frameIndex, 8);
    EXPECT_EQ(Update(), 0);
}

TEST_F(CInterface, ResultsButtonsWordsAndNaNPoses)
{
    KitStateBuilder builder;
    // Two virtual buttons on a and none on b, so the button records below can come only from a.
    ImageTargetLive& a = builder.target("a", 2);
    ImageTargetLive& b = builder.target("b");
    builder.imageResult(a, TranslationPose(1, 2, 3), {true, false});
    // A result that was detected but has an unusable pose.
    builder.imageResult(b, orvex::test::NaNPose(), {}, TrackableResult::DETECTED);
    builder.word(40, u"cat", Vec2F{{2, 1}});
    builder.word(41, u"dog", Vec2F{{3, 1}});
    Push(builder.build(1));
    ASSERT_EQ(Update(), 1);
    ASSERT_EQ(m_Records.numTrackableResults, 2);
    EXPECT_EQ(m_Records.trackableDataArray[0].id, a.getId());
    EXPECT_EQ(m_Records.trackableDataArray[0].status, TrackableResult::TRACKED);
    EXPECT_EQ(m_Records.trackableDataArray[1].id, b.getId());
    // The result stays in the list with status -1 in place of its own, so a reader must check the
    // status before using the pose. The real status survives only in the log.
    EXPECT_EQ(m_Records.trackableDataArray[1].status, -1);
    EXPECT_TRUE(m_Platform->logged("NaN Matrix found!"));
    EXPECT_TRUE(m_Platform->logged("Status: DETECTED"));
    ASSERT_EQ(m_Records.numVirtualButtonResults, 2);
    EXPECT_EQ(m_Records.vbDataArray[0].id, a.getVirtualButton(0)->getId());
    EXPECT_EQ(m_Records.vbDataArray[0].isPressed, 1);
    EXPECT_EQ(m_Records.vbDataArray[1].isPressed, 0);
    ASSERT_EQ(m_Records.numWordResults, 2);
    EXPECT_EQ(m_Records.wordResultArray[1].id, 41);
    EXPECT_FLOAT_EQ(m_Records.wordResultArray[1].orientedBoundingBox.halfExtents[1], 4);
    EXPECT_FLOAT_EQ(m_Records.wordResultArray[1].orientedBoundingBox.rotation, 0.5f);
    // Nothing was delivered before this state, so both words are new.
    ASSERT_EQ(m_Records.numNewWords, 2);
    EXPECT_EQ(m_Records.newWordDataArray[0].id, 40);
    EXPECT_EQ(std::u16string(m_Records.newWordDataArray[0].stringValue), u"cat");
    EXPECT_FLOAT_EQ(m_Records.newWordDataArray[1].size[0], 3);

    // The next state: "dog" seen again is not new, "emu" is; a tracked NaN.
    m_Platform->lines.clear();
    // The pose is NaN but the buttons are still reported: the second one reads as pressed further
    // down.
    builder.imageResult(a, orvex::test::NaNPose(), {false, true});
    builder.word(41, u"dog", Vec2F{{3, 1}});
    builder.word(42, u"emu", Vec2F{{1, 1}});
    Push(builder.build(2));
    ASSERT_EQ(Update(), 1);
    ASSERT_EQ(m_Records.numTrackableResults, 1);
    EXPECT_EQ(m_Records.trackableDataArray[0].status, -1);
    // An exact list, so the NaN result must log these two lines and nothing else may be logged.
    EXPECT_EQ(m_Platform->lines, (std::vector<std::string>{"NaN Matrix found!", "Status: TRACKED"}));
    EXPECT_EQ(m_Records.vbDataArray[1].isPressed, 1);
    // Words 41 and 42 are both in this state, but 41 was in the previous one, so the list holds
    // only 42.
    ASSERT_EQ(m_Records.numNewWords, 1);
    EXPECT_EQ(m_Records.newWordDataArray[0].id, 42);
}

TEST_F(CInterface, SurfacesAndPropsGoOutOnceARevisionChanges)
{
    KitStateBuilder builder;
    // Pushes and delivers one state with surface 100, prop 101 standing on it, and surface 102,
    // which never has a mesh. Only the revisions and the prop's mesh vary between calls. The frame
    // index is 1 each time, and the update is delivered all the same.
    auto terrain = [&](int32_t surfaceRevision, int32_t propRevision, bool propMesh) {
        SurfaceState& surface = builder.surface(100, surfaceRevision);
        PropState& prop = builder.prop(101, propRevision, &surface, propMesh);
        builder.propResult(prop, TranslationPose(0, 0, 2));
        builder.surface(102, 1, false);
        Push(builder.build(1));
        EXPECT_EQ(Update(), 1);
    };
    terrain(1, 1, true);
    // The two spaces before the number are part of the message.
    EXPECT_TRUE(m_Platform->logged("Warning: Surface with id  102 has revision 1, but mesh is NULL - skipping!"));
    ASSERT_EQ(m_Records.numPropTrackableResults, 1);
    EXPECT_EQ(m_Records.propTrackableDataArray[0].id, 101);
    // Prop results go into their own list and are not repeated among the general trackable
    // results.
    EXPECT_EQ(m_Records.numTrackableResults, 0);
    // Lists all three, with 102 too: a missing mesh keeps an item out of the updated lists but not
    // out of the revisions.
    ASSERT_EQ(m_Records.numSmartTerrainRevisions, 3);
    EXPECT_EQ(m_Records.smartTerrainRevisionsArray[2].id, 102);
    ASSERT_EQ(m_Records.numUpdatedSurfaces, 1);
    const SurfaceData& surface = m_Records.updatedSurfacesArray[0];
    EXPECT_EQ(surface.id, 100);
    // A surface with no parent carries -1; the prop below carries its surface's id, 100.
    EXPECT_EQ(surface.parentID, -1);
    EXPECT_EQ(surface.numBoundaryIndices, 2);
    // Counts single floats, not vertices: three corners with three coordinates each make 9.
    EXPECT_EQ(surface.meshData.numVertexValues, 9);
    EXPECT_EQ(surface.meshData.numTriangleIndices, 3);
    EXPECT_EQ(surface.meshData.hasNormals, 1);
    // The navigation mesh has no normals although the surface's own mesh does, so the flag must be
    // set for each mesh separately.
    EXPECT_EQ(surface.navMeshData.hasNormals, 0);
    EXPECT_FLOAT_EQ(surface.boundingBox.rightBottomY, 4);
    EXPECT_FLOAT_EQ(surface.localPose.position[0], 100);
    ASSERT_EQ(m_Records.numUpdatedProps, 1);
    const PropData& prop = m_Records.updatedPropsArray[0];
    EXPECT_EQ(prop.parentID, 100);
    // The box's y and z exchanged.
    EXPECT_FLOAT_EQ(prop.boundingBox.center[1], 3);
    EXPECT_FLOAT_EQ(prop.boundingBox.halfExtents[2], 5);
    EXPECT_FLOAT_EQ(prop.boundingBox.rotationZ, 0.25f);
    EXPECT_FLOAT_EQ(prop.localPosition[1], 8);

    // Unchanged revisions: listed in the revisions only.
    terrain(1, 1, true);
    // Both lists were filled by the call before, so they have to be emptied and not merely left
    // alone.
    EXPECT_EQ(m_Records.numUpdatedSurfaces, 0);
    EXPECT_EQ(m_Records.numUpdatedProps, 0);
    EXPECT_EQ(m_Records.numSmartTerrainRevisions, 3);
    // A new prop revision without its mesh: warned, not listed, but its
    // revision goes out, so it counts as updated once the mesh comes.
    m_Platform->lines.clear();
    terrain(1, 2, false);
    EXPECT_TRUE(m_Platform->logged("Warning: Prop with id  101 has revision 2, but mesh is NULL - skipping!"));
    EXPECT_EQ(m_Records.numUpdatedProps, 0);
    EXPECT_EQ(m_Records.smartTerrainRevisionsArray[1].revision, 2);
    terrain(1, 2, true);
    // Revision 2 has already gone out, so a mesh that arrives later under the same number is not
    // an update. The count stays 0 until the revision moves to 3.
    EXPECT_EQ(m_Records.numUpdatedProps, 0);
    terrain(2, 3, true);
    EXPECT_EQ(m_Records.numUpdatedSurfaces, 1);
    EXPECT_EQ(m_Records.numUpdatedProps, 1);
}

// Hand-worked: translation (1, 2, 3) turned by the orientation, then y, and
// the quaternion's x and z, negated.
TEST_F(CInterface, PoseConversionForTheFourOrientations)
{
    // The sine and cosine of 45 degrees, the half angle of a 90 degree turn, as found in its
    // quaternion.
    const float h = std::sqrt(0.5f);
    // For +90, x and y of (1, 2, 3) turn to (-2, 1) and negating y gives (-2, -1, 3); the
    // quaternion (0, 0, h, h) becomes (0, 0, -h, h). For 180 they turn to (-1, -2), which gives
    // (-1, 2, 3). An unknown code such as 0 behaves like 3, with no turn. The half turn about x
    // shows the quaternion's x being negated as well.
    const struct
    {
        const char* name;
        Matrix34F pose;
        int32_t orientation;
        float position[3];
        float quaternion[4];
    } cases[] = {
        {"none", TranslationPose(1, 2, 3), 3, {1, -2, 3}, {0, 0, 0, 1}},
        {"unknown code", TranslationPose(1, 2, 3), 0, {1, -2, 3}, {0, 0, 0, 1}},
        {"+90", TranslationPose(1, 2, 3), 1, {-2, -1, 3}, {0, 0, -h, h}},
        {"-90", TranslationPose(1, 2, 3), 2, {2, 1, 3}, {0, 0, h, h}},
        {"180", TranslationPose(1, 2, 3), 4, {-1, 2, 3}, {0, 0, -1, 0}},
        {"half turn about x", Matrix34F{{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 5}}, 3, {0, 0, 5}, {-1, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PoseData pose{};
        // A marker: the conversion fills position and orientation and must leave this field alone.
        pose.unused = 77;
        ConvertPose(c.pose.data, c.orientation, pose);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(pose.position[i], c.position[i], 1e-6f) << i;
        // Compared element by element, so the sign matters even though a quaternion and its
        // negative stand for the same rotation.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(pose.orientation[i], c.quaternion[i], 1e-6f) << i;
        EXPECT_EQ(pose.unused, 77);
    }
}

TEST_F(CInterface, ImageHeadersCopyOnlyIntoBuffersOfTheRightSize)
{
    KitStateBuilder builder;
    // rgb already has room for the 8 x 4 image at three bytes a pixel, 96 in all, but its header
    // does not say so yet. grey starts with a value unlike the image's fill, so a copy can be
    // seen.
    std::vector<uint8_t> rgb(8 * 4 * 3, 0), grey(16, 0xEE);
    ImageHeaderData headers[3] = {};
    headers[0].format = 2;  // RGB888, first seen with the wrong buffer size
    headers[0].data = rgb.data();
    headers[1].format = 16;  // RGBA: no such camera image
    // No camera image matches this header's format, so the 99 must come back unchanged.
    headers[1].width = 99;
    headers[2].format = 4;
    headers[2].data = grey.data();
    headers[2].bufferWidth = 4;
    headers[2].bufferHeight = 4;
    builder.image(kPixelFormatRGB888, 8, 4, 0x11);
    builder.image(kPixelFormatGrayscale, 4, 4, 0x22);
    Push(builder.build(1));
    ASSERT_EQ(Update(3, headers, 3), 1);
    // The header claimed a 0 x 0 buffer, so nothing is copied. Instead it receives the size that
    // is needed and asks the caller to reallocate.
    EXPECT_EQ(headers[0].reallocate, 1);
    EXPECT_EQ(headers[0].updated, 0);
    EXPECT_EQ(headers[0].bufferWidth, 8);
    // Bytes for each row: 8 pixels of three bytes.
    EXPECT_EQ(headers[0].stride, 24);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(headers[1].width, 99);
    EXPECT_EQ(headers[1].reallocate, 0);
    EXPECT_EQ(headers[2].reallocate, 0);
    EXPECT_EQ(headers[2].updated, 1);
    EXPECT_EQ(grey[15], 0x22);

    // The caller's second round: the header now holds the right size from the first update, so
    // this image is copied and the request to reallocate is withdrawn.
    builder.image(kPixelFormatRGB888, 8, 4, 0x33);
    Push(builder.build(2));
    ASSERT_EQ(Update(3, headers, 3), 1);
    EXPECT_EQ(headers[0].reallocate, 0);
    EXPECT_EQ(headers[0].updated, 1);
    // The last of the 96 bytes, which shows that the whole image was copied.
    EXPECT_EQ(rgb[8 * 4 * 3 - 1], 0x33);
}

TEST_F(CInterface, WordQueriesReadTheCurrentState)
{
    KitStateBuilder builder;
    // Word 5 has a 6 x 2 mask and two letters; word 6 is given neither.
    builder.word(5, u"ox", Vec2F{{1, 1}}, KitSize{6, 2}, 2);
    builder.word(6, u"no mask", Vec2F{{1, 1}});
    Push(builder.build(1));
    ImageHeaderData header{};
    // Nothing current yet.
    EXPECT_EQ(wordGetLetterMask(5, &header), 0);
    // The state was only waiting until now. Word queries look at the delivered state, not at the
    // queue, which is why the query above found nothing.
    ASSERT_EQ(Update(), 1);
    // One byte for each pixel of the 6 x 2 mask.
    std::vector<uint8_t> mask(12, 0);
    header.data = mask.data();
    // The answer is 1 although nothing was copied yet: it means that the word has a mask. The
    // caller has to read reallocate and updated to know whether to call again, as is done below.
    EXPECT_EQ(wordGetLetterMask(5, &header), 1);
    EXPECT_EQ(header.reallocate, 1);
    EXPECT_EQ(header.format, 32);
    EXPECT_EQ(header.updated, 0);
    EXPECT_EQ(wordGetLetterMask(5, &header), 1);
    EXPECT_EQ(header.updated, 1);
    EXPECT_EQ(mask[11], 5);
    EXPECT_EQ(wordGetLetterMask(6, &header), 0);
    EXPECT_EQ(wordGetLetterMask(7, &header), 0);

    // The query is given no array length, so the caller must provide one box for each letter, here
    // two.
    RectangleData boxes[2] = {};
    EXPECT_EQ(wordGetLetterBoundingBoxes(5, boxes), 1);
    EXPECT_FLOAT_EQ(boxes[1].leftTopX, 1);
    EXPECT_FLOAT_EQ(boxes[1].rightBottomX, 2);
    EXPECT_EQ(wordGetLetterBoundingBoxes(7, boxes), 0);
}

TEST_F(CInterface, RenderEventsAndTheirCounters)
{
    KitStateBuilder builder;
    // No current state yet: begins do nothing.
    vrixRenderEvent(kRendererBeginAndBind);
    EXPECT_EQ(Benchmark()[2], 0);
    // With frame 3 delivered there is a current state, and the begins below count.
    Push(builder.build(3));
    ASSERT_EQ(Update(), 1);
    vrixRenderEvent(kRendererBegin);
    vrixRenderEvent(kRendererEnd);
    vrixRenderEvent(kRendererBeginAndBind);
    vrixRenderEvent(kRendererEnd);
    Push(builder.build(6));
    ASSERT_EQ(Update(), 1);
    vrixRenderEvent(kRendererBeginAndBind);
    vrixRenderEvent(kRendererEnd);
    // begins 3, without bind 1, skipped frames: 1-2 before 3, then 4-5.
    EXPECT_EQ(Benchmark(), (std::vector<int32_t>{2, 2, 3, 4, 1, 2 + 2, 0}));
    // Stereo figures are halved in integers, so three begins become 1. Below, (1 - 2) / 2 is -1 /
    // 2, which C++ cuts to 0.
    EXPECT_EQ(Benchmark(1)[2], 1);
    EXPECT_EQ(Benchmark(1)[4], (1 - 2) / 2);

    // A lost surface skips the event and sets the flag; the surface event
    // calls both hooks and clears it.
    m_Platform->lost = true;
    vrixRenderEvent(kRendererBegin);
    // Still 3, so the begin was not carried out while the surface was lost.
    EXPECT_EQ(Benchmark()[2], 3);
    EXPECT_EQ(hasSurfaceBeenRecreated(), 1);
    m_Platform->lost = false;
    vrixRenderEvent(kSurfaceCreated);
    EXPECT_EQ(hasSurfaceBeenRecreated(), 0);
    EXPECT_EQ(m_Platform->surfaceHooks, 1);
    EXPECT_EQ(m_Platform->secondSurfaceHooks, 1);
    vrixRenderEvent(kRendererDeinit);
    vrixRenderEvent(kNoOp);
    vrixRenderEvent(999);
    // Exactly one, so the no-op and the unknown code 999 reach no deinit hook and are simply
    // ignored.
    EXPECT_EQ(m_Platform->deinitHooks, 1);
    // Sets the flag directly, without a render event or a lost surface.
    setSurfaceRecreated();
    EXPECT_EQ(hasSurfaceBeenRecreated(), 1);
}

TEST_F(CInterface, DeinitFrameStateFreesTheArraysAndTheHolder)
{
    KitStateBuilder builder;
    builder.imageResult(builder.target("t"), TranslationPose(0, 0, 1));
    Push(builder.build(1));
    ASSERT_EQ(Update(), 1);
    ASSERT_NE(m_Records.trackableDataArray, nullptr);
    deinitFrameState(&m_Records);
    // The pointer is cleared as well as freed, which matters because TearDown passes the same
    // record to deinitFrameState again.
    EXPECT_EQ(m_Records.trackableDataArray, nullptr);
    // A count alone therefore does not prove that its array exists.
    EXPECT_EQ(m_Records.numTrackableResults, 1);  // counts stay
    EXPECT_EQ(frameStateHolder(), nullptr);
    EXPECT_EQ(Update(), 0);
    // A second init makes a fresh holder; a third only zeroes the record.
    initFrameState(&m_Records);
    // Kept to show that the next init reuses this holder and does not replace it, which would lose
    // any states waiting in it.
    StateHolder* holder = frameStateHolder();
    ASSERT_NE(holder, nullptr);
    m_Records.frameIndex = 9;
    // Zeroing the record wipes its array pointers too, so a record that still has arrays must go
    // through deinitFrameState first, as this one did.
    initFrameState(&m_Records);
    EXPECT_EQ(frameStateHolder(), holder);
    EXPECT_EQ(m_Records.frameIndex, 0);
}
