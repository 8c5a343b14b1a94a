#pragma once
#include <cstdint>
#include <string>

#include "Runtime/Mono/ScriptingClasses.h"

// A managed exception on its way out of managed code: the runtime's own,
// a C++ exception holding the exception object by a strong handle.
typedef mrt::ManagedException ScriptingException;

// Throw a managed exception of the core library with the formatted message
// (cut to 5119 bytes) into the calling script; they do not return.
[[noreturn]] void RaiseArgumentException(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseNullReferenceException(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseManagedException(const char* nameSpace, const char* className, const std::string& message);

// Logs an exception thrown by managed code as one entry: its class name and
// message, with its stack trace.
void LogScriptingException(ScriptingObjectPtr exception);
// "Ns.Class" of an exception object, its message and stack trace.
std::string ScriptingExceptionGetClassName(ScriptingObjectPtr exception);
std::string ScriptingExceptionGetMessage(ScriptingObjectPtr exception);

// The arguments of one managed call, as the runtime takes them: for a
// boolean, integer or single the address of its 32-bit slot here; for a
// string, object or array the object itself; for a value passed by its data
// the address of that data.
class ScriptingArguments
{
public:
    enum
    {
        kMaxArguments = 10
    };
    enum Kind : int32_t
    {
        kBoolean = 0,
        kInt = 1,
        kFloat = 2,
        kString = 3,
        kObject = 4,
        kStructData = 5,
        kArray = 6
    };

    // Beyond kMaxArguments, arguments are dropped.
    void AddBoolean(bool value);
    void AddInt(int32_t value);
    void AddFloat(float value);
    void AddString(const char* text);
    void AddObject(ScriptingObjectPtr object);
    void AddStructData(void* data);
    void AddArray(ScriptingArrayPtr array);
    int GetCount() const { return m_Count; }
    void** GetPointers() { return m_Pointers; }

    // For bodies that read their arguments by position: whether the argument
    // is an object reference (string, object, array); the integer value of a
    // boolean or integer (0 otherwise); the object (null otherwise).
    bool IsObject(int index) const;
    int32_t GetInt(int index) const;
    ScriptingObjectPtr GetObject(int index) const;

    // The block whose pointer array the runtime passed on; an empty block for
    // null. Only for arrays that came from a block.
    static const ScriptingArguments& FromPointers(void* const* pointers);

private:
    void Add(Kind kind, void* pointer);

    int32_t m_Values[kMaxArguments] = {};
    void* m_Pointers[kMaxArguments] = {};
    int32_t m_Kinds[kMaxArguments] = {};
    int32_t m_Count = 0;
};

// One call of a managed method. By default an exception thrown by the call is
// caught and logged, and Invoke answers null.
class ScriptingInvocation
{
public:
    explicit ScriptingInvocation(ScriptingMethodPtr method);
    // The method of that name (any parameter count) of the class; a missing
    // class or method leaves the invocation without a method.
    ScriptingInvocation(ScriptingClassPtr klass, const char* methodName);

    void AddBoolean(bool value) { m_Arguments.AddBoolean(value); }
    void AddInt(int32_t value) { m_Arguments.AddInt(value); }
    void AddFloat(float value) { m_Arguments.AddFloat(value); }
    void AddObject(ScriptingObjectPtr object) { m_Arguments.AddObject(object); }
    void AddArray(ScriptingArrayPtr array) { m_Arguments.AddArray(array); }
    void AddStructData(void* data) { m_Arguments.AddStructData(data); }
    // Text as a new managed string (null for null text).
    void AddString(const char* text) { m_Arguments.AddString(text); }
    // The target of an instance call; null (the default) for a static call.
    void SetObject(ScriptingObjectPtr target) { m_Target = target; }
    // false: an exception is kept for GetException and not logged.
    void SetLogException(bool log) { m_LogException = log; }

    ScriptingMethodPtr GetMethod() const { return m_Method; }
    // Performs the call and answers the managed result (a value boxed); null
    // for a call without a method, for a method without a result and after
    // an exception.
    ScriptingObjectPtr Invoke();
    bool HasException() const { return m_Exception != nullptr; }
    // The exception object of the last Invoke, null when none.
    ScriptingObjectPtr GetException() const { return m_Exception; }

private:
    ScriptingMethodPtr m_Method;
    ScriptingObjectPtr m_Target = nullptr;
    ScriptingArguments m_Arguments;
    // Invocations live on the stack, which the collector scans.
    ScriptingObjectPtr m_Exception = nullptr;
    bool m_LogException = true;
};
