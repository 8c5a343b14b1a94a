/*
 * Scene behaviours for tracked targets, together with the tables that describe them to the managed
 * runtime. An initialise method stores the kit's trackable twice, in a typed field and in
 * mTrackable; while mTrackable is set, the guarded setters refuse changes. Tracker updates enter
 * through the slot tables, store the new status and tell the registered handlers, and data-set
 * targets then go on to feed smart-terrain reconstruction. A target's size lives in the uniform
 * local scale of its transform combined with stored ratios, so sizes pass between scene and kit
 * through that scale. The gizmo methods draw the occluder bounds and the object target's bounding
 * box.
 */
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/GizmosGradients.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/BehaviourSlots.h"
#include "Scripting/Vesprin/Behaviours/HandlerLists.h"
#include "Scripting/Vesprin/Behaviours/ReconstructionBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/SmartTerrainBehaviours.h"
#include "Scripting/Vesprin/Behaviours/WorldCenterTrackableBehaviour.h"
#include "Scripting/Vesprin/Runtime/TextRecognition.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
// EngineClassShell takes this name as a template argument. A string literal is not allowed there,
// so the name needs an array of its own. Both TrackableBehaviour and
// VirtualButtonAbstractBehaviour use it for their parent class.
constexpr char kTrackableBehaviourBase[] = "MonoBehaviour";
using Status = TrackableBehaviour::Status;
using Vector3 = OrvexEngine::Vector3;

OrvexEngine::Transform* TransformOf(TrackableBehaviour* self)
{
    return OrvexEngine::Component::get_transform(self);
}

// Every handler hears the change (a copy of the list is walked).
void Notify(TrackableBehaviour* self, Status previous, Status now)
{
    ForEachHandler(self->mTrackableEventHandlers, [&](mrt::Object* handler) {
        // The slot is looked up through the interface for each handler, so handlers of unrelated
        // classes can share one list. The two statuses travel as int32_t, which matches the
        // signature declared in kHandlerMethods.
        mrt::Slots<ITrackableEventHandler::Slots>(handler, &ITrackableEventHandler::kClassDef)
            .OnTrackableStateChanged(handler, static_cast<int32_t>(previous), static_cast<int32_t>(now));
    });
}

template<class T, auto Field>
void ClearTyped(TrackableBehaviour* self)
{
    // The cast is unchecked, so this may stand only in the slot table of class T. Both pointers
    // have to go together: with mTrackable left set the guarded setters would go on refusing, and
    // with the typed field left set its users would still reach the old target.
    static_cast<T*>(self)->*Field = nullptr;
    self->mTrackable = nullptr;
}

// The object-target size call of the trackable's own kind.
void SetTargetSize(ObjectTargetImpl* target, Vector3 size)
{
    // The kit functions are static, so the choice a virtual call would make is made here from the
    // runtime class. The derived kinds are tested first, and whatever matches neither of them gets
    // the plain object-target call.
    if (mrt::ClassIsSubclassOf(target->klass, &CylinderTargetImpl::kClassDef))
        CylinderTargetImpl::SetSize(static_cast<CylinderTargetImpl*>(target), size);
    else if (mrt::ClassIsSubclassOf(target->klass, &MultiTargetImpl::kClassDef))
        MultiTargetImpl::SetSize(static_cast<MultiTargetImpl*>(target), size);
    else
        ObjectTargetImpl::SetSize(target, size);
}

TrackableImpl* WorldCentreTrackable(mrt::Object* self)
{
    // Adapts the untyped interface slot to the typed getter. The cast is unchecked, which holds
    // because this slot is put only into the tables of classes derived from TrackableBehaviour.
    return TrackableBehaviour::get_Trackable(static_cast<TrackableBehaviour*>(self));
}
const WorldCenterTrackableBehaviour::Slots kWorldCentreSlots = {&WorldCentreTrackable};

// An abstract entry without code: the interface declares the shape of the call, previous status
// first and new status second, and implementing classes supply the body.
const mrt::MethodDef kHandlerMethods[] = {mrt::MethodWithoutCode<void(int32_t, int32_t)>(
    "OnTrackableStateChanged", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual | mrt::kMethodAttrAbstract)};

// ---- the editor interfaces

// A static operation on the class as a slot taking the object.
template<auto F>
struct Forward;
// Takes the function pointer apart to find its return type, its object type and its remaining
// arguments. A slot can then be filled from the typed function alone, and a signature that does
// not fit the slot fails to compile.
template<class R, class T, class... A, R (*F)(T*, A...)>
struct Forward<F>
{
    // The object arrives as a plain mrt::Object and is cast back to T without a check, so the
    // table holding this slot must belong to T or to a class derived from it.
    static R Call(mrt::Object* self, A... arguments) { return F(static_cast<T*>(self), arguments...); }
};
using TB = TrackableBehaviour;
using DB = DataSetTrackableBehaviour;
using IB = ImageTargetAbstractBehaviour;
using OB = ObjectTargetAbstractBehaviour;
constexpr char kRendererName[] = "Renderer";

// The entries are positional and must follow the member order of the Slots struct. Neighbours of
// the same type, such as the bool getters and setters, could be swapped without a compile error.
// The name, scale and flag setters go through the guarded functions, so the editor interface
// cannot change them either once a trackable is attached.
const IEditorTrackableBehaviour::Slots kEditorTrackableSlots = {
    &ReadField<TB, &TB::mTrackableName>,
    &Forward<&TB::CorrectScale>::Call,
    &Forward<&TB::SetNameForTrackable>::Call,
    [](mrt::Object* self) { return TB::get_Trackable(static_cast<TB*>(self)); },
    &ReadField<TB, &TB::mPreviousScale>,
    &Forward<&TB::SetPreviousScale>::Call,
    &ReadField<TB, &TB::mPreserveChildSize>,
    &Forward<&TB::SetPreserveChildSize>::Call,
    &ReadField<TB, &TB::mInitializedInEditor>,
    &Forward<&TB::SetInitializedInEditor>::Call,
    &Forward<&TB::UnregisterTrackable>::Call,
    &Forward<&OrvexEngine::Behaviour::get_enabled>::Call,
    &Forward<&OrvexEngine::Behaviour::set_enabled>::Call,
    [](mrt::Object* self) { return OrvexEngine::Component::get_transform(static_cast<TB*>(self)); },
    [](mrt::Object* self) { return OrvexEngine::Component::get_gameObject(static_cast<TB*>(self)); },
    [](mrt::Object* self) {
        // The renderer is looked up on demand by class and is not kept in a field, so the result
        // reflects the components present at the time of the call.
        return OrvexEngine::Component::GetComponentOfClass(static_cast<TB*>(self),
                                                           OrvexEngine::EngineClassShell<kRendererName>());
    },
};
// Only the data set path has a guarded setter here, SetDataSetPath. The other settings are paired
// read and store slots on the field itself and do not pass through a check of mTrackable. As in
// the other tables, order is what ties an entry to its meaning.
const IEditorDataSetTrackableBehaviour::Slots kEditorDataSetSlots = {
    &Forward<&DB::get_DataSetName>::Call,
    &ReadField<DB, &DB::mDataSetPath>,
    &Forward<&DB::SetDataSetPath>::Call,
    &ReadField<DB, &DB::mExtendedTracking>,
    &StoreField<DB, &DB::mExtendedTracking, bool>,
    &ReadField<DB, &DB::mInitializeSmartTerrain>,
    &StoreField<DB, &DB::mInitializeSmartTerrain, bool>,
    &ReadField<DB, &DB::mReconstructionToInitialize>,
    &StoreField<DB, &DB::mReconstructionToInitialize, ReconstructionFromTargetAbstractBehaviour*>,
    &ReadField<DB, &DB::mSmartTerrainOccluderBoundsMin>,
    &StoreField<DB, &DB::mSmartTerrainOccluderBoundsMin, Vector3>,
    &ReadField<DB, &DB::mSmartTerrainOccluderBoundsMax>,
    &StoreField<DB, &DB::mSmartTerrainOccluderBoundsMax, Vector3>,
    &ReadField<DB, &DB::mIsSmartTerrainOccluderOffset>,
    &StoreField<DB, &DB::mIsSmartTerrainOccluderOffset, bool>,
    &ReadField<DB, &DB::mSmartTerrainOccluderOffset>,
    &StoreField<DB, &DB::mSmartTerrainOccluderOffset, Vector3>,
    &ReadField<DB, &DB::mSmartTerrainOccluderRotation>,
    &StoreField<DB, &DB::mSmartTerrainOccluderRotation, OrvexEngine::Quaternion>,
    &ReadField<DB, &DB::mSmartTerrainOccluderLockedInPlace>,
    &StoreField<DB, &DB::mSmartTerrainOccluderLockedInPlace, bool>,
    [](mrt::Object* self, Vector3* boundsMin, Vector3* boundsMax) {
        // The interface passes pointers while the function takes references, so both pointers must
        // be valid. The function zeroes both corners before it computes anything, so earlier
        // contents do not matter.
        DB::GetDefaultOccluderBounds(static_cast<DB*>(self), *boundsMin, *boundsMax);
    },
    &ReadField<DB, &DB::mAutoSetOccluderFromTargetSize>,
    &StoreField<DB, &DB::mAutoSetOccluderFromTargetSize, bool>,
};
// The aspect ratio and the target type are read straight from their fields but written through
// functions that refuse after initialisation. InitializeImageTarget is reachable here too, and
// that call is what closes those setters.
const IEditorImageTargetBehaviour::Slots kEditorImageSlots = {
    &ReadField<IB, &IB::mAspectRatio>,
    &ReadField<IB, &IB::mImageTargetType>,
    &Forward<&IB::SetAspectRatio>::Call,
    &Forward<&IB::SetImageTargetType>::Call,
    &Forward<&IB::GetSize>::Call,
    &Forward<&IB::SetWidth>::Call,
    &Forward<&IB::SetHeight>::Call,
    &Forward<&IB::InitializeImageTarget>::Call,
};
const IEditorMultiTargetBehaviour::Slots kEditorMultiSlots = {
    &Forward<&MultiTargetAbstractBehaviour::InitializeMultiTarget>::Call};
// SetAspectRatio takes the top ratio first and the bottom ratio second. Both are floats, so
// callers that swap them still compile.
const IEditorCylinderTargetBehaviour::Slots kEditorCylinderSlots = {
    &Forward<&CylinderTargetAbstractBehaviour::InitializeCylinderTarget>::Call,
    &Forward<&CylinderTargetAbstractBehaviour::SetAspectRatio>::Call};
// The preview image and the bounding-box flag are stored directly, while the ratios go through
// SetAspectRatio with its mTrackable check. The store slot for mShowBoundingBox comes before its
// read slot, the reverse of the preview image pair above it.
const IEditorObjectTargetBehaviour::Slots kEditorObjectSlots = {
    &ReadField<OB, &OB::mPreviewImage>,
    &StoreField<OB, &OB::mPreviewImage, OrvexEngine::Object*>,
    &ReadField<OB, &OB::mAspectRatioXY>,
    &ReadField<OB, &OB::mAspectRatioXZ>,
    &Forward<&OB::SetAspectRatio>::Call,
    &Forward<&OB::GetSize>::Call,
    &Forward<&OB::SetLength>::Call,
    &Forward<&OB::SetWidth>::Call,
    &Forward<&OB::SetHeight>::Call,
    &StoreField<OB, &OB::mShowBoundingBox, bool>,
    &ReadField<OB, &OB::mShowBoundingBox>,
    &Forward<&OB::SetBoundingBox>::Call,
    &Forward<&OB::InitializeObjectTarget>::Call,
};
using WB = WordAbstractBehaviour;
// Written as lambdas because the interface carries the template mode as int32_t while the class
// uses the enum WordTemplateMode. Forward passes types through unchanged and could not do that
// conversion.
const IEditorWordBehaviour::Slots kEditorWordSlots = {
    &ReadField<WB, &WB::mSpecificWord>,
    [](mrt::Object* self, mrt::String* word) { WB::SetSpecificWord(static_cast<WB*>(self), word); },
    [](mrt::Object* self) { return static_cast<int32_t>(WB::get_Mode(static_cast<WB*>(self))); },
    [](mrt::Object* self) { return WB::IsTemplateMode(static_cast<WB*>(self)); },
    [](mrt::Object* self) { return WB::IsSpecificWordMode(static_cast<WB*>(self)); },
    [](mrt::Object* self, int32_t mode) { WB::SetMode(static_cast<WB*>(self), static_cast<WB::WordTemplateMode>(mode)); },
    [](mrt::Object* self, WordImpl* word) { WB::InitializeWord(static_cast<WB*>(self), word); },
};
const IEditorMarkerBehaviour::Slots kEditorMarkerSlots = {
    &ReadField<MarkerAbstractBehaviour, &MarkerAbstractBehaviour::mMarkerID>,
    &Forward<&MarkerAbstractBehaviour::SetMarkerID>::Call,
    &Forward<&MarkerAbstractBehaviour::InitializeMarker>::Call,
};

// ---- slot tables, one per class that overrides

constexpr TrackableBehaviour::Slots BaseSlots(void (*unregister)(TrackableBehaviour*),
                                              bool (*correct)(TrackableBehaviour*) =
                                                  &TrackableBehaviour::BaseCorrectScaleImpl,
                                              void (*update)(TrackableBehaviour*, Status) =
                                                  &DataSetTrackableBehaviour::OnTrackerUpdate,
                                              void (*frame)(TrackableBehaviour*, int32_t) =
                                                  &TrackableBehaviour::BaseOnFrameIndexUpdate)
{
    // The order here is that of the Slots struct and differs from the parameter order, which puts
    // the arguments that vary most between the kinds first. The trackable getter is the same for
    // every kind built through this function.
    return {&TrackableBehaviour::BaseTrackable, update, frame, unregister, correct};
}
// Declared ahead because kCylinderSlots needs its address, while the body stands with the other
// cylinder code further down.
void CylinderFrameIndex(TrackableBehaviour* self, int32_t newFrameIndex);

// Image targets use the uniform scale correction, since GetSize reads just the x scale and relies
// on the three axes agreeing. The update slot keeps its default, the data-set version with the
// smart-terrain steps.
const TrackableBehaviour::Slots kImageSlots =
    BaseSlots(&ClearTyped<ImageTargetAbstractBehaviour, &ImageTargetAbstractBehaviour::mImageTarget>,
              &TrackableBehaviour::UniformCorrectScaleImpl);
// Multi targets keep the base scale correction: their extent comes from child meshes and not from
// one scale combined with a ratio.
const TrackableBehaviour::Slots kMultiSlots =
    BaseSlots(&ClearTyped<MultiTargetAbstractBehaviour, &MultiTargetAbstractBehaviour::mMultiTarget>);
// The update function is spelled out although it equals the default, because the frame slot comes
// after it and default arguments can be left off only at the end. Cylinders need their own frame
// slot to apply a postponed scale.
const TrackableBehaviour::Slots kCylinderSlots =
    BaseSlots(&ClearTyped<CylinderTargetAbstractBehaviour, &CylinderTargetAbstractBehaviour::mCylinderTarget>,
              &TrackableBehaviour::UniformCorrectScaleImpl, &DataSetTrackableBehaviour::OnTrackerUpdate,
              &CylinderFrameIndex);
const TrackableBehaviour::Slots kObjectSlots =
    BaseSlots(&ClearTyped<ObjectTargetAbstractBehaviour, &ObjectTargetAbstractBehaviour::mObjectTarget>,
              &TrackableBehaviour::UniformCorrectScaleImpl);
// Markers must name BaseOnTrackerUpdate. The default casts to DataSetTrackableBehaviour and reads
// its terrain fields, and a marker derives directly from TrackableBehaviour and has no such
// fields.
const TrackableBehaviour::Slots kMarkerSlots =
    BaseSlots(&ClearTyped<MarkerAbstractBehaviour, &MarkerAbstractBehaviour::mMarker>,
              &TrackableBehaviour::UniformCorrectScaleImpl, &TrackableBehaviour::BaseOnTrackerUpdate);
// Words also derive directly from TrackableBehaviour, so they need the plain update function for
// the same reason as markers.
const TrackableBehaviour::Slots kWordSlots = BaseSlots(&ClearTyped<WordAbstractBehaviour, &WordAbstractBehaviour::mWord>,
                                                       &TrackableBehaviour::BaseCorrectScaleImpl,
                                                       &TrackableBehaviour::BaseOnTrackerUpdate);
// Written out by hand because a word does not offer the world-centre interface that VRIX_TABLES
// would add. The pair of nulls ends the table and has to stay last.
const mrt::DispatchTable kWordTables[] = {{&TrackableBehaviour::kClassDef, &kWordSlots},
                                          {&IEditorTrackableBehaviour::kClassDef, &kEditorTrackableSlots},
                                          {&IEditorWordBehaviour::kClassDef, &kEditorWordSlots},
                                          {nullptr, nullptr}};

// Each kind's tables: its own slots, the world-centre and editor interfaces.
#define VRIX_TABLES(name, slots, ...)                                                                                 \
    const mrt::DispatchTable name[] = {{&TrackableBehaviour::kClassDef, &slots},                                     \
                                       {&WorldCenterTrackableBehaviour::kClassDef, &kWorldCentreSlots},              \
                                       {&IEditorTrackableBehaviour::kClassDef, &kEditorTrackableSlots},              \
                                       __VA_ARGS__,                                                                   \
                                       {nullptr, nullptr}};
// The entry shared by the four data-set kinds. Markers leave it out, as the slots behind it cast
// to DataSetTrackableBehaviour.
#define VRIX_DATA_SET_TABLE {&IEditorDataSetTrackableBehaviour::kClassDef, &kEditorDataSetSlots}
// Braces do not protect commas in macro arguments, so each extra entry reaches the macro in
// pieces, and __VA_ARGS__ puts the pieces together again with their commas. That is why the
// entries come last and the parameter is variadic.
VRIX_TABLES(kImageTables, kImageSlots, VRIX_DATA_SET_TABLE, {&IEditorImageTargetBehaviour::kClassDef, &kEditorImageSlots})
VRIX_TABLES(kMultiTables, kMultiSlots, VRIX_DATA_SET_TABLE, {&IEditorMultiTargetBehaviour::kClassDef, &kEditorMultiSlots})
VRIX_TABLES(kCylinderTables, kCylinderSlots, VRIX_DATA_SET_TABLE,
            {&IEditorCylinderTargetBehaviour::kClassDef, &kEditorCylinderSlots})
VRIX_TABLES(kObjectTables, kObjectSlots, VRIX_DATA_SET_TABLE,
            {&IEditorObjectTargetBehaviour::kClassDef, &kEditorObjectSlots})
VRIX_TABLES(kMarkerTables, kMarkerSlots, {&IEditorMarkerBehaviour::kClassDef, &kEditorMarkerSlots})
#undef VRIX_DATA_SET_TABLE
#undef VRIX_TABLES
const mrt::ClassDef* const kBehaviourTrackableInterfaces[] = {&IEditorTrackableBehaviour::kClassDef, nullptr};
// The null ends the list, as in the other interface lists. The data-set kinds derive from this
// class, so their own lists name just the editor interface that is particular to them.
const mrt::ClassDef* const kDataSetInterfaces[] = {&IEditorDataSetTrackableBehaviour::kClassDef,
                                                   &WorldCenterTrackableBehaviour::kClassDef, nullptr};
const mrt::ClassDef* const kImageInterfaces[] = {&IEditorImageTargetBehaviour::kClassDef, nullptr};
const mrt::ClassDef* const kMultiInterfaces[] = {&IEditorMultiTargetBehaviour::kClassDef, nullptr};
const mrt::ClassDef* const kCylinderInterfaces[] = {&IEditorCylinderTargetBehaviour::kClassDef, nullptr};
const mrt::ClassDef* const kObjectInterfaces[] = {&IEditorObjectTargetBehaviour::kClassDef, nullptr};
// Markers do not derive from DataSetTrackableBehaviour, so the world-centre interface has to be
// listed here again.
const mrt::ClassDef* const kBehaviourMarkerInterfaces[] = {&IEditorMarkerBehaviour::kClassDef,
                                                           &WorldCenterTrackableBehaviour::kClassDef, nullptr};
// No world-centre interface here, in agreement with kWordTables. An interface list and its
// dispatch table should be changed together.
const mrt::ClassDef* const kBehaviourWordInterfaces[] = {&IEditorWordBehaviour::kClassDef, nullptr};

// ---- fields

#define VRIX_FIELD(T, member, klass) VRIX_TYPED_FIELD(T, member, klass, kPrivate)
constexpr char kTexture2DName[] = "Texture2D";
// What a user sets up is listed with VRIX_SETTING_FIELD, and the state that arises at run time
// (status, trackable, handlers) with VRIX_FIELD, which marks it kPrivate. A field added to the
// struct needs an entry here for the runtime's description to include it.
const mrt::FieldDef kBehaviourTrackableFields[] = {
    VRIX_SETTING_FIELD(TrackableBehaviour, mTrackableName, &mrt::kStringClass),
    VRIX_SETTING_FIELD(TrackableBehaviour, mPreviousScale, &Vector3::kClassDef),
    VRIX_SETTING_FIELD(TrackableBehaviour, mPreserveChildSize, &mrt::kBooleanClass),
    VRIX_SETTING_FIELD(TrackableBehaviour, mInitializedInEditor, &mrt::kBooleanClass),
    VRIX_FIELD(TrackableBehaviour, mStatus, &TrackableBehaviour::kStatusClass),
    VRIX_FIELD(TrackableBehaviour, mTrackable, &TrackableImpl::kClassDef),
    VRIX_FIELD(TrackableBehaviour, mTrackableEventHandlers, &mrt::kListClass),
};
// The whole occluder setup is listed as settings. With mAutoSetOccluderFromTargetSize on, the two
// bounds are also written by code, in SetAsSmartTerrainInitializationTarget.
const mrt::FieldDef kBehaviourDataSetFields[] = {
    VRIX_SETTING_FIELD(DataSetTrackableBehaviour, mDataSetPath, &mrt::kStringClass),
    VRIX_SETTING_FIELD(DataSetTrackableBehaviour, mExtendedTracking, &mrt::kBooleanClass),
    VRIX_SETTING_FIELD(DataSetTrackableBehaviour, mInitializeSmartTerrain, &mrt::kBooleanClass),
    VRIX_SETTING_FIELD(DataSetTrackableBehaviour, mReconstructionToInitialize,
               &ReconstructionFromTargetAbstractBehaviour::kClassDef),
    VRIX_SETTING_FIELD(DataSetTrackableBehaviour, mSmartTerrainOccluderBoundsMin, &Vector3::kClassDef),
    VRIX_SETTING_FIELD(DataSetTrackableBehaviour, mSmartTerrainOccluderBoundsMax, &Vector3::kClassDef),
    VRIX_SETTING_FIELD(DataSetTrackableBehaviour, mIsSmartTerrainOccluderOffset, &mrt::kBooleanClass),
    VRIX_SETTING_FIELD(DataSetTrackableBehaviour, mSmartTerrainOccluderOffset, &Vector3::kClassDef),
    VRIX_SETTING_FIELD(DataSetTrackableBehaviour, mSmartTerrainOccluderRotation, &OrvexEngine::Quaternion::kClassDef),
    VRIX_SETTING_FIELD(DataSetTrackableBehaviour, mSmartTerrainOccluderLockedInPlace, &mrt::kBooleanClass),
    VRIX_SETTING_FIELD(DataSetTrackableBehaviour, mAutoSetOccluderFromTargetSize, &mrt::kBooleanClass),
};
const mrt::FieldDef kBehaviourImageFields[] = {
    VRIX_SETTING_FIELD(ImageTargetAbstractBehaviour, mAspectRatio, &mrt::kSingleClass),
    VRIX_SETTING_FIELD(ImageTargetAbstractBehaviour, mImageTargetType, &mrt::kInt32Class),
    VRIX_FIELD(ImageTargetAbstractBehaviour, mImageTarget, &ImageTargetImpl::kClassDef),
    VRIX_FIELD(ImageTargetAbstractBehaviour, mVirtualButtonBehaviours, &mrt::kDictionaryClass),
};
const mrt::FieldDef kMultiFields[] = {VRIX_FIELD(MultiTargetAbstractBehaviour, mMultiTarget, &MultiTargetImpl::kClassDef)};
// The two ratios are settings. The frame indices and mFutureScale are run-time state that carries
// a postponed scale change from SetSideLength to CylinderFrameIndex.
const mrt::FieldDef kBehaviourCylinderFields[] = {
    VRIX_FIELD(CylinderTargetAbstractBehaviour, mCylinderTarget, &CylinderTargetImpl::kClassDef),
    VRIX_SETTING_FIELD(CylinderTargetAbstractBehaviour, mTopDiameterRatio, &mrt::kSingleClass),
    VRIX_SETTING_FIELD(CylinderTargetAbstractBehaviour, mBottomDiameterRatio, &mrt::kSingleClass),
    VRIX_FIELD(CylinderTargetAbstractBehaviour, mFrameIndex, &mrt::kInt32Class),
    VRIX_FIELD(CylinderTargetAbstractBehaviour, mUpdateFrameIndex, &mrt::kInt32Class),
    VRIX_FIELD(CylinderTargetAbstractBehaviour, mFutureScale, &mrt::kSingleClass),
};
const mrt::FieldDef kObjectFields[] = {
    VRIX_FIELD(ObjectTargetAbstractBehaviour, mObjectTarget, &ObjectTargetImpl::kClassDef),
    VRIX_SETTING_FIELD(ObjectTargetAbstractBehaviour, mAspectRatioXY, &mrt::kSingleClass),
    VRIX_SETTING_FIELD(ObjectTargetAbstractBehaviour, mAspectRatioXZ, &mrt::kSingleClass),
    VRIX_SETTING_FIELD(ObjectTargetAbstractBehaviour, mShowBoundingBox, &mrt::kBooleanClass),
    VRIX_SETTING_FIELD(ObjectTargetAbstractBehaviour, mBBoxMin, &Vector3::kClassDef),
    VRIX_SETTING_FIELD(ObjectTargetAbstractBehaviour, mBBoxMax, &Vector3::kClassDef),
    VRIX_SETTING_FIELD(ObjectTargetAbstractBehaviour, mPreviewImage, OrvexEngine::EngineClassShell<kTexture2DName>()),
};
const mrt::FieldDef kBehaviourMarkerFields[] = {
    VRIX_SETTING_FIELD(MarkerAbstractBehaviour, mMarkerID, &mrt::kInt32Class),
    VRIX_FIELD(MarkerAbstractBehaviour, mMarker, &MarkerImpl::kClassDef),
};
// All three word fields use the private form, unlike the settings of the other target kinds.
const mrt::FieldDef kBehaviourWordFields[] = {
    VRIX_FIELD(WordAbstractBehaviour, mMode, &WordAbstractBehaviour::kWordTemplateModeClass),
    VRIX_FIELD(WordAbstractBehaviour, mSpecificWord, &mrt::kStringClass),
    VRIX_FIELD(WordAbstractBehaviour, mWord, &WordImpl::kClassDef),
};
constexpr char kButtonGameObject[] = "GameObject";
// mVirtualButton is the kit's side of the button. The fields for the previous transform, parent
// and enabled state sit next to the current values so that a change can be found by comparison.
const mrt::FieldDef kBehaviourButtonFields[] = {
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mName, &mrt::kStringClass),
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mSensitivity, &mrt::kInt32Class),
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mHasUpdatedPose, &mrt::kBooleanClass),
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mPrevTransform, &OrvexEngine::Matrix4x4::kClassDef),
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mPrevParent, OrvexEngine::EngineClassShell<kButtonGameObject>()),
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mSensitivityDirty, &mrt::kBooleanClass),
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mPreviouslyEnabled, &mrt::kBooleanClass),
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mPressed, &mrt::kBooleanClass),
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mHandlers, &mrt::kListClass),
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mLeftTop, &OrvexEngine::Vector2::kClassDef),
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mRightBottom, &OrvexEngine::Vector2::kClassDef),
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mUnregisterOnDestroy, &mrt::kBooleanClass),
    VRIX_FIELD(VirtualButtonAbstractBehaviour, mVirtualButton, &VirtualButtonImpl::kClassDef),
};
// Each entry ties a managed method name to the static function that carries it out. The name
// string is what a lookup by name sees, so renaming the C++ function alone does not change it.
const mrt::MethodDef kButtonMethods[] = {
    mrt::InstanceMethod<&VirtualButtonAbstractBehaviour::Ctor>(".ctor"),
    mrt::InstanceMethod<&VirtualButtonAbstractBehaviour::LateUpdate>("LateUpdate"),
    mrt::InstanceMethod<&VirtualButtonAbstractBehaviour::OnDisable>("OnDisable"),
    mrt::InstanceMethod<&VirtualButtonAbstractBehaviour::OnDestroy>("OnDestroy"),
};
#undef VRIX_FIELD

// Start and OnDisable have no caller in the C++ code here and are reached through these names.
// Leaving an entry out would silently drop the keep-alive step or the NOT_FOUND notice.
const mrt::MethodDef kTrackableMethods[] = {
    mrt::InstanceMethod<&TrackableBehaviour::Ctor>(".ctor"),
    mrt::InstanceMethod<&TrackableBehaviour::Start>("Start"),
    mrt::InstanceMethod<&TrackableBehaviour::OnDisable>("OnDisable"),
};
const mrt::MethodDef kDataSetMethods[] = {mrt::InstanceMethod<&DataSetTrackableBehaviour::Ctor>(".ctor"),
                                          mrt::InstanceMethod<&DataSetTrackableBehaviour::OnDrawGizmos>("OnDrawGizmos")};
const mrt::MethodDef kImageMethods[] = {mrt::InstanceMethod<&ImageTargetAbstractBehaviour::Ctor>(".ctor")};
const mrt::MethodDef kMultiMethods[] = {mrt::InstanceMethod<&MultiTargetAbstractBehaviour::Ctor>(".ctor")};
const mrt::MethodDef kCylinderMethods[] = {mrt::InstanceMethod<&CylinderTargetAbstractBehaviour::Ctor>(".ctor")};
// Object targets enter their own OnDrawGizmos under the name the data-set class uses. The method
// calls the data-set version itself, so the occluder drawing is kept.
const mrt::MethodDef kObjectMethods[] = {mrt::InstanceMethod<&ObjectTargetAbstractBehaviour::Ctor>(".ctor"),
                                         mrt::InstanceMethod<&ObjectTargetAbstractBehaviour::OnDrawGizmos>("OnDrawGizmos")};
const mrt::MethodDef kMarkerMethods[] = {mrt::InstanceMethod<&MarkerAbstractBehaviour::Ctor>(".ctor")};
const mrt::MethodDef kWordMethods[] = {mrt::InstanceMethod<&WordAbstractBehaviour::Ctor>(".ctor")};

// Common shape of the behaviour classes: each one built here is flagged abstract. The dispatch
// tables come before the interfaces, so a class with interfaces but no tables has to pass nullptr
// for the tables explicitly.
constexpr mrt::ClassDef BehaviourClass(const char* name, const mrt::ClassDef* parent, int32_t size,
                                       const mrt::FieldDef* fields, int32_t fieldCount,
                                       const mrt::MethodDef* methods = nullptr, int32_t methodCount = 0,
                                       const mrt::DispatchTable* tables = nullptr,
                                       const mrt::ClassDef* const* interfaces = nullptr)
{
    return RefClass(name, {.parent = parent,
                           .flags = kAbstractClass,
                           .instanceSize = size,
                           .fields = fields,
                           .fieldCount = fieldCount,
                           .methods = methods,
                           .methodCount = methodCount,
                           .interfaces = interfaces,
                           .dispatchTables = tables});
}
}

// The table above has internal linkage because it sits in the unnamed namespace; this gives its
// contents a name in Vesprin. It is a copy, so the two have different addresses while holding the
// same function pointers.
const IEditorTrackableBehaviour::Slots kTrackableEditorSlots = kEditorTrackableSlots;
// Of the interfaces defined here this is the one that lists a method, as handlers have to supply
// OnTrackableStateChanged.
const mrt::ClassDef ITrackableEventHandler::kClassDef =
    RefClass("ITrackableEventHandler",
             {.parent = nullptr, .flags = kInterface, .methods = kHandlerMethods, .methodCount = MRT_COUNT(kHandlerMethods)});
const mrt::ClassDef WorldCenterTrackableBehaviour::kClassDef =
    RefClass("WorldCenterTrackableBehaviour", {.parent = nullptr, .flags = kInterface});
// The class name string is made from the C++ type name, so the two cannot drift apart.
#define VRIX_EDITOR_INTERFACE(Name) const mrt::ClassDef Name::kClassDef = RefClass(#Name, {.parent = nullptr, .flags = kInterface});
VRIX_EDITOR_INTERFACE(IEditorTrackableBehaviour)
VRIX_EDITOR_INTERFACE(IEditorDataSetTrackableBehaviour)
VRIX_EDITOR_INTERFACE(IEditorImageTargetBehaviour)
VRIX_EDITOR_INTERFACE(IEditorMultiTargetBehaviour)
VRIX_EDITOR_INTERFACE(IEditorCylinderTargetBehaviour)
VRIX_EDITOR_INTERFACE(IEditorObjectTargetBehaviour)
VRIX_EDITOR_INTERFACE(IEditorMarkerBehaviour)
VRIX_EDITOR_INTERFACE(IEditorWordBehaviour)
#undef VRIX_EDITOR_INTERFACE
const mrt::ClassDef TrackableBehaviour::kStatusClass = EnumClass("Status", &TrackableBehaviour::kClassDef);
// No dispatch tables at this level: the concrete target kinds bring complete tables of their own,
// the common editor slots included. A new kind that skips its table would have no slots of its own
// to be called through.
const mrt::ClassDef TrackableBehaviour::kClassDef =
    BehaviourClass("TrackableBehaviour", OrvexEngine::EngineClassShell<kTrackableBehaviourBase>(),
                   sizeof(TrackableBehaviour), kBehaviourTrackableFields, MRT_COUNT(kBehaviourTrackableFields),
                   kTrackableMethods, MRT_COUNT(kTrackableMethods), nullptr, kBehaviourTrackableInterfaces);
// Tables are null here as well, although interfaces are listed. The four kinds derived from it put
// the slots for those interfaces into their own tables.
const mrt::ClassDef DataSetTrackableBehaviour::kClassDef =
    BehaviourClass("DataSetTrackableBehaviour", &TrackableBehaviour::kClassDef, sizeof(DataSetTrackableBehaviour),
                   kBehaviourDataSetFields, MRT_COUNT(kBehaviourDataSetFields), kDataSetMethods,
                   MRT_COUNT(kDataSetMethods), nullptr, kDataSetInterfaces);
const mrt::ClassDef ImageTargetAbstractBehaviour::kClassDef =
    BehaviourClass("ImageTargetAbstractBehaviour", &DataSetTrackableBehaviour::kClassDef,
                   sizeof(ImageTargetAbstractBehaviour), kBehaviourImageFields, MRT_COUNT(kBehaviourImageFields),
                   kImageMethods, MRT_COUNT(kImageMethods), kImageTables, kImageInterfaces);
const mrt::ClassDef MultiTargetAbstractBehaviour::kClassDef =
    BehaviourClass("MultiTargetAbstractBehaviour", &DataSetTrackableBehaviour::kClassDef,
                   sizeof(MultiTargetAbstractBehaviour), kMultiFields, MRT_COUNT(kMultiFields), kMultiMethods,
                   MRT_COUNT(kMultiMethods), kMultiTables, kMultiInterfaces);
const mrt::ClassDef CylinderTargetAbstractBehaviour::kClassDef = BehaviourClass(
    "CylinderTargetAbstractBehaviour", &DataSetTrackableBehaviour::kClassDef, sizeof(CylinderTargetAbstractBehaviour),
    kBehaviourCylinderFields, MRT_COUNT(kBehaviourCylinderFields), kCylinderMethods, MRT_COUNT(kCylinderMethods),
    kCylinderTables, kCylinderInterfaces);
const mrt::ClassDef ObjectTargetAbstractBehaviour::kClassDef =
    BehaviourClass("ObjectTargetAbstractBehaviour", &DataSetTrackableBehaviour::kClassDef,
                   sizeof(ObjectTargetAbstractBehaviour), kObjectFields, MRT_COUNT(kObjectFields), kObjectMethods,
                   MRT_COUNT(kObjectMethods), kObjectTables, kObjectInterfaces);
const mrt::ClassDef MarkerAbstractBehaviour::kClassDef =
    BehaviourClass("MarkerAbstractBehaviour", &TrackableBehaviour::kClassDef, sizeof(MarkerAbstractBehaviour),
                   kBehaviourMarkerFields, MRT_COUNT(kBehaviourMarkerFields), kMarkerMethods, MRT_COUNT(kMarkerMethods),
                   kMarkerTables, kBehaviourMarkerInterfaces);
const mrt::ClassDef WordAbstractBehaviour::kClassDef = BehaviourClass(
    "WordAbstractBehaviour", &TrackableBehaviour::kClassDef, sizeof(WordAbstractBehaviour), kBehaviourWordFields,
    MRT_COUNT(kBehaviourWordFields), kWordMethods, MRT_COUNT(kWordMethods), kWordTables, kBehaviourWordInterfaces);
const mrt::ClassDef WordAbstractBehaviour::kWordTemplateModeClass = EnumClass("WordTemplateMode");
const mrt::ClassDef IVirtualButtonEventHandler::kClassDef =
    RefClass("IVirtualButtonEventHandler", {.parent = nullptr, .flags = kInterface});
// A virtual button derives from the plain engine behaviour and not from TrackableBehaviour: it has
// no status or trackable and finds its image target through the transform parents.
const mrt::ClassDef VirtualButtonAbstractBehaviour::kClassDef =
    BehaviourClass("VirtualButtonAbstractBehaviour", OrvexEngine::EngineClassShell<kTrackableBehaviourBase>(),
                   sizeof(VirtualButtonAbstractBehaviour), kBehaviourButtonFields, MRT_COUNT(kBehaviourButtonFields),
                   kButtonMethods, MRT_COUNT(kButtonMethods));

int32_t WorldCenterTrackableBehaviour::OriginTrackableID(mrt::Object* self)
{
    // Goes through the interface slot, so the world centre may be a behaviour of whichever class
    // implements it. A behaviour that has no trackable yet gives -1 in place of an ID.
    TrackableImpl* trackable =
        mrt::Slots<Slots>(self, &kClassDef).get_Trackable(self);
    return trackable != nullptr ? TrackableImpl::get_ID(trackable) : -1;
}

// ---- TrackableBehaviour

void TrackableBehaviour::Ctor(TrackableBehaviour* self)
{
    self->mTrackableName = mrt::StringNew("");
    self->mStatus = Status::UNKNOWN;
    // The list is made here so that registering can add to it without testing for null. A derived
    // constructor must therefore call this one, as those in this code do.
    self->mTrackableEventHandlers = mrt::ListNew(&ITrackableEventHandler::kClassDef);
}

// A new handler is called at once with UNKNOWN as the previous status and the current status as
// the new one, so a late subscriber learns the present state without waiting for a change. This
// happens even when the current status is UNKNOWN. There is no test for duplicates: a handler
// added twice is called twice and has to be removed twice.
void TrackableBehaviour::RegisterTrackableEventHandler(TrackableBehaviour* self, mrt::Object* handler)
{
    if (handler == nullptr)
        return;
    // Added before the first call, so a handler that unregisters itself inside that call is found
    // in the list and removed.
    mrt::ListAdd(self->mTrackableEventHandlers, handler);
    mrt::Slots<ITrackableEventHandler::Slots>(handler, &ITrackableEventHandler::kClassDef)
        .OnTrackableStateChanged(handler, static_cast<int32_t>(Status::UNKNOWN), static_cast<int32_t>(self->mStatus));
}

// Compares by identity and removes the first match only. Returning straight after the removal
// means the shifted indices are not used again. False means the handler was not in the list.
bool TrackableBehaviour::UnregisterTrackableEventHandler(TrackableBehaviour* self, mrt::Object* handler)
{
    mrt::ListObject* handlers = self->mTrackableEventHandlers;
    for (int32_t i = 0; i < mrt::ListCount(handlers); ++i)
        if (mrt::ListGet(handlers, i) == handler)
        {
            mrt::ListRemoveAt(handlers, i);
            return true;
        }
    return false;
}

void TrackableBehaviour::BaseOnTrackerUpdate(TrackableBehaviour* self, Status newStatus)
{
    const Status previous = self->mStatus;
    // Stored before the handlers run, so a handler that reads mStatus sees the new value. The
    // previous status has to be saved first, for both the comparison and the call.
    self->mStatus = newStatus;
    if (previous != newStatus)
        Notify(self, previous, newStatus);
}

void TrackableBehaviour::Start(TrackableBehaviour* self)
{
    KeepAliveAbstractBehaviour* keepAlive = KeepAliveAbstractBehaviour::get_Instance();
    // The instance may be missing, so it is tested before its flag is read. DontDestroyOnLoad is
    // given the game object and not this component, which keeps the whole target object across
    // scene loads.
    if (OrvexEngine::Object::op_Implicit(keepAlive) && keepAlive->mKeepTrackableBehavioursAlive)
        OrvexEngine::Object::DontDestroyOnLoad(OrvexEngine::Component::get_gameObject(self));
}

// A disabled target reports itself lost. It writes the status directly and does not go through the
// update slot, so the smart-terrain steps are not run, and it tells the handlers once even if it
// is disabled repeatedly. The trackable stays attached.
void TrackableBehaviour::OnDisable(TrackableBehaviour* self)
{
    const Status previous = self->mStatus;
    self->mStatus = Status::NOT_FOUND;
    if (previous != Status::NOT_FOUND)
        Notify(self, previous, Status::NOT_FOUND);
}

// The guard used by the setters that follow: once the kit's trackable is attached the setting is
// fixed, and the call returns false and changes nothing. After the unregister slot has cleared
// mTrackable the setters accept values again.
bool TrackableBehaviour::SetNameForTrackable(TrackableBehaviour* self, mrt::String* name)
{
    if (self->mTrackable != nullptr)
        return false;
    self->mTrackableName = name;
    return true;
}
bool TrackableBehaviour::SetPreviousScale(TrackableBehaviour* self, Vector3 scale)
{
    if (self->mTrackable != nullptr)
        return false;
    // UniformCorrectScaleImpl compares the transform with this value, so storing a scale that
    // differs from the transform makes the next correction report a change.
    self->mPreviousScale = scale;
    return true;
}
bool TrackableBehaviour::SetPreserveChildSize(TrackableBehaviour* self, bool preserve)
{
    if (self->mTrackable != nullptr)
        return false;
    self->mPreserveChildSize = preserve;
    return true;
}
bool TrackableBehaviour::SetInitializedInEditor(TrackableBehaviour* self, bool initialized)
{
    if (self->mTrackable != nullptr)
        return false;
    self->mInitializedInEditor = initialized;
    return true;
}

Vector3 TrackableBehaviour::LocalScale(TrackableBehaviour* self)
{
    return OrvexEngine::Transform::get_localScale(TransformOf(self));
}
void TrackableBehaviour::SetUniformScale(TrackableBehaviour* self, float s)
{
    // Writes the same value to the three axes, since the size methods read the x scale alone and
    // count on the others being equal.
    OrvexEngine::Transform::set_localScale(TransformOf(self), Vector3{s, s, s});
}

// Keeps the scale uniform after one axis was edited. The first axis that differs from the
// remembered scale, in the order x, y, z, decides for all three. With (1, 1, 1) remembered and a
// transform at (1, 2, 3), y is found first, so the scale becomes (2, 2, 2) and z's 3 is dropped.
// Returns true only if something was changed.
bool TrackableBehaviour::UniformCorrectScaleImpl(TrackableBehaviour* self)
{
    const Vector3 scale = LocalScale(self);
    const float axes[3] = {scale.x, scale.y, scale.z};
    const float previous[3] = {self->mPreviousScale.x, self->mPreviousScale.y, self->mPreviousScale.z};
    for (int i = 0; i < 3; ++i)
        if (axes[i] != previous[i])
        {
            SetUniformScale(self, axes[i]);
            // Read back from the transform and not taken from axes[i]. The comparison above is
            // exact, so remembering precisely what the transform returns keeps the next call from
            // seeing a difference.
            self->mPreviousScale = LocalScale(self);
            return true;
        }
    return false;
}

// ---- DataSetTrackableBehaviour

void DataSetTrackableBehaviour::Ctor(DataSetTrackableBehaviour* self)
{
    TrackableBehaviour::Ctor(self);
    self->mDataSetPath = mrt::StringNew("");
    // Set explicitly because a quaternion of four zeros is not a rotation. The other occluder
    // fields are left alone here.
    self->mSmartTerrainOccluderRotation = OrvexEngine::Quaternion::identity();
}

bool DataSetTrackableBehaviour::SetDataSetPath(DataSetTrackableBehaviour* self, mrt::String* path)
{
    if (self->mTrackable != nullptr)
        return false;
    // Changes are possible only before a trackable is attached, so the path cannot change under a
    // target that is already in use.
    self->mDataSetPath = path;
    return true;
}

// Gives the file part of the path without its extension: "sets/stones.xml" gives "stones",
// "stones.xml" gives "stones" too, and "sets.v2/stones" stays "stones". A null path is treated as
// an empty one, so the result is a string and not null.
mrt::String* DataSetTrackableBehaviour::get_DataSetName(DataSetTrackableBehaviour* self)
{
    const std::string path = self->mDataSetPath != nullptr ? mrt::StringToUtf8(self->mDataSetPath) : std::string();
    const size_t slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // Searches the whole path, so the dot found may lie in a folder name. That is why its position
    // has to be compared with that of the slash below.
    const size_t dot = path.rfind('.');
    const size_t extension = dot == std::string::npos ? 0 : path.size() - dot - 1;
    // A last '.' inside a folder name (the extension longer than the file
    // part) cuts nothing: the name is the whole file part.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return mrt::StringNew(file.c_str());
    // A path that ends in a dot has an extension of length 0 and keeps its dot: "stones." stays
    // "stones.".
    if (extension == 0 || extension + 1 > file.size())
        return mrt::StringNew(file.c_str());
    return mrt::StringNew(file.substr(0, file.size() - extension - 1).c_str());
}

// Works in stages over repeated updates, each one leaving the rest to a later call. The first
// suitable update hands this target to the reconstruction; later ones, once the target is the
// current one, add the reconstruction to the builder, and after that start it. The stages run on
// each DETECTED or TRACKED update, not just on a change of status, which is what lets a steadily
// tracked target move through them.
void DataSetTrackableBehaviour::OnTrackerUpdate(TrackableBehaviour* base, Status newStatus)
{
    auto* self = static_cast<DataSetTrackableBehaviour*>(base);
    // Comes first, so the status is stored and the handlers are told even when one of the terrain
    // conditions below ends the method early.
    BaseOnTrackerUpdate(self, newStatus);
    ReconstructionFromTargetAbstractBehaviour* terrain = self->mReconstructionToInitialize;
    if (!self->mInitializeSmartTerrain || terrain == nullptr ||
        (newStatus != Status::DETECTED && newStatus != Status::TRACKED))
        return;
    ReconstructionFromTargetImpl* reconstruction = ReconstructionFromTargetAbstractBehaviour::get_ReconstructionFromTarget(terrain);
    // The reconstruction can decline automatic targets, and then one chosen elsewhere is left in
    // place. Without a trackable there is nothing to hand over or compare with.
    if (reconstruction == nullptr || !ReconstructionFromTargetImpl::get_CanAutoSetInitializationTarget(reconstruction) ||
        self->mTrackable == nullptr)
        return;
    Vector3 unusedMin, unusedMax;
    // Only the identity of the current target matters; the bounds are received because the call
    // returns them as well. If another target is set, or none, this one replaces it and the method
    // stops for this update.
    if (ReconstructionFromTargetImpl::GetInitializationTarget(reconstruction, &unusedMin, &unusedMax) != self->mTrackable)
    {
        SetAsSmartTerrainInitializationTarget(self);
        return;
    }
    SmartTerrainTrackerImpl* tracker = TheSmartTerrainTracker();
    ReconstructionAbstractBehaviour* behaviour = ReconstructionFromTargetAbstractBehaviour::get_ReconstructionBehaviour(terrain);
    // Automatic start is a choice made on the reconstruction behaviour. When it is off, the target
    // has still been handed over above, but adding and starting are left to the user.
    if (tracker == nullptr || !OrvexEngine::Object::op_Implicit(behaviour) ||
        !ReconstructionAbstractBehaviour::get_AutomaticStart(behaviour))
        return;
    SmartTerrainBuilderImpl* builder = SmartTerrainTrackerImpl::get_SmartTerrainBuilder(tracker);
    // The reconstruction is started only once the builder holds it. Otherwise this update just
    // adds it, and a following update finds it held and starts it.
    if (SmartTerrainBuilderImpl::Holds(builder, behaviour))
        ReconstructionFromTargetImpl::Start(reconstruction);
    else
        SmartTerrainBuilderImpl::AddReconstruction(builder, behaviour);
}

namespace
{
// Each kind hands its own trackable over (an object target has no such
// form); the kit's answer is not used here.
void HandOverInitializationTarget(DataSetTrackableBehaviour* self, ReconstructionFromTargetImpl* reconstruction)
{
    if (self->mTrackable == nullptr)
        return;
    const Vector3 low = self->mSmartTerrainOccluderBoundsMin, high = self->mSmartTerrainOccluderBoundsMax;
    // A generic lambda, so that the static type of each typed target reaches
    // SetInitializationTarget and picks the matching overload. Passing mTrackable would lose that
    // type.
    auto hand = [&](auto* target) {
        // The longer form is used only when an offset was configured. Otherwise offset and
        // rotation are left out of the call, and what their fields hold has no effect.
        if (self->mIsSmartTerrainOccluderOffset)
            ReconstructionFromTargetImpl::SetInitializationTarget(reconstruction, target, low, high,
                                                                  self->mSmartTerrainOccluderOffset,
                                                                  self->mSmartTerrainOccluderRotation);
        else
            ReconstructionFromTargetImpl::SetInitializationTarget(reconstruction, target, low, high);
    };
    // The test uses the runtime class of the behaviour, so the cast that follows each test reaches
    // the typed field that belongs to it.
    if (mrt::ClassIsSubclassOf(self->klass, &ImageTargetAbstractBehaviour::kClassDef))
        hand(static_cast<ImageTargetAbstractBehaviour*>(self)->mImageTarget);
    else if (mrt::ClassIsSubclassOf(self->klass, &MultiTargetAbstractBehaviour::kClassDef))
        hand(static_cast<MultiTargetAbstractBehaviour*>(self)->mMultiTarget);
    else if (mrt::ClassIsSubclassOf(self->klass, &CylinderTargetAbstractBehaviour::kClassDef))
        hand(static_cast<CylinderTargetAbstractBehaviour*>(self)->mCylinderTarget);
}
}

bool DataSetTrackableBehaviour::SetAsSmartTerrainInitializationTarget(DataSetTrackableBehaviour* self)
{
    // The configuration is checked again because the method can also be called directly and not
    // just from OnTrackerUpdate, which has tested the same two fields already. The failure is
    // logged with the target's name, so that it can be found in the scene.
    if (!self->mInitializeSmartTerrain || self->mReconstructionToInitialize == nullptr)
    {
        OrvexEngine::Debug::LogError(mrt::StringNew(
            ("DatasetTrackableBehaviour.SetAsSmartTerrainInitializationTarget: Target " +
             mrt::StringToUtf8(self->mTrackableName) + " was not configured as an intialization target.")
                .c_str()));
        return false;
    }
    // The computed bounds go into the setting fields themselves, replacing values entered earlier.
    // This has to happen before the handover, which reads those fields.
    if (self->mAutoSetOccluderFromTargetSize)
        GetDefaultOccluderBounds(self, self->mSmartTerrainOccluderBoundsMin, self->mSmartTerrainOccluderBoundsMax);
    ReconstructionFromTargetImpl* reconstruction =
        ReconstructionFromTargetAbstractBehaviour::get_ReconstructionFromTarget(self->mReconstructionToInitialize);
    // Unlike the missing configuration above, this returns false without a log entry.
    if (reconstruction == nullptr)
        return false;
    HandOverInitializationTarget(self, reconstruction);
    // Comes after the handover, so the target is already set on the reconstruction when the
    // behaviour initialises.
    ReconstructionFromTargetAbstractBehaviour::Initialize(self->mReconstructionToInitialize);
    return true;
}

namespace
{
constexpr char kMeshFilterName[] = "MeshFilter";

// The box around every vertex of the meshes of "ChildTargets"' children, in
// the behaviour's own space: centre and half extent, x and z 10% wider.
// Without the child, a mesh or a vertex, both corners are the origin.
void MultiTargetOccluder(TrackableBehaviour* self, Vector3& boundsMin, Vector3& boundsMax)
{
    using OrvexEngine::Transform;
    Transform* own = TransformOf(self);
    Transform* parts = Transform::Find(own, mrt::StringNew("ChildTargets"));
    if (!OrvexEngine::Object::op_Implicit(parts))
        return;
    // The largest finite float. The box starts inside out, low at the top and high at the bottom,
    // so the first vertex replaces both corners and no special case is needed for it.
    constexpr float kLargest = 3.4028235e38f;
    Vector3 low{kLargest, kLargest, kLargest}, high{-kLargest, -kLargest, -kLargest};
    bool any = false;
    for (int32_t i = 0; i < Transform::get_childCount(parts); ++i)
    {
        Transform* child = Transform::GetChild(parts, i);
        auto* filter = static_cast<OrvexEngine::MeshFilter*>(
            OrvexEngine::Component::GetComponentOfClass(child, OrvexEngine::EngineClassShell<kMeshFilterName>()));
        // Children without a mesh filter, or with a filter that has no mesh, are passed over and
        // the remaining ones still count.
        if (!OrvexEngine::Object::op_Implicit(filter))
            continue;
        OrvexEngine::Mesh* mesh = OrvexEngine::MeshFilter::get_sharedMesh(filter);
        if (!OrvexEngine::Object::op_Implicit(mesh))
            continue;
        mrt::Array* vertices = OrvexEngine::Mesh::get_vertices(mesh);
        // The array's data is read directly as Vector3 values, so it has to be an array of exactly
        // that element type.
        const auto* points = reinterpret_cast<const Vector3*>(mrt::ArrayData(vertices));
        for (uint32_t v = 0; v < mrt::ArrayLength(vertices); ++v)
        {
            // From the child's space to the world and from there into the behaviour's own space.
            // The box therefore takes in where each part is placed but does not depend on where
            // the target itself stands.
            const Vector3 p = Transform::InverseTransformPoint(own, Transform::TransformPoint(child, points[v]));
            low = Vector3{std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
            high = Vector3{std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
            any = true;
        }
    }
    // Without a vertex the box is still inside out, and its extreme corners must not reach the
    // caller, who keeps the zeros set beforehand.
    if (!any)
        return;
    // Widening about the centre moves both sides equally. If the vertices run from 0 to 2 in x,
    // the centre is 1 and the half extent 1, which grows to 1.1, so the box runs from -0.1 to 2.1.
    // The y range keeps its exact size.
    const Vector3 centre = (low + high) * 0.5f;
    Vector3 extent = high - centre;
    extent.x *= 1.1f;
    extent.z *= 1.1f;
    boundsMin = centre - extent;
    boundsMax = centre + extent;
}
}

void DataSetTrackableBehaviour::GetDefaultOccluderBounds(DataSetTrackableBehaviour* self, Vector3& boundsMin,
                                                         Vector3& boundsMax)
{
    // Must come before the branches. MultiTargetOccluder returns early without writing when it
    // finds no vertices, and a kind with no branch below, such as an object target, writes nothing
    // at all; both cases then end with an empty box.
    boundsMin = boundsMax = Vector3{0, 0, 0};
    if (mrt::ClassIsSubclassOf(self->klass, &MultiTargetAbstractBehaviour::kClassDef))
    {
        MultiTargetOccluder(self, boundsMin, boundsMax);
        return;
    }
    if (mrt::ClassIsSubclassOf(self->klass, &ImageTargetAbstractBehaviour::kClassDef))
    {
        const OrvexEngine::Vector2 size = ImageTargetAbstractBehaviour::GetSize(static_cast<ImageTargetAbstractBehaviour*>(self));
        // A flat box with the image lying in the x-z plane, so the image's height runs along z. An
        // image of 0.2 by 0.1 becomes 0.22 by 0.11, with corners (-0.11, 0, -0.055) and (0.11, 0,
        // 0.055).
        const float w = 1.1f * size.x, h = 1.1f * size.y;
        boundsMin = Vector3{-w / 2, 0, -h / 2};
        boundsMax = Vector3{w / 2, 0, h / 2};
    }
    else if (mrt::ClassIsSubclassOf(self->klass, &CylinderTargetAbstractBehaviour::kClassDef))
    {
        auto* cylinder = static_cast<CylinderTargetAbstractBehaviour*>(self);
        // The wider end decides, so the square base encloses a cone standing either way up.
        // Diameters of 1 and 2 give 2.2, hence -1.1 to 1.1 in x and z. The box stands on y = 0 and
        // is as high as the side length, without the 10%.
        const float d = 1.1f * std::max(CylinderTargetAbstractBehaviour::get_BottomDiameter(cylinder),
                                        CylinderTargetAbstractBehaviour::get_TopDiameter(cylinder));
        boundsMin = Vector3{-d / 2, 0, -d / 2};
        boundsMax = Vector3{d / 2, CylinderTargetAbstractBehaviour::get_SideLength(cylinder), d / 2};
    }
}

void DataSetTrackableBehaviour::OnDrawGizmos(DataSetTrackableBehaviour* self)
{
    using OrvexEngine::Color;
    using OrvexEngine::Gizmos;
    // Bounds taken from the target's size are not drawn; only bounds entered by hand are shown.
    if (!self->mInitializeSmartTerrain || self->mReconstructionToInitialize == nullptr ||
        self->mAutoSetOccluderFromTargetSize)
        return;
    OrvexEngine::Transform* t = TransformOf(self);
    Vector3 position = OrvexEngine::Transform::get_position(t);
    OrvexEngine::Quaternion rotation = OrvexEngine::Transform::get_rotation(t);
    if (self->mIsSmartTerrainOccluderOffset)
    {
        // The offset is given in the target's own axes, so it is turned by the target's rotation.
        // This line must stay ahead of the next one, which adds the occluder's rotation; in the
        // other order that rotation would swing the offset round as well.
        position = position + rotation * self->mSmartTerrainOccluderOffset;
        rotation = rotation * self->mSmartTerrainOccluderRotation;
    }
    // The scale is fixed at 1, so the bounds are drawn in scene units whatever the scale of the
    // target.
    Gizmos::set_matrix(OrvexEngine::Matrix4x4::TRS(position, rotation, Vector3{1, 1, 1}));
    const Vector3 low = self->mSmartTerrainOccluderBoundsMin, high = self->mSmartTerrainOccluderBoundsMax;
    const Vector3 size = high - low;
    Gizmos::set_color(Color{1, 1, 1, 1});
    Gizmos::DrawWireCube((low + high) * 0.5f, size);
    // Half the sum of the box's sides sets the size of the ground grid. A box of 2 by 1 by 3 gives
    // d = 3, and the six lines each way lie at -3, -1.8, -0.6, 0.6, 1.8 and 3.
    const float d = (size.x + size.y + size.z) / 2;
    Gizmos::set_color(Color{0.5f, 0.5f, 0.5f, 1});
    for (int i = 0; i <= 5; ++i)
    {
        const float f = d * float(i) / 2.5f - d;
        Gizmos::DrawLine(Vector3{-d, 0, f}, Vector3{d, 0, f});
        Gizmos::DrawLine(Vector3{f, 0, -d}, Vector3{f, 0, d});
    }
    // The axes of the occluder space, drawn from its origin: x in red, y in green and z in blue,
    // each a fifth of d long, so 0.6 in the example above.
    Gizmos::set_color(Color{1, 0, 0, 1});
    Gizmos::DrawLine(Vector3{0, 0, 0}, Vector3{d / 5, 0, 0});
    Gizmos::set_color(Color{0, 1, 0, 1});
    Gizmos::DrawLine(Vector3{0, 0, 0}, Vector3{0, d / 5, 0});
    Gizmos::set_color(Color{0, 0, 1, 1});
    Gizmos::DrawLine(Vector3{0, 0, 0}, Vector3{0, 0, d / 5});
}

// ---- image targets

void ImageTargetAbstractBehaviour::Ctor(ImageTargetAbstractBehaviour* self)
{
    DataSetTrackableBehaviour::Ctor(self);
    // A square image until told otherwise. The ratio is also used as a divisor by the size
    // methods, so it must not start at 0.
    self->mAspectRatio = 1;
}

bool ImageTargetAbstractBehaviour::SetAspectRatio(ImageTargetAbstractBehaviour* self, float aspectRatio)
{
    if (self->mTrackable != nullptr)
        return false;
    // The ratio is fixed once a trackable is attached. InitializeImageTarget therefore writes the
    // field directly when it has to adopt the kit's proportions.
    self->mAspectRatio = aspectRatio;
    return true;
}
bool ImageTargetAbstractBehaviour::SetImageTargetType(ImageTargetAbstractBehaviour* self, int32_t type)
{
    if (self->mTrackable != nullptr)
        return false;
    self->mImageTargetType = type;
    return true;
}

OrvexEngine::Vector2 ImageTargetAbstractBehaviour::GetSize(ImageTargetAbstractBehaviour* self)
{
    const float s = LocalScale(self).x, a = self->mAspectRatio;
    return a <= 1 ? OrvexEngine::Vector2{s, s * a} : OrvexEngine::Vector2{s / a, s};
}
void ImageTargetAbstractBehaviour::SetWidth(ImageTargetAbstractBehaviour* self, float width)
{
    SetUniformScale(self, self->mAspectRatio <= 1 ? width : width / self->mAspectRatio);
}
void ImageTargetAbstractBehaviour::SetHeight(ImageTargetAbstractBehaviour* self, float height)
{
    // Chooses the scale that makes GetSize return this height; the width follows from the ratio.
    // With ratio 0.5 a height of 1 needs a scale of 2, which GetSize reads as 2 by 1. With a ratio
    // above 1 the height is itself the longer side and becomes the scale.
    SetUniformScale(self, self->mAspectRatio <= 1 ? height / self->mAspectRatio : height);
}

void ImageTargetAbstractBehaviour::InitializeImageTarget(ImageTargetAbstractBehaviour* self, ImageTargetImpl* imageTarget)
{
    self->mImageTarget = imageTarget;
    // From here on the guarded setters refuse, so what follows has to write the fields or the
    // transform directly.
    self->mTrackable = imageTarget;
    // A new dictionary for each target, so button behaviours recorded for an earlier one are not
    // carried over.
    self->mVirtualButtonBehaviours = mrt::DictionaryNew();
    if (ImageTargetImpl::get_ImageTargetType(imageTarget) != ImageTargetType::PREDEFINED)
    {
        // Made at run time: the kit knows its size, the scene follows it.
        const Vector3 size = ObjectTargetImpl::GetSize(imageTarget);
        // The longer side becomes the scale, as GetSize expects. A kit size of 0.2 by 0.1 gives a
        // scale of 0.2 and, two lines down, a ratio of 0.5, from which GetSize gets 0.2 by 0.1
        // back.
        SetUniformScale(self, std::max(size.x, size.y));
        // Brings the remembered scale into line with the one just set. Without it the next
        // correction would take this change for an edit by the user and report it.
        CorrectScale(self);
        self->mAspectRatio = size.y / size.x;
    }
    else
    {
        // For a predefined target the direction is reversed: the scene decides, and its size is
        // sent to the kit. An image has no depth, hence the 0 for z.
        const OrvexEngine::Vector2 size = GetSize(self);
        ObjectTargetImpl::SetSize(imageTarget, Vector3{size.x, size.y, 0});
    }
    // Left until the size is settled between the scene and the kit, whichever way it went.
    if (self->mExtendedTracking)
        ObjectTargetImpl::StartExtendedTracking(imageTarget);
}

// Virtual-button behaviours are made with the buttons' own part; until then
// a target's missing buttons get none.
mrt::ListObject* ImageTargetAbstractBehaviour::GetVirtualButtonBehaviours(ImageTargetAbstractBehaviour* self)
{
    // There is no dictionary before InitializeImageTarget has run. An empty list is returned then,
    // so callers can walk the result without a null test.
    if (self->mVirtualButtonBehaviours == nullptr)
        return mrt::ListNew(&VirtualButtonAbstractBehaviour::kClassDef);
    return mrt::DictionaryValuesToList(self->mVirtualButtonBehaviours, &VirtualButtonAbstractBehaviour::kClassDef);
}

// ---- multi, cylinder, object targets and markers

void MultiTargetAbstractBehaviour::InitializeMultiTarget(MultiTargetAbstractBehaviour* self, MultiTargetImpl* multiTarget)
{
    // No size is exchanged here, unlike with the image, cylinder and object targets: neither the
    // scene's scale nor the kit's size is touched.
    self->mMultiTarget = multiTarget;
    self->mTrackable = multiTarget;
    if (self->mExtendedTracking)
        ObjectTargetImpl::StartExtendedTracking(multiTarget);
}

void CylinderTargetAbstractBehaviour::Ctor(CylinderTargetAbstractBehaviour* self)
{
    DataSetTrackableBehaviour::Ctor(self);
    // In both fields -1 means none: no frame index received yet, and no scale change waiting.
    // CylinderFrameIndex tests for values of 0 and above, so starting at 0 would look like a
    // waiting change and apply an unset scale.
    self->mFrameIndex = -1;
    self->mUpdateFrameIndex = -1;
}

// The local scale is the side length. Without a cylinder target it is set at once. With one, the
// kit is asked first, and the scene follows only when the frame index moves on, so the new scale
// is not shown with a frame that still belongs to the old size. False means the kit refused and
// nothing was changed here.
bool CylinderTargetAbstractBehaviour::SetSideLength(CylinderTargetAbstractBehaviour* self, float value)
{
    // An exact comparison. Asking for the present length succeeds without a call to the kit or a
    // waiting change.
    if (get_SideLength(self) == value)
        return true;
    if (self->mCylinderTarget != nullptr)
    {
        if (!CylinderTargetImpl::SetSideLength(self->mCylinderTarget, value))
            return false;
        // The value waits here until CylinderFrameIndex sees a new frame. If the current index is
        // 7, mUpdateFrameIndex becomes 7; another call with 7 changes nothing, and a call with 8
        // sets the scale and clears the wait.
        self->mFutureScale = value;
        self->mUpdateFrameIndex = self->mFrameIndex;
        return true;
    }
    SetUniformScale(self, value);
    return true;
}
bool CylinderTargetAbstractBehaviour::SetTopDiameter(CylinderTargetAbstractBehaviour* self, float value)
{
    // A ratio of about 0 means that this end comes to a point, and no side length could give it a
    // diameter. The test also keeps the division below away from 0. With a ratio of 0.5, a
    // diameter of 1 asks for a side length of 2, and the other end grows along with it.
    if (std::fabs(self->mTopDiameterRatio) <= 0.00001f)
        return false;
    return SetSideLength(self, value / self->mTopDiameterRatio);
}
bool CylinderTargetAbstractBehaviour::SetBottomDiameter(CylinderTargetAbstractBehaviour* self, float value)
{
    // The same rule for the other end. False can come from here or from the kit's refusal in
    // SetSideLength.
    if (std::fabs(self->mBottomDiameterRatio) <= 0.00001f)
        return false;
    return SetSideLength(self, value / self->mBottomDiameterRatio);
}
void CylinderTargetAbstractBehaviour::SetAspectRatio(CylinderTargetAbstractBehaviour* self, float topRatio,
                                                     float bottomRatio)
{
    // There is no mTrackable check here, unlike in the image and object versions, and therefore no
    // result to report: the ratios can be replaced at any time.
    self->mTopDiameterRatio = topRatio;
    self->mBottomDiameterRatio = bottomRatio;
}
void CylinderTargetAbstractBehaviour::InitializeCylinderTarget(CylinderTargetAbstractBehaviour* self,
                                                               CylinderTargetImpl* cylinderTarget)
{
    self->mCylinderTarget = cylinderTarget;
    self->mTrackable = cylinderTarget;
    // The scene's length goes straight to the kit. The method of the same name on this class would
    // not do, since it returns early when the length equals the present one, as it does here.
    CylinderTargetImpl::SetSideLength(cylinderTarget, get_SideLength(self));
    if (self->mExtendedTracking)
        ObjectTargetImpl::StartExtendedTracking(cylinderTarget);
}

namespace
{
void CylinderFrameIndex(TrackableBehaviour* base, int32_t newFrameIndex)
{
    auto* self = static_cast<CylinderTargetAbstractBehaviour*>(base);
    // Index values are compared for difference and not for order, so a change to a lower index
    // also releases the waiting scale. mFutureScale has a meaning only while mUpdateFrameIndex is
    // 0 or more.
    if (self->mUpdateFrameIndex >= 0 && newFrameIndex != self->mUpdateFrameIndex)
    {
        TrackableBehaviour::SetUniformScale(self, self->mFutureScale);
        // Ends the wait, so the scale is applied once and a later edit of the transform is not
        // overwritten.
        self->mUpdateFrameIndex = -1;
    }
    self->mFrameIndex = newFrameIndex;
}
}

void ObjectTargetAbstractBehaviour::Ctor(ObjectTargetAbstractBehaviour* self)
{
    DataSetTrackableBehaviour::Ctor(self);
    // Equal sides to begin with. Both ratios serve as divisors in the size setters, so they must
    // not start at 0.
    self->mAspectRatioXY = 1;
    self->mAspectRatioXZ = 1;
}
bool ObjectTargetAbstractBehaviour::SetAspectRatio(ObjectTargetAbstractBehaviour* self, float aspectRatioXY,
                                                   float aspectRatioXZ)
{
    // Both ratios are accepted or refused together, so a refused call does not leave one new and
    // one old value.
    if (self->mTrackable != nullptr)
        return false;
    self->mAspectRatioXY = aspectRatioXY;
    self->mAspectRatioXZ = aspectRatioXZ;
    return true;
}
Vector3 ObjectTargetAbstractBehaviour::GetSize(ObjectTargetAbstractBehaviour* self)
{
    // The size comes from the x scale and the two ratios. With a ratio b of up to 1 the scale is
    // the length: a scale of 2 with ratios of 0.5 and 0.25 gives 2 by 1 by 0.5.
    const float s = LocalScale(self).x, b = self->mAspectRatioXY, c = self->mAspectRatioXZ;
    return b <= 1 ? Vector3{s, s * b, s * c} : Vector3{s / b, s, s};
}
void ObjectTargetAbstractBehaviour::SetLength(ObjectTargetAbstractBehaviour* self, float length)
{
    SetUniformScale(self, self->mAspectRatioXY <= 1 ? length : length / self->mAspectRatioXY);
}
void ObjectTargetAbstractBehaviour::SetWidth(ObjectTargetAbstractBehaviour* self, float width)
{
    // Finds the scale at which the y part of GetSize equals the width asked for. With an XY ratio
    // of 0.5, a width of 1 gives a scale of 2, and 2 times 0.5 is 1 again. Above a ratio of 1 the
    // width is the scale itself.
    SetUniformScale(self, self->mAspectRatioXY <= 1 ? width / self->mAspectRatioXY : width);
}
void ObjectTargetAbstractBehaviour::SetHeight(ObjectTargetAbstractBehaviour* self, float height)
{
    SetUniformScale(self, self->mAspectRatioXZ <= 1 ? height / self->mAspectRatioXZ : height);
}
void ObjectTargetAbstractBehaviour::SetBoundingBox(ObjectTargetAbstractBehaviour* self, Vector3 minBBox, Vector3 maxBBox)
{
    // Stored without an mTrackable check. The box serves the drawing in OnDrawGizmos and does not
    // enter into the target's size.
    self->mBBoxMin = minBBox;
    self->mBBoxMax = maxBBox;
}
void ObjectTargetAbstractBehaviour::InitializeObjectTarget(ObjectTargetAbstractBehaviour* self,
                                                           ObjectTargetImpl* objectTarget)
{
    self->mObjectTarget = objectTarget;
    self->mTrackable = objectTarget;
    // The scene's size is sent to the kit through SetTargetSize, which looks at the target's
    // runtime class, as the parameter's static type says only that it is an object target.
    SetTargetSize(objectTarget, GetSize(self));
    if (self->mExtendedTracking)
        ObjectTargetImpl::StartExtendedTracking(objectTarget);
}

void ObjectTargetAbstractBehaviour::OnDrawGizmos(ObjectTargetAbstractBehaviour* self)
{
    using OrvexEngine::Color;
    using OrvexEngine::Gizmos;
    // The occluder is drawn first and may be skipped for its own reasons; the bounding box does
    // not depend on it. The matrix is set anew below, because the data-set version may have left
    // its own in place.
    DataSetTrackableBehaviour::OnDrawGizmos(self);
    if (!self->mShowBoundingBox)
        return;
    OrvexEngine::Transform* t = TransformOf(self);
    Gizmos::set_matrix(OrvexEngine::Matrix4x4::TRS(OrvexEngine::Transform::get_position(t),
                                                   OrvexEngine::Transform::get_rotation(t),
                                                   OrvexEngine::Transform::get_localScale(t)));
    const float x = self->mBBoxMax.x, y = self->mBBoxMax.y, z = self->mBBoxMax.z;
    // The box is drawn relative to its own length, so that x is 1 and the matrix's scale brings it
    // to scene size. A maximum corner of (200, 100, 50) gives (1, 0.5, 0.25). Centred at half its
    // size, the box has one corner at the target's origin.
    const Vector3 s{1, y / x, z / x};
    Gizmos::set_color(Color{0.2f, 0.6f, 1, 1});
    Gizmos::DrawWireCube(s * 0.5f, s);
    Gizmos::set_color(Color{0, 0, 0, 1});
    // A floor line for every 10 units of the stored box, converted to the relative size. With x =
    // 200 that makes 20 lines, 0.05 apart, the first at 0. The count is cut to a whole number and
    // the far edge gets no line of its own.
    for (int i = 0; i < int(x / 10); ++i)
    {
        const float u = s.x / x * 10 * float(i);
        Gizmos::DrawLine(Vector3{u, 0, 0}, Vector3{u, 0, s.z});
    }
    // The same spacing along z. With z = 50 and s.z = 0.25 there are 5 lines, again 0.05 apart, so
    // the floor shows square cells.
    for (int i = 0; i < int(z / 10); ++i)
    {
        const float v = s.z / z * 10 * float(i);
        Gizmos::DrawLine(Vector3{0, 0, v}, Vector3{s.x, 0, v});
    }
    // Three faces that meet at the origin, drawn as cubes of no thickness: the floor almost opaque
    // in white, then the faces at z = 0 and x = 0 in a faint blue that lets the grid and the
    // object show through.
    Gizmos::set_color(Color{1, 1, 1, 0.8f});
    Gizmos::DrawCube(Vector3{s.x / 2, 0, s.z / 2}, Vector3{s.x, 0, s.z});
    Gizmos::set_color(Color{0.2f, 0.6f, 1, 0.2f});
    Gizmos::DrawCube(Vector3{s.x / 2, s.y / 2, 0}, Vector3{s.x, s.y, 0});
    Gizmos::DrawCube(Vector3{0, s.y / 2, s.z / 2}, Vector3{0, s.y, s.z});
}

void MarkerAbstractBehaviour::Ctor(MarkerAbstractBehaviour* self)
{
    TrackableBehaviour::Ctor(self);
    // -1 stands for no marker chosen, so that ID 0 is not taken by default.
    self->mMarkerID = -1;
}
void WordAbstractBehaviour::Ctor(WordAbstractBehaviour* self)
{
    TrackableBehaviour::Ctor(self);
}

namespace
{
constexpr char kWordMeshFilter[] = "MeshFilter";
}

void WordAbstractBehaviour::InitializeWord(WordAbstractBehaviour* self, WordImpl* word)
{
    // The kit decides the size of a word, so the scene object is scaled to fit it and nothing is
    // sent back to the kit.
    self->mWord = word;
    self->mTrackable = word;
    // A mesh filter without a mesh, or a mesh of no depth, scales by the
    // word's height alone (not by infinity).
    float depth = 1.0f;
    auto* filter = static_cast<OrvexEngine::MeshFilter*>(
        OrvexEngine::Component::GetComponentOfClass(self, OrvexEngine::EngineClassShell<kWordMeshFilter>()));
    if (filter != nullptr)
    {
        OrvexEngine::Mesh* mesh = OrvexEngine::MeshFilter::get_sharedMesh(filter);
        if (OrvexEngine::Object::op_Implicit(mesh))
        {
            // The extents are half the size of the bounds, hence the factor of 2. The depth along
            // z is what corresponds to the height of the word's text.
            const float z = 2.0f * OrvexEngine::Mesh::get_bounds(mesh).extents().z;
            // Keeps the default of 1 for a flat mesh or one with unusable bounds, so the division
            // below has a positive, finite divisor.
            if (std::isfinite(z) && z > 0.0f)
                depth = z;
        }
    }
    // A null word gives a height of 0 and so a scale of 0. With a word of height 3 and a mesh of
    // depth 10 the scale is 0.3, which makes the mesh 3 deep in the scene.
    const float height = word != nullptr ? WordImpl::get_Size(word).y : 0.0f;
    const float scale = height / depth;
    OrvexEngine::Transform::set_localScale(OrvexEngine::Component::get_transform(self), Vector3{scale, scale, scale});
}

bool MarkerAbstractBehaviour::SetMarkerID(MarkerAbstractBehaviour* self, int32_t markerID)
{
    if (self->mTrackable != nullptr)
        return false;
    // The ID can be chosen only while no marker is attached, so that it cannot come to differ from
    // the one in use.
    self->mMarkerID = markerID;
    return true;
}
void MarkerAbstractBehaviour::InitializeMarker(MarkerAbstractBehaviour* self, MarkerImpl* marker)
{
    // Neither size nor scale is exchanged. Setting mTrackable below is also what makes SetMarkerID
    // refuse from now on.
    self->mMarker = marker;
    self->mTrackable = marker;
}

ImageTargetAbstractBehaviour* VirtualButtonAbstractBehaviour::GetImageTargetBehaviour(VirtualButtonAbstractBehaviour* self)
{
    // The walk starts at the parent, so an image target on the button's own object is not
    // considered. Going upwards, the nearest one wins, and objects in between without that
    // component are passed over. Beyond the root there is no parent, which ends the loop.
    for (OrvexEngine::Transform* t = OrvexEngine::Transform::get_parent(OrvexEngine::Component::get_transform(self));
         OrvexEngine::Object::op_Implicit(t); t = OrvexEngine::Transform::get_parent(t))
        if (auto* found = static_cast<ImageTargetAbstractBehaviour*>(
                OrvexEngine::Component::GetComponentOfClass(t, &ImageTargetAbstractBehaviour::kClassDef)))
            return found;
    // The button is not placed below an image target, so callers have to be ready for null.
    return nullptr;
}
}
