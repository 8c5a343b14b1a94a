#pragma once
#include <cstdint>

// A texture as the graphics device knows it.
struct TextureID
{
    uint32_t m_ID = 0;

    friend bool operator==(TextureID a, TextureID b) { return a.m_ID == b.m_ID; }
    friend bool operator!=(TextureID a, TextureID b) { return a.m_ID != b.m_ID; }
};

// A compute buffer as the graphics device knows it.
struct ComputeBufferID
{
    uint32_t m_ID = 0;
};

// Texture dimensions, as texture properties declare them (names in messages:
// "NONE", "1D", "2D", "3D", "cubemap", "any").
enum TextureDimension
{
    kTexDimUnknown = -1,
    kTexDimNone = 0,
    kTexDim1D = 1,
    kTexDim2D = 2,
    kTexDim3D = 3,
    kTexDimCUBE = 4,
    kTexDimAny = 5,
    kTexDimCount = 6,
};

enum TextureFilterMode
{
    kTexFilterNearest = 0,
    kTexFilterBilinear = 1,
    kTexFilterTrilinear = 2,
};

enum TextureWrapMode
{
    kTexWrapRepeat = 0,
    kTexWrapClamp = 1,
};

enum TextureColorSpace
{
    kTexColorSpaceLinear = 0,
    kTexColorSpaceSRGB = 1,
};

// The renderer kind of a device.
enum GfxDeviceRenderer
{
    kGfxRendererNull = 4,  // no device draws
    kGfxRendererOpenGLES20 = 8,
    kGfxRendererOpenGLES3x = 11,
    kGfxRendererMetal = 16,
    kGfxRendererOpenGLCore = 17,
};

// The graphics interfaces the shell can select.
enum GfxSelectedAPI
{
    kGfxAPINone = 0,
    kGfxAPIOpenGLES2 = 2,
    kGfxAPIOpenGLES3 = 3,
    kGfxAPIMetal = 4,
};

// Comparison functions of depth, stencil and alpha tests.
enum CompareFunction : uint8_t
{
    kFuncDisabled = 0,
    kFuncNever = 1,
    kFuncLess = 2,
    kFuncEqual = 3,
    kFuncLEqual = 4,
    kFuncGreater = 5,
    kFuncNotEqual = 6,
    kFuncGEqual = 7,
    kFuncAlways = 8,
};

enum CullMode : int32_t
{
    kCullUnknown = -1,
    kCullOff = 0,
    kCullFront = 1,
    kCullBack = 2,
};

// Shader stages, in the order of a pass's program slots.
enum ShaderType
{
    kShaderVertex = 0,
    kShaderFragment = 1,
    kShaderGeometry = 2,
    kShaderHull = 3,
    kShaderDomain = 4,
    kShaderTypeCount = 5,
    kShaderStageSlotCount = 6,  // the per-draw matrix bindings keep one more slot
};

// Render-state descriptors, traded with the device for shared device state
// objects (CreateBlendState and its siblings). Every field is one byte unless
// said otherwise; callers clamp the ranges.
struct GfxBlendState
{
    uint32_t renderTargetWriteMask = 15;  // bit per channel
    uint8_t srcBlend = 1;                 // blend factors 0..10: 0 zero, 1 one
    uint8_t dstBlend = 0;
    uint8_t srcBlendAlpha = 1;
    uint8_t dstBlendAlpha = 0;
    uint8_t blendOp = 0;  // 0..35: 0 add
    uint8_t blendOpAlpha = 0;
    uint8_t alphaTest = kFuncDisabled;
    uint8_t alphaToMask = 0;
};

struct GfxDepthState
{
    uint8_t depthWrite = 1;
    uint8_t depthFunc = kFuncLEqual;
};

// The default record is the neutral one: disabled, masks 255, both functions
// always, every operation keep.
struct GfxStencilState
{
    uint8_t stencilEnable = 0;
    uint8_t readMask = 255;
    uint8_t writeMask = 255;
    uint8_t stencilFuncFront = kFuncAlways;
    uint8_t stencilPassOpFront = 0;  // operations 0..7: 0 keep
    uint8_t stencilFailOpFront = 0;
    uint8_t stencilZFailOpFront = 0;
    uint8_t stencilFuncBack = kFuncAlways;
    uint8_t stencilPassOpBack = 0;
    uint8_t stencilFailOpBack = 0;
    uint8_t stencilZFailOpBack = 0;
};

struct GfxRasterState
{
    int32_t cullMode = kCullBack;
    int32_t depthBias = 0;
    float slopeScaledDepthBias = 0.0f;
};

// The device's shared state objects: a copy of the descriptor (callers read it
// back from there), then whatever the device keeps beside it.
struct DeviceBlendState
{
    GfxBlendState sourceState;
};
struct DeviceDepthState
{
    GfxDepthState sourceState;
};
struct DeviceStencilState
{
    GfxStencilState sourceState;
};
struct DeviceRasterState
{
    GfxRasterState sourceState;
};

// Fixed-function fog: mode 0 off, 1 linear, 2 exponential, 3 exponential
// squared (-1 inside the device: to be sent again).
struct GfxFogParams
{
    int32_t fogMode = 0;
    float color[4] = {0, 0, 0, 0};
    float start = 0.0f;
    float end = 0.0f;
    float density = 0.0f;
};

enum GfxLightType
{
    kGfxLightSpot = 0,
    kGfxLightDirectional = 1,
    kGfxLightPoint = 2,
};

// One fixed-function light (the argument of SetLight).
struct GfxVertexLight
{
    float position[4] = {0, 0, 0, 0};       // the fourth is not read
    float spotDirection[4] = {0, 0, 0, 0};  // the fourth is not read
    float color[4] = {0, 0, 0, 0};
    float range = 0.0f;
    float quadAtten = 0.0f;
    float spotAngle = 0.0f;  // degrees; 0 or less: no spot
    int32_t type = kGfxLightPoint;  // 1 directional, any other positional
};

// Which vertex source channel (0 position, 1 normal, 2 colour, 3-6 texture
// coordinates 0-3, 7 tangent) feeds each of 28 shader input targets (0
// position, 1 colour, 2 normal, 3 the unnumbered texture coordinate, 4-11
// texture coordinates 0-7, 12-27 generic attributes 0-15).
struct ChannelAssignments
{
    enum { kTargetCount = 28 };

    uint32_t targetMask = 0;
    uint32_t sourceMask = 0;
    int8_t channels[kTargetCount];

    ChannelAssignments()
    {
        for (int8_t& channel : channels)
            channel = -1;
    }
    // Binding always records the source; a target of -1 binds nothing else.
    void Bind(int source, int target)
    {
        if (target != -1)
        {
            channels[target] = static_cast<int8_t>(source);
            targetMask |= 1u << target;
        }
        sourceMask |= 1u << source;
    }
    // The source mask keeps its bits.
    void Unbind(int target)
    {
        targetMask &= ~(1u << target);
        channels[target] = -1;
    }
    int GetSourceForTarget(int target) const { return channels[target]; }
};

// One vertex channel of a layout: stream, byte offset in a vertex of that
// stream, format and dimension (component count, 0: absent). A layout is
// eight of them, indexed by vertex source channel, compared bytewise.
struct ChannelInfo
{
    uint8_t stream = 0;
    uint8_t offset = 0;
    uint8_t format = 0;
    uint8_t dimension = 0;
};
enum { kVertexChannelCount = 8 };

// The vertex source channel of a binding name ("VERTEX", "NORMAL", "COLOR",
// "TEXCOORD", "TEXCOORD1" to "TEXCOORD3", "TANGENT": 0 to 7, in any letter
// case), or -1.
int GetVertexChannelFromName(const char* name);

static_assert(sizeof(GfxBlendState) == 12 && sizeof(GfxDepthState) == 2 && sizeof(GfxStencilState) == 11 &&
                  sizeof(GfxRasterState) == 12,
              "state descriptors are compared byte for byte: no padding");
