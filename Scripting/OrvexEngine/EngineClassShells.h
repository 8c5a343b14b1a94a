#pragma once
#include <cstddef>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/BaseClasses/EngineClassTable.h"
#include "Runtime/Mono/ScriptingTypes.h"

// The managed classes made from the engine class table: one per engine
// class, deriving as the engine classes do, "OrvexEngine.Object" holding the
// wrapper's fields. Classes written out by hand (with fields, statics or
// methods of their own) name these as their parents and declaring classes:
//
//   constexpr char kBehaviourName[] = "Behaviour";
//   .parent = EngineClassShell<kBehaviourName>(),
namespace OrvexEngine
{
extern const mrt::ImageDef kImage;

namespace shells
{
constexpr size_t kEngineClassCount = sizeof(kEngineClassTable) / sizeof(kEngineClassTable[0]);

constexpr bool SameName(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

constexpr int IndexOfClassID(int classID)
{
    for (size_t i = 0; i < kEngineClassCount; ++i)
        if (kEngineClassTable[i].classID == classID)
            return static_cast<int>(i);
    return -1;
}

constexpr int IndexOfName(const char* name)
{
    for (size_t i = 0; i < kEngineClassCount; ++i)
        if (SameName(kEngineClassTable[i].name, name))
            return static_cast<int>(i);
    return -1;
}

inline constexpr mrt::FieldDef kWrapperFields[] = {
    MRT_FIELD_FLAGS(ScriptingObjectWithCachedPtr, m_InstanceID, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(ScriptingObjectWithCachedPtr, m_CachedPtr, mrt::kFieldAttrPrivate),
};

template<size_t I>
struct EngineClass
{
    static const mrt::ClassDef kClassDef;
};

template<size_t I>
constexpr const mrt::ClassDef* ParentOf()
{
    constexpr int base = IndexOfClassID(kEngineClassTable[I].baseClassID);
    if constexpr (base < 0)
        return &mrt::kObjectClass;
    else
        return &EngineClass<static_cast<size_t>(base)>::kClassDef;
}

template<size_t I>
const mrt::ClassDef EngineClass<I>::kClassDef = {
    .nameSpace = "OrvexEngine",
    .name = kEngineClassTable[I].name,
    .parent = ParentOf<I>(),
    .flags = mrt::kTypeAttrPublic | (kEngineClassTable[I].isAbstract ? mrt::kTypeAttrAbstract : 0u),
    .elementType = mrt::kTypeClass,
    .instanceSize = static_cast<int32_t>(sizeof(ScriptingObjectWithCachedPtr)),
    .fields = kEngineClassTable[I].baseClassID < 0 ? kWrapperFields : nullptr,
    .fieldCount = kEngineClassTable[I].baseClassID < 0 ? MRT_COUNT(kWrapperFields) : 0,
    .image = &kImage};
}

// The made class of the engine class of that name.
template<const char* Name>
constexpr const mrt::ClassDef* EngineClassShell()
{
    constexpr int index = shells::IndexOfName(Name);
    static_assert(index >= 0, "an engine class of that name");
    return &shells::EngineClass<static_cast<size_t>(index)>::kClassDef;
}
}
