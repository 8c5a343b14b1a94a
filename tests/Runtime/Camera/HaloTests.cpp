// Halos on the recording device: the manager's handles, which halos the
// current camera draws and how (depth fade, pulled-in centre, one strip),
// the render-queue callback at 3000, and the halo component's entry.
#include "tests/Runtime/Camera/OverlayFixture.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/DeferredRenderLoop.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Transform/Transform.h"

using namespace orvex::test;

namespace
{
// Fixture that puts a freshly made halo manager into the manager context and makes one camera
// current. RenderRenderable takes no camera argument, so the current camera set here decides what
// Draw() sees.
class HaloTest : public OverlayTest
{
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        manager = static_cast<HaloManager*>(
            Object::Produce(HaloManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        manager->OnAfterLoad(0);
        SetManagerInContext(kHaloManager, manager);
        camera = &MakeCamera("eye");
        GetCameraRegistry()->SetCurrentCamera(camera);
    }
    void TearDown() override
    {
        // The slot is emptied before the base teardown, so nothing run there can reach the manager
        // through the context. One test destroys the manager itself, and this line then drops the
        // stale pointer.
        SetManagerInContext(kHaloManager, nullptr);
        OverlayTest::TearDown();
    }
    int Add(const Vector3f& position, float size, ColorRGBA32 color = ColorRGBA32(200, 100, 50, 255),
            uint32_t layers = 1)
    {
        // A new entry holds default values, so its colour, layers, position and size follow in a
        // second call through the handle.
        const int handle = manager->AddHalo();
        manager->UpdateHalo(handle, color, layers, position, size);
        return handle;
    }
    // The halos drawn for the current camera, one draw at most.
    std::vector<OverlayVertex> Draw()
    {
        // Draws recorded earlier are dropped first, which lets a test call Draw() repeatedly and
        // count one call at a time.
        overlayDevice.overlayDraws.clear();
        CameraCullOutput output;
        manager->RenderRenderable(output);
        EXPECT_LE(overlayDevice.overlayDraws.size(), 1u);
        return overlayDevice.overlayDraws.empty() ? std::vector<OverlayVertex>() : overlayDevice.overlayDraws[0].vertices;
    }
    HaloManager* manager = nullptr;
    Camera* camera = nullptr;
};

// The material the halos share is made again when the one kept was
// destroyed, and binds the built-in falloff disc again.
TEST_F(HaloTest, AMaterialMadeAgainBindsTheFalloffDiscAgain)
{
    CreateBuiltinTextures();
    Texture* disc = GetHookedBuiltinTexture(kDeferredTextureHalo);
    ASSERT_NE(nullptr, disc);
    const int falloff = FastPropertyName::FromText("_HaloFalloff");
    Orvex::Material* first = GetHaloMaterial();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(disc, first->GetTexture(falloff));
    EXPECT_EQ(first, GetHaloMaterial());
    // Destroying the material from outside leaves the kept reference stale. The next
    // GetHaloMaterial() has to notice this and not return the dead object.
    DestroySingleObject(first);
    Orvex::Material* second = GetHaloMaterial();
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(disc, second->GetTexture(falloff));
    // The second material goes before the textures do, so none is left bound to a destroyed disc.
    DestroySingleObject(second);
    DestroyBuiltinTextures();
}

TEST_F(HaloTest, HandlesGrowFromTheLastEntryAndUnknownHandlesChangeNothing)
{
    EXPECT_EQ(1, manager->AddHalo());
    EXPECT_EQ(2, manager->AddHalo());
    EXPECT_EQ(3, manager->AddHalo());
    manager->DeleteHalo(2);
    ASSERT_EQ(2u, manager->GetHaloCount());
    EXPECT_EQ(1, manager->GetHalos()[0].handle);
    EXPECT_EQ(3, manager->GetHalos()[1].handle);
    // The next handle is the last entry's plus one, here 3 + 1 = 4. The gap left by handle 2 is
    // not filled.
    EXPECT_EQ(4, manager->AddHalo());
    manager->DeleteHalo(9);
    manager->UpdateHalo(9, ColorRGBA32(1, 1, 1, 1), 1, Vector3f::zero, 3.0f);
    EXPECT_EQ(3u, manager->GetHaloCount());
    EXPECT_EQ(1.0f, manager->FindHalo(4)->size) << "a new entry's size";
}

TEST_F(HaloTest, AHaloWithinTwoRadiiFadesBy129Of256AndItsCentreComesForward)
{
    // Depth 1.5 lies halfway between one radius and two, hence t = 128 of 256. Red gives 200 * 129
    // / 256 = 100.78, cut to 100, and alpha gives 255 * 129 / 256 = 128.49, cut to 128.
    Add(Vector3f(0, 0, 1.5f), 1.0f);
    const std::vector<OverlayVertex> v = Draw();
    ASSERT_EQ(21u, v.size());
    // t = 128 at depth -1.5: every channel times 129 / 256, truncated.
    EXPECT_EQ(ColorRGBA32(100, 50, 25, 128), v[0].color);
    // View space looks down negative z, so adding 0.333 brings the centre nearer: -1.167 against
    // the rim's -1.5.
    EXPECT_FLOAT_EQ(-1.5f + 0.333f, v[0].z);
    EXPECT_EQ(0.5f, v[0].u);
    // The rim: (x - w, y) first, at the halo's own depth.
    EXPECT_FLOAT_EQ(-1.0f, v[2].x);
    EXPECT_FLOAT_EQ(0.0f, v[2].y);
    EXPECT_FLOAT_EQ(-1.5f, v[2].z);
    EXPECT_EQ(0.0f, v[2].u);
    EXPECT_EQ(0.5f, v[2].v);
    // The rim follows a square, not a circle: v[2] is the middle of the left edge, while v[12] is
    // a corner with the full size on both axes.
    EXPECT_FLOAT_EQ(1.0f, v[12].x);
    EXPECT_FLOAT_EQ(1.0f, v[12].y);
    // Repeated vertices in a strip make triangles of no area, so another halo can follow in the
    // same strip without a visible join.
    EXPECT_FLOAT_EQ(v[0].z, v[20].z) << "ends on the centre, twice";
    EXPECT_FLOAT_EQ(v[0].z, v[19].z);

    // From two radii on the colour is the entry's own.
    manager->UpdateHalo(1, ColorRGBA32(200, 100, 50, 255), 1, Vector3f(0, 0, 2), 1.0f);
    EXPECT_EQ(ColorRGBA32(200, 100, 50, 255), Draw()[0].color);
}

TEST_F(HaloTest, HalosTooCloseBehindOrOnAnUnseenLayerAreSkipped)
{
    struct Case
    {
        Vector3f position;
        uint32_t layers;
        bool drawn;
    } const cases[] = {
        {Vector3f(0, 0, 1.0f), 1, true},     // exactly one radius in front
        {Vector3f(0, 0, 0.9f), 1, false},    // less than its radius in front
        {Vector3f(0, 0, -3.0f), 1, false},   // behind
        {Vector3f(0, 0, 5.0f), 1u << 7, false},
    };
    // Bit 7 is cleared and all others stay set, so the first three cases depend on depth alone and
    // the fourth, at a drawable depth, on its layer alone.
    camera->SetCullingMask(~(1u << 7));
    for (const Case& c : cases)
    {
        const int handle = Add(c.position, 1.0f, ColorRGBA32(255, 255, 255, 255), c.layers);
        EXPECT_EQ(c.drawn ? 21u : 0u, Draw().size()) << c.position.z;
        // Removing the halo keeps each case to a single entry and leaves the manager empty for the
        // strip check below.
        manager->DeleteHalo(handle);
    }
    // Several halos go into one strip; the skipped leave no gap.
    Add(Vector3f(0, 0, 4), 1.0f);
    Add(Vector3f(0, 0, -4), 1.0f);
    Add(Vector3f(1, 0, 4), 1.0f);
    // Two halos of 21 vertices each; the one at z = -4 adds none although it was added between
    // them.
    EXPECT_EQ(42u, Draw().size());
}

TEST_F(HaloTest, TheCameraDrawsHalosAtQueue3000ButNotWithAReplacementShader)
{
    ASSERT_EQ(1u, GetCameraRegistry()->GetRenderables().size());
    EXPECT_EQ(3000, GetCameraRegistry()->GetRenderables()[0].queue);
    Add(Vector3f(0, 0, 5), 1.0f);
    overlayDevice.overlayDraws.clear();
    // This goes through the whole camera render, so the draw shows that the registered callback is
    // really reached, unlike Draw(), which calls the manager directly.
    GetCameraRegistry()->RenderCameras();
    ASSERT_EQ(1u, overlayDevice.overlayDraws.size());
    EXPECT_EQ(int32_t(kPrimitiveTriangleStrip), overlayDevice.overlayDraws[0].range.topology);

    overlayDevice.overlayDraws.clear();
    CameraCullOutput replaced;
    // The halo added above is still in view, so an empty draw list can only come from the
    // replacement shader being set.
    replaced.replacement.shader = MakeMaterial(GetHaloShaderText())->GetShader();
    manager->RenderRenderable(replaced);
    EXPECT_TRUE(overlayDevice.overlayDraws.empty());

    DestroySingleObject(manager);
    manager = nullptr;
    EXPECT_TRUE(GetCameraRegistry()->GetRenderables().empty()) << "unregistered before deletion";
}

TEST_F(HaloTest, AHaloComponentKeepsItsEntryWithItsTransformWhileEnabled)
{
    GameObject& go = MakeGameObject("glow");
    go.SetLayer(4);
    go.GetComponentTransform().SetLocalPosition(Vector3f(1, 2, 3));
    Halo& halo = *static_cast<Halo*>(AddComponent(go, Halo::kClassID));
    halo.m_Color = ColorRGBA32(10, 20, 30, 40);
    halo.m_Size = 2.0f;
    // The fields were written directly, which tells the manager nothing. This call carries the
    // colour and size, along with the position and layer, into the entry.
    halo.OnTransformChanged();
    const int handle = halo.GetHandle();
    ASSERT_NE(0, handle);
    const HaloEntry* entry = manager->FindHalo(handle);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(Vector3f(1, 2, 3), entry->position);
    EXPECT_EQ(ColorRGBA32(10, 20, 30, 40), entry->color);
    EXPECT_EQ(2.0f, entry->size);
    // The game object stores a layer index while the entry stores a mask: layer 4 becomes 1 << 4 =
    // 16.
    EXPECT_EQ(1u << 4, entry->layerMask);

    go.GetComponentTransform().SetLocalPosition(Vector3f(4, 5, 6));
    // No explicit notification is made here: moving the transform updates the entry by itself.
    EXPECT_EQ(Vector3f(4, 5, 6), manager->FindHalo(handle)->position);
    halo.SetEnabled(false);
    // Handles start at 1, so 0 stands for having no entry. Disabling removes the entry as well as
    // clearing the handle.
    EXPECT_EQ(0, halo.GetHandle());
    EXPECT_EQ(0u, manager->GetHaloCount());

    halo.Reset();
    EXPECT_EQ(ColorRGBA32(128, 128, 128, 255), halo.m_Color);
    EXPECT_EQ(5.0f, halo.m_Size);
}
}
