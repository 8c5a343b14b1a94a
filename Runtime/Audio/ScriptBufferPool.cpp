#include "Runtime/Audio/ScriptBufferPool.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"

namespace
{
ScriptingClassPtr FloatClass()
{
    const WellKnownScriptingClasses* classes = GetWellKnownScriptingClasses();
    return classes != nullptr ? classes->floatSingle : nullptr;
}

// A new array of n floats, a strong handle on it.
ScriptingArrayPtr MakeKept(int n, ScriptingGCHandle& handle)
{
    ScriptingArrayPtr array = ScriptingArrayNew(FloatClass(), sizeof(float), n);
    if (array != nullptr)
        handle = ScriptingGCHandleNew(reinterpret_cast<ScriptingObjectPtr>(array));
    return array;
}

// The pool's own array when it has n floats, else a new one starting with
// the pool array's floats, zero past them.
ScriptingArrayPtr ArrayOf(ScriptingArrayPtr own, int n)
{
    if (n < 0)
        return nullptr;
    const uint32_t length = own != nullptr ? ScriptingArrayLength(own) : 0;
    if (own != nullptr && length == static_cast<uint32_t>(n))
        return own;
    ScriptingArrayPtr made = ScriptingArrayNew(FloatClass(), sizeof(float), n);
    if (made != nullptr && own != nullptr)
        std::memcpy(ScriptingArrayElementAddress(made, 0, sizeof(float)),
                    ScriptingArrayElementAddress(own, 0, sizeof(float)),
                    std::min<size_t>(static_cast<size_t>(n), length) * sizeof(float));
    return made;
}
}

ScriptBufferPool::ScriptBufferPool(bool audioDisabled, int filterLength)
{
    if (audioDisabled)
        return;
    MutexLock filter(m_FilterMutex);
    MutexLock clip(m_ClipMutex);
    m_ClipArray = MakeKept(kClipBufferLength, m_ClipHandle);
    if (filterLength > 0)
        m_FilterArray = MakeKept(filterLength, m_FilterHandle);
}

ScriptBufferPool::~ScriptBufferPool()
{
    // The strong handles go with the pool (only the manager's clean-up frees it).
    if (m_ClipHandle != 0)
        ScriptingGCHandleFree(m_ClipHandle);
    if (m_FilterHandle != 0)
        ScriptingGCHandleFree(m_FilterHandle);
}

ScriptingArrayPtr ScriptBufferPool::GetClipBuffer(int n)
{
    return ArrayOf(m_ClipArray, n);
}

ScriptingArrayPtr ScriptBufferPool::GetFilterBuffer(int n)
{
    return ArrayOf(m_FilterArray, n);
}

int ScriptBufferPool::GetFilterBufferLength() const
{
    return m_FilterArray != nullptr ? static_cast<int>(ScriptingArrayLength(m_FilterArray)) : 0;
}
