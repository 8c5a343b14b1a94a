#pragma once
// The rendering textures' records and the pieces the OpenGL ES 1 and 2 paths
// share. GL names and enums are plain 32-bit values here, so this header
// needs neither GL header (the two do not mix in one file).
#include <atomic>
#include <cstdint>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"

struct PLCameraOutput;

namespace VRIX
{
struct TexturePlane
{
    uint32_t name = 0;
    uint32_t unit = 0;
    uint32_t glFormat = 0;
    uint32_t glType = 0;
    int32_t sampler = -1;
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    float maxU = 0;
    float maxV = 0;
    const void* pixels = nullptr;  // not owned: the frame's, for the next upload
    bool ownsTexture = false;
};

// A linked program (0 when none) with its attribute and uniform locations.
struct ShaderProgram
{
    uint32_t program = 0;
    int32_t position = -1;
    int32_t texCoord = -1;
    int32_t projection = -1;
};

constexpr uint32_t kMaxTexturePlanes = 2;
}

struct ARRenderingTexture
{
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    uint32_t format = 0;
    int32_t exactSize = 0;
    float maxU = 0;
    float maxV = 0;
    uint32_t outputWidth = 0;
    uint32_t outputHeight = 0;
    uint32_t cameraFormat = 0;
    VRIX::TexturePlane target;  // bi-planar YUV only
    uint32_t framebuffer = 0;   // bi-planar YUV only
    VRIX::TexturePlane planes[VRIX::kMaxTexturePlanes];
    uint32_t planeCount = 0;
    VRIX::ShaderProgram* program = nullptr;
    uint32_t lastUploadedFrame = 0;
    bool uploadedAny = false;
    int32_t cachedImage = -1;
    float coordinates[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    PLCameraOutput* output = nullptr;
    PLMutex* mutex = nullptr;
    int32_t maxTexCoordLocation = -1;
    // Set under the mutex, read by every operation's validation first.
    std::atomic<uint32_t> destroyRequested{0};
    uint32_t ownsTarget = 0;
};

namespace VRIX
{
bool IsBiPlanarYuv(uint32_t format);

// The image of the frame that the texture consumes (its camera format and
// output size), the cached position first; null when there is none.
const ARImageBuffer_* FindTextureImage(ARRenderingTexture& texture, const ARCameraFrame_& frame);
// Uploads a plane from an image (its image size equal to the image's or half
// of it, with pixels); false on a GL error or a short image. Sets the plane's
// sampler under OpenGL ES 2 (through setSampler when given).
bool UploadPlane(const ARRenderingTexture& texture, TexturePlane& plane, const ARImageBuffer_& image,
                 const void* pixels);
// Points every plane at the image's pixels (the chroma plane after the luma).
void AssignPlanePixels(ARRenderingTexture& texture, const ARImageBuffer_& image);

// The validation of every texture operation: a supported rendering interface
// (code 6), a texture (code 4) not being destroyed (code 6); 0 or -1.
int ValidateTexture(const ARRenderingTexture* texture);

// ---- OpenGL ES 2 (RenderingTextureGLES2.cpp)
// A linked program of the two shader texts, or 0 (code 6; the logs are read,
// the objects deleted).
uint32_t LinkProgramGLES2(const char* vertexText, const char* fragmentText);
// Builds the program when the texture has no valid one; false on failure.
bool EnsureProgramGLES2(ARRenderingTexture& texture);
void DestroyProgramGLES2(ShaderProgram* program);
// The framebuffer with the target as its colour attachment; false on failure.
bool MakeFramebufferGLES2(ARRenderingTexture& texture);
void DeleteFramebufferGLES2(uint32_t framebuffer);
// Bind's conversion pass for bi-planar YUV; 0 or -1 with the last error set.
int BindYuvGLES2(ARRenderingTexture& texture, const ARCameraFrame_& frame, uint32_t unit);
// Draw's shader path once the viewport is set; 0 or -1.
int DrawGLES2(ARRenderingTexture& texture, const ARCameraFrame_& frame);
void SetSamplerGLES2(int32_t location, uint32_t unit);
// The vertex shader's text and the NV12 fragment shader's (for measuring the
// conversion against the same pass issued directly).
const char* CameraTextureVertexShader();
const char* CameraTextureNV12Shader();
void SetMaxTexCoordGLES2(int32_t location, float u, float v);

// ---- OpenGL ES 1 (RenderingTextureGLES1.cpp)
void EnableTexturingGLES1();
void ClientActiveTextureGLES1(uint32_t unit);
// Draw's fixed-function path once the viewport is set; 0 or -1.
int DrawGLES1(ARRenderingTexture& texture, const ARCameraFrame_& frame);

// The key-colour quad's fixed-function draw (KeyColourQuadGLES1.cpp): the
// texture's first plane on the corners, modulated by the key colour.
void DrawKeyColourQuadGLES1(const ARRenderingTexture& texture, const float* projection, const float* modelView,
                            const float* textureCoordinates, int32_t x, int32_t y, int32_t width, int32_t height,
                            const float* corners, const float* keyColour);
// Loads the matrix as the fixed-function projection.
void LoadProjectionGLES1(const float* matrix);

// The quad both paths draw.
extern const float kQuadPositions[12];
extern const uint8_t kQuadIndices[6];
}
