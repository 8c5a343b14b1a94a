// Lens flares on the recording device: fading per camera (in, out, outside
// the view, beyond the far plane, occluded by the ray-cast module), the
// elements' images, orientation and colours, the camera's draw through its
// flare layer, and the stored element count checked before sizing.
#include "tests/Runtime/Camera/OverlayFixture.h"

#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/FakeRaycast.h"

using namespace orvex::test;

namespace
{
// Checks the flare manager, the flare asset and the lens flare component against a recording
// device, so draws are judged by their vertices and not by pixels. The fixture builds one camera
// with a flare layer and one textured flare. A test then registers entries with the manager, steps
// their fades through Update and reads them back per camera, or renders and inspects the recorded
// draws. The rectangle, colour and stored-byte tests call the flare directly and need no entry.
class FlareTest : public OverlayTest
{
protected:
    void SetUp() override
    {
        OverlayTest::SetUp();
        camera = &MakeCamera("eye");
        layer = static_cast<FlareLayer*>(AddComponent(camera->GetGameObject(), FlareLayer::kClassID));
        // RenderFlares takes no camera argument, while Update and GetFades do, so the tests that
        // call it directly rely on a current camera being set here.
        GetCameraRegistry()->SetCurrentCamera(camera);
        sheet = &MakeOverlayTexture(64, 64);
        flare = static_cast<Flare*>(Object::Produce(Flare::kClassID, 0, kMemBaseObject, kCreateDefault));
        flare->Reset();
        flare->m_FlareTexture = sheet;
    }
    void TearDown() override
    {
        // The entries live in the manager and not in the fixture, so without this loop a later
        // test would start with these flares still registered.
        for (int handle : handles)
            GetFlareManager().DeleteFlare(handle);
        OverlayTest::TearDown();
    }
    int AddPoint(const Vector3f& position, uint32_t ignore = 6, float fadeSpeed = 3.0f)
    {
        const int handle = GetFlareManager().AddFlare();
        GetFlareManager().UpdateFlare(handle, flare, position, false, ColorRGBAf(1, 1, 1, 1), 1, ignore, 1.0f,
                                      fadeSpeed);
        handles.push_back(handle);
        return handle;
    }
    // Fades are kept per camera and indexed by handle. GetFades returns null once the camera's
    // flare layer is disabled, so this is valid only while the layer is enabled.
    float Fade(int handle) const { return (*GetFlareManager().GetFades(*camera))[size_t(handle)]; }
    Camera* camera = nullptr;
    FlareLayer* layer = nullptr;
    Texture2D* sheet = nullptr;
    Flare* flare = nullptr;
    std::vector<int> handles;
};

TEST_F(FlareTest, FlaresFadeInInFourFramesAndOutInSevenAtSpeedThree)
{
    const int handle = AddPoint(Vector3f(0, 0, 10));
    // Each step adds speed times time, 3 * 0.1 = 0.3, and the fourth is clamped: 0.9 + 0.3 gives
    // 1.0.
    const float in[] = {0.3f, 0.6f, 0.9f, 1.0f};
    for (float expected : in)
    {
        GetFlareManager().Update(*camera, 0.1f);
        EXPECT_NEAR(expected, Fade(handle), 1e-5f);
    }
    // Out of the view: down in steps of 0.15.
    GetFlareManager().UpdateFlare(handle, flare, Vector3f(100, 0, 10), false, ColorRGBAf(1, 1, 1, 1), 1, 6, 1.0f, 3.0f);
    int frames = 0;
    // Fading out runs at half the rate: 1.0 / 0.15 = 6.67, so zero is reached in the seventh step.
    // The bound of 20 ends the loop if the fade never gets there.
    while (Fade(handle) > 0.0f && frames < 20)
    {
        GetFlareManager().Update(*camera, 0.1f);
        ++frames;
        if (frames == 1)
        {
            EXPECT_NEAR(0.85f, Fade(handle), 1e-5f);
        }
    }
    EXPECT_EQ(7, frames);
}

TEST_F(FlareTest, VisibilityNeedsTheViewportTheFarPlaneAndAClearRay)
{
    FakeRaycast raycast;
    struct Case
    {
        const char* what;
        Vector3f position;
        // Layers the ray passes through. With 6 it still tests layer 3; with every bit set its
        // mask is ~0xFFFFFFFF = 0 and nothing can block.
        uint32_t ignore;
        bool module;
        float fade;
    } const cases[] = {
        {"in view", Vector3f(1, 1, 10), 6, true, 0.3f},
        {"beyond the far plane", Vector3f(0, 0, 2000), 6, true, 0.0f},
        {"outside the viewport", Vector3f(100, 0, 10), 6, true, 0.0f},
        {"behind the camera", Vector3f(0, 0, -10), 6, false, 0.0f},
        {"occluded", Vector3f(0, 0, 10), 6, true, 0.0f},  // layer 3 blocks
        {"every layer ignored", Vector3f(0, 0, 10), 0xFFFFFFFFu, true, 0.3f},
        {"no ray-cast module", Vector3f(0, 0, 10), 6, false, 0.3f},
    };
    for (const Case& c : cases)
    {
        // Layer 3 blocks, except in the first case.
        raycast.blockingLayers = std::strcmp(c.what, "in view") == 0 ? 0u : 1u << 3;
        ScopedRaycast installed(c.module ? &raycast : nullptr);
        const int handle = AddPoint(c.position, c.ignore);
        GetFlareManager().Update(*camera, 0.1f);
        EXPECT_NEAR(c.fade, Fade(handle), 1e-5f) << c.what;
        // The next case has to start from zero: the 0.3 of the first case, if carried over, would
        // show as 0.15 in the second after one step out.
        GetFlareManager().DeleteFlare(handle);
    }
    // The ray runs from the camera to the point, over the layers not ignored.
    ScopedRaycast installed(&raycast);
    // The fake still blocks layer 3 from the last case, but it records the ray whether or not the
    // ray is stopped.
    AddPoint(Vector3f(0, 0, 10));
    GetFlareManager().Update(*camera, 0.1f);
    EXPECT_FLOAT_EQ(10.0f, raycast.lastDistance);
    EXPECT_EQ(Vector3f(0, 0, 1), raycast.lastRay.GetDirection());
    EXPECT_EQ(~6u, raycast.lastMask);
}

TEST_F(FlareTest, ADirectionalFlareStandsOppositeItsDirectionAndCastsTenThousandUnits)
{
    FakeRaycast raycast;
    ScopedRaycast installed(&raycast);
    const int handle = GetFlareManager().AddFlare();
    handles.push_back(handle);
    // A light shining along -z stands at +z, in front of the camera.
    GetFlareManager().UpdateFlare(handle, flare, Vector3f(0, 0, -1), true, ColorRGBAf(1, 1, 1, 1), 1, 6, 1.0f, 3.0f);
    GetFlareManager().Update(*camera, 0.1f);
    EXPECT_NEAR(0.3f, Fade(handle), 1e-5f);
    // For a directional entry the vector is a direction and not a place, so there is no end point
    // to measure to: the ray follows the negated vector for a fixed length.
    EXPECT_FLOAT_EQ(10000.0f, raycast.lastDistance);
    EXPECT_EQ(Vector3f(0, 0, 1), raycast.lastRay.GetDirection());

    overlayDevice.overlayDraws.clear();
    GetFlareManager().RenderFlares();
    ASSERT_EQ(1u, overlayDevice.overlayDraws.size());
    // Drawn at twice the near plane, in camera space (looking down -z).
    EXPECT_FLOAT_EQ(-2.0f * camera->GetNearClipPlane(), overlayDevice.overlayDraws[0].vertices[0].z);
}

TEST_F(FlareTest, ImageRectanglesFollowTheLayout)
{
    struct Case
    {
        int layout;
        uint32_t index;
        float rect[4];
    } const cases[] = {
        {0, 0, {0.0f, 1.0f, 0.0f, 0.5f}},       {0, 3, {0.0f, 0.5f, 0.75f, 1.0f}},
        {1, 0, {0.0f, 1.0f, 0.0f, 0.5f}},       {1, 2, {0.0f, 0.5f, 0.75f, 1.0f}},
        {1, 4, {0.75f, 1.0f, 0.5f, 0.625f}},    {2, 0, {0.0f, 1.0f, 0.0f, 1.0f}},
        // Beyond the sheet as computed: column 1, row 2 of a 2 x 2 grid.
        {3, 5, {0.5f, 1.0f, 1.0f, 1.5f}},       {5, 6, {0.5f, 0.75f, 0.25f, 0.5f}},
    };
    // Traced for layout 5, index 6, a grid four wide: column 6 % 4 = 2 and row 6 / 4 = 1, so x
    // runs from 0.5 to 0.75 and y from 0.25 to 0.5. The output order is x0, x1, y0, y1.
    for (const Case& c : cases)
    {
        float out[4];
        Flare::GetImageRect(c.layout, c.index, 0.0f, 0.0f, out);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(c.rect[i], out[i]) << c.layout << " " << c.index << " " << i;
    }
    float inset[4];
    // The insets pull the edges inwards, the first in x and the second in y: x1 = 1 - 0.01 and y0
    // = 1 + 0.02.
    Flare::GetImageRect(3, 5, 0.01f, 0.02f, inset);
    EXPECT_FLOAT_EQ(1.02f, inset[2]) << "y0 = 1 + hy";
    EXPECT_FLOAT_EQ(0.99f, inset[1]);
}

TEST_F(FlareTest, AFlareAtTheCentreIsUnrotatedAndColoursFollowTheLightAndTheGammaBrightness)
{
    FlareElement element;
    element.m_Rotate = true;
    element.m_Zoom = false;
    element.m_Size = 10.0f;
    element.m_Color = ColorRGBAf(1, 0.5f, 1, 1);
    OverlayVertex v[4];
    // Straight ahead: direction (1, 0), so a = 1.4 s and b = 0.
    flare->BuildElement(element, Vector3f(0, 0, -10), ColorRGBAf(0.5f, 1, 1, 1), 0.25f, v);
    // This is -1, so the first corner is at (1.4, 0) and the second at (0, 1.4): the corners lie
    // on the axes. The sign comes from the negative z in front of the camera.
    const float s = 10.0f * -10.0f * 0.01f;
    EXPECT_FLOAT_EQ(-1.4f * s, v[0].x);
    EXPECT_FLOAT_EQ(0.0f, v[0].y);
    EXPECT_FLOAT_EQ(0.0f, v[1].x);
    EXPECT_FLOAT_EQ(-1.4f * s, v[1].y);
    const float g = LinearToGammaSpace(0.25f);
    // Element times light gives (0.5, 0.5, 1, 1), and the brightness, taken through the gamma
    // curve first, then scales all four channels, alpha included.
    EXPECT_EQ(ColorRGBA32(ColorRGBAf(0.5f * g, 0.5f * g, g, g)), v[0].color) << "light colour, faded";

    element.m_Fade = false;
    flare->BuildElement(element, Vector3f(0, 0, -10), ColorRGBAf(0.5f, 1, 1, 1), 0.25f, v);
    EXPECT_EQ(ColorRGBA32(ColorRGBAf(0.5f, 0.5f, 1, 1)), v[0].color) << "light colour, not faded";
    // Without the light's colour the brightness always scales.
    element.m_UseLightColor = false;
    // m_Fade makes a difference only together with the light's colour: here both values give the
    // element's own colour times g.
    for (bool fade : {true, false})
    {
        element.m_Fade = fade;
        flare->BuildElement(element, Vector3f(0, 0, -10), ColorRGBAf(0.5f, 1, 1, 1), 0.25f, v);
        EXPECT_EQ(ColorRGBA32(ColorRGBAf(g, 0.5f * g, g, g)), v[0].color) << fade;
    }
}

TEST_F(FlareTest, TheCameraDrawsItsFlaresThroughItsFlareLayerApplyingThePassOncePerTexture)
{
    flare->m_Elements.resize(3);
    AddPoint(Vector3f(0, 0, 10));
    AddPoint(Vector3f(1, 0, 10));
    overlayDevice.overlayDraws.clear();
    GetCameraRegistry()->RenderCameras();
    ASSERT_EQ(2u, overlayDevice.overlayDraws.size()) << "one draw per flare";
    EXPECT_EQ(12u, overlayDevice.overlayDraws[0].vertices.size());

    // setPasses is a running count, so the passes the camera's render has already applied must be
    // taken off.
    const int passes = overlayDevice.setPasses;
    overlayDevice.overlayDraws.clear();
    GetFlareManager().RenderFlares();
    EXPECT_EQ(2u, overlayDevice.overlayDraws.size());
    EXPECT_EQ(1, overlayDevice.setPasses - passes) << "the two share a texture";

    // Without the layer the camera keeps no fades and draws none.
    layer->SetEnabled(false);
    EXPECT_EQ(nullptr, GetFlareManager().GetFades(*camera));
    overlayDevice.overlayDraws.clear();
    GetCameraRegistry()->RenderCameras();
    EXPECT_TRUE(overlayDevice.overlayDraws.empty());
}

TEST_F(FlareTest, ALensFlareKeepsItsEntryWithItsTransform)
{
    GameObject& go = MakeGameObject("lamp");
    go.SetLayer(3);
    go.GetComponentTransform().SetLocalPosition(Vector3f(1, 2, 3));
    LensFlare& lens = *static_cast<LensFlare*>(AddComponent(go, LensFlare::kClassID));
    lens.m_Flare = flare;
    lens.m_Brightness = 0.5f;
    lens.UpdateFlareEntry();
    const FlareEntry* entry = GetFlareManager().GetFlare(lens.GetHandle());
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(flare->GetInstanceID(), entry->flare);
    EXPECT_EQ(Vector3f(1, 2, 3), entry->position);
    EXPECT_EQ(1u << 3, entry->ownerLayerMask);
    EXPECT_EQ(6u, entry->ignoreLayers);
    EXPECT_EQ(0.5f, entry->brightness);
    // No UpdateFlareEntry follows, so moving the transform has to reach the entry by itself. A
    // changed field such as m_Directional needs the call.
    go.GetComponentTransform().SetLocalPosition(Vector3f(4, 5, 6));
    EXPECT_EQ(Vector3f(4, 5, 6), GetFlareManager().GetFlare(lens.GetHandle())->position);
    lens.m_Directional = true;
    lens.UpdateFlareEntry();
    EXPECT_EQ(Vector3f(0, 0, 1), GetFlareManager().GetFlare(lens.GetHandle())->position) << "forward";
    // Saved first because disabling resets the component's handle to -1. The slot can still be
    // looked up afterwards, marked unused.
    const int handle = lens.GetHandle();
    lens.SetEnabled(false);
    EXPECT_EQ(-1, lens.GetHandle());
    EXPECT_FALSE(GetFlareManager().GetFlare(handle)->used);
}

TEST_F(FlareTest, AStoredElementCountBeyondTheBytesReadsNoElements)
{
    flare->m_Elements.assign(2, FlareElement());
    flare->m_Elements[0].m_ImageIndex = 0xABCD1234u;
    flare->m_Elements[1].m_Size = 7.0f;
    flare->m_TextureLayout = 3;
    dynamic_array<uint8_t> bytes = WriteObjectBytes(*flare, 0);
    // Name, texture reference, layout, count, 32 bytes an element (bools as
    // single bytes, nothing aligned), the fog flag.
    EXPECT_EQ(4u + 12 + 4 + 4 + 2 * 32 + 1, bytes.size());
    Flare* copy = static_cast<Flare*>(Object::Produce(Flare::kClassID, 0, kMemBaseObject, kCreateDefault));
    dynamic_array<uint8_t> same(bytes);
    ReadObjectBytes(*copy, same, 0);
    ASSERT_EQ(2u, copy->m_Elements.size());
    EXPECT_EQ(0xABCD1234u, copy->m_Elements[0].m_ImageIndex);
    EXPECT_EQ(7.0f, copy->m_Elements[1].m_Size);
    EXPECT_EQ(3, copy->m_TextureLayout);

    // The count sits just before the first element's image index.
    const uint32_t marker = 0xABCD1234u;
    size_t at = 0;
    while (at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, &marker, 4) != 0)
        ++at;
    // The count is patched at at - 4, which would wrap round for a smaller unsigned at. By the
    // layout above the marker is at 4 + 12 + 4 + 4 = 24 and the count at 20.
    ASSERT_GE(at, 4u);
    const int32_t huge = 0x7FFFFFFF;
    std::memcpy(bytes.data() + at - 4, &huge, 4);
    // copy still holds the two elements of the first read, so an empty list shows that they were
    // dropped. At 32 bytes an element this count would ask for about 64 GiB.
    ReadObjectBytes(*copy, bytes, 0);
    EXPECT_TRUE(copy->m_Elements.empty());
}
}
