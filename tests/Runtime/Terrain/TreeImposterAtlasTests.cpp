/*
 * Checks the atlas that holds rendered images of tree prototypes for billboards: its layout, when
 * it renders again and how billboards fade with the camera's pitch. The atlas takes aspect ratios
 * from the database's prototype records, so the fixture refreshes those before a test constructs
 * one. After that each test turns the scene camera and calls Update once per simulated frame, then
 * reads counters, orientation or fade. Update's result tells that the texture in use has changed,
 * which is not the same as having rendered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Math/Quaternion.h"
#include "Runtime/Terrain/TreeImposterAtlas.h"
#include "Runtime/Textures/RenderTexture.h"
#include "tests/Runtime/Terrain/TreeSceneFixture.h"

using namespace orvex::test;

namespace
{
// Radians in one degree; the rotation helper takes radians.
constexpr float kDegree = 3.14159265358979f / 180.0f;

// A slot takes 256 pixels times the ratio, with the ratio limited to 1, plus one pixel. Three full
// slots make 771, which is 259 above 512 but 253 below 1024, so 1024 wins. No slots at all give a
// width of 1.
TEST(TreeImposterAtlasWidth, IsThePowerOfTwoNearestTheSlotsSum)
{
    struct Case
    {
        std::vector<float> ratios;
        int width;
    } cases[] = {
        {{2.0f}, 256},                 // sum 257: 257 - 256 < 512 - 257
        {{1.0f, 1.0f, 1.0f}, 1024},    // sum 771
        {{0.5f}, 128},                 // sum 129: 129 - 128 < 256 - 129
        {{0.75f}, 256},                // sum 193: 193 - 128 > 256 - 193
        {std::vector<float>(12, 1.0f), 2048},  // 3084, capped
        {{}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.width, TreeImposterAtlas::ComputeWidth(c.ratios.data(), c.ratios.size())) << c.ratios.size();
}

// An atlas of two mesh-tree prototypes (one twice as wide as tall) over the
// recording device, with the scene camera as the main camera.
class TreeImposterTest : public TreeSceneTest
{
protected:
    void SetUp() override
    {
        TreeSceneTest::SetUp();
        AddPrototype(*data, MeshTree("narrow", 1.0f, 4.0f));
        AddPrototype(*data, MeshTree("wide", 4.0f, 1.0f));
        // Has to come after both prototypes are added and before an atlas is made, as the layout
        // is worked out from these records.
        data->m_TreeDatabase.RefreshPrototypes();
    }
    // Sets the rotation outright and does not add to it, so a caller that wants a steady turn sums
    // the angles itself. Both are in radians.
    void Turn(float pitch, float yaw)
    {
        camera->GetGameObject().GetComponentTransform().SetRotation(EulerToQuaternion(Vector3f(pitch, yaw, 0)));
    }
};

TEST_F(TreeImposterTest, MakesItsTexturesRectanglesAndHiddenCamera)
{
    TreeImposterAtlas atlas(&data->m_TreeDatabase);
    ASSERT_TRUE(atlas.IsEnabled());
    // Ratios 1.9 * 1 / 8 and 1.9 * 4 / 2: slots 59.375 and 256, sum 317.375.
    const dynamic_array<TreePrototypeRecord>& records = data->m_TreeDatabase.GetPrototypeRecords();
    ASSERT_EQ(2u, records.size());
    // The wide tree's ratio is above 1, so its slot counts as a full 256 pixels. The added ones
    // are the extra pixel of each slot.
    const float sum = 256.0f * records[0].aspectRatio + 1.0f + 256.0f + 1.0f;
    EXPECT_EQ(256, atlas.GetWidth());
    const float pixel = 1.0f / 256.0f;
    ASSERT_EQ(2u, atlas.GetRectangles().size());
    const Rectf& first = atlas.GetRectangles()[0];
    const Rectf& second = atlas.GetRectangles()[1];
    EXPECT_FLOAT_EQ(pixel, first.x);
    // A slot's share of the sum is inset by one pixel on either side, hence the start at one pixel
    // and the loss of two in width.
    EXPECT_FLOAT_EQ(256.0f * records[0].aspectRatio / sum - 2 * pixel, first.width);
    EXPECT_FLOAT_EQ(256.0f * records[0].aspectRatio / sum + pixel, second.x);
    EXPECT_FLOAT_EQ(256.0f / sum - 2 * pixel, second.width);
    EXPECT_EQ(0.0f, first.y);
    EXPECT_EQ(1.0f, first.height);

    RenderTexture* final = atlas.GetTexture();
    ASSERT_NE(nullptr, final) << "the final texture serves at first";
    EXPECT_STREQ("Tree Imposter Texture", final->GetName());
    EXPECT_EQ(61u, final->GetHideFlags());
    EXPECT_EQ(256, final->GetWidth());
    EXPECT_EQ(256, final->GetHeight());
    EXPECT_EQ(RenderTexture::kDepth16, final->GetDepthFormat());
    EXPECT_EQ(-1.0f, final->GetMipBias());
    Camera* imposter = atlas.GetImposterCamera();
    ASSERT_NE(nullptr, imposter);
    EXPECT_STREQ("Imposter Camera", imposter->GetGameObject().GetName());
    EXPECT_EQ(61u, imposter->GetGameObject().GetHideFlags());
    // Disabled and with an empty culling mask, the camera picks up no scene objects by itself; the
    // atlas drives it during Update.
    EXPECT_FALSE(imposter->GetEnabled());
    EXPECT_TRUE(imposter->GetOrthographic());
    EXPECT_EQ(0u, imposter->GetCullingMask());
    EXPECT_EQ(uint32_t(Camera::kClearSolidColor), imposter->GetClearFlags());
    EXPECT_EQ(final, imposter->GetTargetTexture());

    // Without render textures nothing is made and nothing renders.
    GetGraphicsCaps().renderTexturesSupported = false;
    TreeImposterAtlas off(&data->m_TreeDatabase);
    EXPECT_FALSE(off.IsEnabled());
    EXPECT_EQ(nullptr, off.GetTexture());
    EXPECT_EQ(nullptr, off.GetImposterCamera());
    EXPECT_FALSE(off.Update(*camera));
    EXPECT_EQ(0, off.GetRenderCount());
}

TEST_F(TreeImposterTest, RendersOnTurnsPastATenthOfADegreeAndOnceMoreAfterSixteenStillFrames)
{
    TreeImposterAtlas atlas(&data->m_TreeDatabase);
    // Drops earlier draws, so the count below belongs to the first Update alone.
    device.draws.clear();
    EXPECT_TRUE(atlas.Update(*camera)) << "first render: the working texture takes over";
    EXPECT_EQ(1, atlas.GetRenderCount());
    EXPECT_FALSE(atlas.IsUsingFinalTexture());
    EXPECT_EQ(2u, device.draws.size()) << "each prototype's one pass, one sub-mesh";
    for (const RecordingGfxDevice::DrawnRange& d : device.draws)
        EXPECT_EQ(8u, d.range.vertexCount);

    // Sixteen still frames pass without rendering; the seventeenth call switches back to the final
    // texture and renders into it.
    for (int frame = 1; frame <= 16; ++frame)
        EXPECT_FALSE(atlas.Update(*camera)) << frame;
    EXPECT_EQ(1, atlas.GetRenderCount()) << "still: nothing rendered";
    EXPECT_EQ(16, atlas.GetUnchangedFrames());
    EXPECT_TRUE(atlas.Update(*camera)) << "the final texture, rendered once more";
    EXPECT_EQ(2, atlas.GetRenderCount());
    EXPECT_TRUE(atlas.IsUsingFinalTexture());
    for (int frame = 0; frame < 20; ++frame)
        EXPECT_FALSE(atlas.Update(*camera));
    EXPECT_EQ(2, atlas.GetRenderCount()) << "the final texture serves until a turn";

    // 0.2 degrees a frame: every frame, on the working texture.
    float yaw = 0.0f;
    for (int frame = 0; frame < 5; ++frame)
    {
        yaw += 0.2f * kDegree;
        Turn(0, yaw);
        EXPECT_EQ(frame == 0, atlas.Update(*camera)) << "only the first turn changes the texture";
    }
    // The 2 earlier renderings plus one for each of the five turns, although Update returned true
    // just once among them.
    EXPECT_EQ(7, atlas.GetRenderCount());
    EXPECT_FALSE(atlas.IsUsingFinalTexture());

    // 0.04 degrees a frame: rendered whenever the turn since the last
    // rendering reaches a tenth of a degree (the third frame).
    const int before = atlas.GetRenderCount();
    // The turn adds up as 0.04, 0.08 and 0.12 degrees, so frames 3, 6 and 9 render. Measured from
    // the previous frame instead, it would never reach a tenth.
    for (int frame = 0; frame < 9; ++frame)
    {
        yaw += 0.04f * kDegree;
        Turn(0, yaw);
        atlas.Update(*camera);
    }
    EXPECT_EQ(before + 3, atlas.GetRenderCount());
    // The orientation is the imposter camera's at the last rendering: its
    // right axis turned by the yaw of the ninth frame, which rendered.
    const float rendered = yaw;
    const Vector4f right = atlas.GetOrientation(0);
    EXPECT_NEAR(std::cos(rendered), right.x, 1e-3);
    EXPECT_NEAR(-std::sin(rendered), right.z, 1e-3);
    EXPECT_NEAR(0.0f, right.y, 1e-5);
}

TEST_F(TreeImposterTest, TheFadeFollowsThePitchOfTheLastRendering)
{
    TreeImposterAtlas atlas(&data->m_TreeDatabase);
    // Values outside the expected results, so an output left unwritten would show.
    float squash = -1, fade = -1;
    atlas.GetBillboardFade(squash, fade);
    EXPECT_EQ(0.0f, squash) << "before any rendering: a level view";
    EXPECT_EQ(0.1f, fade);
    struct Case
    {
        // The expected fades fit a smoothstep over 40 to 90 degrees of pitch, up or down, with 0.1
        // as the floor. For -80: (80 - 40) / 50 = 0.8, and 0.8 * 0.8 * (3 - 1.6) = 0.896.
        float pitch, fade;
    } cases[] = {{30, 0.1f}, {90, 1.0f}, {65, 0.5f}, {-10, 0.1f}, {-80, 0.896f}};
    for (const Case& c : cases)
    {
        Turn(c.pitch * kDegree, 0);
        // Successive pitches differ by far more than a tenth of a degree, so each call renders and
        // the fade read next belongs to this case.
        atlas.Update(*camera);
        atlas.GetBillboardFade(squash, fade);
        EXPECT_NEAR(c.fade, fade, 1e-3) << c.pitch;
        EXPECT_NEAR(1.0 - std::cos(double(c.pitch) * kDegree), squash, 1e-4) << c.pitch;
    }
}
}  // namespace
