/*
 * Lays out a header and its lists in a single allocation, then keeps reference counts in step with
 * list contents. Add takes one reference per entry, and Remove and Clear give it back. GetList is
 * the shared range check, so the per-event calls do nothing for an event outside 0 to count - 1.
 */
#include "Runtime/Camera/CommandBufferLists.h"

#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/RenderingCommandBuffer.h"

namespace
{
size_t ListsOffset()
{
    const size_t align = alignof(CommandBufferLists::List);
    // Rounds the header size up to the lists' alignment: a 12-byte header with alignment 8 gives
    // 19 / 8 * 8 = 16.
    return (sizeof(CommandBufferLists) + align - 1) / align * align;
}
}

CommandBufferLists* CommandBufferLists::Create(int count)
{
    if (count < 1)
        return nullptr;
    const size_t bytes = ListsOffset() + static_cast<size_t>(count) * sizeof(List);
    char* block = static_cast<char*>(ORVEX_MALLOC(kMemRenderer, bytes));
    List* lists = reinterpret_cast<List*>(block + ListsOffset());
    for (int i = 0; i < count; ++i)
        ::new (static_cast<void*>(lists + i)) List(kMemRenderer);
    return ::new (static_cast<void*>(block)) CommandBufferLists(count, lists);
}

void CommandBufferLists::Destroy(CommandBufferLists* lists)
{
    if (lists == nullptr)
        return;
    // References still held go with the block.
    lists->ClearAll();
    // Placement new built the lists, so their destructors are run by hand, while the header
    // holding the count and pointer is still alive.
    for (int i = 0; i < lists->m_Count; ++i)
        lists->m_Lists[i].~List();
    lists->~CommandBufferLists();
    ORVEX_FREE(kMemRenderer, lists);
}

CommandBufferLists::List* CommandBufferLists::GetList(int event)
{
    return event >= 0 && event < m_Count ? &m_Lists[event] : nullptr;
}

const CommandBufferLists::List* CommandBufferLists::GetList(int event) const
{
    return event >= 0 && event < m_Count ? &m_Lists[event] : nullptr;
}

size_t CommandBufferLists::GetTotalCount() const
{
    size_t total = 0;
    for (int i = 0; i < m_Count; ++i)
        total += m_Lists[i].size();
    return total;
}

void CommandBufferLists::Add(int event, RenderingCommandBuffer* buffer)
{
    List* list = GetList(event);
    if (list == nullptr || buffer == nullptr)
        return;
    // Retained per call, so a buffer added twice holds two references and runs twice.
    buffer->Retain();
    list->push_back(buffer);
}

void CommandBufferLists::Remove(int event, RenderingCommandBuffer* buffer)
{
    List* list = GetList(event);
    if (list == nullptr)
        return;
    // Walking backwards keeps the unvisited indices valid after an erase: removing A from A, B, A
    // erases index 2, then 0, leaving B.
    for (size_t i = list->size(); i > 0; --i)
        if ((*list)[i - 1] == buffer)
        {
            list->erase(list->begin() + (i - 1));
            buffer->Release();
        }
}

void CommandBufferLists::Clear(int event)
{
    List* list = GetList(event);
    if (list == nullptr)
        return;
    // Taken whole first: a release may end the last reference.
    List buffers(kMemRenderer);
    // Code reached from a release finds this list already empty; the old storage is freed with the
    // local.
    buffers.swap(*list);
    list->clear();
    for (RenderingCommandBuffer* buffer : buffers)
        if (buffer != nullptr)
            buffer->Release();
}

void CommandBufferLists::Execute(int event, GlobalShaderState& globals) const
{
    const List* list = GetList(event);
    if (list == nullptr)
        return;
    for (size_t i = 0; i < list->size(); ++i)
        if (RenderingCommandBuffer* buffer = (*list)[i])
            buffer->Execute(globals);
}

void CommandBufferLists::ReleaseTemporaries() const
{
    for (int i = 0; i < m_Count; ++i)
        for (RenderingCommandBuffer* buffer : m_Lists[i])
            if (buffer != nullptr)
                buffer->ReleaseTemporaries();
}

void CommandBufferLists::ClearAll()
{
    for (int i = 0; i < m_Count; ++i)
        Clear(i);
}
