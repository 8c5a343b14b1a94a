#pragma once
#include <cstdint>
#include <string>

#include "Runtime/Mono/ScriptingClasses.h"

// A managed exception on its way out of managed code. The stand-in runtime
// carries it as a C++ exception from the Raise functions to the invocation
// that called into managed code.
struct ScriptingException
{
    std::string nameSpace;  // "System"
    std::string className;  // "ArgumentException"
    std::string message;
    std::string stackTrace;
};

// Throws a managed "System" "ArgumentException" with the formatted message
// into the calling script; does not return.
[[noreturn]] void RaiseArgumentException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Throws "System" "NullReferenceException" the same way.
[[noreturn]] void RaiseNullReferenceException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Throws any managed exception.
[[noreturn]] void RaiseManagedException(const char* nameSpace, const char* className, const std::string& message);

// Logs an exception thrown by managed code as an error: its message, class
// name and stack trace.
void LogScriptingException(const ScriptingException& exception);

// The arguments of one managed call, in order: integers and object references.
class ScriptingArguments
{
public:
    enum { kMaxArguments = 8 };

    void AddInt(int32_t value);
    void AddObject(ScriptingObjectPtr value);
    int GetCount() const { return m_Count; }
    // The integer at index, 0 outside the arguments given or for an object.
    int32_t GetInt(int index) const;
    // The object at index, null outside the arguments given or for an integer.
    ScriptingObjectPtr GetObject(int index) const;

private:
    int32_t m_Ints[kMaxArguments] = {};
    ScriptingObjectPtr m_Objects[kMaxArguments] = {};
    int m_Count = 0;
};

// One call of a managed method. By default an exception thrown by the call is
// caught and logged, and Invoke answers null.
class ScriptingInvocation
{
public:
    explicit ScriptingInvocation(ScriptingMethodPtr method);
    // The static method of that name (any parameter count) of the class;
    // a missing class or method leaves the invocation without a method.
    ScriptingInvocation(ScriptingClassPtr klass, const char* methodName);

    // Arguments beyond kMaxArguments are dropped.
    void AddInt(int32_t value) { m_Arguments.AddInt(value); }
    void AddObject(ScriptingObjectPtr value) { m_Arguments.AddObject(value); }
    // The target of an instance call; null (the default) for a static call.
    void SetObject(ScriptingObjectPtr target) { m_Target = target; }
    // false: an exception is kept for GetException and not logged.
    void SetLogException(bool log) { m_LogException = log; }

    ScriptingMethodPtr GetMethod() const { return m_Method; }
    // Performs the call and answers the managed result; null for a call
    // without a method, for a method without a result and after an exception.
    ScriptingObjectPtr Invoke();
    // Whether the last Invoke ended in an exception, and that exception.
    bool HasException() const { return m_HasException; }
    const ScriptingException& GetException() const { return m_Exception; }

private:
    ScriptingMethodPtr m_Method;
    ScriptingObjectPtr m_Target = nullptr;
    ScriptingArguments m_Arguments;
    ScriptingException m_Exception;
    bool m_LogException = true;
    bool m_HasException = false;
};
