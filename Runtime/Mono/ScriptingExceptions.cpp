/*
 * Carries exceptions both ways between engine and scripts. The Throw functions format their text
 * into a stack buffer and end in RaiseFromImage, which doesn't return. In the other direction
 * LogScriptingException has ExtractExceptionInfo fill a record, which passes the trace through
 * CleanStackTrace, and then emits it. ExtractStackTraceForLog gives ordinary log messages a script
 * trace by the same clean-up. Since these steps run managed code that can itself throw, each one
 * handles that failure without starting the same step over endlessly.
 */
#include "Runtime/Mono/ScriptingExceptions.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingThreads.h"
#include "Runtime/Threads/Thread.h"

namespace
{
// Raised messages are cut to the buffer's size.
constexpr size_t kExceptionMessageBuffer = 5120;

// A plain array has no destructor, so nothing is left to release when a raise leaves the function
// without returning.
struct MessageBuffer
{
    char text[kExceptionMessageBuffer];
};

// Terminated up front, so a null format gives empty text. Longer messages keep their first 5119
// characters and the terminator.
void FormatInto(MessageBuffer& buffer, const char* format, va_list args)
{
    buffer.text[0] = '\0';
    if (format != nullptr)
        vsnprintf(buffer.text, sizeof(buffer.text), format, args);
}

[[noreturn]] void RaiseFromImage(ScriptingImagePtr image, const char* nameSpace, const char* className,
                                 const char* message)
{
    // The object comes from the runtime with its constructor run and its
    // stack recorded; the text is copied into it, so the buffer may go.
    ScriptingObjectPtr exception = mrt::ExceptionNewFromName(image, nameSpace, className, message);
    // Reached when the image couldn't supply the class. The message is kept, only the type becomes
    // more general.
    if (exception == nullptr)
        exception = mrt::ExceptionNewFromName(ScriptingGetCorlibImage(), "System", "Exception", message);
    mrt::Raise(exception);
}

// A macro because va_start must run in the variadic function itself, on its last named parameter.
// The buffer is declared outside the do block so that the raise after it can still read the text,
// which also means this can't be the body of an unbraced if.
#define ORVEX_FORMAT_MESSAGE(buffer, format)                                                                       \
    MessageBuffer buffer;                                                                                         \
    do                                                                                                            \
    {                                                                                                             \
        va_list args;                                                                                             \
        va_start(args, format);                                                                                   \
        FormatInto(buffer, format, args);                                                                         \
        va_end(args);                                                                                             \
    } while (false)

// The project folder goes to the script side once per run, on the first
// clean-up (decided then, never again).
std::atomic<bool> g_ProjectFolderDecided{false};

const char* const kProjectFolderPlaceholder = "TARSELTOBEIMPLEMENTED";
const char* const kUnknownFile = "currently not available on tarsel";
}

// Looks in the core library only: a class that isn't there is raised as System.Exception with the
// same message. Null names are looked up as empty text.
void ThrowManagedException(const char* nameSpace, const char* className, const char* format, ...)
{
    ORVEX_FORMAT_MESSAGE(buffer, format);
    RaiseFromImage(ScriptingGetCorlibImage(), nameSpace != nullptr ? nameSpace : "",
                   className != nullptr ? className : "", buffer.text);
}

void ThrowNullReference(const char* format, ...)
{
    ORVEX_FORMAT_MESSAGE(buffer, format);
    RaiseFromImage(ScriptingGetCorlibImage(), "System", "NullReferenceException", buffer.text);
}

void ThrowArgumentError(const char* format, ...)
{
    ORVEX_FORMAT_MESSAGE(buffer, format);
    RaiseFromImage(ScriptingGetCorlibImage(), "System", "ArgumentException", buffer.text);
}

void ThrowSecurityError(const char* format, ...)
{
    ORVEX_FORMAT_MESSAGE(buffer, format);
    RaiseFromImage(ScriptingGetCorlibImage(), "System.Security", "SecurityException", buffer.text);
}

void ThrowEngineException(const char* format, ...)
{
    ORVEX_FORMAT_MESSAGE(buffer, format);
    const MonoManager* manager = GetMonoManager();
    // Without the engine's assembly the exception is the core library's
    // System.Exception (RaiseFromImage's fallback).
    RaiseFromImage(manager != nullptr ? manager->GetAssemblyImage(0) : nullptr, "OrvexEngine", "OrvexException",
                   buffer.text);
}

#undef ORVEX_FORMAT_MESSAGE

void ThrowNullReferenceForObject(ScriptingObjectPtr)
{
    RaiseFromImage(ScriptingGetCorlibImage(), "System", "NullReferenceException", "");
}

void ThrowNullReferenceForPointer()
{
    RaiseFromImage(ScriptingGetCorlibImage(), "System", "NullReferenceException", "(null)");
}

std::string ScriptingExceptionGetClassName(ScriptingObjectPtr exception)
{
    return exception != nullptr ? mrt::TypeGetName(mrt::TypeRef{exception->klass, 0}) : std::string();
}

std::string ScriptingExceptionGetMessage(ScriptingObjectPtr exception)
{
    return exception != nullptr ? mrt::ExceptionGetMessage(exception) : std::string();
}

// Fills the record from the script side's extraction method when there is one, else from the
// runtime's own data. If extraction itself throws, the record is left as the caller passed it.
void ExtractExceptionInfo(ScriptingObjectPtr exception, ExceptionLogRecord& record)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    ScriptingMethodPtr extract =
        known != nullptr ? known->stackTraceUtility_ExtractStringFromExceptionInternal : nullptr;
    std::string message, rawTrace;
    if (extract != nullptr)
    {
        // Both out slots live on this stack, which the collector scans.
        ScriptingStringPtr messageSlot = nullptr;
        ScriptingStringPtr traceSlot = nullptr;
        ScriptingInvocation invocation(extract);
        // Arguments go in the order of the managed parameters: the exception, then the two out
        // strings.
        invocation.AddObject(exception);
        // The slot's address is passed, so the managed method writes its string reference straight
        // into the local.
        invocation.AddStructData(&messageSlot);
        invocation.AddStructData(&traceSlot);
        invocation.SetLogException(false);
        ScriptingObjectPtr thrown = nullptr;
        invocation.InvokeChecked(&thrown);
        if (thrown != nullptr)
        {
            const std::string text =
                "Couldn't extract exception string from exception (another exception of class '" +
                std::string(ScriptingClassGetName(ScriptingObjectGetClass(thrown))) +
                "' was thrown while processing the stack trace)";
            // Logged as a plain error, because LogScriptingException would come back here and
            // could fail the same way again.
            LogMessage(text.c_str(), 0, "", 403, kLogModeError);
            return;
        }
        if (messageSlot != nullptr)
            message = ScriptingStringToUTF8(messageSlot);
        if (traceSlot != nullptr)
            rawTrace = ScriptingStringToUTF8(traceSlot);
    }
    else if (exception != nullptr)
    {
        // Without the script side the runtime's own class name, message and
        // recorded stack.
        message = std::string(ScriptingClassGetName(ScriptingObjectGetClass(exception))) + ": " +
                  mrt::ExceptionGetMessage(exception);
        rawTrace = mrt::ExceptionGetStackTrace(exception);
    }
    record.message = message;
    std::string processed;
    // May leave the processed trace empty, for example without a postprocess method. The raw trace
    // is recorded either way.
    CleanStackTrace(rawTrace, processed);
    record.processedStackTrace = processed;
    record.rawStackTrace = rawTrace;
    record.errorNumber = 0;
    record.file = kUnknownFile;
    record.line = -1;
}

void LogScriptingException(ScriptingObjectPtr exception, int instanceID, const char* prefix)
{
    ExceptionLogRecord record;
    ExtractExceptionInfo(exception, record);
    // The prefix is joined as it is, without a separator: "Load: " and "Exception: x" give "Load:
    // Exception: x".
    if (prefix != nullptr && prefix[0] != '\0')
        record.message = prefix + record.message;
    EmitLogMessage(record.message.c_str(), record.processedStackTrace.c_str(), record.rawStackTrace.c_str(),
                   record.errorNumber, record.file.c_str(), record.line, kLogModeScriptingException, instanceID, 0,
                   0);
}

// Writes result only on success. With no script classes, no postprocess method or an exception
// thrown by it, result keeps what the caller put there.
void CleanStackTrace(const std::string& text, std::string& result)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    if (known == nullptr)
        return;
    // The exchange sets the flag before the call, which lets only one thread in and also stops
    // recursion: the LogScriptingException below leads back into this function and must find the
    // flag set. The early return above comes first, so the one chance isn't spent before the
    // script classes exist.
    if (!g_ProjectFolderDecided.exchange(true))
        if (ScriptingMethodPtr setFolder = known->stackTraceUtility_SetProjectFolder)
        {
            ScriptingInvocation invocation(setFolder);
            invocation.AddString(kProjectFolderPlaceholder);
            invocation.SetLogException(false);
            ScriptingObjectPtr thrown = nullptr;
            invocation.InvokeChecked(&thrown);
            if (thrown != nullptr)
                LogScriptingException(thrown, 0, "");
        }
    ScriptingMethodPtr postprocess = known->stackTraceUtility_PostprocessStacktrace;
    if (postprocess == nullptr)
        return;
    ScriptingInvocation invocation(postprocess);
    invocation.AddString(text);
    invocation.AddBoolean(true);
    invocation.SetLogException(false);
    ScriptingObjectPtr thrown = nullptr;
    ScriptingObjectPtr cleaned = invocation.InvokeChecked(&thrown);
    if (thrown != nullptr)
    {
        // Goes to the console because logging the exception would clean its trace through this
        // same function and could fail again.
        PrintConsole("Failed to postprocess stacktrace\n");
        return;
    }
    result = ScriptingStringToUTF8(static_cast<ScriptingStringPtr>(cleaned));
}

// Fills the two traces for a log message. Every early return leaves both as the caller passed
// them.
void ExtractStackTraceForLog(const std::string&, std::string& stackTrace, std::string& rawStackTrace, int,
                             std::string& file, int& line, int mode, int)
{
    // The trace is taken by running managed code, so it is limited here to the main thread, and
    // only while that thread is known to the scripting runtime.
    if (!Thread::CurrentThreadIsMainThread() || ScriptingThreadCurrent() == nullptr ||
        (mode & kLogModeNoStackTrace) != 0)
        return;
    // Looked up on every message: the hook may outlive nothing it caches.
    ScriptingClassPtr utility = FindScriptingClass(nullptr, "OrvexEngine", "StackTraceUtility");
    ScriptingMethodPtr extract =
        utility != nullptr ? ScriptingClassFindMethod(utility, "ExtractStackTrace", 0, 0) : nullptr;
    if (extract == nullptr)
        return;
    ScriptingInvocationNoArgs invocation(extract);
    invocation.SetLogException(false);
    ScriptingObjectPtr thrown = nullptr;
    ScriptingObjectPtr trace = invocation.InvokeChecked(&thrown);
    if (thrown != nullptr)
    {
        // This runs while a message is being logged, so the failure goes to the console and
        // doesn't start another message.
        PrintConsole("Failed to extract tarsel stacktrace from Log message\n");
        return;
    }
    std::string raw = ScriptingStringToUTF8(static_cast<ScriptingStringPtr>(trace));
    // No script frames means no trace at all, not even the source position added below.
    if (raw.empty())
        return;
    if ((mode & kLogModeNoSourcePosition) == 0)
        raw += "\n[" + file + " line " + std::to_string(line) + "]";
    // Stored before the clean-up, so the raw trace is there even if cleaning yields nothing.
    rawStackTrace = raw;
    CleanStackTrace(raw, stackTrace);
}

// Gives, for example, "Unsupported enum type 'Mode' used for field 'm_Mode' in class 'Door'", and
// empty text for a null field.
std::string FormatUnsupportedEnumFieldMessage(ScriptingFieldPtr field)
{
    if (field == nullptr)
        return std::string();
    char* typeName = ScriptingTypeGetName(ScriptingFieldGetType(field));
    std::string text = "Unsupported enum type '" + std::string(typeName != nullptr ? typeName : "") +
                       "' used for field '" + ScriptingFieldGetName(field) + "' in class '" +
                       ScriptingClassGetName(ScriptingFieldGetParent(field)) + "'";
    // The name was copied into the message above, so it can be released here.
    ScriptingFree(typeName);
    return text;
}
