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

// A simple holder of an application-supplied object (unguarded, as the
// kit's simple holders are): Holder::kClassDef keeps the slot in its
// statics; the null implementation NullClass is stored on the first read of
// an empty slot.
inline mrt::Object* HolderInstance(mrt::Object*& slot, const mrt::ClassDef* nullClass)
{
    if (slot == nullptr)
        slot = mrt::ObjectNew(nullClass);
    return slot;
}
template<class Holder, const mrt::ClassDef* NullClass>
struct NullDefaultHolder
{
    struct Statics
    {
        mrt::Object* sInstance;
    };
    static Statics& GetStatics() { return *static_cast<Statics*>(mrt::ClassGetStatics(&Holder::kClassDef)); }
    static mrt::Object* get_Instance() { return HolderInstance(GetStatics().sInstance, NullClass); }
    static void set_Instance(mrt::Object* value) { GetStatics().sInstance = value; }
};
}
