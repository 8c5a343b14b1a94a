/*
 * Implements reconstructions, the builder that holds their behaviours, the surfaces and props
 * found by the tracker, and the conversion of native mesh records into engine meshes. A
 * reconstruction wraps a native handle and passes its operations to TheKit(), keeping managed
 * copies of settings that can be read back later. The builder ties behaviours to the native
 * builder: a reconstruction is created, added, removed and then destroyed, and Deinit does the
 * last two for whatever is still held. Surfaces receive their mesh and boundary through SetMesh,
 * from which the bounding box and the area are worked out. The mesh functions check a record's
 * counts and indices before they touch an existing mesh, and share scratch arrays that are kept
 * between calls.
 */
#include "Scripting/Vesprin/Runtime/SmartTerrain.h"

#include <cmath>
#include <limits>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/ReconstructionBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SmartTerrainBehaviours.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
using OrvexEngine::Mesh;
using OrvexEngine::Quaternion;
using OrvexEngine::Rect;
using OrvexEngine::Vector2;
using OrvexEngine::Vector3;

void RtLogError(const std::string& text)
{
    OrvexEngine::Debug::LogError(mrt::StringNew(text.c_str()));
}

// Asks the engine instead of comparing pointers, because a mesh field can still refer to an object
// that DestroyMesh has given to the engine to destroy.
bool RtAlive(OrvexEngine::Object* object)
{
    return OrvexEngine::Object::op_Implicit(object);
}

// Guards the casts to ReconstructionImpl in the builder. The null test must come first, since the
// class is read from the object itself.
bool RtIsReconstructionImpl(mrt::Object* object)
{
    return object != nullptr && mrt::ClassIsSubclassOf(object->klass, &ReconstructionImpl::kClassDef);
}

// Three floats in a block of their own, freed by the caller.
void* RtFloatBlock(Vector3 v)
{
    void* block = mrt::AllocHGlobal(sizeof(Vector3));
    mrt::RecordToPtr(v, block);
    return block;
}

// Interface lists end with a null entry, which has to stay last when an interface is added.
const mrt::ClassDef* const kRtReconstructionInterfaces[] = {&Reconstruction::kClassDef, nullptr};
const mrt::ClassDef* const kRtFromTargetInterfaces[] = {&ReconstructionFromTarget::kClassDef, &Reconstruction::kClassDef,
                                                      nullptr};
const mrt::ClassDef* const kRtFromTargetParents[] = {&Reconstruction::kClassDef, nullptr};
const mrt::FieldDef kRtReconstructionFields[] = {
    VRIX_TYPED_FIELD(ReconstructionImpl, mNativeReconstructionPtr, &mrt::kIntPtrClass, kPrivate),
    VRIX_TYPED_FIELD(ReconstructionImpl, mMaximumAreaIsSet, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(ReconstructionImpl, mMaximumArea, &Rect::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(ReconstructionImpl, mNavMeshPadding, &mrt::kSingleClass, kPrivate),
    VRIX_TYPED_FIELD(ReconstructionImpl, mNavMeshUpdatesEnabled, &mrt::kBooleanClass, kPrivate),
};
const mrt::FieldDef kRtFromTargetFields[] = {
    VRIX_TYPED_FIELD(ReconstructionFromTargetImpl, mOccluderMin, &Vector3::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(ReconstructionFromTargetImpl, mOccluderMax, &Vector3::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(ReconstructionFromTargetImpl, mOccluderOffset, &Vector3::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(ReconstructionFromTargetImpl, mOccluderRotation, &Quaternion::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(ReconstructionFromTargetImpl, mInitializationTarget, &Trackable::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(ReconstructionFromTargetImpl, mCanAutoSetInitializationTarget, &mrt::kBooleanClass, kPrivate),
};

// Answers null for whatever type is asked, so with this factory in place the builder's
// CreateReconstruction can produce nothing but a ReconstructionFromTarget.
mrt::Object* RtNullCreateReconstruction(mrt::Object*, const mrt::ClassDef*)
{
    return nullptr;
}
// The slot table is what the builder's CreateReconstruction reaches through mrt::Slots when this
// factory is the one installed.
const IPremiumObjectFactory::Slots kRtNullFactorySlots = {&RtNullCreateReconstruction};
const mrt::DispatchTable kRtNullFactoryTables[] = {{&IPremiumObjectFactory::kClassDef, &kRtNullFactorySlots},
                                                 {nullptr, nullptr}};
const mrt::ClassDef* const kRtNullFactoryInterfaces[] = {&IPremiumObjectFactory::kClassDef, nullptr};
// The offset is taken within the Statics block, not within an instance, and the static attribute
// marks it so.
const mrt::FieldDef kRtPremiumStatics[] = {mrt::FieldDef{"sInstance", mrt::TypeRef{&IPremiumObjectFactory::kClassDef, 0},
                                                       static_cast<int32_t>(offsetof(PremiumObjectFactory::Statics, sInstance)),
                                                       static_cast<uint16_t>(kPrivate | mrt::kFieldAttrStatic), nullptr}};

const mrt::ClassDef* const kRtTerrainTrackableInterfaces[] = {&SmartTerrainTrackable::kClassDef, &Trackable::kClassDef,
                                                            nullptr};
// Surfaces and props name their own interface and SmartTerrainTrackable here; Trackable is listed
// by the parent class, SmartTerrainTrackableImpl.
const mrt::ClassDef* const kRtSurfaceInterfaces[] = {&Surface::kClassDef, &SmartTerrainTrackable::kClassDef, nullptr};
const mrt::ClassDef* const kRtPropInterfaces[] = {&Prop::kClassDef, &SmartTerrainTrackable::kClassDef, nullptr};
// mParent is registered under the field name of a C# automatic property, not under its own; the
// offset is what ties the entry to the member.
const mrt::FieldDef kRtTerrainTrackableFields[] = {
    VRIX_TYPED_FIELD(SmartTerrainTrackableImpl, mChildren, &mrt::kListClass, kPrivate),
    VRIX_TYPED_FIELD(SmartTerrainTrackableImpl, mMesh, &mrt::kObjectClass, kPrivate),
    VRIX_TYPED_FIELD(SmartTerrainTrackableImpl, mMeshRevision, &mrt::kInt32Class, kPrivate),
    VRIX_TYPED_FIELD(SmartTerrainTrackableImpl, mLocalPose, &PoseData::kClassDef, kPrivate),
    mrt::FieldDef{"<Parent>k__BackingField", mrt::TypeRef{&SmartTerrainTrackable::kClassDef, 0},
                  static_cast<int32_t>(offsetof(SmartTerrainTrackableImpl, mParent)), kPrivate, nullptr},
};
// For the boundaries the type reference names the element class, and the array modifier makes it
// an array of 32-bit integers.
const mrt::FieldDef kRtSurfaceFields[] = {
    VRIX_TYPED_FIELD(SurfaceImpl, mNavMesh, &mrt::kObjectClass, kPrivate),
    mrt::FieldDef{"mMeshBoundaries", mrt::TypeRef{&mrt::kInt32Class, mrt::kTypeModSzArray},
                  static_cast<int32_t>(offsetof(SurfaceImpl, mMeshBoundaries)), kPrivate, nullptr},
    VRIX_TYPED_FIELD(SurfaceImpl, mBoundingBox, &Rect::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(SurfaceImpl, mSurfaceArea, &mrt::kSingleClass, kPrivate),
    VRIX_TYPED_FIELD(SurfaceImpl, mAreaNeedsUpdate, &mrt::kBooleanClass, kPrivate),
};
const mrt::FieldDef kRtPropFields[] = {
    VRIX_TYPED_FIELD(PropImpl, mOrientedBoundingBox3D, &OrientedBoundingBox3D::kClassDef, kPrivate)};
const mrt::FieldDef kRtBuilderFields[] = {
    VRIX_TYPED_FIELD(SmartTerrainBuilderImpl, mReconstructionBehaviours, &mrt::kListClass, kPrivate),
    VRIX_TYPED_FIELD(SmartTerrainBuilderImpl, mIsInitialized, &mrt::kBooleanClass, kPrivate)};

// Interfaces have no parent class; the interfaces they extend go into the list given as parents,
// or null when there are none.
constexpr mrt::ClassDef RtInterface(const char* name, const mrt::ClassDef* const* parents = nullptr)
{
    return RefClass(name, {.parent = nullptr, .flags = kInterface, .interfaces = parents});
}
}

const mrt::ClassDef Reconstruction::kClassDef = RtInterface("Reconstruction");
const mrt::ClassDef ReconstructionFromTarget::kClassDef = RtInterface("ReconstructionFromTarget", kRtFromTargetParents);
const mrt::ClassDef ReconstructionImpl::kClassDef =
    RefClass("ReconstructionImpl", {.instanceSize = sizeof(ReconstructionImpl),
                                    .fields = kRtReconstructionFields,
                                    .fieldCount = MRT_COUNT(kRtReconstructionFields),
                                    .interfaces = kRtReconstructionInterfaces});
const mrt::ClassDef ReconstructionFromTargetImpl::kClassDef =
    RefClass("ReconstructionFromTargetImpl", {.parent = &ReconstructionImpl::kClassDef,
                                              .instanceSize = sizeof(ReconstructionFromTargetImpl),
                                              .fields = kRtFromTargetFields,
                                              .fieldCount = MRT_COUNT(kRtFromTargetFields),
                                              .interfaces = kRtFromTargetInterfaces});
const mrt::ClassDef IPremiumObjectFactory::kClassDef = RtInterface("IPremiumObjectFactory");
const mrt::ClassDef PremiumObjectFactory::kClassDef =
    RefClass("PremiumObjectFactory", {.fields = kRtPremiumStatics,
                                      .fieldCount = MRT_COUNT(kRtPremiumStatics),
                                      .staticsSize = sizeof(PremiumObjectFactory::Statics)});
// Outside the kit's namespace, as the application's own classes are.
const mrt::ClassDef NullPremiumObjectFactory::kClassDef = {.nameSpace = "",
                                                           .name = "NullPremiumObjectFactory",
                                                           .parent = &mrt::kObjectClass,
                                                           .flags = mrt::kTypeAttrPublic,
                                                           .elementType = mrt::kTypeClass,
                                                           .instanceSize = sizeof(NullPremiumObjectFactory),
                                                           .interfaces = kRtNullFactoryInterfaces,
                                                           .image = &kImage,
                                                           .dispatchTables = kRtNullFactoryTables};
const mrt::ClassDef SmartTerrainTrackable::kClassDef = RtInterface("SmartTerrainTrackable");
const mrt::ClassDef Surface::kClassDef = RtInterface("Surface");
const mrt::ClassDef Prop::kClassDef = RtInterface("Prop");
// Flagged abstract: the objects made here are SurfaceImpl and PropImpl, which both pass through
// SmartTerrainTrackableImpl::Construct.
const mrt::ClassDef SmartTerrainTrackableImpl::kClassDef =
    RefClass("SmartTerrainTrackableImpl", {.parent = &TrackableImpl::kClassDef,
                                           .flags = kAbstractClass,
                                           .instanceSize = sizeof(SmartTerrainTrackableImpl),
                                           .fields = kRtTerrainTrackableFields,
                                           .fieldCount = MRT_COUNT(kRtTerrainTrackableFields),
                                           .interfaces = kRtTerrainTrackableInterfaces});
const mrt::ClassDef SurfaceImpl::kClassDef = RefClass("SurfaceImpl", {.parent = &SmartTerrainTrackableImpl::kClassDef,
                                                                      .instanceSize = sizeof(SurfaceImpl),
                                                                      .fields = kRtSurfaceFields,
                                                                      .fieldCount = MRT_COUNT(kRtSurfaceFields),
                                                                      .interfaces = kRtSurfaceInterfaces});
const mrt::ClassDef PropImpl::kClassDef = RefClass("PropImpl", {.parent = &SmartTerrainTrackableImpl::kClassDef,
                                                                .instanceSize = sizeof(PropImpl),
                                                                .fields = kRtPropFields,
                                                                .fieldCount = MRT_COUNT(kRtPropFields),
                                                                .interfaces = kRtPropInterfaces});
const mrt::ClassDef SmartTerrainBuilderImpl::kClassDef =
    RefClass("SmartTerrainBuilderImpl", {.instanceSize = sizeof(SmartTerrainBuilderImpl),
                                         .fields = kRtBuilderFields,
                                         .fieldCount = MRT_COUNT(kRtBuilderFields)});

// ---- reconstructions

void ReconstructionImpl::Construct(ReconstructionImpl* self, void* nativeReconstructionPtr)
{
    self->mNativeReconstructionPtr = nativeReconstructionPtr;
}

ReconstructionImpl* ReconstructionImpl::New(void* nativeReconstructionPtr)
{
    auto* self = static_cast<ReconstructionImpl*>(mrt::ObjectNew(&kClassDef));
    Construct(self, nativeReconstructionPtr);
    return self;
}

// The kit takes two corners where Rect holds a corner and a size: x 1, y 2, width 3, height 4 is
// sent as 1, 2, 4, 6. The managed copy changes only when the kit accepts, so GetMaximumArea keeps
// reporting the last accepted area after a refusal.
bool ReconstructionImpl::SetMaximumArea(ReconstructionImpl* self, Rect maximumArea)
{
    const RectangleData area{maximumArea.xMin(), maximumArea.yMin(), maximumArea.xMin() + maximumArea.width(),
                             maximumArea.yMin() + maximumArea.height()};
    void* block = mrt::AllocHGlobal(sizeof(RectangleData));
    mrt::RecordToPtr(area, block);
    const bool accepted = TheKit()->ReconstructionSetMaximumArea(self->mNativeReconstructionPtr, block);
    // The block is needed only for the duration of the call and is released whether or not the
    // area was accepted.
    mrt::FreeHGlobal(block);
    if (accepted)
    {
        self->mMaximumAreaIsSet = true;
        self->mMaximumArea = maximumArea;
    }
    return accepted;
}

// The result tells whether an area was ever accepted. The rectangle is written in either case, so
// a caller must test the result before using it.
bool ReconstructionImpl::GetMaximumArea(ReconstructionImpl* self, Rect* rect)
{
    *rect = self->mMaximumArea;
    return self->mMaximumAreaIsSet;
}

bool ReconstructionImpl::Stop(ReconstructionImpl* self)
{
    return TheKit()->ReconstructionStop(self->mNativeReconstructionPtr);
}
// The plain start. Code that holds a ReconstructionImpl of unknown class goes through
// StartVirtual, or the target variant's bookkeeping is skipped.
bool ReconstructionImpl::Start(ReconstructionImpl* self)
{
    return TheKit()->ReconstructionStart(self->mNativeReconstructionPtr);
}
bool ReconstructionImpl::IsReconstructing(ReconstructionImpl* self)
{
    return TheKit()->ReconstructionIsReconstructing(self->mNativeReconstructionPtr);
}

// The native call yields no result here, so the padding is recorded unconditionally.
void ReconstructionImpl::SetNavMeshPadding(ReconstructionImpl* self, float padding)
{
    TheKit()->ReconstructionSetNavMeshPadding(self->mNativeReconstructionPtr, padding);
    self->mNavMeshPadding = padding;
}

// Resets the native side first and then the behaviours that show this reconstruction. True means
// the native reset succeeded; a running tracker or a native refusal gives false with no behaviour
// touched.
bool ReconstructionImpl::Reset(ReconstructionImpl* self)
{
    auto* tracker = static_cast<SmartTerrainTrackerImpl*>(
        TrackerManager::GetTracker<SmartTerrainTracker>(TrackerManager::get_Instance()));
    // Without a tracker nothing can be running, so the native reset may go ahead; a tracker that
    // exists must be inactive.
    if (tracker != nullptr && Tracker::get_IsActive(tracker))
    {
        RtLogError("Tracker should be stopped prior to calling Reset()");
        return false;
    }
    if (!TheKit()->ReconstructionReset(self->mNativeReconstructionPtr))
        return false;
    // The builder is reached through the tracker, so without one there are no held behaviours to
    // clear.
    if (tracker == nullptr)
        return true;
    // A copy: a behaviour's reset may change what the builder holds.
    mrt::ListObject* held = SmartTerrainBuilderImpl::GetReconstructions(SmartTerrainTrackerImpl::get_SmartTerrainBuilder(tracker));
    mrt::ListObject* behaviours = mrt::ListNew(&ReconstructionAbstractBehaviour::kClassDef);
    for (int32_t i = 0; i < mrt::ListCount(held); ++i)
        mrt::ListAdd(behaviours, mrt::ListGet(held, i));
    for (int32_t i = 0; i < mrt::ListCount(behaviours); ++i)
    {
        auto* behaviour = static_cast<ReconstructionAbstractBehaviour*>(mrt::ListGet(behaviours, i));
        // Compared by identity: behaviours that belong to another reconstruction keep their
        // content.
        if (ReconstructionAbstractBehaviour::get_Reconstruction(behaviour) == self)
            ReconstructionAbstractBehaviour::ClearOnReset(behaviour);
    }
    return true;
}

// Start and Reset are static functions taking self, so the call is not dispatched by C++. The
// runtime class decides here, and the target variant must be chosen for its flag handling to run.
bool ReconstructionImpl::StartVirtual(ReconstructionImpl* self)
{
    if (mrt::ClassIsSubclassOf(self->klass, &ReconstructionFromTargetImpl::kClassDef))
        return ReconstructionFromTargetImpl::Start(static_cast<ReconstructionFromTargetImpl*>(self));
    return Start(self);
}
// Chooses as StartVirtual does. The target variant calls the plain Reset itself, so the native
// reset still happens just once.
bool ReconstructionImpl::ResetVirtual(ReconstructionImpl* self)
{
    if (mrt::ClassIsSubclassOf(self->klass, &ReconstructionFromTargetImpl::kClassDef))
        return ReconstructionFromTargetImpl::Reset(static_cast<ReconstructionFromTargetImpl*>(self));
    return Reset(self);
}

// The identity rotation has to be set explicitly, as a quaternion of four zeros is no rotation.
// The initialization target may be set automatically until the reconstruction is started or added
// to the builder.
ReconstructionFromTargetImpl* ReconstructionFromTargetImpl::New(void* nativeReconstructionPtr)
{
    auto* self = static_cast<ReconstructionFromTargetImpl*>(mrt::ObjectNew(&kClassDef));
    Construct(self, nativeReconstructionPtr);
    self->mOccluderRotation = Quaternion::identity();
    self->mCanAutoSetInitializationTarget = true;
    return self;
}

// Once the reconstruction runs, automatic setting of the target is switched off. A failed start
// leaves the flag as it was.
bool ReconstructionFromTargetImpl::Start(ReconstructionFromTargetImpl* self)
{
    const bool started = ReconstructionImpl::Start(self);
    if (started)
        self->mCanAutoSetInitializationTarget = false;
    return started;
}

// Automatic setting becomes possible again only after a successful reset of a reconstruction that
// is not running. The running state is asked after the reset, so it reflects what the reset left
// behind.
bool ReconstructionFromTargetImpl::Reset(ReconstructionFromTargetImpl* self)
{
    const bool reset = ReconstructionImpl::Reset(self);
    if (reset && !IsReconstructing(self))
        self->mCanAutoSetInitializationTarget = true;
    return reset;
}

namespace
{
// Stores the target and its occluder volume, then sends them to the kit. The fields are written
// before the kit answers, so GetInitializationTarget returns these values even after a refusal;
// the result carries the kit's verdict. A null dataSetPtr stands for an image target without a
// data set.
bool RtSetTarget(ReconstructionFromTargetImpl* self, void* dataSetPtr, TrackableImpl* trackable, Vector3 occluderMin,
               Vector3 occluderMax, Vector3 offset, Quaternion rotation)
{
    self->mInitializationTarget = trackable;
    self->mOccluderMin = occluderMin;
    self->mOccluderMax = occluderMax;
    self->mOccluderOffset = offset;
    self->mOccluderRotation = rotation;
    float angle = 0;
    Vector3 axis{};
    // The kit takes the rotation as an axis and an angle, not as a quaternion.
    rotation.ToAngleAxis(angle, axis);
    void* low = RtFloatBlock(occluderMin);
    void* high = RtFloatBlock(occluderMax);
    void* offsetBlock = RtFloatBlock(offset);
    void* axisBlock = RtFloatBlock(axis);
    // The angle goes as its complement to 360 about the unchanged axis, which is the same turn in
    // the opposite sense: 90 is sent as 270, that is -90, and 0 is sent as 360, a full turn.
    const bool accepted = TheKit()->ReconstructionFromTargetSetInitializationTarget(
        self->mNativeReconstructionPtr, dataSetPtr, TrackableImpl::get_ID(trackable), low, high, offsetBlock,
        axisBlock, 360.0f - angle);
    const std::string name = mrt::StringToUtf8(OrvexEngine::NotNull(TrackableImpl::get_Name(trackable)));
    if (accepted)
        OrvexEngine::Debug::Log(mrt::StringNew((name + " set as Smart Terrain initialization target.").c_str()));
    else
        RtLogError(name + " could not be set as Smart Terrain initialization target.");
    // All four blocks must outlive the native call, and both outcomes pass through these releases.
    mrt::FreeHGlobal(low);
    mrt::FreeHGlobal(high);
    mrt::FreeHGlobal(offsetBlock);
    mrt::FreeHGlobal(axisBlock);
    return accepted;
}

// Null means that the target belongs to no data set. RtSetTargetOf uses this both as its test and
// as the handle it sends.
void* RtDataSetHandle(ObjectTargetImpl* target)
{
    DataSetImpl* dataSet = ObjectTargetImpl::get_DataSet(target);
    return dataSet != nullptr ? DataSetImpl::get_DataSetPtr(dataSet) : nullptr;
}
}

namespace
{
// A target of a data set, or (an image target only) of none, which goes
// with the zero handle; anything else is refused before anything changes.
template<class Target>
bool RtSetTargetOf(ReconstructionFromTargetImpl* self, Target* target, bool needsDataSet, Vector3 occluderMin,
                   Vector3 occluderMax, Vector3 offset, Quaternion rotation)
{
    // The null test comes first so that RtDataSetHandle is not called without a target. For image
    // targets needsDataSet is false, and the handle is not tested at all.
    if (target == nullptr || (needsDataSet && RtDataSetHandle(target) == nullptr))
        return false;
    return RtSetTarget(self, RtDataSetHandle(target), target, occluderMin, occluderMax, offset, rotation);
}
}

// The short overloads place the occluder at the target's own origin: zero offset and no rotation.
// Cylinder targets must belong to a data set, otherwise the call returns false and the previous
// target stays.
bool ReconstructionFromTargetImpl::SetInitializationTarget(ReconstructionFromTargetImpl* self,
                                                           CylinderTargetImpl* cylinderTarget, Vector3 occluderMin,
                                                           Vector3 occluderMax)
{
    return RtSetTargetOf(self, cylinderTarget, true, occluderMin, occluderMax, Vector3{0, 0, 0}, Quaternion::identity());
}
bool ReconstructionFromTargetImpl::SetInitializationTarget(ReconstructionFromTargetImpl* self,
                                                           CylinderTargetImpl* cylinderTarget, Vector3 occluderMin,
                                                           Vector3 occluderMax, Vector3 offsetToOccluderOrigin,
                                                           Quaternion rotationToOccluderOrigin)
{
    return RtSetTargetOf(self, cylinderTarget, true, occluderMin, occluderMax, offsetToOccluderOrigin,
                         rotationToOccluderOrigin);
}
// Image targets pass false for needsDataSet, so one without a data set is accepted and sent with a
// null handle.
bool ReconstructionFromTargetImpl::SetInitializationTarget(ReconstructionFromTargetImpl* self,
                                                           ImageTargetImpl* imageTarget, Vector3 occluderMin,
                                                           Vector3 occluderMax)
{
    return RtSetTargetOf(self, imageTarget, false, occluderMin, occluderMax, Vector3{0, 0, 0}, Quaternion::identity());
}
bool ReconstructionFromTargetImpl::SetInitializationTarget(ReconstructionFromTargetImpl* self,
                                                           ImageTargetImpl* imageTarget, Vector3 occluderMin,
                                                           Vector3 occluderMax, Vector3 offsetToOccluderOrigin,
                                                           Quaternion rotationToOccluderOrigin)
{
    return RtSetTargetOf(self, imageTarget, false, occluderMin, occluderMax, offsetToOccluderOrigin,
                         rotationToOccluderOrigin);
}
// Multi targets follow the rule for cylinder targets: no data set, no change.
bool ReconstructionFromTargetImpl::SetInitializationTarget(ReconstructionFromTargetImpl* self,
                                                           MultiTargetImpl* multiTarget, Vector3 occluderMin,
                                                           Vector3 occluderMax)
{
    return RtSetTargetOf(self, multiTarget, true, occluderMin, occluderMax, Vector3{0, 0, 0}, Quaternion::identity());
}
bool ReconstructionFromTargetImpl::SetInitializationTarget(ReconstructionFromTargetImpl* self,
                                                           MultiTargetImpl* multiTarget, Vector3 occluderMin,
                                                           Vector3 occluderMax, Vector3 offsetToOccluderOrigin,
                                                           Quaternion rotationToOccluderOrigin)
{
    return RtSetTargetOf(self, multiTarget, true, occluderMin, occluderMax, offsetToOccluderOrigin,
                         rotationToOccluderOrigin);
}

// Returns what RtSetTarget last stored, or null when no target has been set. Both output pointers
// are written without a test and must be valid.
TrackableImpl* ReconstructionFromTargetImpl::GetInitializationTarget(ReconstructionFromTargetImpl* self,
                                                                     Vector3* occluderMin, Vector3* occluderMax)
{
    *occluderMin = self->mOccluderMin;
    *occluderMax = self->mOccluderMax;
    return self->mInitializationTarget;
}
// Adds the offset and the rotation, then leaves the rest to the shorter overload. The rotation is
// the quaternion as it was given, not the axis and reversed angle sent to the kit.
TrackableImpl* ReconstructionFromTargetImpl::GetInitializationTarget(ReconstructionFromTargetImpl* self,
                                                                     Vector3* occluderMin, Vector3* occluderMax,
                                                                     Vector3* offsetToOccluderOrigin,
                                                                     Quaternion* rotationToOccluderOrigin)
{
    *offsetToOccluderOrigin = self->mOccluderOffset;
    *rotationToOccluderOrigin = self->mOccluderRotation;
    return GetInitializationTarget(self, occluderMin, occluderMax);
}

// ---- the premium factory


// ---- the builder

SmartTerrainBuilderImpl* SmartTerrainBuilderImpl::New()
{
    auto* self = static_cast<SmartTerrainBuilderImpl*>(mrt::ObjectNew(&kClassDef));
    self->mReconstructionBehaviours = mrt::ListNew(&ReconstructionAbstractBehaviour::kClassDef);
    return self;
}

// True only for the call that brings the native builder up. A second call returns false although
// the builder is ready, so false alone does not mean failure; mIsInitialized tells the two apart.
bool SmartTerrainBuilderImpl::Init(SmartTerrainBuilderImpl* self)
{
    if (self->mIsInitialized)
        return false;
    self->mIsInitialized = TheKit()->SmartTerrainTrackerInitBuilder();
    return self->mIsInitialized;
}

// Takes every held reconstruction out, destroys it, and then shuts the native builder down. Does
// nothing and returns false unless Init succeeded before.
bool SmartTerrainBuilderImpl::Deinit(SmartTerrainBuilderImpl* self)
{
    if (!self->mIsInitialized)
        return false;
    // RemoveReconstruction shortens the held list, so the loop walks a copy. Over the list itself,
    // with A and B held, removing A at index 0 would move B into its place, and index 1 would
    // already be past the end.
    mrt::ListObject* behaviours = mrt::ListNew(&ReconstructionAbstractBehaviour::kClassDef);
    for (int32_t i = 0; i < mrt::ListCount(self->mReconstructionBehaviours); ++i)
        mrt::ListAdd(behaviours, mrt::ListGet(self->mReconstructionBehaviours, i));
    for (int32_t i = 0; i < mrt::ListCount(behaviours); ++i)
    {
        auto* behaviour = static_cast<ReconstructionAbstractBehaviour*>(mrt::ListGet(behaviours, i));
        // The native builder is told to let go of the reconstruction before it is destroyed.
        RemoveReconstruction(self, behaviour);
        DestroyReconstruction(self, ReconstructionAbstractBehaviour::get_Reconstruction(behaviour));
    }
    mrt::ListClear(self->mReconstructionBehaviours);
    // If the native side refuses, mIsInitialized stays true and Deinit can be called again; by
    // then the held list is already empty.
    if (!TheKit()->SmartTerrainTrackerDeinitBuilder())
        return false;
    self->mIsInitialized = false;
    return true;
}

// Class descriptions are compared by address, and the type asked for is the interface, not the
// implementing class. Every other type goes to the premium factory, whose answer is returned
// unchanged and may be null.
mrt::Object* SmartTerrainBuilderImpl::CreateReconstruction(SmartTerrainBuilderImpl*, const mrt::ClassDef* type)
{
    if (type == &ReconstructionFromTarget::kClassDef)
    {
        // A zero handle is the kit's refusal: no reconstruction over nothing.
        void* handle = TheKit()->SmartTerrainBuilderCreateReconstructionFromTarget();
        return handle != nullptr ? ReconstructionFromTargetImpl::New(handle) : nullptr;
    }
    mrt::Object* factory = PremiumObjectFactory::get_Instance();
    return mrt::Slots<IPremiumObjectFactory::Slots>(factory, &IPremiumObjectFactory::kClassDef)
        .CreateReconstruction(factory, type);
}

// Registers a behaviour's reconstruction with the native builder, then holds the behaviour. The
// list never grows past one entry through this method, and that is tested first, so a null
// behaviour is reported as one too many when the place is taken. Each refusal leaves the list
// unchanged.
bool SmartTerrainBuilderImpl::AddReconstruction(SmartTerrainBuilderImpl* self,
                                                ReconstructionAbstractBehaviour* reconstructionBehaviour)
{
    if (mrt::ListCount(self->mReconstructionBehaviours) > 0)
    {
        RtLogError("Could not add Reconstruction to SmartTerrainBuilder, only one reconstruction can be added at a time");
        return false;
    }
    if (reconstructionBehaviour == nullptr)
        return false;
    ReconstructionImpl* reconstruction = ReconstructionAbstractBehaviour::get_Reconstruction(reconstructionBehaviour);
    // Covers both a behaviour that has no reconstruction yet and one of a foreign class, neither
    // of which offers a native handle to register.
    if (!RtIsReconstructionImpl(reconstruction))
        return false;
    if (!TheKit()->SmartTerrainBuilderAddReconstruction(reconstruction->mNativeReconstructionPtr))
    {
        RtLogError("Could not add Reconstruction to SmartTerrainBuilder");
        return false;
    }
    // A reconstruction that has been added counts as set up, as after Start: its target is no
    // longer chosen automatically. A successful Reset while it is not running lifts this.
    if (mrt::ClassIsSubclassOf(reconstruction->klass, &ReconstructionFromTargetImpl::kClassDef))
        static_cast<ReconstructionFromTargetImpl*>(reconstruction)->mCanAutoSetInitializationTarget = false;
    mrt::ListAdd(self->mReconstructionBehaviours, reconstructionBehaviour);
    // The templates placed under the reconstruction are only copied.
    mrt::Array* templates = OrvexEngine::Component::GetComponentsInChildrenOfClass(
        reconstructionBehaviour, &SmartTerrainTrackableBehaviour::kClassDef);
    // This comes after the native side has accepted, so a refused add leaves the templates active.
    auto** items = reinterpret_cast<OrvexEngine::Component**>(mrt::ArrayData(templates));
    for (uint32_t i = 0; i < mrt::ArrayLength(templates); ++i)
        OrvexEngine::GameObject::SetActive(OrvexEngine::Component::get_gameObject(items[i]), false);
    return true;
}

// Looks for the very same object; a behaviour that merely shares the reconstruction does not
// count.
bool SmartTerrainBuilderImpl::Holds(SmartTerrainBuilderImpl* self, ReconstructionAbstractBehaviour* behaviour)
{
    for (int32_t i = 0; i < mrt::ListCount(self->mReconstructionBehaviours); ++i)
        if (mrt::ListGet(self->mReconstructionBehaviours, i) == behaviour)
            return true;
    return false;
}

// Takes the behaviour out of the list and notifies it even when the native removal fails or it has
// no usable reconstruction. False therefore means either that it was not held or that the native
// side did not remove it.
bool SmartTerrainBuilderImpl::RemoveReconstruction(SmartTerrainBuilderImpl* self,
                                                   ReconstructionAbstractBehaviour* reconstruction)
{
    int32_t index = -1;
    // The index test in the condition ends the search at the first match.
    for (int32_t i = 0; i < mrt::ListCount(self->mReconstructionBehaviours) && index < 0; ++i)
        if (mrt::ListGet(self->mReconstructionBehaviours, i) == reconstruction)
            index = i;
    if (index < 0)
        return false;
    ReconstructionImpl* held = ReconstructionAbstractBehaviour::get_Reconstruction(reconstruction);
    const bool removed =
        RtIsReconstructionImpl(held) && TheKit()->SmartTerrainBuilderRemoveReconstruction(held->mNativeReconstructionPtr);
    // Removed from the list before the notification, so a behaviour that asks Holds from its
    // handler gets false.
    mrt::ListRemoveAt(self->mReconstructionBehaviours, index);
    ReconstructionAbstractBehaviour::OnReconstructionRemoved(reconstruction);
    return removed;
}

// Destroys only the native object. The held list is not consulted, so a reconstruction still in
// use must go through RemoveReconstruction first, as Deinit does. Null and foreign objects give
// false.
bool SmartTerrainBuilderImpl::DestroyReconstruction(SmartTerrainBuilderImpl*, mrt::Object* reconstruction)
{
    if (!RtIsReconstructionImpl(reconstruction))
        return false;
    return TheKit()->SmartTerrainBuilderDestroyReconstruction(
        static_cast<ReconstructionImpl*>(reconstruction)->mNativeReconstructionPtr);
}

void SmartTerrainBuilderImpl::UpdateSmartTerrainData(SmartTerrainBuilderImpl* self, mrt::Array* smartTerrainRevisions,
                                                     mrt::Array* updatedSurfaces, mrt::Array* updatedProps)
{
    // Each held behaviour gets the same three arrays. The list is walked directly, not copied, and
    // its count is read anew on every turn.
    mrt::ListObject* held = self->mReconstructionBehaviours;
    for (int32_t i = 0; i < mrt::ListCount(held); ++i)
        ReconstructionAbstractBehaviour::UpdateSmartTerrainData(
            static_cast<ReconstructionAbstractBehaviour*>(mrt::ListGet(held, i)), smartTerrainRevisions,
            updatedSurfaces, updatedProps);
}

// ---- surfaces and props

void SmartTerrainTrackableImpl::Construct(SmartTerrainTrackableImpl* self, mrt::String* name, int32_t id,
                                          SmartTerrainTrackableImpl* parent)
{
    // Sets the link to the parent only; the parent's child list is not touched, so whoever creates
    // the object must also call AddChild on the parent.
    TrackableImpl::Construct(self, name, id);
    self->mParent = parent;
    self->mChildren = mrt::ListNew(&SmartTerrainTrackable::kClassDef);
    // As with the occluder rotation, a pose of zeros would hold no valid orientation.
    self->mLocalPose.orientation = Quaternion::identity();
}

// Turns the kit's axes into the engine's: (x, y, z) becomes (x, z, -y), so (1, 2, 3) reads as (1,
// 3, -2). The stored pose stays in the kit's axes and must not be used as an engine position
// directly.
Vector3 SmartTerrainTrackableImpl::get_LocalPosition(SmartTerrainTrackableImpl* self)
{
    const Vector3 p = self->mLocalPose.position;
    return Vector3{p.x, p.z, -p.y};
}

// The field keeps its reference after the destruction, which is why readers of mMesh test it with
// RtAlive and not against null.
void SmartTerrainTrackableImpl::DestroyMesh(SmartTerrainTrackableImpl* self)
{
    if (self->mMesh != nullptr)
        OrvexEngine::Object::Destroy(self->mMesh);
}

// A child already present is not added again, and RemoveChild relies on that. The child's own
// mParent is left alone.
void SmartTerrainTrackableImpl::AddChild(SmartTerrainTrackableImpl* self, SmartTerrainTrackableImpl* newChild)
{
    for (int32_t i = 0; i < mrt::ListCount(self->mChildren); ++i)
        if (mrt::ListGet(self->mChildren, i) == newChild)
            return;
    mrt::ListAdd(self->mChildren, newChild);
}

void SmartTerrainTrackableImpl::RemoveChild(SmartTerrainTrackableImpl* self, SmartTerrainTrackableImpl* removedChild)
{
    for (int32_t i = 0; i < mrt::ListCount(self->mChildren); ++i)
        if (mrt::ListGet(self->mChildren, i) == removedChild)
        {
            // Returning at once is enough, since AddChild admits a child just once, and it avoids
            // walking on over shifted indices.
            mrt::ListRemoveAt(self->mChildren, i);
            return;
        }
}

SurfaceImpl* SurfaceImpl::New(int32_t id, SmartTerrainTrackableImpl* parent)
{
    auto* self = static_cast<SurfaceImpl*>(mrt::ObjectNew(&kClassDef));
    Construct(self, mrt::StringNew("SmartTerrain"), id, parent);
    // An empty array instead of null, so that the boundary walk can take its length before the
    // first SetMesh.
    self->mMeshBoundaries = mrt::ArrayNew(&mrt::kInt32Class, 0);
    return self;
}

// Replaces the references without destroying the previous meshes. The area is only marked stale
// and is worked out on the next GetArea, but the bounding box is not: SetBoundingBox reads the
// mesh and boundaries stored here, so it has to be called after this.
void SurfaceImpl::SetMesh(SurfaceImpl* self, int32_t meshRev, Mesh* mesh, Mesh* navMesh, mrt::Array* meshBoundaries)
{
    self->mMesh = mesh;
    self->mNavMesh = navMesh;
    self->mMeshRevision = meshRev;
    self->mMeshBoundaries = meshBoundaries;
    self->mAreaNeedsUpdate = true;
}

namespace
{
// Calls visit with each boundary vertex of the surface's live mesh, in
// boundary order; indices outside the vertex array are not read. False
// without a live mesh.
template<class Visit>
bool RtForEachBoundaryVertex(SurfaceImpl* self, Visit&& visit)
{
    // The boundary indices refer to this mesh's vertices, so without the mesh there is nothing to
    // visit.
    if (!RtAlive(self->mMesh))
        return false;
    mrt::Array* vertices = Mesh::get_vertices(self->mMesh);
    const auto* points = reinterpret_cast<const Vector3*>(mrt::ArrayData(vertices));
    const int64_t count = mrt::ArrayLength(vertices);
    const auto* indices = reinterpret_cast<const int32_t*>(mrt::ArrayData(self->mMeshBoundaries));
    const uint32_t n = mrt::ArrayLength(self->mMeshBoundaries);
    for (uint32_t i = 0; i < n; ++i)
    {
        // The predecessor of the first vertex is the last one, which closes the outline: with four
        // vertices the pairs are 0-3, 1-0, 2-1 and 3-2.
        const uint32_t j = i == 0 ? n - 1 : i - 1;
        // Both ends are tested because both are read. With five vertices, index 4 is the last one
        // accepted, and a bad index drops the two pairs it takes part in.
        if (indices[i] >= 0 && indices[i] < count && indices[j] >= 0 && indices[j] < count)
            visit(points[indices[i]], points[indices[j]]);
    }
    return true;
}
}

// Prefers a rectangle measured from the boundary to the one passed in. The rectangle lies in the
// ground plane, so its y and height hold z values: vertices at x 1, z 2 and x 4, z 8 give x 1, y
// 2, width 3, height 6.
void SurfaceImpl::SetBoundingBox(SurfaceImpl* self, Rect boundingBox)
{
    self->mBoundingBox = boundingBox;
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    float minX = kInfinity, minZ = kInfinity, maxX = -kInfinity, maxZ = -kInfinity;
    bool any = false;
    RtForEachBoundaryVertex(self, [&](Vector3 v, Vector3) {
        // fmin and fmax return the other operand when one is NaN, so a single NaN coordinate does
        // not spread into the limits.
        minX = std::fmin(minX, v.x);
        maxX = std::fmax(maxX, v.x);
        minZ = std::fmin(minZ, v.z);
        maxZ = std::fmax(maxZ, v.z);
        any = true;
    });
    // No boundary vertex: the given rectangle stays (not an infinite one).
    if (any)
        self->mBoundingBox = Rect{minX, minZ, maxX - minX, maxZ - minZ};
}

// Sums, over the boundary edges, the cross product's length for the edge's two vertices, which is
// twice the area of the triangle they form with the origin; hence the halving. A square with
// corners at plus and minus 1 in x and z gives four terms of 2, a sum of 8 and an area of 4. The
// length has no sign, so the direction of the outline does not matter.
float SurfaceImpl::GetArea(SurfaceImpl* self)
{
    // The stored area is used until SetMesh marks it stale.
    if (!self->mAreaNeedsUpdate)
        return self->mSurfaceArea;
    float sum = 0;
    RtForEachBoundaryVertex(self, [&sum](Vector3 a, Vector3 b) { sum += Vector3::Cross(a, b).magnitude(); });
    self->mSurfaceArea = sum / 2;
    // Cleared even when there was no live mesh; the area is then 0 and stays so until the next
    // SetMesh.
    self->mAreaNeedsUpdate = false;
    return self->mSurfaceArea;
}

PropImpl* PropImpl::New(int32_t id, SmartTerrainTrackableImpl* parent)
{
    auto* self = static_cast<PropImpl*>(mrt::ObjectNew(&kClassDef));
    Construct(self, mrt::StringNew("Prop"), id, parent);
    return self;
}

// ---- mesh conversion

namespace
{
// Puts the low byte first, whatever the machine's byte order, and needs no alignment: for index 1
// it reads bytes 2 and 3, and 0x34, 0x12 give 0x1234.
uint16_t RtIndex16(const uint8_t* bytes, int64_t i)
{
    return static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

// Counts positive and the indices a whole number of triangles; all sizes
// in 64 bits.
bool RtCountsFit(const MeshData& meshData)
{
    // The vertex count is a count of floats, three to a vertex. It need not divide evenly: 10
    // values make 3 vertices and the last value is ignored. With 1 or 2 values there are no
    // vertices, and the index tests that follow then refuse every index.
    return meshData.numVertexValues > 0 && meshData.numTriangleIndices > 0 && meshData.positionsArray != nullptr &&
           meshData.triangleIdxArray != nullptr && meshData.numTriangleIndices % 3 == 0;
}
// And every index inside the vertex array.
bool RecordFits(const MeshData& meshData)
{
    // The count test has to pass before the index array is read, as it also rules out null arrays.
    if (!RtCountsFit(meshData))
        return false;
    const int64_t vertexCount = int64_t(meshData.numVertexValues) / 3;
    const auto* bytes = static_cast<const uint8_t*>(meshData.triangleIdxArray);
    // Stops at the first index outside the vertices; the indices are unsigned, so there is no
    // lower limit to test.
    for (int64_t i = 0; i < meshData.numTriangleIndices; ++i)
        if (RtIndex16(bytes, i) >= vertexCount)
            return false;
    return true;
}

// The conversion's arrays, kept between calls (main thread only): the mesh
// copies what it is given, so an array of the same length is refilled
// instead of allocated anew; the UVs, all (0.5, 0.5), are not even refilled.
enum RtScratchSlot
{
    kRtVertices,
    kRtTriangles,
    kRtUv,
    kRtNormals,
    // Must stay last: it is the number of slots and sizes the handle table in RtScratch.
    kRtSlots
};
// Returns the slot's array when its length fits and otherwise a new one, with fresh telling which.
// Only the length is compared, so a slot must always be asked for with the same class. The
// contents of a kept array are those of the previous call.
mrt::Array* RtScratch(RtScratchSlot slot, const mrt::ClassDef* klass, int64_t length, bool& fresh)
{
    // Handles, not bare pointers, keep the arrays reachable for the collector between calls. Zero
    // marks a slot that has not been used.
    static uint32_t handles[kRtSlots] = {};
    auto* kept = handles[slot] != 0 ? static_cast<mrt::Array*>(mrt::HandleGetTarget(handles[slot])) : nullptr;
    fresh = kept == nullptr || mrt::ArrayLength(kept) != length;
    if (!fresh)
        return kept;
    // The slot's handle is released before it is overwritten, otherwise each change of length
    // would leave an old array held.
    if (handles[slot] != 0)
        mrt::HandleFree(handles[slot]);
    kept = mrt::ArrayNew(klass, length);
    handles[slot] = mrt::HandleNew(kept);
    return kept;
}

// Exchanges y and z to get from the kit's axes to the engine's: (1, 2, 3) becomes (1, 3, 2). This
// mirrors the shape, which is why RtTriangles reverses each triangle's order. Every element is
// written, so it does not matter whether the array is fresh.
mrt::Array* RtVectors(RtScratchSlot slot, const float* values, int64_t count)
{
    bool fresh = false;
    mrt::Array* array = RtScratch(slot, &Vector3::kClassDef, count, fresh);
    auto* out = reinterpret_cast<Vector3*>(mrt::ArrayData(array));
    for (int64_t k = 0; k < count; ++k)
        out[k] = Vector3{values[3 * k], values[3 * k + 2], values[3 * k + 1]};
    return array;
}

// The engine's triangles (second and third index swapped), or null when an
// index lies outside the vertices.
mrt::Array* RtTriangles(const MeshData& meshData, int64_t vertexCount)
{
    const int64_t indexCount = meshData.numTriangleIndices;
    bool fresh = false;
    mrt::Array* triangles = RtScratch(kRtTriangles, &mrt::kInt32Class, indexCount, fresh);
    auto* tri = reinterpret_cast<int32_t*>(mrt::ArrayData(triangles));
    const auto* bytes = static_cast<const uint8_t*>(meshData.triangleIdxArray);
    // Used as a flag, not as an index: it becomes nonzero as soon as one index lies outside the
    // vertices.
    uint32_t largest = 0;
    for (int64_t t = 0; t < indexCount; t += 3)
    {
        const uint16_t a = RtIndex16(bytes, t), b = RtIndex16(bytes, t + 1), c = RtIndex16(bytes, t + 2);
        // The test does not leave the loop early. After a refusal the scratch array may hold bad
        // indices, which does no harm because the next call overwrites all of it before returning
        // it.
        largest |= uint32_t(a >= vertexCount) | uint32_t(b >= vertexCount) | uint32_t(c >= vertexCount);
        tri[t] = a;
        // The triangle 0, 1, 2 is stored as 0, 2, 1, so that it faces the same way after y and z
        // have been exchanged.
        tri[t + 1] = c;
        tri[t + 2] = b;
    }
    return largest != 0 ? nullptr : triangles;
}
}

// Fills oldMesh when it is alive and a new mesh otherwise, so the caller must keep the returned
// pointer. Null means the record was refused, and oldMesh is then unchanged, since the tests come
// before Clear.
Mesh* SmartTerrainMeshes::UpdateMesh(const MeshData& meshData, Mesh* oldMesh, bool setNormalsUpwards)
{
    if (!RtCountsFit(meshData))
        return nullptr;
    const int64_t vertexCount = int64_t(meshData.numVertexValues) / 3;
    // Converted before anything else because this is the step that can still refuse the record.
    mrt::Array* triangles = RtTriangles(meshData, vertexCount);
    if (triangles == nullptr)
        return nullptr;
    mrt::Array* vertices = RtVectors(kRtVertices, static_cast<const float*>(meshData.positionsArray), vertexCount);
    Mesh* mesh = oldMesh;
    if (RtAlive(mesh))
        Mesh::Clear(mesh);
    else
        mesh = Mesh::New();
    // The triangles index the vertices, so the vertices go in first.
    Mesh::set_vertices(mesh, vertices);
    Mesh::set_triangles(mesh, triangles);
    bool fresh = false;
    mrt::Array* uv = RtScratch(kRtUv, &Vector2::kClassDef, vertexCount, fresh);
    // All UVs have the same value, so a kept array of the right length is already correct.
    if (fresh)
    {
        auto* uvs = reinterpret_cast<Vector2*>(mrt::ArrayData(uv));
        for (int64_t k = 0; k < vertexCount; ++k)
            uvs[k] = Vector2{0.5f, 0.5f};
    }
    Mesh::set_uv(mesh, uv);
    mrt::Array* normals = nullptr;
    // The record's own normals come first. Without them they are either computed from the mesh,
    // which needs the vertices and triangles set above, or all point up along y.
    if (meshData.hasNormals == 1 && meshData.normalsArray != nullptr)
        normals = RtVectors(kRtNormals, static_cast<const float*>(meshData.normalsArray), vertexCount);
    else if (!setNormalsUpwards)
    {
        Mesh::RecalculateNormals(mesh);
        return mesh;
    }
    else
    {
        // Filled even when the array is not fresh: the same slot may still hold a record's own
        // normals from an earlier call.
        normals = RtScratch(kRtNormals, &Vector3::kClassDef, vertexCount, fresh);
        auto* up = reinterpret_cast<Vector3*>(mrt::ArrayData(normals));
        for (int64_t k = 0; k < vertexCount; ++k)
            up[k] = Vector3{0, 1, 0};
    }
    Mesh::set_normals(mesh, normals);
    return mesh;
}

// Widens the 16-bit indices to 32 bits, so none is negative. A count of zero or less, or a null
// source, gives an empty array, never null. The array is new on each call and not a scratch one,
// because SurfaceImpl::SetMesh keeps the reference it is given.
mrt::Array* SmartTerrainMeshes::ReadMeshBoundaries(int32_t numBoundaries, const void* boundaryArray)
{
    const int64_t n = numBoundaries > 0 && boundaryArray != nullptr ? numBoundaries : 0;
    mrt::Array* result = mrt::ArrayNew(&mrt::kInt32Class, n);
    auto* out = reinterpret_cast<int32_t*>(mrt::ArrayData(result));
    const auto* bytes = static_cast<const uint8_t*>(boundaryArray);
    for (int64_t i = 0; i < n; ++i)
        out[i] = RtIndex16(bytes, i);
    return result;
}

// With a vertex count of 4 the indices 0 to 3 pass. An empty boundary fits any mesh, even one
// without vertices.
bool SmartTerrainMeshes::BoundariesFit(mrt::Array* boundaries, int64_t vertexCount)
{
    const auto* indices = reinterpret_cast<const int32_t*>(mrt::ArrayData(boundaries));
    for (uint32_t i = 0; i < mrt::ArrayLength(boundaries); ++i)
        if (indices[i] < 0 || indices[i] >= vertexCount)
            return false;
    return true;
}

bool SmartTerrainMeshes::RecordFits(const MeshData& meshData)
{
    // The qualification is required: the bare name would find this member again and recurse
    // without end.
    return Vesprin::RecordFits(meshData);
}
}
