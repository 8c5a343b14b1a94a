// GL's immediate-mode primitives and world matrix, and GL.PushMatrix and
// GL.PopMatrix over the device's three transforms.
#include "Runtime/Lighting/MatrixStack.h"
#include "Runtime/Mono/RememberedScriptPass.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"

namespace binding_tests
{
namespace
{
// Only the first diagonal element is changed, so this is no uniform scale. The element serves as a
// label: the tests read back Get(0, 0) alone to see which matrix the device holds.
Matrix4x4f Scaled(float s)
{
    Matrix4x4f m;
    m.SetIdentity();
    m.Get(0, 0) = s;
    return m;
}

// What the immediate mode was asked, in order.
class ImmediateRecordingDevice : public orvex::test::RecordingGfxDevice
{
public:
    // The overrides do not call the base, so a call is recorded and goes no further. A null
    // channel pointer is written as "default".
    void ImmediateBegin(int32_t topology, const ChannelAssignments* channels) override
    {
        calls.push_back("begin " + std::to_string(topology) + (channels != nullptr ? " pass" : " default"));
    }
    void ImmediateVertex(float x, float y, float z) override
    {
        // The casts drop any fraction and keep the text short: 1.0f gives "1", not "1.000000".
        // Test vertices should be whole numbers.
        calls.push_back("vertex " + std::to_string(int(x)) + " " + std::to_string(int(y)) + " " +
                        std::to_string(int(z)));
    }
    void ImmediateEnd() override { calls.push_back("end"); }
    std::vector<std::string> calls;
};

class GLCallsTest : public BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        // Must be read before SetGfxDevice replaces it, or TearDown would have nothing to restore.
        m_Previous = GetGfxDevicePtr();
        device.SetLogging(false);
        SetGfxDevice(&device);
        // The stacks are shared by the whole process, so entries left by another test would
        // otherwise be popped here.
        ResetMatrixStacks();
    }
    void TearDown() override
    {
        // The device is a member of the fixture and dies with it, so the global pointer has to be
        // put back first.
        SetGfxDevice(m_Previous);
        ResetMatrixStacks();
        BindingsTest::TearDown();
    }
    ImmediateRecordingDevice device;
    // The pointers are looked up when the fixture is constructed, which is before SetUp runs.
    void (*const begin)(int32_t) = Bound<void (*)(int32_t)>("OrvexEngine.GL::Begin(System.Int32)");
    void (*const end)() = Bound<void (*)()>("OrvexEngine.GL::End()");
    void (*const vertex)(const Vector3f*) =
        Bound<void (*)(const Vector3f*)>("OrvexEngine.GL::INTERNAL_CALL_Vertex(OrvexEngine.Vector3&)");
    void (*const multMatrix)(const Matrix4x4f*) =
        Bound<void (*)(const Matrix4x4f*)>("OrvexEngine.GL::INTERNAL_CALL_MultMatrix(OrvexEngine.Matrix4x4&)");
    void (*const clear)(ScriptingBool, ScriptingBool, const ColorRGBAf*, float) =
        Bound<void (*)(ScriptingBool, ScriptingBool, const ColorRGBAf*, float)>(
            "OrvexEngine.GL::INTERNAL_CALL_Internal_Clear(System.Boolean,System.Boolean,OrvexEngine.Color&,"
            "System.Single)");
    void (*const push)() = Bound<void (*)()>("OrvexEngine.GL::PushMatrix()");
    void (*const pop)() = Bound<void (*)()>("OrvexEngine.GL::PopMatrix()");

private:
    GfxDevice* m_Previous = nullptr;
};

// Each transform gets its own number, so a mix-up between stacks would show. The first push saves
// 2, 3, 4 and the second 20, 30, 40; the pops bring them back in reverse order.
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
    // No push is left to match. The world matrix stays at 2.
    pop();
    EXPECT_EQ(log.CountContaining("Matrix stack empty"), 3u);
    EXPECT_EQ(device.GetWorldMatrix().Get(0, 0), 2.0f);
}

TEST_F(GLCallsTest, BeginTakesTheFourModesWithTheLastPassChannelsAndRefusesTheRest)
{
    // Leaves no pass to take channels from, so the accepted rows expect "default".
    ClearRememberedScriptPass();
    const struct
    {
        int mode;
        const char* begun;  // null: refused
    } rows[] = {{1, "begin 3 default"}, {4, "begin 0 default"}, {5, "begin 1 default"}, {7, "begin 2 default"},
                {0, nullptr},           {2, nullptr},           {3, nullptr},           {6, nullptr}};
    for (const auto& row : rows)
    {
        device.calls.clear();
        const std::string raised = Raised([&] { begin(row.mode); });
        if (row.begun == nullptr)
        {
            // A refused mode must raise before the device is reached, hence the empty call list.
            EXPECT_EQ(raised, "OrvexEngine.OrvexException: Invalid mode for GL.Begin") << row.mode;
            EXPECT_TRUE(device.calls.empty()) << row.mode;
        }
        else
        {
            EXPECT_EQ(raised, "") << row.mode;
            EXPECT_EQ(device.calls, std::vector<std::string>{row.begun});
        }
    }

    // After a script's SetPass the pass's channels go along.
    ChannelAssignments channels;
    // Stores the address of a local, so it must be cleared again before the test returns.
    GetRememberedScriptPass().channels = &channels;
    device.calls.clear();
    begin(4);
    const Vector3f v(1, 2, 3);
    vertex(&v);
    end();
    EXPECT_EQ(device.calls, (std::vector<std::string>{"begin 0 pass", "vertex 1 2 3", "end"}));
    ClearRememberedScriptPass();
}

TEST_F(GLCallsTest, MultMatrixReplacesTheWorldMatrix)
{
    // Multiplying would give 15; replacing gives 3.
    device.SetWorldMatrix(Scaled(5));
    const Matrix4x4f m = Scaled(3);
    multMatrix(&m);
    EXPECT_EQ(device.GetWorldMatrix().Get(0, 0), 3.0f) << "set, not multiplied";
}

// A depth clear takes the stencil along; no flags still reach the clear.
TEST_F(GLCallsTest, ClearFlagsAreColourAndDepthWithStencil)
{
    device.SetViewport(RectInt(0, 0, device.GetCurrentTargetWidth(), device.GetCurrentTargetHeight()));
    const struct
    {
        bool depth, color;
        // Colour adds 1, depth and stencil together add 6, so both give 7.
        uint32_t flags;
    } rows[] = {{true, true, 7}, {true, false, 6}, {false, true, 1}, {false, false, 0}};
    const ColorRGBAf color(0.25f, 0.5f, 0.75f, 1.0f);
    for (const auto& row : rows)
    {
        device.clears.clear();
        clear(row.depth, row.color, &color, 1.0f);
        // An ASSERT, because clears[0] is read next.
        ASSERT_EQ(device.clears.size(), 1u) << row.flags;
        EXPECT_EQ(device.clears[0].flags, row.flags);
        // Blue is the only component of 0.75, so swapped components would fail.
        EXPECT_EQ(device.clears[0].color.b, 0.75f);
    }
}

// The device's own immediate mode behind the calls: a primitive draws once
// at End; End without Begin and vertices outside a primitive draw nothing.
class GLImmediateTest : public BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        m_Previous = GetGfxDevicePtr();
        // The plain recording device keeps its own immediate mode, which turns vertices into
        // DrawBuffers calls.
        SetGfxDevice(&device);
        ClearRememberedScriptPass();
    }
    void TearDown() override
    {
        SetGfxDevice(m_Previous);
        BindingsTest::TearDown();
    }
    orvex::test::RecordingGfxDevice device;
    void (*const begin)(int32_t) = Bound<void (*)(int32_t)>("OrvexEngine.GL::Begin(System.Int32)");
    void (*const end)() = Bound<void (*)()>("OrvexEngine.GL::End()");
    void (*const vertex)(const Vector3f*) =
        Bound<void (*)(const Vector3f*)>("OrvexEngine.GL::INTERNAL_CALL_Vertex(OrvexEngine.Vector3&)");

private:
    GfxDevice* m_Previous = nullptr;
};

TEST_F(GLImmediateTest, APrimitiveDrawsAtEndAndStrayCallsDrawNothing)
{
    const Vector3f v(1, 2, 3);
    end();
    vertex(&v);
    EXPECT_EQ(device.CountCalls("DrawBuffers"), 0) << "End without Begin, a vertex outside";
    // Three vertices in mode 4 make one draw, counted only after End.
    begin(4);
    for (int i = 0; i < 3; ++i)
        vertex(&v);
    end();
    EXPECT_EQ(device.CountCalls("DrawBuffers"), 1);
    // The first End closed the primitive, so the count stays at 1.
    end();
    EXPECT_EQ(device.CountCalls("DrawBuffers"), 1) << "a second End";
}
}
}
