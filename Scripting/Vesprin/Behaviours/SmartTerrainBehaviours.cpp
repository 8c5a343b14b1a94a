/*
 * Gives scanned surfaces and props their scene behaviour, and drives the tracker that finds them.
 * Mesh updates and start messages go through slot tables, so callers holding only the base type
 * still reach the prop's extra box handling. Tracker control hangs on callbacks registered with
 * the AR camera: initialisation makes the tracker, a later start runs it, and each start fires the
 * started callbacks that lead to the reconstruction being created. The tracker itself is never
 * stored here but looked up through the tracker manager whenever it is needed, and a null answer
 * means there is nothing to do. The long tables in between describe these types to the managed
 * runtime, and their names, offsets and order must match the structs.
 */
#include "Scripting/Vesprin/Behaviours/SmartTerrainBehaviours.h"

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/BehaviourSlots.h"
#include "Scripting/Vesprin/Behaviours/ReconstructionBehaviour.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
using OrvexEngine::Component;
using OrvexEngine::Transform;
using OrvexEngine::Vector3;
using STB = SmartTerrainTrackableBehaviour;
using Status = TrackableBehaviour::Status;
// These are named arrays and not literals because EngineClassShell takes the name as a template
// argument, and C++ does not accept a string literal there.
constexpr char kSceneMonoBehaviourName[] = "MonoBehaviour";
constexpr char kSceneMeshFilterName[] = "MeshFilter";
constexpr char kSceneMeshColliderName[] = "MeshCollider";
constexpr char kSceneBoxColliderName[] = "BoxCollider";

// The engine's own liveness test, which can be false for a pointer that is not null. That is why
// the lookups below turn such a result into nullptr before handing it on, and why scene objects
// are tested with this and not with a plain null check.
bool SceneAlive(OrvexEngine::Object* object)
{
    return OrvexEngine::Object::op_Implicit(object);
}
void SceneLogError(const std::string& text)
{
    OrvexEngine::Debug::LogError(mrt::StringNew(text.c_str()));
}
// Finds the table by the object's actual class under the key STB::kClassDef. STB's own definition
// carries no dispatch tables, so self must be a surface, a prop or a class derived from one.
const STB::Slots& SceneTerrainSlots(STB* self)
{
    return mrt::Slots<STB::Slots>(self, &STB::kClassDef);
}

void SceneResetLocal(Transform* t)
{
    Transform::set_localPosition(t, Vector3{0, 0, 0});
    Transform::set_localScale(t, Vector3{1, 1, 1});
    Transform::set_localRotation(t, OrvexEngine::Quaternion::identity());
}

// A component the behaviour updates must sit on its object or a direct
// child (then drawn in the behaviour's frame).
void SceneCheckPlacement(STB* self, Component* component, const char* what)
{
    // An unassigned component is a valid setup and passes without a message.
    if (!SceneAlive(component))
        return;
    OrvexEngine::GameObject* own = Component::get_gameObject(self);
    // A component on the behaviour's own object is accepted before any reset, because resetting
    // that transform would move the whole trackable to its parent's origin.
    if (OrvexEngine::Object::op_Equality(Component::get_gameObject(component), own))
        return;
    Transform* placed = Component::get_transform(component);
    // Only the immediate parent is compared, so a grandchild falls through to the error even
    // though it would move along with the behaviour.
    if (OrvexEngine::Object::op_Equality(Transform::get_parent(placed), Component::get_transform(self)))
    {
        SceneResetLocal(placed);
        return;
    }
    // A template has no trackable yet: its messages carry -1.
    const int32_t id = self->mSmartTerrainTrackable != nullptr ? TrackableImpl::get_ID(self->mSmartTerrainTrackable) : -1;
    SceneLogError("SmartTerrainTrackable id=" + std::to_string(id) + ": " + what +
             " to update needs to be a component of the same game object or a child object!");
}

// The prop's form of the update: the base form handles the mesh parts, then the box collider's
// object is fitted to the prop's bounding box. The checks are repeated here because the base form
// returns nothing, so this code cannot tell whether it stopped early.
void ScenePropUpdateMeshAndColliders(STB* base)
{
    STB::BaseUpdateMeshAndColliders(base);
    auto* self = static_cast<PropAbstractBehaviour*>(base);
    if (self->mProp == nullptr || self->mDisableAutomaticUpdates || !SceneAlive(self->mBoxColliderToUpdate))
        return;
    Transform* box = Component::get_transform(self->mBoxColliderToUpdate);
    // Centre, rotation and size are written as local values, so they are right only while the box
    // object is a direct child of the behaviour, which ScenePropStart checks.
    Transform::set_localPosition(box, PropImpl::get_BoundingBox(self->mProp).Center);
    Transform::set_localRotation(
        box, OrvexEngine::Quaternion::AngleAxis(PropImpl::get_BoundingBox(self->mProp).RotationY, Vector3::up()));
    // The box gives half extents while the scale spans the full size: half extents of (0.5, 1,
    // 0.25) become a scale of (1, 2, 0.5).
    Transform::set_localScale(box, PropImpl::get_BoundingBox(self->mProp).HalfExtents * 2.0f);
}

// The prop's start checks the mesh parts through the base form and then the box. Unlike those
// parts, the box may not sit on the behaviour's own object, since the update moves, turns and
// scales the box's transform and would drag the prop along.
void ScenePropStart(STB* base)
{
    STB::BaseStart(base);
    auto* self = static_cast<PropAbstractBehaviour*>(base);
    if (!SceneAlive(self->mBoxColliderToUpdate))
        return;
    Transform* box = Component::get_transform(self->mBoxColliderToUpdate);
    if (!OrvexEngine::Object::op_Equality(Transform::get_parent(box), Component::get_transform(self)))
    {
        SceneLogError("Prop: box collider to update needs to be a child game object!");
        return;
    }
    SceneResetLocal(box);
}

// Undoes InitializeSurface or InitializeProp by clearing all three pointers to the one trackable;
// leaving one set would let an update or getter reach a trackable that was already unregistered.
// The typed field is a template parameter because the slot is a plain function pointer and cannot
// carry it as data.
template<class T, auto Field>
void SceneClearTrackable(TrackableBehaviour* base)
{
    auto* self = static_cast<T*>(base);
    self->*Field = nullptr;
    self->mSmartTerrainTrackable = nullptr;
    self->mTrackable = nullptr;
}

// Builds the table shared by both kinds, which differ only in how they unregister. The entries are
// positional, so they must keep the order in which TrackableBehaviour::Slots declares them.
constexpr TrackableBehaviour::Slots SceneTrackableSlots(void (*unregister)(TrackableBehaviour*))
{
    return {&TrackableBehaviour::BaseTrackable, &TrackableBehaviour::BaseOnTrackerUpdate,
            &TrackableBehaviour::BaseOnFrameIndexUpdate, unregister, &TrackableBehaviour::BaseCorrectScaleImpl};
}
const TrackableBehaviour::Slots kSceneSurfaceTrackableSlots =
    SceneTrackableSlots(&SceneClearTrackable<SurfaceAbstractBehaviour, &SurfaceAbstractBehaviour::mSurface>);
const TrackableBehaviour::Slots kScenePropTrackableSlots =
    SceneTrackableSlots(&SceneClearTrackable<PropAbstractBehaviour, &PropAbstractBehaviour::mProp>);
// A surface has nothing to add and uses the base forms directly, while the prop's entries wrap
// those same base forms.
const STB::Slots kSceneSurfaceSlots = {&STB::BaseUpdateMeshAndColliders, &STB::BaseStart};
const STB::Slots kScenePropSlots = {&ScenePropUpdateMeshAndColliders, &ScenePropStart};

using SB = SurfaceAbstractBehaviour;
using PB = PropAbstractBehaviour;
// Entries follow the declaration order of IEditorSurfaceBehaviour::Slots. Callers pass a bare
// mrt::Object, so each entry casts down to the behaviour without a check; the table may be
// attached only to classes that really are surfaces.
const IEditorSurfaceBehaviour::Slots kSceneEditorSurfaceSlots = {
    [](mrt::Object* self, SurfaceImpl* surface) { SB::InitializeSurface(static_cast<SB*>(self), surface); },
    &StoreField<SB, &SB::mMeshFilterToUpdate, OrvexEngine::MeshFilter*>,
    &ReadField<SB, &SB::mMeshFilterToUpdate>,
    &StoreField<SB, &SB::mMeshColliderToUpdate, OrvexEngine::MeshCollider*>,
    &ReadField<SB, &SB::mMeshColliderToUpdate>,
};
const IEditorPropBehaviour::Slots kSceneEditorPropSlots = {
    [](mrt::Object* self, PropImpl* prop) { PB::InitializeProp(static_cast<PB*>(self), prop); },
    &StoreField<PB, &PB::mMeshFilterToUpdate, OrvexEngine::MeshFilter*>,
    &ReadField<PB, &PB::mMeshFilterToUpdate>,
    &StoreField<PB, &PB::mMeshColliderToUpdate, OrvexEngine::MeshCollider*>,
    &ReadField<PB, &PB::mMeshColliderToUpdate>,
    &StoreField<PB, &PB::mBoxColliderToUpdate, OrvexEngine::BoxCollider*>,
    &ReadField<PB, &PB::mBoxColliderToUpdate>,
};
// Each row pairs the class or interface that declares a set of slots with this class's
// implementation of it, and the null row ends the list. A new overridable set needs its own row
// before that end.
const mrt::DispatchTable kSceneSurfaceTables[] = {{&TrackableBehaviour::kClassDef, &kSceneSurfaceTrackableSlots},
                                             {&STB::kClassDef, &kSceneSurfaceSlots},
                                             {&IEditorTrackableBehaviour::kClassDef, &kTrackableEditorSlots},
                                             {&IEditorSurfaceBehaviour::kClassDef, &kSceneEditorSurfaceSlots},
                                             {nullptr, nullptr}};
const mrt::DispatchTable kScenePropTables[] = {{&TrackableBehaviour::kClassDef, &kScenePropTrackableSlots},
                                          {&STB::kClassDef, &kScenePropSlots},
                                          {&IEditorTrackableBehaviour::kClassDef, &kTrackableEditorSlots},
                                          {&IEditorPropBehaviour::kClassDef, &kSceneEditorPropSlots},
                                          {nullptr, nullptr}};
const mrt::ClassDef* const kSceneSurfaceInterfaces[] = {&IEditorSurfaceBehaviour::kClassDef, nullptr};
const mrt::ClassDef* const kScenePropInterfaces[] = {&IEditorPropBehaviour::kClassDef, nullptr};

// Scene settings: serialized, so the copies of a template carry them.
const mrt::ClassDef* const kSceneSetting[] = {&OrvexEngine::kSerializeFieldClass, nullptr};
// The field's runtime name is the member's own spelling and its position comes from offsetof.
// Reordering members is therefore harmless here, but renaming one changes the name under which the
// setting is known.
#define SCENE_SETTING(T, member, klass)                                                                              \
    ::mrt::FieldDef{#member, ::mrt::TypeRef{klass, 0}, static_cast<int32_t>(offsetof(T, member)), kPrivate,        \
                    kSceneSetting}
// The trackable and the disable flag go without the serialized mark, being state of the running
// scene, while the two components to update are settings.
const mrt::FieldDef kSceneTerrainFields[] = {
    VRIX_TYPED_FIELD(STB, mSmartTerrainTrackable, &SmartTerrainTrackable::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(STB, mDisableAutomaticUpdates, &mrt::kBooleanClass, kPrivate),
    SCENE_SETTING(STB, mMeshFilterToUpdate, OrvexEngine::EngineClassShell<kSceneMeshFilterName>()),
    SCENE_SETTING(STB, mMeshColliderToUpdate, OrvexEngine::EngineClassShell<kSceneMeshColliderName>()),
};
const mrt::FieldDef kSceneSurfaceFields[] = {VRIX_TYPED_FIELD(SB, mSurface, &Surface::kClassDef, kPrivate)};
const mrt::FieldDef kScenePropFields[] = {
    VRIX_TYPED_FIELD(PB, mProp, &Prop::kClassDef, kPrivate),
    SCENE_SETTING(PB, mBoxColliderToUpdate, OrvexEngine::EngineClassShell<kSceneBoxColliderName>()),
};
void SceneTerrainCtor(STB* self)
{
    TrackableBehaviour::Ctor(self);
}
// Start is registered in its dispatching form. Surface and prop list no methods of their own, so a
// start message resolved here still reaches ScenePropStart through the slots when the object is a
// prop.
const mrt::MethodDef kSceneTerrainMethods[] = {
    mrt::InstanceMethod<&SceneTerrainCtor>(".ctor"),
    mrt::InstanceMethod<&STB::Start>("Start"),
};

// ---- the tracker behaviour

using TrackerB = SmartTerrainTrackerAbstractBehaviour;
// Searches the scene anew on every call and returns either a live camera or nullptr, so callers
// can use a plain null check.
VRIXAbstractBehaviour* SceneSceneARCamera()
{
    auto* camera = static_cast<VRIXAbstractBehaviour*>(
        OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&VRIXAbstractBehaviour::kClassDef)));
    return SceneAlive(camera) ? camera : nullptr;
}
TrackerB* SceneSceneTrackerBehaviour()
{
    auto* behaviour = static_cast<TrackerB*>(OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&TrackerB::kClassDef)));
    return SceneAlive(behaviour) ? behaviour : nullptr;
}
// Makes a delegate bound to self from a method name and a parameter count that leaves self out, as
// with OnPause and its count of 1. The name must match an entry in Self's method table, so
// renaming a method means changing both. Every call gives a new delegate object, so unregistering
// can succeed only where delegates are matched by target and method and not by identity.
template<class Self>
mrt::DelegateObject* SceneCallback(Self* self, const mrt::ClassDef* delegateClass, const char* method, int parameters)
{
    return mrt::DelegateNew(delegateClass, mrt::ClassFindMethod(&Self::kClassDef, method, parameters, 1), self);
}
VRIXAction* SceneAction(TrackerB* self, const char* method)
{
    return static_cast<VRIXAction*>(SceneCallback(self, &VRIXAction::kClassDef, method, 0));
}
PauseAction* ScenePause(TrackerB* self)
{
    return static_cast<PauseAction*>(SceneCallback(self, &PauseAction::kClassDef, "OnPause", 1));
}

// Used for the first start and for every restart after a pause or a disabling, so the started
// callbacks can run many times in one session and must tolerate that. Without a tracker only the
// log line is written and no callback runs.
void SceneStartSmartTerrainTracker(TrackerB* self)
{
    OrvexEngine::Debug::Log(mrt::StringNew("Starting Smart Terrain Tracker"));
    SmartTerrainTrackerImpl* tracker = TheSmartTerrainTracker();
    if (tracker == nullptr)
        return;
    tracker->Start();
    if (self->mTrackerStarted != nullptr)
        VRIXAction::Invoke(self->mTrackerStarted);
}
void SceneStopSmartTerrainTracker()
{
    OrvexEngine::Debug::Log(mrt::StringNew("Stopping Smart Terrain Tracker"));
    if (SmartTerrainTrackerImpl* tracker = TheSmartTerrainTracker())
        tracker->Stop();
}
// Makes the tracker once. If one exists already, its scale and builder are left as they are, so
// later changes to these settings have no effect on it.
void SceneInitSmartTerrainTracker(TrackerB* self)
{
    if (TheSmartTerrainTracker() != nullptr)
        return;
    // The tracker manager reports its own refusal; nothing is set on a
    // tracker that was not made.
    auto* tracker = static_cast<SmartTerrainTrackerImpl*>(
        TrackerManager::InitTracker<SmartTerrainTracker>(TrackerManager::get_Instance()));
    if (tracker == nullptr)
        return;
    // The scale is applied here, before OnVRIXStarted or a restart can run the tracker.
    SmartTerrainTrackerImpl::SetScaleToMillimeter(tracker, self->mSceneUnitsToMillimeter);
    if (self->mAutoInitBuilder)
        SmartTerrainBuilderImpl::Init(SmartTerrainTrackerImpl::get_SmartTerrainBuilder(tracker));
}

// The start entry sets three flags through one bool, while the scale entries work straight on
// mSceneUnitsToMillimeter. A new scale reaches the tracker only if it is stored before
// SceneInitSmartTerrainTracker makes it.
const IEditorSmartTerrainTrackerBehaviour::Slots kSceneEditorTrackerSlots = {
    [](mrt::Object* self, bool autoStart) { TrackerB::SetAutomaticStart(static_cast<TrackerB*>(self), autoStart); },
    [](mrt::Object* self) { return TrackerB::get_AutomaticStart(static_cast<TrackerB*>(self)); },
    &StoreField<TrackerB, &TrackerB::mSceneUnitsToMillimeter, float>,
    &ReadField<TrackerB, &TrackerB::mSceneUnitsToMillimeter>,
};
const mrt::DispatchTable kSceneTrackerTables[] = {{&IEditorSmartTerrainTrackerBehaviour::kClassDef, &kSceneEditorTrackerSlots},
                                             {nullptr, nullptr}};
const mrt::ClassDef* const kSceneTrackerInterfaces[] = {&IEditorSmartTerrainTrackerBehaviour::kClassDef, nullptr};
const mrt::FieldDef kSceneTrackerFields[] = {
    SCENE_SETTING(TrackerB, mAutoInitTracker, &mrt::kBooleanClass),
    SCENE_SETTING(TrackerB, mAutoStartTracker, &mrt::kBooleanClass),
    SCENE_SETTING(TrackerB, mAutoInitBuilder, &mrt::kBooleanClass),
    SCENE_SETTING(TrackerB, mSceneUnitsToMillimeter, &mrt::kSingleClass),
    VRIX_TYPED_FIELD(TrackerB, mTrackerStarted, &VRIXAction::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(TrackerB, mTrackerWasActiveBeforePause, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(TrackerB, mTrackerWasActiveBeforeDisabling, &mrt::kBooleanClass, kPrivate),
};
#undef SCENE_SETTING
// OnVRIXInitialized, OnVRIXStarted and OnPause are looked up here by name when SceneAction and
// ScenePause build the camera's callbacks; the others are listed for the engine's messages.
const mrt::MethodDef kSceneTrackerMethods[] = {
    mrt::InstanceMethod<&TrackerB::Awake>("Awake"),
    mrt::InstanceMethod<&TrackerB::OnEnable>("OnEnable"),
    mrt::InstanceMethod<&TrackerB::OnDisable>("OnDisable"),
    mrt::InstanceMethod<&TrackerB::OnDestroy>("OnDestroy"),
    mrt::InstanceMethod<&TrackerB::OnVRIXInitialized>("OnVRIXInitialized"),
    mrt::InstanceMethod<&TrackerB::OnVRIXStarted>("OnVRIXStarted"),
    mrt::InstanceMethod<&TrackerB::OnPause>("OnPause"),
};

// ---- the reconstruction-from-target behaviour

using RT = ReconstructionFromTargetAbstractBehaviour;
const mrt::FieldDef kSceneFromTargetFields[] = {
    VRIX_TYPED_FIELD(RT, mReconstructionFromTarget, &ReconstructionFromTarget::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(RT, mReconstructionBehaviour, &ReconstructionAbstractBehaviour::kClassDef, kPrivate),
};
// OnTrackerStarted has to be listed because SceneTrackerStarted finds it by name, both to register
// and to unregister.
const mrt::MethodDef kSceneFromTargetMethods[] = {
    mrt::InstanceMethod<&RT::Awake>("Awake"),
    mrt::InstanceMethod<&RT::OnTrackerStarted>("OnTrackerStarted"),
    mrt::InstanceMethod<&RT::Initialize>("Initialize"),
    mrt::InstanceMethod<&RT::OnDestroy>("OnDestroy"),
};
VRIXAction* SceneTrackerStarted(RT* self)
{
    return static_cast<VRIXAction*>(SceneCallback(self, &VRIXAction::kClassDef, "OnTrackerStarted", 0));
}

constexpr mrt::ClassDef SceneInterface(const char* name)
{
    return RefClass(name, {.parent = nullptr, .flags = kInterface});
}
}

const mrt::ClassDef SmartTerrainTrackableBehaviour::kClassDef =
    RefClass("SmartTerrainTrackableBehaviour", {.parent = &TrackableBehaviour::kClassDef,
                                                .flags = kAbstractClass,
                                                .instanceSize = sizeof(STB),
                                                .fields = kSceneTerrainFields,
                                                .fieldCount = MRT_COUNT(kSceneTerrainFields),
                                                .methods = kSceneTerrainMethods,
                                                .methodCount = MRT_COUNT(kSceneTerrainMethods)});
// No methods are listed, so Start comes from the parent's table. The instance size must be that of
// the derived struct, or mSurface would lie outside the allocated object.
const mrt::ClassDef SurfaceAbstractBehaviour::kClassDef =
    RefClass("SurfaceAbstractBehaviour", {.parent = &STB::kClassDef,
                                          .flags = kAbstractClass,
                                          .instanceSize = sizeof(SB),
                                          .fields = kSceneSurfaceFields,
                                          .fieldCount = MRT_COUNT(kSceneSurfaceFields),
                                          .interfaces = kSceneSurfaceInterfaces,
                                          .dispatchTables = kSceneSurfaceTables});
const mrt::ClassDef PropAbstractBehaviour::kClassDef =
    RefClass("PropAbstractBehaviour", {.parent = &STB::kClassDef,
                                       .flags = kAbstractClass,
                                       .instanceSize = sizeof(PB),
                                       .fields = kScenePropFields,
                                       .fieldCount = MRT_COUNT(kScenePropFields),
                                       .interfaces = kScenePropInterfaces,
                                       .dispatchTables = kScenePropTables});
const mrt::ClassDef IEditorSurfaceBehaviour::kClassDef = SceneInterface("IEditorSurfaceBehaviour");
const mrt::ClassDef IEditorPropBehaviour::kClassDef = SceneInterface("IEditorPropBehaviour");
const mrt::ClassDef IEditorSmartTerrainTrackerBehaviour::kClassDef = SceneInterface("IEditorSmartTerrainTrackerBehaviour");
const mrt::ClassDef SmartTerrainTrackerAbstractBehaviour::kClassDef =
    RefClass("SmartTerrainTrackerAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kSceneMonoBehaviourName>(),
                                                      .flags = kAbstractClass,
                                                      .instanceSize = sizeof(TrackerB),
                                                      .fields = kSceneTrackerFields,
                                                      .fieldCount = MRT_COUNT(kSceneTrackerFields),
                                                      .methods = kSceneTrackerMethods,
                                                      .methodCount = MRT_COUNT(kSceneTrackerMethods),
                                                      .interfaces = kSceneTrackerInterfaces,
                                                      .dispatchTables = kSceneTrackerTables});
const mrt::ClassDef ReconstructionFromTargetAbstractBehaviour::kClassDef =
    RefClass("ReconstructionFromTargetAbstractBehaviour",
             {.parent = OrvexEngine::EngineClassShell<kSceneMonoBehaviourName>(),
              .flags = kAbstractClass,
              .instanceSize = sizeof(RT),
              .fields = kSceneFromTargetFields,
              .fieldCount = MRT_COUNT(kSceneFromTargetFields),
              .methods = kSceneFromTargetMethods,
              .methodCount = MRT_COUNT(kSceneFromTargetMethods)});

// Asks the manager each time and keeps no copy, so a tracker that was removed or made again
// elsewhere is noticed at the next call. The result is null until one has been made.
SmartTerrainTrackerImpl* TheSmartTerrainTracker()
{
    return static_cast<SmartTerrainTrackerImpl*>(
        TrackerManager::GetTracker<SmartTerrainTracker>(TrackerManager::get_Instance()));
}

// ---- surfaces and props

void SmartTerrainTrackableBehaviour::UpdateMeshAndColliders(STB* self)
{
    SceneTerrainSlots(self).UpdateMeshAndColliders(self);
}
void SmartTerrainTrackableBehaviour::Start(STB* self)
{
    SceneTerrainSlots(self).Start(self);
}

// Only the step from disabled to enabled triggers an update: true to false updates, while false to
// false and any change to true just store the flag. The flag must be stored first, because the
// update returns at once while it is still set.
void SmartTerrainTrackableBehaviour::SetAutomaticUpdatesDisabled(STB* self, bool disabled)
{
    const bool wasDisabled = self->mDisableAutomaticUpdates;
    self->mDisableAutomaticUpdates = disabled;
    if (wasDisabled && !disabled)
        UpdateMeshAndColliders(self);
}

void SmartTerrainTrackableBehaviour::BaseUpdateMeshAndColliders(STB* self)
{
    if (self->mSmartTerrainTrackable == nullptr || self->mDisableAutomaticUpdates)
        return;
    OrvexEngine::Mesh* mesh = SmartTerrainTrackableImpl::GetMesh(self->mSmartTerrainTrackable);
    // With no live mesh to show, the filter and collider keep what they have.
    if (!SceneAlive(mesh))
        return;
    OrvexEngine::MeshFilter* filter = self->mMeshFilterToUpdate;
    // The filter is left alone when it already shows this mesh object, which also keeps the mesh
    // from being destroyed while in use.
    if (SceneAlive(filter) && OrvexEngine::MeshFilter::get_sharedMesh(filter) != mesh)
    {
        // The old mesh has to be fetched and destroyed before the assignment, since afterwards the
        // filter no longer leads to it.
        OrvexEngine::Object::Destroy(OrvexEngine::MeshFilter::get_mesh(filter));
        OrvexEngine::MeshFilter::set_sharedMesh(filter, mesh);
    }
    if (SceneAlive(self->mMeshColliderToUpdate))
    {
        // Clearing first makes the second assignment a real change even when the collider already
        // holds this mesh object, whose geometry may have been altered in place. The filter needs
        // no such step, as it only refers to the mesh for drawing.
        OrvexEngine::MeshCollider::set_sharedMesh(self->mMeshColliderToUpdate, nullptr);
        OrvexEngine::MeshCollider::set_sharedMesh(self->mMeshColliderToUpdate, mesh);
    }
}

void SmartTerrainTrackableBehaviour::BaseStart(STB* self)
{
    SceneCheckPlacement(self, self->mMeshFilterToUpdate, "mesh filter");
    SceneCheckPlacement(self, self->mMeshColliderToUpdate, "mesh collider");
}

// Stores one object at three levels of type: the tracking base, the terrain base and the surface
// code each read their own pointer. They must be set together, as the mesh update tests only
// mSmartTerrainTrackable. Nothing is drawn until an update follows.
void SurfaceAbstractBehaviour::InitializeSurface(SB* self, SurfaceImpl* surface)
{
    self->mSurface = surface;
    self->mSmartTerrainTrackable = surface;
    self->mTrackable = surface;
}

void PropAbstractBehaviour::InitializeProp(PB* self, PropImpl* prop)
{
    self->mProp = prop;
    self->mSmartTerrainTrackable = prop;
    self->mTrackable = prop;
}

// ---- the tracker behaviour

void SmartTerrainTrackerAbstractBehaviour::RegisterTrackerStartedCallback(TrackerB* self, VRIXAction* callback)
{
    // The callback is added first and then, if the tracker is already running, invoked alone and
    // not through the whole list, so earlier subscribers are not called again. It stays registered
    // and will also hear later restarts.
    AddCallback(self->mTrackerStarted, callback);
    SmartTerrainTrackerImpl* tracker = TheSmartTerrainTracker();
    if (tracker != nullptr && Tracker::get_IsActive(tracker) && callback != nullptr)
        VRIXAction::Invoke(callback);
}
void SmartTerrainTrackerAbstractBehaviour::UnregisterTrackerStartedCallback(TrackerB* self, VRIXAction* callback)
{
    RemoveCallback(self->mTrackerStarted, callback);
}

void SmartTerrainTrackerAbstractBehaviour::SetAutomaticStart(TrackerB* self, bool autoStart)
{
    self->mAutoInitTracker = self->mAutoStartTracker = self->mAutoInitBuilder = autoStart;
}
bool SmartTerrainTrackerAbstractBehaviour::get_AutomaticStart(TrackerB* self)
{
    // True only when all three flags are set. A mixed setup such as true, true, false reads as
    // false, and writing that value back through SetAutomaticStart would clear the two that were
    // on.
    return self->mAutoInitTracker && self->mAutoStartTracker && self->mAutoInitBuilder;
}

void SmartTerrainTrackerAbstractBehaviour::Awake(TrackerB* self)
{
    // If the kit is disabled or there is no camera, nothing is registered, and the tracker is then
    // neither made nor started automatically.
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return;
    VRIXAbstractBehaviour* camera = SceneSceneARCamera();
    if (camera == nullptr)
        return;
    VRIXAbstractBehaviour::RegisterVRIXInitializedCallback(camera, SceneAction(self, "OnVRIXInitialized"));
    VRIXAbstractBehaviour::RegisterVRIXStartedCallback(camera, SceneAction(self, "OnVRIXStarted"));
    VRIXAbstractBehaviour::RegisterOnPauseCallback(camera, ScenePause(self));
}

void SmartTerrainTrackerAbstractBehaviour::OnEnable(TrackerB* self)
{
    // The flag is set only by a disabling that found the tracker running, so the enable at scene
    // start does nothing and leaves the first start to OnVRIXStarted.
    if (self->mTrackerWasActiveBeforeDisabling)
        SceneStartSmartTerrainTracker(self);
}

void SmartTerrainTrackerAbstractBehaviour::OnDisable(TrackerB* self)
{
    SmartTerrainTrackerImpl* tracker = TheSmartTerrainTracker();
    if (tracker == nullptr)
        return;
    self->mTrackerWasActiveBeforeDisabling = Tracker::get_IsActive(tracker);
    if (self->mTrackerWasActiveBeforeDisabling)
        SceneStopSmartTerrainTracker();
}

void SmartTerrainTrackerAbstractBehaviour::OnDestroy(TrackerB* self)
{
    VRIXAbstractBehaviour* camera = SceneSceneARCamera();
    if (camera == nullptr)
        return;
    VRIXAbstractBehaviour::UnregisterVRIXInitializedCallback(camera, SceneAction(self, "OnVRIXInitialized"));
    VRIXAbstractBehaviour::UnregisterVRIXStartedCallback(camera, SceneAction(self, "OnVRIXStarted"));
    VRIXAbstractBehaviour::UnregisterOnPauseCallback(camera, ScenePause(self));
    // Removal is requested from the camera and not carried out here.
    // ReconstructionFromTargetAbstractBehaviour::OnDestroy needs the tracker's builder to release
    // its reconstruction and skips that step once the tracker is gone.
    VRIXAbstractBehaviour::RequestDeinitTrackerNextFrame<SmartTerrainTracker>(camera);
}

void SmartTerrainTrackerAbstractBehaviour::OnVRIXInitialized(TrackerB* self)
{
    if (!self->mAutoInitTracker)
        return;
    // The AR camera is switched off around making the tracker when it had
    // started already.
    VRIXAbstractBehaviour* camera = SceneSceneARCamera();
    // Read once, before the camera is switched off, so both switches below follow the same answer.
    const bool started = camera != nullptr && VRIXAbstractBehaviour::get_HasStarted(camera);
    if (started)
        OrvexEngine::Behaviour::set_enabled(camera, false);
    SceneInitSmartTerrainTracker(self);
    if (started)
        OrvexEngine::Behaviour::set_enabled(camera, true);
}

void SmartTerrainTrackerAbstractBehaviour::OnVRIXStarted(TrackerB* self)
{
    if (self->mAutoStartTracker)
        SceneStartSmartTerrainTracker(self);
}

// Resumes only what the pause itself stopped, so a tracker that was idle beforehand stays idle.
// The flag is kept apart from the one for disabling: if a running tracker is stopped by OnDisable
// and a pause follows, the pause records false and its end starts nothing, while OnEnable still
// finds its own flag true and restarts it.
void SmartTerrainTrackerAbstractBehaviour::OnPause(TrackerB* self, bool pause)
{
    SmartTerrainTrackerImpl* tracker = TheSmartTerrainTracker();
    if (tracker == nullptr)
        return;
    if (pause)
    {
        self->mTrackerWasActiveBeforePause = Tracker::get_IsActive(tracker);
        if (self->mTrackerWasActiveBeforePause)
            SceneStopSmartTerrainTracker();
    }
    else if (self->mTrackerWasActiveBeforePause)
    {
        SceneStartSmartTerrainTracker(self);
    }
}

// ---- the reconstruction-from-target behaviour

void ReconstructionFromTargetAbstractBehaviour::Awake(RT* self)
{
    self->mReconstructionBehaviour = static_cast<ReconstructionAbstractBehaviour*>(
        Component::GetComponentOfClass(self, &ReconstructionAbstractBehaviour::kClassDef));
    if (!SceneAlive(self->mReconstructionBehaviour))
    {
        self->mReconstructionBehaviour = nullptr;
        SceneLogError("ReconstructionFromTargetAbstractBehaviour: No ReconstructionAbstractBehaviour found!");
    }
    // Registration goes ahead even when no reconstruction behaviour was found. It must come after
    // the lookup above, since a tracker that already runs calls OnTrackerStarted from within this
    // call.
    if (TrackerB* trackerBehaviour = SceneSceneTrackerBehaviour())
        TrackerB::RegisterTrackerStartedCallback(trackerBehaviour, SceneTrackerStarted(self));
}

void ReconstructionFromTargetAbstractBehaviour::OnTrackerStarted(RT* self)
{
    // Started callbacks fire again after each pause or re-enabling, and without this test every
    // restart would create another reconstruction.
    if (self->mReconstructionFromTarget != nullptr)
        return;
    if (SmartTerrainTrackerImpl* tracker = TheSmartTerrainTracker())
        self->mReconstructionFromTarget = static_cast<ReconstructionFromTargetImpl*>(SmartTerrainBuilderImpl::CreateReconstruction(
            SmartTerrainTrackerImpl::get_SmartTerrainBuilder(tracker), &ReconstructionFromTarget::kClassDef));
}

void ReconstructionFromTargetAbstractBehaviour::Initialize(RT* self)
{
    if (!SceneAlive(self->mReconstructionBehaviour))
    {
        SceneLogError("ReconstructionFromTargetAbstractBehaviour.Initialize: Need a ReconstructionAbstractBehaviour to "
                 "initialize!");
        return;
    }
    // The reconstruction is handed over as it stands and is null until the tracker's first start,
    // so OnTrackerStarted should have run before this.
    ReconstructionAbstractBehaviour::Initialize(self->mReconstructionBehaviour, self->mReconstructionFromTarget);
}

// Releases in order: the behaviour leaves the builder's list, the reconstruction is destroyed, and
// the behaviour is deinitialised last because its reconstruction is still consulted before that.
// Without a tracker there is no builder to tell, and only the last step runs.
void ReconstructionFromTargetAbstractBehaviour::OnDestroy(RT* self)
{
    ReconstructionAbstractBehaviour* behaviour = self->mReconstructionBehaviour;
    if (SceneAlive(behaviour))
    {
        if (SmartTerrainTrackerImpl* tracker = TheSmartTerrainTracker())
        {
            SmartTerrainBuilderImpl* builder = SmartTerrainTrackerImpl::get_SmartTerrainBuilder(tracker);
            if (SmartTerrainBuilderImpl::Holds(builder, behaviour))
                SmartTerrainBuilderImpl::RemoveReconstruction(builder, behaviour);
            if (ReconstructionAbstractBehaviour::get_Reconstruction(behaviour) != nullptr)
                SmartTerrainBuilderImpl::DestroyReconstruction(builder, self->mReconstructionFromTarget);
        }
        ReconstructionAbstractBehaviour::Deinitialize(behaviour);
    }
    // Stands outside the liveness test because Awake registers the callback whether or not a
    // reconstruction behaviour exists; left in place, it would keep pointing at this destroyed
    // component.
    if (TrackerB* trackerBehaviour = SceneSceneTrackerBehaviour())
        TrackerB::UnregisterTrackerStartedCallback(trackerBehaviour, SceneTrackerStarted(self));
}
}
