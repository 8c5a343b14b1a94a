#include "Runtime/Camera/CommandBufferLists.h"

#include <new>

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
size_t ListsOffset()
{
    const size_t align = alignof(CommandBufferLists::List);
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

void CommandBufferLists::Clear(int event)
{
    if (List* list = GetList(event))
        list->clear();
}

void CommandBufferLists::ClearAll()
{
    for (int i = 0; i < m_Count; ++i)
        Clear(i);
}
