#pragma once
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/Vesprin/VesprinImage.h"

// What the kit's behaviours share for their callbacks and editor faces: the
// class of a System.Action callback type, adding and removing a callback of
// one class (delegates are immutable, so invoking a field's value walks the
// callbacks as they were), and a field read or stored as an editor slot.
namespace Vesprin
{
constexpr mrt::ClassDef ActionClass(const char* name, const mrt::MethodDef* invoke)
{
    return mrt::ClassDef{.nameSpace = "System",
                         .name = name,
                         .parent = &mrt::kMulticastDelegateClass,
                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed | mrt::kTypeAttrScanUndescribedData,
                         .elementType = mrt::kTypeClass,
                         .instanceSize = sizeof(mrt::DelegateObject),
                         .methods = invoke,
                         .methodCount = 1,
                         .image = &kImage};
}

template<class D>
void AddCallback(D*& field, D* callback)
{
    field = static_cast<D*>(OrvexEngine::CombineAs(field, callback, &D::kClassDef));
}
template<class D>
void RemoveCallback(D*& field, D* callback)
{
    field = static_cast<D*>(OrvexEngine::RemoveAs(field, callback, &D::kClassDef));
}

template<class T, auto Field>
auto ReadField(mrt::Object* self)
{
    return static_cast<T*>(self)->*Field;
}
template<class T, auto Field, class V>
void StoreField(mrt::Object* self, V value)
{
    static_cast<T*>(self)->*Field = value;
}
}
