// OrvexEngine.GL: the device calls scripts make between a camera's drawing
// and the next (reversed culling, a clear of the current target, the saved
// and restored transforms) and the rendering-plug-in events, which the
// device runs where it runs its commands (on a threaded device, its worker).
// Without a device nothing happens.
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/MatrixStack.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
void GL_SetRevertBackfacing(ScriptingBool revertBackFaces)
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->SetUserBackfaceMode(revertBackFaces != 0);
}

// Colour is bit 1 and depth bit 2 of the device's clear; the stencil stays.
void GL_Internal_Clear(ScriptingBool clearDepth, ScriptingBool clearColor, const ColorRGBAf* backgroundColor,
                       float depth)
{
    GfxDevice* device = GetGfxDevicePtr();
    const uint32_t flags = (clearColor != 0 ? 1u : 0u) | (clearDepth != 0 ? 2u : 0u);
    if (device == nullptr || flags == 0 || backgroundColor == nullptr)
        return;
    device->Clear(flags, *backgroundColor, depth, 0);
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
    device->SetWorldMatrix(world.GetTop());
    device->SetViewMatrix(view.GetTop());
    device->SetProjectionMatrix(projection.GetTop());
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
        InternalCall("OrvexEngine.GL::PushMatrix", &GL_PushMatrix),
        InternalCall("OrvexEngine.GL::PopMatrix", &GL_PopMatrix),
    });
}
