/*
 * Exercises Mesh from creation to deletion against a device that records what it is asked to do.
 * The fixture installs that device; Fill writes vertices and indices into the mesh's writable
 * block and marks them dirty, and calls such as UploadVertexStreams or GetMeshBuffers carry them
 * on. Tests then check the mesh's own state or the device's record of calls, buffer sizes and
 * draws. Device, capabilities and physics are global settings, so a test that replaces one puts it
 * back before its replacement goes out of scope. A skin or blend shape has to be set before Fill,
 * which picks the stream layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "tests/Runtime/Meshes/ChannelBits.h"
#include "tests/support/RecordingGfxDevice.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
using namespace mesh_tests;
// The real mesh class, in place before the engine's classes register.
const bool g_MeshClassRegistered = (RegisterMeshClasses(), true);

using orvex::test::RecordingGfxDevice;
using namespace orvex::test;
using orvex::test::ScopedObject;


// googletest builds a new fixture for each test, so the recorded calls start empty every time.
// Locals of a test body are destroyed before TearDown runs, which means scoped meshes go while the
// device is still installed.
class MeshTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_MeshClassRegistered);
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The device pointer and the capabilities outlive the fixture. Clearing both keeps the
        // next test from seeing a destroyed device or a flag such as hasNativeQuads switched off
        // here.
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    // n vertices with positions (i, 2i, 3i) and the given extra channels in
    // their default formats; indices as given, one sub-mesh of the topology.
    static void Fill(Mesh& mesh, uint32_t n, uint32_t extra, const std::vector<uint16_t>& indices, int32_t topology,
                     const ChannelFormats& formats = kDefaultChannelFormats)
    {
        // Comes before the writable block is fetched, so that the reference below is to a block
        // this mesh holds alone. A holder of the earlier block keeps its old contents.
        mesh.UnshareMeshData();
        SharedMeshData& shared = mesh.GetWritableSharedMeshData();
        StreamMasks masks;
        // The masks depend on the mesh's state at this moment: a skin or blend shape channel added
        // after Fill would not change the streams laid out here.
        mesh.GetStreamsLayout(masks);
        // A failed ASSERT returns from Fill alone; the calling test carries on with a half-filled
        // mesh.
        ASSERT_TRUE(shared.vertexData.Resize(n, kPos | extra, 0, masks, formats));
        for (uint32_t i = 0; i < n; ++i)
        {
            // Steps by the stride, not by 12 bytes, because other channels may share the stream.
            // With a 4-byte colour beside the position the stride is 16, and vertex 2 starts at
            // byte 32.
            float* p = reinterpret_cast<float*>(shared.vertexData.GetChannelDataPtr(kShaderChannelVertex) +
                                                i * shared.vertexData.GetChannelStride(kShaderChannelVertex));
            p[0] = float(i), p[1] = 2.0f * i, p[2] = 3.0f * i;
        }
        // The mask is the extra channels without the position, so the values just written stay.
        shared.vertexData.FillChannelDefaults(0, n, extra);
        // The index buffer is counted in bytes: three 16-bit indices take 6.
        shared.indexBuffer.resize_uninitialized(indices.size() * 2);
        if (!indices.empty())
            std::memcpy(shared.indexBuffer.data(), indices.data(), indices.size() * 2);
        SubMesh& subMesh = mesh.GetSubMeshes()[0];
        subMesh.topology = topology;
        subMesh.indexCount = uint32_t(indices.size());
        subMesh.vertexCount = n;
        // Needed after writing through raw pointers, which the mesh cannot notice. The mask names
        // the vertex channels and the flag covers the indices.
        mesh.SetChannelsDirty(kPos | extra, true);
    }
    // The indices a draw of the range reads from the mesh's device buffer.
    std::vector<uint16_t> Drawn(Mesh& mesh, const MeshDrawRange& range)
    {
        // Call after an upload, since the draw reads the mesh's device buffers. One stream is
        // enough here, as just the recorded indices are returned.
        VertexStreamSource stream = mesh.GetDeviceStream(0);
        device.DrawBuffers(mesh.GetIndexBuffer(), &stream, 1, &range, 1, nullptr, ChannelAssignments());
        return device.draws.back().indices;
    }
    RecordingGfxDevice device;
};

TEST_F(MeshTest, NewMeshHasOneEmptySubMesh)
{
    ScopedObject<Mesh> mesh;
    // No stray element in the index buffer or the blend shapes' weights.
    EXPECT_TRUE(mesh->GetSharedMeshData().indexBuffer.empty());
    EXPECT_EQ(kMemVertexData, mesh->GetSharedMeshData().indexBuffer.get_memory_label());
    EXPECT_TRUE(mesh->GetBlendShapes().fullWeights.empty());
    ASSERT_EQ(1u, mesh->GetSubMeshes().size());
    EXPECT_EQ(-1, mesh->GetSubMeshes()[0].topology);
    EXPECT_EQ(0u, mesh->GetSubMeshes()[0].indexCount);
    EXPECT_EQ(0u, mesh->GetPrimitiveCount());
    // Both sides start dirty although nothing has been written yet.
    EXPECT_TRUE(mesh->AreVerticesDirty() && mesh->AreIndicesDirty());
    EXPECT_EQ(1, mesh->GetSharedMeshData().GetRefCount());
}

// Engine code's meshes: registered under the caller's label, reset and past
// their after-load (a mesh id), with no managed wrapper until one is asked.
TEST_F(MeshTest, MeshesMadeFromCodeAreLoadedWithoutAWrapper)
{
    Mesh* mesh = CreateMeshFromCode(4, kMemGeometry);
    ASSERT_NE(nullptr, mesh);
    EXPECT_NE(0, mesh->GetInstanceID());
    EXPECT_EQ(mesh, FindLoadedObject(mesh->GetInstanceID()));
    EXPECT_EQ(kMemGeometry, mesh->GetMemoryLabel());
    EXPECT_NE(0u, mesh->GetMeshID());
    EXPECT_EQ(1u, mesh->GetSubMeshCount());
    EXPECT_TRUE(mesh->GetIsReadable());
    EXPECT_EQ(nullptr, mesh->GetCachedScriptingObject());
    // A second mesh while the first is alive must get other ids. After a deletion a mesh id may
    // come back, as the cleanup test shows.
    Mesh* other = CreateMeshFromCode(4, kMemGeometry);
    ASSERT_NE(nullptr, other);
    EXPECT_NE(mesh->GetInstanceID(), other->GetInstanceID());
    EXPECT_NE(mesh->GetMeshID(), other->GetMeshID());
    // Neither mesh sits in a ScopedObject, so the test destroys them itself.
    DestroySingleObject(other);
    DestroySingleObject(mesh);
}

TEST_F(MeshTest, WritesGoToAPrivateCopyWhileTheBlockIsShared)
{
    ScopedObject<Mesh> mesh;
    Fill(*mesh, 3, 0, {0, 1, 2}, kPrimitiveTriangles);
    // Takes a second reference beside the mesh's own, which gives the count of 2. It has to be
    // given back by hand at the end of the test.
    SharedMeshData* held = mesh->AcquireSharedMeshData();
    EXPECT_EQ(2, held->GetRefCount());
    // Three vertices with a 12-byte position each make 36 bytes. They are copied out so that the
    // held block can be compared after the mesh is refilled.
    const std::vector<uint8_t> before(held->vertexData.GetDataPtr(), held->vertexData.GetDataPtr() + 36);

    // Vertex count, channels and indices all differ from the first fill, so a write that leaked
    // into the held block would show in at least one of the checks below.
    Fill(*mesh, 4, kColor, {0, 1, 2, 3}, kPrimitiveQuads);
    EXPECT_NE(held, &mesh->GetSharedMeshData());
    EXPECT_EQ(1, mesh->GetSharedMeshData().GetRefCount());
    // The mesh has let go of the old block, leaving the test as its single owner.
    EXPECT_EQ(1, held->GetRefCount());
    EXPECT_EQ(3u, held->vertexData.GetVertexCount());
    EXPECT_EQ(0, std::memcmp(before.data(), held->vertexData.GetDataPtr(), before.size()));
    EXPECT_EQ(6u, held->indexBuffer.size());
    ThreadSharedObject::Release(held, kMemVertexData);
}

TEST_F(MeshTest, SkinnedOrBlendShapeMeshesSplitTheirStreams)
{
    ScopedObject<Mesh> plain, skinned, shaped;
    // Set before Fill, because Fill asks the mesh for its stream masks.
    skinned->GetWritableSharedMeshData().skin.resize_initialized(3);
    shaped->GetBlendShapes().channels.resize_initialized(1);
    for (Mesh* mesh : {plain.object, skinned.object, shaped.object})
        Fill(*mesh, 3, kColor | kUV0 | (1u << kShaderChannelNormal), {0, 1, 2}, kPrimitiveTriangles);
    // An ordinary mesh interleaves all its channels in stream 0.
    EXPECT_EQ(0xFFu & plain->GetAvailableChannels(), plain->GetVertexData().GetStream(0).channelMask);
    for (Mesh* mesh : {skinned.object, shaped.object})
    {
        // 0x03 is position (bit 0) and normal (bit 1). Colour and texture coordinates go to stream
        // 1.
        EXPECT_EQ(0x03u, mesh->GetVertexData().GetStream(0).channelMask);
        EXPECT_EQ(kColor | kUV0, mesh->GetVertexData().GetStream(1).channelMask);
    }
}

TEST_F(MeshTest, FormatsTheDeviceCannotReadBecomeFloats)
{
    // Both flags have to be off before ConvertUnsupportedFormats runs, as they decide which
    // channels it turns into floats.
    GetGraphicsCaps().hasHalfFloatVertex = false;
    GetGraphicsCaps().hasByteVertex = false;
    ChannelFormats formats;
    std::copy(kDefaultChannelFormats, kDefaultChannelFormats + kShaderChannelCount, formats);
    formats[kShaderChannelTexCoord0] = {kChannelFormatFloat16, 2};
    formats[kShaderChannelNormal] = {kChannelFormatByte, 4};
    ScopedObject<Mesh> mesh;
    Fill(*mesh, 2, kUV0 | (1u << kShaderChannelNormal), {0, 1, 1}, kPrimitiveTriangles, formats);
    VertexData& data = mesh->GetWritableSharedMeshData().vertexData;
    // 0x3C00 has exponent 15 and no mantissa, so 2^0 = 1. 0xC000 has the sign bit and exponent 16,
    // so -2^1 = -2.
    const uint16_t halves[2] = {0x3C00, 0xC000};  // 1, -2
    // One stride past the channel's start is vertex 1. Reading it back later proves that the
    // conversion steps through vertices and does not just handle the first.
    std::memcpy(data.GetChannelDataPtr(kShaderChannelTexCoord0) + data.GetChannelStride(kShaderChannelTexCoord0),
                halves, 4);
    // Four signed bytes stand for three components and a filler. After conversion the channel has
    // dimension 3, so the 5 is dropped, while 127 and -127 become 1 and -1.
    const int8_t normal[4] = {127, 0, -127, 5};
    std::memcpy(data.GetChannelDataPtr(kShaderChannelNormal), normal, 4);

    mesh->ConvertUnsupportedFormats();
    // The layout is fetched anew, since the conversion changes formats, dimensions and strides.
    const VertexData& converted = mesh->GetVertexData();
    EXPECT_EQ(kChannelFormatFloat, converted.GetChannel(kShaderChannelTexCoord0).format);
    EXPECT_EQ(kChannelFormatFloat, converted.GetChannel(kShaderChannelNormal).format);
    EXPECT_EQ(3, converted.GetChannel(kShaderChannelNormal).dimension);
    StrideIterator uv = mesh->GetChannelView(kShaderChannelTexCoord0, kChannelFormatFloat, 2);
    const float* second = reinterpret_cast<const float*>(uv.pointer + uv.stride);
    EXPECT_EQ(1.0f, second[0]);
    EXPECT_EQ(-2.0f, second[1]);
    StrideIterator n = mesh->GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
    EXPECT_FLOAT_EQ(1.0f, reinterpret_cast<const float*>(n.pointer)[0]);
    EXPECT_FLOAT_EQ(-1.0f, reinterpret_cast<const float*>(n.pointer)[2]);
    // A view is refused with a null pointer if it asks for more components than are stored, here 4
    // of 3, or for another format, as in the next check.
    EXPECT_EQ(nullptr, mesh->GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 4).pointer);
    EXPECT_EQ(nullptr, mesh->GetChannelView(kShaderChannelNormal, kChannelFormatColor, 3).pointer);
}

TEST_F(MeshTest, NonReadableMeshesDropTheirBytesAndAreNotUploadedAgain)
{
    ScopedObject<Mesh> mesh, skinned;
    skinned->GetWritableSharedMeshData().skin.resize_initialized(3);
    Fill(*mesh, 3, kColor, {0, 1, 2}, kPrimitiveTriangles);
    Fill(*skinned, 3, kColor, {0, 1, 2}, kPrimitiveTriangles);
    // The same call has two outcomes: the plain mesh gives up its vertex and index bytes, while
    // the skinned one keeps both.
    mesh->PrepareDeviceData(true);
    skinned->PrepareDeviceData(true);
    EXPECT_EQ(nullptr, mesh->GetVertexData().GetDataPtr());
    EXPECT_TRUE(mesh->GetSharedMeshData().indexBuffer.empty());
    // Count and channel mask outlive the bytes, so code that asks about the layout still gets an
    // answer.
    EXPECT_EQ(3u, mesh->GetVertexCount());
    EXPECT_EQ(kPos | kColor, mesh->GetAvailableChannels());
    EXPECT_NE(nullptr, skinned->GetVertexData().GetDataPtr());
    EXPECT_EQ(6u, skinned->GetSharedMeshData().indexBuffer.size());
    // A view of a kept layout without bytes.
    EXPECT_EQ(1u, mesh->GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3).stride);

    // Counted before the mesh is marked dirty again. The unchanged count afterwards shows that
    // GetMeshBuffers did not upload from the dropped bytes and still handed out the existing
    // buffers.
    const int uploads = device.CountCalls("UpdateVertexBuffer");
    mesh->SetChannelsDirty(kPos, true);
    MeshBuffers buffers;
    EXPECT_TRUE(mesh->GetMeshBuffers(buffers, kPos));
    EXPECT_EQ(uploads, device.CountCalls("UpdateVertexBuffer"));
    EXPECT_EQ(mesh->GetIndexBuffer(), buffers.indexBuffer);
    EXPECT_EQ(1, buffers.streamCount);
}

TEST_F(MeshTest, QuadsAndStripsGetTriangleListsAfterTheIndices)
{
    // Without native quads the upload has to append a triangle list behind the quad indices.
    GetGraphicsCaps().hasNativeQuads = false;
    ScopedObject<Mesh> quads;
    Fill(*quads, 8, 0, {0, 1, 2, 3, 4, 5, 6, 7}, kPrimitiveQuads);
    quads->UploadVertexStreams();
    EXPECT_EQ(40u, device.indexBufferSizes.back());  // 8 + 12 indices
    const SubMesh& s = quads->GetSubMeshes()[0];
    // The list starts right after the eight original indices: 8 x 2 = 16 bytes. Two quads give 2 x
    // 6 = 12 indices.
    EXPECT_EQ(16u, s.triangulatedFirstByte);
    EXPECT_EQ(12u, s.triangulatedIndexCount);
    const MeshDrawRange range = quads->GetSubMeshDrawRange(0, false);
    EXPECT_EQ(kPrimitiveTriangles, range.topology);
    EXPECT_EQ(16u, range.firstIndexByte);
    EXPECT_EQ(12u, range.indexCount);
    // Each quad a, b, c, d becomes a, b, c and a, c, d, so 4, 5, 6, 7 gives 4, 5, 6, 4, 6, 7.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}), Drawn(*quads, range));
    // With true the range keeps the original quad topology. The strip below gets its triangle list
    // even with true.
    EXPECT_EQ(kPrimitiveQuads, quads->GetSubMeshDrawRange(0, true).topology);

    ScopedObject<Mesh> strip;
    Fill(*strip, 5, 0, {0, 1, 2, 2, 3, 4}, kPrimitiveTriangleStrip);
    strip->UploadVertexStreams();
    const MeshDrawRange list = strip->GetSubMeshDrawRange(0, true);
    // Windows 1 and 2 of the strip repeat index 2 and are skipped. Window 3 is 2, 3, 4; being odd,
    // it has its first two indices swapped to keep the winding, hence 3, 2, 4.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 3, 2, 4}), Drawn(*strip, list));

    // A sub-mesh reaching past the indices (as a damaged file has it) gets an
    // empty list, not a read past the buffer.
    strip->GetSubMeshes()[0].indexCount = 4000;
    // An empty channel mask with true marks the indices alone, which is enough for the next upload
    // to build the triangle list again.
    strip->SetChannelsDirty(0, true);
    strip->UploadVertexStreams();
    EXPECT_EQ(0u, strip->GetSubMeshes()[0].triangulatedIndexCount);
}

TEST_F(MeshTest, MeshBuffersAreEmptyWithoutVerticesAndNeverPassFourStreams)
{
    ScopedObject<Mesh> empty;
    MeshBuffers buffers;
    // A count left over from earlier use must be reset even when the call returns false.
    buffers.streamCount = 3;
    EXPECT_FALSE(empty->GetMeshBuffers(buffers, kPos));
    EXPECT_EQ(0, buffers.streamCount);
    EXPECT_EQ(nullptr, buffers.indexBuffer);

    GetGraphicsCaps().defaultVertexChannelsMask = kColor;
    ScopedObject<Mesh> skinned, extra;
    skinned->GetWritableSharedMeshData().skin.resize_initialized(3);
    Fill(*skinned, 3, kUV0, {0, 1, 2}, kPrimitiveTriangles);  // two streams
    Fill(*extra, 3, kUV0, {0, 1, 2}, kPrimitiveTriangles);
    // Neither mesh has a colour, so the requested one comes from the default colour stream, placed
    // after the streams of both meshes.
    ASSERT_TRUE(skinned->GetMeshBuffers(buffers, kPos | kColor, extra.object));
    EXPECT_EQ(4, buffers.streamCount);  // 2 own, 1 second, 1 default colour
    EXPECT_EQ(8u, buffers.streams[3].stride);

    // Flags not 0 append: a set already holding three streams takes one more,
    // and the second mesh's streams no longer fit.
    MeshBuffers full;
    full.streamCount = 2;
    ASSERT_TRUE(skinned->GetMeshBuffers(full, kPos, extra.object, 2));
    EXPECT_EQ(4, full.streamCount);
    // The two slots counted beforehand and the skinned mesh's two streams fill all four. Slot 3
    // therefore holds its stream 1, and nothing of the second mesh is added.
    EXPECT_EQ(skinned->GetDeviceStream(1).buffer, full.streams[3].buffer);
}

TEST_F(MeshTest, CleanupTellsItsUsersAndReturnsTheMeshID)
{
    // Counts the callbacks. Its meshNode, inherited from the base, is what links it into the
    // mesh's list.
    struct Intermediate : MeshIntermediateUser
    {
        int bounds = 0, deleted = 0;
        void OnMeshBoundsChanged() override { ++bounds; }
        void OnMeshDeleted() override { ++deleted; }
    } renderer;
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    mesh->OnAfterLoad(0);
    const uint32_t id = mesh->GetMeshID();
    EXPECT_NE(0u, id);
    // The node needs some Object to point at, and the mesh itself serves. It is here to show that
    // deletion unlinks plain users too.
    ListNode<Object> user(mesh);
    mesh->GetUsers().push_back(user);
    mesh->GetIntermediateUsers().push_back(renderer.meshNode);
    mesh->NotifyBoundsChanged();
    EXPECT_EQ(1, renderer.bounds);
    DestroySingleObject(mesh);
    EXPECT_EQ(1, renderer.deleted);
    // Both nodes outlive the mesh, so its destruction must take them out of its lists.
    EXPECT_FALSE(user.IsInList());
    EXPECT_FALSE(renderer.meshNode.IsInList());
    ScopedObject<Mesh> next;
    next->OnAfterLoad(0);
    // The deleted mesh's id is handed to the next mesh that loads.
    EXPECT_EQ(id, next->GetMeshID());
}

TEST_F(MeshTest, TheDeviceReleasesItsReferenceAfterTheUpdatesThatReadTheData)
{
    struct ReleasingDevice : RecordingGfxDevice
    {
        void ReleaseSharedMeshData(ThreadSharedObject* data) override
        {
            log.emplace_back("ReleaseSharedMeshData");
            // Read before the base class gives the reference back, so it counts the mesh's own
            // reference and the device's: 2.
            heldWhileReleasing = data->GetRefCount();
            RecordingGfxDevice::ReleaseSharedMeshData(data);
        }
        int heldWhileReleasing = 0;
    } releasing;
    // Replaces the fixture's device for this test. It is declared before the mesh and so outlives
    // it.
    SetGfxDevice(&releasing);
    ScopedObject<Mesh> mesh;
    Fill(*mesh, 3, kColor, {0, 1, 2}, kPrimitiveTriangles);
    mesh->UploadVertexStreams();
    ASSERT_FALSE(releasing.log.empty());
    EXPECT_EQ("ReleaseSharedMeshData", releasing.log.back());
    EXPECT_EQ(1, releasing.CountCalls("UpdateVertexBuffer"));
    EXPECT_EQ(1, releasing.CountCalls("UpdateIndexBuffer"));
    EXPECT_EQ(2, releasing.heldWhileReleasing);
    EXPECT_EQ(1, mesh->GetSharedMeshData().GetRefCount());
    // The buffers were made by the local device and must go while it is current. Only then is the
    // fixture's device put back, before the mesh is destroyed.
    mesh->ReleaseDeviceBuffers();
    SetGfxDevice(&device);
}

TEST_F(MeshTest, UsageBitsCookTheirPhysicsMeshAfterLoad)
{
    const struct
    {
        int32_t usage;
        std::vector<std::string> calls;
    } cases[] = {{0, {}},
                 {Mesh::kUsageConvexMesh, {"cook convex", "release convex 1"}},
                 {Mesh::kUsageTriangleMesh, {"cook triangle", "release triangle 1"}}};
    for (const auto& c : cases)
    {
        // A new fake for each case restarts its handle numbers, which is why both lists expect
        // number 1.
        FakePhysics physics;
        SetIPhysics(&physics);
        {
            // The inner scope destroys the mesh before the calls are compared, so the release is
            // already in the list.
            ScopedObject<Mesh> mesh;
            mesh->m_MeshUsageFlags = c.usage;
            mesh->OnAfterLoadThreaded();
            mesh->OnAfterLoadThreaded();  // cooked once
        }
        EXPECT_EQ(c.calls, physics.meshCalls) << c.usage;
        // The fake is local to the loop, so the global pointer must not outlast it.
        SetIPhysics(nullptr);
    }
}

TEST_F(MeshTest, BakedCollisionBytesReplaceTheHeldPhysicsMeshes)
{
    FakePhysics physics;
    SetIPhysics(&physics);
    {
        ScopedObject<Mesh> mesh;
        const uint8_t convex[5] = {}, triangle[3] = {};
        mesh->CreateBakedCollisionMeshes(convex, sizeof(convex), triangle, sizeof(triangle));
        // Convex is created before triangle, so the handles are 1 and 2.
        EXPECT_EQ(1, FakePhysics::HandleNumber(mesh->GetCollisionData().PeekConvexMesh()));
        EXPECT_EQ(2, FakePhysics::HandleNumber(mesh->GetCollisionData().PeekTriangleMesh()));
        // Empty arrays change nothing; new bytes replace the held mesh, and
        // a rejection leaves none, so the next request cooks from the mesh.
        mesh->CreateBakedCollisionMeshes(nullptr, 0, triangle, 0);
        physics.rejectCookedData = true;
        mesh->CreateBakedCollisionMeshes(convex, 2, nullptr, 0);
        // Peek shows what is held without cooking, whereas the shared getter on the next line
        // cooks when nothing is held.
        EXPECT_EQ(nullptr, mesh->GetCollisionData().PeekConvexMesh());
        EXPECT_NE(nullptr, mesh->GetSharedConvexCollisionMesh());
    }
    // The rejected bytes use up no handle number, so the mesh cooked afterwards is 3. On
    // destruction convex 3 is released before triangle 2.
    EXPECT_EQ((std::vector<std::string>{"baked convex 5 bytes", "baked triangle 3 bytes", "release convex 1",
                                        "baked convex 2 bytes", "cook convex", "release convex 3",
                                        "release triangle 2"}),
              physics.meshCalls);
    SetIPhysics(nullptr);
}

TEST_F(MeshTest, MessageHandlingUsersHearChangesBoundsAndDeletion)
{
    TestListener& a = AddTestComponent<TestListener>(MakeGameObject("first"), "a");
    TestListener& b = AddTestComponent<TestListener>(MakeGameObject("second"), "b");
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    mesh->SetName("m");
    // Drops whatever the set-up logged, so the list compared below starts with the mesh's
    // messages.
    SceneEvents().clear();
    ListNode<Object> first(&a), second(&b);
    mesh->GetUsers().push_back(first);
    mesh->GetUsers().push_back(second);
    // A user leaving in its handler does not stop the others hearing it.
    a.onMeshMessage = [&](TestListener&) { first.RemoveFromList(); };
    mesh->SetChannelsDirty(1u << kShaderChannelVertex, false);
    // The first listener unlinked itself during the previous message, so just the second hears of
    // the bounds.
    mesh->NotifyBoundsChanged();
    // Back at the front, the first listener is told of the deletion before the second.
    mesh->GetUsers().push_front(first);
    // Without the handler, it is the mesh's destruction that must unlink the first node.
    a.onMeshMessage = nullptr;
    DestroySingleObject(mesh);
    EXPECT_EQ((std::vector<std::string>{"a.OnDidModifyMesh(m)", "b.OnDidModifyMesh(m)", "b.OnDidModifyMeshBounds(m)",
                                        "a.OnDidModifyMeshDelete(m)", "b.OnDidModifyMeshDelete(m)"}),
              SceneEvents());
    EXPECT_FALSE(first.IsInList());
    EXPECT_FALSE(second.IsInList());
    DestroyAllObjects();
    SceneEvents().clear();
}

TEST_F(MeshTest, SkinInfluencesForOneTwoAndFourBonesAndTheirDeviceBuffers)
{
    ScopedObject<Mesh> mesh;
    EXPECT_EQ(nullptr, mesh->GetSkinInfluence(4)) << "no skin";
    dynamic_array<BoneInfluence>& skin = mesh->GetWritableSharedMeshData().skin;
    skin.resize_initialized(3);
    // Two-bone weights are scaled to sum to 1 again: 0.6 and 0.2 over 0.8 give 0.75 and 0.25.
    skin[0] = BoneInfluence{{0.6f, 0.2f, 0.2f, 0.0f}, {3, 1, 2, 0}};
    skin[1] = BoneInfluence{{0.0f, 0.0f, 1.0f, 0.0f}, {5, 4, 1, 0}};  // two zero weights: bone 0 alone
    skin[2] = BoneInfluence{{1.0f, 0.0f, 0.0f, 0.0f}, {7, 0, 0, 0}};
    const auto* two = static_cast<const BoneInfluence2*>(mesh->GetSkinInfluence(2));
    ASSERT_NE(nullptr, two);
    EXPECT_FLOAT_EQ(0.75f, two[0].weight[0]);
    EXPECT_FLOAT_EQ(0.25f, two[0].weight[1]);
    EXPECT_EQ(1, two[0].boneIndex[1]);
    EXPECT_EQ(1.0f, two[1].weight[0]);
    EXPECT_EQ(0.0f, two[1].weight[1]);
    const auto* one = static_cast<const int32_t*>(mesh->GetSkinInfluence(1));
    ASSERT_NE(nullptr, one);
    // One-bone skinning takes the first index as stored, not the heaviest: vertex 1 gives 5
    // although its whole weight is on bone 1.
    EXPECT_EQ((std::vector<int32_t>{3, 5, 7}), std::vector<int32_t>(one, one + 3));
    // Four bones is the stored form, so the skin array itself is returned. Three is not offered.
    EXPECT_EQ(skin.data(), mesh->GetSkinInfluence(4));
    EXPECT_EQ(nullptr, mesh->GetSkinInfluence(3));
    EXPECT_EQ(two, mesh->GetSkinInfluence(2)) << "kept";

    // No buffer while the mesh is not on the device (no indices).
    Fill(*mesh, 3, 0, {}, kPrimitiveTriangles);
    EXPECT_EQ(nullptr, mesh->GetSkinBuffer(4));
    Fill(*mesh, 3, 0, {0, 1, 2}, kPrimitiveTriangles);
    mesh->UploadVertexStreams();
    // For three vertices: four weights and four indices are 32 bytes each, two of both are 16, and
    // a lone index is 4.
    for (const auto& [bones, bytes] : {std::pair{4, 96u}, std::pair{2, 48u}, std::pair{1, 12u}})
    {
        // Cleared so that the comparison sees just the buffer made for this bone count.
        device.vertexBufferSizes.clear();
        VertexBuffer* buffer = mesh->GetSkinBuffer(bones);
        ASSERT_NE(nullptr, buffer) << bones;
        EXPECT_EQ(std::vector<size_t>{bytes}, device.vertexBufferSizes) << bones;
        EXPECT_EQ(buffer, mesh->GetSkinBuffer(bones)) << "cached";
    }
    EXPECT_EQ(nullptr, mesh->GetSkinBuffer(3));

    // A vertex upload drops the buffers; a skin shorter than the vertices
    // gets none.
    const int deletes = device.CountCalls("DeleteVertexBuffer");
    mesh->SetChannelsDirty(1u << kShaderChannelVertex, false);
    mesh->UploadVertexStreams();
    // One deletion for each of the three cached buffers, for 4, 2 and 1 bones.
    EXPECT_EQ(deletes + 3, device.CountCalls("DeleteVertexBuffer"));
    mesh->GetWritableSharedMeshData().skin.resize_initialized(2);
    EXPECT_EQ(nullptr, mesh->GetSkinBuffer(4));
    mesh->ReleaseDeviceBuffers();
}
}
