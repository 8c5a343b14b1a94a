#pragma once
#include "Runtime/Math/Matrix4x4.h"

// A fixed-depth stack of matrices with which immediate-mode drawing saves
// and restores the device's transforms. Push writes the current top slot and
// opens a level above it, so a push then a pop leaves the pushed matrix on
// top. Main thread only.
class MatrixStack
{
public:
    enum { kMaxDepth = 16 };

    MatrixStack() { Reset(); }
    // One level, holding the identity.
    void Reset();
    // "Matrix stack full depth reached" at 16 levels, changing nothing.
    void Push(const Matrix4x4f& matrix);
    // "Matrix stack empty" at one level, changing nothing.
    void Pop();
    const Matrix4x4f& GetTop() const { return m_Matrices[m_Depth - 1]; }
    int GetDepth() const { return m_Depth; }

private:
    Matrix4x4f m_Matrices[kMaxDepth];
    int m_Depth = 1;
};

// The process-wide stacks of the device's world, view and projection
// matrices; the scripting bridge resets them at start-up.
enum MatrixStackKind
{
    kWorldMatrixStack = 0,
    kViewMatrixStack = 1,
    kProjectionMatrixStack = 2,
    kMatrixStackCount = 3,
};
MatrixStack& GetMatrixStack(MatrixStackKind kind);
void ResetMatrixStacks();
