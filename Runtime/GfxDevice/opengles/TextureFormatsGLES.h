#pragma once
#include <cstdint>

// The OpenGL ES device's format tables: engine texture formats and
// render-texture formats to GL internal formats, those to the pixel format
// and type GL takes, and back. Values the tables do not know give 0. Read
// the capabilities of the running device (its GL section).

// The sized internal format of a texture format; the sRGB form when
// colour space is 1 or 2 and the device has one.
uint32_t GetGLInternalFormat(int format, int colorSpace);
uint32_t GetGLType(uint32_t internalFormat);
uint32_t GetGLFormat(uint32_t internalFormat);
// The internal-format argument of glTexImage2D/3D.
uint32_t GetGLTexImageInternalFormat(uint32_t internalFormat);
bool IsCompressedGLFormat(uint32_t internalFormat);
// The texture format an internal format stands for (4 when none).
int GetTextureFormatFromGL(uint32_t internalFormat);
// The smallest side of a mip level of the format (dimension 2, 3 or 4).
int GetGLFormatMinMipSize(int dimension, uint32_t internalFormat);
uint32_t GetGLRenderTextureFormat(int renderTextureFormat);
int GetRenderTextureFormatFromGL(uint32_t internalFormat);
// The internal format of a depth-surface format (0 none, 2 with stencil).
uint32_t GetGLDepthFormat(int depthFormat);
