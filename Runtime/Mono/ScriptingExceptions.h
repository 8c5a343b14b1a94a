#pragma once
#include <cstdint>
#include <string>

#include "Runtime/Mono/ScriptingAPI.h"

// Errors between the engine and scripts: exceptions raised into the calling
// script, managed exceptions that reached native code turned into log
// entries, and the managed stack trace attached to main-thread log messages.

// A managed exception on its way out of managed code: the runtime's own, a
// C++ exception holding the exception object by a strong handle.
typedef mrt::ManagedException ScriptingException;

// ---- raising into the calling script (none returns)

// The message is formatted with printf rules and cut to 5119 bytes. Script
// text goes in as an argument of the format, never as the format.
[[noreturn]] void ThrowManagedException(const char* nameSpace, const char* className, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void ThrowNullReference(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void ThrowArgumentError(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void ThrowSecurityError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// OrvexEngine.OrvexException of the engine's own assembly (the script
// manager's first).
[[noreturn]] void ThrowEngineException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// System.NullReferenceException with an empty message, whatever the object.
[[noreturn]] void ThrowNullReferenceForObject(ScriptingObjectPtr object);
[[noreturn]] void ThrowNullReferenceForPointer();
// The pointer, or System.NullReferenceException "(null)" for null.
template<class T>
T* RequireNonNull(T* pointer)
{
    if (pointer == nullptr)
        ThrowNullReferenceForPointer();
    return pointer;
}

// ---- managed exceptions in the log

struct ExceptionLogRecord
{
    std::string message;
    std::string processedStackTrace;
    std::string rawStackTrace;
    int32_t errorNumber = 0;
    std::string file;
    int32_t line = 0;
};

// Fills the record through StackTraceUtility.ExtractStringFromExceptionInternal
// (its message and stack trace, the trace cleaned), error number 0, file
// "currently not available on tarsel" and line -1. When that method throws,
// the record stays as it was and an error names the second exception's class.
void ExtractExceptionInfo(ScriptingObjectPtr exception, ExceptionLogRecord& record);
// One log entry (mode 0x20104) for an exception that reached native code:
// the prefix and the message, both stack traces, and instanceID as the
// object concerned.
void LogScriptingException(ScriptingObjectPtr exception, int instanceID, const char* prefix = "");
// The text through StackTraceUtility.PostprocessStacktrace; result stays as
// it was when that cannot be done. The first call of the run hands the
// script side its project folder.
void CleanStackTrace(const std::string& text, std::string& result);
// The log's pre-hook while the script manager is loaded: on the main thread,
// when attached and unless the mode has 0x40000, the managed stack trace of
// the caller (with the native file and line unless the mode has 0x4000) as
// the raw trace, and its cleaned form. Never raises.
void ExtractStackTraceForLog(const std::string& message, std::string& stackTrace, std::string& rawStackTrace,
                             int errorNumber, std::string& file, int& line, int mode, int instanceID);

// "Unsupported enum type '<type>' used for field '<field>' in class '<class>'".
std::string FormatUnsupportedEnumFieldMessage(ScriptingFieldPtr field);

// "Ns.Class" of an exception object, and its message (empty for null).
std::string ScriptingExceptionGetClassName(ScriptingObjectPtr exception);
std::string ScriptingExceptionGetMessage(ScriptingObjectPtr exception);
