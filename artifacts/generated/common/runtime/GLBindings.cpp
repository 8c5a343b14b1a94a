// OrvexEngine.GL: the device calls scripts make between a camera's drawing
// and the next (immediate-mode primitives, reversed culling, a clear of the
// current target, the saved and restored transforms) and the rendering-plug-in
// events, which the device runs where it runs its commands (on a threaded
// device, its worker).
// Without a device nothing happens.
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/MatrixStack.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/RememberedScriptPass.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
void GL_SetRevertBackfacing(ScriptingBool revertBackFaces)
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->SetUserBackfaceMode(revertBackFaces != 0);
}

// Through the engine's clear of the current target (a quad where the
// viewport does not cover it): colour is bit 1, and a depth clear clears the
// stencil too (2 and 4); no flags still reach it.
void GL_Internal_Clear(ScriptingBool clearDepth, ScriptingBool clearColor, const ColorRGBAf* backgroundColor,
                       float depth)
{
    const uint32_t flags = (clearColor != 0 ? 1u : 0u) | (clearDepth != 0 ? 6u : 0u);
    const ColorRGBAf color = backgroundColor != nullptr ? *backgroundColor : ColorRGBAf(0, 0, 0, 0);
    ClearRenderTarget(flags, color, 0, nullptr, depth);
}

// Each of the device's three transforms onto its own stack.
void GL_PushMatrix()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    GetMatrixStack(kWorldMatrixStack).Push(device->GetWorldMatrix());
    GetMatrixStack(kViewMatrixStack).Push(device->GetViewMatrix());
    GetMatrixStack(kProjectionMatrixStack).Push(device->GetProjectionMatrix());
}

// All three stacks pop, then their tops go back to the device.
void GL_PopMatrix()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    MatrixStack& world = GetMatrixStack(kWorldMatrixStack);
    MatrixStack& view = GetMatrixStack(kViewMatrixStack);
    MatrixStack& projection = GetMatrixStack(kProjectionMatrixStack);
    world.Pop();
    view.Pop();
    projection.Pop();
    // View first: a device may derive the world-view product from both.
    device->SetViewMatrix(view.GetTop());
    device->SetWorldMatrix(world.GetTop());
    device->SetProjectionMatrix(projection.GetTop());
}

// GL's primitive modes as the device's immediate-mode kinds: lines 1,
// triangles 4, triangle strip 5, quads 7.
int ImmediateKindOfMode(int32_t mode)
{
    switch (mode)
    {
    case 4:
        return 0;
    case 5:
        return 1;
    case 7:
        return 2;
    case 1:
        return 3;
    default:
        return -1;
    }
}

// With the vertex channels of the pass a script set last (the device's
// default channels before any).
void GL_Begin(int32_t mode)
{
    const int kind = ImmediateKindOfMode(mode);
    if (kind < 0)
        ThrowEngineException("Invalid mode for GL.Begin");
    if (GfxDevice* device = GetGfxDevicePtr())
        device->ImmediateBegin(kind, GetRememberedScriptPass().channels);
}

void GL_End()
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->ImmediateEnd();
}

void GL_INTERNAL_CALL_Vertex(const Vector3f* vertex)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device != nullptr && vertex != nullptr)
        device->ImmediateVertex(vertex->x, vertex->y, vertex->z);
}

// Replaces the world matrix: the name is the managed API's, the operation
// does not multiply.
void GL_INTERNAL_CALL_MultMatrix(const Matrix4x4f* matrix)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device != nullptr && matrix != nullptr)
        device->SetWorldMatrix(*matrix);
}

void GL_IssuePluginEvent(int32_t eventID)
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->InsertCustomMarker(eventID);
}
}

void CollectGLBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.GL::SetRevertBackfacing", &GL_SetRevertBackfacing),
        InternalCall("OrvexEngine.GL::INTERNAL_CALL_Internal_Clear", &GL_Internal_Clear),
        InternalCall("OrvexEngine.GL::IssuePluginEvent", &GL_IssuePluginEvent),
        InternalCall("OrvexEngine.GL::Begin", &GL_Begin),
        InternalCall("OrvexEngine.GL::End", &GL_End),
        InternalCall("OrvexEngine.GL::INTERNAL_CALL_Vertex", &GL_INTERNAL_CALL_Vertex),
        InternalCall("OrvexEngine.GL::INTERNAL_CALL_MultMatrix", &GL_INTERNAL_CALL_MultMatrix),
        InternalCall("OrvexEngine.GL::PushMatrix", &GL_PushMatrix),
        InternalCall("OrvexEngine.GL::PopMatrix", &GL_PopMatrix),
    });
}
