// OrvexEngine.Event: the wrapper's native record is the GUI runtime's event
// record (Runtime/IMGUI/GUIEventQueue.h). The master event's record becomes
// the GUI state's current one, which it fills for every event; the type a
// script reads is filtered as GUI code without a control sees it.
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Math/Vector2.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// Expects a wrapper that holds no record yet, since the field is overwritten without freeing what
// it held. A null field pointer means there is nowhere to store a record, and none is made.
void Event_Init(ScriptingObjectPtr self)
{
    if (InputEvent** field = ScriptingRecordField<InputEvent>(self))
        *field = NewInputEventRecord();
}

// Can run more than once on the same wrapper: the field is cleared at the end, so a later call
// returns at the null test.
void Event_Cleanup(ScriptingObjectPtr self)
{
    InputEvent** field = ScriptingRecordField<InputEvent>(self);
    if (field == nullptr || *field == nullptr)
        return;
    // The GUI state may still hold this record from Internal_SetNativeEvent. It has to let go
    // before the delete below, or it would go on using freed memory.
    if (GUIState* state = GetGUIStatePtr())
        state->ForgetNativeEvent(*field);
    DeleteInputEventRecord(*field);
    *field = nullptr;
}

int32_t Event_get_type(ScriptingObjectPtr self)
{
    // Kept at 64 bits for the filter. Without a GUI state there is nothing to filter by, and the
    // raw type is narrowed to 32 bits.
    const int64_t type = ScriptingRecord<InputEvent>(self).type;
    GUIState* state = GetGUIStatePtr();
    return state != nullptr ? state->FilterEventType(type) : static_cast<int32_t>(type);
}

void Event_Internal_GetMousePosition(ScriptingObjectPtr self, Vector2f* position)
{
    *position = ScriptingRecord<InputEvent>(self).mousePosition;
}

int32_t Event_get_modifiers(ScriptingObjectPtr self)
{
    return ScriptingRecord<InputEvent>(self).modifiers;
}

uint16_t Event_get_character(ScriptingObjectPtr self)
{
    return ScriptingRecord<InputEvent>(self).character;
}

ScriptingStringPtr Event_get_commandName(ScriptingObjectPtr self)
{
    // A record may carry no command name, so a null pointer is replaced before the managed string
    // is made.
    const char* name = ScriptingRecord<InputEvent>(self).commandName;
    return ScriptingStringNew(name != nullptr ? name : "");
}

int32_t Event_get_keyCode(ScriptingObjectPtr self)
{
    return ScriptingRecord<InputEvent>(self).keyCode;
}

// Takes the record's address itself, not a wrapper, so no wrapper check applies and the cast is
// unchecked: the caller must pass an InputEvent record. Event_Cleanup is the counterpart that
// withdraws it.
void Event_Internal_SetNativeEvent(void* record)
{
    if (GUIState* state = GetGUIStatePtr())
        state->SetNativeEvent(static_cast<InputEvent*>(record));
}
}

void CollectEventBindings(std::vector<InternalCallEntry>& entries)
{
    // Appended at the end, so entries gathered by other collectors stay in place.
    entries.insert(entries.end(), {
                                      InternalCall("OrvexEngine.Event::Init", &Event_Init),
                                      InternalCall("OrvexEngine.Event::Cleanup", &Event_Cleanup),
                                      InternalCall("OrvexEngine.Event::get_type", &Event_get_type),
                                      InternalCall("OrvexEngine.Event::Internal_GetMousePosition",
                                                   &Event_Internal_GetMousePosition),
                                      InternalCall("OrvexEngine.Event::get_modifiers", &Event_get_modifiers),
                                      InternalCall("OrvexEngine.Event::get_character", &Event_get_character),
                                      InternalCall("OrvexEngine.Event::get_commandName", &Event_get_commandName),
                                      InternalCall("OrvexEngine.Event::get_keyCode", &Event_get_keyCode),
                                      InternalCall("OrvexEngine.Event::Internal_SetNativeEvent",
                                                   &Event_Internal_SetNativeEvent),
                                  });
}
