/*
 * Answers a component query in stages: the managed type is resolved to a class and class ID, the
 * hierarchy is walked with a callback that tests components, and the matches come back as one
 * wrapper, a new array or the caller's filled list. The walk knows nothing of the wanted type; the
 * callback ends it by answering false. Engine classes asked for through GetComponentByManagedType
 * bypass the walk.
 */
#include "Runtime/Mono/ComponentSearch.h"

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Mono/InternalCallConventions.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
// What a component is tested against: classID decides for an engine class, klass only when classID
// is negative.
struct WantedType
{
    ScriptingClassPtr klass;
    // -1 for a script class.
    int classID;
};

bool Matches(const GameObject& gameObject, int index, const WantedType& wanted)
{
    const int classID = gameObject.GetComponentClassIDAtIndex(index);
    // The class ID at the index is enough for an engine class, so the component itself is not
    // fetched.
    if (wanted.classID >= 0)
        return IsDerivedFrom(classID, wanted.classID);
    if (classID != kMonoBehaviourClassID)
        return false;
    // The class ID test above is what makes this cast valid. A script component without a class
    // matches nothing.
    ScriptingClassPtr scriptClass = static_cast<MonoBehaviour*>(gameObject.GetComponentPtrAtIndex(index))->GetClass();
    return scriptClass != nullptr && ScriptingClassIsSubclassOf(scriptClass, wanted.klass);
}

// Visits the game objects of the query in order until visit answers false.
template<class Visit>
void VisitGameObjects(const ComponentQuery& query, Visit visit)
{
    // Tested before the recursive flag, so a direction such as 2 visits nothing even when only the
    // start object is asked for.
    if (query.direction != 0 && query.direction != 1)
        return;
    GameObject* start = query.gameObject;
    if (!query.recursive)
    {
        visit(*start);
        return;
    }
    if (query.direction == 1)
    {
        // The start object comes first, then its parents. The climb also ends at a transform
        // without a game object.
        for (Transform* transform = start->GetTransformComponent(); transform != nullptr;
             transform = transform->GetParent())
        {
            GameObject* gameObject = transform->GetGameObjectPtr();
            if (gameObject == nullptr || !visit(*gameObject))
                return;
        }
        return;
    }
    // Depth first, each object before its children, children in list order:
    // an explicit stack, so no depth of hierarchy recurses.
    Transform* root = start->GetTransformComponent();
    if (root == nullptr)
    {
        visit(*start);
        return;
    }
    dynamic_array<Transform*> pending(kMemTempAlloc);
    pending.push_back(root);
    while (!pending.empty())
    {
        Transform* transform = pending.back();
        pending.pop_back();
        // A transform without a game object is passed over, but its children are still visited.
        if (GameObject* gameObject = transform->GetGameObjectPtr())
            if (!visit(*gameObject))
                return;
        // Pushed from last to first because the stack pops the newest: children A, B, C go in as
        // C, B, A, so A and everything below it are visited before B.
        for (int i = transform->GetChildrenCount() - 1; i >= 0; --i)
            if (Transform* child = transform->GetChildPtr(i))
                pending.push_back(child);
    }
}

// The search for a class already looked up (classID -1 for a script class).
ScriptingObjectPtr FindComponentsOfClass(const ComponentQuery& query, ScriptingClassPtr klass, int classID)
{
    const WantedType wanted{klass, classID};

    Component* first = nullptr;
    dynamic_array<Component*> matches(kMemTempAlloc);
    if (query.gameObject != nullptr)
        VisitGameObjects(query, [&](GameObject& gameObject) {
            // Answering true skips only this object; the walk still goes on to its children or
            // parents.
            if (!query.includeInactive && !gameObject.IsActive())
                return true;
            for (int i = 0; i < gameObject.GetComponentCount(); ++i)
            {
                if (!Matches(gameObject, i, wanted))
                    continue;
                if (query.single)
                {
                    first = gameObject.GetComponentPtrAtIndex(i);
                    return false;
                }
                // Room is reserved at the first match, so a search that finds nothing does not
                // reserve any.
                if (matches.empty())
                    matches.reserve(10);
                matches.push_back(gameObject.GetComponentPtrAtIndex(i));
            }
            return true;
        });
    if (query.single)
        return GetScriptingWrapper(first);

    // The type's own class also remains the element class when the Component class is not
    // available.
    ScriptingClassPtr elementClass = klass;
    if (!query.useTypeAsElementClass)
        if (const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses())
            if (known->component != nullptr)
                elementClass = known->component;
    if (query.resultList == nullptr)
    {
        ScriptingArrayPtr array = ScriptingArrayNew(elementClass, 8, static_cast<int64_t>(matches.size()));
        for (size_t i = 0; i < matches.size(); ++i)
            ScriptingArraySetRef(array, i, GetScriptingWrapper(matches[i]));
        return array;
    }
    // The items are written between the begin and end calls, and the end call gets the same count
    // as the begin call.
    const ScriptingListFill fill = BeginScriptingListFill(query.resultList, matches.size(), elementClass);
    for (size_t i = 0; i < matches.size(); ++i)
        ScriptingArraySetRef(fill.items, i, GetScriptingWrapper(matches[i]));
    EndScriptingListFill(fill, matches.size(), true);
    return nullptr;
}
}

ScriptingObjectPtr FindComponentsByManagedType(const ComponentQuery& query)
{
    ScriptingClassPtr klass = ScriptingClassFromType(query.type);
    if (klass == nullptr)
        ThrowArgumentError("Type cannot be null.");
    return FindComponentsOfClass(query, klass, GetClassIDForScriptingClass(klass));
}

ScriptingObjectPtr GetComponentByManagedType(GameObject& gameObject, ScriptingObjectPtr type)
{
    // The class and its class ID are looked up once for both kinds of search.
    ScriptingClassPtr klass = ScriptingClassFromType(type);
    const int classID = GetClassIDForScriptingClass(klass);
    // Engine classes are answered by the object's own lookup; a negative ID leaves the script
    // classes and the null type to the code below.
    if (classID >= 0)
        return GetScriptingWrapper(gameObject.QueryComponentByClassID(classID));
    if (klass == nullptr)
        ThrowArgumentError("Type cannot be null.");
    // recursive keeps its default of false, so only the components of this object are tested.
    ComponentQuery query;
    query.gameObject = &gameObject;
    query.type = type;
    query.single = true;
    query.includeInactive = true;
    query.useTypeAsElementClass = true;
    return FindComponentsOfClass(query, klass, -1);
}
