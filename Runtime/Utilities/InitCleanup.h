#pragma once
#include <cstddef>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"

// Start-up registry: modules register an init and a cleanup callback with an
// order from a static initialiser. Engine start-up runs the init callbacks by
// ascending order, once each; shutdown runs the cleanups from the last table
// entry to the first. At most kMaxInitCleanupRegistrations entries exist; one
// more stops the program.
typedef void (*InitCleanupCallback)(void* userData);
enum { kMaxInitCleanupRegistrations = 350 };

void RegisterInitCleanup(InitCleanupCallback init, InitCleanupCallback cleanup, int order, void* userData = nullptr);

// Declare one at namespace scope to register from a static initialiser.
struct InitCleanupRegistration
{
    InitCleanupRegistration(InitCleanupCallback init, InitCleanupCallback cleanup, int order,
                            void* userData = nullptr)
    {
        RegisterInitCleanup(init, cleanup, order, userData);
    }
};

// The init pass: sorts the entries by order (equal orders keep registration
// order) and runs every init callback that has not run yet, including those
// registered meanwhile. May run again later for new entries.
void RunInitCallbacks();
// The cleanup pass: every cleanup callback, last entry first.
void RunCleanupCallbacks();
int GetInitCleanupRegistrationCount();

// How a static object holder creates its object.
enum StaticObjectCreation
{
    kStaticObjectCreateNow = 0,       // in the holder's constructor
    kStaticObjectCreateOnInitPass = 1 // by the registry's init pass
};

// A global object created under a memory label and destroyed by the registry's
// cleanup pass. Declare the holder at namespace scope.
template<class T>
class StaticObjectHolder
{
public:
    StaticObjectHolder(MemLabelId label, const char* name, const char* areaName,
                       StaticObjectCreation creation = kStaticObjectCreateOnInitPass, int order = 0)
        : m_Object(nullptr), m_Label(label), m_Alignment(alignof(T) < 16 ? 16 : alignof(T))
    {
        CopyName(m_Name, name);
        CopyName(m_AreaName, areaName);
        if (creation == kStaticObjectCreateNow)
            Create(this);
        RegisterInitCleanup(creation == kStaticObjectCreateOnInitPass ? &StaticObjectHolder::Create : nullptr,
                            &StaticObjectHolder::Destroy, order, this);
    }
    StaticObjectHolder(const StaticObjectHolder&) = delete;
    StaticObjectHolder& operator=(const StaticObjectHolder&) = delete;

    T* Get() const { return m_Object; }
    T* operator->() const { return m_Object; }
    T& operator*() const { return *m_Object; }
    bool Exists() const { return m_Object != nullptr; }
    const char* GetName() const { return m_Name; }
    const char* GetAreaName() const { return m_AreaName; }
    MemLabelId GetLabel() const { return m_Label; }

    // Creates the object when missing (the init pass does this too).
    void EnsureCreated() { Create(this); }

    static void Create(void* holder)
    {
        StaticObjectHolder* self = static_cast<StaticObjectHolder*>(holder);
        if (self->m_Object != nullptr)
            return;
        void* memory = NewWithLabel(sizeof(T), self->m_Label, true, self->m_Alignment, "", __LINE__);
        if (memory != nullptr)
            self->m_Object = new (memory) T();
    }
    static void Destroy(void* holder)
    {
        StaticObjectHolder* self = static_cast<StaticObjectHolder*>(holder);
        T* object = self->m_Object;
        if (object == nullptr)
            return;
        self->m_Object = nullptr;
        object->~T();
        FreeWithLabel(object, self->m_Label);
    }

private:
    static void CopyName(char (&to)[32], const char* from)
    {
        size_t i = 0;
        if (from != nullptr)
            for (; i < sizeof(to) - 1 && from[i] != '\0'; ++i)
                to[i] = from[i];
        to[i] = '\0';
    }

    T* m_Object;
    MemLabelId m_Label;
    unsigned m_Alignment;
    char m_Name[32];
    char m_AreaName[32];
};
