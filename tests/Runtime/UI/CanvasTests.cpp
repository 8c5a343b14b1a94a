// Canvases and canvas renderers in a scene: the overlay and camera canvases
// sizing their rectangles, the hierarchy collection (masks, nested-canvas
// placeholders), alpha through groups and canvases, the root list's order,
// renderers moved between canvases, and the stencil copies of a mask.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/Camera/MeshIntermediateRenderer.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/UI/RectTransform.h"
#include "tests/Runtime/UI/CanvasTestScope.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;
using namespace UI;

namespace
{
// The comma expression runs both registrations during static initialisation, before a fixture
// exists; the tests cast what AddComponent returns to the real classes and rely on it.
const bool g_CanvasClassesRegistered = (RegisterMeshClasses(), RegisterUIModuleClasses(), true);

// Fixture for canvases in a scene with a window of fixed size and a device that records draws. The
// helpers build the tree from the top down: a node is parented first and gets its canvas or
// renderer afterwards, so the component is added where it will live.
class CanvasTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The registry outlives the test, so the old window is kept here and put back in TearDown.
        m_Window = GetCameraRegistry()->GetWindowRect();
        // The expected sizes and scales below are worked out from 1136 x 640; changing it changes
        // them all.
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 1136, 640));
    }
    void TearDown() override
    {
        GetCameraRegistry()->SetWindowRect(m_Window);
        SceneTest::TearDown();
    }
    // As a member it swaps the device in before SetUp and gives it back after TearDown, so the
    // scene is built and torn down with the recording device in place.
    CanvasDeviceScope m_Device;

    static Transform* TransformOf(GameObject* parent) { return parent != nullptr ? &parent->GetComponentTransform() : nullptr; }
    static GameObject& Node(const char* name, GameObject* parent)
    {
        GameObject& gameObject = *CreateGameObjectWithComponents(name, "RectTransform", nullptr);
        if (parent != nullptr)
            gameObject.GetComponentTransform().SetParent(TransformOf(parent), Transform::kNoOptions);
        return gameObject;
    }
    static Canvas& MakeCanvas(const char* name, GameObject* parent, int mode = Canvas::kOverlay)
    {
        GameObject& gameObject = Node(name, parent);
        auto& canvas = *static_cast<Canvas*>(AddComponent(gameObject, Canvas::kClassID));
        canvas.SetRenderMode(mode);
        return canvas;
    }
    // The quad's vertices are all zero, which is enough for tests of collection and order;
    // AddQuads gives real corners where batches matter. The material is an instance ID, 0 for
    // none.
    static CanvasRenderer& MakeRenderer(const char* name, GameObject& parent, int material = 0, bool mask = false)
    {
        GameObject& gameObject = Node(name, &parent);
        auto& renderer = *static_cast<CanvasRenderer*>(AddComponent(gameObject, CanvasRenderer::kClassID));
        const UIVertex quad[4] = {};
        renderer.SetVertices(quad, 4);
        renderer.SetMaterial(material);
        renderer.SetIsMask(mask);
        return renderer;
    }
    Rectf m_Window;
};

TEST_F(CanvasTest, AnOverlayCoversTheScreenAtItsScaleFactor)
{
    Canvas& canvas = MakeCanvas("overlay", nullptr);
    ASSERT_EQ(Canvas::kOverlay, canvas.GetRenderMode());
    canvas.SetScaleFactor(2.0f);
    canvas.UpdateCanvasRectTransform(false);
    auto& rect = static_cast<RectTransform&>(canvas.GetGameObject().GetComponentTransform());
    // 1136 / 2 by 640 / 2: the size is in canvas units, and the local scale of 2 brings it back to
    // the full window.
    EXPECT_EQ(Vector2f(568, 320), rect.GetSizeDelta());
    EXPECT_EQ(Vector3f(2, 2, 2), rect.GetLocalScale());
    // With the anchors at the corner and the pivot in the middle, this is the window's centre in
    // pixels, 1136 / 2 and 640 / 2. It matches the size above because the scale factor happens to
    // be 2.
    EXPECT_EQ(Vector2f(568, 320), rect.GetAnchoredPosition());
    EXPECT_EQ(Vector2f(0, 0), rect.GetAnchorMin());
    EXPECT_EQ(Vector2f(0.5f, 0.5f), rect.GetPivot());

    // A factor of 0 (or NaN) is kept at 0.001.
    for (float bad : {0.0f, std::nanf("")})
    {
        // NaN needs its own case because it compares false with everything, so a plain "less than
        // the minimum" test would let it through.
        canvas.SetScaleFactor(bad);
        canvas.CheckConsistency();
        EXPECT_EQ(0.001f, canvas.GetScaleFactor());
    }
}

TEST_F(CanvasTest, ACameraCanvasSitsInFrontOfItsCameraUnlessItHoldsTheCamera)
{
    GameObject& eye = *CreateGameObjectWithComponents("eye", "Transform", "Camera", nullptr);
    Camera& camera = *eye.QueryComponent<Camera>();
    camera.SetFieldOfView(60.0f);
    eye.GetComponentTransform().SetPosition(Vector3f(1, 2, 3));
    // The camera is turned as well as moved, so the canvas has to follow the camera's own forward
    // direction and not the world's z axis.
    eye.GetComponentTransform().SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.5f));
    Canvas& canvas = MakeCanvas("hud", nullptr, Canvas::kCamera);
    canvas.SetCamera(&camera);
    ASSERT_EQ(Canvas::kCamera, canvas.GetRenderMode());
    canvas.UpdateCanvasRectTransform(true);
    Transform& rect = canvas.GetGameObject().GetComponentTransform();
    // At distance 100 a 60 degree view is 2 * 100 * tan(30°) = 115.47 units high; spread over 640
    // pixels that gives 0.1804 units per pixel.
    EXPECT_NEAR(200.0 * std::tan(M_PI / 6.0) / 640.0, rect.GetLocalScale().x, 1e-6);
    EXPECT_NEAR(0.1804, rect.GetLocalScale().x, 1e-4);
    const Vector3f forward = RotateVectorByQuat(eye.GetComponentTransform().GetRotation(), Vector3f(0, 0, 100));
    const Vector3f expected = Vector3f(1, 2, 3) + forward;
    EXPECT_NEAR(0.0f, Magnitude(rect.GetPosition() - expected), 1e-3f);

    // Without its camera it counts as an overlay; holding its camera it
    // never moves.
    canvas.SetCamera(nullptr);
    // GetRenderMode reports the mode in effect: the canvas was made as kCamera and becomes kCamera
    // again once a camera is set, with no further SetRenderMode.
    EXPECT_EQ(Canvas::kOverlay, canvas.GetRenderMode());
    canvas.SetCamera(&camera);
    // With the camera below the canvas, moving the canvas would carry the camera along and each
    // placement would chase the last one.
    eye.GetComponentTransform().SetParent(&rect, Transform::kWorldPositionStays);
    const Vector3f before = rect.GetPosition();
    // The camera is moved away first, so a placement that did happen would show as a changed
    // position.
    eye.GetComponentTransform().SetPosition(Vector3f(50, 0, 0));
    EXPECT_EQ(0, canvas.PlaceInFrontOfCamera());
    EXPECT_EQ(before, rect.GetPosition());
}

TEST_F(CanvasTest, TheCollectionPutsMaskChildrenBetweenPushAndPopAndANestedCanvasAtItsFirstRenderer)
{
    Canvas& root = MakeCanvas("root", nullptr);
    GameObject& top = root.GetGameObject();
    // Tree in sibling order: a, b, nested (holding n), mask (holding m1 and m2). The indices and
    // depths below follow from this order.
    MakeRenderer("a", top, 1);
    MakeRenderer("b", top, 1);
    Canvas& nested = MakeCanvas("nested", &top);
    MakeRenderer("n", nested.GetGameObject(), 1);
    CanvasRenderer& mask = MakeRenderer("mask", top, 1, true);
    MakeRenderer("m1", mask.GetGameObject(), 1);
    MakeRenderer("m2", mask.GetGameObject(), 1);
    // What follows depends on the nested canvas having joined its parent's list and stayed out of
    // the root list.
    ASSERT_EQ(&root, nested.GetParentCanvas());
    ASSERT_EQ(1u, root.GetNestedCanvases().size());
    ASSERT_FALSE(GetCanvasManager()->IsRootCanvas(nested));

    root.UpdateBatches();
    nested.UpdateBatches();  // its collection numbers the whole tree again
    const dynamic_array<CanvasElement>& elements = root.GetRenderData().elements;
    // Seven elements: a, b, the placeholder, the mask's push, m1, m2 and the mask's pop. The
    // nested renderer n is not among them; it is in the nested canvas's own data.
    ASSERT_EQ(7u, elements.size());
    EXPECT_TRUE(elements[2].nestedCanvas) << "the placeholder after the parent's first two renderers";
    EXPECT_EQ(0.0f, nested.GetPlaceholderOrder());
    // Kind 1 is the push and 2 the pop; plain renderers and the placeholder both have 0, which is
    // why nestedCanvas is checked separately.
    const int kinds[] = {0, 0, 0, 1, 0, 0, 2};
    for (size_t i = 0; i < elements.size(); ++i)
        EXPECT_EQ(kinds[i], elements[i].kind) << i;
    EXPECT_EQ(3, elements[6].orderIndex) << "the pop element takes the push element's index";
    EXPECT_EQ(elements[3].material, mask.GetStencilPushMaterial());
    EXPECT_EQ(elements[6].material, mask.GetStencilPopMaterial());
    // Depths number every renderer of the tree, the nested one at its place.
    ASSERT_EQ(1u, nested.GetRenderData().handles.size());
    // Depths run a 0, b 1, n 2, mask 3, m1 4, m2 5, pop 6. Here n takes the number its placeholder
    // has in the root's list, so depth and element index agree for the mask too.
    EXPECT_EQ(2, nested.GetRenderData().handles[0]->absoluteDepth);
    EXPECT_EQ(3, mask.GetElementHandle().absoluteDepth);
    EXPECT_EQ(6, mask.GetPopHandle().absoluteDepth);

    // An override-sorting canvas keeps its parent but lists with the roots.
    nested.SetOverrideSorting(true);
    nested.CheckConsistency();
    EXPECT_EQ(&root, nested.GetParentCanvas());
    EXPECT_TRUE(GetCanvasManager()->IsRootCanvas(nested));
    EXPECT_TRUE(root.GetNestedCanvases().empty());
}

TEST_F(CanvasTest, AlphaMultipliesThroughGroupsAndCanvasesAndAnIgnoringGroupEndsIt)
{
    Canvas& root = MakeCanvas("root", nullptr);
    auto group = [](GameObject& gameObject, float alpha, bool ignore) {
        auto& g = *static_cast<CanvasGroup*>(AddComponent(gameObject, CanvasGroup::kClassID));
        g.SetAlpha(alpha);
        g.SetIgnoreParentGroups(ignore);
        return &g;
    };
    // This group sits on the root canvas's own object, so the nested canvas must pick up alpha
    // from across a canvas boundary.
    group(root.GetGameObject(), 0.5f, false);
    GameObject& middle = Node("middle", &root.GetGameObject());
    group(middle, 0.5f, false);
    Canvas& nested = MakeCanvas("nested", &middle);
    // 0.5 (middle) * 0.5 (root) = 0.25; the nested canvas has no group of its own yet.
    EXPECT_FLOAT_EQ(0.25f, nested.GetInheritedAlpha());
    CanvasGroup* own = group(nested.GetGameObject(), 0.5f, true);
    // Its own 0.5 counts and the walk ends there; going on upwards would give 0.125.
    EXPECT_FLOAT_EQ(0.5f, nested.GetInheritedAlpha()) << "whatever lies above";

    // A renderer's elements take the groups below its canvas; a canvas at
    // alpha 0 builds no sub-batches.
    GameObject& faded = Node("faded", &nested.GetGameObject());
    group(faded, 0.25f, false);
    MakeRenderer("r", faded, 1);
    EXPECT_TRUE(nested.UpdateBatches());
    // The nested canvas's own 0.5 is not folded into the element, otherwise this would be 0.125.
    // It belongs to the canvas's inherited alpha, checked above.
    EXPECT_FLOAT_EQ(0.25f, nested.GetRenderData().elements[0].groupAlpha);
    own->SetAlpha(0.0f);
    // Sends the change down the subtree so that the canvas has heard of the new alpha before it is
    // updated again.
    own->NotifyChildren();
    EXPECT_FALSE(nested.UpdateBatches());
}

TEST_F(CanvasTest, OverlaysListByTheirSortingOrderInTheOrderTheyCame)
{
    CanvasManager& manager = *GetCanvasManager();
    std::vector<Canvas*> made;
    for (int16_t order : {5, 5, 3})
    {
        GameObject& gameObject = Node("overlay", nullptr);
        // Kept inactive while mode and order are set, so the canvas joins the list at Activate
        // with its final order instead of being added first and re-sorted later.
        gameObject.Deactivate();
        auto& canvas = *static_cast<Canvas*>(AddComponent(gameObject, Canvas::kClassID));
        canvas.SetRenderMode(Canvas::kOverlay);
        canvas.SetSortingOrder(order);
        gameObject.Activate();
        made.push_back(&canvas);
    }
    // The 3 goes first; the two 5s keep the order in which they were activated. Inserting a
    // newcomer before its equals would swap made[0] and made[1].
    const std::vector<Canvas*> expected{made[2], made[0], made[1]};
    EXPECT_EQ(expected, manager.GetRootCanvases());
}

TEST_F(CanvasTest, ARendererMovedToAnotherCanvasMarksBothAndNotItself)
{
    Canvas& first = MakeCanvas("first", nullptr);
    Canvas& second = MakeCanvas("second", nullptr);
    CanvasRenderer& renderer = MakeRenderer("r", first.GetGameObject(), 1);
    // Both canvases are updated once to clear the flags of their construction, which the two
    // asserts confirm; any flag seen later comes from the move.
    first.UpdateBatches();
    second.UpdateBatches();
    ASSERT_EQ(0, renderer.GetDirtyBits());
    ASSERT_FALSE(first.GetRenderData().hierarchyDirty);

    renderer.GetGameObject().GetComponentTransform().SetParent(&second.GetGameObject().GetComponentTransform());
    EXPECT_TRUE(first.GetRenderData().hierarchyDirty);
    EXPECT_TRUE(second.GetRenderData().hierarchyDirty);
    EXPECT_EQ(0, renderer.GetDirtyBits());

    // The new canvas collects before the old one. The old canvas's later update must then drop the
    // renderer without clearing the owner the new one has just written.
    second.UpdateBatches();
    first.UpdateBatches();
    EXPECT_EQ(1u, second.GetRenderData().elements.size());
    EXPECT_TRUE(first.GetRenderData().elements.empty());
    EXPECT_EQ(&second.GetRenderData(), renderer.GetElementHandle().owner);

    // A renderer that goes leaves no element pointing at its vertices.
    DestroyObjectChecked(&renderer.GetGameObject());
    // The element stays in the list until the next update, so its vertex pointer has to be cleared
    // at once or it would dangle.
    EXPECT_EQ(nullptr, second.GetRenderData().elements[0].vertices);
    // False because the canvas has nothing left to draw, as with alpha 0 above.
    EXPECT_FALSE(second.UpdateBatches());
}

TEST_F(CanvasTest, AMaskCopiesItsMaterialIntoStencilPushAndPop)
{
    const FastPropertyName stencil(FastPropertyName::FromText("_Stencil"));
    const FastPropertyName op(FastPropertyName::FromText("_StencilOp"));
    const FastPropertyName read(FastPropertyName::FromText("_StencilReadMask"));
    const FastPropertyName write(FastPropertyName::FromText("_StencilWriteMask"));
    const FastPropertyName colorMask(FastPropertyName::FromText("_ColorMask"));
    // The defaults differ from the values expected in the copies (255 for both masks, 15 for the
    // colour mask, 0 for the operation), so a property that was never set on a copy fails its
    // check.
    const std::string withStencil =
        "Shader \"UI/Masked\" { Properties { _Stencil (\"s\", Float) = 0 _StencilOp (\"o\", Float) = 0 "
        "_StencilReadMask (\"r\", Float) = 255 _StencilWriteMask (\"w\", Float) = 255 _ColorMask (\"c\", Float) = 15 } "
        "SubShader { Pass { } } }";
    struct Case
    {
        float source;
        float pushRef, pushRead, pushWrite, popRef, popRead, popWrite;
    };
    // The mask claims the next stencil bit above those in the source. From 0 it takes bit 1. From
    // 1 it takes bit 2: the push tests the bits already there (read 1), writes just the new one
    // (write 2) and refers to 1 | 2 = 3; the pop tests both bits (read 3) and again writes just 2.
    const Case cases[] = {{0, 1, 0, 1, 1, 1, 1}, {1, 3, 1, 2, 3, 3, 2}};
    Canvas& canvas = MakeCanvas("root", nullptr);
    for (const Case& c : cases)
    {
        Orvex::Material* source = Orvex::Material::CreateMaterialFromShaderText(withStencil, 0);
        ASSERT_NE(nullptr, source);
        source->SetFloat(stencil.index, c.source);
        CanvasRenderer& mask = MakeRenderer("mask", canvas.GetGameObject(), source->GetInstanceID(), true);
        // The renderer hands out instance IDs, so each copy is looked up by ID; a destroyed object
        // gives null, which the check after Clear relies on.
        Orvex::Material* push = PPtr<Orvex::Material>(mask.GetStencilPushMaterial()).Dereference();
        Orvex::Material* pop = PPtr<Orvex::Material>(mask.GetStencilPopMaterial()).Dereference();
        ASSERT_NE(nullptr, push);
        ASSERT_NE(nullptr, pop);
        EXPECT_EQ(61u, push->GetHideFlags());
        EXPECT_EQ(c.pushRef, push->GetFloat(stencil.index)) << c.source;
        EXPECT_EQ(c.pushRead, push->GetFloat(read.index)) << c.source;
        EXPECT_EQ(c.pushWrite, push->GetFloat(write.index)) << c.source;
        EXPECT_EQ(2.0f, push->GetFloat(op.index));
        EXPECT_EQ(c.popRef, pop->GetFloat(stencil.index)) << c.source;
        EXPECT_EQ(c.popRead, pop->GetFloat(read.index)) << c.source;
        EXPECT_EQ(c.popWrite, pop->GetFloat(write.index)) << c.source;
        EXPECT_EQ(1.0f, pop->GetFloat(op.index));
        EXPECT_EQ(0.0f, pop->GetFloat(colorMask.index));

        // Clearing the renderer destroys both copies.
        const InstanceID pushID = mask.GetStencilPushMaterial();
        // The push ID is taken before this call because the renderer forgets its copies here. One
        // check then uses the old ID to see that the object is gone, the other that the renderer's
        // ID is back to 0.
        mask.Clear();
        EXPECT_EQ(nullptr, PPtr<Orvex::Material>(pushID).Dereference());
        EXPECT_EQ(0, mask.GetStencilPopMaterial());
    }
}

// Renderers of a quad each, side by side, a material each.
void AddQuads(GameObject& parent, const std::vector<InstanceID>& materials)
{
    // Quads are 10 wide and start 30 apart (0 to 10, 30 to 40, and so on), so none overlaps its
    // neighbour and the materials alone decide how they batch.
    for (size_t i = 0; i < materials.size(); ++i)
    {
        GameObject& node = *CreateGameObjectWithComponents("quad", "RectTransform", nullptr);
        node.GetComponentTransform().SetParent(&parent.GetComponentTransform(), Transform::kNoOptions);
        auto& renderer = *static_cast<CanvasRenderer*>(AddComponent(node, CanvasRenderer::kClassID));
        UIVertex quad[4] = {};
        const float x = 30.0f * static_cast<float>(i);
        const Vector3f corners[] = {{x, 0, 0}, {x, 10, 0}, {x + 10, 10, 0}, {x + 10, 0, 0}};
        for (int k = 0; k < 4; ++k)
        {
            quad[k].position = corners[k];
            quad[k].color = ColorRGBA32(255, 255, 255, 255);
        }
        renderer.SetVertices(quad, 4);
        renderer.SetMaterial(materials[i]);
    }
}

TEST_F(CanvasTest, WorldCanvasesGoToEveryCameraAndCameraCanvasesOnlyToTheirsWhileItIsOn)
{
    IntermediateRenderers& scene = GetRendererScene().GetIntermediateRenderers();
    // The scene's list may already hold entries, so checks count from here and the test clears no
    // further back than this.
    const size_t before = scene.size();
    Canvas& world = MakeCanvas("world", nullptr, Canvas::kWorld);
    world.SetSortingOrder(5);
    // Two different materials keep the quads in separate sub-batches, hence the two renderers
    // expected below.
    AddQuads(world.GetGameObject(), {11, 12});
    GameObject& eye = *CreateGameObjectWithComponents("eye", "Transform", "Camera", nullptr);
    Camera& camera = *eye.QueryComponent<Camera>();
    Canvas& hud = MakeCanvas("hud", nullptr, Canvas::kCamera);
    hud.SetCamera(&camera);
    AddQuads(hud.GetGameObject(), {13});

    // The test never calls UpdateBatches itself; running the slot has to collect, batch and emit.
    GetPlayerLoopCallbacks().Run(kCanvasWorldSpaceBatches);
    ASSERT_EQ(before + 2, scene.size()) << "one renderer per sub-batch, for every camera";
    for (size_t i = 0; i < 2; ++i)
    {
        auto* emitted = static_cast<MeshIntermediateRenderer*>(scene.GetNodes()[before + i].renderer);
        EXPECT_EQ(static_cast<int>(i) + 1, emitted->GetDistanceSortingOrder()) << "orders restart at 1 per hook call";
        // The low half is 0x8000 + 5, the sorting order set above.
        EXPECT_EQ(0x80008005u, emitted->GetSortingKey());
        EXPECT_EQ(11 + static_cast<int>(i), emitted->GetMaterialID(0).GetInstanceID());
    }
    // Drops the world canvas's renderers, so that the size check after the camera slot shows that
    // this slot adds nothing to the shared list.
    scene.ClearFrom(before);

    IntermediateRenderers& own = camera.GetIntermediateRenderers();
    GetPlayerLoopCallbacks().Run(kCanvasCameraSpaceBatches);
    EXPECT_EQ(1u, own.size());
    EXPECT_EQ(before, scene.size());
    // Emptied by hand, so the 0 below means that nothing was added while the camera was off.
    own.ClearFrom(0);
    camera.SetEnabled(false);
    GetPlayerLoopCallbacks().Run(kCanvasCameraSpaceBatches);
    EXPECT_EQ(0u, own.size()) << "not while its camera is off";
}

TEST_F(CanvasTest, OverlaysDrawTheirAlwaysPassesOverTheWholeWindow)
{
    const std::string twoPasses =
        "Shader \"UI/Overlay\" { SubShader { Pass { } Pass { Tags { \"LightMode\" = \"ForwardBase\" } } } }";
    Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(twoPasses, 0);
    ASSERT_NE(nullptr, material);
    Canvas& overlay = MakeCanvas("overlay", nullptr);
    // The first two quads share a material and can merge; the ID 999999 stands for no material
    // object.
    AddQuads(overlay.GetGameObject(), {material->GetInstanceID(), material->GetInstanceID(), 999999});
    // The fit has to run before the draw: it sizes the canvas and prepares the batches that the
    // overlay slot then draws.
    GetPlayerLoopCallbacks().Run(kCanvasFitToScreen);
    m_Device.device.draws.clear();
    GetPlayerLoopCallbacks().Run(kCanvasRenderOverlays);
    // One run of two quads, one "always" pass; the unresolved material draws
    // nothing.
    ASSERT_EQ(1u, m_Device.device.draws.size());
    // Both quads go out in one index list. Each is two triangles, 0 1 2 and 2 3 0, and the second
    // quad's indices are moved up by the 4 vertices of the first.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}), m_Device.device.draws[0].indices);
    const RectInt viewport = m_Device.device.GetViewport();
    EXPECT_EQ(1136, viewport.width);
    EXPECT_EQ(640, viewport.height);
    // The projection maps the canvas's local space to the screen: the
    // middle of the canvas lands at the middle of clip space.
    const Vector3f centre = m_Device.device.GetProjectionMatrix().MultiplyPoint3(Vector3f(0, 0, 0));
    // Local (0, 0, 0) is the canvas's pivot, which an overlay keeps at its centre.
    EXPECT_NEAR(0.0f, centre.x, 1e-5f);
    EXPECT_NEAR(0.0f, centre.y, 1e-5f);
}

TEST_F(CanvasTest, AfterTheManagerGoesTheHooksDoNothingAndTheCameraListForgetsIt)
{
    ASSERT_TRUE(GetGlobalCallbacks().cameraRenderStep.IsRegistered(&CanvasManager::EmitCanvasesForCamera));
    CleanupCanvasManager();
    EXPECT_EQ(nullptr, GetCanvasManager());
    EXPECT_FALSE(GetGlobalCallbacks().cameraRenderStep.IsRegistered(&CanvasManager::EmitCanvasesForCamera));
    // With the manager gone the slots still run, so each hook has to cope with a null manager; the
    // test passes here by getting through the loop.
    for (PlayerLoopSlot slot : {kCanvasWorldSpaceBatches, kCanvasCameraSpaceBatches, kCanvasRenderOverlays,
                                kCanvasFitToScreen, kCanvasUpdateCameraSpace, kCanvasSendWillRender})
        GetPlayerLoopCallbacks().Run(slot);
    // Later tests in the same process use the manager, so it has to be made again before this one
    // ends.
    InitializeCanvasManager();
    EXPECT_NE(nullptr, GetCanvasManager());
}

// What an overlay draws goes between the frame's fit (which collects and
// batches it) and its draw: a material, a texture or a renderer destroyed
// there draws nothing of it, and the next frame's batches leave it out.
enum class OverlayLoss
{
    kMaterial,
    kTexture,
    kRenderer,
};
// One object to destroy and the draws left afterwards. Both quads share the material, so losing it
// leaves 0; without the texture the run is still drawn, so 1; without one renderer the other quad
// still makes a draw, so 1.
struct OverlayCase
{
    const char* name;
    OverlayLoss loss;
    size_t drawsAfter;  // in the frame it went
};
// GoogleTest finds this by argument lookup and prints the case's name in failure messages instead
// of its raw bytes.
void PrintTo(const OverlayCase& c, std::ostream* out)
{
    *out << c.name;
}
class OverlayLifetimeTest : public CanvasTest, public ::testing::WithParamInterface<OverlayCase>
{
};
const OverlayCase kOverlayCases[] = {
    {"MaterialDestroyed", OverlayLoss::kMaterial, 0},
    {"TextureDestroyed", OverlayLoss::kTexture, 1},
    {"RendererDestroyed", OverlayLoss::kRenderer, 1},
};

// Three frames: a full one as the baseline, one where the object goes between fit and draw, and
// one fitted afresh after the loss. The last two must give the same number of draws.
TEST_P(OverlayLifetimeTest, BetweenTheFitAndTheDraw)
{
    const std::string onePass = "Shader \"UI/Plain\" { SubShader { Pass { } } }";
    Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(onePass, 0);
    ASSERT_NE(nullptr, material);
    // Fetched while the material exists, because one case destroys the material and the shader
    // still has to be cleaned up at the end.
    Shader* shader = material->GetShader();
    auto* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    texture->InitTexture(2, 2, kTexFormatRGBA32);
    Canvas& overlay = MakeCanvas("overlay", nullptr);
    AddQuads(overlay.GetGameObject(), {material->GetInstanceID(), material->GetInstanceID()});
    GameObject* last = nullptr;
    // Both renderers get the same texture so that they stay in one run; the loop also leaves last
    // on the second quad, the one the renderer case destroys.
    for (int i = 0; i < overlay.GetGameObject().GetComponentTransform().GetChildrenCount(); ++i)
    {
        last = overlay.GetGameObject().GetComponentTransform().GetChild(i).GetGameObjectPtr();
        last->QueryComponent<CanvasRenderer>()->SetTexture(texture->GetInstanceID());
    }
    GetPlayerLoopCallbacks().Run(kCanvasFitToScreen);
    m_Device.device.draws.clear();
    GetPlayerLoopCallbacks().Run(kCanvasRenderOverlays);
    ASSERT_EQ(1u, m_Device.device.draws.size()) << "one run of both quads";

    // From here the batches refer to the material, texture and vertices of this frame, and the
    // switch below removes one of them before they are drawn.
    GetPlayerLoopCallbacks().Run(kCanvasFitToScreen);
    switch (GetParam().loss)
    {
    case OverlayLoss::kMaterial:
        DestroySingleObject(material);
        // Cleared so that the cleanup at the end is not handed a pointer to a destroyed object;
        // the texture case does the same.
        material = nullptr;
        break;
    case OverlayLoss::kTexture:
        DestroySingleObject(texture);
        texture = nullptr;
        break;
    // The component alone goes; its node stays in the hierarchy, so the next collection meets a
    // child without a renderer.
    case OverlayLoss::kRenderer: DestroyObjectChecked(last->QueryComponent<CanvasRenderer>()); break;
    }
    m_Device.device.draws.clear();
    GetPlayerLoopCallbacks().Run(kCanvasRenderOverlays);
    EXPECT_EQ(GetParam().drawsAfter, m_Device.device.draws.size());
    // A new fit rebuilds the batches without the lost object, where the draw before it had to cope
    // with batches made earlier.
    GetPlayerLoopCallbacks().Run(kCanvasFitToScreen);
    m_Device.device.draws.clear();
    GetPlayerLoopCallbacks().Run(kCanvasRenderOverlays);
    EXPECT_EQ(GetParam().drawsAfter, m_Device.device.draws.size()) << "the next frame";
    if (GetParam().loss == OverlayLoss::kRenderer)
    {
        ASSERT_EQ(1u, m_Device.device.draws.size());
        // Six indices are the two triangles of one quad; the merged run of both would have 12.
        EXPECT_EQ(6u, m_Device.device.draws[0].indices.size()) << "the other quad alone";
    }
    DestroySingleObject(material);
    DestroySingleObject(texture);
    // The shader goes last, after the material that uses it.
    DestroySingleObject(shader);
}

// The name generator makes the case names part of the test names. GoogleTest requires them to be
// unique and made of letters, digits or underscores, so a new case must keep to that.
INSTANTIATE_TEST_SUITE_P(Overlays, OverlayLifetimeTest, ::testing::ValuesIn(kOverlayCases),
                         [](const ::testing::TestParamInfo<OverlayCase>& info) { return info.param.name; });
}
