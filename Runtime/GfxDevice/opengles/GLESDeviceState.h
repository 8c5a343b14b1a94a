#pragma once
#include <cstdint>

#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/Math/Color.h"

// The OpenGL ES device's state objects: the descriptor (sourceState) with
// its GL values translated once, shared by every caller that asks for an
// equal descriptor and kept until the device goes away.
struct BlendStateGLES : DeviceBlendState
{
    enum
    {
        kFlagMinMax = 1,    // an operation is min or max
        kFlagAdvanced = 2,  // an operation is an advanced mode
    };
    GLenum srcColor = GL_ONE, dstColor = GL_ZERO, srcAlpha = GL_ONE, dstAlpha = GL_ZERO;
    GLenum colorOp = GL_FUNC_ADD, alphaOp = GL_FUNC_ADD;
    GLenum alphaFunc = GL_ALWAYS;
    uint8_t flags = 0;

    bool Blends() const
    {
        return !(srcColor == GL_ONE && dstColor == GL_ZERO && srcAlpha == GL_ONE && dstAlpha == GL_ZERO);
    }
};
struct DepthStateGLES : DeviceDepthState
{
    uint8_t write = 0;
    uint8_t compare = 0;  // 0: no depth test
    GLenum func = GL_ALWAYS;
};
struct StencilStateGLES : DeviceStencilState
{
    GLStencilRecord record;
};
struct RasterStateGLES : DeviceRasterState
{
};

// One texture unit as the device last bound it.
struct TextureUnitGLES
{
    enum
    {
        kSamplerPointClamp = 0,
        kSamplerBilinearClamp = 1,
        kSamplerPointRepeat = 2,
        kSamplerBilinearRepeat = 3,
        kSamplerNone = 4,
    };
    float stageColor[4];
    float scaleOffset[4] = {1, 1, 0, 0};
    float mipBias;
    GLuint texture;
    int32_t samplerKind;
    uint32_t colorCombiner;
    uint32_t alphaCombiner;
    int32_t dimension;

    TextureUnitGLES() { Reset(); }
    // The initial values (the scale and offset are kept).
    void Reset()
    {
        for (float& c : stageColor)
            c = -1.0f;
        mipBias = 1000000.0f;
        texture = kGLNoObject;
        samplerKind = kSamplerNone;
        colorCombiner = alphaCombiner = 0xFFFFFFFFu;
        dimension = 0;
    }
};

struct GLESMaterial
{
    ColorRGBAf ambient, diffuse, specular, emission;
    float shininess = 0.0f;
};

// What the device keeps for the buffer, program and texture code: the
// transform-change bits, the texture units, the state-object caches with
// the current objects, and the fixed-function values. Embedded in the
// device; the device's thread only.
struct GLESDeviceState
{
    enum
    {
        kTextureUnitCount = 32,
        kMaxLights = 8,
    };
    GLApi* api = nullptr;
    // bit 0 world, bit 1 view, bit 2 projection changed since the built-in
    // matrices were last sent.
    uint32_t transformChangeBits = 7;
    TextureUnitGLES textureUnits[kTextureUnitCount];
    int32_t activeUnit = -1;
    int32_t usedUnitCount = 0;
    GLuint samplers[4] = {kGLNoObject, kGLNoObject, kGLNoObject, kGLNoObject};

    const BlendStateGLES* currentBlend = nullptr;
    const DepthStateGLES* currentDepth = nullptr;
    const StencilStateGLES* currentStencil = nullptr;
    const RasterStateGLES* currentRaster = nullptr;
    DeviceStateCache<GfxBlendState, BlendStateGLES> blendStates;
    DeviceStateCache<GfxDepthState, DepthStateGLES> depthStates;
    DeviceStateCache<GfxStencilState, StencilStateGLES> stencilStates;
    DeviceStateCache<GfxRasterState, RasterStateGLES> rasterStates;
    const DepthStateGLES* defaultDepth = nullptr;  // no test, no writes
    const BlendStateGLES* initialBlend = nullptr;  // writes no colour
    float alphaTestReference = -1.0f;
    int32_t stencilReference = -1;

    // Fixed-function values.
    uint32_t lightmapStageMask = 0;
    int32_t lightCount = 0;
    int32_t lightTypes[kMaxLights] = {};
    GLESMaterial material;
    ColorRGBAf constantColor;
    uint8_t colorMaterialMode = 255;
    bool lighting = false;
    bool specular = false;
    bool vertexColorPresent = true;
    uint8_t reservedA = 255;
    uint8_t reservedB = 0;
    bool stateObjectFlag = false;
    // The bound program, its parameter layout and value length (the program
    // code fills them).
    void* currentProgram = nullptr;
    const void* currentParameters = nullptr;
    int32_t currentValueLength = 0;
};

// The running OpenGL ES device's state (null without one).
GLESDeviceState* GetGLESDeviceState();
void SetGLESDeviceState(GLESDeviceState* state);
