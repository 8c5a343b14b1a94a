#include "Runtime/IMGUI/GUIEventQueue.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "Runtime/Allocator/MemoryMacros.h"

void InputEvent::Init()
{
    type = kIgnore;
    mousePosition = Vector2f(0.0f, 0.0f);
    delta = Vector2f(0.0f, 0.0f);
    button = 0;
    modifiers = 0;
    pressure = 0.0f;
    clickCount = 0;
    character = 0;
    keyCode = 0;
    commandName = nullptr;
}

void InputEvent::Release()
{
    if (commandName != nullptr)
        ORVEX_FREE(kMemManager, commandName);
    commandName = nullptr;
}

void InputEvent::CopyFrom(const InputEvent& other)
{
    char* name = nullptr;
    if (other.commandName != nullptr)
    {
        const size_t length = std::strlen(other.commandName) + 1;
        name = static_cast<char*>(ORVEX_MALLOC(kMemManager, length));
        std::memcpy(name, other.commandName, length);
    }
    Release();
    *this = other;
    commandName = name;
}

GUIEventQueue::~GUIEventQueue()
{
    Clear();
    if (m_Events != nullptr)
        ORVEX_FREE(kMemManager, m_Events);
}

void GUIEventQueue::QueueEvent(const InputEvent& event)
{
    if (event.type == InputEvent::kIgnore || event.type == InputEvent::kContextClick)
        return;
    if (m_Count == m_Capacity)
    {
        const size_t capacity = m_Capacity == 0 ? 16 : m_Capacity * 2;
        InputEvent* grown = static_cast<InputEvent*>(ORVEX_MALLOC(kMemManager, capacity * sizeof(InputEvent)));
        if (m_Count != 0)
            std::memcpy(grown, m_Events, m_Count * sizeof(InputEvent));
        if (m_Events != nullptr)
            ORVEX_FREE(kMemManager, m_Events);
        m_Events = grown;
        m_Capacity = capacity;
    }
    InputEvent& slot = m_Events[m_Count++];
    slot.Init();
    slot.CopyFrom(event);
}

void GUIEventQueue::RemoveEvent(size_t index)
{
    if (index >= m_Count)
        return;
    m_Events[index].Release();
    if (index + 1 < m_Count)
        std::memmove(&m_Events[index], &m_Events[index + 1], (m_Count - index - 1) * sizeof(InputEvent));
    --m_Count;
}

void GUIEventQueue::Clear()
{
    for (size_t i = 0; i < m_Count; ++i)
        m_Events[i].Release();
    m_Count = 0;
}

namespace
{
std::mutex& EventRecordLock()
{
    static std::mutex lock;
    return lock;
}
std::unordered_set<const InputEvent*>& LiveEventRecords()
{
    static std::unordered_set<const InputEvent*>* live = new std::unordered_set<const InputEvent*>();
    return *live;
}
}

InputEvent* NewInputEventRecord()
{
    InputEvent* record = new InputEvent();
    record->Init();
    std::lock_guard<std::mutex> guard(EventRecordLock());
    LiveEventRecords().insert(record);
    return record;
}

void DeleteInputEventRecord(InputEvent* record)
{
    if (record == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(EventRecordLock());
        if (LiveEventRecords().erase(record) == 0)
            return;
    }
    record->Release();
    delete record;
}
