/*
 * Carries out what scripts ask of engine objects: finding and sending messages, destroying
 * objects, creating script objects without a game object, and listing objects of a type. Many of
 * these steps can run script code that destroys the very object being worked on. The functions
 * therefore take the InstanceID first, make the risky call, and look the object up again before
 * touching it. The creating functions share one path: produce the behaviour, bind a class or
 * script to it, check that it still exists, then reset and initialize it.
 */
#include "Runtime/Mono/ScriptingObjectHelpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoBehaviourMessages.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Transform/Transform.h"

namespace
{

// Each component of the game object that is a behaviour is disabled; the
// game object is found again by its ID after each call, which may destroy it.
void DisableBehavioursOf(InstanceID gameObjectID)
{
    // The component count is read anew in each round, so the loop also ends properly when a call
    // has shortened the list.
    for (int i = 0;; ++i)
    {
        GameObject* gameObject = static_cast<GameObject*>(FindLoadedObject(gameObjectID));
        if (gameObject == nullptr || i >= gameObject->GetComponentCount())
            return;
        Component* component = gameObject->GetComponentPtrAtIndex(i);
        if (component != nullptr && component->IsDerivedFrom<Behaviour>())
            static_cast<Behaviour*>(component)->SetEnabled(false);
    }
}

// A new script object without game object, with a run-time ID.
MonoBehaviour* ProduceScriptObject()
{
    return static_cast<MonoBehaviour*>(
        Object::Produce(MonoBehaviour::kClassID, 0, kMemBaseObject, kCreateDefault));
}

ScriptingObjectPtr InitializeScriptObject(MonoBehaviour& behaviour)
{
    // Read before the reset, because the behaviour is not touched afterwards: only this instance
    // is tested, so the answer does not depend on the behaviour still existing.
    ScriptingObjectPtr instance = behaviour.GetInstance();
    behaviour.ResetAndInitialize();
    return IsScriptInstanceAlive(instance) ? instance : nullptr;
}
}

// Decides whether one method fits the lookup flags. Other flags, such as kScriptLookupNotInBases,
// play no part here. With both instance-only and static-only set, nothing passes; with
// no-parameters set, a method with one parameter is refused and one with none is accepted.
bool MethodLookupFilter(int flags, bool isInstance, int parameterCount)
{
    if ((flags & (kScriptLookupInstanceOnly | kScriptLookupStaticOnly | kScriptLookupNoParameters)) == 0)
        return true;
    if ((flags & kScriptLookupStaticOnly) != 0 && isInstance)
        return false;
    if ((flags & kScriptLookupInstanceOnly) != 0 && !isInstance)
        return false;
    if ((flags & kScriptLookupNoParameters) != 0 && parameterCount > 0)
        return false;
    return true;
}

ScriptingMethodPtr LookupScriptMethod(ScriptingClassPtr klass, const char* name, int flags)
{
    if (name == nullptr)
        return nullptr;
    // Each class on its own, so that the walk up is this one's.
    const int ownFlags = flags | kScriptLookupNotInBases;
    // Goes from the class towards its root, so a method in a derived class is found before one of
    // the same name in a base. A null class gives null without a lookup.
    for (ScriptingClassPtr k = klass; k != nullptr; k = ScriptingClassGetParent(k))
    {
        if (ScriptingMethodPtr method = ScriptingClassFindMethod(k, name, -1, ownFlags))
            return method;
        // Tests the caller's flags, not ownFlags: that one has the bit set in every case and would
        // end the walk after the first class.
        if ((flags & kScriptLookupNotInBases) != 0)
            break;
    }
    return nullptr;
}

// Calls the named method on each script of an active game object that has it. The answer tells
// whether at least one script had the method, not whether the call succeeded. Activity is tested
// once, at the start, so a script that deactivates the object does not keep the message from the
// later ones.
bool SendMessageToScripts(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument)
{
    if (methodName == nullptr || !gameObject.IsActive() || gameObject.GetComponentCount() == 0)
        return false;
    const InstanceID gameObjectID = gameObject.GetInstanceID();
    bool received = false;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        if (gameObject.GetComponentClassIDAtIndex(i) != MonoBehaviour::kClassID)
            continue;
        MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(gameObject.GetComponentPtrAtIndex(i));
        // A behaviour without a managed instance has nothing to call the method on.
        if (behaviour == nullptr || behaviour->GetInstance() == nullptr)
            continue;
        ScriptingMethodPtr method = FindMethodForSendMessage(*behaviour, methodName);
        if (method == nullptr)
            continue;
        CallMethodOrStartCoroutine(*behaviour, method, argument);
        received = true;
        // The call may have destroyed the game object, and the reference would then be invalid.
        // Looking up the ID comes before the loop reads the component count again.
        if (DereferenceInstanceID(gameObjectID) == nullptr)
            return true;
    }
    return received;
}

void DestroyFromScript(InstanceID instanceID, float delaySeconds)
{
    if (!IsWorldPlaying())
    {
        LogMessage("Destroy may not be called from edit mode! Use DestroyImmediate instead.\nAlso think twice if you "
                   "really want to destroy something in edit mode. Since this will destroy objects permanently.",
                   0, "", __LINE__, kLogModeError);
        return;
    }
    Object* object = DereferenceInstanceID(instanceID);
    if (object == nullptr)
        return;
    // Without a delay the behaviours are switched off at once, ahead of the destruction requested
    // below. With a positive delay, say 2 seconds, they are left as they are until then.
    if (delaySeconds <= 0.0f)
    {
        if (object->IsDerivedFrom<Behaviour>())
            static_cast<Behaviour*>(object)->SetEnabled(false);
        else if (object->GetClassID() == GameObject::kClassID)
        {
            // The object's own behaviours come first, then those of each child in index order.
            DisableBehavioursOf(instanceID);
            // The direct children only; the parent is found again after each.
            for (int i = 0;; ++i)
            {
                GameObject* gameObject = static_cast<GameObject*>(FindLoadedObject(instanceID));
                Transform* transform = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
                if (transform == nullptr || i >= transform->GetChildrenCount())
                    break;
                Transform* child = transform->GetChildPtr(i);
                // The ID is passed, not the pointer, since the child too may be destroyed while
                // its behaviours are being disabled.
                if (GameObject* childObject = child != nullptr ? child->GetGameObjectPtr() : nullptr)
                    DisableBehavioursOf(childObject->GetInstanceID());
            }
        }
        // A disabled script may have destroyed it already.
        object = FindLoadedObject(instanceID);
        // From here on only the pointer just looked up may be used; the one from before the
        // disabling may be stale.
        if (object == nullptr)
            return;
    }
    DestroyObjectDelayed(object, delaySeconds);
}

ScriptingObjectPtr NewScriptableInstanceFromType(ScriptingObjectPtr type)
{
    ScriptingClassPtr klass = ScriptingClassFromType(type);
    if (klass == nullptr)
        return nullptr;
    MonoBehaviour* behaviour = ProduceScriptObject();
    if (behaviour == nullptr)
        return nullptr;
    const InstanceID id = behaviour->GetInstanceID();
    behaviour->SetClass(klass, nullptr);
    // The pointer is only compared, not followed: binding the class may have destroyed the
    // behaviour, and the lookup then gives null or another object. The ID had to be read before
    // SetClass for this.
    if (FindLoadedObject(id) != behaviour)
        return nullptr;
    return InitializeScriptObject(*behaviour);
}

ScriptingObjectPtr NewScriptableInstanceByName(const char* className)
{
    MonoManager* manager = GetMonoManager();
    // A missing manager, a null name and an unknown name all end in the same error below.
    MonoScript* script = manager != nullptr && className != nullptr ? manager->FindScriptByClassName(className) : nullptr;
    if (script == nullptr)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, 0,
                         "Instance of %s couldn't be created because there is no script with that name.",
                         className != nullptr ? className : "");
        return nullptr;
    }
    // The class first: a script whose class is missing has no usable kind either.
    if (script->GetClass() == nullptr)
    {
        // className can be passed without a null test from here on, since a script is only found
        // for a name that is not null.
        LogMessageFormat(kLogModeError, "", __LINE__, 0,
                         "Instance of %s couldn't be created. All script needs to successfully compile first!",
                         className);
        return nullptr;
    }
    if (script->GetScriptType() != kScriptKindScriptableObject)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, 0,
                         "Instance of %s couldn't be created. The the script class needs to derive from "
                         "ScriptableObject.",
                         className);
        return nullptr;
    }
    MonoBehaviour* behaviour = ProduceScriptObject();
    if (behaviour == nullptr)
        return nullptr;
    const InstanceID id = behaviour->GetInstanceID();
    // Binds the script asset, where the creation from a type binds just the class.
    behaviour->SetScript(PPtr<MonoScript>(script), nullptr);
    if (FindLoadedObject(id) != behaviour)
        return nullptr;
    return InitializeScriptObject(*behaviour);
}

void AdoptScriptableInstance(ScriptingObjectPtr wrapper)
{
    // An ID other than 0 means that the wrapper already belongs to an engine object, so a second
    // call for it does nothing.
    if (wrapper == nullptr || ScriptingObjectGetInstanceID(wrapper) != 0)
        return;
    ScriptingClassPtr klass = ScriptingObjectGetClass(wrapper);
    const char* nameSpace = ScriptingClassGetNamespace(klass);
    // Class Config in namespace Game reads "Game.Config must be instantiated ... instead of new
    // Config."; without a namespace the dot is left out. This is only a warning, and the adoption
    // goes on.
    LogMessageFormat(kLogModeWarning, "", __LINE__, 0,
                     "%s%s%s must be instantiated using the ScriptableObject.CreateInstance method instead of new %s.",
                     nameSpace, nameSpace[0] != '\0' ? "." : "", ScriptingClassGetName(klass),
                     ScriptingClassGetName(klass));
    MonoBehaviour* behaviour = ProduceScriptObject();
    if (behaviour == nullptr)
        return;
    const InstanceID id = behaviour->GetInstanceID();
    // Passes the managed object that the script already holds, where the two creating functions
    // pass null.
    behaviour->SetClass(klass, wrapper);
    if (FindLoadedObject(id) == behaviour)
        behaviour->ResetAndInitialize();
}

ScriptingArrayPtr MakeWrapperArray(ScriptingObjectPtr const* wrappers, size_t count, ScriptingClassPtr klass)
{
    ScriptingArrayPtr array = nullptr;
    try
    {
        // A managed exception raised while allocating is turned into a null result, so callers
        // must expect null. A count of 0 gives an array without elements.
        array = ScriptingArrayNew(klass, 8, static_cast<int64_t>(count));
    }
    catch (const ScriptingException&)
    {
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i)
        ScriptingArraySetRef(array, i, wrappers[i]);
    return array;
}

ScriptingArrayPtr FindAllObjectsOfType(ScriptingObjectPtr type, int mode)
{
    (void)mode;
    ScriptingClassPtr klass = ScriptingClassFromType(type);
    if (klass == nullptr)
    {
        LogMessage("FindAllObjectsOfType: Invalid Type", 0, "", __LINE__, kLogModeError);
        return nullptr;
    }
    // The engine class only narrows the search; the exact script class is compared for each object
    // further down.
    const int classID = EngineClassIDOfScriptClass(klass);
    if (classID < 0 || classID >= kClassIDSpace)
    {
        const std::string text = std::string("FindAllObjectsOfType: The type has to be derived from OrvexEngine.Object. "
                                             "Type is ") +
                                 ScriptingClassGetName(klass) + ".";
        LogMessage(text.c_str(), 0, "", __LINE__, kLogModeError);
        return nullptr;
    }
    std::vector<InstanceID> ids;
    FindInstanceIDsOfType(classID, &ids, true);
    // Puts the result in ascending order of InstanceID, whatever order the search delivered.
    std::sort(ids.begin(), ids.end());

    // The matches stay on the stack while they fit in 2000 bytes; the
    // wrappers are held by their objects meanwhile.
    constexpr size_t kStackWrappers = (2000 - 15) / sizeof(ScriptingObjectPtr);
    std::array<ScriptingObjectPtr, kStackWrappers> onStack;
    dynamic_array<ScriptingObjectPtr> onHeap(kMemTempAlloc);
    ScriptingObjectPtr* matches = onStack.data();
    // With 8-byte pointers the stack array has 1985 / 8 = 248 entries: 248 IDs give 1999 and stay
    // there, 249 give 2007 and go to the heap. There are at most as many matches as IDs, so
    // neither buffer can overflow.
    if (ids.size() * sizeof(ScriptingObjectPtr) + 15 >= 2000)
    {
        onHeap.resize_uninitialized(ids.size());
        matches = onHeap.data();
    }
    size_t count = 0;
    for (InstanceID id : ids)
    {
        Object* object = FindLoadedObject(id);
        if (object == nullptr || (object->GetHideFlags() & 4) != 0 || object->IsPersistent())
            continue;
        if (object->GetClassID() == GameObject::kClassID && !static_cast<GameObject*>(object)->IsActive())
            continue;
        if (object->IsDerivedFrom<Component>())
        {
            const bool scriptable = object->GetClassID() == MonoBehaviour::kClassID &&
                                    static_cast<MonoBehaviour*>(object)->GetScriptKind() == kScriptKindScriptableObject;
            const GameObject* owner = static_cast<Component*>(object)->GetGameObjectPtr();
            // A component counts only on an active game object, whether or not it is enabled
            // itself. Scriptable objects are exempt, as they have no game object and would
            // otherwise all be dropped.
            if (!scriptable && (owner == nullptr || !owner->IsActive()))
                continue;
        }
        ScriptingObjectPtr wrapper = GetScriptingWrapper(object);
        // Scripts of different classes share the class ID of MonoBehaviour, so a search for one
        // script class gets them all as candidates; this comparison keeps the right ones.
        if (wrapper != nullptr && ScriptingClassIsSubclassOf(ScriptingObjectGetClass(wrapper), klass))
            matches[count++] = wrapper;
    }
    // Only the first count entries have been written; the rest of the buffer is uninitialized and
    // must not be read.
    return MakeWrapperArray(matches, count, klass);
}
