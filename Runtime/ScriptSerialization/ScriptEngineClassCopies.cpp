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

template<class T>
void EngineClassToNative(ScriptingClassPtr klass, ScriptingObjectPtr* slot, T& native)
{
    if (const T* wrapped = GetWrappedNative<T>(WrapperInSlot(klass, slot)))
        native = *wrapped;
}

template<class T>
void EngineClassToManaged(ScriptingClassPtr klass, const T& native, ScriptingObjectPtr* slot)
{
    if (T* wrapped = GetWrappedNative<T>(WrapperInSlot(klass, slot)))
        *wrapped = native;
}

#define ORVEX_ENGINE_CLASS_COPIES(T)                                                                  \
    template void EngineClassToNative<T>(ScriptingClassPtr, ScriptingObjectPtr*, T&);                 \
    template void EngineClassToManaged<T>(ScriptingClassPtr, const T&, ScriptingObjectPtr*);
ORVEX_ENGINE_CLASS_COPIES(GUIStyle)
ORVEX_ENGINE_CLASS_COPIES(RectOffset)
ORVEX_ENGINE_CLASS_COPIES(Gradient)
ORVEX_ENGINE_CLASS_COPIES(AnimationCurve)
#undef ORVEX_ENGINE_CLASS_COPIES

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
    // The text ends at its first NUL, as a C string would.
    const void* nul = std::memchr(text.data(), '\0', text.size());
    const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
    if (ScriptingStringPtr string = ScriptingStringNewLength(text.data(), length))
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
