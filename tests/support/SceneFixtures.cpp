/*
 * Holds the recording components, the fake physics and the set-up that scene tests share. Engine
 * calls and messages reach TestBehaviour and TestListener, which append lines such as "a.Update"
 * to one global log and may then run a hook set by the test. Because all objects write to the same
 * log, it shows the order of calls between them. The classes replace placeholders during static
 * initialisation, after which AddTestComponent can create them by class ID. SceneTest empties the
 * log and provides the managers before a test, and destroys the test's objects afterwards.
 */
#include "tests/support/SceneFixtures.h"

#include <algorithm>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/TestScriptManager.h"

namespace orvex::test
{
namespace
{
// One log for the whole process, without a lock, so events must come from one thread at a time.
std::vector<std::string> g_SceneEvents;

void Record(const std::string& text)
{
    g_SceneEvents.push_back(text);
}

// The untyped pointer is read as an Object* first and only then cast down, so that the compiler
// applies any offset between base and derived class. This holds only for receivers that are
// TestListeners, so the handlers must be registered for that class ID alone.
TestListener& ListenerOf(void* receiver)
{
    return *static_cast<TestListener*>(static_cast<Object*>(receiver));
}

// The int is logged in decimal: a value of 3 sent to listener a gives "a.OnTransformChanged(3)".
void OnTransformChangedHandler(void* receiver, int, MessageData& data)
{
    Record(ListenerOf(receiver).Tag() + ".OnTransformChanged(" + std::to_string(data.GetData<int>()) + ")");
}

// The template argument fixes the message at compile time, so each instantiation is a separate
// plain function that logs its own message's name. The data is not read.
template<const MessageIdentifier* Message>
void RecordMessageHandler(void* receiver, int, MessageData&)
{
    Record(ListenerOf(receiver).Tag() + "." + Message->m_Name);
}

void OnDidAddComponentHandler(void* receiver, int, MessageData& data)
{
    TestListener& listener = ListenerOf(receiver);
    Component* added = data.GetData<Component*>();
    Record(listener.Tag() + ".OnDidAddComponent(" + (added != nullptr ? added->GetClassName() : "null") + ")");
    // The hook runs after the event is logged, so events the hook causes, such as those of a
    // further component it adds, follow this one.
    if (listener.onDidAddComponent)
        listener.onDidAddComponent(listener);
}

// Reads the data as a bool and logs 1 or 0, so a true value ends the event with "(1)".
template<const MessageIdentifier* Message>
void RecordBoolMessageHandler(void* receiver, int, MessageData& data)
{
    Record(ListenerOf(receiver).Tag() + "." + Message->m_Name + "(" + std::to_string(data.GetData<bool>() ? 1 : 0) +
           ")");
}

template<const MessageIdentifier* Message>
void RecordIntMessageHandler(void* receiver, int, MessageData& data)
{
    Record(ListenerOf(receiver).Tag() + "." + Message->m_Name + "(" + std::to_string(data.GetData<int>()) + ")");
}

// Differs from RecordMessageHandler only in running the listener's hook once the event is in the
// log.
void OnApplicationQuitHandler(void* receiver, int, MessageData&)
{
    TestListener& listener = ListenerOf(receiver);
    Record(listener.Tag() + ".OnApplicationQuit");
    if (listener.onApplicationQuit)
        listener.onApplicationQuit(listener);
}

void OnDidRemoveComponentHandler(void* receiver, int, MessageData& data)
{
    Component* removed = data.GetData<Component*>();
    Record(ListenerOf(receiver).Tag() + ".OnDidRemoveComponent(" + (removed != nullptr ? removed->GetClassName() : "null") +
           ")");
}

// The mesh messages carry the mesh: "a.OnDidModifyMeshDelete(m)" with its name.
template<const MessageIdentifier* Message>
void RecordMeshMessageHandler(void* receiver, int, MessageData& data)
{
    TestListener& listener = ListenerOf(receiver);
    // The mesh's name is copied into the log before the hook runs, so a hook that changes or
    // destroys the mesh does not alter the event.
    Object* mesh = data.GetData<Object*>();
    Record(listener.Tag() + "." + Message->m_Name + "(" + (mesh != nullptr ? mesh->GetName() : "null") + ")");
    if (listener.onMeshMessage)
        listener.onMeshMessage(listener);
}

// The animation assets' change messages (no parameter).
template<const MessageIdentifier* Message>
void RecordAnimationMessageHandler(void* receiver, int, MessageData&)
{
    TestListener& listener = ListenerOf(receiver);
    Record(listener.Tag() + "." + Message->m_Name);
    // One hook serves every message registered with this template and is not told which one
    // arrived. When it starts, the last event in the log names the message.
    if (listener.onAnimationMessage)
        listener.onAnimationMessage(listener);
}

// Binds the messages to handlers for the listener's class. Where the handler is a template, the
// message appears twice in the call, and both must be the same, or the log would show another
// message's name. A message without an entry here leaves no trace in the log.
void RegisterListenerMessages()
{
    const int id = TestListener::kClassID;
    RegisterMessageHandler(id, kMessageOnTransformChanged, &OnTransformChangedHandler, MessageIdentifier::kParameterInt);
    RegisterMessageHandler(id, kMessageOnTransformParentChanged, &RecordMessageHandler<&kMessageOnTransformParentChanged>,
                           0);
    RegisterMessageHandler(id, kMessageOnBeforeTransformParentChanged,
                           &RecordMessageHandler<&kMessageOnBeforeTransformParentChanged>, 0);
    RegisterMessageHandler(id, kMessageOnTransformChildrenChanged,
                           &RecordMessageHandler<&kMessageOnTransformChildrenChanged>, 0);
    RegisterMessageHandler(id, kMessageOnLayersChanged, &RecordMessageHandler<&kMessageOnLayersChanged>, 0);
    RegisterMessageHandler(id, kMessageOnRectTransformDimensionsChange,
                           &RecordMessageHandler<&kMessageOnRectTransformDimensionsChange>, 0);
    RegisterMessageHandler(id, kMessageOnRectTransformRemoved, &RecordMessageHandler<&kMessageOnRectTransformRemoved>,
                           0);
    RegisterMessageHandler(id, kMessageOnCanvasGroupChanged, &RecordMessageHandler<&kMessageOnCanvasGroupChanged>, 0);
    RegisterMessageHandler(id, kMessageOnApplicationQuit, &OnApplicationQuitHandler, 0);
    RegisterMessageHandler(id, kMessageOnApplicationFocus, &RecordBoolMessageHandler<&kMessageOnApplicationFocus>,
                           MessageIdentifier::kParameterBool);
    RegisterMessageHandler(id, kMessageOnApplicationPause, &RecordBoolMessageHandler<&kMessageOnApplicationPause>,
                           MessageIdentifier::kParameterBool);
    RegisterMessageHandler(id, kMessageOnLevelWasLoaded, &RecordIntMessageHandler<&kMessageOnLevelWasLoaded>,
                           MessageIdentifier::kParameterInt);
    // For these two the parameter type is a class ID instead of a kParameter constant, since the
    // data is a Component pointer.
    RegisterMessageHandler(id, kMessageOnDidAddComponent, &OnDidAddComponentHandler, Component::kClassID);
    RegisterMessageHandler(id, kMessageOnDidRemoveComponent, &OnDidRemoveComponentHandler, Component::kClassID);
    RegisterMessageHandler(id, kMessageOnDidModifyMesh, &RecordMeshMessageHandler<&kMessageOnDidModifyMesh>, 0);
    RegisterMessageHandler(id, kMessageOnDidModifyMeshBounds, &RecordMeshMessageHandler<&kMessageOnDidModifyMeshBounds>,
                           0);
    RegisterMessageHandler(id, kMessageOnDidModifyMeshDelete, &RecordMeshMessageHandler<&kMessageOnDidModifyMeshDelete>,
                           0);
    RegisterMessageHandler(id, kMessageOnDidModifyAvatar, &RecordAnimationMessageHandler<&kMessageOnDidModifyAvatar>, 0);
    RegisterMessageHandler(id, kMessageOnDidModifyMotion, &RecordAnimationMessageHandler<&kMessageOnDidModifyMotion>, 0);
    RegisterMessageHandler(id, kMessageOnDidModifyAnimatorController,
                           &RecordAnimationMessageHandler<&kMessageOnDidModifyAnimatorController>, 0);
    // The networking layer's broadcasts.
    RegisterMessageHandler(id, kMessageOnServerInitialized, &RecordIntMessageHandler<&kMessageOnServerInitialized>,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(id, kMessageOnPlayerConnected, &RecordIntMessageHandler<&kMessageOnPlayerConnected>,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(id, kMessageOnPlayerDisconnected, &RecordIntMessageHandler<&kMessageOnPlayerDisconnected>,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(id, kMessageOnDisconnectedFromServer,
                           &RecordIntMessageHandler<&kMessageOnDisconnectedFromServer>, MessageIdentifier::kParameterInt);
    RegisterMessageHandler(id, kMessageOnFailedToConnect, &RecordIntMessageHandler<&kMessageOnFailedToConnect>,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(id, kMessageOnConnectedToServer, &RecordMessageHandler<&kMessageOnConnectedToServer>, 0);
    RegisterMessageHandler(id, kMessageOnMasterServerEvent, &RecordIntMessageHandler<&kMessageOnMasterServerEvent>,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(id, kMessageOnFailedToConnectToMasterServer,
                           &RecordIntMessageHandler<&kMessageOnFailedToConnectToMasterServer>,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(id, kMessageOnDisconnectedFromMasterServer,
                           &RecordIntMessageHandler<&kMessageOnDisconnectedFromMasterServer>,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(id, kMessageOnTerrainChanged, &RecordIntMessageHandler<&kMessageOnTerrainChanged>,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(id, kMessageOnPreCull, &RecordMessageHandler<&kMessageOnPreCull>, 0);
    RegisterMessageHandler(id, kMessageOnPreRender, &RecordMessageHandler<&kMessageOnPreRender>, 0);
    RegisterMessageHandler(id, kMessageOnPostRender, &RecordMessageHandler<&kMessageOnPostRender>, 0);
}

// In place of two placeholders, before the engine registers its classes.
struct TestClassReplacement
{
    // Only declared here, because the body uses the RegisterClass_ functions that go with the
    // IMPLEMENT_REGISTER_CLASS lines further down.
    TestClassReplacement();
} g_TestClassReplacement;
}
}

namespace orvex::test
{
// Only the listener passes a function of its own, which binds its message handlers; the other two
// classes handle no messages.
IMPLEMENT_REGISTER_CLASS(TestBehaviour, nullptr, nullptr, nullptr)
IMPLEMENT_REGISTER_CLASS(TestListener, &RegisterListenerMessages, nullptr, nullptr)
IMPLEMENT_REGISTER_CLASS(TestReferrer, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TestReferrer)

template<class TransferFunction>
void TestReferrer::Transfer(TransferFunction& transfer)
{
    // The base class's data goes first, then the two fields. Names and order make up the stored
    // layout, so changing either can stop data written earlier from loading.
    Super::Transfer(transfer);
    transfer.Transfer(first, "first");
    transfer.Transfer(second, "second");
}

TestReferrer::TestReferrer(MemLabelId label, ObjectCreationMode mode) : Component(label, mode)
{
}

// A test class needs its line here as well as its IMPLEMENT_REGISTER_CLASS. Without it the class
// ID would still lead to the placeholder, and AddTestComponent would cast an object of another
// type.
TestClassReplacement::TestClassReplacement()
{
    ReplacePlaceholderClass(TestBehaviour::kClassID, &RegisterClass_TestBehaviour);
    ReplacePlaceholderClass(TestListener::kClassID, &RegisterClass_TestListener);
    ReplacePlaceholderClass(TestReferrer::kClassID, &RegisterClass_TestReferrer);
}

std::vector<std::string>& SceneEvents()
{
    // This is the log itself, not a copy: a test can clear it midway and TestRenderer appends to
    // it. A reference kept by the caller sees later events, but iterators into it may become
    // invalid when one is added.
    return g_SceneEvents;
}

std::vector<std::string> SceneEventsContaining(const std::string& fragment)
{
    std::vector<std::string> found;
    // Plain, case-sensitive substring search that keeps the logged order. "a.Update" also finds
    // "ba.Update", and an empty fragment matches every event.
    for (const std::string& event : g_SceneEvents)
        if (event.find(fragment) != std::string::npos)
            found.push_back(event);
    return found;
}

// ---- TestBehaviour

TestBehaviour::TestBehaviour(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_UpdateNode(this), m_FixedUpdateNode(this), m_LateUpdateNode(this)
{
}

std::string TestBehaviour::Tag() const
{
    // A tag wins over the game object's name, so that two components on one object can be told
    // apart. "?" stands for a component that has neither.
    if (!tag.empty())
        return tag;
    return GetGameObjectPtr() != nullptr ? GetName() : "?";
}

void TestBehaviour::Update()
{
    // Counted before the hook runs, so onUpdate sees the current call already included.
    ++updateCount;
    Record(Tag() + ".Update");
    if (onUpdate)
        onUpdate(*this);
}

void TestBehaviour::FixedUpdate()
{
    Record(Tag() + ".FixedUpdate");
    if (onFixedUpdate)
        onFixedUpdate(*this);
}

void TestBehaviour::LateUpdate()
{
    Record(Tag() + ".LateUpdate");
}

void TestBehaviour::AddToManager()
{
    Record(Tag() + ".AddToManager");
    // The joins flags and executionOrder are read only at this moment. Changing them on a
    // component that is already added has no effect until it is removed and added again.
    if (joinsUpdate)
        GetBehaviourManager().AddBehaviour(m_UpdateNode, executionOrder);
    if (joinsFixedUpdate)
        GetFixedBehaviourManager().AddBehaviour(m_FixedUpdateNode, executionOrder);
    if (joinsLateUpdate)
        GetLateBehaviourManager().AddBehaviour(m_LateUpdateNode, executionOrder);
}

void TestBehaviour::RemoveFromManager()
{
    Record(Tag() + ".RemoveFromManager");
    // All three nodes are removed whatever the joins flags say now, so a flag cleared after
    // AddToManager cannot leave a node behind in a manager. It follows that RemoveBehaviour is
    // also called for nodes that were never added.
    GetBehaviourManager().RemoveBehaviour(m_UpdateNode);
    GetFixedBehaviourManager().RemoveBehaviour(m_FixedUpdateNode);
    GetLateBehaviourManager().RemoveBehaviour(m_LateUpdateNode);
}

void TestBehaviour::OnAfterLoad(int mode)
{
    Record(Tag() + ".OnAfterLoad(" + std::to_string(mode) + ")");
    Behaviour::OnAfterLoad(mode);
}

void TestBehaviour::Deactivate(int kind)
{
    // The event and the hook come before the base class acts, so the hook sees the component as it
    // was, and anything the base call logs follows.
    Record(Tag() + ".Deactivate(" + std::to_string(kind) + ")");
    if (onDeactivate)
        onDeactivate(*this, kind);
    Behaviour::Deactivate(kind);
}

void TestBehaviour::WillDestroyComponent()
{
    Record(Tag() + ".WillDestroyComponent");
    if (onWillDestroy)
        onWillDestroy(*this);
}

// ---- TestListener

TestListener::TestListener(MemLabelId label, ObjectCreationMode mode) : Component(label, mode)
{
}

std::string TestListener::Tag() const
{
    // The same rule as in TestBehaviour. Without tags, several listeners on one game object would
    // log identical lines.
    if (!tag.empty())
        return tag;
    return GetGameObjectPtr() != nullptr ? GetName() : "?";
}

// ---- fakes

void FakePhysics::SetCapsuleHeight(Component& capsuleCollider, float height)
{
    // Appends without looking for an earlier entry, so the list is a history: setting one collider
    // twice leaves two entries with the same ID.
    capsuleHeights.push_back(std::make_pair(capsuleCollider.GetInstanceID(), height));
}

void FakePhysics::SetRigidbodyState(Component& rigidbody, const RigidbodyState& state)
{
    // Keeps one entry per body, found by instance ID: a second call overwrites the state in place,
    // and entries stay in the order of first use.
    for (auto& entry : rigidbodyStates)
        if (entry.first == rigidbody.GetInstanceID())
        {
            entry.second = state;
            return;
        }
    rigidbodyStates.emplace_back(rigidbody.GetInstanceID(), state);
}

void FakePhysics::GetRigidbodyState(Component& rigidbody, RigidbodyState& state)
{
    // A body without an entry leaves the caller's state untouched, so the caller gets back
    // whatever it passed in.
    for (const auto& entry : rigidbodyStates)
        if (entry.first == rigidbody.GetInstanceID())
        {
            state = entry.second;
            return;
        }
}

Vector3f FakePhysics::GetRigidbodyVelocity(Component& rigidbody)
{
    for (const auto& entry : rigidbodyVelocities)
        if (entry.first == rigidbody.GetInstanceID())
            return entry.second;
    // A body without an entry counts as being at rest.
    return Vector3f(0, 0, 0);
}

namespace
{
const char* MeshKindName(bool convex)
{
    return convex ? "convex" : "triangle";
}
}

void* FakePhysics::CreateCollisionMesh(Object&, bool convex, const Matrix4x4f&, int)
{
    meshCalls.push_back(std::string("cook ") + MeshKindName(convex));
    // A made-up handle that must not be dereferenced. With the counter at 0 the first mesh gets 16
    // and the next 32; counting up before multiplying keeps the first handle from being null,
    // which stands for failure in CreateKitMeshFromData.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(++meshesMade) * 16);
}

void* FakePhysics::CreateKitMeshFromData(bool convex, const void*, size_t size)
{
    // Logged before the rejection check, so refused data still shows up, for example as "baked
    // convex 128 bytes", but uses up no handle.
    meshCalls.push_back(std::string("baked ") + MeshKindName(convex) + " " + std::to_string(size) + " bytes");
    if (rejectCookedData)
        return nullptr;
    // Uses the same counter as CreateCollisionMesh, so no two meshes share a handle, however they
    // were made.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(++meshesMade) * 16);
}

// Frees nothing, since the handle has no memory behind it. The two overloads differ only in the
// kind they log.
void FakePhysics::ReleaseKitObject(physx::PxConvexMesh* mesh)
{
    meshCalls.push_back("release convex " + std::to_string(HandleNumber(mesh)));
}

void FakePhysics::ReleaseKitObject(physx::PxTriangleMesh* mesh)
{
    meshCalls.push_back("release triangle " + std::to_string(HandleNumber(mesh)));
}

// ---- helpers

GameObject& MakeGameObject(const char* name, Transform* parent)
{
    // The null pointer ends the variable-length list of component names.
    GameObject& gameObject = *CreateGameObjectWithComponents(name, "Transform", nullptr);
    if (parent != nullptr)
        gameObject.GetComponentTransform().SetParent(parent, Transform::kNoOptions);
    return gameObject;
}

template<class T>
T& AddTestComponent(GameObject& gameObject, const std::string& tag)
{
    std::string error;
    Component* component = AddComponent(gameObject, T::kClassID, nullptr, &error);
    EXPECT_NE(nullptr, component) << error;
    T& typed = *static_cast<T*>(component);
    // Set only after AddComponent has returned, so events logged while the component is being
    // added carry the game object's name and not this tag.
    typed.tag = tag;
    return typed;
}
// The template's body is in this source file alone, so it is instantiated here for each type. A
// further component class needs its own line, or programs that use it will not link.
template TestBehaviour& AddTestComponent<TestBehaviour>(GameObject&, const std::string&);
template TestListener& AddTestComponent<TestListener>(GameObject&, const std::string&);
template TestReferrer& AddTestComponent<TestReferrer>(GameObject&, const std::string&);

void ForgetStoredFile(const std::string& path)
{
    PersistentManager& manager = GetPersistentManager();
    // A path that is to be used again needs both steps: closing the stream alone would leave the
    // file's instance IDs known to the manager.
    manager.CloseStream(path, true);
    manager.ForgetFileInstanceIDs(path);
}

void DestroyAllObjects()
{
    std::vector<Object*> objects;
    FindObjectsOfType(GameObject::kClassID, &objects, true);
    // Holds IDs and not pointers, because destroying one hierarchy may take objects of another
    // with it; the ID of a destroyed object then finds nothing and is skipped.
    std::vector<InstanceID> roots;
    for (Object* object : objects)
    {
        GameObject& gameObject = static_cast<GameObject&>(*object);
        Transform* transform = gameObject.GetTransformComponent();
        // Children are left out, as they go with their root. An object without a transform counts
        // as a root of its own.
        if (transform == nullptr || transform->GetParent() == nullptr)
            roots.push_back(object->GetInstanceID());
    }
    for (InstanceID id : roots)
        if (Object* object = FindLoadedObject(id))
            if (!static_cast<GameObject*>(object)->IsDestroying())
                DestroyGameObjectHierarchy(*static_cast<GameObject*>(object));
    // Whatever is left: components without game objects, assets, managers and
    // game objects whose hierarchy was broken on purpose.
    // Looked up again one by one: destroying an object may destroy others it made.
    objects.clear();
    FindObjectsOfType(0, &objects, true);
    std::vector<InstanceID> rest;
    for (Object* object : objects)
        if (!IsProcessObject(object))
            rest.push_back(object->GetInstanceID());
    for (InstanceID id : rest)
        if (Object* object = FindLoadedObject(id))
            DestroySingleObject(object);
}

void SceneTest::SetUp()
{
    g_SceneEvents.clear();
    // Managers are made only when the context has none: the previous TearDown may have destroyed
    // them, and one that is still there is used again.
    if (GetManagerFromContext(kTimeManager) == nullptr)
        SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
    // Outside the condition, so that a time manager kept from an earlier test is reset too.
    GetTimeManager().ResetTime(true);
    if (GetManagerFromContext(kDelayedCallManager) == nullptr)
        SetManagerInContext(kDelayedCallManager,
                            Object::Produce(DelayedCallManager::kClassID, 0, kMemBaseObject, kCreateDefault));
}

void SceneTest::TearDown()
{
    // The manager's calls may destroy objects when it is cleared.
    if (Object* manager = GetManagerFromContext(kDelayedCallManager))
        static_cast<DelayedCallManager*>(manager)->ClearAll();
    // Runs after the delayed calls are cleared, since it may destroy their manager as well, and
    // before the log is emptied, since components still log while they are destroyed.
    DestroyAllObjects();
    g_SceneEvents.clear();
}
}
