// OrvexEngine.TouchScreenKeyboard: the wrapper's m_Ptr is the shell's native
// keyboard object (Classes/UI/Keyboard.h). Destroy is also the finaliser's
// call, so it never raises and frees the object once.
#include "Classes/UI/Keyboard.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"

namespace
{
void TouchScreenKeyboard_Destroy(ScriptingObjectPtr self)
{
    KeyboardOnScreen** field = ScriptingRecordField<KeyboardOnScreen>(self);
    if (field == nullptr || *field == nullptr)
        return;
    ORVEX_DELETE(*field, kMemDefault);
    *field = nullptr;
}
}

void CollectTouchScreenKeyboardBindings(std::vector<InternalCallEntry>& entries)
{
    entries.push_back(InternalCall("OrvexEngine.TouchScreenKeyboard::Destroy", &TouchScreenKeyboard_Destroy));
}
