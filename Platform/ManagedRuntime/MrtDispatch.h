#pragma once
#include "Platform/ManagedRuntime/MrtTypes.h"

// Compiled code's calls of interface and abstract-class operations. The
// declaring type's operations are a C++ struct of function pointers in slot
// order, each taking the object first; every class that implements them
// lists one such struct in its dispatchTables (a class deriving from an
// implementation lists a full copy with its overrides in place). A call
// finds the table of the object's class, or of its nearest base that has
// one, by pointer comparison alone: no names, no allocation, no boxing.
//
//   struct IShapeSlots { float (*Area)(mrt::Object* self); };
//   const IShapeSlots kSquareShape = {&Square_Area};
//   const mrt::DispatchTable kSquareTables[] = {{&kIShapeClass, &kSquareShape}, {nullptr, nullptr}};
//   float area = mrt::Slots<IShapeSlots>(shape, &kIShapeClass).Area(shape);
namespace mrt
{
// The slots klass (or its nearest base with one; a generic instance its
// definition's) gives for declaring; null when none does.
const void* FindDispatchTable(const ClassDef* klass, const ClassDef* declaring);

// The slots of the object's class for declaring. A null object raises
// NullReferenceException, an object whose class does not implement it
// InvalidCastException, as the managed call would.
const void* DispatchTableOf(const Object* object, const ClassDef* declaring);

template<class SlotTable>
inline const SlotTable& Slots(const Object* object, const ClassDef* declaring)
{
    return *static_cast<const SlotTable*>(DispatchTableOf(object, declaring));
}
}
