#pragma once
#include <cstdint>

// A shader property name interned as a 32-bit id; -1 is not initialised. Ids
// tagged 0x40000000, 0x80000000 or 0xC0000000 (OR an index) are the graphics
// device's built-in vector, matrix and texture parameters; every other name
// gets the next sequential id from 0.
//
// Property names are often static objects, initialised before the engine
// starts: until the registry's init callback has run, Init only queues the
// request (the name is not copied and must outlive the init pass) and the id
// is written when the queue is replayed.
struct FastPropertyName
{
    enum : uint32_t
    {
        kBuiltinVectorTag = 0x40000000u,
        kBuiltinMatrixTag = 0x80000000u,
        kBuiltinTextureTag = 0xC0000000u,
        kBuiltinTagMask = 0xC0000000u,
    };
    // Requests queued before the registry exists; one more is refused with a
    // fatal error.
    enum { kPendingQueueCapacity = 500 };

    int32_t index = -1;

    FastPropertyName() = default;
    void Init(const char* name);
    // The interned name, or null for ids that are not names of the registry.
    const char* GetName() const;
    bool IsValid() const { return index != -1; }
    bool IsBuiltin() const { return index != -1 && (static_cast<uint32_t>(index) & kBuiltinTagMask) != 0; }

    // The start-up registry's init and cleanup callbacks (userData is ignored).
    static void InitializeRegistry(void* userData);
    static void CleanupRegistry(void* userData);

    // For tests of the registry.
    static bool IsRegistryInitialized();
    static int GetPendingCount();
    // Names that received sequential ids.
    static int GetSequentialNameCount();
    static int GetRegisteredNameCount();
};
