#pragma once
#include <cstdint>
#include <vector>

#include "Platform/ManagedRuntime/MrtTypes.h"

// The calling thread's managed frames for System.Diagnostics.StackTrace,
// innermost first: each frame's method, and its file and line when the
// compiled code recorded them (null and 0 when it did not).
namespace mrt
{
struct StackFrameInfo
{
    const MethodDef* method;
    const char* fileName;
    int32_t line;
};

// Without the skip innermost frames.
std::vector<StackFrameInfo> CurrentStackFrames(int skip);

// The source position the innermost frame is at: compiled code records it
// before a call that may take a stack trace (a log, a throw), as a sequence
// point. The file text must outlive the frame (a literal); null clears the
// position. A new frame starts without one; outside any frame this does
// nothing.
void SetFramePosition(const char* file, int32_t line);
}

// The compiled method's own source position, at this line.
#define MRT_SEQUENCE_POINT() ::mrt::SetFramePosition(__FILE__, __LINE__)
