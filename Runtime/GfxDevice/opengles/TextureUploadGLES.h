#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/opengles/GLIncludes.h"

class GfxDeviceGLES;

// Texture storage and uploads of the OpenGL ES device: the format GL is
// given for a texture format (decompressed on the CPU where the device
// cannot sample it, converted where GL takes no such format), immutable
// storage allocated once per texture, whole textures (2D, cube faces, volume
// slices) and 2D sub-rectangles. The device's thread only.

// Whether the device must decompress the format on the CPU; prints the
// format family's warning when it does (nothing for EAC, ETC2 and ASTC).
bool NeedsDecompression(int format);
// The texture format GL is given for a format.
int GetUploadFormat(int format);
// Whether the device gives the internal format immutable storage.
bool CanHaveImmutableStorage(uint32_t internalFormat);
// On the texture bound on unit 0: storage for every level once; the levels
// an upload then writes (the small levels a block format cannot have are
// dropped and, where the device allows, cut off by the maximum level).
int AllocateImmutableStorage(int dimension, uint32_t internalFormat, int width, int height, int depth, int mipCount);
// Storage without data for a render texture bound on unit 0 (multisampled
// with samples > 1 where the device has multisampled textures).
void CreateTextureImages(int dimension, uint32_t internalFormat, int width, int height, int depth, bool withMips,
                         int samples);

// A whole texture: faces (6 for a cube) of bytesPerFace each, every face
// holding mipCount levels of depth slices. The sizes and the level count are
// checked against dataSize first; a request that does not fit is refused
// with an error and nothing is read. Returns the source bytes consumed.
size_t UploadTexture(GfxDeviceGLES& device, GLuint texture, int dimension, int format, const uint8_t* data,
                     size_t dataSize, size_t bytesPerFace, int width, int height, int depth, int mipCount,
                     int colorSpace);
// A rectangle of one level of a 2D texture; refused like UploadTexture when
// the data or the rectangle do not fit.
void UploadTextureSubData2D(GfxDeviceGLES& device, GLuint texture, int level, int x, int y, int width, int height,
                            const uint8_t* data, size_t dataSize, int format, int colorSpace);

// One level (or d slices of one) of the texture bound on unit 0; target is
// the face's or the texture's GL target.
void UploadTextureLevel(GLenum target, int dimension, int level, uint32_t internalFormat, int width, int height,
                        int depth, const void* data);
void UploadTextureSubLevel(GLenum target, int dimension, int level, uint32_t internalFormat, int x, int y, int width,
                           int height, int depth, const void* data);
