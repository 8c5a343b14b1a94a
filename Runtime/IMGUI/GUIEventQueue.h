#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>

#include "Runtime/Math/Vector2.h"

// The immediate-mode GUI's event record, as the platform layer fills it,
// the GUI synthesises it (repaint, layout) and managed Events hold it.
// Positions have their origin at the top left. Copies own a command name
// each; Release (or an assignment over it) frees one.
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
        kDragUpdated = 9,
        kDragPerform = 10,
        kIgnore = 11,
        // A control took the event.
        kUsed = 12,
        kValidateCommand = 13,
        kExecuteCommand = 14,
        kDragExited = 15,
        kContextClick = 16,
    };

    int64_t type;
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

    InputEvent() { Init(); }
    // Every field, with a command name of its own.
    InputEvent(const InputEvent& other);
    // Every field; the old command name is freed, the source's duplicated.
    InputEvent& operator=(const InputEvent& other);
    // The source's command name moves over (the source keeps none): what the
    // queue's erase shifts and frees owns nothing twice.
    InputEvent(InputEvent&& other) noexcept;
    InputEvent& operator=(InputEvent&& other) noexcept;

    // Type 11 (ignore) with everything else zero and no command name (an
    // existing one is not freed).
    void Init();
    // Frees the command name.
    void Release();

private:
    // Every field but the command name.
    void CopyValuesFrom(const InputEvent& other);
};

// The records of managed Event wrappers: made initialised (type ignore) and
// listed while they live, as the style records are (GUIStyle.h); deleting
// one releases its command name. Any thread; a lock of its own, taken last.
InputEvent* NewInputEventRecord();
void DeleteInputEventRecord(InputEvent* record);

// The events queued for the next GUI pass, in arrival order: one instance
// ("GUIEventManager", made by the start-up registry, destroyed at clean-up).
// Queuing copies the event; ignored (11) and context-click (16) events are
// dropped. The player loop clears it at the end of every frame. Main thread.
class GUIEventManager
{
public:
    GUIEventManager() = default;
    ~GUIEventManager() { ClearEvents(); }
    GUIEventManager(const GUIEventManager&) = delete;
    GUIEventManager& operator=(const GUIEventManager&) = delete;

    void QueueEvent(const InputEvent& event);
    // Releases and removes every queued event.
    void ClearEvents();
    // Releases the event and closes the gap (a used event leaves the queue).
    void RemoveEvent(size_t index);

    size_t GetCount() const { return m_Events.size(); }
    const InputEvent& GetEvent(size_t index) const { return m_Events[index]; }

private:
    std::deque<InputEvent> m_Events;
};

GUIEventManager& GetGUIEventManager();
