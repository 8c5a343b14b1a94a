#pragma once
// A temporary block of count elements of T from the temporary allocator,
// 16-byte aligned, freed with the scope (per draw, never per particle).
#include <cstddef>

#include "Runtime/Allocator/MemoryMacros.h"

template<class T>
struct ParticleTempArray
{
    T* data = nullptr;
    explicit ParticleTempArray(size_t count)
    {
        if (count != 0)
            data = static_cast<T*>(ORVEX_MALLOC_ALIGNED(kMemTempAlloc, count * sizeof(T), 16));
    }
    ~ParticleTempArray()
    {
        if (data != nullptr)
            ORVEX_FREE(kMemTempAlloc, data);
    }
    ParticleTempArray(const ParticleTempArray&) = delete;
    ParticleTempArray& operator=(const ParticleTempArray&) = delete;
};
