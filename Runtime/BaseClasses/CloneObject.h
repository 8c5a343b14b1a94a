#pragma once
#include <utility>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/dynamic_array.h"

struct Quaternionf;
struct Vector3f;

// Run-time copies of engine objects. Cloning a game object, or a component
// of one, copies the game object with its components and the whole hierarchy
// below its transform; any other object is copied alone. References between
// the copies lead to the copies; references to anything else are kept.

// {source instance ID, clone instance ID}, sorted by source after collection.
typedef dynamic_array<std::pair<InstanceID, InstanceID>> TempRemapTable;

// Collect, copy, add "(Clone)" to the name and wake the copies. Null for a
// null source.
Object* CloneObject(Object* source);
// Collect, copy, rename and place at a world position and rotation; the
// caller wakes the copies with AwakeAndActivateClonedObjects(table).
Object* CloneObjectAt(Object* source, const Vector3f& position, const Quaternionf& rotation, TempRemapTable& table);
// Collect and copy only.
Object* CloneObjectImpl(Object* source, TempRemapTable& table);
// Produces the copies (under the object lock) and fills the table.
void CollectAndProduceClonedIsland(Object& source, TempRemapTable& table);
// Clears the copies' hide flags and gives them OnAfterLoad as instantiated objects.
void AwakeAndActivateClonedObjects(const TempRemapTable& table);
