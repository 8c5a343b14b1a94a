#pragma once
#include <cstdint>

class GfxDevice;
class Matrix4x4f;
class Mesh;
class RenderSurfaceBase;
struct ChannelAssignments;
struct ColorRGBAf;
struct ComputeBufferID;
struct MeshBuffers;
struct Quaternionf;
struct Vector3f;
namespace Prismel
{
class PropertySheet;
}

// Drawing operations many renderers share. They keep no state: everything
// goes to the current graphics device, and nothing happens without one.
// Main thread.

// One submesh with the vertex channels the current pass reads (the streams of
// additional, when given, after the mesh's own); nothing when the mesh has
// no vertex buffer for them.
void DrawMeshWithChannels(const ChannelAssignments& channels, Mesh& mesh, int subMesh, Mesh* additional = nullptr);
// The device draw of one submesh from filled buffers: the index is clamped
// to the last submesh; with a tessellation stage active strips, else quads,
// are drawn from their triangle-list copy; an empty range draws nothing.
void DrawMeshBuffers(const MeshBuffers& buffers, Mesh& mesh, const ChannelAssignments& channels, int subMesh);
void DrawMeshFirstSubmesh(const ChannelAssignments& channels, Mesh& mesh);
// Draws now with a world matrix (from the rotation and position: transform
// type 0; given: type 1) and, while a camera renders, its view; subMesh -1
// draws every submesh. The device's world and view matrices come back after.
void DrawMeshNowTRS(const ChannelAssignments& channels, Mesh& mesh, const Vector3f& position,
                    const Quaternionf& rotation, int subMesh);
void DrawMeshNowMatrix(const ChannelAssignments& channels, Mesh& mesh, const Matrix4x4f& matrix, int subMesh);

// Draws without vertex buffers. Instancing (two or more instances) needs a
// device that instances: otherwise "Can't do instanced Graphics.DrawProcedural"
// and nothing drawn. Counted as one batch and draw call of vertexCount x
// instanceCount.
void DrawProcedural(int32_t topology, int vertexCount, int instanceCount);
// Counts from the buffer at the offset; refused with "Can't do indirect
// Graphics.DrawProcedural" without instancing and compute, and
// "Graphics.DrawProcedural with invalid buffer" without a buffer.
void DrawProceduralIndirect(int32_t topology, ComputeBufferID buffer, uint32_t argumentsOffset);

// Clears the current target (flags: 1 colour, 2 depth, 4 stencil) through
// the device when the viewport covers it whole, else by drawing a quad over
// the viewport (depth and stencil values then unused). passSheet: the
// properties the clear shader's pass reads (null: its defaults).
void ClearRenderTarget(uint32_t clearFlags, const ColorRGBAf& color, int stencil,
                       const Prismel::PropertySheet* passSheet, float depth);
// The quad of the built-in clear shader's pass for the flags (it must have
// eight, one per combination), at z -100 over the unit square, wireframe off
// and the matrices restored; nothing without the shader.
void ClearWithQuad(uint32_t clearFlags, const ColorRGBAf& color, const Prismel::PropertySheet* passSheet);
// A white quad over the unit square at z 0.1, texture coordinates up to
// (u, v); flipped puts v at the bottom edge and 0 at the top.
void DrawTexturedQuad(GfxDevice& device, const ChannelAssignments* channels, bool flipped, float u, float v);

// Binds colorCount colour surfaces (null colors: none), the depth surface,
// the mip level and cube face (-1 none) on the device: the targets that belong
// to no render texture (the display surfaces). Each surface's one-shot load
// and store actions go into the setup and are reset on the surface.
void SetRenderTargetsFromSurfaces(GfxDevice& device, int colorCount, RenderSurfaceBase* const* colors,
                                  RenderSurfaceBase* depth, int mipLevel = 0, int cubeFace = -1,
                                  uint32_t flags = 0);
// One colour surface (or none) and the depth surface.
void SetRenderTargetsFromSurfaces(GfxDevice& device, RenderSurfaceBase* color, RenderSurfaceBase* depth);
