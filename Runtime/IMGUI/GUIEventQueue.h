#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Math/Vector2.h"

// The immediate-mode GUI's event record, as the platform layer fills it.
// Positions have their origin at the top left.
struct InputEvent
{
    enum Type
    {
        kMouseDown = 0,
        kMouseUp = 1,
        kMouseMove = 2,
        kMouseDrag = 3,
        kKeyDown = 4,
        kKeyUp = 5,
        kScrollWheel = 6,
        kRepaint = 7,
        kLayout = 8,
        kIgnore = 11,
        // A control took the event.
        kUsed = 12,
        kContextClick = 16,
    };

    int32_t type;
    Vector2f mousePosition;
    Vector2f delta;
    uint32_t button;
    int32_t modifiers;
    float pressure;
    int32_t clickCount;
    uint16_t character;
    uint16_t keyCode;
    // Owned, NUL-terminated, or null.
    char* commandName;

    // Type 11 (ignore) with everything else zero and no command name.
    void Init();
    // Frees the command name.
    void Release();
    // This record becomes a copy of other, with a command name of its own.
    void CopyFrom(const InputEvent& other);
};

// The records of managed Event wrappers: made initialised (type ignore) and
// listed while they live, as the style records are (GUIStyle.h); deleting
// one releases its command name. Any thread; a lock of its own, taken last.
InputEvent* NewInputEventRecord();
void DeleteInputEventRecord(InputEvent* record);

// The events queued for the next GUI pass. Queuing copies the event; ignored
// (11) and context-click (16) events are dropped. Once its storage has grown to a
// frame's worth of events, queuing allocates only for command names.
class GUIEventQueue
{
public:
    GUIEventQueue() = default;
    ~GUIEventQueue();
    GUIEventQueue(const GUIEventQueue&) = delete;
    GUIEventQueue& operator=(const GUIEventQueue&) = delete;

    void QueueEvent(const InputEvent& event);
    // Releases every queued event; the storage stays for the next frame.
    void Clear();
    // Releases the event and closes the gap (a used event leaves the queue).
    void RemoveEvent(size_t index);

    size_t GetCount() const { return m_Count; }
    const InputEvent& GetEvent(size_t index) const { return m_Events[index]; }

private:
    InputEvent* m_Events = nullptr;
    size_t m_Count = 0;
    size_t m_Capacity = 0;
};
