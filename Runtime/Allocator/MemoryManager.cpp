#include "Runtime/Allocator/MemoryManager.h"

#include <malloc.h>
#include <stdlib.h>

#include <cstring>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"

// First form: every label on the C heap. The labelled allocators replace it.
namespace
{
alignas(MemoryManager) unsigned char g_ManagerStorage[sizeof(MemoryManager) > 0 ? sizeof(MemoryManager) : 1];
MemoryManager* g_Manager = nullptr;

uint32_t RoundAlignment(uint32_t align)
{
    return ((align == 0 ? 0 : align - 1) | 15) + 1;
}
}

MemoryManager::MemoryManager() {}

MemoryManager& GetMemoryManager()
{
    if (g_Manager == nullptr)
        g_Manager = new (g_ManagerStorage) MemoryManager();
    return *g_Manager;
}

void* MemoryManager::Allocate(size_t size, uint32_t align, MemLabelId, uint32_t, const char*, int)
{
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (posix_memalign(&p, RoundAlignment(align), size) != 0)
        return nullptr;
    return p;
}

void* MemoryManager::Reallocate(void* ptr, size_t size, uint32_t align, MemLabelId label, uint32_t options,
                                const char* file, int line)
{
    if (ptr == nullptr)
        return Allocate(size, align, label, options, file, line);
    if (size == 0)
    {
        Deallocate(ptr, label);
        return nullptr;
    }
    if (RoundAlignment(align) <= 16)
        return realloc(ptr, size);
    void* fresh = Allocate(size, align, label, options, file, line);
    if (fresh == nullptr)
        return nullptr;
    const size_t old = malloc_usable_size(ptr);
    std::memcpy(fresh, ptr, old < size ? old : size);
    free(ptr);
    return fresh;
}

void MemoryManager::Deallocate(void* ptr, MemLabelId)
{
    free(ptr);
}

BaseAllocator* MemoryManager::GetAllocator(MemLabelId) const { return nullptr; }
BaseAllocator* MemoryManager::GetAllocatorContainingPtr(const void*) { return nullptr; }
void MemoryManager::DeallocateByOwner(void* ptr) { free(ptr); }
void MemoryManager::ThreadInitialize(size_t) {}
void MemoryManager::ThreadCleanup() {}
void MemoryManager::FrameMaintenance(bool) {}
void MemoryManager::TempFrameMaintenance() {}
bool MemoryManager::SetTempAllocatorSize(size_t) { return true; }
MemLabelId MemoryManager::AddCustomAllocator(BaseAllocator*) { return static_cast<MemLabelId>(kMemInvalidCustomLabel); }
void MemoryManager::RemoveCustomAllocator(MemLabelId) {}
bool MemoryManager::IsActive() const { return true; }
bool MemoryManager::AreAllocatorsSetUp() const { return true; }
int MemoryManager::GetRegisteredAllocatorCount() const { return 0; }
BaseAllocator* MemoryManager::GetRegisteredAllocator(int) const { return nullptr; }
BaseAllocator* MemoryManager::GetFallbackAllocator() const { return nullptr; }
BaseAllocator* MemoryManager::GetTempAllocator() const { return nullptr; }
uint32_t MemoryManager::GetLabelFlags(MemLabelId label) const
{
    return (label == kMemTempAlloc || label == kMemTempJobAlloc || label == kMemTempOverflow) ? kMemLabelFlagTemporary
                                                                                               : 0;
}

void InitializeMainThreadAllocators() { GetMemoryManager().ThreadInitialize(0); }
void CleanupThreadAllocators() { GetMemoryManager().ThreadCleanup(); }
void OutOfMemoryError(size_t, uint32_t, MemLabelId, int, const char*) {}
void PrintMemoryOverview(TempString&) {}

void* AllocateWithLabel(size_t size, uint32_t align, MemLabelId label, uint32_t options, const char* file, int line)
{
    return GetMemoryManager().Allocate(size, align, label, options, file, line);
}

void* ReallocateWithLabel(void* ptr, size_t size, uint32_t align, MemLabelId label, uint32_t options,
                          const char* file, int line)
{
    return GetMemoryManager().Reallocate(ptr, size, align, label, options, file, line);
}

void FreeWithLabel(void* ptr, MemLabelId label)
{
    GetMemoryManager().Deallocate(ptr, label);
}

void* NewWithLabel(size_t size, MemLabelId label, bool, uint32_t align, const char* file, int line)
{
    return GetMemoryManager().Allocate(size, align, label, kAllocateOptionNone, file, line);
}

void DeleteWithLabel(void* ptr, MemLabelId label) noexcept
{
    GetMemoryManager().Deallocate(ptr, label);
}

namespace
{
#define ORVEX_MEMORY_LABEL_NAME(name) #name,
const char* const kMemoryLabelNames[kMemLabelCount] = {ORVEX_BUILTIN_MEMORY_LABELS(ORVEX_MEMORY_LABEL_NAME)};
#undef ORVEX_MEMORY_LABEL_NAME
}

const char* GetMemoryLabelName(MemLabelId label)
{
    if (label >= 0 && label < kMemLabelCount)
        return kMemoryLabelNames[label];
    return "Custom";
}
