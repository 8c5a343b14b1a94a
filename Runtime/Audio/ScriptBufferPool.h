#pragma once
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Threads/Mutex.h"

// The managed float arrays lent to scripts that make or filter samples, so
// that a kit read of the usual size makes no managed object. Kept alive by
// strong handles; each used under its own mutex. The audio manager owns it.
//
// Lock order: the kit's mixer lock, then the filter mutex (a script filter's
// read) or the clip mutex (a script-fed clip's read), never both but at the
// pool's creation (filter, then clip). The pool's sizes come from the kit
// before anything is locked, and no kit call is made holding either. Both are
// the engine's RecursiveMutex: an attached mixer thread waits on them while
// the holder may be stopped by the collector.
class ScriptBufferPool
{
public:
    static constexpr int kClipBufferLength = 4096;

    // The arrays are made unless audio is disabled (or no runtime runs);
    // the filter array holds filterLength floats (none for 0).
    ScriptBufferPool(bool audioDisabled, int filterLength);
    ~ScriptBufferPool();
    ScriptBufferPool(const ScriptBufferPool&) = delete;
    ScriptBufferPool& operator=(const ScriptBufferPool&) = delete;

    // With the clip mutex held: a float array of n elements, the pool's own
    // when it has n, else a new one starting with the pool array's floats.
    ScriptingArrayPtr GetClipBuffer(int n);
    // The same over the filter array, with the filter mutex held.
    ScriptingArrayPtr GetFilterBuffer(int n);
    int GetFilterBufferLength() const;
    // Held by a script-fed clip's read while it uses the clip array.
    RecursiveMutex& GetClipMutex() { return m_ClipMutex; }
    // Held by a script filter's read while it uses the filter array.
    RecursiveMutex& GetFilterMutex() { return m_FilterMutex; }

private:
    ScriptingArrayPtr m_ClipArray = nullptr;
    ScriptingGCHandle m_ClipHandle = 0;
    ScriptingArrayPtr m_FilterArray = nullptr;
    ScriptingGCHandle m_FilterHandle = 0;
    RecursiveMutex m_FilterMutex;
    RecursiveMutex m_ClipMutex;
};
