#pragma once
#include <mutex>

#include "Runtime/Mono/ScriptingTypes.h"

// The managed float arrays lent to scripts that make or filter samples, so
// that a kit read of the usual size makes no managed object. Kept alive by
// strong handles; each used under its own mutex. The audio manager owns it.
class ScriptBufferPool
{
public:
    static constexpr int kClipBufferLength = 4096;

    // The arrays are made unless audio is disabled (or no runtime runs).
    explicit ScriptBufferPool(bool audioDisabled);
    ~ScriptBufferPool();
    ScriptBufferPool(const ScriptBufferPool&) = delete;
    ScriptBufferPool& operator=(const ScriptBufferPool&) = delete;

    // With the clip mutex held: a float array of n elements, the pool's own
    // when it has n, else a new one starting with the pool array's floats.
    ScriptingArrayPtr GetClipBuffer(int n);
    // Held by a script-fed clip's read while it uses the clip array.
    std::recursive_mutex& GetClipMutex() { return m_ClipMutex; }
    // Held by a script filter's read while it uses the filter array.
    std::recursive_mutex& GetFilterMutex() { return m_FilterMutex; }

private:
    ScriptingArrayPtr m_ClipArray = nullptr;
    ScriptingGCHandle m_ClipHandle = 0;
    // The filter array comes with the script filters.
    std::recursive_mutex m_FilterMutex;
    std::recursive_mutex m_ClipMutex;
};
