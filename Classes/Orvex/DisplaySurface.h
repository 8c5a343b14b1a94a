#pragma once
#include <cstdint>
#include <memory>

class RenderSurfaceBase;
namespace orvex::gfx
{
class Layer;
class EAGLLayer;
class EAGLContext;
}
namespace orvex::metal
{
class Device;
class CommandQueue;
class Drawable;
class Texture;
class MetalLayer;
}

// The rendering interface code, one for the process: 0 none chosen yet.
enum OrvexRenderingAPI : int32_t
{
    apiNone = 0,
    apiOpenGLES2 = 2,
    apiOpenGLES3 = 3,
    apiMetal = 4,
};

// One display's rendering surface, shared by the shell and the graphics
// device. The engine renders into renderingColorBuffer/renderingDepthBuffer;
// when that is a separate target (other resolution, video texture cache or,
// on OpenGL ES, multisampling), systemColorBuffer/systemDepthBuffer are the
// presented buffer's records. Allocated zero-filled in the size of its
// variant and freed by its display connection.
struct OrvexDisplaySurfaceBase
{
    RenderSurfaceBase* renderingColorBuffer = nullptr;
    RenderSurfaceBase* renderingDepthBuffer = nullptr;
    RenderSurfaceBase* systemColorBuffer = nullptr;
    RenderSurfaceBase* systemDepthBuffer = nullptr;
    void* cvTextureCache = nullptr;
    void* cvTextureCacheTexture = nullptr;
    void* cvPixelBuffer = nullptr;
    uint32_t targetW = 0, targetH = 0;  // rendering resolution, pixels
    uint32_t systemW = 0, systemH = 0;  // presented buffer, pixels
    int32_t msaaSamples = 0;            // 0 or 1: none
    int32_t useCVTextureCache = 0;
    int32_t srgb = 0;
    int32_t disableDepthAndStencil = 0;
    int32_t allowScreenshot = 0;
    int32_t api = apiNone;
};

struct OrvexDisplaySurfaceGLES : OrvexDisplaySurfaceBase
{
    std::shared_ptr<orvex::gfx::EAGLLayer> layer;
    std::shared_ptr<orvex::gfx::EAGLContext> context;  // same share group as the main context
    uint32_t systemFB = 0;
    uint32_t systemColorRB = 0;  // storage: the layer's drawable
    uint32_t targetFB = 0;       // 0: rendering goes to systemFB
    uint32_t targetColorRT = 0;
    uint32_t msaaFB = 0;
    uint32_t msaaColorRB = 0;
    uint32_t depthRB = 0;
    uint32_t colorFormat = 0;  // 0x8058 RGBA8
    uint32_t depthFormat = 0;  // 0x88F0 packed depth-stencil, else 0x81A6 depth 24
};

struct OrvexDisplaySurfaceMTL : OrvexDisplaySurfaceBase
{
    std::shared_ptr<orvex::metal::MetalLayer> layer;
    orvex::metal::Device* device = nullptr;  // the system device chosen at start-up
    std::shared_ptr<orvex::metal::CommandQueue> commandQueue;
    std::shared_ptr<orvex::metal::Drawable> drawable;        // this frame's, null between frames
    std::shared_ptr<orvex::metal::Texture> systemColorRB;    // the drawable's texture during a frame
    std::shared_ptr<orvex::metal::Texture> targetColorRT;    // other resolution or video texture cache
    std::shared_ptr<orvex::metal::Texture> targetAAColorRT;  // multisampled colour
    std::shared_ptr<orvex::metal::Texture> depthRB;          // 32-bit float depth (252)
    std::shared_ptr<orvex::metal::Texture> stencilRB;        // 8-bit stencil (253)
    uint32_t colorFormat = 0;                                // 81 with srgb, else 80
};

// What recreateSurface: builds from. A width or height below 1 means the
// system size.
struct RenderingSurfaceParams
{
    int32_t msaaSamples = 0;
    int32_t renderW = -1;
    int32_t renderH = -1;
    int32_t srgb = 0;
    int32_t disableDepthAndStencil = 0;
    int32_t useCVTextureCache = 0;
};
