/*
 * Draws submeshes and clears the current target through the graphics device. A mesh draw narrows
 * in steps: the immediate variants set the matrices, the channel assignments select the vertex
 * streams, and the submesh gives the index range for the device call. The assignments must match
 * the shader pass in force, so that pass is applied before these functions are called. The clear
 * compares the viewport with the target size to choose between a device clear and a quad.
 */
#include "Runtime/Textures/DrawingHelpers.h"

#include <algorithm>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// Null both without a registry and while no camera renders; the caller then leaves the device's
// view alone.
const Camera* RenderingCamera()
{
    const CameraRegistry* registry = GetCameraRegistry();
    return registry != nullptr ? registry->GetCurrentCamera() : nullptr;
}
}

void DrawMeshWithChannels(const ChannelAssignments& channels, Mesh& mesh, int subMesh, Mesh* additional)
{
    MeshBuffers buffers;
    if (!mesh.GetMeshBuffers(buffers, channels.sourceMask, additional) || buffers.streamCount == 0)
        return;
    DrawMeshBuffers(buffers, mesh, channels, subMesh);
}

void DrawMeshBuffers(const MeshBuffers& buffers, Mesh& mesh, const ChannelAssignments& channels, int subMesh)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const int count = static_cast<int>(mesh.GetSubMeshes().size());
    // With 3 submeshes, index 7 becomes 2 and -1 becomes 0. The inner max keeps the upper bound at
    // 0 for a mesh without submeshes, as clamp needs its low bound not above its high one.
    subMesh = std::clamp(subMesh, 0, std::max(count - 1, 0));
    // Tessellation draws patches of triangles: strips go as their list copy;
    // otherwise quads do.
    const bool tessellated = device->IsShaderActive(kShaderHull) || device->IsShaderActive(kShaderDomain);
    const MeshDrawRange range = mesh.GetSubMeshDrawRange(subMesh, tessellated);
    if (range.indexCount == 0)
        return;
    device->DrawBuffers(buffers.indexBuffer, buffers.streams, buffers.streamCount, &range, 1,
                        buffers.vertexDeclaration, channels);
}

void DrawMeshFirstSubmesh(const ChannelAssignments& channels, Mesh& mesh)
{
    DrawMeshWithChannels(channels, mesh, 0);
}

namespace
{
// Shared body of the two immediate draws. It reads both matrices before changing either, so the
// caller's later draws are unaffected.
void DrawMeshNow(const ChannelAssignments& channels, Mesh& mesh, const Matrix4x4f& matrix, int transformType,
                 int subMesh)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const Matrix4x4f world = device->GetWorldMatrix();
    const Matrix4x4f view = device->GetViewMatrix();
    if (const Camera* camera = RenderingCamera())
        device->SetViewMatrix(camera->GetWorldToCameraMatrix());
    SetupObjectMatrix(matrix, transformType);
    // -1 has to be resolved here: further down it would be clamped to 0 and draw just the first
    // submesh.
    if (subMesh == -1)
        for (int i = 0, count = static_cast<int>(mesh.GetSubMeshes().size()); i < count; ++i)
            DrawMeshWithChannels(channels, mesh, i);
    else
        DrawMeshWithChannels(channels, mesh, subMesh);
    device->SetViewMatrix(view);
    device->SetWorldMatrix(world);
}
}

void DrawMeshNowTRS(const ChannelAssignments& channels, Mesh& mesh, const Vector3f& position,
                    const Quaternionf& rotation, int subMesh)
{
    Matrix4x4f matrix;
    // Built from rotation and position alone, so this variant cannot scale the mesh; a scaled draw
    // needs the matrix variant.
    matrix.SetTR(position, rotation);
    DrawMeshNow(channels, mesh, matrix, 0, subMesh);
}

void DrawMeshNowMatrix(const ChannelAssignments& channels, Mesh& mesh, const Matrix4x4f& matrix, int subMesh)
{
    DrawMeshNow(channels, mesh, matrix, 1, subMesh);
}

void ClearRenderTarget(uint32_t clearFlags, const ColorRGBAf& color, int stencil,
                       const Prismel::PropertySheet* passSheet, float depth)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const RectInt viewport = device->GetViewport();
    // The current target's size: the active render texture's, else the
    // device's answer, else its first colour surface's.
    int width = device->GetCurrentTargetWidth();
    int height = device->GetCurrentTargetHeight();
    // An active render texture overrides the device's answer. The surface is asked only when there
    // is no such texture and either device dimension is 0.
    if (const RenderTexture* texture = RenderTexture::GetActive())
    {
        width = texture->GetWidth();
        height = texture->GetHeight();
    }
    else if (width == 0 || height == 0)
        if (const RenderSurfaceBase* target = device->GetActiveRenderColorSurface(0))
        {
            width = target->width;
            height = target->height;
        }
    // The origin must match as well as the size. On a 1920 x 1080 target, a 960 x 1080 viewport at
    // 0, 0 takes the quad, so the other half keeps its contents. If no size was found, any
    // viewport that is not empty takes the quad too.
    if (viewport.x == 0 && viewport.y == 0 && viewport.width == width && viewport.height == height)
        device->Clear(clearFlags, color, depth, stencil);
    else
        ClearWithQuad(clearFlags, color, passSheet);
}
