// Billboard assets, the batch manager and billboard renderers on the
// recording device: grouping by material key and image count, member slots,
// the hostile-geometry refusals, the batch fill, the fences that keep a
// batch's members alive, the camera vectors and the renderer's bounds,
// rotation and batch splits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Renderers/BillboardBatchManager.h"
#include "Runtime/Renderers/BillboardRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneFixtures.h"

namespace
{
using namespace orvex::test;

// The comma operator discards the call's result and yields true, so the classes are registered
// during static initialisation, before SetUp produces any object. Reading the flag in SetUp ties
// the tests to that initialiser.
const bool g_BillboardClassesRegistered = (RegisterMeshClasses(), true);

// Shared fixture for the tests that need assets, a manager and a device. Each test gets a new
// recording device and one material; because NewAsset gives that same material to its assets, they
// differ as group candidates by image count alone unless a test changes the asset.
class BillboardTest : public SceneTest
{
protected:
    // The scene base is set up first, then the vertex buffer factory and the device, so both are
    // in place before the tests draw. The material comes last because it is an object in that
    // scene.
    void SetUp() override
    {
        ASSERT_TRUE(g_BillboardClassesRegistered);
        SceneTest::SetUp();
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        device = std::make_unique<RecordingGfxDevice>();
        SetGfxDevice(device.get());
        channels.sourceMask = kBillboardChannelMask;
        material = Orvex::Material::CreateMaterial(nullptr, 0);
    }
    // Undoes SetUp roughly in reverse. The batch manager goes first, while the assets and the
    // device it refers to still exist. The global device pointer is cleared before the device is
    // freed, so it never points at a destroyed one.
    void TearDown() override
    {
        DestroyBillboardBatchManager();
        SceneTest::TearDown();
        SetGfxDevice(nullptr);
        device.reset();
        SetDynamicVBOFactory(nullptr);
    }
    // An asset of `images` images and a polygon of `vertices` vertices whose
    // triangles are (0, 1, 2) repeated to `indices` indices.
    BillboardAsset& NewAsset(int images, int vertices = 4, int indices = 6, const char* name = "tree")
    {
        // The object is produced by class ID, so it has an instance ID, which is what the batch
        // manager takes in place of a pointer.
        auto& asset = *static_cast<BillboardAsset*>(
            Object::Produce(BillboardAsset::kClassID, 0, kMemBaseObject, kCreateDefault));
        asset.SetName(name);
        BillboardData& data = asset.GetWritableData();
        // The polygon spans y from 1 to 5. The size and bounds tests rely on these numbers: half
        // the width is 1, the centre height is 1 + 4 / 2 = 3 and half the height is 2.
        data.width = 2;
        data.bottom = 1;
        data.height = 4;
        for (int i = 0; i < images; ++i)
        {
            // The x component is the image's own number within its asset, so a test can tell from
            // a group's material which image landed in which slot.
            data.imageTexCoords.push_back(Vector4f(float(i), 0.5f, 0.25f, 0.125f));
            // Odd images are marked as rotated: with two images the flags are 0, 1, which gives
            // the material test one of each kind.
            data.rotated.push_back(i % 2 == 1 ? 1 : 0);
        }
        for (int i = 0; i < vertices; ++i)
            data.vertices.push_back(Vector2f(float(i), float(-i)));
        // The largest index written is 2, so the asset is valid from three vertices up. With the
        // default four, vertex 3 is copied into batches though no triangle uses it.
        for (int i = 0; i < indices; ++i)
            data.indices.push_back(uint16_t(i % 3));
        data.material = PPtr<Orvex::Material>(material);
        return asset;
    }
    // Fetched on every call and not kept in a member, because the grouping test destroys the
    // manager between its cases and then goes on using it.
    BillboardBatchManager& Manager() { return GetBillboardBatchManager(); }
    // Gives null both for an asset without an entry and for an entry without a group, so a null
    // result alone does not say which of the two holds.
    const BillboardGroup* GroupOf(const BillboardAsset& asset)
    {
        const BillboardAssetEntry* entry = Manager().FindEntry(asset.GetInstanceID());
        return entry != nullptr ? entry->group : nullptr;
    }
    // Finds the asset's slot by comparing entry pointers. The asset must be in a group already,
    // since neither the entry nor its group is checked for null here.
    int MemberIndex(const BillboardAsset& asset)
    {
        const BillboardAssetEntry* entry = Manager().FindEntry(asset.GetInstanceID());
        const BillboardGroup* group = entry->group;
        for (size_t i = 0; i < group->members.size(); ++i)
            if (group->members[i] == entry)
                return int(i);
        return -1;
    }

    std::unique_ptr<RecordingGfxDevice> device;
    ChannelAssignments channels;
    Orvex::Material* material = nullptr;
};

// A group is closed to a newcomer by either limit: a fifth member, or an image total above 32. All
// assets share one material, so nothing but these limits can separate them.
TEST_F(BillboardTest, GroupsByKeyUpToFourMembersAndThirtyTwoImages)
{
    struct Case
    {
        const char* what;
        std::vector<int> images;
        std::vector<int> groupOf;  // the group index (order of appearance) of each asset
    };
    const Case cases[] = {
        {"five of two images: four, then one", {2, 2, 2, 2, 2}, {0, 0, 0, 0, 1}},
        {"three of twelve: 24, then 36 > 32 starts a new one", {12, 12, 12}, {0, 0, 1}},
        {"32 images fill a group alone", {32, 1}, {0, 1}},
    };
    for (const Case& c : cases)
    {
        // Groups are numbered in the order they are first met, which lets the table state expected
        // groups as small integers instead of pointers.
        std::vector<const BillboardGroup*> seen;
        for (size_t i = 0; i < c.images.size(); ++i)
        {
            BillboardAsset& asset = NewAsset(c.images[i]);
            Manager().AddBillboard(asset.GetInstanceID());
            const BillboardGroup* group = GroupOf(asset);
            ASSERT_NE(nullptr, group) << c.what;
            auto at = std::find(seen.begin(), seen.end(), group);
            // The insertion may move the vector's storage, so `at` takes the returned iterator;
            // the subtraction below would be invalid with the old one.
            if (at == seen.end())
                at = seen.insert(seen.end(), group);
            EXPECT_EQ(c.groupOf[i], int(at - seen.begin())) << c.what << ", asset " << i;
        }
        // Each case needs an empty manager. The first one leaves a group with a single two-image
        // asset, which has room for twelve more images and could take in the first asset of the
        // next case.
        DestroyBillboardBatchManager();
    }
}

// Covers four refusals: too many images, an index outside the polygon, no material, and instance
// ID 0. Each case leaves no group, and the first two also log the asset's name.
TEST_F(BillboardTest, AssetsThatCannotBeDrawnStayUngroupedWithTheirError)
{
    LogCapture log;
    // 33 is the smallest count that exceeds the limit; the grouping test shows that 32 is still
    // accepted.
    BillboardAsset& many = NewAsset(33, 4, 6, "Oak");
    Manager().AddBillboard(many.GetInstanceID());
    EXPECT_EQ(nullptr, GroupOf(many));
    EXPECT_EQ(1u, log.CountContaining("Tree 'Oak' have too many billboard images (max 32)."));
    // A refused asset is not remembered as refused: adding it again repeats the attempt and the
    // message. The log counts from its creation, so the total is two here.
    Manager().AddBillboard(many.GetInstanceID());
    EXPECT_EQ(2u, log.CountContaining("too many billboard images")) << "once per grouping attempt";
    EXPECT_EQ(nullptr, Manager().GetRendererMaterial(many.GetInstanceID()));

    BillboardAsset& wild = NewAsset(2, 4, 6, "Wild");
    // Valid indices are 0 to 3. In a batch the next instance's vertices follow directly, so index
    // 4 would address that instance's first vertex.
    wild.GetWritableData().indices[4] = 4;  // reaches the vertex count
    Manager().AddBillboard(wild.GetInstanceID());
    EXPECT_EQ(nullptr, GroupOf(wild)) << "its batches would read other instances' vertices";
    EXPECT_TRUE(log.Contains("Billboard 'Wild' has indices past its 4 vertices"));

    BillboardAsset& bare = NewAsset(2);
    // The polygon and images stay valid, so the missing material is the one reason left for
    // refusing this asset.
    bare.GetWritableData().material = PPtr<Orvex::Material>();
    Manager().AddBillboard(bare.GetInstanceID());
    EXPECT_EQ(nullptr, GroupOf(bare));
    Manager().AddBillboard(0);
    EXPECT_EQ(nullptr, Manager().FindEntry(0));
}

// Entries are counted by reference and slots are stable: a release that leaves a reference changes
// nothing, the last one empties the slot, and the next asset to join takes it while the others
// stay where they are.
TEST_F(BillboardTest, ALeaversSlotIsReusedAndTheLastReferenceRemovesTheEntry)
{
    BillboardAsset& a = NewAsset(2);
    BillboardAsset& b = NewAsset(2);
    BillboardAsset& c = NewAsset(2);
    for (BillboardAsset* asset : {&a, &b})
        Manager().AddBillboard(asset->GetInstanceID());
    // A second reference to a, not a second member. Had it taken a slot of its own, the counting
    // below would need one release fewer.
    Manager().AddBillboard(a.GetInstanceID());
    EXPECT_EQ(1, MemberIndex(b));
    Manager().ReleaseBillboard(a.GetInstanceID());
    EXPECT_NE(nullptr, Manager().FindEntry(a.GetInstanceID())) << "one reference is left";
    Manager().ReleaseBillboard(a.GetInstanceID());
    EXPECT_EQ(nullptr, Manager().FindEntry(a.GetInstanceID()));
    Manager().AddBillboard(c.GetInstanceID());
    // b keeps slot 1 and c fills the hole in front of it. Closing the gap by moving b would make
    // the index stored in b's mesh wrong.
    EXPECT_EQ(0, MemberIndex(c)) << "a's slot";
    // The entry's mesh carries the member index in its colour alpha.
    Mesh* mesh = Manager().GetMesh(c.GetInstanceID());
    ASSERT_NE(nullptr, mesh);
    // Four vertices and six indices are the NewAsset defaults, so the mesh holds the asset's
    // polygon once.
    EXPECT_EQ(4u, mesh->GetVertexCount());
    EXPECT_EQ(6u, mesh->GetTotalIndexCount());
}

// Members put their images one after another in the group's arrays. Here a uses slots 0 and 1 and
// b uses 2 to 4, and each member has its own numbered info and size vector.
TEST_F(BillboardTest, GroupMaterialCarriesEveryMembersImagesAndSizes)
{
    BillboardAsset& a = NewAsset(2);
    BillboardAsset& b = NewAsset(3);
    Manager().AddBillboard(a.GetInstanceID());
    Manager().AddBillboard(b.GetInstanceID());
    Orvex::Material* group = Manager().GetRendererMaterial(a.GetInstanceID());
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(group, Manager().GetRendererMaterial(b.GetInstanceID()));
    // One asset has two materials, one for renderers and one for terrain, and they must stay
    // separate objects.
    EXPECT_NE(group, Manager().GetTerrainMaterial(b.GetInstanceID()));
    EXPECT_STREQ("BillboardBatchManager Material", group->GetName());
    EXPECT_EQ(61u, group->GetHideFlags());
    const auto& colors = group->GetSavedProperties().m_Colors;
    auto color = [&](const char* name) { return colors.at(FastPropertyName(FastPropertyName::FromText(name))); };
    // The vector holds the image count, the count divided by 2 pi, and the first image slot. The
    // second value turns an angle in radians into an image position: half a turn gives 3 * 0.5 =
    // 1.5.
    EXPECT_EQ(ColorRGBAf(3, 3 / 6.2831855f, 2, 0), color("_TreeInfo1")) << "b's images follow a's two";
    // The order is width, height, bottom, which differs from the order in which NewAsset fills the
    // fields.
    EXPECT_EQ(ColorRGBAf(2, 4, 1, 0), color("_TreeSize0"));
    EXPECT_EQ(ColorRGBAf(1, 0.5f, -0.25f, -0.125f), color("_ImageTexCoords1")) << "rotated: z and w negated";
    EXPECT_EQ(ColorRGBAf(0, 0.5f, 0.25f, 0.125f), color("_ImageTexCoords2")) << "b's first image";
}

// The fill works on plain arrays, so it needs neither the fixture nor a device. One call covers
// index rebasing, the vertex layout, an empty slot and untouched memory; a second call covers the
// vertex capacity.
TEST(BillboardFill, InstancesExpandIntoRebasedIndicesAndFortyByteVertices)
{
    BillboardData odd;
    for (int i = 0; i < 3; ++i)
        odd.vertices.push_back(Vector2f(float(i), 10.0f + float(i)));
    odd.indices.assign({0, 1, 2});  // odd: the last index is written alone
    // Slot 1 is the only one occupied, so a fill that ignored the member index in the instance's
    // colour word would find no polygon.
    const void* members[4] = {nullptr, &odd, nullptr, nullptr};
    // Each instance takes eight 32-bit words: three floats of position, a colour word with the
    // member index in its top byte, then four more floats that are copied through to the vertices.
    std::vector<uint32_t> words;
    for (int n = 0; n < 2; ++n)
    {
        const float p[3] = {float(n), 2, 3}, s[4] = {1.5f, 2.5f, 0.5f, 0};
        uint32_t w[8];
        std::memcpy(w, p, 12);
        w[3] = 1u << 24;
        std::memcpy(w + 4, s, 16);
        words.insert(words.end(), w, w + 8);
    }
    // An instance naming an empty slot is skipped.
    words.insert(words.end(), {0, 0, 0, 2u << 24, 0, 0, 0, 0});
    // Both arrays are filled with a marker pattern, so an entry the fill did not write can be
    // recognised afterwards.
    std::vector<uint8_t> vertices(40 * 8, 0xEE);
    std::vector<uint16_t> indices(8, 0xEEEE);
    uint32_t written = 0, indexCount = 0;
    // The base vertex is 5, so the first instance's indices 0, 1, 2 become 5, 6, 7. The second
    // adds the three vertices already written and gives 8, 9, 10.
    FillBillboardBatch(vertices.data(), indices.data(), 5, members, 4, words.data(), uint32_t(words.size()), 8, 8,
                       written, indexCount);
    EXPECT_EQ(6u, written);
    EXPECT_EQ(6u, indexCount);
    EXPECT_EQ((std::vector<uint16_t>{5, 6, 7, 8, 9, 10, 0xEEEE, 0xEEEE}), indices) << "nothing past the array";
    float v[10];
    // Vertex 4 is the second instance's vertex 1, as each instance has three. Its ten floats are
    // position (0 to 2), colour bits (3), the polygon vertex (4 and 5) and the instance's four
    // extra values (6 to 9).
    std::memcpy(v, vertices.data() + 40 * 4, 40);
    EXPECT_EQ(1.0f, v[0]) << "the second instance's position";
    uint32_t colour;
    // The colour is copied as raw bits, because these four bytes are an integer and not a float
    // value.
    std::memcpy(&colour, v + 3, 4);
    EXPECT_EQ(1u << 24, colour) << "member index in the alpha byte";
    EXPECT_EQ(1.0f, v[4]);
    EXPECT_EQ(11.0f, v[5]);
    EXPECT_EQ(1.5f, v[6]);
    EXPECT_EQ(0.5f, v[8]);
    // Capacities hold: one instance fits in 4 vertices.
    FillBillboardBatch(vertices.data(), indices.data(), 0, members, 4, words.data(), uint32_t(words.size()), 4, 8,
                       written, indexCount);
    // The first instance uses 3 of the 4 vertices. The second would need 6 in total, so it is left
    // out whole and not cut short.
    EXPECT_EQ(3u, written);
}

// Drawing marks the entry with a fence number. Releasing the asset afterwards has to wait for that
// fence before its arrays can go.
TEST_F(BillboardTest, BatchStampsTheNextFenceAndLeavingTheGroupWaitsOnIt)
{
    device->numberedFences = true;
    BillboardAsset& a = NewAsset(2);
    Manager().AddBillboard(a.GetInstanceID());
    Orvex::Material* group = Manager().GetRendererMaterial(a.GetInstanceID());
    ASSERT_TRUE(Manager().BeginBatch(group, channels));
    Manager().AddInstance(a.GetInstanceID(), Vector3f(1, 2, 3), 1, 1, 0, 0);
    Manager().AddInstance(a.GetInstanceID(), Vector3f(1, 2, 3), 0, 1, 0, 0);  // zero scale: ignored
    Manager().AddInstance(a.GetInstanceID(), Vector3f(4, 5, 6), 2, 2, 0, 0);
    // Two accepted instances of four vertices each. The instance with zero scale contributes
    // nothing, otherwise the total would be 12.
    EXPECT_EQ(8u, Manager().GetBatchVertexTotal());
    Manager().EndBatch();
    ASSERT_EQ(1u, device->draws.size());
    // The second instance is offset by 4, the asset's full vertex count, and not by 3, although
    // index 2 is the highest one in use.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 1, 2, 4, 5, 6, 4, 5, 6}), device->draws[0].indices);
    EXPECT_EQ(1u, Manager().FindEntry(a.GetInstanceID())->fence);
    // The fence must still be pending at this point, or the release below would have nothing to
    // wait for.
    EXPECT_FALSE(device->IsFencePassed(1));
    Manager().ReleaseBillboard(a.GetInstanceID());
    EXPECT_EQ((std::vector<uint32_t>{1}), device->waitedFences) << "the worker may still read the arrays";
    EXPECT_FALSE(Manager().BeginBatch(group, channels)) << "the group went with its last member";
}

// Two views are tried: straight down, where the usual tangent formula has no answer, and level,
// where the values can be worked out by hand.
TEST_F(BillboardTest, CameraVectorsAndTheLayer31CameraThatSkipsThePurge)
{
    GameObject& eye = MakeGameObject("eye");
    Camera& camera = *static_cast<Camera*>(AddComponent(eye, Camera::kClassID));
    BillboardAsset& a = NewAsset(2);
    Manager().AddBillboard(a.GetInstanceID());
    Manager().ReleaseBillboard(a.GetInstanceID());
    Manager().AddBillboard(a.GetInstanceID());
    // An absent vector comes back as 99s, which fails the comparisons below instead of
    // dereferencing null.
    auto vector = [&](const char* name) {
        const float* v = Manager().GetCameraBlock().GetVector(FastPropertyName::FromText(name));
        return v != nullptr ? Vector3f(v[0], v[1], v[2]) : Vector3f(99, 99, 99);
    };
    // Looking straight down: the tangent is the camera's x axis.
    eye.GetTransformComponent()->SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 1.5707964f));
    // Bit 31 alone: the camera sees layer 31 and no other.
    camera.SetCullingMask(0x80000000u);
    Manager().OnCameraPreRender(camera);
    // With a vertical view direction, f.x and f.z are both 0. The formula used for the level view
    // would then give a zero vector that cannot be normalised, hence the camera's x axis.
    const Vector3f x = vector("_BillboardTangent");
    EXPECT_NEAR(1.0f, x.x, 1e-5f);
    EXPECT_NEAR(0.0f, x.z, 1e-5f);
    // Turned 90 degrees about y: f, the third column of the camera-to-world
    // matrix, is (-1, 0, 0) (cameras look down their -z); the tangent is
    // (-f.z, 0, f.x) normalised and the angle atan2(-t.x, t.z).
    eye.GetTransformComponent()->SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 1.5707964f));
    // With every layer enabled this is no longer the layer 31 camera, so the entry's survival
    // below is checked under an ordinary camera.
    camera.SetCullingMask(~0u);
    Manager().OnCameraPreRender(camera);
    // From f = (-1, 0, 0) the tangent is (0, 0, -1), and the angle is atan2(0, -1), which is pi.
    const Vector3f t = vector("_BillboardTangent");
    EXPECT_NEAR(0.0f, t.x, 1e-5f);
    EXPECT_NEAR(-1.0f, t.z, 1e-5f);
    const float* angle = Manager().GetCameraBlock().GetFloat(FastPropertyName::FromText("_CameraXZAngle"));
    ASSERT_NE(nullptr, angle);
    EXPECT_NEAR(3.1415927f, *angle, 1e-5f);
    EXPECT_NE(nullptr, Manager().FindEntry(a.GetInstanceID())) << "still referenced: not purged";
}

// The local box comes from the asset alone, while rotation and scale are kept as separate values
// beside a matrix that holds no rotation.
TEST_F(BillboardTest, RendererBoundsRotationAndScale)
{
    BillboardAsset& a = NewAsset(2);
    GameObject& go = MakeGameObject("tree");
    auto& renderer = *static_cast<BillboardRenderer*>(AddComponent(go, BillboardRenderer::kClassID));
    renderer.SetBillboard(PPtr<BillboardAsset>(&a));
    Transform& transform = *go.GetTransformComponent();
    transform.SetLocalScale(Vector3f(2, 3, 4));
    transform.SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), -1.5707964f));
    // The transform was edited directly, so the bounds are marked stale by hand before they are
    // read.
    renderer.MarkBoundsDirty();
    AABB world;
    renderer.GetWorldAABB(world);
    // Still the unscaled asset: a centre at 1 + 4 / 2 = 3 and half sizes 1 and 2 in x and y,
    // despite the scale of (2, 3, 4).
    EXPECT_EQ(Vector3f(0, 3, 0), renderer.GetLocalAABB().GetCenter());
    EXPECT_EQ(Vector3f(1, 2, 2), renderer.GetLocalAABB().GetExtent());
    // The angle is kept positive by adding a full turn: -pi / 2 + 2 pi = 3 pi / 2, about 4.712.
    EXPECT_NEAR(3 * 1.5707964f, renderer.GetRotation(), 1e-4f) << "-90 degrees stored as 3 pi / 2";
    EXPECT_FLOAT_EQ(2.0f, renderer.GetXScale());
    EXPECT_FLOAT_EQ(3.0f, renderer.GetYScale());
    // A matrix with the rotation in it would have 0 at (0, 0) and a non-zero value at (0, 2). The
    // transform's z scale of 4 does not appear either.
    const Matrix4x4f& m = renderer.GetTransformInfo().worldMatrix;
    EXPECT_FLOAT_EQ(2.0f, m.Get(0, 0));
    EXPECT_FLOAT_EQ(3.0f, m.Get(1, 1));
    EXPECT_FLOAT_EQ(2.0f, m.Get(2, 2)) << "z scaled by x, never rotated";
    EXPECT_FLOAT_EQ(0.0f, m.Get(0, 2));
}

// Each renderer in the scene holds one reference on its asset's entry, and the list update hands
// the entry's shared material and mesh to the renderers. A renderer without an asset registers too
// but gets neither.
TEST_F(BillboardTest, RenderersInTheSceneShareTheirAssetsEntryMeshAndMaterial)
{
    BillboardAsset& a = NewAsset(2);
    // The return type is written out because a deduced one would drop the reference and try to
    // return a copy of the component.
    auto make = [&](BillboardAsset* asset) -> BillboardRenderer& {
        GameObject& go = MakeGameObject("tree");
        auto& renderer = *static_cast<BillboardRenderer*>(AddComponent(go, BillboardRenderer::kClassID));
        renderer.SetBillboard(PPtr<BillboardAsset>(asset));
        renderer.AddToScene();
        return renderer;
    };
    BillboardRenderer& first = make(&a);
    BillboardRenderer& second = make(&a);
    BillboardRenderer& none = make(nullptr);
    ASSERT_TRUE(first.IsRegistered());
    EXPECT_EQ(2, Manager().FindEntry(a.GetInstanceID())->referenceCount);
    // The update runs after the renderers have registered and before their batch material and mesh
    // are read.
    UpdateBillboardRendererLists();
    ASSERT_NE(nullptr, first.GetBatchMaterial());
    EXPECT_EQ(first.GetBatchMaterial(), second.GetBatchMaterial());
    EXPECT_EQ(first.GetBatchMesh(), second.GetBatchMesh());
    EXPECT_EQ(first.GetBatchMaterial()->GetInstanceID(), first.GetMaterialID(0).GetInstanceID());
    EXPECT_TRUE(none.IsRegistered());
    EXPECT_EQ(nullptr, none.GetBatchMaterial());
    none.Render(0, channels);
    EXPECT_TRUE(device->draws.empty()) << "no asset: nothing drawn";
    // Destroying the object gives back its reference without an explicit RemoveFromScene. `first`
    // must not be used after this line.
    DestroyObjectChecked(first.GetGameObjectPtr());
    EXPECT_EQ(1, Manager().FindEntry(a.GetInstanceID())->referenceCount);
    second.Render(0, channels);
    EXPECT_EQ(1u, device->draws.size()) << "the other keeps drawing";
    // This was the last reference, so the entry disappears at once, whereas the emptied renderer
    // list is dropped at the next update.
    second.RemoveFromScene();
    EXPECT_EQ(nullptr, Manager().FindEntry(a.GetInstanceID()));
    UpdateBillboardRendererLists();
    EXPECT_EQ(1u, GetBillboardRendererListCount()) << "the emptied list went; the null asset's stays";
}

// One asset with 60 indices per instance makes the split easy to count: 533 instances give 31,980
// indices, still below the limit, and the 534th brings the total to 32,040.
TEST_F(BillboardTest, RunsOfRenderersSplitAt32000Indices)
{
    BillboardAsset& a = NewAsset(2, 40, 60);
    Manager().AddBillboard(a.GetInstanceID());
    Orvex::Material* group = Manager().GetRendererMaterial(a.GetInstanceID());
    Mesh* mesh = Manager().GetMesh(a.GetInstanceID());
    std::vector<BatchedDraw> run;
    for (int i = 0; i < 1000; ++i)
    {
        GameObject& go = MakeGameObject("tree");
        auto& renderer = *static_cast<BillboardRenderer*>(AddComponent(go, BillboardRenderer::kClassID));
        renderer.SetBillboard(PPtr<BillboardAsset>(&a));
        // Material and mesh are set directly, so the renderers can be drawn without being added to
        // the scene or going through a list update.
        renderer.SetBatchData(group, mesh);
        BatchedDraw draw{Matrix4x4f::identity, &renderer, 0, 0};
        run.push_back(draw);
    }
    device->draws.clear();
    // The first node's renderer draws the whole run, including the nodes that belong to other
    // renderers.
    run[0].renderer->RenderMultiple(run.data(), int(run.size()), channels, true);
    ASSERT_EQ(2u, device->draws.size());
    EXPECT_EQ(534u * 60, device->draws[0].indices.size()) << "the node crossing 32,000 closes its batch";
    // The remaining 1000 - 534 = 466 instances must not be lost when the run ends below the limit.
    EXPECT_EQ(466u * 60, device->draws[1].indices.size());
    device->draws.clear();
    run[0].renderer->RenderMultiple(run.data(), 3, channels, false);
    EXPECT_EQ(3u, device->draws.size()) << "without batching every node draws alone";
}
}
