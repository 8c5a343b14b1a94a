#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"

namespace mrt
{
struct DictionaryObject;
}

// The numbers the kit knows the kinds of trackables and trackers by: the
// public interfaces and abstract tracker classes (never their
// implementations), ImageTarget 1 to SmartTerrainTracker 10.
namespace Vesprin
{
struct TypeMapping
{
    struct Statics
    {
        mrt::DictionaryObject* sTypes;  // type object to boxed UInt16
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    // The kind's number; 0 (the kit's number for any other type) for a type
    // outside the table.
    static uint16_t GetTypeID(const mrt::ClassDef* type);
};
}
