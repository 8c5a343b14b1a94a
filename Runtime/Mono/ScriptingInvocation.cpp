#include "Runtime/Mono/ScriptingInvocation.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Runtime/Logging/LogAssert.h"

namespace
{
// Raised messages are cut to the buffer's size.
constexpr size_t kExceptionMessageBuffer = 5120;

std::string FormatExceptionMessage(const char* format, va_list args)
{
    if (format == nullptr)
        return std::string();
    char buffer[kExceptionMessageBuffer];
    vsnprintf(buffer, sizeof(buffer), format, args);
    return buffer;
}
}

void RaiseManagedException(const char* nameSpace, const char* className, const std::string& message)
{
    mrt::RaiseByName(nameSpace != nullptr ? nameSpace : "", className != nullptr ? className : "", message.c_str());
}

void RaiseArgumentException(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = FormatExceptionMessage(format, args);
    va_end(args);
    RaiseManagedException("System", "ArgumentException", message);
}

void RaiseNullReferenceException(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = FormatExceptionMessage(format, args);
    va_end(args);
    RaiseManagedException("System", "NullReferenceException", message);
}

std::string ScriptingExceptionGetClassName(ScriptingObjectPtr exception)
{
    return exception != nullptr ? mrt::TypeGetName(mrt::TypeRef{exception->klass, 0}) : std::string();
}

std::string ScriptingExceptionGetMessage(ScriptingObjectPtr exception)
{
    return mrt::ExceptionGetMessage(exception);
}

void LogScriptingException(ScriptingObjectPtr exception)
{
    const std::string text =
        std::string(ScriptingClassGetName(ScriptingObjectGetClass(exception))) + ": " + mrt::ExceptionGetMessage(exception);
    const std::string stackTrace = mrt::ExceptionGetStackTrace(exception);
    EmitLogMessage(text.c_str(), "", stackTrace.c_str(), 0, "", 0, kLogModeScriptingException, 0, 0, 0);
}

void ScriptingArguments::Add(Kind kind, void* pointer)
{
    if (m_Count >= kMaxArguments)
        return;
    m_Kinds[m_Count] = kind;
    m_Pointers[m_Count] = pointer;
    ++m_Count;
}

void ScriptingArguments::AddBoolean(bool value)
{
    if (m_Count < kMaxArguments)
        m_Values[m_Count] = value ? 1 : 0;
    Add(kBoolean, &m_Values[m_Count < kMaxArguments ? m_Count : 0]);
}

void ScriptingArguments::AddInt(int32_t value)
{
    if (m_Count < kMaxArguments)
        m_Values[m_Count] = value;
    Add(kInt, &m_Values[m_Count < kMaxArguments ? m_Count : 0]);
}

void ScriptingArguments::AddFloat(float value)
{
    if (m_Count < kMaxArguments)
        std::memcpy(&m_Values[m_Count], &value, sizeof(value));
    Add(kFloat, &m_Values[m_Count < kMaxArguments ? m_Count : 0]);
}

void ScriptingArguments::AddString(const char* text)
{
    Add(kString, ScriptingStringNew(text));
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

bool ScriptingArguments::IsObject(int index) const
{
    if (index < 0 || index >= m_Count)
        return false;
    const int32_t kind = m_Kinds[index];
    return kind == kString || kind == kObject || kind == kArray;
}

int32_t ScriptingArguments::GetInt(int index) const
{
    if (index < 0 || index >= m_Count || (m_Kinds[index] != kInt && m_Kinds[index] != kBoolean))
        return 0;
    return m_Values[index];
}

ScriptingObjectPtr ScriptingArguments::GetObject(int index) const
{
    return IsObject(index) ? static_cast<ScriptingObjectPtr>(m_Pointers[index]) : nullptr;
}

const ScriptingArguments& ScriptingArguments::FromPointers(void* const* pointers)
{
    static const ScriptingArguments empty;
    if (pointers == nullptr)
        return empty;
    return *reinterpret_cast<const ScriptingArguments*>(reinterpret_cast<const char*>(pointers) -
                                                         offsetof(ScriptingArguments, m_Pointers));
}

ScriptingInvocation::ScriptingInvocation(ScriptingMethodPtr method) : m_Method(method)
{
}

ScriptingInvocation::ScriptingInvocation(ScriptingClassPtr klass, const char* methodName)
    : m_Method(ScriptingFindMethod(klass, methodName, -1))
{
}

ScriptingObjectPtr ScriptingInvocation::Invoke()
{
    m_Exception = nullptr;
    if (m_Method == nullptr)
        return nullptr;
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr result = mrt::Invoke(m_Method, m_Target, m_Arguments.GetPointers(), &exception);
    if (exception == nullptr)
        return result;
    m_Exception = exception;
    if (m_LogException)
        LogScriptingException(exception);
    return nullptr;
}
