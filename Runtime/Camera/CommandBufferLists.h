#pragma once
#include <cstddef>

#include "Runtime/Utilities/dynamic_array.h"

class RenderingCommandBuffer;

// The command buffers attached to a camera (one list per camera event) or a
// light (one per light event): one block holding the count and that many
// lists, each under the renderer label and empty at creation. Main thread.
class CommandBufferLists
{
public:
    enum
    {
        kCameraEventCount = 23,
        kLightEventCount = 4
    };
    typedef dynamic_array<RenderingCommandBuffer*> List;

    // Null for a count below 1.
    static CommandBufferLists* Create(int count);
    // Frees every list's storage and the block; nothing for null.
    static void Destroy(CommandBufferLists* lists);

    CommandBufferLists(const CommandBufferLists&) = delete;
    CommandBufferLists& operator=(const CommandBufferLists&) = delete;

    int GetCount() const { return m_Count; }
    // Out-of-range events have no list (null).
    List* GetList(int event);
    const List* GetList(int event) const;
    size_t GetTotalCount() const;
    // Empties the event's list and frees its storage (there is no buffer
    // class yet whose references it would release).
    void Clear(int event);
    void ClearAll();

private:
    CommandBufferLists(int count, List* lists) : m_Count(count), m_Lists(lists) {}
    ~CommandBufferLists() = default;

    int m_Count;
    List* m_Lists;  // m_Count lists, in the same block after this header
};
