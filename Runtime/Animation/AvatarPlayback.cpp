/*
 * Keeps time-stamped copies of an animator's memory and finds the one to show at a given time.
 * Recording advances the cursor, sets the stop index there and moves the start index on when a
 * full ring reaches it. Lookup walks from start to stop and leaves the cursor on its answer, so
 * the next recording continues from that frame's stamp. SetFrameCapacity has to come first, as
 * recording stores nothing while the capacity is -1.
 */
#include "Runtime/Animation/AvatarPlayback.h"

#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Galvrin/AnimatorMemoryCopy.h"
#include "Runtime/Logging/LogAssert.h"

AvatarPlayback::~AvatarPlayback()
{
    FreeFrames();
}

void AvatarPlayback::FreeFrames()
{
    galvrin::memory::GalvrinAllocator allocator(m_Label);
    for (Frame& frame : m_Frames)
    {
        if (frame.copy != nullptr)
            allocator.Deallocate(frame.copy);
        frame = Frame();
    }
}

void AvatarPlayback::SetFrameCapacity(int32_t capacity)
{
    FreeFrames();
    m_Frames.clear();
    m_Capacity = capacity < -1 ? -1 : capacity;
    // A ring records into entries that exist.
    if (m_Capacity > 0)
        m_Frames.resize_initialized(static_cast<size_t>(m_Capacity), Frame());
    m_Start = m_Stop = m_Cursor = -1;
}

void AvatarPlayback::RecordFrame(const galvrin::AvatarMemory& memory, float deltaTime)
{
    if (m_Capacity == -1)
    {
        LogMessage("Could not record Animator. Frame allocation has failed.", 0, "", __LINE__, kLogModeWarning, 0);
        return;
    }
    // Taken before the cursor moves; the first frame ignores deltaTime, so three recordings 0.5
    // apart are stamped 0, 0.5 and 1.
    const float time = m_Start == -1 ? 0.0f : GetCursorTime() + deltaTime;
    galvrin::memory::GalvrinAllocator allocator(m_Label);
    Frame frame;
    frame.time = time;
    // A copy that cannot be had leaves an empty entry with its stamp.
    frame.copy = galvrin::CopyAnimatorMemory(memory, allocator, frame.size);
    if (frame.copy == nullptr)
        frame.size = 0;
    const bool wasEmpty = m_Start == -1;
    m_Cursor = Next(m_Cursor);
    // With capacity 3, the fourth recording brings the cursor from 2 back to 0, where the start
    // is, so the start moves to 1.
    if (wasEmpty || m_Cursor == m_Start)
        m_Start = Next(m_Start);
    m_Stop = m_Cursor;
    if (m_Capacity == 0)
    {
        m_Frames.push_back(frame);
        return;
    }
    Frame& slot = m_Frames[static_cast<size_t>(m_Cursor)];
    if (slot.copy != nullptr)
        allocator.Deallocate(slot.copy);
    slot = frame;
}

const galvrin::AvatarMemory* AvatarPlayback::FindFrame(float time, float& frameTime, uint64_t* frameSize)
{
    if (m_Start == -1 || m_Frames.empty())
        return nullptr;
    int32_t answer = m_Stop;
    // At most one lap of the ring.
    for (int32_t index = m_Start, visited = 0; visited < static_cast<int32_t>(m_Frames.size());
         index = Next(index), ++visited)
    {
        if (m_Frames[static_cast<size_t>(index)].time > time)
        {
            // The frame before index is the last one not past time; in a ring of 4, index 0 steps
            // back to (0 + 4 - 1) % 4 = 3.
            answer = index == m_Start ? m_Start : (m_Capacity > 0 ? (index + m_Capacity - 1) % m_Capacity : index - 1);
            break;
        }
        if (index == m_Stop)
            break;
    }
    m_Cursor = answer;
    const Frame& frame = m_Frames[static_cast<size_t>(answer)];
    frameTime = frame.time;
    if (frameSize != nullptr)
        *frameSize = frame.size;
    return frame.copy;
}

float AvatarPlayback::GetCursorTime() const
{
    return m_Cursor == -1 || static_cast<size_t>(m_Cursor) >= m_Frames.size() ? -1.0f
                                                                             : m_Frames[static_cast<size_t>(m_Cursor)].time;
}
