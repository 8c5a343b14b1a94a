// 2D physics components come with the player's settings, with scenes and with
// bundles. Byte 0 picks the reader (native, swapped or converting along the
// class's own tree); then the parts, each led by its length (two bytes,
// little-endian, cut to what is left): the settings, a material, a rigid
// body, a box, a circle and an edge collider, a constant force, a hinge, the
// area, point, platform and surface effectors, the handlers' actions, a
// spring, a distance, a slider and a wheel joint, and a polygon collider (on
// the child, its paths cut into pieces). What it
// reads is checked and put to use: the settings loaded into the world, the
// body and the force on the root of an active three-level hierarchy, the box
// on its child, the circle and edge on its grandchild and the joints on the
// root (the hinge to the ground, the others to an axle body beside it), all
// woken as loading wakes them; the area and then the point effector
// on the child (two effectors, as a bundle may bring them), the platform on
// the grandchild, the surface on a floor; handlers on the root and the floor
// that act on the scene as the report sends each message (disabling and
// rebuilding colliders, switching effectors, a collider's cached effector
// refreshed); then 20 fixed steps with the fixed behaviours, the smoothing
// pass, moves, turns and scales of every level, a collider disabled and
// enabled, a point test, a segment and the camera's ray cast into the
// colliders, the joints toggled, the force, the joints and the body removed
// and 5 more steps. After every step each effector's records name live contacts.
#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/ConstantForce2D.h"
#include "Runtime/Physics2D/Effectors2D.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Physics2D/Joints2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Physics2D/PolygonCollider2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/ComponentFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

// Acts on the scene as it receives each 2D contact message, as a script's
// handler may. Registered by the harness itself, under an ID no class uses.
class FuzzContactHandler : public Component
{
    REGISTER_DERIVED_CLASS(FuzzContactHandler, Component, 297)
public:
    FuzzContactHandler(MemLabelId label, ObjectCreationMode mode) : Component(label, mode) {}
};

namespace
{
// What the handlers act on, and the actions they take in turn.
struct HandlerScene
{
    BoxCollider2D* box = nullptr;
    CircleCollider2D* circle = nullptr;
    EdgeCollider2D* edge = nullptr;
    AreaEffector2D* area = nullptr;
    PlatformEffector2D* platform = nullptr;
    SurfaceEffector2D* surface = nullptr;
    const uint8_t* actions = nullptr;
    size_t actionCount = 0;
    size_t next = 0;
} g_Scene;

void ActOnMessage(void*, int, MessageData&)
{
    HandlerScene& s = g_Scene;
    if (s.actionCount == 0 || s.box == nullptr)
        return;
    const uint8_t action = s.actions[s.next++ % s.actionCount];
    switch (action % 9)
    {
        case 1: s.box->SetEnabled(!s.box->GetEnabled()); break;
        case 2:
            s.circle->m_Radius = 0.1f + float(action >> 4) * 0.1f;
            s.circle->RecreateShapes(true, nullptr);
            break;
        case 3: s.edge->SetEnabled(!s.edge->GetEnabled()); break;
        case 4: s.platform->SetEnabled(!s.platform->GetEnabled()); break;
        case 5:
            s.area->m_ColliderMask = BitField(action & 0x10 ? 0u : ~0u);
            s.box->Refilter();
            break;
        case 6: s.surface->SetEnabled(!s.surface->GetEnabled()); break;
        case 7:
            s.circle->m_IsTrigger = !s.circle->m_IsTrigger;
            s.circle->RecreateShapes(false, nullptr);
            break;
        case 8: s.box->RefreshCachedEffector(); break;
        default: break;
    }
}

void RegisterFuzzContactHandler()
{
    const int id = FuzzContactHandler::kClassID;
    const int collision = MessageIdentifier::kParameterCollision2D;
    for (const MessageIdentifier* message :
         {&kMessageOnCollisionEnter2D, &kMessageOnCollisionStay2D, &kMessageOnCollisionExit2D})
        RegisterMessageHandler(id, *message, &ActOnMessage, collision);
    for (const MessageIdentifier* message :
         {&kMessageOnTriggerEnter2D, &kMessageOnTriggerStay2D, &kMessageOnTriggerExit2D})
        RegisterMessageHandler(id, *message, &ActOnMessage, 53);
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(FuzzContactHandler, nullptr, nullptr, nullptr)

namespace
{
const bool g_Registered = (RegisterPhysics2DClasses(), true);

// Every record an effector keeps names a contact the world still has.
void CheckEffectorRecords(const Effector2D* effector)
{
    if (effector == nullptr)
        return;
    for (const EffectorContact& record : effector->GetTrackedContacts())
    {
        bool live = false;
        for (const b2Contact* c = GetWorld()->GetContactList(); c != nullptr && !live; c = c->GetNext())
            live = c == record.contact;
        if (!live)
            __builtin_trap();
    }
}

// The 2D module as engine start-up makes it, and a time manager with the
// default fixed step: once per process.
void StartFuzzPhysics2D()
{
    static const bool started = [] {
        RuntimeModuleCallbacks& modules = GetRuntimeModuleCallbacks();
        RunModuleStaticInitialize(modules);
        CallRuntimeModuleInitializeCallbacks(modules);
        // The handlers' class and its messages join the built table.
        if (FindClassInfo(FuzzContactHandler::kClassID) == nullptr)
        {
            RegisterClass_FuzzContactHandler();
            InitializeAllClasses();
            RegisterFuzzContactHandler();
            BuildEngineMessageTable();
        }
        if (GetTimeManagerPtr() == nullptr)
        {
            auto* time = static_cast<TimeManager*>(
                Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateDefault));
            SetManagerInContext(kTimeManager, time);
            time->SetFixedDeltaTime(0.02f);
        }
        return true;
    }();
    (void)started;
}

// The parts of the input and their reading, as the other component
// harnesses read theirs.
using Parts = orvex::fuzz::FuzzParts;
template<class T>
T* ReadFuzzed(Parts& parts, orvex::test::Reader reader)
{
    return orvex::fuzz::ReadFuzzedPart<T>(parts, reader);
}
void Adopt(GameObject& holder, Component& component)
{
    orvex::fuzz::AdoptFuzzedComponent(holder, component);
}

void Steps(int count, const Effector2D* point = nullptr)
{
    IPhysics2D* physics = GetIPhysics2D();
    for (int i = 0; i < count; ++i)
    {
        GetFixedBehaviourManager().Update();
        physics->Physics2DStep();
        for (const Effector2D* effector : {static_cast<const Effector2D*>(g_Scene.area), point,
                                           static_cast<const Effector2D*>(g_Scene.surface)})
            CheckEffectorRecords(effector);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(Physics2DSettings::kClassID);
    StartFuzzPhysics2D();
    if (GetWorld() == nullptr || GetPhysics2DManagerPtr() == nullptr)
        __builtin_trap();
    const orvex::test::Reader reader = orvex::test::kAllReaders[data[0] % 3];
    Parts parts{data + 1, size - 1};
    auto* settings = ReadFuzzed<Physics2DSettings>(parts, reader);
    auto* material = ReadFuzzed<PhysicsMaterial2D>(parts, reader);
    auto* body = ReadFuzzed<Rigidbody2D>(parts, reader);
    auto* box = ReadFuzzed<BoxCollider2D>(parts, reader);
    auto* circle = ReadFuzzed<CircleCollider2D>(parts, reader);
    auto* edge = ReadFuzzed<EdgeCollider2D>(parts, reader);
    auto* force = ReadFuzzed<ConstantForce2D>(parts, reader);
    auto* hinge = ReadFuzzed<HingeJoint2D>(parts, reader);
    auto* area = ReadFuzzed<AreaEffector2D>(parts, reader);
    auto* point = ReadFuzzed<PointEffector2D>(parts, reader);
    auto* platform = ReadFuzzed<PlatformEffector2D>(parts, reader);
    auto* surface = ReadFuzzed<SurfaceEffector2D>(parts, reader);
    const uint8_t* actions = nullptr;
    size_t actionCount = 0;
    parts.Next(actions, actionCount);
    Joint2D* axleJoints[4] = {ReadFuzzed<SpringJoint2D>(parts, reader), ReadFuzzed<DistanceJoint2D>(parts, reader),
                              ReadFuzzed<SliderJoint2D>(parts, reader), ReadFuzzed<WheelJoint2D>(parts, reader)};
    auto* polygon = ReadFuzzed<PolygonCollider2D>(parts, reader);
    if (settings->m_LayerCollisionMatrix.size() != size_t(Physics2DSettings::kLayerCount))
        __builtin_trap();
    Object* previousSettings = GetManagerFromContext(kPhysics2DSettings);
    SetManagerInContext(kPhysics2DSettings, settings);
    settings->OnAfterLoad(0);
    // The stored references are the file's: the collider uses the read
    // material, the hinge ties the root's body to the ground.
    box->m_Material = material;
    hinge->m_ConnectedRigidBody = PPtr<Rigidbody2D>();

    GameObject* root = CreateGameObjectWithComponents("fuzz root", "Transform", nullptr);
    GameObject* child = CreateGameObjectWithComponents("fuzz child", "Transform", nullptr);
    GameObject* grandchild = CreateGameObjectWithComponents("fuzz grandchild", "Transform", nullptr);
    child->GetComponentTransform().SetParent(&root->GetComponentTransform());
    grandchild->GetComponentTransform().SetParent(&child->GetComponentTransform());
    child->GetComponentTransform().SetLocalPosition(Vector3f(0.5f, 1.0f, 0.0f));
    grandchild->GetComponentTransform().SetLocalPosition(Vector3f(-1.0f, 0.25f, 0.0f));
    Adopt(*root, *body);
    Adopt(*root, *force);
    Adopt(*root, *hinge);
    // The axle: a body of its own beside the root, which the four joints tie the root's body to.
    GameObject* axle = CreateGameObjectWithComponents("fuzz axle", "Transform", "Rigidbody2D", "CircleCollider2D", nullptr);
    axle->GetComponentTransform().SetPosition(Vector3f(1.5f, 0.0f, 0.0f));
    auto* axleBody = static_cast<Rigidbody2D*>(axle->FindComponentWithExactClassID(Rigidbody2D::kClassID));
    for (Joint2D* joint : axleJoints)
    {
        joint->m_ConnectedRigidBody = axleBody;
        Adopt(*root, *joint);
    }
    Adopt(*child, *box);
    Adopt(*child, *polygon);
    Adopt(*grandchild, *circle);
    Adopt(*grandchild, *edge);
    // The box and the floor always take part in their effectors; the
    // circle and the edge as stored.
    box->m_UsedByEffector = true;
    Adopt(*child, *area);
    Adopt(*child, *point);
    Adopt(*grandchild, *platform);
    GameObject* floor = CreateGameObjectWithComponents("fuzz floor", "Transform", "BoxCollider2D", nullptr);
    floor->GetComponentTransform().SetPosition(Vector3f(0.0f, -3.0f, 0.0f));
    auto* floorBox = static_cast<BoxCollider2D*>(floor->FindComponentWithExactClassID(BoxCollider2D::kClassID));
    floorBox->m_Size = Vector2f(20, 1);
    floorBox->m_UsedByEffector = true;
    Adopt(*floor, *surface);
    floorBox->RecreateShapes(false, nullptr);
    AddComponent(*root, FuzzContactHandler::kClassID);
    AddComponent(*floor, FuzzContactHandler::kClassID);
    g_Scene = HandlerScene{box, circle, edge, area, platform, surface, actions, actionCount, 0};

    IPhysics2D* physics = GetIPhysics2D();
    Steps(10, point);
    physics->Physics2DInterpolate();
    root->GetComponentTransform().SetPosition(Vector3f(1.0f, 2.0f, 0.0f));
    child->GetComponentTransform().SetLocalRotation(Quaternionf(0.0f, 0.0f, 0.38268343f, 0.92387953f));
    grandchild->GetComponentTransform().SetLocalScale(Vector3f(2.0f, -0.5f, 1.0f));
    root->GetComponentTransform().SetLocalScale(Vector3f(1.5f, 1.5f, 1.0f));
    box->SetEnabled(false);
    Steps(5, point);
    box->SetEnabled(true);
    grandchild->GetComponentTransform().SetParent(nullptr);
    grandchild->GetComponentTransform().SetParent(&child->GetComponentTransform());
    Steps(5, point);
    physics->Physics2DInterpolate();
    (void)circle->OverlapPoint(Vector2f(0.0f, 0.0f));
    dynamic_array<RaycastHit2D> hits;
    LineCastAll2D(Vector2f(-10.0f, -10.0f), Vector2f(10.0f, 10.0f), ~0, hits, -INFINITY, INFINITY);
    for (const RaycastHit2D& hit : hits)
        if (hit.collider == nullptr || !(hit.fraction >= 0.0f && hit.fraction <= 1.0f))
            __builtin_trap();
    RaycastHit2D first;
    if (physics->IntersectRay(Ray(Vector3f(0.5f, 1.0f, -10.0f), Vector3f(0.0f, 0.0f, 1.0f)), ~0u, first, INFINITY) &&
        physics->GetHitGameObject(first) == nullptr)
        __builtin_trap();
    hinge->SetEnabled(false);
    hinge->SetEnabled(true);
    for (Joint2D* joint : axleJoints)
        joint->SetEnabled(!joint->GetEnabled());
    Steps(2, point);
    // The force and the joints need the body: they go first.
    DestroyObjectChecked(force);
    DestroyObjectChecked(hinge);
    for (Joint2D* joint : axleJoints)
        DestroyObjectChecked(joint);
    DestroyGameObjectHierarchy(*axle);
    DestroyObjectChecked(body);
    if (box->GetAttachedRigidbody() != nullptr || GetWorld()->GetJointCount() != 0)
        __builtin_trap();  // the only body went: the ground holds the colliders, no joint is left
    Steps(5, point);

    g_Scene = HandlerScene{};
    DestroyGameObjectHierarchy(*root);
    DestroyGameObjectHierarchy(*floor);
    SetManagerInContext(kPhysics2DSettings, previousSettings);
    DestroySingleObject(settings);
    DestroySingleObject(material);
    // Nothing is left behind for the next input: an empty world again.
    if (GetWorld()->GetBodyCount() != 1 || GetGroundBody()->GetFixtureList() != nullptr)
        __builtin_trap();
    GetWorld()->SetGravity(b2Vec2(0.0f, -9.81f));
    return 0;
}
