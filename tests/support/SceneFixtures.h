#pragma once
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "tests/support/ObjectBytes.h"

class GameObject;
class Transform;

// Test-only classes and fakes for tests of game objects, components,
// transforms and behaviours. TestBehaviour stands in for
// CloudServiceHandlerBehaviour (302, a Behaviour); TestListener (291) and
// TestReferrer (292) have IDs of their own that no engine class uses.
namespace orvex::test
{
// Everything the test classes observe, in order, as texts such as
// "a.Update", "a.OnTransformChanged(11)", "a.OnAfterLoad(8)".
std::vector<std::string>& SceneEvents();
// The events that contain fragment, in order.
std::vector<std::string> SceneEventsContaining(const std::string& fragment);

// A behaviour that joins the managers it is told to, with its own execution
// order, and records every call. onUpdate runs inside Update (after recording).
class TestBehaviour : public Behaviour
{
    REGISTER_DERIVED_CLASS(TestBehaviour, Behaviour, 302)
public:
    TestBehaviour(MemLabelId label, ObjectCreationMode mode);

    void Update() override;
    void FixedUpdate() override;
    void LateUpdate() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    void OnAfterLoad(int mode) override;
    void Deactivate(int kind) override;
    void WillDestroyComponent() override;

    // The name in the events (the game object's name when empty).
    std::string tag;
    int executionOrder = 0;
    bool joinsUpdate = true;
    bool joinsFixedUpdate = false;
    bool joinsLateUpdate = false;
    std::function<void(TestBehaviour&)> onUpdate;
    std::function<void(TestBehaviour&)> onFixedUpdate;
    std::function<void(TestBehaviour&, int)> onDeactivate;
    std::function<void(TestBehaviour&)> onWillDestroy;
    int updateCount = 0;

private:
    std::string Tag() const;
    BehaviourListNode m_UpdateNode;
    BehaviourListNode m_FixedUpdateNode;
    BehaviourListNode m_LateUpdateNode;
};

// A component that handles the transform, rectangle, component, application,
// level, mesh and animation-asset messages and records them ("a.OnApplicationPause(1)"
// with the boolean argument, "a.OnLevelWasLoaded(2)" with the level index,
// "a.OnDidModifyMesh(m)" with the mesh's name, "a.OnDidModifyAvatar").
class TestListener : public Component
{
    REGISTER_DERIVED_CLASS(TestListener, Component, 291)
public:
    TestListener(MemLabelId label, ObjectCreationMode mode);
    std::string tag;
    // Runs in the handler of "OnDidAddComponent".
    std::function<void(TestListener&)> onDidAddComponent;
    // Runs in the handler of "OnApplicationQuit" (after recording).
    std::function<void(TestListener&)> onApplicationQuit;
    // Runs in the handlers of the mesh messages (after recording).
    std::function<void(TestListener&)> onMeshMessage;
    // Runs in the handlers of the animation-asset messages (after recording).
    std::function<void(TestListener&)> onAnimationMessage;
    std::string Tag() const;
};

// A component with two persistent references, to see how copies remap them.
class TestReferrer : public Component
{
    REGISTER_DERIVED_CLASS(TestReferrer, Component, 292)
    DECLARE_OBJECT_SERIALIZE()
public:
    TestReferrer(MemLabelId label, ObjectCreationMode mode);
    std::string tag;
    PPtr<Object> first;
    PPtr<Object> second;
};

// Records the capsule heights it is asked to set, and every physics mesh
// made or released as a text: "cook convex", "baked triangle 3 bytes",
// "release convex 1". Meshes are numbered handles (16 x n, counting from
// 1); with rejectCookedData, bytes cooked ahead of time give none.
class FakePhysics : public IPhysics
{
public:
    void SetCapsuleHeight(Component& capsuleCollider, float height) override;
    void* CreateCollisionMesh(Object& mesh, bool convex, const Matrix4x4f& transform, int flags) override;
    void* CreateKitMeshFromData(bool convex, const void* bytes, size_t size) override;
    using IPhysics::ReleaseKitObject;
    void ReleaseKitObject(physx::PxConvexMesh* mesh) override;
    void ReleaseKitObject(physx::PxTriangleMesh* mesh) override;
    // The handle's number: 1 for the first mesh made.
    static int HandleNumber(const void* mesh) { return static_cast<int>(reinterpret_cast<uintptr_t>(mesh) / 16); }

    // What a rigid body's velocity reads: the test's value for its instance ID, else zero.
    Vector3f GetRigidbodyVelocity(Component& rigidbody) override;
    // A rigid body's state: the last one set for its instance ID, else the default.
    void SetRigidbodyState(Component& rigidbody, const RigidbodyState& state) override;
    void GetRigidbodyState(Component& rigidbody, RigidbodyState& state) override;

    std::vector<std::pair<InstanceID, float>> capsuleHeights;
    std::vector<std::pair<InstanceID, Vector3f>> rigidbodyVelocities;
    std::vector<std::pair<InstanceID, RigidbodyState>> rigidbodyStates;
    std::vector<std::string> meshCalls;
    int meshesMade = 0;
    bool rejectCookedData = false;
};

// An active game object with a Transform, optionally under a parent.
GameObject& MakeGameObject(const char* name, Transform* parent = nullptr);
// The component of class T added to the game object (expected to succeed).
template<class T>
T& AddTestComponent(GameObject& gameObject, const std::string& tag = std::string());

// A test with a delayed-call manager in the manager context, fresh clocks and
// event log, which destroys every object the test left behind.
class SceneTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

// Destroys every game object hierarchy, then every other object but the
// process's own (IsProcessObject).
void DestroyAllObjects();

// Before a test writes a file under a path again (a later test, or a later run
// of the same one): the file the persistent manager holds open under the path
// is closed and its IDs are forgotten, so that what is read next is the new
// file.
void ForgetStoredFile(const std::string& path);
}
