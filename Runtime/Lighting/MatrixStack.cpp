/*
 * Implements the bounded matrix stacks and the shared instance for each kind, with depth kept
 * between 1 and 16.
 */
#include "Runtime/Lighting/MatrixStack.h"

#include "Runtime/Logging/LogAssert.h"

void MatrixStack::Reset()
{
    m_Depth = 1;
    m_Matrices[0].SetIdentity();
}

void MatrixStack::Push(const Matrix4x4f& matrix)
{
    if (m_Depth >= kMaxDepth)
    {
        ORVEX_LOG_ERROR("Matrix stack full depth reached");
        return;
    }
    // From depth 1 this fills slot 0 and moves to depth 2; the matching Pop makes slot 0 the top
    // again.
    m_Matrices[m_Depth - 1] = matrix;
    ++m_Depth;
}

void MatrixStack::Pop()
{
    if (m_Depth <= 1)
    {
        ORVEX_LOG_ERROR("Matrix stack empty");
        return;
    }
    --m_Depth;
}

MatrixStack& GetMatrixStack(MatrixStackKind kind)
{
    static MatrixStack stacks[kMatrixStackCount];
    return stacks[kind];
}

void ResetMatrixStacks()
{
    for (int kind = 0; kind < kMatrixStackCount; ++kind)
        GetMatrixStack(static_cast<MatrixStackKind>(kind)).Reset();
}
