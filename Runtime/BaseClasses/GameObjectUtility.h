#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class Behaviour;
class Component;
class GameObject;
class Object;
struct MessageIdentifier;
struct MessageData;

// Putting components on game objects and taking them off, destroying
// components, game objects and assets, and the game-object utilities that go
// with them. A refused addition changes nothing: every check runs before the
// first component is produced. Refusals are the fixed texts of the engine.

// One class considered by an addition.
struct AddComponentEntry
{
    int32_t classID;
    ScriptingClassPtr scriptClass;
};
typedef dynamic_array<AddComponentEntry> AddComponentList;

// ---- adding
// Adds the class (a script component with scriptClass for class 114) and every
// missing component it requires; answers the component of the requested
// class, or null. error receives the refusal text.
Component* AddComponent(GameObject& gameObject, int classID, ScriptingClassPtr scriptClass = nullptr,
                        std::string* error = nullptr);
// The same by class name ("OrvexEngine." is stripped first) or script class name.
Component* AddComponentByName(GameObject& gameObject, const char* name, std::string* error = nullptr);
// AddComponentByName for each name of the null-terminated list; failures are
// logged and the other names are still added.
void AddComponentsByNames(GameObject& gameObject, const char* firstName, ...);
void AddComponentsByNamesV(GameObject& gameObject, const char* firstName, va_list names);
// The recursive check; fills addList with what to produce, in order.
bool CanAddComponent(GameObject& gameObject, int classID, ScriptingClassPtr scriptClass, AddComponentList& addList,
                     AddComponentList& plannedList, std::string* error);
// A new active run-time game object with the named components; null (and
// the error logged) when no game object can be produced.
GameObject* CreateGameObjectWithComponents(const char* name, const char* firstComponentName, ...);
// The same with hide flags set first, activated only when asked.
GameObject* CreateGameObjectWithHideFlags(const char* name, bool activate, uint32_t hideFlags,
                                          const char* firstComponentName, ...);

// ---- removing and destroying
bool CanRemoveComponent(Component& component, std::string* error);
// Destroys a component, a game object with its hierarchy or any other object
// at once; refusals are logged. Null does nothing.
void DestroyObjectChecked(Object* object, bool skipDependencyCheck = false);
void DestroyGameObjectHierarchy(GameObject& gameObject);

// ---- utilities
// To every game object active in the hierarchy, by ascending instance ID;
// objects destroyed or deactivated by an earlier receiver are skipped.
void SendMessageToAllActiveGameObjects(const MessageIdentifier& message, MessageData& data);
// Appends to results, in the order of the list of active tagged game
// objects, each one whose tag is tag: inactive and untagged game objects are
// not in that list.
void FindGameObjectsWithTag(uint16_t tag, dynamic_array<GameObject*>& results);
// The first enabled Camera among the game objects tagged "MainCamera" (5), in
// the order of the tag search, each looked at through its first Camera.
Behaviour* FindMainCamera();
// Reset, ResetFromContext, OnAfterLoad(0).
void ResetComponent(Component& component);
Component* GetComponentOfScriptClass(GameObject& gameObject, int classID, ScriptingClassPtr scriptClass);
// Components derived from classID on the game object and, depth first in child
// order, its children; inactive game objects contribute only with includeInactive.
void GetComponentsInChildren(GameObject& gameObject, bool includeInactive, int classID,
                             dynamic_array<Component*>& out);
// Whatever the activity: by derived class, and by exact class ID.
void GetComponentsInChildrenIgnoringActivity(GameObject& gameObject, int classID, dynamic_array<Component*>& out);
void GetComponentsInChildrenWithExactClassID(GameObject& gameObject, int classID, dynamic_array<Component*>& out);
// The first component of exactly classID on the game object or a parent.
Component* FindComponentInParents(GameObject& gameObject, int classID);
// "null", or "<name> (<type>)".
std::string ObjectToString(const Object* object);
// The names from the root down to the game object, joined by "/"; empty for
// objects that are neither game objects nor components.
std::string GetHierarchyPath(const Object* object);
// "Scene hierarchy path \"<path>\"", or empty.
std::string GetHierarchyPathForMessage(const Object* object);
