#pragma once
#include "Runtime/Utilities/WeakPtrSharedData.h"

// The copying the sound and channel handles share: a copy takes one more
// reference on the weak record; an assignment takes the new one before the
// handle's own Release (which differs between the two) lets go of the old.
template<class Handle>
class SoundWeakHandle
{
protected:
    SoundWeakHandle() = default;
    SoundWeakHandle(const SoundWeakHandle& other) : m_Data(other.m_Data)
    {
        if (m_Data != nullptr)
            m_Data->AddRef();
    }
    SoundWeakHandle& operator=(const SoundWeakHandle& other)
    {
        if (other.m_Data == m_Data)
            return *this;
        if (other.m_Data != nullptr)
            other.m_Data->AddRef();
        static_cast<Handle*>(this)->Release();
        m_Data = other.m_Data;
        return *this;
    }
    ~SoundWeakHandle() = default;

    WeakPtrSharedData* m_Data = nullptr;
};
