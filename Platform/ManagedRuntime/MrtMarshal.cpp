#include "Platform/ManagedRuntime/MrtMarshal.h"

#include <cstring>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"

namespace mrt
{
namespace
{
bool IsMarshalledByReference(const TypeRef& type)
{
    if ((type.mods & (kTypeModSzArray | kTypeModByRef)) != 0)
        return true;
    return type.klass == nullptr || !ClassIsValueType(type.klass);
}

// The classes from the root down, so that base fields come first.
const FieldDef* FirstReferenceField(const ClassDef* klass)
{
    if (klass == nullptr || klass == &kObjectClass)
        return nullptr;
    if (const FieldDef* inBase = FirstReferenceField(klass->parent))
        return inBase;
    for (int32_t i = 0; i < klass->fieldCount; ++i)
        if (IsMarshalledByReference(klass->fields[i].type))
            return &klass->fields[i];
    return nullptr;
}
}

void StructureToPtr(Object* structure, void* destination)
{
    if (structure == nullptr)
        RaiseByName("System", "ArgumentNullException", "Value cannot be null.\nParameter name: structure");
    const ClassDef* klass = structure->klass;
    if (const FieldDef* field = FirstReferenceField(klass))
    {
        const std::string message = "Cannot marshal field '" + std::string(field->name) + "' of type '" +
                                    klass->name + "': Reference type field marshaling is not supported.";
        RaiseByName("System", "NotSupportedException", message.c_str());
    }
    const size_t header = sizeof(Object);
    if (klass->instanceSize > static_cast<int32_t>(header))
        std::memcpy(destination, reinterpret_cast<const char*>(structure) + header, size_t(klass->instanceSize) - header);
}
}
