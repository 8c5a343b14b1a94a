// GL.PushMatrix and GL.PopMatrix over the device's three transforms.
#include "Runtime/Lighting/MatrixStack.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"

namespace binding_tests
{
namespace
{
Matrix4x4f Scaled(float s)
{
    Matrix4x4f m;
    m.SetIdentity();
    m.Get(0, 0) = s;
    return m;
}

class GLCallsTest : public BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        m_Previous = GetGfxDevicePtr();
        device.SetLogging(false);
        SetGfxDevice(&device);
        ResetMatrixStacks();
    }
    void TearDown() override
    {
        SetGfxDevice(m_Previous);
        ResetMatrixStacks();
        BindingsTest::TearDown();
    }
    orvex::test::RecordingGfxDevice device;
    void (*const push)() = Bound<void (*)()>("OrvexEngine.GL::PushMatrix()");
    void (*const pop)() = Bound<void (*)()>("OrvexEngine.GL::PopMatrix()");

private:
    GfxDevice* m_Previous = nullptr;
};

TEST_F(GLCallsTest, PopRestoresTheThreeTransformsPushSaved)
{
    device.SetWorldMatrix(Scaled(2));
    device.SetViewMatrix(Scaled(3));
    device.SetProjectionMatrix(Scaled(4));
    push();
    device.SetWorldMatrix(Scaled(20));
    device.SetViewMatrix(Scaled(30));
    device.SetProjectionMatrix(Scaled(40));
    push();
    device.SetWorldMatrix(Scaled(7));
    device.SetViewMatrix(Scaled(7));
    device.SetProjectionMatrix(Scaled(7));
    pop();
    EXPECT_EQ(device.GetWorldMatrix().Get(0, 0), 20.0f);
    EXPECT_EQ(device.GetViewMatrix().Get(0, 0), 30.0f);
    EXPECT_EQ(device.GetProjectionMatrix().Get(0, 0), 40.0f);
    pop();
    EXPECT_EQ(device.GetWorldMatrix().Get(0, 0), 2.0f);
    EXPECT_EQ(device.GetViewMatrix().Get(0, 0), 3.0f);
    EXPECT_EQ(device.GetProjectionMatrix().Get(0, 0), 4.0f);

    // One pop too many: each stack says so and the device gets its top again.
    orvex::test::LogCapture log;
    pop();
    EXPECT_EQ(log.CountContaining("Matrix stack empty"), 3u);
    EXPECT_EQ(device.GetWorldMatrix().Get(0, 0), 2.0f);
}
}
}
