#pragma once
#include <cstddef>
#include <cstdint>
#include <map>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class DataBufferGLES;

// A compute buffer of the OpenGL ES device: shader storage from the buffer
// pool and, when asked for, a 4-byte atomic counter.
struct ComputeBufferGLES
{
    enum
    {
        kFlagIndirectArguments = 1,  // read as draw arguments: needs the command barrier
        kFlagCounterMask = 6,
    };
    DataBufferGLES* data = nullptr;
    DataBufferGLES* counter = nullptr;
    size_t count = 0;
    size_t stride = 0;
    uint32_t flags = 0;
    uint64_t lastWriteSerial = 0;
};

// What shaders wrote and which barriers that needs, the random-write targets
// and the compute buffers. A write only records a serial and a pending
// barrier bit; the barrier is issued once, before the first operation whose
// relevant mask needs it. Kinds 0 to 12 are the GL layer's barrier kinds
// (vertex attribute, element array, uniform, texture fetch, shader image
// access, command, pixel buffer, texture update, buffer update,
// framebuffer, transform feedback, atomic counter, shader storage). The
// device's thread only.
struct ComputeStateGLES
{
    enum
    {
        kBarrierKindCount = 13,
        kBarrierTextureFetch = 3,
        kBarrierShaderImageAccess = 4,
        kBarrierCommand = 5,
        kBarrierTextureUpdate = 7,
        kBarrierBufferUpdate = 8,
        kBarrierFramebuffer = 9,
        kBarrierShaderStorage = 12,
        kRandomWriteSlots = 8,
    };
    // Every kind but command, pixel buffer, texture update and buffer update.
    static constexpr uint32_t kDrawRelevantBarriers = 0x3C2F;

    uint64_t currentSerial = 1;
    uint64_t kindSerials[kBarrierKindCount] = {};
    uint32_t pendingBarriers = 0;   // GL bits
    uint32_t relevantBarriers = kDrawRelevantBarriers;

    struct RandomWriteTarget
    {
        TextureID texture;
        ComputeBufferID buffer;
    };
    RandomWriteTarget randomWrite[kRandomWriteSlots];
    int highestRandomWrite = -1;

    // By handle.
    std::map<uint32_t, ComputeBufferGLES> buffers;
    // Serials of the textures written as images, by texture id.
    std::map<uint32_t, uint64_t> textureWriteSerials;
};
