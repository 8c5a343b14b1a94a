/*
 * Plans, checks and carries out the adding, removing and destroying of components and game
 * objects, and holds queries over a hierarchy. An addition goes through CanAddComponent, which
 * recurses over the requirements and fills two lists, and AddComponent then creates the listed
 * entries in order. A destruction goes through DestroyObjectChecked, which refuses illegal moments
 * and then either takes one component out of its owner or hands a whole hierarchy to
 * DestroyGameObjectHierarchy. That one deactivates, marks, unlinks and batches the objects, in
 * that order. Callbacks can run in the middle of most of these steps, so code that follows one
 * looks the object up again by instance ID before touching it.
 */
#include "Runtime/BaseClasses/GameObjectUtility.h"

#include <cstring>
#include <set>
#include <strings.h>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/ComponentRequirement.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Misc/DeleteBatch.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptClassQueries.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/RectTransform.h"
#include "Runtime/Utilities/TempString.h"

namespace
{
enum
{
    kCameraClassID = 20,
    kAssetBundleClassID = 142,
    kMainCameraTag = 5,
    // A bit tested with & against the hide flags, so other flags set beside it make no difference.
    kHideFlagsGeneratedPrefab = 8,
};

const char kEngineNamespacePrefix[] = "OrvexEngine.";
const char kDestroyedTwiceText[] =
    "Destroying object multiple times. Don't use DestroyImmediate on the same object in OnDisable or OnDestroy.";
const char kDestroyWhileActivatingText[] = "Cannot destroy GameObject while it is being activated or deactivated.";

// The attribute makes the compiler check the variadic arguments against the format: argument 2 is
// the format and argument 3 the first value.
void SetError(std::string* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetError(std::string* error, const char* format, ...)
{
    // Callers that want no text pass null, and every refusal below relies on that instead of
    // testing the pointer itself.
    if (error == nullptr)
        return;
    va_list args;
    va_start(args, format);
    // Longer texts are cut to 2047 characters plus the terminator, which vsnprintf writes in
    // either case.
    char buffer[2048];
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    *error = buffer;
}

// Guards the static casts to MonoBehaviour throughout: ScriptClassOf and the other script
// accessors may be used on a component only after this returned true for its class ID.
bool IsScriptComponentClass(int classID)
{
    return IsDerivedFrom(classID, kMonoBehaviourClassID);
}

// The script class of a component of a script component class.
ScriptingClassPtr ScriptClassOf(const Component& component)
{
    return static_cast<const MonoBehaviour&>(component).GetClass();
}

// Planned entries are not on the game object yet, so a requirement or conflict has to be tested
// against both its components and this list.
bool PlannedEntryDerivesFrom(const AddComponentList& planned, int classID)
{
    for (const AddComponentEntry& entry : planned)
        if (IsDerivedFrom(entry.classID, classID))
            return true;
    return false;
}

// A script component of the game object, or a planned one, whose class is
// klass or derives from it.
bool HasScriptOfClass(GameObject& gameObject, const AddComponentList* planned, ScriptingClassPtr klass)
{
    if (planned != nullptr)
        for (const AddComponentEntry& entry : *planned)
            if (entry.scriptClass != nullptr && ScriptingClassIsSubclassOf(entry.scriptClass, klass))
                return true;
    // A script component can have no class, for instance when it was added with a null script
    // class; such an entry is passed over and matches nothing.
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (IsScriptComponentClass(gameObject.GetComponentClassIDAtIndex(i)))
            if (Component* component = gameObject.GetComponentPtrAtIndex(i))
                if (ScriptingClassPtr own = ScriptClassOf(*component))
                    if (ScriptingClassIsSubclassOf(own, klass))
                        return true;
    return false;
}

// A required class must be concrete; otherwise the error lists its concrete
// derived classes.
bool CheckRequiredClassIsConcrete(GameObject& gameObject, int requiredClassID, std::string* error)
{
    // A class ID without registered class info counts as not concrete and fails here, unlike in
    // CanAddComponent, where missing info does not refuse the addition.
    const ClassInfo* info = FindClassInfo(requiredClassID);
    if (info != nullptr && !info->isAbstract)
        return true;
    if (error != nullptr)
    {
        // The list of alternatives is built only when somebody reads the error. With two concrete
        // derived classes A and B the text asks for 'A' or 'B'.
        dynamic_array<int> concrete(kMemTempAlloc);
        FindAllDerivedClasses(requiredClassID, concrete, true);
        std::string alternatives;
        for (size_t i = 0; i < concrete.size(); ++i)
        {
            if (i != 0)
                alternatives += " or ";
            alternatives += "'";
            alternatives += ClassIDToString(concrete[i]);
            alternatives += "'";
        }
        SetError(error, "Adding component failed. Add required component of type %s to the game object '%s' first.",
                 alternatives.c_str(), gameObject.GetName());
    }
    return false;
}

// The script checks of an addition (step 10 of CanAddComponent).
bool CanAddScriptComponent(GameObject& gameObject, ScriptingClassPtr scriptClass, AddComponentList& addList,
                           AddComponentList& plannedList, std::string* error)
{
    // A class without a script object has no state, restrictions or requirements to look up here,
    // so it is accepted as it is.
    MonoScript* script = FindScriptForClass(scriptClass);
    if (script == nullptr)
        return true;
    const char* name = GetScriptName(*script);
    const int state = GetScriptState(*script);
    // The order of these tests decides which message is given when several apply: the file name
    // mismatch comes before the editor script test, and both before the other states.
    if (state == -3)
    {
        SetError(error,
                 "Can't add script behaviour %s. The scripts file name does not match the name of the class defined "
                 "in the script!",
                 name);
        return false;
    }
    if (IsEditorScript(*script))
    {
        SetError(error,
                 "Can't add script behaviour %s because it is an editor script. To attach a script it needs to be "
                 "outside the 'Editor' folder.",
                 name);
        return false;
    }
    if (state == -5)
    {
        SetError(error, "Can't add script behaviour %s. The script can't be an interface!", name);
        return false;
    }
    if (state == -4)
    {
        SetError(error, "Can't add script behaviour %s. The script class can't be abstract!", name);
        return false;
    }
    if (state == -1)
    {
        SetError(error,
                 "Script %s has not finished compilation yet. Please wait until compilation of the script has finished "
                 "and try again.",
                 name);
        return false;
    }
    if (state == -6)
    {
        SetError(error, "Can't add script behaviour %s. Generic MonoBehaviours are not supported!", name);
        return false;
    }
    // Catches every state not named above, so a value such as -2 ends here too. Only state 0 goes
    // on to the restrictions and requirements.
    if (state != 0)
    {
        SetError(error, "Can't add script behaviour %s. The script needs to derive from MonoBehaviour!", name);
        return false;
    }

    // The returned class is the one the restriction is counted by, and it may differ from the
    // class being added. If it is Base, an existing component of a class derived from Base blocks
    // the addition as well, and the longer message then names both the existing class and Base.
    if (ScriptingClassPtr single = GetDisallowMultipleScriptClass(scriptClass))
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            if (!IsScriptComponentClass(gameObject.GetComponentClassIDAtIndex(i)))
                continue;
            Component* component = gameObject.GetComponentPtrAtIndex(i);
            ScriptingClassPtr existing = component != nullptr ? ScriptClassOf(*component) : nullptr;
            if (existing == nullptr || !ScriptingClassIsSubclassOf(existing, single))
                continue;
            if (existing == single)
                SetError(error, "Can't add '%s' to %s because a '%s' is already added to the game object!", name,
                         gameObject.GetName(), GetScriptClassName(existing));
            else
                SetError(error,
                         "Can't add '%s' to %s because a '%s' is already added to the game object!\nA GameObject can "
                         "only contain one '%s' component",
                         name, gameObject.GetName(), GetScriptClassName(existing), GetScriptClassName(single));
            return false;
        }

    // Each required type must be on the game object, be planned, or be addable in turn. The
    // requesting script is already in plannedList, so two scripts A and B that require each other
    // end the recursion: A is planned, B is planned for it, and B then finds A in the plan.
    dynamic_array<ScriptingClassPtr> required(kMemTempAlloc);
    GetRequiredScriptClasses(scriptClass, required);
    for (ScriptingClassPtr type : required)
    {
        if (HasScriptOfClass(gameObject, &plannedList, type))
            continue;
        int requiredClassID = kMonoBehaviourClassID;
        ScriptingClassPtr requiredScript = type;
        const int engineClassID = ClassNameToID(GetScriptClassName(type));
        // A required type can be an engine component instead of a script. It is then handled by
        // class ID with no script class, and any existing or planned component derived from that
        // class fulfils it. The namespace comparison ignores case.
        if (strcasecmp(GetScriptClassNamespace(type), "OrvexEngine") == 0 && engineClassID >= 0 &&
            IsDerivedFrom(engineClassID, Component::kClassID))
        {
            requiredClassID = engineClassID;
            requiredScript = nullptr;
            if (gameObject.CountDerivedComponents(engineClassID) != 0 ||
                PlannedEntryDerivesFrom(plannedList, engineClassID))
                continue;
        }
        else if (FindScriptForClass(type) == nullptr)
            continue;
        if (!CheckRequiredClassIsConcrete(gameObject, requiredClassID, error))
            return false;
        // Goes through the full set of checks again for the required component, with the same two
        // lists, so that its own requirements and conflicts are taken into account.
        if (!CanAddComponent(gameObject, requiredClassID, requiredScript, addList, plannedList, error))
            return false;
    }
    return true;
}

// Creates one entry of the plan without repeating the checks of CanAddComponent. Null means that
// nothing could be produced, or that the component did not survive its own setup.
Component* AddSingleComponent(GameObject& gameObject, int classID, ScriptingClassPtr scriptClass, std::string* error)
{
    // Only a second plain Transform is refused. One class of transform may be added beside the
    // other for a moment, until EnsureUniqueTransform below merges them.
    if (classID == Transform::kClassID && gameObject.FindComponentWithExactClassID(Transform::kClassID) != nullptr)
    {
        SetError(error, "Can't add a %s component because one is already added.", ClassIDToString(classID));
        return nullptr;
    }
    Object* produced = Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
    if (produced == nullptr)
    {
        SetError(error, "Can't add component because the component '%s' can't be produced.", ClassIDToString(classID));
        return nullptr;
    }
    Component* component = static_cast<Component*>(produced);
    // Read before any notification goes out: later the component may be freed, and the ID is then
    // the only thing that can still be used to ask about it.
    const InstanceID id = component->GetInstanceID();
    // Gives the component its default values before AddComponentInternal announces it, so the code
    // that is notified does not meet unset fields.
    component->Reset();
    gameObject.AddComponentInternal(component);

    if (IsScriptComponentClass(classID))
    {
        // The class is set after the component has joined the game object, so the script side
        // finds an owner. A null script class leaves the component without one.
        if (scriptClass != nullptr)
            static_cast<MonoBehaviour*>(component)->SetClass(scriptClass);
        // A script callback may have destroyed it.
        if (FindLoadedObject(id) == nullptr)
            return nullptr;
    }

    // Repeats the reset now that the component has its owner and, for a script, its class; the
    // first reset ran before either was set.
    component->Reset();
    component->ResetFromContext();
    // Merges the new transform with the one already there, so that a single one is left, at entry
    // 0. This comes before OnAfterLoad, which then sees the final component list.
    if (classID == Transform::kClassID || classID == UI::RectTransform::kClassID)
        gameObject.EnsureUniqueTransform(classID == Transform::kClassID, true);
    component->OnAfterLoad(4);
    return component;
}

// The text of a component in removal refusals.
std::string ComponentText(Component& component)
{
    if (IsScriptComponentClass(component.GetClassID()))
    {
        // A script component is named by its script class, so a class Mover gives "Mover
        // (Script)". With an empty class name the text falls back to the engine class name.
        const std::string name = static_cast<MonoBehaviour&>(component).GetScriptClassName();
        if (!name.empty())
            return name + " (Script)";
    }
    return component.GetClassName();
}

// Objects that are not persistent have no file to leave. For the others this has to happen while
// the object still exists, so the collector calls it before the object enters a batch.
void DetachFromFileForDestruction(Object& object)
{
    if (!object.IsPersistent())
        return;
    DetachObjectFromFile(object.GetInstanceID(), true);
}

// Null when the game object has no transform, is a root, or has a parent transform without a game
// object.
GameObject* ParentGameObject(GameObject& gameObject)
{
    Transform* transform = gameObject.GetTransformComponent();
    Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
    return parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
}

// The transforms of a game object in component order: after the repairs of
// a loaded prefab (which keep a persistent object's extra transforms) there
// may be more than one, each with children of its own.
template<class Function>
void ForEachTransformOf(GameObject& gameObject, Function function)
{
    // Matches derived classes as well, so RectTransform entries are included. The class ID of the
    // entry is trusted for the cast, and null entries are skipped.
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (IsDerivedFrom(gameObject.GetComponentClassIDAtIndex(i), Transform::kClassID))
            if (Component* component = gameObject.GetComponentPtrAtIndex(i))
                function(static_cast<Transform&>(*component));
}

// The children's game objects of every transform of a game object, as they
// are now (a walk may change the lists).
dynamic_array<std::pair<GameObject*, Transform*>> ChildGameObjects(GameObject& gameObject)
{
    // Holds each child's game object together with the transform it was reached through, because a
    // child can have several transforms and the collector must tell them apart. The transforms of
    // one game object contribute their children in component order.
    dynamic_array<std::pair<GameObject*, Transform*>> children(kMemTempAlloc);
    ForEachTransformOf(gameObject, [&](Transform& transform) {
        for (int i = 0; i < transform.GetChildrenCount(); ++i)
            if (Transform* child = transform.GetChildPtr(i))
                if (GameObject* childObject = child->GetGameObjectPtr())
                    children.push_back(std::make_pair(childObject, child));
    });
    return children;
}

// Both destruction walks keep their own stack: a game object with a transform
// in another hierarchy (a loaded prefab's extra one) links hierarchies that
// are each shallow into a chain as long as the file makes it.
void MarkHierarchyForDestruction(GameObject& root, size_t& count)
{
    // Marks every reachable game object as being destroyed before anything is freed, and adds up
    // the number of objects to reserve for. A root with 2 components and a child with 1 give 3 + 2
    // = 5: the components plus the game object itself, each time.
    dynamic_array<GameObject*> pending(kMemTempAlloc);
    pending.push_back(&root);
    while (!pending.empty())
    {
        GameObject& gameObject = *pending.back();
        pending.pop_back();
        // An object in the middle of an activation change is left out together with what is below
        // it, since its children are not pushed. The collector makes the same decision for its own
        // walk.
        if (gameObject.IsActivating())
        {
            LogMessage(kDestroyWhileActivatingText, 0, "", __LINE__, kLogModeError, gameObject.GetInstanceID());
            continue;
        }
        // Reached a second time (through another of its transforms).
        if (gameObject.IsDestroying())
            continue;
        // The flag is set before the children are gathered. It makes CanAddComponent refuse
        // additions and DestroyObjectChecked refuse a second destruction, and it ends this walk
        // when the object is reached again.
        gameObject.MarkBeingDestroyed();
        count += static_cast<size_t>(gameObject.GetComponentCount()) + 1;
        // Reversed, so that children are marked in child order.
        const auto children = ChildGameObjects(gameObject);
        for (size_t i = children.size(); i-- > 0;)
            pending.push_back(children[i].first);
    }
}

// Second walk of a destruction: unlinks the transforms and fills delete batches, children before
// parents. Since a full batch is submitted on the way, objects added earlier may be freed while
// the walk still runs, so finished objects may be compared by address but not read.
struct HierarchyCollector
{
    // How many of the counted objects are still to be added; it sets the size asked for when
    // another batch is reserved.
    size_t remaining;
    DeleteBatch batch;
    // Addresses of the game objects reached so far, including those left out because they are
    // activating, so each is handled and reported once.
    std::set<GameObject*> collected;
    // Addresses of the transforms of finished game objects. Membership means the transform may
    // already be freed.
    std::set<const Transform*> batched;

    void Add(Object& object)
    {
        DetachFromFileForDestruction(object);
        // The current object is still part of remaining here. If a batch held 3 objects and 5 were
        // counted, the fourth call finds the batch full with remaining at 2, submits it, reserves
        // for 2 and adds its object, which leaves 1.
        if (batch.IsFull())
        {
            SubmitDeleteBatch(batch);
            batch = ReserveDeleteBatch(remaining);
        }
        batch.Add(&object);
        // Kept from going below 0, where the unsigned value would wrap to a huge reservation. The
        // count comes from the earlier marking walk, and this walk may meet more objects than were
        // counted then.
        remaining = remaining > 0 ? remaining - 1 : 0;
    }
    // Children first, depth first in child order, then the components, then
    // the game object itself. via is the transform it was reached through
    // (null for the root): its other transforms may hang under parents that
    // stay, and leave them.
    void Collect(GameObject& root)
    {
        struct Pending
        {
            GameObject* gameObject;
            Transform* via;
            // Taken when it is reached: a walk may change the lists, and a
            // child being activated leaves its list while it is collected,
            // so no sibling is skipped.
            dynamic_array<std::pair<GameObject*, Transform*>> children;
            // Index of the next child to visit. An entry is finished once this reaches the size of
            // its child list.
            size_t next;
        };
        std::vector<Pending> stack;
        // Pushes a game object at most once, however many of its transforms lead to it; the first
        // transform that reaches it becomes via.
        auto reach = [&](GameObject& gameObject, Transform* via) {
            if (!collected.insert(&gameObject).second)
                return;
            if (gameObject.IsActivating())
            {
                // It stays, as a root: its parent goes with this batch.
                ForEachTransformOf(gameObject, [](Transform& transform) {
                    transform.RemoveFromParent(false);
                    transform.SetParentPointerInternal(nullptr);
                });
                LogMessage(kDestroyWhileActivatingText, 0, "", __LINE__, kLogModeError, gameObject.GetInstanceID());
                return;
            }
            stack.push_back(Pending{&gameObject, via, ChildGameObjects(gameObject), 0});
        };
        reach(root, nullptr);
        while (!stack.empty())
        {
            Pending& top = stack.back();
            if (top.next < top.children.size())
            {
                // Copied out and advanced before reach is called, because reach may push onto the
                // stack, and a reallocation would leave top dangling. Nothing uses top after that
                // call.
                const auto child = top.children[top.next++];
                reach(*child.first, child.second);
                continue;
            }
            // Both values are copied before pop_back destroys the entry. Finishing an object after
            // all its children gives the batch order: for a root R with children A and B, where A
            // has a child C, the order is C, A, B, R.
            GameObject& gameObject = *top.gameObject;
            Transform* via = top.via;
            stack.pop_back();
            Finish(gameObject, via);
        }
    }
    void Finish(GameObject& gameObject, Transform* via)
    {
        // The link through via is kept because the parent at its other end is finished later and
        // clears its own child list. All other transforms are unlinked here, and for the root,
        // where via is null, that means every one.
        ForEachTransformOf(gameObject, [via](Transform& transform) {
            if (&transform != via)
            {
                transform.RemoveFromParent(false);
                transform.SetParentPointerInternal(nullptr);
            }
        });
        // A child that is not in the batch (a transform of a game object
        // still being collected, linked below its own hierarchy, or one
        // without a game object) must not name this transform once it is
        // freed. Children in the batch may be freed already: not touched.
        ForEachTransformOf(gameObject, [this](Transform& transform) {
            // The order of the tests matters: the address lookup comes before GetParent, since a
            // batched child may be freed memory. The parent comparison leaves a child alone when
            // it names a different transform as its parent.
            for (Transform* child : transform.GetChildrenInternal())
                if (child != nullptr && batched.count(child) == 0 && child->GetParent() == &transform)
                    child->SetParentPointerInternal(nullptr);
            // Emptied before the transform enters a batch, so its later destruction finds no
            // pointers to children that are already gone.
            transform.GetChildrenInternal().clear();
            batched.insert(&transform);
        });
        // The game object goes in last because this loop reads its component list, and any Add can
        // submit a full batch that frees what is in it.
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
            if (Component* component = gameObject.GetComponentPtrAtIndex(i))
                Add(*component);
        Add(gameObject);
    }
};

void CollectComponentsInChildren(GameObject& gameObject, bool includeInactive, int classID, bool exact,
                                 dynamic_array<Component*>& out)
{
    // Inactivity leaves out only the object's own components; the children are still visited and
    // judged by their own state. Results are appended to out, which is not cleared, with an
    // object's components ahead of those of its children.
    if (includeInactive || gameObject.IsActive())
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            const int entryClassID = gameObject.GetComponentClassIDAtIndex(i);
            if (exact ? entryClassID == classID : IsDerivedFrom(entryClassID, classID))
                out.push_back(gameObject.GetComponentPtrAtIndex(i));
        }
    // Follows the first transform only, unlike the destruction walks, which follow all the
    // transforms of a game object.
    if (Transform* transform = gameObject.GetTransformComponent())
        for (int i = 0; i < transform->GetChildrenCount(); ++i)
            if (Transform* childTransform = transform->GetChildPtr(i))
                if (GameObject* child = childTransform->GetPlacedGameObject())
                    CollectComponentsInChildren(*child, includeInactive, classID, exact, out);
}

GameObject* CreateGameObjectV(const char* name, bool activate, const uint32_t* hideFlags, const char* firstComponent,
                              va_list names)
{
    GameObject* gameObject = static_cast<GameObject*>(Object::Produce(GameObject::kClassID, 0, kMemBaseObject,
                                                                      kCreateDefault));
    if (gameObject == nullptr)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, 0, "Could not produce class with ID %d", GameObject::kClassID);
        return nullptr;
    }
    // Set before any component exists. Components added further down receive the flags from
    // AddComponentInternal.
    if (hideFlags != nullptr)
        gameObject->SetHideFlags(*hideFlags);
    gameObject->Reset();
    gameObject->SetName(name);
    // Refreshes the message mask and the active-list membership once name and defaults are in
    // place, and before the activation.
    gameObject->OnAfterLoad(4);
    if (activate)
        gameObject->Activate();
    // Components join after the activation, so with activate set they are added to a game object
    // that is already active. A component that cannot be added is logged, and the game object is
    // returned without it.
    AddComponentsByNamesV(*gameObject, firstComponent, names);
    return gameObject;
}
}

// ======================================================================
// Adding

bool CanAddComponent(GameObject& gameObject, int classID, ScriptingClassPtr scriptClass, AddComponentList& addList,
                     AddComponentList& plannedList, std::string* error)
{
    // Nothing on the game object is changed here; the function only fills the two lists, so a
    // refusal deep in the recursion leaves the object as it was. After a refusal the lists may
    // hold a partial plan and must be thrown away.
    const char* className = ClassIDToString(classID);
    if (gameObject.IsDestroying())
    {
        SetError(error, "Can't add component to object that is being destroyed.");
        return false;
    }
    if (!IsDerivedFrom(classID, Component::kClassID))
    {
        SetError(error, "Can't add component because '%s' is not derived from Component.", className);
        return false;
    }
    if (Component* existing = gameObject.FindConflictingComponent(classID))
    {
        SetError(error, "Can't add component '%s' to %s because it conflicts with the existing '%s' derived component!",
                 className, gameObject.GetName(), existing->GetClassName());
        return false;
    }
    // FindConflictingComponent sees only what is on the game object. This loop covers the
    // components this same addition is going to create.
    for (int conflict : GetConflictingComponents(classID))
        if (PlannedEntryDerivesFrom(plannedList, conflict))
        {
            SetError(error, "Can't add component '%s' to %s because it conflicts with the '%s' derived component!",
                     className, gameObject.GetName(), ClassIDToString(conflict));
            return false;
        }
    if (gameObject.CountDerivedComponents(classID) != 0 && !DoesComponentAllowMultipleInclusion(classID))
    {
        SetError(error, "Can't add component '%s' to %s because such a component is already added to the game object!",
                 className, gameObject.GetName());
        return false;
    }
    if (gameObject.IsPersistent() && (gameObject.GetHideFlags() & kHideFlagsGeneratedPrefab) != 0)
    {
        SetError(error,
                 "Can't add component '%s' to %s because the game object is a generated prefab and can only be "
                 "modified through an AssetPostprocessor.",
                 className, gameObject.GetName());
        return false;
    }
    const ClassInfo* info = FindClassInfo(classID);
    if (info != nullptr && info->isAbstract)
    {
        SetError(error,
                 "Cannot add component of type '%s' because it is abstract. Add component of type that is derived "
                 "from '%s' instead.",
                 className, className);
        return false;
    }

    // Planned on the way into the recursion, while addList is filled on the way out. If A requires
    // B, plannedList becomes A, B and addList becomes B, A. Planning first ends circular
    // requirements, and adding last puts a requirement ahead of the component that needs it.
    plannedList.push_back(AddComponentEntry{classID, scriptClass});

    // The tables never change once built, so the list stays valid through the recursion.
    const dynamic_array<int>& required = GetRequiredComponents(classID);
    for (size_t i = 0; i < required.size(); ++i)
    {
        const int requiredClassID = required[i];
        // A component of a derived class fulfils the requirement too, so a required Transform is
        // met by an existing RectTransform.
        if (gameObject.CountDerivedComponents(requiredClassID) != 0 ||
            PlannedEntryDerivesFrom(plannedList, requiredClassID))
            continue;
        if (!CheckRequiredClassIsConcrete(gameObject, requiredClassID, error))
            return false;
        if (!CanAddComponent(gameObject, requiredClassID, nullptr, addList, plannedList, error))
            return false;
    }

    // Runs after the engine class requirements, so anything they planned already counts towards
    // the script's own requirements.
    if (classID == kMonoBehaviourClassID && scriptClass != nullptr &&
        !CanAddScriptComponent(gameObject, scriptClass, addList, plannedList, error))
        return false;

    addList.push_back(AddComponentEntry{classID, scriptClass});
    return true;
}

Component* AddComponent(GameObject& gameObject, int classID, ScriptingClassPtr scriptClass, std::string* error)
{
    // Cleared up front so that a text left from an earlier call is not taken for a failure of this
    // one.
    if (error != nullptr)
        error->clear();
    AddComponentList addList(kMemTempAlloc);
    AddComponentList plannedList(kMemTempAlloc);
    // The whole plan is checked before the first component is created, so a refused addition adds
    // none of its requirements.
    if (!CanAddComponent(gameObject, classID, scriptClass, addList, plannedList, error) || addList.empty())
        return nullptr;
    // A component that cannot be produced skips only its own entry.
    Component* last = nullptr;
    std::string entryError;
    // The requested component is the last entry, so last ends up as that component, or null if it
    // failed, even when its requirements were added. If only a requirement failed, the result is
    // not null but error still holds that entry's text.
    for (const AddComponentEntry& entry : addList)
    {
        entryError.clear();
        last = AddSingleComponent(gameObject, entry.classID, entry.scriptClass, error != nullptr ? &entryError : nullptr);
        if (error != nullptr)
            *error += entryError;
    }
    return last;
}

Component* AddComponentByName(GameObject& gameObject, const char* name, std::string* error)
{
    if (name == nullptr)
        name = "";
    // Without the terminator the prefix has 12 characters, so "OrvexEngine.Camera" is looked up as
    // "Camera". The comparison is case sensitive, and names without the prefix are taken as they
    // are.
    const size_t prefixLength = sizeof(kEngineNamespacePrefix) - 1;
    if (std::strncmp(name, kEngineNamespacePrefix, prefixLength) == 0)
        name += prefixLength;
    const int classID = ClassNameToID(name);
    // Engine components are tried first, so they win over a script class of the same name. An
    // engine class that is not a component still gets the script lookup before it is refused.
    if (classID >= 0 && IsDerivedFrom(classID, Component::kClassID))
        return AddComponent(gameObject, classID, nullptr, error);
    if (ScriptingClassPtr scriptClass = FindScriptClassByName(name))
        return AddComponent(gameObject, kMonoBehaviourClassID, scriptClass, error);
    if (classID < 0)
        SetError(error, "Can't add component because class '%s' doesn't exist!", name);
    else
        SetError(error, "Can't add component because '%s' is not derived from Component.", name);
    return nullptr;
}

// The names end with a null pointer, and a null firstName adds nothing. The terminator has to be
// passed as a pointer, since va_arg reads a const char*; a plain 0 would be passed as an int. The
// caller starts and ends the va_list, and its position is not usable afterwards.
void AddComponentsByNamesV(GameObject& gameObject, const char* firstName, va_list names)
{
    std::string error;
    // A name that fails is logged against the game object, and the loop goes on with the next one.
    for (const char* name = firstName; name != nullptr; name = va_arg(names, const char*))
        if (AddComponentByName(gameObject, name, &error) == nullptr && !error.empty())
            LogMessage(error.c_str(), 0, "", __LINE__, kLogModeError, gameObject.GetInstanceID());
}

void AddComponentsByNames(GameObject& gameObject, const char* firstName, ...)
{
    va_list names;
    va_start(names, firstName);
    AddComponentsByNamesV(gameObject, firstName, names);
    va_end(names);
}

GameObject* CreateGameObjectWithComponents(const char* name, const char* firstComponentName, ...)
{
    va_list names;
    va_start(names, firstComponentName);
    GameObject* gameObject = CreateGameObjectV(name, true, nullptr, firstComponentName, names);
    va_end(names);
    return gameObject;
}

GameObject* CreateGameObjectWithHideFlags(const char* name, bool activate, uint32_t hideFlags,
                                          const char* firstComponentName, ...)
{
    va_list names;
    va_start(names, firstComponentName);
    GameObject* gameObject = CreateGameObjectV(name, activate, &hideFlags, firstComponentName, names);
    va_end(names);
    return gameObject;
}

// ======================================================================
// Removing and destroying

bool CanRemoveComponent(Component& component, std::string* error)
{
    GameObject* gameObject = component.GetGameObjectPtr();
    // Refuses without touching error, which is why DestroyObjectChecked logs only a text that is
    // not empty.
    if (gameObject == nullptr || gameObject->GetComponentIndex(&component) == -1)
        return false;
    const int classID = component.GetClassID();
    if (classID == Transform::kClassID)
    {
        SetError(error,
                 "Can't destroy Transform component of '%s'. If you want to destroy the game object, please call "
                 "'Destroy' on the game object instead. Destroying the transform component is not allowed.",
                 gameObject->GetName());
        return false;
    }
    const bool isScript = IsScriptComponentClass(classID);
    ScriptingClassPtr scriptClass = isScript ? ScriptClassOf(component) : nullptr;
    std::string dependants;
    // Counts the component itself as well, so 1 means that it is the last of its kind.
    int sameKind = 0;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        const int otherClassID = gameObject->GetComponentClassIDAtIndex(i);
        if (DoesComponentRequire(otherClassID, classID))
        {
            if (!dependants.empty())
                dependants += ", ";
            dependants += ClassIDToString(otherClassID);
        }
        if (isScript)
        {
            Component* other = gameObject->GetComponentPtrAtIndex(i);
            // Scripts share one class ID, so they are told apart by script class, and only the
            // exact same class counts as the same kind.
            if (other != nullptr && IsScriptComponentClass(otherClassID) && ScriptClassOf(*other) == scriptClass)
                ++sameKind;
        }
        else if (otherClassID == classID)
            ++sameKind;
    }
    // Dependants block only the removal of the last one. With two components of the required class
    // sameKind is 2, and either may go, because the other still fulfils the requirement.
    if (sameKind < 2 && !dependants.empty())
    {
        SetError(error, "Can't remove %s because %s depends on it", ComponentText(component).c_str(), dependants.c_str());
        return false;
    }
    if (error != nullptr)
        error->clear();
    return true;
}

void DestroyObjectChecked(Object* object, bool skipDependencyCheck)
{
    if (object == nullptr)
        return;
    // Both are read at the start because the object may be gone after the callbacks below, while
    // the ID is still needed for lookups and messages.
    const int classID = object->GetClassID();
    const InstanceID id = object->GetInstanceID();

    if (IsDerivedFrom(classID, Component::kClassID))
    {
        Component& component = static_cast<Component&>(*object);
        // A script that destroys itself again from its own destruction callback is stopped here,
        // before its owner is asked for anything.
        if (IsScriptComponentClass(classID) && static_cast<MonoBehaviour&>(component).IsDestroying())
        {
            LogMessage(kDestroyedTwiceText, 0, "", __LINE__, kLogModeError);
            return;
        }
        GameObject* gameObject = component.GetGameObjectPtr();
        // Without an owner there is no list entry to remove and no activity to end, so the
        // component goes straight to its destruction.
        if (gameObject == nullptr)
        {
            component.WillDestroyComponent();
            DestroySingleObject(&component);
            return;
        }
        if (IsImmediateDestroyDisallowed())
        {
            LogMessage("Destroying components immediately is not permitted during physics trigger/contact, animation "
                       "event callbacks or OnValidate. You must use Destroy instead.",
                       0, "", __LINE__, kLogModeError, id);
            return;
        }
        if (gameObject->IsDestroying())
        {
            LogMessage(kDestroyedTwiceText, 0, "", __LINE__, kLogModeError);
            return;
        }
        if (gameObject->IsActivating())
        {
            LogMessage("Cannot destroy Component while GameObject is being activated or deactivated.", 0, "", __LINE__,
                       kLogModeError, gameObject->GetInstanceID());
            return;
        }
        // The refusal for a plain Transform is part of CanRemoveComponent, so skipping the check
        // skips that as well. The RectTransform refusal below applies in both cases.
        if (!skipDependencyCheck)
        {
            std::string error;
            if (!CanRemoveComponent(component, &error))
            {
                if (!error.empty())
                    LogMessage(error.c_str(), 0, "", __LINE__, kLogModeError, id);
                return;
            }
        }
        if (classID == UI::RectTransform::kClassID)
        {
            LogMessageFormat(kLogModeError, "", __LINE__, id,
                             "Can't destroy RectTransform component of '%s'. If you want to destroy the game object, "
                             "please call 'Destroy' on the game object instead. Destroying the RectTransform "
                             "component is not allowed.",
                             gameObject->GetName());
            return;
        }
        // Deactivation comes before WillDestroyComponent and while the component is still listed
        // in its owner. Each of the two calls can run code that destroys the component, so it is
        // looked up by ID after each one.
        if (gameObject->IsActive())
        {
            component.Deactivate(kWillDestroySingleComponentDeactivate);
            if (FindLoadedObject(id) == nullptr)
                return;
        }
        component.WillDestroyComponent();
        if (FindLoadedObject(id) == nullptr)
            return;
        // The owner and the index are read again, since the calls above may have changed them. The
        // entry has to leave the list before the component is destroyed, or the list would keep a
        // pointer to freed memory.
        if (GameObject* owner = component.GetGameObjectPtr())
        {
            const int index = owner->GetComponentIndex(&component);
            if (index == -1)
                LogMessage("Component Removing internal failure", 0, "", __LINE__, kLogModeError);
            else
                owner->RemoveComponentAtIndex(index);
        }
        DestroySingleObject(&component);
        return;
    }

    if (IsDerivedFrom(classID, GameObject::kClassID))
    {
        GameObject& gameObject = static_cast<GameObject&>(*object);
        if (IsImmediateDestroyDisallowed())
        {
            LogMessage("Destroying GameObjects immediately is not permitted during physics trigger/contact, animation "
                       "event callbacks or OnValidate. You must use Destroy instead.",
                       0, "", __LINE__, kLogModeError, id);
            return;
        }
        if (gameObject.IsDestroying())
        {
            LogMessage(kDestroyedTwiceText, 0, "", __LINE__, kLogModeError);
            return;
        }
        // The parent is asked too, because the destruction takes this object out of the parent's
        // child list, which must not change while the parent is activating or deactivating.
        GameObject* parent = ParentGameObject(gameObject);
        if (gameObject.IsActivating() || (parent != nullptr && parent->IsActivating()))
        {
            LogMessage(kDestroyWhileActivatingText, 0, "", __LINE__, kLogModeError, id);
            return;
        }
        DestroyGameObjectHierarchy(gameObject);
        return;
    }

    // Asset bundles have their own way of being unloaded and are refused here. Every other kind of
    // object is destroyed directly, with no checks on owners or dependencies.
    if (IsDerivedFrom(classID, kAssetBundleClassID))
    {
        LogMessage("Destroying AssetBundle directly is not permitted.\nUse AssetBundle.UnloadBundle to destroy an "
                   "AssetBundle.",
                   0, "", __LINE__, kLogModeError, id);
        return;
    }
    DestroySingleObject(object);
}

void DestroyGameObjectHierarchy(GameObject& gameObject)
{
    // Comes before the marking, so the deactivation callbacks run while the hierarchy is still
    // complete and linked.
    gameObject.Deactivate(kWillDestroyGameObjectDeactivate);
    size_t count = 0;
    MarkHierarchyForDestruction(gameObject, count);
    // The top transform leaves its parent before anything is batched, so the parent that stays
    // does not list a freed child.
    if (Transform* transform = gameObject.GetTransformComponent())
        transform->RemoveFromParent(true);
    // Zero means that the marking walk skipped the root itself, so there is nothing to collect.
    if (count == 0)
        return;
    // The count from the marking walk is both the starting value of remaining and the size of the
    // first batch.
    HierarchyCollector collector{count, ReserveDeleteBatch(count), {}, {}};
    collector.Collect(gameObject);
    // Submits the last batch, which Add leaves open because it submits only when the next object
    // finds the batch full.
    SubmitDeleteBatch(collector.batch);
}

// ======================================================================
// Utilities

void SendMessageToAllActiveGameObjects(const MessageIdentifier& message, MessageData& data)
{
    // Takes the IDs of the active game objects first and sends afterwards, because a handler may
    // create, destroy or deactivate others. Objects that become active during the sending do not
    // get the message, and the set delivers in ascending ID order.
    std::vector<Object*> gameObjects;
    FindObjectsOfType(GameObject::kClassID, &gameObjects);
    std::set<InstanceID> active;
    for (Object* object : gameObjects)
        if (static_cast<GameObject*>(object)->IsActive())
            active.insert(object->GetInstanceID());
    for (InstanceID id : active)
    {
        // Looked up again for each ID, and its class and activity tested again, since an earlier
        // handler may have destroyed or deactivated the object.
        Object* object = FindLoadedObject(id);
        if (object == nullptr || !IsDerivedFrom(object->GetClassID(), GameObject::kClassID))
            continue;
        GameObject* gameObject = static_cast<GameObject*>(object);
        if (gameObject->IsActive())
            gameObject->SendMessageToComponents(message, data);
    }
}

Behaviour* FindMainCamera()
{
    GameObjectList* tagged = GetActiveGameObjectLists().tagged;
    if (tagged == nullptr)
        return nullptr;
    for (ListNode<GameObject>& node : *tagged)
    {
        GameObject* gameObject = node.GetData();
        // SetTag does not move an object between the lists, and this list holds every tag other
        // than 0, so the tag is compared for each node.
        if (gameObject->GetTag() != kMainCameraTag || !gameObject->IsActive())
            continue;
        // A game object whose camera is missing or disabled does not end the search; the first
        // enabled camera in list order wins.
        Component* camera = gameObject->FindComponentWithExactClassID(kCameraClassID);
        if (camera != nullptr && static_cast<Behaviour*>(camera)->GetEnabled())
            return static_cast<Behaviour*>(camera);
    }
    return nullptr;
}

void ResetComponent(Component& component)
{
    // The same sequence that ends AddSingleComponent, but with load mode 0 instead of 4.
    component.Reset();
    component.ResetFromContext();
    component.OnAfterLoad(0);
}

Component* GetComponentOfScriptClass(GameObject& gameObject, int classID, ScriptingClassPtr scriptClass)
{
    // For any other class ID the script class is ignored. For the MonoBehaviour ID it is needed,
    // and null finds nothing instead of matching any script.
    if (classID != kMonoBehaviourClassID)
        return gameObject.QueryComponentByClassID(classID);
    if (scriptClass == nullptr)
        return nullptr;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        if (!IsScriptComponentClass(gameObject.GetComponentClassIDAtIndex(i)))
            continue;
        Component* component = gameObject.GetComponentPtrAtIndex(i);
        ScriptingClassPtr own = component != nullptr ? ScriptClassOf(*component) : nullptr;
        if (own != nullptr && ScriptingClassIsSubclassOf(own, scriptClass))
            return component;
    }
    return nullptr;
}

void GetComponentsInChildren(GameObject& gameObject, bool includeInactive, int classID, dynamic_array<Component*>& out)
{
    // Derived classes match as well, and out is appended to, as in the two variants below.
    CollectComponentsInChildren(gameObject, includeInactive, classID, false, out);
}

void GetComponentsInChildrenIgnoringActivity(GameObject& gameObject, int classID, dynamic_array<Component*>& out)
{
    CollectComponentsInChildren(gameObject, true, classID, false, out);
}

void GetComponentsInChildrenWithExactClassID(GameObject& gameObject, int classID, dynamic_array<Component*>& out)
{
    // Inactive objects are included and derived classes are not, so asking for Transform leaves
    // RectTransform entries out.
    CollectComponentsInChildren(gameObject, true, classID, true, out);
}

Component* FindComponentInParents(GameObject& gameObject, int classID)
{
    // Begins with the game object itself and climbs to the root, so the nearest match is returned.
    // A transform without a game object is stepped over, and the class has to match exactly.
    for (Transform* transform = gameObject.GetTransformComponent(); transform != nullptr;
         transform = transform->GetParent())
        if (GameObject* owner = transform->GetGameObjectPtr())
            if (Component* component = owner->FindComponentWithExactClassID(classID))
                return component;
    return nullptr;
}

std::string ObjectToString(const Object* object)
{
    if (object == nullptr)
        return "null";
    // A script shows its script class, for example "Player (Mover)". Other objects, and scripts
    // with an empty class name, show the engine class, for example "Player
    // (OrvexEngine.GameObject)".
    std::string type;
    if (IsScriptComponentClass(object->GetClassID()))
        type = static_cast<const MonoBehaviour&>(*object).GetScriptClassName();
    if (type.empty())
    {
        type = "OrvexEngine.";
        type += object->GetClassName();
    }
    return std::string(object->GetName()) + " (" + type + ")";
}

std::string GetHierarchyPath(const Object* object)
{
    if (object == nullptr)
        return std::string();
    // A component is described by the path of its game object. Null, a component without an owner
    // and objects of other kinds give an empty string.
    const GameObject* gameObject = nullptr;
    const int classID = object->GetClassID();
    if (IsDerivedFrom(classID, GameObject::kClassID))
        gameObject = static_cast<const GameObject*>(object);
    else if (IsDerivedFrom(classID, Component::kClassID))
        gameObject = static_cast<const Component*>(object)->GetGameObjectPtr();
    if (gameObject == nullptr)
        return std::string();
    const Transform* transform = gameObject->GetTransformComponent();
    // Without a transform there is no hierarchy to describe, so the bare name stands in for the
    // path.
    if (transform == nullptr)
        return gameObject->GetName();
    return CalculateTransformPath(transform, nullptr);
}

std::string GetHierarchyPathForMessage(const Object* object)
{
    const std::string path = GetHierarchyPath(object);
    // Stays empty so that a caller can append the result to a message without adding an empty pair
    // of quotes.
    if (path.empty())
        return path;
    return "Scene hierarchy path \"" + path + "\"";
}
