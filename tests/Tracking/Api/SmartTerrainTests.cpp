/*
 * Exercises the public smart terrain tracker, its reconstruction builder, the reconstructions and
 * the raw object-target builder against fakes that sit behind their bridges. A typical test calls
 * the public object, checks its answer, then looks into the fake to see what did or did not get
 * through. The trackers come from the TrackerManager singleton, so both fixtures reset the
 * tracking API before and after a test. Raw pointers to trackers and fakes hold only until that
 * reset or an explicit deinit. Reconstructions are the caller's: a test hands each one it creates
 * back to the builder, or deletes it once the builder is gone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Api/Reconstruction.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Services/Diagnostics.h"
#include "tests/support/DiagSession.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingFakes.h"

namespace
{
using namespace VRIX;

// NaN compares false with everything, so a check written as "minimum above maximum" lets it
// through. That is why the NaN cases below stand apart from the wrongly ordered ones.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Three rows of four values: the rotation row, then that row's translation, so indices 3, 7 and 11
// are the translation and 0, 5 and 10 the diagonal.
const Matrix34F kIdentity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};

// Logged lines carry the level, process and time before the message.
bool EndsWith(const std::string& text, const std::string& end)
{
    // The size test has to come first: for a shorter text the unsigned subtraction would wrap, and
    // compare throws when its position lies past the end.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class KitSmartTerrain : public ::testing::Test
{
protected:
    // Built last in SetUp and dropped first in TearDown, so the session lies wholly inside the
    // life of the tracker it watches.
    std::unique_ptr<orvex::test::DiagSession> m_Diagnostics;
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs, so TearDown must cope
        // with a null m_Diagnostics and m_Terrain.
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        m_Terrain = static_cast<SmartTerrainTracker*>(
            TrackerManager::instance().initTracker(SmartTerrainTracker::getClassType()));
        ASSERT_NE(m_Terrain, nullptr);
        m_Diagnostics = std::make_unique<orvex::test::DiagSession>(orvex::test::DiagSession::Roomy(), false);
        ASSERT_TRUE(m_Diagnostics->started());
    }
    void TearDown() override
    {
        // Reset by hand: left to the fixture's destructor, the session would end only after the
        // API below it had been reset.
        m_Diagnostics.reset();
        // Runs for each test, including those that never installed a key, so that one test's key
        // cannot reach the next.
        orvex::test::RemoveDataSetKey();
        orvex::test::ResetTrackingApi();
    }

    // Follows the public tracker through its bridge to the fake on each call instead of caching
    // it. Both casts are unchecked, and m_Terrain must still be alive, so this cannot be called
    // after deinitTracker.
    orvex::test::FakeSmartTerrainTracker& Impl() const
    {
        return *static_cast<orvex::test::FakeSmartTerrainTracker*>(
            static_cast<SmartTerrain::SmartTerrainTrackerBridge*>(m_Terrain->bridge())->tracker());
    }
    SmartTerrainBuilder& Builder() const { return m_Terrain->getSmartTerrainBuilder(); }
    // A null from the builder stays null through the cast, so callers can assert on it. The result
    // belongs to the caller and must go to destroyReconstruction, or to delete if the builder no
    // longer exists.
    ReconstructionFromTarget* NewReconstruction() const
    {
        return static_cast<ReconstructionFromTarget*>(
            Builder().createReconstruction(ReconstructionFromTarget::getClassType()));
    }

    // Counts over everything recorded so far, so tests compare running totals: a refused start
    // shows as a total that has not moved.
    static int EventCount(int32_t id)
    {
        int count = 0;
        for (const DiagRecord& record : GetDiagRecorder().records())
            count += record.id == id ? 1 : 0;
        return count;
    }

    // The lines logged while f runs, as (level, text).
    template<class F>
    static std::vector<orvex::test::KitLogCapture::Line> Logged(F&& f)
    {
        // The capture exists only for this call. The returned lines are taken before its
        // destructor runs, so nothing logged later can slip in.
        orvex::test::KitLogCapture capture;
        f();
        return capture.Lines();
    }

    // Not owned: the TrackerManager created it, and it dangles once that tracker is deinitialised.
    SmartTerrainTracker* m_Terrain = nullptr;
};

// ---- reconstruction from target -------------------------------------------------------------------

TEST_F(KitSmartTerrain, TheMaximumAreaIsNormalisedBothWays)
{
    ReconstructionFromTarget* reconstruction = NewReconstruction();
    ASSERT_NE(reconstruction, nullptr);
    EXPECT_EQ(reconstruction->getType(), ReconstructionFromTarget::getClassType());
    EXPECT_TRUE(reconstruction->isOfType(Reconstruction::getClassType()));
    // Sevens serve as a marker: if the failing call below wrote anything, zeros included, the next
    // check would show it.
    Rectangle out(7, 7, 7, 7);
    EXPECT_FALSE(reconstruction->getMaximumArea(out));  // none yet: untouched
    EXPECT_EQ(out.getLeftTopX(), 7);

    // Usual order, right to left, bottom to top, both: the same four numbers.
    for (const Rectangle& area : {Rectangle(-1, -2, 3, 4), Rectangle(3, -2, -1, 4), Rectangle(-1, 4, 3, -2),
                                  Rectangle(3, 4, -1, -2)})
    {
        ASSERT_TRUE(reconstruction->setMaximumArea(area));
        float minX = 0, maxX = 0, minY = 0, maxY = 0;
        // The implementation takes its values as minimum x, maximum x, minimum y, maximum y, while
        // Rectangle goes left, top, right, bottom. Swapped arguments would give -1, -2, 3, 4 here
        // instead of -1, 3, -2, 4.
        ASSERT_TRUE(reconstruction->getImpl()->getMaximumArea(minX, maxX, minY, maxY));
        EXPECT_EQ(minX, -1);
        EXPECT_EQ(maxX, 3);
        EXPECT_EQ(minY, -2);
        EXPECT_EQ(maxY, 4);
        ASSERT_TRUE(reconstruction->getMaximumArea(out));
        EXPECT_EQ(out.getLeftTopX(), -1);
        EXPECT_EQ(out.getLeftTopY(), -2);
        EXPECT_EQ(out.getRightBottomX(), 3);
        EXPECT_EQ(out.getRightBottomY(), 4);
    }
    // A value that is not a number is refused, the area kept.
    EXPECT_FALSE(reconstruction->setMaximumArea(Rectangle(0, 0, kNaN, 1)));
    // Infinity is turned down as well, so the check has to be for finite values and not for NaN
    // alone.
    EXPECT_FALSE(reconstruction->setMaximumArea(Rectangle(0, kInf, 1, 1)));
    // The last area accepted was Rectangle(3, 4, -1, -2), kept as -1, -2, 3, 4, so a bottom of 4
    // shows that neither refusal replaced it.
    ASSERT_TRUE(reconstruction->getMaximumArea(out));
    EXPECT_EQ(out.getRightBottomY(), 4);
    EXPECT_TRUE(reconstruction->setNavMeshPadding(0.25f));
    EXPECT_EQ(reconstruction->getImpl()->navMeshPadding(), 0.25f);
    EXPECT_TRUE(Builder().destroyReconstruction(reconstruction));
}

TEST_F(KitSmartTerrain, BoxAndOffsetChecks)
{
    orvex::test::FakeTargets targets;
    ImageTargetLive& poster = targets.addImageTarget("poster", 2, 1);
    const uint8_t data[] = {9, 8, 7};
    // Three bytes starting with 9, so that the size and first byte read from the implementation
    // below show that this target's data was handed on.
    poster.target()->setIdentifyingData(data, sizeof(data));
    ImageTargetLive& other = targets.addImageTarget("other", 2, 1);
    ReconstructionFromTarget* reconstruction = NewReconstruction();
    ASSERT_NE(reconstruction, nullptr);
    SmartTerrain::ReconstructionFromTargetImpl& impl = *reconstruction->getImpl();
    EXPECT_EQ(reconstruction->getInitializationTarget(), nullptr);
    const Box3D box(Vec3F{{-1, -1, 0}}, Vec3F{{1, 1, 2}});
    ASSERT_TRUE(reconstruction->setInitializationTarget(&poster, box));  // the identity offset
    EXPECT_EQ(reconstruction->getInitializationTarget(), &poster);
    ASSERT_EQ(impl.getInitializationTarget().size(), 3u);
    EXPECT_EQ(impl.getInitializationTarget().data()[0], 9);
    EXPECT_EQ(impl.occluderMaximum()[2], 2);
    // The implementation packs nine rotation values before the translation, so index 8 is the last
    // diagonal element, 1. In the public layout index 8 of the identity is 0, so this also catches
    // a plain copy of the twelve values.
    EXPECT_EQ(impl.offsetPose()[8], 1);

    struct Case
    {
        const char* name;
        Box3D box;
        Matrix34F offset;
    };
    // Each case breaks one thing. The first box is well ordered, but its maximum z of -0.1 lies
    // below 0. The last three offsets leave no usable axis: a zero row has no direction, (3, 0, 0)
    // less its part along (1, 0, 0) is zero, and (1, 1, 0) less its parts along the first two rows
    // is zero too.
    const Case refused[] = {
        {"maximum z below 0", Box3D(Vec3F{{-1, -1, -1}}, Vec3F{{1, 1, -0.1f}}), kIdentity},
        {"minimum x above maximum x", Box3D(Vec3F{{2, -1, 0}}, Vec3F{{1, 1, 1}}), kIdentity},
        {"NaN minimum y", Box3D(Vec3F{{0, kNaN, 0}}, Vec3F{{1, 1, 1}}), kIdentity},
        {"NaN maximum z", Box3D(Vec3F{{0, 0, 0}}, Vec3F{{1, 1, kNaN}}), kIdentity},
        {"NaN translation", box, Matrix34F{{1, 0, 0, kNaN, 0, 1, 0, 0, 0, 0, 1, 0}}},
        {"infinite rotation value", box, Matrix34F{{kInf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}},
        {"zero first row", box, Matrix34F{{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}},
        {"second row along the first", box, Matrix34F{{1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 1, 0}}},
        {"third row in the plane of the others", box, Matrix34F{{1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0}}},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.name);
        // Tried with the other target, so a call that wrongly went through would show as a changed
        // target. These refusals are also silent: no line may be logged.
        const auto lines = Logged([&] { EXPECT_FALSE(reconstruction->setInitializationTarget(&other, c.box, c.offset)); });
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(reconstruction->getInitializationTarget(), &poster);  // the previous target stays
    }

    // A scaled first row reaches the implementation unit length; a skewed
    // second row loses its part along the first; the translation is kept.
    const Matrix34F skewed{{2, 0, 0, 5, 1, 3, 0, 6, 0, 0, 0.5f, 7}};
    // Row by row: (2, 0, 0) becomes (1, 0, 0); (1, 3, 0) loses (1, 0, 0) and the remaining (0, 3,
    // 0) becomes (0, 1, 0); (0, 0, 0.5) becomes (0, 0, 1). The translation 5, 6, 7 is not divided
    // by any row's length.
    ASSERT_TRUE(reconstruction->setInitializationTarget(&other, box, skewed));
    EXPECT_EQ(reconstruction->getInitializationTarget(), &other);
    // The implementation keeps the rotation row by row, then the translation.
    const float expected[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(impl.offsetPose()[i], expected[i], 1e-6f) << i;

    // The implementation's refusal (reconstructing, the tracker not Idle)
    // keeps the previous target too.
    ASSERT_TRUE(m_Terrain->start());
    // The tracker has to be running first: it is the add that then starts the reconstruction.
    ASSERT_TRUE(Builder().addReconstruction(reconstruction));
    ASSERT_TRUE(reconstruction->isReconstructing());
    // The same target and box were accepted at the top of the test, so only the running
    // reconstruction can be the reason for this refusal.
    EXPECT_FALSE(reconstruction->setInitializationTarget(&poster, box));
    EXPECT_EQ(reconstruction->getInitializationTarget(), &other);
    EXPECT_TRUE(Builder().destroyReconstruction(reconstruction));
}

TEST_F(KitSmartTerrain, OnlyLiveImageCylinderAndMultiTargetsInitialise)
{
    orvex::test::FakeTargets targets;
    ImageTargetLive& poster = targets.addImageTarget("poster", 2, 1);
    ImageTargetLive& side = targets.addImageTarget("side", 1, 1);
    MultiTargetLive& box = targets.addMultiTarget("box", {&side});
    CylinderTargetLive& can = targets.addCylinderTarget("can", 4, 2, 2);
    ObjectTargetLive& toy = targets.addObjectTarget("toy", Vec3F{{1, 1, 1}});
    MarkerLive marker(nullptr, 99, nullptr);
    // A state copied from a live target that is itself accepted below, so its refusal turns on its
    // being a snapshot and not on the kind of target.
    ImageTargetState snapshot(poster);
    ReconstructionFromTarget* reconstruction = NewReconstruction();
    ASSERT_NE(reconstruction, nullptr);
    const Box3D occluder(Vec3F{{0, 0, 0}}, Vec3F{{1, 1, 1}});
    // Order matters: the cylinder goes last and is therefore the target that the refusals below
    // must leave in place.
    for (const Trackable* accepted : std::vector<const Trackable*>{&poster, &box, &can})
    {
        EXPECT_TRUE(reconstruction->setInitializationTarget(accepted, occluder)) << accepted->getName();
        EXPECT_EQ(reconstruction->getInitializationTarget(), accepted);
    }
    for (const Trackable* refused : std::vector<const Trackable*>{&toy, &marker, &snapshot, nullptr})
    {
        // Passing null does not clear the target; it is refused like the others and the cylinder
        // stays.
        EXPECT_FALSE(reconstruction->setInitializationTarget(refused, occluder));
        EXPECT_EQ(reconstruction->getInitializationTarget(), &can);
    }
    EXPECT_TRUE(Builder().destroyReconstruction(reconstruction));
}

TEST_F(KitSmartTerrain, AStartedReconstructionReportsEvent56)
{
    ReconstructionFromTarget* reconstruction = NewReconstruction();
    ASSERT_NE(reconstruction, nullptr);
    // Not added: the builder refuses to start it.
    EXPECT_FALSE(reconstruction->start());
    EXPECT_EQ(EventCount(56), 0);
    ASSERT_TRUE(m_Terrain->start());
    // This first event comes from the tracker's own start. The reconstruction adds the second one
    // below, so both kinds of start share the id.
    EXPECT_EQ(EventCount(56), 1);
    ASSERT_TRUE(Builder().addReconstruction(reconstruction));  // started by the add
    EXPECT_TRUE(reconstruction->isReconstructing());
    EXPECT_EQ(EventCount(56), 2);
    EXPECT_TRUE(reconstruction->stop());
    EXPECT_FALSE(reconstruction->isReconstructing());
    EXPECT_TRUE(reconstruction->reset());
    // The reset is passed on to the tracker implementation, and it works on a reconstruction that
    // is stopped but still added.
    EXPECT_EQ(Impl().resets, 1);
    EXPECT_TRUE(Builder().destroyReconstruction(reconstruction));
}

// ---- the tracker ---------------------------------------------------------------------------------------

TEST_F(KitSmartTerrain, StartIsRefusedWhileAnActiveTargetHasExtendedTracking)
{
    // Installed before the signed data set is loaded; TearDown removes it again.
    ASSERT_TRUE(orvex::test::InstallDataSetKey());
    auto* objects = static_cast<ObjectTracker*>(TrackerManager::instance().initTracker(ObjectTracker::getClassType()));
    ASSERT_NE(objects, nullptr);
    orvex::test::SignedDataSetFolder folder;
    DataSet* dataSet = objects->createDataSet();
    ASSERT_TRUE(dataSet->load(folder.writeSigned("set", orvex::test::ImageTargetElement("poster")).c_str(), 2));
    Trackable* poster = dataSet->getTrackable(0);
    // A target may start extended tracking while its data set is still inactive. The test needs
    // this to separate "started" from "started and active".
    ASSERT_TRUE(poster->startExtendedTracking());

    // Inactive dataset: not counted.
    EXPECT_TRUE(m_Terrain->start());
    // Without this stop the tracker would still be running, and the refusal below could not be
    // told from a start that was merely repeated.
    m_Terrain->stop();
    EXPECT_FALSE(m_Terrain->isStarted());
    ASSERT_TRUE(objects->activateDataSet(dataSet));
    const auto lines = Logged([&] { EXPECT_FALSE(m_Terrain->start()); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, KitLogger::kError);
    EXPECT_TRUE(EndsWith(lines[0].text,
                         ": SmartTerrainTracker::start(): Cannot start because extended tracking is started for a target."))
        << lines[0].text;
    EXPECT_FALSE(m_Terrain->isStarted());
    EXPECT_FALSE(Impl().isActive());  // refused before the internal tracker was asked
    // The one event is from the successful start before activation; the refused start recorded
    // none.
    EXPECT_EQ(EventCount(56), 1);

    // Ending extended tracking is enough to lift the refusal: the data set stays active.
    ASSERT_TRUE(poster->stopExtendedTracking());
    EXPECT_TRUE(m_Terrain->start());
    EXPECT_TRUE(m_Terrain->isStarted());
    EXPECT_EQ(EventCount(56), 2);
    m_Terrain->stop();
    // A single-core device: the internal tracker's own message.
    Impl().setProcessorCount([] { return 1; });
    const auto refusal = Logged([&] { EXPECT_FALSE(m_Terrain->start()); });
    // One line only: the public tracker adds no message of its own when the internal one refuses,
    // unlike the extended tracking case, where the public start() does the logging.
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_TRUE(EndsWith(refusal[0].text, ": Cannot enable smart terrain on a single core device")) << refusal[0].text;
    EXPECT_EQ(EventCount(56), 2);
}

// The opposite direction of the test before it: whichever of smart terrain and extended tracking
// starts first keeps the other out.
TEST_F(KitSmartTerrain, TargetsRefuseExtendedTrackingWhileSmartTerrainRuns)
{
    orvex::test::FakeTargets targets;
    ImageTargetLive& poster = targets.addImageTarget("poster", 2, 1);
    ImageTargetLive& side = targets.addImageTarget("side", 1, 1);
    MultiTargetLive& box = targets.addMultiTarget("box", {&side});
    CylinderTargetLive& can = targets.addCylinderTarget("can", 4, 2, 2);
    ObjectTargetLive& toy = targets.addObjectTarget("toy", Vec3F{{1, 1, 1}});
    ASSERT_TRUE(m_Terrain->start());
    // Image, multi and cylinder targets all log the ImageTarget text; only the object target has
    // its own.
    const std::string image =
        "ImageTarget::startExtendedTracking(): Cannot start extended tracking because SmartTerrain is already started.";
    const std::string object =
        "ObjectTarget::startExtendedTracking(): Cannot start extended tracking because SmartTerrain is already started.";
    const struct
    {
        Trackable* target;
        // A reference into the two strings above, which therefore have to be declared before the
        // table and outlive it.
        const std::string& text;
    } cases[] = {{&poster, image}, {&box, image}, {&can, image}, {&toy, object}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target->getName());
        const auto lines = Logged([&] { EXPECT_FALSE(c.target->startExtendedTracking()); });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, KitLogger::kError);
        EXPECT_TRUE(EndsWith(lines[0].text, ": " + c.text)) << lines[0].text;
        EXPECT_FALSE(c.target->isExtendedTrackingStarted());
    }
    // Once smart terrain has stopped all four targets start, so the earlier refusals left nothing
    // behind in them.
    m_Terrain->stop();
    for (const auto& c : cases)
        EXPECT_TRUE(c.target->startExtendedTracking()) << c.target->getName();
}

TEST_F(KitSmartTerrain, ScaleAndReadiness)
{
    EXPECT_EQ(m_Terrain->getScaleToMillimeter(), 1.0f);
    EXPECT_TRUE(m_Terrain->setScaleToMillimeter(2.5f));
    EXPECT_FALSE(m_Terrain->setScaleToMillimeter(0.0f));
    // Still 2.5: a refused scale of zero leaves the last good one in place.
    EXPECT_EQ(m_Terrain->getScaleToMillimeter(), 2.5f);
    // Walks one state past each end of the ready range. States 1 and 7 are the telling ones: the
    // builder counts as initialised there although the tracker is not ready, while in state 0
    // neither holds.
    for (int32_t state = 0; state <= 7; ++state)
    {
        Impl().forceState(state);
        EXPECT_EQ(m_Terrain->isReady(), state >= 2 && state <= 6) << state;
        EXPECT_EQ(Builder().init(), state != 0) << state;
    }
    EXPECT_TRUE(Builder().deinit());
}

// ---- the builder -----------------------------------------------------------------------------------------

TEST_F(KitSmartTerrain, TheBuilderHoldsOneReconstruction)
{
    SmartTerrainBuilder& builder = Builder();
    EXPECT_TRUE(builder.isOfType(SmartTerrainBuilder::getClassType()));
    EXPECT_EQ(builder.createReconstruction(PublicTypeId("ReconstructionFromEnvironment")), nullptr);
    // The base class is a known type but not one that can be created, and 0 is no type at all;
    // both give null, as does the type tried above.
    EXPECT_EQ(builder.createReconstruction(Reconstruction::getClassType()), nullptr);
    EXPECT_EQ(builder.createReconstruction(0), nullptr);
    EXPECT_FALSE(builder.removeReconstruction(0));  // empty
    EXPECT_FALSE(builder.addReconstruction(nullptr));
    EXPECT_FALSE(builder.destroyReconstruction(nullptr));

    // Creating does not add: two reconstructions may exist side by side, and the limit of one
    // applies only to addReconstruction.
    ReconstructionFromTarget* first = NewReconstruction();
    ReconstructionFromTarget* second = NewReconstruction();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(m_Terrain->start());
    ASSERT_TRUE(builder.addReconstruction(first));
    EXPECT_TRUE(first->isReconstructing());  // started by the add
    // The internal tracker is in state 3 while it reconstructs and falls back to 2 once the
    // reconstruction is removed, as checked below.
    EXPECT_EQ(Impl().getState(), 3);
    // Two lists are kept in step: the public builder holds the wrapper, the internal builder that
    // wrapper's implementation. Each change below is therefore checked in both.
    EXPECT_EQ(Impl().getBuilder().getReconstruction(0), first->getImpl());
    EXPECT_FALSE(builder.addReconstruction(second));
    // A refused add must not start the reconstruction as a side effect.
    EXPECT_FALSE(second->isReconstructing());
    EXPECT_EQ(builder.getNumReconstructions(), 1);
    EXPECT_EQ(builder.getReconstruction(0), first);
    EXPECT_EQ(builder.getReconstruction(1), nullptr);
    EXPECT_EQ(builder.getReconstruction(-1), nullptr);
    EXPECT_EQ(Impl().getBuilder().getNumReconstructions(), 1);

    EXPECT_FALSE(builder.removeReconstruction(1));
    // Removing stops the reconstruction and takes it off both lists but does not destroy it; the
    // first one is still destroyed at the end.
    ASSERT_TRUE(builder.removeReconstruction(0));
    EXPECT_FALSE(first->isReconstructing());
    EXPECT_EQ(builder.getNumReconstructions(), 0);
    EXPECT_EQ(Impl().getBuilder().getNumReconstructions(), 0);
    EXPECT_EQ(Impl().getState(), 2);

    // One destroyed while added leaves neither list pointing at it.
    ASSERT_TRUE(builder.addReconstruction(second));
    EXPECT_TRUE(builder.destroyReconstruction(second));
    EXPECT_EQ(builder.getNumReconstructions(), 0);
    EXPECT_EQ(Impl().getBuilder().getNumReconstructions(), 0);
    EXPECT_TRUE(builder.destroyReconstruction(first));
}

TEST_F(KitSmartTerrain, AReconstructionOutlivesItsTracker)
{
    ReconstructionFromTarget* reconstruction = NewReconstruction();
    ASSERT_NE(reconstruction, nullptr);
    // Added on purpose, though the tracker was never started: the builder has to be holding it
    // when it goes away, or nothing would need detaching.
    ASSERT_TRUE(Builder().addReconstruction(reconstruction));
    // From here on m_Terrain dangles, so neither Impl() nor Builder() may be used in the rest of
    // this test.
    ASSERT_TRUE(TrackerManager::instance().deinitTracker(SmartTerrainTracker::getClassType()));
    // Still the application's, detached from the builder that went: it
    // answers false and reaches no freed memory (the sanitizers check).
    EXPECT_FALSE(reconstruction->stop());
    EXPECT_FALSE(reconstruction->start());
    EXPECT_FALSE(reconstruction->reset());
    // Deleted directly, since the builder that would have destroyed it no longer exists.
    delete reconstruction;
}

TEST_F(KitSmartTerrain, WithoutImplementationsEverythingRefuses)
{
    // A second tracker with no bridge, local to this test. The fixture's m_Terrain still works and
    // is used below through NewReconstruction() and Builder().
    SmartTerrainTracker terrain(nullptr);
    EXPECT_FALSE(terrain.start());
    terrain.stop();
    EXPECT_FALSE(terrain.setScaleToMillimeter(2));
    // Without an implementation the scale reads 0, not the 1 of a fresh working tracker, so
    // callers can tell the two apart.
    EXPECT_EQ(terrain.getScaleToMillimeter(), 0.0f);
    EXPECT_FALSE(terrain.isReady());
    SmartTerrainBuilder& builder = terrain.getSmartTerrainBuilder();
    EXPECT_EQ(builder.createReconstruction(ReconstructionFromTarget::getClassType()), nullptr);
    EXPECT_FALSE(builder.init());
    // This reconstruction comes from the working builder, so it is the builder without an
    // implementation that causes the refusal, not a bad argument.
    ReconstructionFromTarget* reconstruction = NewReconstruction();
    EXPECT_FALSE(builder.addReconstruction(reconstruction));
    EXPECT_TRUE(Builder().destroyReconstruction(reconstruction));
    // The reverse case: the wrapper itself has no implementation behind it.
    ReconstructionFromTarget bare(nullptr);
    Rectangle area;
    EXPECT_FALSE(bare.setMaximumArea(area));
    EXPECT_FALSE(bare.getMaximumArea(area));
    EXPECT_FALSE(bare.start());
    EXPECT_FALSE(bare.isReconstructing());

    // The arguments below are otherwise plausible, with a path, a storage type and a record, so
    // each refusal comes from the absent implementation.
    ObjectTargetRawBuilder raw(nullptr);
    RawPackageData data;
    EXPECT_FALSE(raw.startCapture());
    EXPECT_FALSE(raw.startCaptureFromPackage("p.zip", 2));
    EXPECT_FALSE(raw.readPackage("p.zip", 2, &data));
    EXPECT_FALSE(raw.savePackage("p.zip", 2, &data, 0));
    EXPECT_EQ(raw.getInitializationTarget(), nullptr);
}

// ---- frames ------------------------------------------------------------------------------------------------

// Copies are found in the previous State on from the last one found: a frame
// that lists its surfaces, props and words in another order, drops some and
// adds others must still pair each with its own previous copy.
TEST_F(KitSmartTerrain, CopiesKeepTheirIdsAndMeshesWhenAFrameReorders)
{
    // The fixture initialises only the smart terrain tracker, while the frames below carry word
    // results too.
    ASSERT_NE(TrackerManager::instance().initTracker(TextTracker::getClassType()), nullptr);
    // All surfaces and props of both frames share this one record, so what is compared later is
    // the view each public copy gives of it, not the record.
    SmartPtr<SmartTerrain::MeshRecord> mesh(new SmartTerrain::MeshRecord());
    // Builds a frame whose results stand in exactly the order of the lists. The caller owns it and
    // has to keep it alive across the update, which is given only a raw pointer.
    auto frameOf = [&](std::vector<int32_t> surfaces, std::vector<int32_t> props, std::vector<int32_t> words) {
        auto frame = std::make_unique<orvex::test::FakeCameraFrame>();
        for (int32_t id : surfaces)
        {
            auto& surface = frame->add<SmartTerrain::SmartTerrainResult>();
            surface.objectId = id;
            // The revision is 1 in both frames, so a surface that returns has an unchanged mesh
            // and its view is expected to be the same one.
            surface.revision = 1;
            surface.mesh = mesh;
        }
        for (int32_t id : props)
        {
            auto& prop = frame->add<SmartTerrain::SmartTerrainObjectResult>();
            prop.objectId = id;
            // Integer division, so 32 stands on surface 3 and 41 on surface 4. Each prop's surface
            // has to be listed in the same frame, or the parent check at the end would fail.
            prop.parentId = id / 10;  // prop 11 stands on surface 1
            prop.revision = 1;
            prop.mesh = mesh;
        }
        for (int32_t id : words)
        {
            auto& word = frame->add<TextDetection::WordResult>();
            word.id = id;
            word.text.assignChars(std::to_string(id).c_str());
        }
        return frame;
    };
    // Public id and mesh view of each surface and prop by internal id, and
    // the public id of each word by word id.
    struct Seen
    {
        int32_t id;
        const void* mesh;
        const Trackable* parent;
    };
    auto seen = [](const State& state) {
        std::map<int32_t, Seen> copies;
        for (int32_t i = 0; i < state.getNumTrackables(); ++i)
        {
            const Trackable* t = state.getTrackable(i);
            // Words are keyed from 100 upwards, word 7 as 107, to keep them clear of surfaces and
            // props, whose keys here stay below 100. Their public id is the stored value, not the
            // key.
            if (t->getType() == WordState::getClassType())
                copies[100 + static_cast<const WordState*>(t)->getWordId()] = Seen{t->getId(), nullptr, nullptr};
            else if (t->isOfType(SmartTerrainTrackable::getClassType()))
            {
                const auto* terrain = static_cast<const SmartTerrainTrackable*>(t);
                // Keyed by the public id, so a surface or prop found under the same key in both
                // maps has by that fact kept its id.
                copies[t->getId()] = Seen{t->getId(), terrain->getMesh(), terrain->getParent()};
            }
        }
        return copies;
    };
    StateUpdater& updater = StateUpdater::instance();
    const auto first = frameOf({1, 2, 3}, {11, 21, 31, 32}, {7, 8, 9});
    updater.update(first->get());
    // Held by value across the second update, so both states can be compared after it.
    const State before = updater.getState();
    // Drops surface 2, prop 21 and word 8, and adds 4, 41 and 6. Surface 3 was last before and now
    // comes first, so the search for surface 1 has to wrap round to the start of the previous
    // state.
    const auto second = frameOf({3, 1, 4}, {32, 11, 41, 31}, {9, 6, 7});
    updater.update(second->get());
    const State after = updater.getState();
    const auto a = seen(before), b = seen(after);
    // Words 7 and 9 kept their ids; 6 is new.
    EXPECT_EQ(b.at(107).id, a.at(107).id);
    EXPECT_EQ(b.at(109).id, a.at(109).id);
    // The new word's id is compared with every copy of the first frame, surfaces and props
    // included, not only with the words.
    for (const auto& [key, copy] : a)
        EXPECT_NE(b.at(106).id, copy.id);
    // Surfaces 1 and 3 and props 11, 31 and 32 kept their ids and mesh
    // views; surface 4 and prop 41 are new.
    int kept = 0;
    for (const auto& [id, copy] : b)
    {
        // Words were checked above, and an id missing from the first frame is a new surface or
        // prop with no mesh view to compare.
        if (id >= 100 || a.count(id) == 0)
            continue;
        ++kept;
        EXPECT_EQ(copy.mesh, a.at(id).mesh) << id;
    }
    // Two surfaces and three props. Without this count the loop above would also pass if no id had
    // been kept.
    EXPECT_EQ(kept, 5);
    for (int32_t i = 0; i < after.getNumTrackables(); ++i)
    {
        const Trackable* t = after.getTrackable(i);
        if (t->getType() != PropState::getClassType())
            continue;
        const auto* parent = static_cast<const PropState*>(t)->getParent();
        ASSERT_NE(parent, nullptr);  // each parent is this frame's own copy
        bool inFrame = false;
        // Compared by address: a parent left over from the previous state could carry the same id
        // and would be missed by an id check.
        for (int32_t j = 0; j < after.getNumTrackables(); ++j)
            inFrame = inFrame || after.getTrackable(j) == parent;
        EXPECT_TRUE(inFrame);
    }
}

// ---- the raw object-target builder ----------------------------------------------------------------------

class KitObjectTargetRawBuilder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        m_Builder = static_cast<ObjectTargetRawBuilder*>(
            TrackerManager::instance().initTracker(ObjectTargetRawBuilder::getClassType()));
        ASSERT_NE(m_Builder, nullptr);
        // Points into the tracker that the manager holds, so it is valid only until the reset in
        // TearDown.
        m_Impl = static_cast<SmartTerrain::ObjectTargetRawBuilderBridge*>(m_Builder->bridge())->builder();
    }
    void TearDown() override { orvex::test::ResetTrackingApi(); }

    // An RGB preview whose pixel (x, y) is (x, y, 7) modulo 256.
    static std::vector<uint8_t> Preview(int32_t width, int32_t height)
    {
        // Widened before multiplying, so the product is not computed in 32 bits.
        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3];
                // Wraps at 256, so in a 1024 wide image the value drops from 255 to 0 three times.
                // A test that samples scaled pixels has to stay away from those columns.
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = 7;
            }
        return pixels;
    }
    // The record only points at the pixels, so the vector has to outlive it and must not be
    // resized; taking a non-const reference keeps temporaries out.
    static RawPackageData Data(std::vector<uint8_t>& pixels, int32_t width, int32_t height)
    {
        RawPackageData data;
        data.box = Box3D(Vec3F{{0, 0, 0}}, Vec3F{{1, 2, 3}});
        data.previewPixels = pixels.data();
        data.previewWidth = width;
        data.previewHeight = height;
        data.previewFormat = 2;
        data.values[0] = 1;
        // Needs 36 bits, so it would come back changed if any step narrowed it to 32.
        data.values[1] = 0xFFFFFFFFFull;
        data.values[2] = 3;
        return data;
    }

    ObjectTargetRawBuilder* m_Builder = nullptr;
    SmartTerrain::ObjectTargetRawBuilderImpl* m_Impl = nullptr;
};

TEST_F(KitObjectTargetRawBuilder, CapturesAndStorageTypesAreForwarded)
{
    EXPECT_FALSE(m_Builder->stopCapture());  // none running
    EXPECT_TRUE(m_Builder->startCapture());
    EXPECT_FALSE(m_Builder->startCapture());  // one already running
    EXPECT_TRUE(m_Builder->stopCapture());
    // The public storage types as the storage layer's kinds; others refused.
    const struct
    {
        int32_t publicType;
        int32_t kind;
    } types[] = {{0, kStorageData}, {1, kStorageResource}, {2, kStorageFull}, {3, -1}, {-1, -1}};
    for (const auto& t : types)
    {
        // Set back before each call, so a refused type that leaves it at -1 proves that the
        // implementation was not asked.
        m_Impl->packageStorage = -1;
        EXPECT_EQ(m_Builder->startCaptureFromPackage("scan.zip", t.publicType), t.kind >= 0) << t.publicType;
        EXPECT_EQ(m_Impl->packageStorage, t.kind) << t.publicType;
        // Needed after each accepted type, since a second capture is refused while one runs. For
        // the refused types there is nothing to stop, so the answer is not checked.
        m_Builder->stopCapture();
    }
    EXPECT_FALSE(m_Builder->startCaptureFromPackage(nullptr, 2));
    // The path from the earlier captures is still there: the null path never reached the
    // implementation.
    EXPECT_EQ(m_Impl->packagePath, "scan.zip");
}

TEST_F(KitObjectTargetRawBuilder, SavedPreviewsAreCheckedAndScaledToWidth512)
{
    // Scaling to width 512 halves the image: 768 * 512 / 1024 gives 384 rows.
    std::vector<uint8_t> landscape = Preview(1024, 768);
    RawPackageData data = Data(landscape, 1024, 768);
    ASSERT_TRUE(m_Builder->savePackage("/tmp/p.zip", 2, &data, 4));
    const SmartTerrain::PackageRecord& saved = m_Impl->packageSaved;
    EXPECT_EQ(saved.previewWidth, 512);
    EXPECT_EQ(saved.previewHeight, 384);
    ASSERT_EQ(saved.previewPixels.size(), 512u * 384u * 3u);
    // Half size: pixel (x, y) samples around (2x + 0.5, 2y + 0.5).
    const uint8_t* pixel = &saved.previewPixels[(100u * 512u + 60u) * 3u];
    // Pixel (60, 100) falls between source columns 120 and 121 and rows 200 and 201. A tolerance
    // of 1 accepts either rounding but not a neighbouring target pixel, which would be 2 away.
    EXPECT_NEAR(pixel[0], 120.5, 1);
    EXPECT_NEAR(pixel[1], 200.5, 1);
    EXPECT_EQ(pixel[2], 7);
    EXPECT_EQ(saved.values[1], 0xFFFFFFFFFull);
    EXPECT_EQ(saved.boxMaximum.data[2], 3);
    EXPECT_EQ(m_Impl->packageOption, 4);

    // Portrait previews scale like landscape ones.
    std::vector<uint8_t> portrait = Preview(300, 600);
    // A narrow image is enlarged: the width, not the longer side, is brought to 512, so the height
    // becomes 600 * 512 / 300 = 1024.
    data = Data(portrait, 300, 600);
    ASSERT_TRUE(m_Builder->savePackage("/tmp/p.zip", 2, &data, 0));
    EXPECT_EQ(m_Impl->packageSaved.previewWidth, 512);
    EXPECT_EQ(m_Impl->packageSaved.previewHeight, 1024);

    struct Case
    {
        const char* name;
        // A plain function pointer, so the lambdas in the table may not capture anything.
        void (*change)(RawPackageData&);
    };
    // Each entry spoils one field of a good 1024 x 600 record. A height of 1 scales to 1 * 512 /
    // 1024, half a row, and a width of 10 scales 600 rows to 600 * 512 / 10 = 30720, above the
    // limit.
    const Case refused[] = {
        {"minimum x above maximum x", [](RawPackageData& d) { d.box = Box3D(Vec3F{{2, 0, 0}}, Vec3F{{1, 1, 1}}); }},
        {"NaN corner", [](RawPackageData& d) { d.box = Box3D(Vec3F{{0, 0, kNaN}}, Vec3F{{1, 1, 1}}); }},
        {"format 1", [](RawPackageData& d) { d.previewFormat = 1; }},
        {"no pixels", [](RawPackageData& d) { d.previewPixels = nullptr; }},
        {"zero width", [](RawPackageData& d) { d.previewWidth = 0; }},
        {"negative height", [](RawPackageData& d) { d.previewHeight = -4; }},
        // Scaled heights outside 1..16384: a package that could not be read back.
        {"scaled to no rows", [](RawPackageData& d) { d.previewHeight = 1; }},
        {"scaled above 16384 rows", [](RawPackageData& d) { d.previewWidth = 10; }},
    };
    std::vector<uint8_t> small = Preview(1024, 600);
    for (const Case& c : refused)
    {
        // Built anew each time, so no change carries over into the next case.
        RawPackageData bad = Data(small, 1024, 600);
        c.change(bad);
        EXPECT_FALSE(m_Builder->savePackage("/tmp/p.zip", 2, &bad, 0)) << c.name;
    }
    data = Data(small, 1024, 600);
    EXPECT_FALSE(m_Builder->savePackage(nullptr, 2, &data, 0));
    EXPECT_FALSE(m_Builder->savePackage("/tmp/p.zip", 3, &data, 0));
    EXPECT_FALSE(m_Builder->savePackage("/tmp/p.zip", 2, nullptr, 0));
    // With every argument valid again, the implementation's own refusal has to come back as false.
    m_Impl->answers.package = false;
    EXPECT_FALSE(m_Builder->savePackage("/tmp/p.zip", 2, &data, 0));
}

TEST_F(KitObjectTargetRawBuilder, ReadPackagesCopyTheirPreviewOnlyWhenItsSizesHold)
{
    SmartTerrain::PackageRecord& record = m_Impl->packageRead;
    record.boxMinimum = Vec3F{{-1, -2, -3}};
    record.boxMaximum = Vec3F{{1, 2, 3}};
    record.values[2] = 42;
    record.previewWidth = 4;
    record.previewHeight = 2;
    // 24 bytes are exactly 4 * 2 * 3, a full RGB image of the size set above.
    for (int i = 0; i < 24; ++i)
        record.previewPixels.pushBack(uint8_t(i));
    RawPackageData data;
    ASSERT_TRUE(m_Builder->readPackage("p.zip", 0, &data));
    EXPECT_EQ(data.previewFormat, 2);
    EXPECT_EQ(data.previewWidth, 4);
    EXPECT_EQ(data.previewHeight, 2);
    EXPECT_EQ(data.values[2], 42u);
    EXPECT_EQ(data.box.getMinimumPosition().data[1], -2);
    ASSERT_NE(data.previewPixels, nullptr);
    EXPECT_NE(data.previewPixels, record.previewPixels.data());  // the caller's own copy
    EXPECT_EQ(data.previewPixels[23], 23);
    // The copy belongs to the caller and is released with free, not delete. The pointer left in
    // data is stale afterwards and is not read again.
    std::free(data.previewPixels);

    // Sizes from the package that its pixels do not back, or beyond the
    // limit: refused, nothing allocated, the caller's record untouched.
    const struct
    {
        int32_t width, height;
    } refused[] = {{0, 2}, {4, 0}, {-4, 2}, {16385, 1}, {1, 16385}, {5, 2}, {4, 3}, {16384, 16384}};
    // Of these, 5 x 2 would need 30 bytes and 4 x 3 would need 36, where the record has 24. 16384
    // x 16384 passes the limit on each side but would need about 805 million bytes, so the pixel
    // count has to be compared before anything is allocated.
    for (const auto& r : refused)
    {
        record.previewWidth = r.width;
        record.previewHeight = r.height;
        RawPackageData untouched;
        EXPECT_FALSE(m_Builder->readPackage("p.zip", 0, &untouched)) << r.width << " x " << r.height;
        EXPECT_EQ(untouched.previewPixels, nullptr);
        EXPECT_EQ(untouched.previewFormat, 0);
    }
    // Good sizes again, so the refusals below come from the null record, the unknown storage type
    // 5 and the implementation's answer.
    record.previewWidth = 4;
    record.previewHeight = 2;
    EXPECT_FALSE(m_Builder->readPackage("p.zip", 0, nullptr));
    EXPECT_FALSE(m_Builder->readPackage("p.zip", 5, &data));
    m_Impl->answers.package = false;
    EXPECT_FALSE(m_Builder->readPackage("p.zip", 0, &data));
}

TEST_F(KitObjectTargetRawBuilder, TheInitializationTargetIsALiveImageTarget)
{
    orvex::test::FakeTargets targets;
    ImageTargetLive& poster = targets.addImageTarget("poster", 3, 1);
    // The NaN width makes this the target for the fallback at the end. Until then it appears only
    // in refused calls, where it must not displace the poster.
    ImageTargetLive& tall = targets.addImageTarget("tall", kNaN, 5);
    const uint8_t bytes[] = {1, 2};
    poster.target()->setIdentifyingData(bytes, sizeof(bytes));
    CylinderTargetLive& can = targets.addCylinderTarget("can", 4, 2, 2);
    ImageTargetState snapshot(poster);
    const Box3D box(Vec3F{{0, 0, 0}}, Vec3F{{1, 1, 1}});
    EXPECT_EQ(m_Builder->getInitializationTarget(), nullptr);
    ASSERT_TRUE(m_Builder->setInitializationTarget(&poster, kIdentity, box));
    EXPECT_EQ(m_Builder->getInitializationTarget(), &poster);
    // Half of the poster's width of 3; its height of 1 plays no part while the width is usable.
    EXPECT_EQ(m_Impl->targetHalfWidth, 1.5f);
    EXPECT_EQ(m_Impl->targetData.size(), 2u);
    EXPECT_EQ(m_Impl->targetBoxMaximum.data[1], 1);

    Matrix34F nanPose = kIdentity;
    // Index 7 is the y translation, so a pose with a perfectly good rotation is still refused.
    nanPose.data[7] = kNaN;
    EXPECT_FALSE(m_Builder->setInitializationTarget(&tall, nanPose, box));
    EXPECT_FALSE(m_Builder->setInitializationTarget(&tall, kIdentity, Box3D(Vec3F{{2, 0, 0}}, Vec3F{{1, 1, 1}})));
    EXPECT_FALSE(m_Builder->setInitializationTarget(&can, kIdentity, box));
    EXPECT_FALSE(m_Builder->setInitializationTarget(&snapshot, kIdentity, box));
    EXPECT_FALSE(m_Builder->setInitializationTarget(nullptr, kIdentity, box));
    // None of the five refusals, null included, replaced or cleared the target.
    EXPECT_EQ(m_Builder->getInitializationTarget(), &poster);
    // No width: half the height.
    ASSERT_TRUE(m_Builder->setInitializationTarget(&tall, kIdentity, box));
    // The height is 5, so 2.5. The same target was refused above only for its pose and its box,
    // not for the missing width.
    EXPECT_EQ(m_Impl->targetHalfWidth, 2.5f);
}
}
