#pragma once
#include <cstdint>

#include "Runtime/Mono/ScriptingTypes.h"

class GameObject;

// The one search behind every request of scripts for components by managed
// type: an engine class (matched by class ID and the class registry's
// derived-from test) or a script class (script components whose class is it,
// derives from it or implements it). Main thread.
struct ComponentQuery
{
    GameObject* gameObject = nullptr;
    // The System.Type of the wanted type.
    ScriptingObjectPtr type = nullptr;
    // A System.Collections.Generic.List`1 to fill, or null.
    ScriptingObjectPtr resultList = nullptr;
    bool recursive = false;
    // Stop at the first match and answer it.
    bool single = false;
    bool includeInactive = false;
    // 0 down into the children (depth first, parents first), 1 up through the
    // parents; any other value visits nothing.
    int32_t direction = 0;
    // The element class of a result array: the type's class, else Component.
    bool useTypeAsElementClass = false;
};

// A null type raises System.ArgumentException "Type cannot be null.".
// Single: the first match's wrapper, or null. Otherwise every match in
// visiting order: a new array of them (empty when none), or, with a list,
// the list filled (its backing array kept when long enough, its other
// elements null, _size and _version updated) and null.
ScriptingObjectPtr FindComponentsByManagedType(const ComponentQuery& query);
// The quick form for one component of the game object itself: for an engine
// class the first component of that class or a derived one, for a script
// class the single search with inactive objects included.
ScriptingObjectPtr GetComponentByManagedType(GameObject& gameObject, ScriptingObjectPtr type);
