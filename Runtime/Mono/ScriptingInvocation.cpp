#include "Runtime/Mono/ScriptingInvocation.h"

#include <cstdarg>
#include <cstdio>

#include "Runtime/Logging/LogAssert.h"

ScriptingObjectPtr CallManagedMethodBody(ScriptingMethodPtr method, const ScriptingArguments& arguments,
                                         ScriptingObjectPtr target);

namespace
{
std::string FormatExceptionMessage(const char* format, va_list args)
{
    if (format == nullptr)
        return std::string();
    char buffer[1024];
    vsnprintf(buffer, sizeof(buffer), format, args);
    return buffer;
}
}

void RaiseManagedException(const char* nameSpace, const char* className, const std::string& message)
{
    ScriptingException exception;
    exception.nameSpace = nameSpace != nullptr ? nameSpace : "";
    exception.className = className != nullptr ? className : "";
    exception.message = message;
    throw exception;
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

void LogScriptingException(const ScriptingException& exception)
{
    const std::string text = exception.className + ": " + exception.message;
    EmitLogMessage(text.c_str(), "", exception.stackTrace.c_str(), 0, "", 0, kLogModeScriptingException, 0, 0, 0);
}

void ScriptingArguments::AddInt(int32_t value)
{
    if (m_Count < kMaxArguments)
        m_Ints[m_Count++] = value;
}

int32_t ScriptingArguments::GetInt(int index) const
{
    return index >= 0 && index < m_Count ? m_Ints[index] : 0;
}

void ScriptingArguments::AddObject(ScriptingObjectPtr value)
{
    if (m_Count < kMaxArguments)
        m_Objects[m_Count++] = value;
}

ScriptingObjectPtr ScriptingArguments::GetObject(int index) const
{
    return index >= 0 && index < m_Count ? m_Objects[index] : nullptr;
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
    m_HasException = false;
    if (m_Method == nullptr)
        return nullptr;
    try
    {
        return CallManagedMethodBody(m_Method, m_Arguments, m_Target);
    }
    catch (const ScriptingException& exception)
    {
        m_HasException = true;
        m_Exception = exception;
        if (m_LogException)
            LogScriptingException(exception);
        return nullptr;
    }
}
