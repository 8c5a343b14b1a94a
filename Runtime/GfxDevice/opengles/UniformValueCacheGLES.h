#pragma once
#include <cstdint>
#include <cstring>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;
class GLApi;
class GpuProgramParameters;

// The last value sent to each single-row, non-array uniform location of a
// GLSL program, 16 bytes a slot: a vector uniform reaches GL only when its
// bits changed. Slots start as 0xFF bytes (no real value has that pattern).
// The thread that owns the GL context only.
class UniformValueCacheGLES
{
public:
    UniformValueCacheGLES() = default;
    ~UniformValueCacheGLES() { Destroy(); }
    UniformValueCacheGLES(const UniformValueCacheGLES&) = delete;
    UniformValueCacheGLES& operator=(const UniformValueCacheGLES&) = delete;

    // Slots up to the largest location of the table's single-row,
    // non-array value parameters (and the two minimums; -1 for none). The
    // values go through api.
    void Create(GLApi& api, const GpuProgramParameters& parameters, int minimumLocationA, int minimumLocationB);
    void Destroy();

    // The first N floats of values to the location when they differ from
    // the cached ones; integers truncated toward zero for an integer
    // uniform. A location outside the slots is sent every time.
    void Set1(bool isInteger, int location, const float* values) { Set(1, isInteger, location, values); }
    void Set2(bool isInteger, int location, const float* values) { Set(2, isInteger, location, values); }
    void Set3(bool isInteger, int location, const float* values) { Set(3, isInteger, location, values); }
    void Set4(bool isInteger, int location, const float* values) { Set(4, isInteger, location, values); }

    int GetSlotCount() const { return m_SlotCount; }

private:
    // Inline: an unchanged value costs a compare of a fixed size.
    void Set(int count, bool isInteger, int location, const float* values)
    {
        if (static_cast<unsigned>(location) < static_cast<unsigned>(m_SlotCount))
        {
            uint32_t* slot = m_Slots + size_t(location) * 4;
            const size_t bytes = size_t(count) * 4;
            if (std::memcmp(slot, values, bytes) == 0)
                return;
            std::memcpy(slot, values, bytes);
        }
        Send(count, isInteger, location, values);
    }
    void Send(int count, bool isInteger, int location, const float* values);

    GLApi* m_Api = nullptr;
    uint32_t* m_Slots = nullptr;  // four words a slot
    int m_SlotCount = 0;
};

// Points the shader's vertex inputs at their channels' streams before a
// draw: inputs names which channel feeds each input (targets 0 to 27),
// layout is the declaration's eight channels, streams the draw's vertex
// streams. A channel on the stream just past the last reads the device's
// default-channel stream sized for defaultVertexCount (none when 0).
// Locations the draw does not use (but 0) are disabled.
void SetupVertexAttributes(GfxDevice& device, GLApi& api, const ChannelAssignments& inputs,
                           const ChannelInfo* layout, const VertexStreamSource* streams, int streamCount,
                           uint32_t defaultVertexCount);
