// The program's global new and delete, routed through the memory manager
// under label NewDelete. Linked into every executable as an object (an archive
// member would not be pulled in). Every form is replaced, so that no form
// falls back to the C library's heap behind the manager's back.
#include <cstddef>
#include <new>

#include "Runtime/Allocator/MemoryManager.h"

namespace
{
inline uint32_t AlignmentOf(std::align_val_t align)
{
    const size_t a = static_cast<size_t>(align);
    return a < 16 ? 16u : static_cast<uint32_t>(a);
}

inline void* NewOrThrow(size_t size, uint32_t align, const char* file)
{
    void* p = GetMemoryManager().AllocateForOperatorNew(size == 0 ? 4 : size, align, file);
    // The manager has reported; a throwing new never returns null.
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

inline void* NewNoThrow(size_t size, uint32_t align, const char* file) noexcept
{
    return GetMemoryManager().AllocateForOperatorNew(size, align, file);
}

inline void Delete(void* p) noexcept
{
    GetMemoryManager().DeallocateForOperatorDelete(p);
}
}

void* operator new(size_t size) { return NewOrThrow(size, 16, "Overloaded New"); }
void* operator new[](size_t size) { return NewOrThrow(size, 16, "Overloaded New[]"); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return NewNoThrow(size, 16, "Overloaded New"); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return NewNoThrow(size, 16, "Overloaded New[]"); }
void* operator new(size_t size, std::align_val_t align) { return NewOrThrow(size, AlignmentOf(align), "Overloaded New"); }
void* operator new[](size_t size, std::align_val_t align)
{
    return NewOrThrow(size, AlignmentOf(align), "Overloaded New[]");
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return NewNoThrow(size, AlignmentOf(align), "Overloaded New");
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return NewNoThrow(size, AlignmentOf(align), "Overloaded New[]");
}

void operator delete(void* p) noexcept { Delete(p); }
void operator delete[](void* p) noexcept { Delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Delete(p); }
void operator delete(void* p, size_t) noexcept { Delete(p); }
void operator delete[](void* p, size_t) noexcept { Delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { Delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Delete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Delete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Delete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Delete(p); }
