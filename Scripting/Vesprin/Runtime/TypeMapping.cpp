/*
 * Gives each public trackable and tracker class the number the kit knows it by. The class
 * constructor fills one static dictionary from type object to boxed number, and GetTypeID then
 * only reads it, so nothing here changes the table after that.
 */
#include "Scripting/Vesprin/Runtime/TypeMapping.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
void FillTypes()
{
    // The position in this list is the number: ImageTarget comes first and gets 1, ObjectTracker
    // is seventh and gets 7. Reordering or inserting an entry renumbers all that follow it, so a
    // new kind belongs at the end.
    const mrt::ClassDef* const types[] = {&ImageTarget::kClassDef,   &MultiTarget::kClassDef,
                                          &CylinderTarget::kClassDef, &Marker::kClassDef,
                                          &Word::kClassDef,           &ObjectTarget::kClassDef,
                                          &ObjectTracker::kClassDef,  &MarkerTracker::kClassDef,
                                          &TextTracker::kClassDef,    &SmartTerrainTracker::kClassDef};
    mrt::DictionaryObject* table = mrt::DictionaryNew();
    uint16_t id = 1;
    for (const mrt::ClassDef* type : types)
    {
        mrt::DictionaryAdd(table, mrt::TypeObjectOf(type), mrt::Box(&mrt::kUInt16Class, &id));
        ++id;
    }
    TypeMapping::GetStatics().sTypes = table;
}

const mrt::FieldDef kTypeMappingStatics[] = {
    VRIX_TYPED_FIELD(TypeMapping::Statics, sTypes, &mrt::kDictionaryClass, kPrivate | mrt::kFieldAttrStatic)};
}

const mrt::ClassDef TypeMapping::kClassDef =
    RefClass("TypeMapping", {.flags = kStaticClass,
                             .fields = kTypeMappingStatics,
                             .fieldCount = MRT_COUNT(kTypeMappingStatics),
                             .staticsSize = sizeof(TypeMapping::Statics),
                             .classConstructor = &FillTypes});

TypeMapping::Statics& TypeMapping::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

uint16_t TypeMapping::GetTypeID(const mrt::ClassDef* type)
{
    mrt::Object* id = nullptr;
    // The lookup is by the exact type object, without a walk up the parents: an implementation
    // class such as ObjectTrackerImpl gives 0, not its parent's 7.
    if (type == nullptr || !mrt::DictionaryTryGetValue(GetStatics().sTypes, mrt::TypeObjectOf(type), &id))
        return 0;
    return *static_cast<const uint16_t*>(mrt::Unbox(id));
}
}
