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

// Each first makes sure the slot (a managed field or array element, or a copy
// of one) holds a wrapper: a null slot receives a new object of the class,
// constructed. ToNative copies the wrapper's native value into native,
// ToManaged copies native into the wrapper's native value. A wrapper without
// a native value copies nothing.
void GUIStyleToNative(ScriptingClassPtr klass, ScriptingObjectPtr* slot, GUIStyle& native);
void GUIStyleToManaged(ScriptingClassPtr klass, const GUIStyle& native, ScriptingObjectPtr* slot);
void RectOffsetToNative(ScriptingClassPtr klass, ScriptingObjectPtr* slot, RectOffset& native);
void RectOffsetToManaged(ScriptingClassPtr klass, const RectOffset& native, ScriptingObjectPtr* slot);
void GradientToNative(ScriptingClassPtr klass, ScriptingObjectPtr* slot, Gradient& native);
void GradientToManaged(ScriptingClassPtr klass, const Gradient& native, ScriptingObjectPtr* slot);
void AnimationCurveToNative(ScriptingClassPtr klass, ScriptingObjectPtr* slot, AnimationCurve& native);
void AnimationCurveToManaged(ScriptingClassPtr klass, const AnimationCurve& native, ScriptingObjectPtr* slot);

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
