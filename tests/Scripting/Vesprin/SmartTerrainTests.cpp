// Smart terrain's runtime objects over the scripted kit: the tracker's scale
// and its builder (one reconstruction at a time), reconstructions and their
// initialisation targets, the premium factory's empty hook, the surfaces'
// and props' tree, and the conversion of the kit's mesh records, including
// the records the kit must never send.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Meshes/Mesh.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/ReconstructionBehaviour.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/SmartTerrain.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/LogCapture.h"

namespace vesprin_tests::terrain
{
namespace
{
using namespace Vesprin;
using OrvexEngine::Quaternion;
using OrvexEngine::Rect;
using OrvexEngine::Vector3;
using Log = std::vector<std::string>;

// Runs the smart terrain runtime against the scripted kit held in fake. SetUp gives the standing
// answers, a test queues one-off answers on top of them, calls the runtime, and then checks both
// the object's own state and the calls the kit logged. The helpers build the usual chain: tracker,
// its builder, a reconstruction, and a behaviour bound to it.
class VesprinTerrain : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        RegisterAppImage();
        // The factory is reached through a static instance, so its class statics are cleared
        // before each test; OnlyReconstructionsFromATargetAreMade counts on get_Instance finding
        // the class untouched.
        binding_tests::ResetClassStatics(PremiumObjectFactory::kClassDef);
        // These operations succeed unless a queued answer comes first. An operation with neither a
        // standing nor a queued answer counts as refused, and the tests of the maximum area and
        // the initialization target use that for their second call.
        for (Operation operation : {Operation::SmartTerrainBuilderAddReconstruction,
                                    Operation::SmartTerrainBuilderRemoveReconstruction,
                                    Operation::SmartTerrainBuilderDestroyReconstruction, Operation::ReconstructionReset,
                                    Operation::ReconstructionStart, Operation::SmartTerrainTrackerSetScaleToMillimeter})
            fake->SetAnswer(operation, 1);
    }
    // The cast is unchecked and a null from InitTracker would pass straight through, which is why
    // the first test asserts on the result.
    SmartTerrainTrackerImpl* MakeTracker()
    {
        return static_cast<SmartTerrainTrackerImpl*>(
            TrackerManager::InitTracker<SmartTerrainTracker>(TrackerManager::get_Instance()));
    }
    SmartTerrainBuilderImpl* Builder(SmartTerrainTrackerImpl* tracker)
    {
        return SmartTerrainTrackerImpl::get_SmartTerrainBuilder(tracker);
    }
    // The handle has to be queued before the create call that consumes it. A null handle scripts a
    // failed creation, and the caller then gets null back. The unchecked cast holds because the
    // class asked for is fixed here to ReconstructionFromTarget.
    ReconstructionFromTargetImpl* NewReconstruction(SmartTerrainBuilderImpl* builder, void* handle)
    {
        fake->QueueAnswer(Operation::SmartTerrainBuilderCreateReconstructionFromTarget, handle);
        return static_cast<ReconstructionFromTargetImpl*>(
            SmartTerrainBuilderImpl::CreateReconstruction(builder, &ReconstructionFromTarget::kClassDef));
    }
    // A reconstruction behaviour on its own object, bound to reconstruction
    // without being added.
    ReconstructionAbstractBehaviour* Behaviour(ReconstructionImpl* reconstruction)
    {
        GameObject& object = orvex::test::MakeGameObject("Reconstruction");
        auto* behaviour = static_cast<ReconstructionAbstractBehaviour*>(
            AddScript(object, &App::kReconstructionBehaviourClass).GetInstance());
        // The field is set directly, so the builder knows nothing of the behaviour until a test
        // calls AddReconstruction.
        behaviour->mReconstruction = reconstruction;
        return behaviour;
    }
    // Just the addresses matter: they give distinct non-null handles, and the tests neither set
    // nor read the values behind them.
    int handles[4] = {};
};

TEST_F(VesprinTerrain, TheBuilderHoldsOneReconstructionAndTheTrackerItsScale)
{
    SmartTerrainTrackerImpl* tracker = MakeTracker();
    ASSERT_NE(tracker, nullptr);
    SmartTerrainBuilderImpl* builder = Builder(tracker);
    EXPECT_FALSE(SmartTerrainBuilderImpl::Deinit(builder));  // not initialised
    // CountOf looks at the calls since the last clear, so the count below covers the two Init
    // calls alone: the second is turned down without reaching the kit.
    ClearKitLog();
    EXPECT_TRUE(SmartTerrainBuilderImpl::Init(builder));
    EXPECT_FALSE(SmartTerrainBuilderImpl::Init(builder));
    EXPECT_EQ(fake->CountOf("SmartTerrainTrackerInitBuilder"), 1u);

    // A refused scale is kept.
    fake->QueueAnswer(Operation::SmartTerrainTrackerSetScaleToMillimeter, 0.0);
    // The queued 0 goes ahead of the standing 1, so the kit refuses this one call. The getter
    // below still gives 25: it reports the last scale asked for, not the last one accepted.
    EXPECT_FALSE(SmartTerrainTrackerImpl::SetScaleToMillimeter(tracker, 25));
    EXPECT_EQ(SmartTerrainTrackerImpl::get_ScaleToMillimeter(tracker), 25);

    ReconstructionFromTargetImpl* first = NewReconstruction(builder, &handles[0]);
    ReconstructionFromTargetImpl* second = NewReconstruction(builder, &handles[1]);
    ASSERT_NE(first, nullptr);
    // True for a fresh reconstruction; adding its behaviour to the builder turns it off, as the
    // check after the add shows.
    EXPECT_TRUE(ReconstructionFromTargetImpl::get_CanAutoSetInitializationTarget(first));
    ReconstructionAbstractBehaviour* one = Behaviour(first);
    ReconstructionAbstractBehaviour* other = Behaviour(second);
    orvex::test::LogCapture log;
    EXPECT_TRUE(SmartTerrainBuilderImpl::AddReconstruction(builder, one));
    EXPECT_FALSE(ReconstructionFromTargetImpl::get_CanAutoSetInitializationTarget(first));
    EXPECT_FALSE(SmartTerrainBuilderImpl::AddReconstruction(builder, other));
    EXPECT_TRUE(log.Contains(
        "Could not add Reconstruction to SmartTerrainBuilder, only one reconstruction can be added at a time"));
    EXPECT_EQ(mrt::ListCount(SmartTerrainBuilderImpl::GetReconstructions(builder)), 1);
    // Removing a behaviour that is not held fails and leaves the held one in place; the removal of
    // one below still succeeds.
    EXPECT_FALSE(SmartTerrainBuilderImpl::RemoveReconstruction(builder, other));

    // The kit refusing the add: the message, nothing held.
    EXPECT_TRUE(SmartTerrainBuilderImpl::RemoveReconstruction(builder, one));
    fake->QueueAnswer(Operation::SmartTerrainBuilderAddReconstruction, 0.0);
    // The builder had to be emptied first: with one still held, this add would stop at the
    // one-at-a-time limit and never get the kit's refusal. The queued 0 serves this call alone, so
    // adding the same behaviour again below succeeds.
    EXPECT_FALSE(SmartTerrainBuilderImpl::AddReconstruction(builder, other));
    EXPECT_TRUE(log.Contains("Could not add Reconstruction to SmartTerrainBuilder"));
    EXPECT_EQ(mrt::ListCount(SmartTerrainBuilderImpl::GetReconstructions(builder)), 0);

    // Deinit removes and destroys what it holds, then the kit's builder.
    ASSERT_TRUE(SmartTerrainBuilderImpl::AddReconstruction(builder, other));
    // Cleared after the add, because the log is compared as a whole and must hold nothing but the
    // calls Deinit makes.
    ClearKitLog();
    EXPECT_TRUE(SmartTerrainBuilderImpl::Deinit(builder));
    // The order is part of the check: the held reconstruction is removed, then destroyed, and the
    // kit's builder goes last.
    EXPECT_EQ(KitLog({"SmartTerrain"}), (Log{"SmartTerrainBuilderRemoveReconstruction(ptr)",
                                             "SmartTerrainBuilderDestroyReconstruction(ptr)",
                                             "SmartTerrainTrackerDeinitBuilder()"}));
    EXPECT_EQ(mrt::ListCount(SmartTerrainBuilderImpl::GetReconstructions(builder)), 0);
    EXPECT_FALSE(SmartTerrainBuilderImpl::DestroyReconstruction(builder, nullptr));
}

// Other kinds come from the premium factory, which this system leaves
// empty; a zero handle makes no reconstruction.
TEST_F(VesprinTerrain, OnlyReconstructionsFromATargetAreMade)
{
    SmartTerrainBuilderImpl* builder = Builder(MakeTracker());
    // The base class is not the kind the builder makes itself, so the request passes to the
    // premium factory and comes back as null.
    EXPECT_EQ(SmartTerrainBuilderImpl::CreateReconstruction(builder, &Reconstruction::kClassDef), nullptr);
    EXPECT_EQ(PremiumObjectFactory::get_Instance()->klass, &NullPremiumObjectFactory::kClassDef);
    EXPECT_EQ(NewReconstruction(builder, nullptr), nullptr);
}

TEST_F(VesprinTerrain, TheMaximumAreaIsTheLastOneTheKitAccepted)
{
    // Made straight from a handle, with no tracker or builder: the maximum area and the navigation
    // mesh settings need neither.
    ReconstructionImpl* reconstruction = ReconstructionImpl::New(&handles[0]);
    // Starts non-zero so that the width of 0 below proves the rectangle is overwritten even when
    // the call returns false.
    Rect area{1, 1, 1, 1};
    EXPECT_FALSE(ReconstructionImpl::GetMaximumArea(reconstruction, &area));
    EXPECT_EQ(area.width(), 0);
    // One acceptance is queued and there is no standing answer, so the first rectangle is accepted
    // and the second refused.
    fake->QueueAnswer(Operation::ReconstructionSetMaximumArea, 1);
    EXPECT_TRUE(ReconstructionImpl::SetMaximumArea(reconstruction, Rect{-1, -2, 3, 4}));
    EXPECT_FALSE(ReconstructionImpl::SetMaximumArea(reconstruction, Rect{0, 0, 9, 9}));
    // The kit gets corners, not sizes: x -1 with width 3 ends at 2, and y -2 with height 4 ends at
    // 2. The refused rectangle was sent as well, so the refusal is the kit's own.
    EXPECT_EQ(fake->CallsOf("ReconstructionSetMaximumArea"),
              (Log{"ReconstructionSetMaximumArea(ptr, [-1,-2,2,2])", "ReconstructionSetMaximumArea(ptr, [0,0,9,9])"}));
    EXPECT_TRUE(ReconstructionImpl::GetMaximumArea(reconstruction, &area));
    // Values of the accepted rectangle; the refused one would have given 0 here and a height of 9.
    EXPECT_EQ(area.xMin(), -1);
    EXPECT_EQ(area.height(), 4);

    // Navigation meshes: the padding goes to the kit, the switch is ours.
    ReconstructionImpl::SetNavMeshPadding(reconstruction, 0.5f);
    EXPECT_EQ(ReconstructionImpl::get_NavMeshPadding(reconstruction), 0.5f);
    ReconstructionImpl::StartNavMeshUpdates(reconstruction);
    EXPECT_TRUE(ReconstructionImpl::IsNavMeshUpdating(reconstruction));
    EXPECT_EQ(fake->CallsOf("ReconstructionSetNavMeshPadding"), (Log{"ReconstructionSetNavMeshPadding(ptr, 0.5)"}));
}

// Reset is refused while the tracker runs; afterwards it clears the held
// behaviour and lets the target be set automatically again.
TEST_F(VesprinTerrain, ResetWaitsForAStoppedTracker)
{
    SmartTerrainTrackerImpl* tracker = MakeTracker();
    ReconstructionFromTargetImpl* reconstruction = NewReconstruction(Builder(tracker), &handles[0]);
    ReconstructionAbstractBehaviour* behaviour = Behaviour(reconstruction);
    // Init was never called on this builder: creating and adding a reconstruction work without it.
    ASSERT_TRUE(SmartTerrainBuilderImpl::AddReconstruction(Builder(tracker), behaviour));
    ASSERT_TRUE(tracker->Start());
    orvex::test::LogCapture log;
    // Drops the calls made while setting up, so the zero count below shows that a running tracker
    // stops Reset before the kit is asked.
    ClearKitLog();
    EXPECT_FALSE(ReconstructionImpl::ResetVirtual(reconstruction));
    EXPECT_TRUE(log.Contains("Tracker should be stopped prior to calling Reset()"));
    EXPECT_EQ(fake->CountOf("ReconstructionReset"), 0u);

    tracker->Stop();
    EXPECT_TRUE(ReconstructionImpl::ResetVirtual(reconstruction));
    // The add had turned this off, so true here is the work of Reset.
    EXPECT_TRUE(ReconstructionFromTargetImpl::get_CanAutoSetInitializationTarget(reconstruction));
    // Reset also reaches the behaviour, which the test has tied to the reconstruction just by its
    // mReconstruction field and the add to the builder.
    EXPECT_TRUE(behaviour->mIgnoreNextUpdate);
    // Started, it may no longer be set automatically.
    EXPECT_TRUE(ReconstructionImpl::StartVirtual(reconstruction));
    EXPECT_FALSE(ReconstructionFromTargetImpl::get_CanAutoSetInitializationTarget(reconstruction));
}

TEST_F(VesprinTerrain, TheInitializationTargetGoesWithItsDataSetAndTheAngleFrom360)
{
    ReconstructionFromTargetImpl* reconstruction = ReconstructionFromTargetImpl::New(&handles[0]);
    DataSetImpl* dataSet = DataSetImpl::New(&handles[1]);
    ImageTargetImpl* card = ImageTargetImpl::New(mrt::StringNew("card"), 7, ImageTargetType::PREDEFINED, dataSet);
    ImageTargetImpl* loose = ImageTargetImpl::New(mrt::StringNew("loose"), 8, ImageTargetType::USER_DEFINED, dataSet);
    // New is handed a data set, so the field is cleared afterwards to get an image target that
    // belongs to none.
    loose->mDataSet = nullptr;
    orvex::test::LogCapture log;
    // Good for one call: card is accepted, and the later call for loose finds no answer and is
    // refused.
    fake->QueueAnswer(Operation::ReconstructionFromTargetSetInitializationTarget, 1);
    // The overload without offset and rotation stands for a zero offset and no turn, as the values
    // read back below and the logged call show.
    EXPECT_TRUE(ReconstructionFromTargetImpl::SetInitializationTarget(reconstruction, card, Vector3{-1, 0, -1},
                                                                      Vector3{1, 2, 1}));
    EXPECT_TRUE(log.Contains("card set as Smart Terrain initialization target."));
    // The offset starts at 9 so that reading 0 later proves it was written.
    Vector3 low, high, offset{9, 9, 9};
    Quaternion turn{};
    EXPECT_EQ(ReconstructionFromTargetImpl::GetInitializationTarget(reconstruction, &low, &high, &offset, &turn), card);
    EXPECT_EQ(offset.x, 0);
    EXPECT_EQ(turn.w, 1);

    // Refused by the kit: the target and box are kept, the error names it.
    EXPECT_FALSE(ReconstructionFromTargetImpl::SetInitializationTarget(
        reconstruction, loose, Vector3{0, 0, 0}, Vector3{1, 1, 1}, Vector3{0, 0, 0.5f},
        Quaternion::AngleAxis(90, Vector3{0, 1, 0})));
    EXPECT_TRUE(log.Contains("loose could not be set as Smart Terrain initialization target."));
    // Unlike the maximum area, a refused target replaces the accepted one, so the getter does not
    // tell what the kit is using.
    EXPECT_EQ(ReconstructionFromTargetImpl::GetInitializationTarget(reconstruction, &low, &high), loose);
    // The box of card had 2 here, so 1 shows that the box was replaced along with the target.
    EXPECT_EQ(high.y, 1);
    const Log calls = fake->CallsOf("ReconstructionFromTargetSetInitializationTarget");
    ASSERT_EQ(calls.size(), 2u);
    // The angle is sent as 360 minus the engine's angle, so no turn goes out as 360 about the x
    // axis. The box corners go as given, with no exchange of axes.
    EXPECT_EQ(calls[0], "ReconstructionFromTargetSetInitializationTarget(ptr, ptr, 7, (-1,0,-1), (1,2,1), (0,0,0), "
                        "(1,0,0), 360)");
    // The image target of no data set goes with the zero handle.
    EXPECT_EQ(calls[1].substr(0, 69), "ReconstructionFromTargetSetInitializationTarget(ptr, null, 8, (0,0,0)");
    // A turn of 90 about y goes out as 360 - 90 = 270 on the same axis.
    EXPECT_NE(calls[1].find("(0,1,0), 270)"), std::string::npos) << calls[1];

    // Nothing to send: no target, a cylinder or multi target of no data set
    // (refused without a kit call or a change).
    ClearKitLog();
    // The cast picks the image target overload; a bare nullptr would fit the cylinder and multi
    // target ones equally well.
    EXPECT_FALSE(ReconstructionFromTargetImpl::SetInitializationTarget(reconstruction, static_cast<ImageTargetImpl*>(nullptr),
                                                                       low, high));
    CylinderTargetImpl* can = CylinderTargetImpl::New(mrt::StringNew("can"), 9, dataSet);
    MultiTargetImpl* box = MultiTargetImpl::New(mrt::StringNew("box"), 10, dataSet);
    can->mDataSet = box->mDataSet = nullptr;
    EXPECT_FALSE(ReconstructionFromTargetImpl::SetInitializationTarget(reconstruction, can, low, high));
    EXPECT_FALSE(ReconstructionFromTargetImpl::SetInitializationTarget(reconstruction, box, low, high));
    EXPECT_EQ(fake->CountOf("ReconstructionFromTargetSetInitializationTarget"), 0u);
    // The three refused calls left the earlier target in place, whereas a refusal by the kit
    // itself replaces it.
    EXPECT_EQ(ReconstructionFromTargetImpl::GetInitializationTarget(reconstruction, &low, &high), loose);
}

TEST_F(VesprinTerrain, TrackablesKeepTheirTreeAndTheKitsPositionInEngineAxes)
{
    SurfaceImpl* floor = SurfaceImpl::New(1, nullptr);
    PropImpl* cup = PropImpl::New(2, floor);
    // No name is passed to New: it follows from the kind of trackable.
    EXPECT_EQ(mrt::StringToUtf8(TrackableImpl::get_Name(floor)), "SmartTerrain");
    EXPECT_EQ(mrt::StringToUtf8(TrackableImpl::get_Name(cup)), "Prop");
    PoseData pose{};
    pose.position = Vector3{1, 2, 3};
    SmartTerrainTrackableImpl::SetLocalPose(cup, pose);
    const Vector3 local = SmartTerrainTrackableImpl::get_LocalPosition(cup);
    // A position (x, y, z) becomes (x, z, -y), so (1, 2, 3) gives (1, 3, -2). Mesh vertices are
    // converted differently: y and z change places there without a change of sign.
    EXPECT_EQ((std::vector<float>{local.x, local.y, local.z}), (std::vector<float>{1, 3, -2}));
    SmartTerrainTrackableImpl::AddChild(floor, cup);
    // Adding the same child twice keeps one entry.
    SmartTerrainTrackableImpl::AddChild(floor, cup);
    EXPECT_EQ(mrt::ListCount(SmartTerrainTrackableImpl::get_Children(floor)), 1);
    // A prop that is not among the children is ignored, and cup stays.
    SmartTerrainTrackableImpl::RemoveChild(floor, PropImpl::New(3, floor));
    EXPECT_EQ(mrt::ListCount(SmartTerrainTrackableImpl::get_Children(floor)), 1);
    SmartTerrainTrackableImpl::RemoveChild(floor, cup);
    EXPECT_EQ(mrt::ListCount(SmartTerrainTrackableImpl::get_Children(floor)), 0);
}

// A kit mesh record over the test's arrays.
struct Record
{
    // Data() hands out pointers into these vectors, so the record must outlive the MeshData made
    // from it and must not be resized meanwhile.
    std::vector<float> positions, normals;
    std::vector<uint16_t> indices;
    MeshData Data() const
    {
        MeshData data{};
        data.positionsArray = const_cast<float*>(positions.data());
        // Without normals both the pointer and the flag say so: null here and hasNormals 0 below.
        data.normalsArray = normals.empty() ? nullptr : const_cast<float*>(normals.data());
        data.triangleIdxArray = const_cast<uint16_t*>(indices.data());
        // Counts floats, not vertices: a triangle gives 9.
        data.numVertexValues = int32_t(positions.size());
        data.hasNormals = normals.empty() ? 0 : 1;
        data.numTriangleIndices = int32_t(indices.size());
        return data;
    }
};
// Flattens an array of vectors, whose length counts vectors: three of width 3 give 9 floats. The
// width must match the element type, 3 for vertices and 2 for texture coordinates, or the read
// ends short or runs past the array.
std::vector<float> Floats(mrt::Array* vectors, int width)
{
    const auto* values = reinterpret_cast<const float*>(mrt::ArrayData(vectors));
    return std::vector<float>(values, values + mrt::ArrayLength(vectors) * uint32_t(width));
}
// Reads the normals from the native mesh behind the script object, stepping by the view's stride,
// which may be wider than three floats. A mesh with no normal channel gives an empty list.
std::vector<float> Normals(OrvexEngine::Mesh* mesh)
{
    auto* native = static_cast<::Mesh*>(OrvexEngine::Object::GetCachedPtr(mesh));
    const StrideIterator normals = native->GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
    std::vector<float> values;
    for (uint32_t v = 0; normals.pointer != nullptr && v < native->GetVertexCount(); ++v)
        for (int c = 0; c < 3; ++c)
            values.push_back(reinterpret_cast<const float*>(normals.pointer + v * normals.stride)[c]);
    return values;
}

TEST_F(VesprinTerrain, KitMeshesBecomeEngineMeshesWithYAndZExchanged)
{
    const Record record{{0, 1, 2, 3, 4, 5, 6, 7, 8}, {}, {0, 1, 2}};
    OrvexEngine::Mesh* mesh = SmartTerrainMeshes::UpdateMesh(record.Data(), nullptr, false);
    ASSERT_NE(mesh, nullptr);
    // The second and third value of each vertex change places: (3, 4, 5) becomes (3, 5, 4).
    EXPECT_EQ(Floats(OrvexEngine::Mesh::get_vertices(mesh), 3), (std::vector<float>{0, 2, 1, 3, 5, 4, 6, 8, 7}));
    mrt::Array* triangles = OrvexEngine::Mesh::get_triangles(mesh);
    const auto* t = reinterpret_cast<const int32_t*>(mrt::ArrayData(triangles));
    // Exchanging two axes mirrors the mesh, so the winding is reversed as well, (0, 1, 2) to (0,
    // 2, 1), to keep the faces turned the same way.
    EXPECT_EQ((std::vector<int32_t>(t, t + mrt::ArrayLength(triangles))), (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(Floats(OrvexEngine::Mesh::get_uv(mesh), 2), (std::vector<float>(6, 0.5f)));
    const std::vector<float> up = {0, 1, 0, 0, 1, 0, 0, 1, 0};
    EXPECT_NE(Normals(mesh), up);  // recalculated from the triangle

    // Into the same mesh: all up when asked; the kit's normals exchanged too.
    EXPECT_EQ(SmartTerrainMeshes::UpdateMesh(record.Data(), mesh, true), mesh);
    EXPECT_EQ(Normals(mesh), up);
    const Record lit{{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 2}};
    EXPECT_EQ(SmartTerrainMeshes::UpdateMesh(lit.Data(), mesh, true), mesh);
    // The kit's normal (0, 0, 1) becomes (0, 1, 0) by the same exchange as the vertices.
    EXPECT_EQ(Normals(mesh), up);
}

// Records that give no mesh leave the old one as it was: empty ones, and
// those the kit never sends (indices that are no whole triangle, or lie
// outside the vertices, negative counts).
TEST_F(VesprinTerrain, RecordsThatDoNotConvertLeaveTheOldMesh)
{
    const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The temporary record lives to the end of the full expression, so its arrays are still there
    // while UpdateMesh reads them.
    OrvexEngine::Mesh* old = SmartTerrainMeshes::UpdateMesh(Record{triangle, {}, {0, 1, 2}}.Data(), nullptr, true);
    ASSERT_NE(old, nullptr);
    // Each case breaks one rule of an otherwise good triangle. Nine values make three vertices, so
    // index 3 is the first one outside. Negative counts need their own flag because Record takes
    // its counts from the vector sizes.
    const struct
    {
        const char* what;
        Record record;
        bool negative;
    } cases[] = {
        {"no vertex values", {{}, {}, {0, 1, 2}}, false},
        {"no indices", {triangle, {}, {}}, false},
        {"not whole triangles", {triangle, {}, {0, 1}}, false},
        {"an index past the vertices", {triangle, {}, {0, 1, 3}}, false},
        {"negative counts", {triangle, {}, {0, 1, 2}}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MeshData data = c.record.Data();
        // Both counts divide by three, so a check for whole triangles alone would let them
        // through; the sign has to be tested too.
        if (c.negative)
            data.numVertexValues = -9, data.numTriangleIndices = -3;
        EXPECT_FALSE(SmartTerrainMeshes::RecordFits(data));
        // A failure returns null and not the old mesh, so a caller that assigns the result without
        // a check loses its mesh.
        EXPECT_EQ(SmartTerrainMeshes::UpdateMesh(data, old, false), nullptr);
        EXPECT_EQ(mrt::ArrayLength(OrvexEngine::Mesh::get_vertices(old)), 3u);
    }
    const uint16_t indices[] = {1, 2};
    // No boundary is an empty array, not null, and with a count of zero the null pointer is not
    // read.
    EXPECT_EQ(mrt::ArrayLength(SmartTerrainMeshes::ReadMeshBoundaries(0, nullptr)), 0u);
    EXPECT_EQ(mrt::ArrayLength(SmartTerrainMeshes::ReadMeshBoundaries(-4, indices)), 0u);
}

TEST_F(VesprinTerrain, TheBoundaryGivesTheAreaAndTheRectangle)
{
    // The unit square around the origin in the kit's x/y plane (the
    // engine's x/z after the exchange), boundary 0..3 little-endian.
    const Record square{{0.5f, 0.5f, 0, -0.5f, 0.5f, 0, -0.5f, -0.5f, 0, 0.5f, -0.5f, 0}, {}, {0, 1, 2, 0, 2, 3}};
    const uint8_t boundary[] = {0, 0, 1, 0, 2, 0, 3, 0};
    SurfaceImpl* surface = SurfaceImpl::New(4, nullptr);
    SurfaceImpl::SetBoundingBox(surface, Rect{5, 5, 1, 1});
    EXPECT_EQ(SurfaceImpl::get_BoundingBox(surface).xMin(), 5);  // no mesh: kept
    EXPECT_EQ(SurfaceImpl::GetArea(surface), 0);

    OrvexEngine::Mesh* mesh = SmartTerrainMeshes::UpdateMesh(square.Data(), nullptr, true);
    // The count is of indices and not bytes: 4 for the eight bytes of boundary.
    SurfaceImpl::SetMesh(surface, 2, mesh, nullptr, SmartTerrainMeshes::ReadMeshBoundaries(4, boundary));
    EXPECT_FLOAT_EQ(SurfaceImpl::GetArea(surface), 1);
    // With a mesh and its boundary set, the rectangle passed in is ignored and the box comes from
    // the boundary's vertices: from -0.5 to 0.5 on both axes, so a corner at -0.5 and a size of 1.
    SurfaceImpl::SetBoundingBox(surface, Rect{5, 5, 1, 1});
    const Rect box = SurfaceImpl::get_BoundingBox(surface);
    EXPECT_EQ((std::vector<float>{box.xMin(), box.yMin(), box.width(), box.height()}),
              (std::vector<float>{-0.5f, -0.5f, 1, 1}));
    // A boundary index outside the vertices is never read.
    mrt::Array* wild = SmartTerrainMeshes::ReadMeshBoundaries(4, boundary);
    // The array read from the kit's 16-bit indices holds 32-bit ones, hence the cast.
    reinterpret_cast<int32_t*>(mrt::ArrayData(wild))[1] = 4000;
    // The second argument is the vertex count: with 4, just the indices 0 to 3 fit.
    EXPECT_FALSE(SmartTerrainMeshes::BoundariesFit(wild, 4));
    SurfaceImpl::SetMesh(surface, 3, mesh, nullptr, wild);
    // The same mesh gave 1 with the good boundary, so a smaller area shows that the full square is
    // no longer counted. How much of the rest still counts is left open.
    EXPECT_LT(SurfaceImpl::GetArea(surface), 1);
}
}
}
