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
}

ScriptBufferPool::ScriptBufferPool(bool audioDisabled)
{
    if (audioDisabled)
        return;
    std::lock_guard<std::recursive_mutex> filter(m_FilterMutex);
    std::lock_guard<std::recursive_mutex> clip(m_ClipMutex);
    m_ClipArray = ScriptingArrayNew(FloatClass(), sizeof(float), kClipBufferLength);
    if (m_ClipArray != nullptr)
        m_ClipHandle = ScriptingGCHandleNew(reinterpret_cast<ScriptingObjectPtr>(m_ClipArray));
}

ScriptBufferPool::~ScriptBufferPool()
{
    if (m_ClipHandle != 0)
        ScriptingGCHandleFree(m_ClipHandle);
}

ScriptingArrayPtr ScriptBufferPool::GetClipBuffer(int n)
{
    if (n < 0)
        return nullptr;
    const uint32_t own = ScriptingArrayLength(m_ClipArray);
    if (m_ClipArray != nullptr && own == static_cast<uint32_t>(n))
        return m_ClipArray;
    ScriptingArrayPtr made = ScriptingArrayNew(FloatClass(), sizeof(float), n);
    if (made != nullptr && m_ClipArray != nullptr)
        std::memcpy(ScriptingArrayElementAddress(made, 0, sizeof(float)),
                    ScriptingArrayElementAddress(m_ClipArray, 0, sizeof(float)),
                    std::min<size_t>(static_cast<size_t>(n), own) * sizeof(float));
    return made;
}
