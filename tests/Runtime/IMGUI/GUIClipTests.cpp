// The GUI's clip stack: rectangles cut to their parents (never negative),
// the mouse in the innermost clip's coordinates and inside it or not, the
// GUI matrix, the imbalance and refusal reports, and what a repaint sets on
// the device (viewport, projection, the clip texture's matrix).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/GUIEventQueue.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"

using namespace orvex::test;

namespace
{
InputEvent MouseAt(float x, float y, InputEvent::Type type = InputEvent::kMouseMove)
{
    InputEvent event;
    event.type = type;
    event.mousePosition = Vector2f(x, y);
    // Not zero, so that a scaling GUI matrix shows in the delta: (4, 2) becomes (2, 1) under a
    // scale of 2.
    event.delta = Vector2f(4, 2);
    return event;
}

TEST(GUIClipStack, PushedRectanglesAreCutToTheirParentAndNeverNegative)
{
    struct Case
    {
        const char* name;
        Rectf parent;  // pushed inside the root first (empty: none)
        Rectf child;
        Rectf physical;
        Vector2f scroll;
    };
    // The child is placed relative to its parent, then cut. "Left of its parent" spans x -20 to 80
    // and loses the part below 0, leaving a width of 80; the lost 20 goes into the scroll offset,
    // so local coordinates still start at the child's own edge. "Larger than its parent" starts at
    // 10 + 5 = 15 and stops at the parent's right edge, 60, so it is 45 wide. "Outside its parent"
    // keeps its position, 10 + 200 = 210, with a size of zero.
    const Case cases[] = {
        {"in the root", Rectf(0, 0, 0, 0), Rectf(-20, 10, 100, 100), Rectf(-20, 10, 100, 100), Vector2f(0, 0)},
        {"left of its parent", Rectf(0, 0, 200, 200), Rectf(-20, 10, 100, 100), Rectf(0, 10, 80, 100), Vector2f(-20, 0)},
        {"larger than its parent", Rectf(10, 10, 50, 40), Rectf(5, 5, 100, 100), Rectf(15, 15, 45, 35), Vector2f(0, 0)},
        {"outside its parent", Rectf(10, 10, 50, 40), Rectf(200, 300, 10, 10), Rectf(210, 310, 0, 0), Vector2f(0, 0)},
    };
    for (const Case& c : cases)
    {
        GUIClipState state;
        InputEvent event = MouseAt(0, 0);
        GUIClip::Begin(state, event);
        // Without a parent the child is pushed straight into the root, which leaves a negative x
        // as it is.
        if (c.parent.width > 0)
            GUIClip::Push(state, event, c.parent, Vector2f(0, 0), Vector2f(0, 0), false);
        GUIClip::Push(state, event, c.child, Vector2f(0, 0), Vector2f(0, 0), false);
        const GUIClipEntry& top = state.stack.back();
        EXPECT_EQ(c.physical.x, top.physicalRect.x) << c.name;
        EXPECT_EQ(c.physical.y, top.physicalRect.y) << c.name;
        EXPECT_EQ(c.physical.width, top.physicalRect.width) << c.name;
        EXPECT_EQ(c.physical.height, top.physicalRect.height) << c.name;
        EXPECT_EQ(c.scroll, top.scrollOffset) << c.name;
    }
}

TEST(GUIClipStack, TheMouseFollowsTheInnermostClipAndTheGUIMatrix)
{
    GUIClipState state;
    InputEvent event = MouseAt(30, 40);
    GUIClip::Begin(state, event);
    // With only the root on the stack and no GUI matrix set, local and absolute coordinates agree,
    // negative ones included.
    EXPECT_EQ(Vector2f(123, -45), GUIClip::AbsoluteToLocal(state, Vector2f(123, -45)));
    EXPECT_EQ(Vector2f(30, 40), event.mousePosition);

    GUIClip::Push(state, event, Rectf(10, 10, 50, 50), Vector2f(0, 0), Vector2f(0, 0), false);
    // (30, 40) less the clip's corner (10, 10). The delta is a difference between points, so
    // moving the origin leaves it unchanged.
    EXPECT_EQ(Vector2f(20, 30), event.mousePosition);
    EXPECT_EQ(Vector2f(4, 2), event.delta);
    EXPECT_TRUE(state.mouseInsideClip);
    // Inside the outer clip, outside the inner one.
    GUIClip::Push(state, event, Rectf(30, 0, 10, 10), Vector2f(0, 0), Vector2f(0, 0), false);
    // The inner clip covers (40, 10) to (50, 20) in absolute coordinates, and the mouse is at (30,
    // 40).
    EXPECT_FALSE(state.mouseInsideClip);
    GUIClip::Pop(state, event);
    // Pop has to work the flag out again for the clip now on top; keeping the inner clip's answer
    // would leave it false.
    EXPECT_TRUE(state.mouseInsideClip);

    // A GUI matrix scaling by 2: local points halve, and so do deltas; a
    // scroll wheel's delta is left alone.
    Matrix4x4f twice;
    twice.SetScale(Vector3f(2, 2, 1));
    GUIClip::SetMatrix(state, event, twice);
    // The matrix is undone before the clip's corner is taken off: (30, 40) halves to (15, 20),
    // less (10, 10) gives (5, 10). The other order would give (10, 15).
    EXPECT_EQ(Vector2f(5, 10), event.mousePosition);
    EXPECT_EQ(Vector2f(2, 1), event.delta);
    InputEvent wheel = MouseAt(30, 40, InputEvent::kScrollWheel);
    wheel.delta = Vector2f(0, -3);
    GUIClip::Begin(state, wheel);
    GUIClip::Push(state, wheel, Rectf(10, 10, 50, 50), Vector2f(0, 0), Vector2f(0, 0), false);
    EXPECT_EQ(Vector2f(0, -3), wheel.delta);
    // Popped before End, since End reports a clip that is still pushed.
    GUIClip::Pop(state, wheel);
    GUIClip::End(state, wheel);
    EXPECT_EQ(Vector2f(30, 40), wheel.mousePosition) << "End gives the absolute position back";
}

TEST(GUIClipStack, ImbalancesAndRefusalsAreReportedWithTheirTexts)
{
    // Both texts are searched for inside the logged messages, so a change of wording must be made
    // here as well.
    const std::string pushing =
        "GUI Error: You are pushing more GUIClips than you are popping. Make sure they are balanced)";
    const std::string popping =
        "GUI Error: You are popping more GUIClips than you are pushing. Make sure they are balanced)";
    GUIClipState state;
    InputEvent event = MouseAt(0, 0);
    LogCapture log;
    GUIClip::Begin(state, event);
    GUIClip::Push(state, event, Rectf(0, 0, 10, 10), Vector2f(0, 0), Vector2f(0, 0), false);
    GUIClip::End(state, event);
    EXPECT_EQ(1u, log.CountContaining(pushing));
    // These two calls together add exactly one popping report. They also leave the stack empty,
    // the condition under which the Pop and the Push below are refused.
    GUIClip::End(state, event);
    GUIClip::End(state, event);
    EXPECT_EQ(1u, log.CountContaining(popping));
    GUIClip::Pop(state, event);
    EXPECT_EQ(1u, log.CountContaining("Invalid GUIClip stack popping"));
    GUIClip::Push(state, event, Rectf(0, 0, 10, 10), Vector2f(0, 0), Vector2f(0, 0), false);
    EXPECT_EQ(1u, log.CountContaining("GUIClip pushing empty stack not allowed."));

    // Used and ignored events report no imbalance.
    log.Clear();
    // Each pass repeats both imbalances, an End with a clip still pushed and then further Ends
    // with nothing left to close.
    for (InputEvent::Type type : {InputEvent::kUsed, InputEvent::kIgnore})
    {
        InputEvent quiet = MouseAt(0, 0, type);
        GUIClip::Begin(state, quiet);
        GUIClip::Push(state, quiet, Rectf(0, 0, 10, 10), Vector2f(0, 0), Vector2f(0, 0), false);
        GUIClip::End(state, quiet);
        GUIClip::End(state, quiet);
        GUIClip::End(state, quiet);
    }
    // Counts every captured message, not just the two imbalance texts.
    EXPECT_EQ(0u, log.Count());

    // A matrix that cannot be inverted is refused; the previous one stays.
    GUIClip::Begin(state, event);
    Matrix4x4f flat;
    // A scale of 0 on Z makes the determinant 2 * 2 * 0 = 0, so there is no inverse to take the
    // mouse into local coordinates with.
    flat.SetScale(Vector3f(2, 2, 0));
    GUIClip::SetMatrix(state, event, flat);
    EXPECT_EQ(1u, log.CountContaining("Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be "
                                      "invertible. Did you scale by 0 on Z-axis?"));
    // Nothing else has set a matrix on this state, so the previous one is the identity.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Matrix4x4f::identity.GetPtr()[i], state.matrix.GetPtr()[i]) << i;
    // Reset empties the stack even though the last Begin had no matching End.
    GUIClip::Reset(state);
    EXPECT_TRUE(state.stack.empty());
}

// A target of fixed size. Width and height differ, so a mix-up of the two would show in the
// viewport and the projection.
class SizedDevice : public RecordingGfxDevice
{
public:
    int GetCurrentTargetWidth() const override { return 200; }
    int GetCurrentTargetHeight() const override { return 100; }
};

TEST(GUIClipStack, ARepaintSetsTheViewportTheProjectionAndTheClipTextureMatrix)
{
    SizedDevice device;
    // Kept so that it can be made current again at the end; the device above lives only as long as
    // this test.
    GfxDevice* previous = GetGfxDevicePtr();
    SetGfxDevice(&device);
    GUIClipState state;
    InputEvent event = MouseAt(0, 0, InputEvent::kRepaint);
    GUIClip::Begin(state, event);
    GUIClip::Push(state, event, Rectf(20, 10, 50, 40), Vector2f(0, 0), Vector2f(0, 0), false);
    // The viewport is the whole target, not the 50 by 40 clip; the clip's position comes in
    // through the projection.
    EXPECT_EQ(200, device.GetViewport().width);
    EXPECT_EQ(100, device.GetViewport().height);
    // The clip's local (0, 0) and (50, 40) land on its corners in clip space.
    const Matrix4x4f& projection = device.GetProjectionMatrix();
    Vector3f corner;
    ASSERT_TRUE(projection.PerspectiveMultiplyPoint3(Vector3f(0, 0, 0), corner));
    // x is -1 + 0.2 = -0.8 and y is 1 - 0.2 = 0.8. GUI y grows downwards and clip space y upwards,
    // hence the subtraction.
    EXPECT_NEAR(-1.0f + 2.0f * 20.0f / 200.0f, corner.x, 1e-5f);
    EXPECT_NEAR(1.0f - 2.0f * 10.0f / 100.0f, corner.y, 1e-5f);
    ASSERT_TRUE(projection.PerspectiveMultiplyPoint3(Vector3f(50, 40, 0), corner));
    // The far corner is at 20 + 50 = 70 and 10 + 40 = 50 on the target, which gives x = -0.3 and y
    // = 0.
    EXPECT_NEAR(-1.0f + 2.0f * 70.0f / 200.0f, corner.x, 1e-5f);
    EXPECT_NEAR(1.0f - 2.0f * 50.0f / 100.0f, corner.y, 1e-5f);
    // The visible rectangle onto the clip texture's opaque centre.
    int index = -1;
    ASSERT_TRUE(FindBuiltinMatrix("_GUIClipTextureMatrix", index));
    const Matrix4x4f& clip = device.GetBuiltinParamValues().GetMatrix(index);
    // Element 0 is the x scale and element 12 the x translation, as the matrix is stored by
    // columns. Local x from 0 to 50 maps to 0.0625 to 0.9375, which leaves an equal margin on both
    // sides; y does the same over the height of 40.
    EXPECT_FLOAT_EQ(0.875f / 50.0f, clip.GetPtr()[0]);
    EXPECT_FLOAT_EQ(0.0625f, clip.GetPtr()[12]);
    EXPECT_FLOAT_EQ(0.0625f + 0.875f, clip.MultiplyPoint3(Vector3f(50, 40, 0)).y);
    // The scale is 0.875 divided by the width, and in floating point a division by zero gives
    // infinity.
    EXPECT_TRUE(std::isinf(GUIClipTextureMatrix(Rectf(0, 0, 0, 10)).GetPtr()[0])) << "a zero width masks all";
    SetGfxDevice(previous);
}
}
