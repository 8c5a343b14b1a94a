#include "Runtime/ScriptSerialization/ScriptEngineClassCopies.h"

#include <cstring>
#include <string>

#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/ScriptSerialization/ScriptFieldSelection.h"

namespace
{
ScriptingObjectPtr WrapperInSlot(ScriptingClassPtr klass, ScriptingObjectPtr* slot)
{
    if (*slot == nullptr)
        *slot = NewScriptFieldObject(klass, true);
    return *slot;
}

template<class T>
void CopyToNative(ScriptingClassPtr klass, ScriptingObjectPtr* slot, T& native)
{
    if (const T* wrapped = GetWrappedNative<T>(WrapperInSlot(klass, slot)))
        native = *wrapped;
}

template<class T>
void CopyToManaged(ScriptingClassPtr klass, const T& native, ScriptingObjectPtr* slot)
{
    if (T* wrapped = GetWrappedNative<T>(WrapperInSlot(klass, slot)))
        *wrapped = native;
}

// The first instance field, from the root class down.
const mrt::FieldDef* FirstInstanceField(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    if (const mrt::FieldDef* inBase = FirstInstanceField(klass->parent))
        return inBase;
    for (int i = 0; i < klass->fieldCount; ++i)
        if ((klass->fields[i].flags & mrt::kFieldAttrStatic) == 0)
            return &klass->fields[i];
    return nullptr;
}
}

void* GetWrappedNativeValue(ScriptingObjectPtr wrapper)
{
    if (wrapper == nullptr)
        return nullptr;
    const mrt::FieldDef* field = FirstInstanceField(wrapper->klass);
    if (field == nullptr || field->offset < 16 || field->offset + 8 > wrapper->klass->instanceSize)
        return nullptr;
    void* native = nullptr;
    std::memcpy(&native, reinterpret_cast<const char*>(wrapper) + field->offset, sizeof(native));
    return native;
}

void GUIStyleToNative(ScriptingClassPtr klass, ScriptingObjectPtr* slot, GUIStyle& native)
{
    CopyToNative(klass, slot, native);
}
void GUIStyleToManaged(ScriptingClassPtr klass, const GUIStyle& native, ScriptingObjectPtr* slot)
{
    CopyToManaged(klass, native, slot);
}
void RectOffsetToNative(ScriptingClassPtr klass, ScriptingObjectPtr* slot, RectOffset& native)
{
    CopyToNative(klass, slot, native);
}
void RectOffsetToManaged(ScriptingClassPtr klass, const RectOffset& native, ScriptingObjectPtr* slot)
{
    CopyToManaged(klass, native, slot);
}
void GradientToNative(ScriptingClassPtr klass, ScriptingObjectPtr* slot, Gradient& native)
{
    CopyToNative(klass, slot, native);
}
void GradientToManaged(ScriptingClassPtr klass, const Gradient& native, ScriptingObjectPtr* slot)
{
    CopyToManaged(klass, native, slot);
}
void AnimationCurveToNative(ScriptingClassPtr klass, ScriptingObjectPtr* slot, AnimationCurve& native)
{
    CopyToNative(klass, slot, native);
}
void AnimationCurveToManaged(ScriptingClassPtr klass, const AnimationCurve& native, ScriptingObjectPtr* slot)
{
    CopyToManaged(klass, native, slot);
}

void AssignScriptingString(ScriptingStringPtr string, TempString& native)
{
    if (string == nullptr)
    {
        native.clear();
        return;
    }
    const std::string text = ScriptingStringToUTF8(string);
    native.assign(text.c_str());
}

ScriptingStringPtr NewScriptingStringFromText(const TempString& text)
{
    if (ScriptingStringPtr string = ScriptingStringNew(text.c_str()))
        return string;
    return ScriptingStringNewLength("", 0);
}

void CallOnAfterDeserialize(ScriptingObjectPtr style)
{
    const WellKnownScriptingClasses& known = GetScriptSerializationClasses();
    if (style == nullptr || known.guiStyle == nullptr)
        return;
    ScriptingMethodPtr method = ScriptingClassFindMethod(known.guiStyle, "InternalOnAfterDeserialize", 0, 0);
    if (method == nullptr)
        return;
    ScriptingInvocationNoArgs invocation(method);
    invocation.SetObject(style);
    invocation.Invoke();
}
