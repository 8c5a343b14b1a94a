#pragma once
#include <cstdint>

#include "Tracking/Platform/CameraRecords.h"

// Camera images as OpenGL ES textures: a rendering texture made for a camera
// adds a camera output of its size and format; on the GL thread it is bound
// (the image uploaded and, for bi-planar YUV under OpenGL ES 2, converted to
// RGB by a framebuffer pass, then left bound on a unit) or drawn as a
// full-viewport quad with an orientation and mirroring. The platform layer's
// rendering interface (OpenGL ES 1 or 2) selects the path.
//
// Results follow the platform core: 0 or -1 (null for textures) with the last
// error: 2 for a null frame or argument, an unresolved orientation or no
// capture mode; 4 for a null texture; 6 for the wrong rendering interface, a
// texture being destroyed, a lock failure, no matching image, a failed upload,
// program or creation. A failing bind or draw restores the saved framebuffer,
// unbinds the unit and releases its locks.
//
// Threads: all GL work on the thread of the GL context. Destroy may come from
// any thread; GL objects go only at the next collection, on the GL thread;
// destroying all touches no GL. Locks, in the order they are taken: the list
// lock (creation, collection), a texture's mutex, the camera's frame list.

struct ARRenderingTexture;

struct ARRenderingTextureInfo
{
    uint32_t textureWidth;
    uint32_t textureHeight;
    uint32_t imageWidth;
    uint32_t imageHeight;
    uint32_t format;
    int32_t exactSize;
};

// Orientation codes (0x10005011: the current surface orientation, which the
// caller must resolve first) and mirror flags.
constexpr int32_t kARTextureOrientationCurrent = 0x10005011;
constexpr int32_t kARTextureOrientation90 = 0x10005012;
constexpr int32_t kARTextureOrientation270 = 0x10005013;
constexpr int32_t kARTextureOrientation0 = 0x10005014;
constexpr int32_t kARTextureOrientation180 = 0x10005015;
constexpr uint32_t kARTextureMirrorNone = 0x10005020;
constexpr uint32_t kARTextureMirrorHorizontal = 0x10005021;
constexpr uint32_t kARTextureMirrorVertical = 0x10005022;

// textureName: the caller's GL texture to render into (null or 0: one is
// made); scale (two floats) of the camera size; format: the kit format wanted
// (null, none or NV12: RGB565 from NV12 under OpenGL ES 2, RGB565 under
// OpenGL ES 1; NV21 likewise); textureSize (width, height) or null; exactSize
// 1: the texture is the image's size, else powers of two.
ARRenderingTexture* arRenderingTextureCreateForCamera(uintptr_t camera, const uint32_t* textureName,
                                                      const float* scale, const uint32_t* format,
                                                      const uint32_t* textureSize, const int32_t* exactSize);
// A texture holding the image's pixels (no camera output).
ARRenderingTexture* arRenderingTextureCreateFromImage(const ARImageBuffer_* image, const int32_t* exactSize);
bool arRenderingTextureIsValid(ARRenderingTexture* texture);
int arRenderingTextureGetInfo(ARRenderingTexture* texture, ARRenderingTextureInfo* info);
int arRenderingTextureDestroy(ARRenderingTexture* texture);
int arRenderingTextureCollect();
int arRenderingTextureDestroyAll();
int arRenderingTextureBind(ARRenderingTexture* texture, ARCameraFrame_* frame, uint32_t unit);
int arRenderingTextureRenderOrthoQuad(ARRenderingTexture* texture, ARCameraFrame_* frame, int32_t orientation,
                                      uint32_t mirror, int32_t x, int32_t y, int32_t width, int32_t height);

// The smallest power of two >= n for 1 <= n <= 65536; 1 below 2, 0 above.
uint32_t arRenderingTexturePowerOfTwo(uint32_t n);
// The four corners' (u, v) for the orientation with the mirror flags applied
// (corners (-1, -1), (1, -1), (1, 1), (-1, 1)); false for a code other than
// the four resolved ones.
bool arRenderingTextureCoordinates(int32_t orientation, uint32_t mirror, float maxU, float maxV, float out[8]);
// The coordinates of the texture's last bind or draw; -1 when validation fails.
int arRenderingTextureGetCoordinates(ARRenderingTexture* texture, float out[8]);
// GL format and type of a kit format (GL_INVALID_ENUM for both outside the table).
void arRenderingTextureGLFormat(uint32_t format, uint32_t* glFormat, uint32_t* glType);

// The extension table's keys that draw with GL: "arrsp" (the fixed-function
// projection, OpenGL ES 1 only), "arritq" and "arrdtq" (the key-colour quad:
// a texture's first plane on a quad of a size, modulated by a colour, under
// the caller's projection and model-view). Installed after the platform
// layer's own hooks (PLInstallPlatformHooks), whose entries for these keys
// they replace.
void PLInstallTextureHooks();
// The quad corners of the last "arrdtq" draw (x, y, z each), for tests.
const float* PLKeyColourQuadCorners();
