#pragma once
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace galvrin
{
struct AvatarMemory;
}

// An animator's recorded frames: compact copies of its working memory with
// their time stamps, appended without bound (capacity 0) or in a ring of
// capacity entries; with capacity -1 (as made) there is no storage and
// recording only warns. Main thread only.
class AvatarPlayback
{
public:
    explicit AvatarPlayback(MemLabelId label) : m_Label(label), m_Frames(label) {}
    virtual ~AvatarPlayback();

    // One frame of the memory, stamped 0 when the buffer is empty and else
    // the cursor frame's time plus deltaTime; a full ring drops its oldest.
    void RecordFrame(const galvrin::AvatarMemory& memory, float deltaTime);
    // The frame to play at time (the last stamped at or before it; the first
    // before them all, the last after them) and its stamp, the cursor moved
    // there; null when empty or when that frame's copy could not be made.
    const galvrin::AvatarMemory* FindFrame(float time, float& frameTime, uint64_t* frameSize = nullptr);
    // The cursor frame's stamp, -1 without one.
    float GetCursorTime() const;

    // Frame storage (no operation of the animator sizes it; tools and tests
    // do): 0 unbounded, n > 0 a ring of n entries, -1 none. Drops the frames.
    void SetFrameCapacity(int32_t capacity);
    int32_t GetStartIndex() const { return m_Start; }
    int32_t GetStopIndex() const { return m_Stop; }
    int32_t GetCursor() const { return m_Cursor; }
    size_t GetFrameCount() const { return m_Frames.size(); }
    float GetFrameTime(size_t index) const { return m_Frames[index].time; }

private:
    struct Frame
    {
        galvrin::AvatarMemory* copy = nullptr;
        uint64_t size = 0;
        float time = 0.0f;
    };
    int32_t Next(int32_t index) const { return m_Capacity > 0 ? (index + 1) % m_Capacity : index + 1; }
    void FreeFrames();

    MemLabelId m_Label;
    dynamic_array<Frame> m_Frames;
    int32_t m_Capacity = -1;
    int32_t m_Start = -1;
    int32_t m_Stop = -1;
    int32_t m_Cursor = -1;
};
