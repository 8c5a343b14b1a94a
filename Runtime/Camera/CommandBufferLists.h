#pragma once
#include <cstddef>

#include "Runtime/Utilities/dynamic_array.h"

class RenderingCommandBuffer;
struct GlobalShaderState;

// The command buffers attached to a camera (one list per camera event) or a
// light (one per light event): one block holding the count and that many
// lists, each under the renderer label and empty at creation. Each list holds
// one reference to every buffer in it. Main thread.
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
    // Releases what the lists still hold, frees their storage and the block;
    // nothing for null.
    static void Destroy(CommandBufferLists* lists);

    CommandBufferLists(const CommandBufferLists&) = delete;
    CommandBufferLists& operator=(const CommandBufferLists&) = delete;

    int GetCount() const { return m_Count; }
    // Out-of-range events have no list (null).
    List* GetList(int event);
    const List* GetList(int event) const;
    size_t GetTotalCount() const;
    // Appends the buffer to the event's list, taking a reference; nothing
    // for null or an event without a list.
    void Add(int event, RenderingCommandBuffer* buffer);
    // Every entry of the buffer in the event's list, each reference released.
    void Remove(int event, RenderingCommandBuffer* buffer);
    // Releases every buffer of the event's list and frees its storage.
    void Clear(int event);
    void ClearAll();
    // Executes the event's buffers in list order.
    void Execute(int event, GlobalShaderState& globals) const;
    // Every buffer of every list gives its temporaries back.
    void ReleaseTemporaries() const;

private:
    CommandBufferLists(int count, List* lists) : m_Count(count), m_Lists(lists) {}
    ~CommandBufferLists() = default;

    int m_Count;
    List* m_Lists;  // m_Count lists, in the same block after this header
};
