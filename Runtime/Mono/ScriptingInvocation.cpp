/*
 * Builds the argument block of a call from native code into a managed method, makes the call and
 * reads its outcome. Each Add fills kind and pointer at the same index; InvokeChecked hands the
 * pointer array to Call, and what the method threw comes back through KeepException. A body that
 * receives the pointer array can get the whole block back with FromPointers. Method and arguments,
 * in parameter order, must be in place before the call.
 */
#include "Runtime/Mono/ScriptingInvocation.h"

#include <cstddef>
#include <cstring>

#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingObjects.h"

// ---- ScriptingArguments

void ScriptingArguments::Add(Kind kind, void* pointer)
{
    if (m_Count >= kMaxArguments)
        return;
    m_Kinds[m_Count] = kind;
    m_Pointers[m_Count] = pointer;
    ++m_Count;
}

void ScriptingArguments::AddValue(Kind kind, int32_t bits)
{
    if (m_Count >= kMaxArguments)
        return;
    // The count is tested before this write because slot 10 would lie past the array; the test
    // inside Add would come too late.
    m_Values[m_Count] = bits;
    // The address points into this block itself, so the block must outlive the call, and a copy of
    // it would still point at the first block's slots.
    Add(kind, &m_Values[m_Count]);
}

void ScriptingArguments::AddBoolean(bool value)
{
    AddValue(kBoolean, value ? 1 : 0);
}

void ScriptingArguments::AddInt(int32_t value)
{
    AddValue(kInt, value);
}

void ScriptingArguments::AddFloat(float value)
{
    int32_t bits;
    // Keeps the bit pattern without converting: 1.0f is stored as 0x3F800000. GetInt answers 0 for
    // it, since its kind is kFloat.
    std::memcpy(&bits, &value, sizeof(bits));
    AddValue(kFloat, bits);
}

void ScriptingArguments::AddString(const char* text)
{
    // Tested here as well as in Add, so that no managed string is made for an argument that would
    // be dropped.
    if (m_Count < kMaxArguments)
        Add(kString, ScriptingStringNew(text));
}

void ScriptingArguments::AddString(const std::string& text)
{
    if (m_Count < kMaxArguments)
        Add(kString, ScriptingStringNewLength(text.data(), text.size()));
}

void ScriptingArguments::AddObject(ScriptingObjectPtr object)
{
    Add(kObject, object);
}

void ScriptingArguments::AddStructData(void* data)
{
    Add(kStructData, data);
}

void ScriptingArguments::AddArray(ScriptingArrayPtr array)
{
    Add(kArray, array);
}

void ScriptingArguments::AdjustArgumentCount(ScriptingMethodPtr method)
{
    const int parameters = ScriptingMethodGetParamCount(method);
    // Three arguments for a method with one parameter leave a count of 1. The dropped entries stay
    // in the arrays, but the getters by index no longer reach them.
    if (method != nullptr && parameters < m_Count)
        m_Count = parameters;
}

bool ScriptingArguments::MatchesParameterCount(ScriptingMethodPtr method) const
{
    return method != nullptr && ScriptingMethodGetParamCount(method) == m_Count;
}

int32_t ScriptingArguments::GetKind(int index) const
{
    return index >= 0 && index < m_Count ? m_Kinds[index] : -1;
}

bool ScriptingArguments::IsObject(int index) const
{
    const int32_t kind = GetKind(index);
    return kind == kString || kind == kObject || kind == kArray;
}

int32_t ScriptingArguments::GetInt(int index) const
{
    const int32_t kind = GetKind(index);
    // An index outside the count has kind -1, which fails both tests before m_Values is read.
    return kind == kInt || kind == kBoolean ? m_Values[index] : 0;
}

ScriptingObjectPtr ScriptingArguments::GetObject(int index) const
{
    return IsObject(index) ? static_cast<ScriptingObjectPtr>(m_Pointers[index]) : nullptr;
}

void* ScriptingArguments::GetPointer(int index) const
{
    return GetKind(index) >= 0 ? m_Pointers[index] : nullptr;
}

const ScriptingArguments& ScriptingArguments::FromPointers(void* const* pointers)
{
    static const ScriptingArguments empty;
    if (pointers == nullptr)
        return empty;
    // Steps back from the array to the block that contains it: ten 32-bit values come first, so 40
    // bytes with 8-byte pointers. The pointer must therefore be to element 0.
    return *reinterpret_cast<const ScriptingArguments*>(reinterpret_cast<const char*>(pointers) -
                                                         offsetof(ScriptingArguments, m_Pointers));
}

// ---- ScriptingInvocationNoArgs

void ScriptingInvocationNoArgs::KeepException(ScriptingObjectPtr thrown)
{
    m_Exception = thrown;
    if (m_LogException)
        LogScriptingException(thrown, m_ObjectInstanceID, "");
}

ScriptingObjectPtr ScriptingInvocationNoArgs::InvokeIfValid()
{
    // Null can mean not called, threw, or no result. A refused call also leaves the exception of
    // an earlier call in place.
    return Check() ? Invoke() : nullptr;
}

// ---- ScriptingInvocation

ScriptingInvocation::ScriptingInvocation(ScriptingObjectPtr target, const char* methodName)
{
    ScriptingClassPtr klass = ScriptingObjectGetClass(target);
    if (klass != nullptr && methodName != nullptr)
        m_Method = ScriptingClassGetMethod(klass, methodName, -1);
    m_Object = target;
}

ScriptingInvocation::ScriptingInvocation(ScriptingClassPtr klass, const char* methodName)
{
    if (klass != nullptr && methodName != nullptr)
        m_Method = ScriptingClassGetMethod(klass, methodName, -1);
}

ScriptingInvocation::ScriptingInvocation(const char* assemblyName, const char* nameSpace, const char* className,
                                         const char* methodName)
{
    m_Method = FindScriptingMethod(assemblyName, nameSpace, className, methodName);
}

ScriptingObjectPtr ScriptingInvocation::InvokeChecked(ScriptingObjectPtr* exception)
{
    return Call(m_Arguments.GetPointers(), exception);
}

bool ScriptingInvocation::Check() const
{
    return m_Arguments.MatchesParameterCount(m_Method);
}

bool ScriptingInvocation::InvokeBool(ScriptingObjectPtr* exception)
{
    ScriptingObjectPtr local = nullptr;
    ScriptingObjectPtr result = InvokeChecked(exception != nullptr ? exception : &local);
    // The class is compared before unboxing, because the bytes are then read as a bool: a boxed
    // integer 1 answers false.
    if (HasException() || result == nullptr || ScriptingObjectGetClass(result) != &mrt::kBooleanClass)
        return false;
    return *static_cast<const bool*>(mrt::Unbox(result));
}

void InvokeStaticWithObject(ScriptingMethodPtr method, Object* engineObject)
{
    if (method == nullptr)
        return;
    // No target is set, which makes the call static, and no instance ID, so an exception is logged
    // for ID 0.
    ScriptingInvocation invocation(method);
    invocation.AddObject(GetScriptingWrapper(engineObject));
    invocation.Invoke();
}
