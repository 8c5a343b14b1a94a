#pragma once
#include <vector>

#include "Platform/ManagedRuntime/MrtFrames.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// OrvexEngine.StackTraceUtility: the log's stack-trace text. Native code
// finds its methods by name; projectFolder (its one static) is cut from file
// names. Every text here is script data: it is never a format, and the
// post-processing stays linear in the text's length.
namespace OrvexEngine
{
struct StackTraceUtility
{
    struct Statics
    {
        mrt::String* projectFolder;
    };
    static void SetProjectFolder(mrt::String* folder);
    // The caller's managed stack, formatted, without this method's own frame.
    static mrt::String* ExtractStackTrace();
    // "Ns.Type:Method(Int32, String)" per frame, " (at file:line)" when the
    // file is known (never for OrvexEngine.Debug), each line ending in "\n".
    static mrt::String* ExtractFormattedStackTrace(const std::vector<mrt::StackFrameInfo>& frames);
    // Whether the text starts as a frame of the engine's or the system's own
    // code; another type raises InvalidCastException, null NullReferenceException.
    static bool IsSystemStacktraceType(mrt::Object* name);
    static mrt::String* ExtractStringFromException(mrt::Object* exception);
    // The message of the innermost exception; the trace of the chain, innermost
    // first, each outer level after a "Rethrow as" line, then the current stack.
    static void ExtractStringFromExceptionInternal(mrt::Object* exceptiono, mrt::String*& message,
                                                   mrt::String*& stackTrace);
    // The runtime's raw trace cleaned line by line.
    static mrt::String* PostprocessStacktrace(mrt::String* oldString, bool stripEngineInternalInformation);
};
extern const mrt::ClassDef kStackTraceUtilityClass;
}
