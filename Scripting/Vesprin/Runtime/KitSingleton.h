#pragma once
#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
// The kit singletons' Instance: when the slot is empty, take the lock on
// the class's type object, test again, make the object; the slot is read
// with acquire order and written with release order, so a reader that sees
// the object sees it whole. Only the type lock is held.
template<class T, class Make>
inline T* SingletonInstance(T*& slot, const mrt::ClassDef* klass, Make make)
{
    if (T* instance = LoadInstance(slot)) [[likely]]
        return instance;
    mrt::TypeLock lock(klass);
    T* instance = LoadInstance(slot);
    if (instance == nullptr)
    {
        instance = make();
        PublishInstance(slot, instance);
    }
    return instance;
}

// An unguarded holder's object: the null implementation of nullClass is
// stored on the first read of an empty slot (a simple holder, no lock).
inline mrt::Object* HolderInstance(mrt::Object*& slot, const mrt::ClassDef* nullClass)
{
    if (slot == nullptr)
        slot = mrt::ObjectNew(nullClass);
    return slot;
}
}
