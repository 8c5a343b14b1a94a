#include "Runtime/IMGUI/GUIEventQueue.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/InitCleanup.h"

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

namespace
{
char* DuplicateCommandName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    const size_t length = std::strlen(name) + 1;
    char* copy = static_cast<char*>(ORVEX_MALLOC(kMemManager, length));
    std::memcpy(copy, name, length);
    return copy;
}

StaticObjectHolder<GUIEventManager> g_GUIEventManager(kMemManager, "GUIEventManager", "GUI");
}

void InputEvent::CopyValuesFrom(const InputEvent& other)
{
    type = other.type;
    mousePosition = other.mousePosition;
    delta = other.delta;
    button = other.button;
    modifiers = other.modifiers;
    pressure = other.pressure;
    clickCount = other.clickCount;
    character = other.character;
    keyCode = other.keyCode;
}

InputEvent::InputEvent(const InputEvent& other)
{
    CopyValuesFrom(other);
    commandName = DuplicateCommandName(other.commandName);
}

InputEvent& InputEvent::operator=(const InputEvent& other)
{
    if (this == &other)
        return *this;
    char* name = DuplicateCommandName(other.commandName);
    Release();
    CopyValuesFrom(other);
    commandName = name;
    return *this;
}

InputEvent::InputEvent(InputEvent&& other) noexcept : InputEvent()
{
    *this = static_cast<InputEvent&&>(other);
}

InputEvent& InputEvent::operator=(InputEvent&& other) noexcept
{
    if (this == &other)
        return *this;
    Release();
    CopyValuesFrom(other);
    commandName = other.commandName;
    other.commandName = nullptr;
    return *this;
}

GUIEventManager& GetGUIEventManager()
{
    g_GUIEventManager.EnsureCreated();
    return *g_GUIEventManager;
}

void GUIEventManager::QueueEvent(const InputEvent& event)
{
    if (event.type == InputEvent::kIgnore || event.type == InputEvent::kContextClick)
        return;
    m_Events.push_back(event);
}

void GUIEventManager::RemoveEvent(size_t index)
{
    if (index >= m_Events.size())
        return;
    m_Events[index].Release();
    m_Events.erase(m_Events.begin() + static_cast<std::ptrdiff_t>(index));
}

void GUIEventManager::ClearEvents()
{
    for (InputEvent& event : m_Events)
        event.Release();
    m_Events.clear();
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
