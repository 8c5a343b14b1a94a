/*
 * Drives a matrix stack past both ends and checks that it logs a message and keeps its depth,
 * which stays between 1 and 16.
 */
#include <gtest/gtest.h>

#include "Runtime/Lighting/MatrixStack.h"
#include "tests/support/LogCapture.h"

namespace
{
Matrix4x4f Translation(float x)
{
    Matrix4x4f m;
    m.SetIdentity();
    m.Get(0, 3) = x;
    return m;
}

// Exact comparison with no tolerance, since matrices are expected back unchanged.
bool Same(const Matrix4x4f& a, const Matrix4x4f& b)
{
    for (int i = 0; i < 16; ++i)
        if (a.m_Data[i] != b.m_Data[i])
            return false;
    return true;
}

// A push writes the current top and opens a level; a pop closes it, so the
// pushed matrix is on top again.
TEST(MatrixStack, PushThenPopLeavesThePushedMatrixOnTopAndTheEndsChangeNothing)
{
    MatrixStack stack;
    orvex::test::LogCapture log;
    stack.Pop();
    EXPECT_TRUE(log.Contains("Matrix stack empty"));
    EXPECT_EQ(stack.GetDepth(), 1);
    EXPECT_TRUE(Same(stack.GetTop(), Matrix4x4f()));

    stack.Push(Translation(3));
    EXPECT_EQ(stack.GetDepth(), 2);
    stack.Pop();
    EXPECT_TRUE(Same(stack.GetTop(), Translation(3)));

    stack.Reset();
    // The stack starts at depth 1, so 15 pushes fill it to 16 without a message.
    for (int i = 1; i <= 15; ++i)
        stack.Push(Translation(float(i)));
    EXPECT_FALSE(log.Contains("Matrix stack full depth reached"));
    EXPECT_EQ(stack.GetDepth(), 16);
    stack.Push(Translation(99));
    EXPECT_TRUE(log.Contains("Matrix stack full depth reached"));
    EXPECT_EQ(stack.GetDepth(), 16);
    // The first pop must uncover 15, not 99: the push on a full stack opened no level.
    for (int i = 15; i >= 1; --i)
    {
        stack.Pop();
        EXPECT_TRUE(Same(stack.GetTop(), Translation(float(i)))) << i;
    }
    EXPECT_EQ(stack.GetDepth(), 1);
}
}
