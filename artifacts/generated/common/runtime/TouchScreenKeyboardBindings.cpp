// OrvexEngine.TouchScreenKeyboard: the wrapper's m_Ptr is the shell's native
// keyboard object (Classes/UI/Keyboard.h). Destroy is also the finaliser's
// call, so it never raises and frees the object once.
#include "Classes/UI/Keyboard.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"

namespace
{
void TouchScreenKeyboard_Destroy(ScriptingObjectPtr self)
{
    DeleteScriptingRecord<KeyboardOnScreen>(self);
}
}

void CollectTouchScreenKeyboardBindings(std::vector<InternalCallEntry>& entries)
{
    entries.push_back(InternalCall("OrvexEngine.TouchScreenKeyboard::Destroy", &TouchScreenKeyboard_Destroy));
}
