#pragma once
#include "Platform/ManagedRuntime/MrtTypes.h"

// The base library's Marshal.StructureToPtr: an object's fields laid out for
// native code. Only plain values cross: a class with a field of a reference
// type (strings and arrays included; static fields count, as the base
// library's marshaller checks every field) raises
// System.NotSupportedException "Cannot marshal field '<name>' of type
// '<Class>': Reference type field marshaling is not supported." before
// anything is written. A null object raises ArgumentNullException.
namespace mrt
{
struct Object;
// Copies the instance's fields (from the first after the header) into
// destination, which holds at least the class's instance size less the
// header.
void StructureToPtr(Object* structure, void* destination);
}
