#pragma once
// Copies between the managed wrappers of four engine classes and their native
// values, the conversion of managed strings to native text, and the GUI
// style's after-read call. A wrapper (AnimationCurve, Gradient, RectOffset,
// GUIStyle) holds in its first instance field a pointer to its native value,
// which its parameterless constructor made and the native side owns.
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Utilities/TempString.h"

class Gradient;
struct GUIStyle;
struct RectOffset;
template<class T>
class AnimationCurveTpl;
typedef AnimationCurveTpl<float> AnimationCurve;

// For GUIStyle, RectOffset, Gradient and AnimationCurve. Each first makes
// sure the slot (a managed field or array element, or a copy of one) holds a
// wrapper: a null slot receives a new object of the class, constructed.
// EngineClassToNative copies the wrapper's native value into native,
// EngineClassToManaged copies native into the wrapper's native value. A
// wrapper without a native value copies nothing.
template<class T>
void EngineClassToNative(ScriptingClassPtr klass, ScriptingObjectPtr* slot, T& native);
template<class T>
void EngineClassToManaged(ScriptingClassPtr klass, const T& native, ScriptingObjectPtr* slot);

// The native value a wrapper holds (null for null, or when it holds none).
void* GetWrappedNativeValue(ScriptingObjectPtr wrapper);
template<class T>
T* GetWrappedNative(ScriptingObjectPtr wrapper)
{
    return static_cast<T*>(GetWrappedNativeValue(wrapper));
}

// The string's UTF-8 text up to its first NUL character; empty for null.
void AssignScriptingString(ScriptingStringPtr string, TempString& native);
// A new managed string of the text up to its first NUL; an empty one for
// text that is not UTF-8.
ScriptingStringPtr NewScriptingStringFromText(const TempString& text);

// Calls the style's "InternalOnAfterDeserialize" when OrvexEngine.GUIStyle
// (or a base) has one; what it throws is logged.
void CallOnAfterDeserialize(ScriptingObjectPtr style);
