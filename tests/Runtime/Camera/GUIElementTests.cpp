// Legacy GUI elements on the recording device: the element registry's
// queue, the GUI texture's screen rectangle and nine-slice quad, the layer's
// draw order and hit test, and the immediate-mode quad.
#include "tests/Runtime/Camera/OverlayFixture.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Camera/GUITexture.h"
#include "Runtime/Camera/GUITextureDrawing.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
// Checks screen elements drawn through a camera's GUI layer against the vertices and indices a
// recording device keeps. The window is fixed at 400 x 300, so positions and scales given as
// fractions turn into known pixels. Enabling or disabling an element only queues the change, and
// the layer's next render applies it; a hit test sees the set that render left, so a test must
// render before probing. The immediate quad bypasses the layer. The last two tests use the base
// fixture alone, for the overlay shaders and the stored component fields.
class GUIElementTest : public OverlayTest
{
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 400, 300));
        camera = &MakeCamera("eye");
        layer = static_cast<GUILayer*>(AddComponent(camera->GetGameObject(), GUILayer::kClassID));
        ASSERT_NE(nullptr, layer);
        texture = &MakeOverlayTexture(64, 64);
    }
    // Makes a textured element whose transform is read as screen layout: x and y of the position
    // place its centre and the scale sizes it, both as fractions of the camera's rectangle, while
    // z sets the draw order. Its registration is still queued on return.
    GUITexture& MakeElement(const char* name, const Vector3f& position, const Vector3f& scale, int layerIndex = 0)
    {
        GameObject& go = MakeGameObject(name);
        go.SetLayer(layerIndex);
        go.GetComponentTransform().SetLocalPosition(position);
        go.GetComponentTransform().SetLocalScale(scale);
        GUITexture& element = *static_cast<GUITexture*>(AddComponent(go, GUITexture::kClassID));
        element.SetTexture(texture);
        return element;
    }
    // The layer drawn once, every quad of it kept.
    void RenderLayer()
    {
        overlayDevice.overlayDraws.clear();
        layer->RenderGUILayer();
    }
    Camera* camera = nullptr;
    GUILayer* layer = nullptr;
    Texture2D* texture = nullptr;
};

TEST_F(GUIElementTest, TheScreenRectAndTheDrawnCornersFollowTheTransformAndTheCameraRect)
{
    GUITexture& element = MakeElement("a", Vector3f(0.5f, 0.5f, 0), Vector3f(0.25f, 0.25f, 1));
    // The centre is at 0.5 * 400 = 200 and the width is 0.25 * 400 = 100, so x starts at 150; in
    // y, 150 - 75 / 2 = 112.5. The rectangle keeps the fraction.
    const Rectf r = element.GetScreenRect(camera->GetPixelRect(true));
    EXPECT_FLOAT_EQ(150.0f, r.x);
    EXPECT_FLOAT_EQ(112.5f, r.y);
    EXPECT_FLOAT_EQ(100.0f, r.width);
    EXPECT_FLOAT_EQ(75.0f, r.height);

    RenderLayer();
    ASSERT_EQ(1u, overlayDevice.overlayDraws.size());
    const OverlayDevice::Draw& draw = overlayDevice.overlayDraws[0];
    ASSERT_EQ(16u, draw.vertices.size());
    ASSERT_EQ(54u, draw.indices.size());
    EXPECT_EQ(150.0f, draw.vertices[0].x);
    // The drawn corners round halves up: 112.5 becomes 113 and the opposite edge 187.5 becomes
    // 188, so the height stays 75.
    EXPECT_EQ(113.0f, draw.vertices[0].y);
    EXPECT_EQ(250.0f, draw.vertices[15].x);
    EXPECT_EQ(188.0f, draw.vertices[15].y);
    // Cells in row order, two triangles each.
    const uint16_t first[6] = {0, 4, 1, 1, 4, 5};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(first[i], draw.indices[size_t(i)]);
    // The ninth cell starts at index 8 * 6 = 48, and its first corner is row 2, column 2, vertex 2
    // * 4 + 2 = 10.
    EXPECT_EQ(10, draw.indices[48]);
}

TEST_F(GUIElementTest, AnInsetAloneGivesAQuadCentredOnThePosition)
{
    GUITexture& element = MakeElement("a", Vector3f(0.5f, 0.5f, 0), Vector3f(0, 0, 1));
    element.m_PixelInset = Rectf(-10, -10, 20, 20);
    RenderLayer();
    ASSERT_EQ(1u, overlayDevice.overlayDraws.size());
    const std::vector<OverlayVertex>& v = overlayDevice.overlayDraws[0].vertices;
    EXPECT_EQ(190.0f, v[0].x);
    EXPECT_EQ(140.0f, v[0].y);
    EXPECT_EQ(210.0f, v[15].x);
    EXPECT_EQ(160.0f, v[15].y);
}

TEST_F(GUIElementTest, BordersCutTheTextureAtTheirPixelShareAndResetGivesMidGrey)
{
    GUITexture& element = MakeElement("a", Vector3f(0.5f, 0.5f, 0), Vector3f(0.5f, 0.5f, 1));
    // Reset comes before the borders are set. The texture given by MakeElement has to survive it,
    // since the shares below are fractions of its 64 pixels.
    element.Reset();
    element.m_LeftBorder = element.m_RightBorder = element.m_TopBorder = element.m_BottomBorder = 8;
    RenderLayer();
    ASSERT_EQ(1u, overlayDevice.overlayDraws.size());
    const std::vector<OverlayVertex>& v = overlayDevice.overlayDraws[0].vertices;
    // A border of 8 on 64 texels cuts at 8 / 64 = 0.125 and 1 - 0.125 = 0.875. The grid's first
    // row is read for u and its first column for v.
    const float expected[4] = {0.0f, 0.125f, 0.875f, 1.0f};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(expected[i], v[size_t(i)].u) << i;
        EXPECT_FLOAT_EQ(expected[i], v[size_t(4 * i)].v) << i;
    }
    // The border columns are the borders' pixels inside the rounded edges.
    EXPECT_EQ(v[0].x + 8.0f, v[1].x);
    EXPECT_EQ(v[3].x - 8.0f, v[2].x);
    EXPECT_EQ(ColorRGBA32(128, 128, 128, 128), v[5].color);
}

TEST_F(GUIElementTest, TheLayerDrawsBackToFrontAndTheHitTestTakesTheNearestOutsideLayerTwo)
{
    // On 400 x 300 this one covers x 100 to 300 and the next one x 150 to 250, so the first
    // corner's x tells their draws apart.
    GUITexture& far = MakeElement("far", Vector3f(0.5f, 0.5f, 2), Vector3f(0.5f, 0.5f, 1));
    GUITexture& near = MakeElement("near", Vector3f(0.5f, 0.5f, 1), Vector3f(0.25f, 0.25f, 1));
    RenderLayer();
    ASSERT_EQ(2u, overlayDevice.overlayDraws.size());
    // z 1 (the smaller quad) first.
    EXPECT_EQ(150.0f, overlayDevice.overlayDraws[0].vertices[0].x);
    EXPECT_EQ(100.0f, overlayDevice.overlayDraws[1].vertices[0].x);
    // Both quads lie under the point. The one with the greater z wins, which is also the one drawn
    // last.
    EXPECT_EQ(&far, layer->HitTest(Vector3f(200, 150, 0)));
    // Only the larger one is under this point.
    EXPECT_EQ(&far, layer->HitTest(Vector3f(110, 150, 0)));
    EXPECT_EQ(nullptr, layer->HitTest(Vector3f(20, 20, 0)));
    // Outside the viewport nothing is looked at.
    EXPECT_EQ(nullptr, layer->HitTest(Vector3f(-1, 150, 0)));
    // The right edge is exclusive: x = 400 is already outside a viewport 400 wide.
    EXPECT_EQ(nullptr, layer->HitTest(Vector3f(400, 150, 0)));

    far.GetGameObject().SetLayer(2);
    near.GetGameObject().SetLayer(2);
    // No render comes between the layer change and this call, so the hit test has to go by the
    // object's present layer.
    EXPECT_EQ(nullptr, layer->HitTest(Vector3f(200, 150, 0)));
    RenderLayer();
    // Layer 2 is left out of the hit test only. Drawing follows the camera's culling mask, and
    // clearing bit 2 (0x4) there is what removes both quads.
    EXPECT_EQ(2u, overlayDevice.overlayDraws.size());
    camera->SetCullingMask(~0x4u);
    RenderLayer();
    EXPECT_EQ(0u, overlayDevice.overlayDraws.size());
}

TEST_F(GUIElementTest, RegistrationsWaitForTheNextLayerRenderAndTheLastQueuedStateWins)
{
    GUITexture& element = MakeElement("a", Vector3f(0.5f, 0.5f, 0), Vector3f(0.25f, 0.25f, 1));
    // Queued, not applied: the hit test sees the last render's set.
    EXPECT_EQ(nullptr, layer->HitTest(Vector3f(200, 150, 0)));
    RenderLayer();
    EXPECT_EQ(&element, layer->HitTest(Vector3f(200, 150, 0)));

    // Three changes queue up before one render, and only the last counts: off here, on in the
    // sequence below.
    element.SetEnabled(false);
    element.SetEnabled(true);
    element.SetEnabled(false);
    RenderLayer();
    EXPECT_EQ(0u, overlayDevice.overlayDraws.size());
    EXPECT_EQ(nullptr, layer->HitTest(Vector3f(200, 150, 0)));

    element.SetEnabled(true);
    element.SetEnabled(false);
    element.SetEnabled(true);
    RenderLayer();
    EXPECT_EQ(1u, overlayDevice.overlayDraws.size());
    // An element destroyed while registered is skipped.
    DestroyObjectChecked(&element.GetGameObject());
    // No render has run since, so the layer's set still dates from before the destruction. The
    // element reference must not be used from here on.
    EXPECT_EQ(nullptr, layer->HitTest(Vector3f(200, 150, 0)));
}

TEST_F(GUIElementTest, TheCameraDrawsItsLayerOnlyWhileTheLayerIsEnabled)
{
    MakeElement("a", Vector3f(0.5f, 0.5f, 0), Vector3f(0.25f, 0.25f, 1));
    GetCameraRegistry()->RenderCameras();
    EXPECT_EQ(1u, overlayDevice.overlayDraws.size());
    layer->SetEnabled(false);
    overlayDevice.overlayDraws.clear();
    GetCameraRegistry()->RenderCameras();
    EXPECT_EQ(0u, overlayDevice.overlayDraws.size());
}

TEST_F(GUIElementTest, TheImmediateQuadIsFourVerticesWithoutBordersAndNineSlicedWithAny)
{
    overlayDevice.overlayDraws.clear();
    // The height is negative, so rect.y is the top edge: it rounds from 20.5 to 21, and the bottom
    // from 10.5 to 11. In x, 10.4 becomes 10 and 40.4 becomes 40.
    DrawGUITexture(Rectf(10.4f, 20.5f, 30, -10), texture, ColorRGBA32(1, 2, 3, 4));
    ASSERT_EQ(1u, overlayDevice.overlayDraws.size());
    const OverlayDevice::Draw& plain = overlayDevice.overlayDraws[0];
    ASSERT_EQ(4u, plain.vertices.size());
    EXPECT_EQ((std::vector<uint16_t>{0, 2, 1, 1, 2, 3}), plain.indices);
    // Rounded halves up; v 1 at the top edge (rect.y).
    EXPECT_EQ(10.0f, plain.vertices[0].x);
    EXPECT_EQ(11.0f, plain.vertices[0].y);
    EXPECT_EQ(0.0f, plain.vertices[0].v);
    EXPECT_EQ(40.0f, plain.vertices[3].x);
    EXPECT_EQ(21.0f, plain.vertices[3].y);
    EXPECT_EQ(1.0f, plain.vertices[3].v);
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 4), plain.vertices[2].color);

    DrawGUITexture(Rectf(0, 0, 64, 64), texture, 0, 1, 0, 0, ColorRGBA32(255, 255, 255, 255));
    ASSERT_EQ(2u, overlayDevice.overlayDraws.size());
    EXPECT_EQ(16u, overlayDevice.overlayDraws[1].vertices.size());
    EXPECT_EQ(54u, overlayDevice.overlayDraws[1].indices.size());
    // The one border passed is the right one, so the third column moves in by one texel of 64.
    // That single border is enough to switch to the full grid.
    EXPECT_FLOAT_EQ(1.0f - 1.0f / 64.0f, overlayDevice.overlayDraws[1].vertices[2].u);

    LogCapture log;
    DrawGUITexture(Rectf(0, 0, 64, 64), nullptr, ColorRGBA32(255, 255, 255, 255));
    EXPECT_TRUE(log.Contains("DrawGUITexture: texture is null"));
    EXPECT_EQ(2u, overlayDevice.overlayDraws.size());
}
}

namespace
{
TEST_F(OverlayTest, TheOverlayShadersParseAndRunOnTheDevice)
{
    for (const char* text : {GetGUITextureShaderText(), GetFlareShaderText(), GetHaloShaderText()})
    {
        LogCapture log;
        Orvex::Material* material = MakeMaterial(text);
        ASSERT_NE(nullptr, material);
        EXPECT_EQ(1, material->GetPassCount()) << text;
        // The error shader's absence is reported by every load here.
        EXPECT_EQ(log.Count(), log.CountContaining("Internal-ErrorShader")) << text << log.AllText();
    }
}
}

namespace
{
TEST_F(OverlayTest, TheOverlayComponentsStoredFieldsReadBack)
{
    Texture2D& texture = MakeOverlayTexture(8, 8);
    // Each component is written to bytes and read into a second, separately produced object. The
    // four borders differ from one another, so two fields swapped between writing and reading
    // would show.
    GUITexture& element =
        *static_cast<GUITexture*>(Object::Produce(GUITexture::kClassID, 0, kMemBaseObject, kCreateDefault));
    element.SetTexture(&texture);
    element.m_Color = ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f);
    element.m_PixelInset = Rectf(-1, -2, 3, 4);
    element.m_LeftBorder = 5;
    element.m_RightBorder = 6;
    element.m_TopBorder = 7;
    element.m_BottomBorder = 8;
    dynamic_array<uint8_t> bytes = WriteObjectBytes(element, 0);
    GUITexture& copy = *static_cast<GUITexture*>(Object::Produce(GUITexture::kClassID, 0, kMemBaseObject, kCreateDefault));
    ReadObjectBytes(copy, bytes, 0);
    EXPECT_EQ(&texture, copy.GetTexture());
    EXPECT_EQ(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f), copy.m_Color);
    EXPECT_EQ(3.0f, copy.m_PixelInset.width);
    EXPECT_EQ(5, copy.m_LeftBorder);
    EXPECT_EQ(6, copy.m_RightBorder);
    EXPECT_EQ(7, copy.m_TopBorder);
    EXPECT_EQ(8, copy.m_BottomBorder);

    Halo& halo = *static_cast<Halo*>(Object::Produce(Halo::kClassID, 0, kMemBaseObject, kCreateDefault));
    halo.m_Color = ColorRGBA32(1, 2, 3, 4);
    halo.m_Size = 2.5f;
    bytes = WriteObjectBytes(halo, 0);
    Halo& haloCopy = *static_cast<Halo*>(Object::Produce(Halo::kClassID, 0, kMemBaseObject, kCreateDefault));
    ReadObjectBytes(haloCopy, bytes, 0);
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 4), haloCopy.m_Color);
    EXPECT_EQ(2.5f, haloCopy.m_Size);

    LensFlare& lens = *static_cast<LensFlare*>(Object::Produce(LensFlare::kClassID, 0, kMemBaseObject, kCreateDefault));
    lens.m_Brightness = 0.25f;
    lens.m_FadeSpeed = 9.0f;
    lens.m_IgnoreLayers = BitField(0x30);
    lens.m_Directional = true;
    // The assignment replaces the earlier bytes, so each component is read back from its own data
    // only.
    bytes = WriteObjectBytes(lens, 0);
    LensFlare& lensCopy =
        *static_cast<LensFlare*>(Object::Produce(LensFlare::kClassID, 0, kMemBaseObject, kCreateDefault));
    ReadObjectBytes(lensCopy, bytes, 0);
    EXPECT_EQ(0.25f, lensCopy.m_Brightness);
    EXPECT_EQ(9.0f, lensCopy.m_FadeSpeed);
    EXPECT_EQ(0x30u, lensCopy.m_IgnoreLayers.m_Bits);
    EXPECT_TRUE(lensCopy.m_Directional);
}
}
