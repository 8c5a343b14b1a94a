/*
 * Checks the helpers that camera rendering is built on: rounding a rectangle to whole pixels,
 * saving and restoring the device matrices, and clearing part of the target. The fixture installs
 * a recording device as the global one, the helpers act on it, and the tests read back its
 * matrices, scissor state and call log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Math/Vector3.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
class CameraRenderServicesTest : public ::testing::Test
{
protected:
    // The device is a member and dies with the fixture, so TearDown clears the global pointer
    // before that can leave it dangling.
    void SetUp() override { SetGfxDevice(&device); }
    void TearDown() override { SetGfxDevice(nullptr); }
    orvex::test::RecordingGfxDevice device;
};

TEST(RoundRectToIntTest, RoundsTheEdgesNotTheSize)
{
    struct Case
    {
        Rectf rect;
        RectInt expected;
    };
    // Both edges are rounded and the size is their difference. In the third row x runs from -1.6
    // to 1.6, which rounds to -2 and 2, so the width is 4 although 3.2 alone would round to 3.
    const Case cases[] = {
        {Rectf(0.4f, 0.6f, 10.0f, 10.0f), {0, 1, 10, 10}},
        // 0.6 + 0.8 = 1.4: the right edge rounds to 1, so the width is 0.
        {Rectf(0.6f, 0.0f, 0.8f, 2.5f), {1, 0, 0, 3}},
        {Rectf(-1.6f, -0.4f, 3.2f, 1.0f), {-2, 0, 4, 1}},
        // Stored and scripted rectangles: NaN and edges past int saturate, as
        // the phone's conversion does, and so do the sides.
        {Rectf(NAN, 0.0f, NAN, 2.0f), {0, 0, 0, 2}},
        {Rectf(-1e30f, -3e9f, 1e30f, 3e9f), {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
        {Rectf(0.0f, 0.0f, 1e30f, 5e9f), {0, 0, 2147483520, 2147483520}},
    };
    for (const Case& c : cases)
    {
        const RectInt got = RoundRectToInt(c.rect);
        EXPECT_TRUE(got == c.expected) << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height
                                       << " gave " << got.x << "," << got.y << " " << got.width << "x"
                                       << got.height;
    }
}

TEST_F(CameraRenderServicesTest, MatrixScopeRestoresAndPixelOrthoCoversTheUnitSquare)
{
    Matrix4x4f world;
    world.SetTranslate(Vector3f(1, 2, 3));
    Matrix4x4f view;
    view.SetScale(Vector3f(2, 2, 2));
    device.SetWorldMatrix(world);
    device.SetViewMatrix(view);
    const Matrix4x4f projection = device.GetProjectionMatrix();
    {
        // The inner block ends the scope's life before the checks below it, which is when the
        // three matrices must be back.
        DeviceMatrixScope scope(device);
        SetupObjectMatrix(Matrix4x4f(), 0);
        LoadPixelOrthoMatrix(0, device, -1.0f, 100.0f);
        EXPECT_FLOAT_EQ(0.0f, device.GetWorldMatrix().Get(0, 3));
        EXPECT_FLOAT_EQ(1.0f, device.GetViewMatrix().Get(0, 0)) << "identity view";
        const Vector3f low = device.GetProjectionMatrix().MultiplyPoint3(Vector3f(0, 0, 0));
        const Vector3f high = device.GetProjectionMatrix().MultiplyPoint3(Vector3f(1, 1, 0));
        EXPECT_FLOAT_EQ(-1.0f, low.x);
        EXPECT_FLOAT_EQ(-1.0f, low.y);
        EXPECT_FLOAT_EQ(1.0f, high.x);
        EXPECT_FLOAT_EQ(1.0f, high.y);
    }
    EXPECT_FLOAT_EQ(1.0f, device.GetWorldMatrix().Get(0, 3));
    EXPECT_FLOAT_EQ(2.0f, device.GetViewMatrix().Get(0, 0));
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(projection.m_Data[i], device.GetProjectionMatrix().m_Data[i]);
}

TEST_F(CameraRenderServicesTest, ViewportClearsAreScissoredAndCounted)
{
    device.ClearLog();
    ClearViewportRect(Rectf(10.4f, 20.6f, 100.0f, 50.0f), 7, ColorRGBAf(0, 0, 0, 1));
    const std::vector<std::string> expected{"SetScissorRect", "Clear", "DisableScissor"};
    std::vector<std::string> calls;
    // Other calls in the log are skipped, so the test fixes the order of these three and leaves
    // the rest free.
    for (const std::string& call : device.log)
        if (call == "SetScissorRect" || call == "Clear" || call == "DisableScissor")
            calls.push_back(call);
    EXPECT_EQ(expected, calls);
    // The rectangle stays readable after the scissor is off. Its edges are rounded: 20.6 becomes
    // 21 and 70.6 becomes 71, so the height is 50.
    const RectInt scissor = device.GetScissorRect();
    EXPECT_EQ(10, scissor.x);
    EXPECT_EQ(21, scissor.y);
    EXPECT_EQ(100, scissor.width);
    EXPECT_EQ(50, scissor.height);
    EXPECT_FALSE(device.IsScissorEnabled());
    SetGfxDevice(nullptr);
    ClearViewportRect(Rectf(0, 0, 1, 1), 7, ColorRGBAf(0, 0, 0, 1));  // no device: nothing
}

}
