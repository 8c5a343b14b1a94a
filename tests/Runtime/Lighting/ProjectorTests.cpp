// The projector: its defaults and the queue it registers at, the repairs of
// degenerate planes, angles and sizes, its three shader matrices along its
// axis and at the edge of its frustum, its stored form, and its draw on the
// recording device: only the camera's visible renderers inside its frustum
// and off its ignored layers, per pass and slot, slots whose shader ignores
// projectors left out, nothing for a camera that does not see its layer or
// renders with a replacement shader.
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Projector.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace projector_tests
{
// Checks the projector through real scene objects and hand-made input. Each test makes its own
// projector, writes the public fields directly and then calls the one method under test, so no
// setter stands between the values and the result. Scene-bound projectors also show up in the
// camera registry, which the queue checks read back. The draw test swaps the global device and
// current camera for its own and must put both back before it returns.
class ProjectorTest : public SceneTest
{
protected:
    Projector& Make()
    {
        GameObject& object = MakeGameObject("projector");
        return *static_cast<Projector*>(AddComponent(object, Projector::kClassID));
    }
    // On no game object (its stored game object stays null).
    static Projector& Standalone()
    {
        Projector* projector =
            static_cast<Projector*>(Object::Produce(Projector::kClassID, 0, kMemBaseObject, kCreateDefault));
        projector->Reset();
        return *projector;
    }
    // Finds the projector by address and returns the queue of its first entry, or -1 when it has
    // none. A second entry would go unnoticed here, so a check for duplicates has to count the
    // entries itself.
    static int QueueOf(const Projector& projector)
    {
        for (const CameraRegistry::RenderableEntry& entry : GetCameraRegistry()->GetRenderables())
            if (entry.renderable == &projector)
                return entry.queue;
        return -1;
    }
};

TEST_F(ProjectorTest, DefaultsRegisterAfterTheOpaqueQueueAndAMaterialsQueueOtherwise)
{
    Projector& projector = Make();
    EXPECT_EQ(0.1f, projector.m_NearClipPlane);
    EXPECT_EQ(100.0f, projector.m_FarClipPlane);
    EXPECT_EQ(60.0f, projector.m_FieldOfView);
    EXPECT_EQ(1.0f, projector.m_AspectRatio);
    EXPECT_FALSE(projector.m_Orthographic);
    EXPECT_EQ(10.0f, projector.m_OrthographicSize);
    EXPECT_EQ(0u, projector.m_IgnoreLayers.m_Bits);
    EXPECT_EQ(nullptr, projector.GetMaterial());
    EXPECT_EQ(2501, QueueOf(projector));

    // A material's queue at or below the opaque range is not taken over: 2000 still gives 2501,
    // the same as having no material, while 3000 is used as it is.
    Orvex::Material* material = Orvex::Material::CreateMaterial(nullptr, 0);
    for (int queue : {2000, 3000})
    {
        material->SetCustomRenderQueue(queue);
        projector.SetMaterial(material);
        // The projector is already registered at this point. Adding it again is what brings the
        // new material's queue into the registry, and it must replace the old entry rather than
        // join it.
        projector.AddToManager();
        EXPECT_EQ(queue == 2000 ? 2501 : 3000, QueueOf(projector)) << queue;
    }
    size_t entries = 0;
    for (const CameraRegistry::RenderableEntry& entry : GetCameraRegistry()->GetRenderables())
        entries += entry.renderable == &projector ? 1 : 0;
    EXPECT_EQ(1u, entries) << "registered once";
    projector.GetGameObject().Deactivate();
    EXPECT_EQ(-1, QueueOf(projector));
    DestroySingleObject(material);
}

TEST_F(ProjectorTest, ConsistencyRepairsPlanesAnglesAndSizes)
{
    struct Case
    {
        bool orthographic;
        float nearPlane, farPlane, fov, aspect, size;
        float expectedNear, expectedFar, expectedFov, expectedAspect, expectedSize;
    };
    // The near plane is raised to 0.01 only in perspective: row one turns 0 into 0.01, then puts
    // the far plane 0.01 beyond it, at 0.02. An orthographic near plane may be negative, as in the
    // last row. Orthographic planes closer than 0.01 are pushed apart on the side where the far
    // plane already lies: 5 and 5 give 5.01, but 5 and 4.995 give 4.99. Angle, aspect and size
    // only have to stay off zero: 0 and -0.0 become 1e-8, and -1e-12 keeps its sign as -1e-8.
    const Case cases[] = {
        {false, 0.0f, 0.005f, 60, 1, 10, 0.01f, 0.02f, 60, 1, 10},
        {false, -3.0f, 50.0f, 0, -0.0f, 0, 0.01f, 50.0f, 1e-8f, 1e-8f, 1e-8f},
        {true, 5.0f, 5.0f, -1e-9f, 2, -1e-12f, 5.0f, 5.01f, -1e-8f, 2, -1e-8f},
        {true, 5.0f, 4.995f, 60, 1, 10, 5.0f, 4.99f, 60, 1, 10},
        {true, -2.0f, 7.0f, 60, 1, 10, -2.0f, 7.0f, 60, 1, 10},
    };
    for (const Case& c : cases)
    {
        Projector& projector = Make();
        projector.m_Orthographic = c.orthographic;
        projector.m_NearClipPlane = c.nearPlane;
        projector.m_FarClipPlane = c.farPlane;
        projector.m_FieldOfView = c.fov;
        projector.m_AspectRatio = c.aspect;
        projector.m_OrthographicSize = c.size;
        projector.CheckConsistency();
        // The planes come out of a sum, so they are compared with a rounding tolerance; the other
        // three are either untouched or replaced by a constant and must match exactly.
        EXPECT_FLOAT_EQ(c.expectedNear, projector.m_NearClipPlane) << c.nearPlane << " " << c.farPlane;
        EXPECT_FLOAT_EQ(c.expectedFar, projector.m_FarClipPlane) << c.nearPlane << " " << c.farPlane;
        EXPECT_EQ(c.expectedFov, projector.m_FieldOfView);
        EXPECT_EQ(c.expectedAspect, projector.m_AspectRatio);
        EXPECT_EQ(c.expectedSize, projector.m_OrthographicSize);
    }
}

// Along the axis at half the far distance the projective coordinates are
// the texture's centre, the distance is 0.5 and the clip value the share of
// the near-far range; at the top of the field of view the coordinate is 1.
TEST_F(ProjectorTest, TheMatricesMapTheFrustumOntoTheTextureAndTheRange)
{
    Projector& projector = Make();
    projector.GetGameObject().GetComponentTransform().SetPosition(Vector3f(1, 2, 3));
    const Projector::Matrices m = projector.SetupProjectorMatrices();
    // Divides by w, as a projective texture lookup does; without the division the perspective
    // coordinates would grow with depth.
    const auto project = [](const Matrix4x4f& matrix, Vector3f p) {
        const Vector4f q = matrix.MultiplyVector4(Vector4f(p.x, p.y, p.z, 1.0f));
        return Vector3f(q.x / q.w, q.y / q.w, q.w);
    };
    // The projector stands at z = 3 and looks along +Z, so z = 53 is 50 units ahead, half of the
    // default far distance of 100.
    const Vector3f centre = project(m.projector, Vector3f(1, 2, 53));
    EXPECT_NEAR(0.5f, centre.x, 1e-5f);
    EXPECT_NEAR(0.5f, centre.y, 1e-5f);
    EXPECT_NEAR(0.5f, m.distance.MultiplyPoint3(Vector3f(1, 2, 53)).x, 1e-5f);
    // The clip range starts at the near plane, not at the projector: 49.9 / 99.9 is about 0.4995,
    // a little under the 0.5 of the distance matrix.
    EXPECT_NEAR((50.0f - 0.1f) / 99.9f, m.clip.MultiplyPoint3(Vector3f(1, 2, 53)).x, 1e-5f);
    EXPECT_NEAR(0.0f, m.clip.MultiplyPoint3(Vector3f(1, 2, 3.1f)).x, 1e-5f) << "0 at the near plane";
    // Half the height of the frustum 50 units ahead: half of the 60 degree angle is 30, and 50 *
    // tan(30) is about 28.87. With an aspect ratio of 1 the same offset reaches the left edge,
    // where x is 0.
    const float top = 50.0f * std::tan(30.0f * 3.14159265f / 180.0f);
    EXPECT_NEAR(1.0f, project(m.projector, Vector3f(1, 2 + top, 53)).y, 1e-4f);
    EXPECT_NEAR(0.0f, project(m.projector, Vector3f(1 - top, 2, 53)).x, 1e-4f);

    projector.m_Orthographic = true;
    projector.m_OrthographicSize = 4.0f;
    projector.m_AspectRatio = 2.0f;
    // The matrices are returned by value, so the changed fields show only after a new call.
    const Projector::Matrices ortho = projector.SetupProjectorMatrices();
    // The orthographic size is half the height, and the aspect ratio widens it: 4 up and 4 * 2 = 8
    // across is the corner, (1, 1) in the texture, at whatever depth.
    EXPECT_NEAR(1.0f, project(ortho.projector, Vector3f(1 + 8, 2 + 4, 20)).x, 1e-5f);
    EXPECT_NEAR(1.0f, project(ortho.projector, Vector3f(1 + 8, 2 + 4, 20)).y, 1e-5f);
}

TEST_F(ProjectorTest, TheStoredFormRoundTripsThroughEveryReader)
{
    Projector& projector = Standalone();
    // Each value differs from its default, so a field lost on the way cannot pass by accident.
    projector.m_NearClipPlane = 0.5f;
    projector.m_FarClipPlane = 40.0f;
    projector.m_FieldOfView = 35.0f;
    projector.m_AspectRatio = 1.5f;
    projector.m_Orthographic = true;
    projector.m_OrthographicSize = 3.0f;
    projector.m_IgnoreLayers = BitField(0x30);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(projector, 0);
    const TypeTree tree = ObjectTypeTree(projector);
    for (Reader kind : kAllReaders)
    {
        // A new projector for each reader, so values left by the previous one cannot hide a field
        // this one skips.
        Projector& back = Standalone();
        ASSERT_TRUE(ReadObjectBytes(back, bytes, tree, kind)) << ReaderName(kind);
        EXPECT_EQ(0.5f, back.m_NearClipPlane) << ReaderName(kind);
        EXPECT_EQ(40.0f, back.m_FarClipPlane);
        EXPECT_EQ(35.0f, back.m_FieldOfView);
        EXPECT_EQ(1.5f, back.m_AspectRatio);
        EXPECT_TRUE(back.m_Orthographic) << ReaderName(kind);
        EXPECT_EQ(3.0f, back.m_OrthographicSize) << ReaderName(kind);
        EXPECT_EQ(0x30u, back.m_IgnoreLayers.m_Bits) << ReaderName(kind);
    }
}

// A visible renderer of the test: a half-unit box at its place, its slots'
// materials, and the subsets it was asked to draw.
class BoxRenderer : public BaseRenderer
{
public:
    BoxRenderer(int layer, Vector3f centre, std::vector<PPtr<Orvex::Material>> materials)
        : BaseRenderer(kRendererMesh), m_Layer(layer), m_Centre(centre), m_Materials(std::move(materials))
    {
    }
    // Only notes the slot it was called for; nothing reaches the device from here.
    void Render(int subsetIndex, const ChannelAssignments&) override { drawn.push_back(subsetIndex); }
    int GetLayer() const override { return m_Layer; }
    int GetMaterialCount() const override { return static_cast<int>(m_Materials.size()); }
    PPtr<Orvex::Material> GetMaterialID(int index) const override { return m_Materials[static_cast<size_t>(index)]; }
    // Fills in the matrix and the box together, because the draw needs both: the box for the
    // frustum test, the matrix for the projection. The extents are half sizes, so a centre at z =
    // 10 spans 9.5 to 10.5.
    void UpdateTransformAndBounds() override
    {
        TransformInfo& info = GetWritableTransformInfo();
        info.worldMatrix.SetTranslate(m_Centre);
        info.worldAABB = AABB(m_Centre, Vector3f(0.5f, 0.5f, 0.5f));
    }
    std::vector<int> drawn;

private:
    int m_Layer;
    Vector3f m_Centre;
    std::vector<PPtr<Orvex::Material>> m_Materials;
};

const char* const kOnePass = "Shader \"Test/Projected\" { SubShader { Pass { Color (1,1,1,1) } } }";
const char* const kIgnoring =
    "Shader \"Test/NoProjectors\" { SubShader { Tags { \"IgnoreProjector\" = \"True\" } Pass { Color (1,1,1,1) } } }";

TEST_F(ProjectorTest, ItDrawsTheVisibleRenderersInItsFrustumOffItsIgnoredLayers)
{
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    Camera& camera = MakeCamera("eye");
    GetCameraRegistry()->SetCurrentCamera(&camera);
    Projector& projector = Make();
    projector.m_IgnoreLayers = BitField(1u << 3);
    Orvex::Material* projected = Orvex::Material::CreateMaterialFromShaderText(kOnePass, 0);
    Orvex::Material* plain = Orvex::Material::CreateMaterialFromShaderText(kOnePass, 0);
    Orvex::Material* ignoring = Orvex::Material::CreateMaterialFromShaderText(kIgnoring, 0);
    ASSERT_TRUE(projected != nullptr && plain != nullptr && ignoring != nullptr);
    projector.SetMaterial(projected);

    // The slot to be skipped sits in the middle, so the expected {0, 2} also shows that subsets
    // keep their slot numbers instead of being counted anew.
    BoxRenderer inside(0, Vector3f(0, 0, 10), {PPtr<Orvex::Material>(plain), PPtr<Orvex::Material>(ignoring),
                                               PPtr<Orvex::Material>(plain)});
    // Same place as the first box, so only its layer, 3, can keep it out; the next box is on layer
    // 0 and is kept out by its position alone.
    BoxRenderer ignored(3, Vector3f(0, 0, 10), {PPtr<Orvex::Material>(plain)});
    BoxRenderer behind(0, Vector3f(0, 0, -10), {PPtr<Orvex::Material>(plain)});
    CameraCullOutput output;
    // The visible list is filled by hand, without camera culling, so what is missing from the
    // draws was dropped by the projector.
    for (BoxRenderer* renderer : {&inside, &ignored, &behind})
    {
        VisibleRendererEntry entry;
        entry.renderer = renderer;
        output.visibleEntries.push_back(entry);
    }
    projector.RenderRenderable(output);
    EXPECT_EQ((std::vector<int>{0, 2}), inside.drawn) << "one pass, the slot that ignores projectors left out";
    EXPECT_TRUE(ignored.drawn.empty());
    EXPECT_TRUE(behind.drawn.empty());
    int index = -1;
    ASSERT_TRUE(FindBuiltinMatrix("_Projector", index));
    // The world matrix stands on the right and applies first: object space to world, then world to
    // texture. The first box is the only one drawn, so the value left on the device is the one set
    // for it.
    const Matrix4x4f expected = projector.SetupProjectorMatrices().projector * inside.GetTransformInfo().worldMatrix;
    const Matrix4x4f& set = device.GetBuiltinParamValues().GetMatrix(index);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(expected.GetPtr()[i], set.GetPtr()[i]) << "times the renderer's world matrix, element " << i;

    // A camera that does not see the projector's layer, or one with a
    // replacement shader, gets nothing.
    inside.drawn.clear();
    // Clears bit 0, the projector's layer. The visible list stays as it was, so the missing draws
    // are down to the camera's mask.
    camera.SetCullingMask(~1u);
    projector.RenderRenderable(output);
    EXPECT_TRUE(inside.drawn.empty());
    // The full mask comes back first, leaving the replacement shader as the only reason for not
    // drawing.
    camera.SetCullingMask(~0u);
    output.replacement.shader = plain->GetShader();
    projector.RenderRenderable(output);
    EXPECT_TRUE(inside.drawn.empty());
    output.replacement.shader = nullptr;

    // The recording device is a local object, so the global pointer to it has to be cleared before
    // it goes out of scope.
    GetCameraRegistry()->SetCurrentCamera(nullptr);
    SetGfxDevice(nullptr);
}
}
