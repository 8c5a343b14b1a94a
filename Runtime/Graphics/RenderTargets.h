#pragma once
#include <cstdint>

class GfxDevice;
class RenderSurfaceBase;

// Binds colorCount colour surfaces (null colors: none), the depth surface,
// the mip level and cube face (-1 none) on the device. Each surface's
// one-shot load and store actions go into the setup and are reset on the
// surface.
void SetRenderTargetsFromSurfaces(GfxDevice& device, int colorCount, RenderSurfaceBase* const* colors,
                                  RenderSurfaceBase* depth, int mipLevel = 0, int cubeFace = -1,
                                  uint32_t flags = 0);
// One colour surface (or none) and the depth surface.
void SetRenderTargetsFromSurfaces(GfxDevice& device, RenderSurfaceBase* color, RenderSurfaceBase* depth);
