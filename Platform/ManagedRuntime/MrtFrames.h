#pragma once
#include <cstdint>
#include <vector>

#include "Platform/ManagedRuntime/MrtTypes.h"

// The calling thread's managed frames for System.Diagnostics.StackTrace,
// innermost first: each frame's method, and its file and line when the
// compiled code recorded them (null and 0 here: the ahead-of-time code keeps
// no source positions).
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
}
