#pragma once
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/GLIncludes.h"

class GLApi;
class GfxDeviceGLES;
class ImageRef;
class RenderSurfaceBase;
class RenderTargetStateGLES;

// Copies and read-backs of the OpenGL ES device's current colour target
// (the render-target state's bound set-up; the caller applies the pending
// targets first). A multisampled target, or one whose float-ness differs
// from the destination's, is resolved by a framebuffer blit first: a whole
// target straight into the destination, a part through a temporary
// single-sampled surface. The device's thread only.

// The barrier serial after which shaders last wrote the texture as an image
// (0: never).
uint64_t GetTextureWriteSerial(GfxDeviceGLES& device, TextureID texture);

// The rectangle (x, y, width, height) of the current target into the
// destination's texture at (0, 0).
void CopyTargetToSurfaceGLES(GfxDeviceGLES& device, RenderTargetStateGLES& targets, RenderSurfaceBase* destination,
                             int x, int y, int width, int height);
// The rectangle of the bound read framebuffer as RGBA bytes. GL reads a
// float colour buffer only as floats: those go through a float scratch,
// clamped to [0, 1] and rounded.
void ReadRGBA8PixelsGLES(GLApi& api, int x, int y, int width, int height, uint8_t* rgba);
// The rectangle of the current target into the image at (destX, destY),
// converted to the image's format; false, nothing read, for an image format
// it cannot read into or a rectangle that does not fit the image there.
bool ReadbackPixelsGLES(GfxDeviceGLES& device, RenderTargetStateGLES& targets, ImageRef& image, int x, int y,
                        int width, int height, int destX, int destY);
// The current target's depth into the destination depth surface (only
// where framebuffers blit).
void CopyDepthToTextureGLES(GfxDeviceGLES& device, RenderTargetStateGLES& targets, RenderSurfaceBase* destination);
