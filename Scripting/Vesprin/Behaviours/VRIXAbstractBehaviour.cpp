/*
 * Runs the AR kit from one scene component: it brings up the platform player, trackers, cameras
 * and manager, steps them each frame, and stops or restarts them as the component is disabled,
 * paused or destroyed. Start must succeed before Update does its main work, since Start
 * initialises the manager that Update checks. Each frame flows from the view size to the video
 * background's size, then to the projection matrices, then to the trackables, and last to the
 * callbacks and handlers registered here. mHasStarted tells whether the kit runs now, while
 * mHasStartedOnce tells that Start has completed. The tables at the top describe the class, its
 * fields and its methods to the managed runtime.
 */
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Platform/SaturatingCast.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/BehaviourSlots.h"
#include "Scripting/Vesprin/Behaviours/HandlerLists.h"
#include "Scripting/Vesprin/Behaviours/OrvexCameraExtensions.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/InternalEyewear.h"
#include "Scripting/Vesprin/Runtime/OrvexPlayer.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "Scripting/Vesprin/Runtime/VRIXOrvex.h"
#include "Scripting/Vesprin/Runtime/VRIXRenderer.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Behaviours/WorldCenterTrackableBehaviour.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
// These names serve as template arguments of EngineClassShell. A string literal can't be one, so
// each name needs an array with static storage.
constexpr char kMonoBehaviourName[] = "MonoBehaviour";
constexpr char kMaterialName[] = "Material";
constexpr char kRendererClassName[] = "Renderer";
// VideoBackgroundReflection's ON.
constexpr int32_t kReflectionOn = 1;

void Log(const char* text)
{
    OrvexEngine::Debug::Log(mrt::StringNew(text));
}

// The cast is unchecked, so the instance that VRIXManager hands out must be a VRIXManagerImpl.
VRIXManagerImpl* ManagerOfTheKit()
{
    return static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance());
}

// The same unchecked cast as for the manager. The device is fetched anew at each use and not kept
// in a field.
CameraDeviceImpl* Camera()
{
    return static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance());
}



// An editor setter: the field changes only outside play.
template<auto Field, class V>
void SetWhileEditing(mrt::Object* self, V value)
{
    // The member pointer is a template argument, so each setting gets a plain function of its own
    // whose address fits in a slot table. During play the call is dropped without a message.
    if (!OrvexEngine::Application::get_isPlaying())
        static_cast<VRIXAbstractBehaviour*>(self)->*Field = value;
}
// The return type follows the member's type, so the slot that takes this address must be declared
// with that same type.
template<auto Field>
auto Get(mrt::Object* self)
{
    return static_cast<VRIXAbstractBehaviour*>(self)->*Field;
}
using B = VRIXAbstractBehaviour;
// The entries are matched to the members of Slots by position alone. Adding, removing or moving a
// slot there means the same change here, or an editor call reaches the wrong setting.
const IEditorVRIXBehaviour::Slots kEditorSlots = {
    &SetWhileEditing<&B::CameraDeviceModeSetting, CameraDevice::CameraDeviceMode>,
    &Get<&B::MaxSimultaneousImageTargets>,
    &SetWhileEditing<&B::MaxSimultaneousImageTargets, int32_t>,
    &Get<&B::MaxSimultaneousObjectTargets>,
    &SetWhileEditing<&B::MaxSimultaneousObjectTargets, int32_t>,
    &Get<&B::UseDelayedLoadingObjectTargets>,
    &SetWhileEditing<&B::UseDelayedLoadingObjectTargets, bool>,
    &Get<&B::CameraDirection>,
    &SetWhileEditing<&B::CameraDirection, CameraDevice::CameraDirection>,
    &Get<&B::MirrorVideoBackground>,
    &SetWhileEditing<&B::MirrorVideoBackground, int32_t>,
};
// No count is passed with this table or the next one when the class is defined, so the null entry
// marks the end and must stay last.
const mrt::DispatchTable kBehaviourTables[] = {{&IEditorVRIXBehaviour::kClassDef, &kEditorSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kBehaviourInterfaces[] = {&IEditorVRIXBehaviour::kClassDef, nullptr};

// Only the signature is described here. The call itself goes through mrt::DelegateInvoke in the
// Invoke functions below.
const mrt::MethodDef kActionInvoke =
    mrt::MethodWithoutCode<void()>("Invoke", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual);
// The error travels as a plain int32_t, which is why Start casts its InitError before it invokes
// the callbacks.
const mrt::MethodDef kInitErrorActionInvoke =
    mrt::MethodWithoutCode<void(int32_t)>("Invoke", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual);
const mrt::MethodDef kPauseActionInvoke =
    mrt::MethodWithoutCode<void(bool)>("Invoke", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual);

// Handlers supply these methods. The Notify functions reach them through the interface's slots,
// not by these names.
const mrt::MethodDef kTrackerHandlerMethods[] = {
    mrt::MethodWithoutCode<void()>("OnInitialized", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual | mrt::kMethodAttrAbstract),
    mrt::MethodWithoutCode<void()>("OnTrackablesUpdated",
                                   mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual | mrt::kMethodAttrAbstract),
};
const mrt::MethodDef kVideoBgHandlerMethods[] = {mrt::MethodWithoutCode<void()>(
    "OnVideoBackgroundConfigChanged", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual | mrt::kMethodAttrAbstract)};

// Both macros live only for the table below and are undefined after it.
#define VRIX_BEHAVIOUR_FIELD(member, klass) VRIX_TYPED_FIELD(VRIXAbstractBehaviour, member, klass, kPrivate)
// The first thirteen fields are the component's settings, which the scene sets.
#define VRIX_BEHAVIOUR_SETTING(member, klass) VRIX_SETTING_FIELD(VRIXAbstractBehaviour, member, klass)
// Each row ties a C++ member to the managed class of its value, and the two must agree, since the
// runtime knows the object's layout from this table. A new member needs a row here too, above all
// one that holds a managed object.
const mrt::FieldDef kBehaviourFields[] = {
    VRIX_BEHAVIOUR_SETTING(mCameraOffset, &mrt::kSingleClass),
    VRIX_BEHAVIOUR_SETTING(mAutoAdjustStereoCameraSkewing, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_SETTING(mSceneScaleFactor, &mrt::kSingleClass),
    VRIX_TYPED_FIELD(VRIXAbstractBehaviour, CameraDeviceModeSetting, &CameraDevice::kCameraDeviceModeClass, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(VRIXAbstractBehaviour, MaxSimultaneousImageTargets, &mrt::kInt32Class, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(VRIXAbstractBehaviour, MaxSimultaneousObjectTargets, &mrt::kInt32Class, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(VRIXAbstractBehaviour, UseDelayedLoadingObjectTargets, &mrt::kBooleanClass, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(VRIXAbstractBehaviour, CameraDirection, &CameraDevice::kCameraDirectionClass, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(VRIXAbstractBehaviour, MirrorVideoBackground, &mrt::kInt32Class, mrt::kFieldAttrPublic),
    VRIX_BEHAVIOUR_SETTING(mWorldCenterMode, &VRIXManager::kWorldCenterModeClass),
    VRIX_BEHAVIOUR_SETTING(mWorldCenter, &TrackableBehaviour::kClassDef),
    VRIX_BEHAVIOUR_SETTING(mPrimaryCamera, &OrvexEngine::Camera::kClassDef),
    VRIX_BEHAVIOUR_SETTING(mSecondaryCamera, &OrvexEngine::Camera::kClassDef),
    VRIX_BEHAVIOUR_FIELD(mTrackerEventHandlers, &mrt::kListClass),
    VRIX_BEHAVIOUR_FIELD(mVideoBgEventHandlers, &mrt::kListClass),
    VRIX_BEHAVIOUR_FIELD(mOnVRIXInitError, &InitErrorAction::kClassDef),
    VRIX_BEHAVIOUR_FIELD(mOnVRIXInitialized, &VRIXAction::kClassDef),
    VRIX_BEHAVIOUR_FIELD(mOnVRIXStarted, &VRIXAction::kClassDef),
    VRIX_BEHAVIOUR_FIELD(mOnTrackablesUpdated, &VRIXAction::kClassDef),
    VRIX_BEHAVIOUR_FIELD(mRenderOnUpdate, &VRIXAction::kClassDef),
    VRIX_BEHAVIOUR_FIELD(mOnPause, &PauseAction::kClassDef),
    VRIX_BEHAVIOUR_FIELD(mStartHasBeenInvoked, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mHasStarted, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mFailedToInitialize, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mInitError, &kInitErrorClass),
    VRIX_BEHAVIOUR_FIELD(mIsStereoRendering, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mClearMaterial, OrvexEngine::EngineClassShell<kMaterialName>()),
    VRIX_BEHAVIOUR_FIELD(mViewportRect, &OrvexEngine::Rect::kClassDef),
    VRIX_BEHAVIOUR_FIELD(mHasStartedOnce, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mProjectionOrientation, &mrt::kInt32Class),
    VRIX_BEHAVIOUR_FIELD(mIsEyewear, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mNeedToCheckStereo, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mLeftCamera, &mrt::kObjectClass),
    VRIX_BEHAVIOUR_FIELD(mRightCamera, &mrt::kObjectClass),
    VRIX_BEHAVIOUR_FIELD(mViewPortWidth, &mrt::kInt32Class),
    VRIX_BEHAVIOUR_FIELD(mViewPortHeight, &mrt::kInt32Class),
    VRIX_BEHAVIOUR_FIELD(mVideoBackgroundBehaviours, &mrt::kArrayClass),
    VRIX_BEHAVIOUR_FIELD(mWasEnabledBeforePause, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mObjectTrackerWasActiveBeforePause, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mObjectTrackerWasActiveBeforeDisabling, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mMarkerTrackerWasActiveBeforePause, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mMarkerTrackerWasActiveBeforeDisabling, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mRenderVideoBackground, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mTrackersRequestedToDeinit, &mrt::kListClass),
};
#undef VRIX_BEHAVIOUR_FIELD
#undef VRIX_BEHAVIOUR_SETTING

// These methods can be found by name at run time, so the strings are part of the contract. Members
// left out, such as UpdateView or UpdateProjection, can be called only from C++.
const mrt::MethodDef kMethods[] = {
    mrt::InstanceMethod<&VRIXAbstractBehaviour::Ctor>(".ctor"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::Start>("Start"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::Update>("Update"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::OnEnable>("OnEnable"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::OnDisable>("OnDisable"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::OnApplicationPause>("OnApplicationPause"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::OnDestroy>("OnDestroy"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::SetOrvexPlayerImplementation>("SetOrvexPlayerImplementation"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::StartVRIX>("StartVRIX"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::get_WorldCenter>("get_WorldCenter"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::SetWorldCenter>("SetWorldCenter"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::StopVRIX>("StopVRIX"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::get_HasStarted>("get_HasStarted"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::RegisterVRIXInitErrorCallback>("RegisterVRIXInitErrorCallback"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::UnregisterVRIXInitErrorCallback>("UnregisterVRIXInitErrorCallback"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::RegisterVRIXInitializedCallback>("RegisterVRIXInitializedCallback"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::UnregisterVRIXInitializedCallback>(
        "UnregisterVRIXInitializedCallback"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::RegisterVRIXStartedCallback>("RegisterVRIXStartedCallback"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::UnregisterVRIXStartedCallback>("UnregisterVRIXStartedCallback"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::RegisterTrackablesUpdatedCallback>(
        "RegisterTrackablesUpdatedCallback"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::UnregisterTrackablesUpdatedCallback>(
        "UnregisterTrackablesUpdatedCallback"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::RegisterRenderOnUpdateCallback>("RegisterRenderOnUpdateCallback"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::UnregisterRenderOnUpdateCallback>(
        "UnregisterRenderOnUpdateCallback"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::RegisterOnPauseCallback>("RegisterOnPauseCallback"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::UnregisterOnPauseCallback>("UnregisterOnPauseCallback"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::RegisterTrackerEventHandler>("RegisterTrackerEventHandler"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::UnregisterTrackerEventHandler>("UnregisterTrackerEventHandler"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::RegisterVideoBgEventHandler>("RegisterVideoBgEventHandler"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::UnregisterVideoBgEventHandler>("UnregisterVideoBgEventHandler"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::ResetBackgroundPlane>("ResetBackgroundPlane"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::ConfigureVideoBackground>("ConfigureVideoBackground"),
};
}

const mrt::ClassDef ITrackerEventHandler::kClassDef =
    RefClass("ITrackerEventHandler", {.parent = nullptr, .flags = kInterface, .methods = kTrackerHandlerMethods,
                                      .methodCount = MRT_COUNT(kTrackerHandlerMethods)});
const mrt::ClassDef IEditorVRIXBehaviour::kClassDef = RefClass("IEditorVRIXBehaviour", {.parent = nullptr, .flags = kInterface});
const mrt::ClassDef IVideoBackgroundEventHandler::kClassDef =
    RefClass("IVideoBackgroundEventHandler", {.parent = nullptr, .flags = kInterface, .methods = kVideoBgHandlerMethods,
                                              .methodCount = MRT_COUNT(kVideoBgHandlerMethods)});
// The names of the two delegates after this one use the managed notation for generics: a
// backquote, the number of type arguments, then the argument itself in brackets.
const mrt::ClassDef VRIXAction::kClassDef = ActionClass("Action", &kActionInvoke);
const mrt::ClassDef InitErrorAction::kClassDef = ActionClass("Action`1[InitError]", &kInitErrorActionInvoke);
const mrt::ClassDef PauseAction::kClassDef = ActionClass("Action`1[Boolean]", &kPauseActionInvoke);

// A delegate without parameters gets a null argument array.
void VRIXAction::Invoke(VRIXAction* self)
{
    mrt::DelegateInvoke(self, nullptr);
}
void InitErrorAction::Invoke(InitErrorAction* self, int32_t error)
{
    // The array holds the address of the value, not the value. The parameter lives on this
    // function's stack, so the address stays good until the call returns.
    void* arguments[1] = {&error};
    mrt::DelegateInvoke(self, arguments);
}
void PauseAction::Invoke(PauseAction* self, bool paused)
{
    // As with the error, the bool is passed by address.
    void* arguments[1] = {&paused};
    mrt::DelegateInvoke(self, arguments);
}

// The null-ended interface list and dispatch tables go in without counts, while fields and methods
// are counted from their arrays. The size comes from the C++ type, so a new member changes it
// without further work.
const mrt::ClassDef VRIXAbstractBehaviour::kClassDef =
    RefClass("VRIXAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kMonoBehaviourName>(),
                                       .flags = kAbstractClass,
                                       .instanceSize = sizeof(VRIXAbstractBehaviour),
                                       .fields = kBehaviourFields,
                                       .fieldCount = MRT_COUNT(kBehaviourFields),
                                       .methods = kMethods,
                                       .methodCount = MRT_COUNT(kMethods),
                                       .interfaces = kBehaviourInterfaces,
                                       .dispatchTables = kBehaviourTables});

// Sets the defaults that hold until the scene's settings replace them. mSceneScaleFactor gets no
// default here: a value of zero or less means "use the device's own", which CheckSceneScaleFactor
// fills in later.
void VRIXAbstractBehaviour::Ctor(VRIXAbstractBehaviour* self)
{
    self->mAutoAdjustStereoCameraSkewing = true;
    self->CameraDeviceModeSetting = CameraDevice::CameraDeviceMode::MODE_DEFAULT;
    self->MaxSimultaneousImageTargets = 1;
    self->MaxSimultaneousObjectTargets = 1;
    self->mWorldCenterMode = VRIXManager::WorldCenterMode::FIRST_TARGET;
    // The three lists are created here, so registering a handler or asking for a tracker's removal
    // works even before Start has run.
    self->mTrackerEventHandlers = mrt::ListNew(&ITrackerEventHandler::kClassDef);
    self->mVideoBgEventHandlers = mrt::ListNew(&IVideoBackgroundEventHandler::kClassDef);
    self->mRenderVideoBackground = true;
    self->mTrackersRequestedToDeinit = mrt::ListNew(&mrt::kObjectClass);
}

// True from a completed StartVRIX to the next StopVRIX, so it turns false while the app is paused
// or the component is disabled. It doesn't say whether Start has ever completed; mHasStartedOnce
// does.
bool VRIXAbstractBehaviour::get_HasStarted(VRIXAbstractBehaviour* self)
{
    return self->mHasStarted;
}

// Unlike the editor slots, this setter and the two after it also write during play. A new offset
// moves the cameras only when PlaceEyes next runs.
void VRIXAbstractBehaviour::SetEditorValues(VRIXAbstractBehaviour* self, float offset)
{
    self->mCameraOffset = offset;
}
void VRIXAbstractBehaviour::SetAutoAdjustStereoCameraSkewing(VRIXAbstractBehaviour* self, bool setSkewing)
{
    self->mAutoAdjustStereoCameraSkewing = setSkewing;
}
// A value of zero or less isn't kept for long: the next CheckSceneScaleFactor replaces it with the
// device's default.
void VRIXAbstractBehaviour::SetSceneScaleFactor(VRIXAbstractBehaviour* self, float scale)
{
    self->mSceneScaleFactor = scale;
}

// During play the mode the camera reports as selected wins over the setting. The setting still
// answers outside play, and also during play when the camera reports no selection.
CameraDevice::CameraDeviceMode VRIXAbstractBehaviour::get_CameraDeviceMode(VRIXAbstractBehaviour* self)
{
    CameraDevice::CameraDeviceMode selected;
    // selected has no initial value, so it may be read only when GetSelectedVideoMode returned
    // true. The order of the && also keeps the camera untouched outside play.
    if (OrvexEngine::Application::get_isPlaying() && CameraDeviceImpl::GetSelectedVideoMode(Camera(), selected))
        return selected;
    return self->CameraDeviceModeSetting;
}

// During play the manager holds the live mode and the field keeps just the scene's setting, which
// Start copies into the manager. The setter and the world centre's accessors follow the same
// split.
VRIXManager::WorldCenterMode VRIXAbstractBehaviour::get_WorldCenterModeSetting(VRIXAbstractBehaviour* self)
{
    return OrvexEngine::Application::get_isPlaying() ? VRIXManagerImpl::get_WorldCenterMode(ManagerOfTheKit())
                                                     : self->mWorldCenterMode;
}
// The two branches have different static types, so the first is cast to the common base to give
// the conditional one type.
OrvexEngine::MonoBehaviour* VRIXAbstractBehaviour::get_WorldCenter(VRIXAbstractBehaviour* self)
{
    return OrvexEngine::Application::get_isPlaying()
               ? static_cast<OrvexEngine::MonoBehaviour*>(VRIXManagerImpl::get_WorldCenter(ManagerOfTheKit()))
               : self->mWorldCenter;
}
// A change made during play goes to the manager only, so the scene's own setting keeps its value.
void VRIXAbstractBehaviour::SetWorldCenterMode(VRIXAbstractBehaviour* self, VRIXManager::WorldCenterMode value)
{
    if (OrvexEngine::Application::get_isPlaying())
        VRIXManagerImpl::set_WorldCenterMode(ManagerOfTheKit(), value);
    else
        self->mWorldCenterMode = value;
}
void VRIXAbstractBehaviour::SetWorldCenter(VRIXAbstractBehaviour* self, OrvexEngine::MonoBehaviour* trackable)
{
    // Null passes the check on purpose: it clears the world centre. A trackable of another class
    // is refused, and the former centre stays in place.
    if (trackable != nullptr && !mrt::ClassIsSubclassOf(trackable->klass, &WorldCenterTrackableBehaviour::kClassDef))
    {
        OrvexEngine::Debug::LogError(
            mrt::StringNew("VRIXAbstractBehaviour.SetWorldCenter: TrackableBehaviour is not a "
                           "WorldCenterTrackableBehaviour. Cannot set as world center."));
        return;
    }
    if (OrvexEngine::Application::get_isPlaying())
        VRIXManagerImpl::set_WorldCenter(ManagerOfTheKit(), static_cast<TrackableBehaviour*>(trackable));
    else
        self->mWorldCenter = trackable;
}

// Brings up the camera, then the trackers asked for, then the projection. Start calls it with both
// trackers, while OnEnable and the resume path pass what was running before the stop.
bool VRIXAbstractBehaviour::StartVRIX(VRIXAbstractBehaviour* self, bool startObjectTracker, bool startMarkerTracker)
{
    Log("StartVRIX");
    // The steps depend on each other and run in this order, and the || stops at the first that
    // fails. The method then returns before any tracker is started and leaves mHasStarted as it
    // was.
    if (!CameraDeviceImpl::Init(Camera(), self->CameraDirection) ||
        !CameraDeviceImpl::SelectVideoMode(Camera(), get_CameraDeviceMode(self)) || !CameraDeviceImpl::Start(Camera()))
        return false;
    // A tracker that was never created, or has been removed since, comes back null and is passed
    // over, so a request for it doesn't make the start fail.
    TrackerManager* trackers = TrackerManager::get_Instance();
    if (startMarkerTracker)
        if (Tracker* tracker = TrackerManager::GetTracker<MarkerTracker>(trackers))
            tracker->Start();
    if (startObjectTracker)
        if (Tracker* tracker = TrackerManager::GetTracker<ObjectTracker>(trackers))
            tracker->Start();
    // On the first start Update hasn't measured the view yet. With view sides of zero ApplyMatrix
    // leaves the matrix unscaled; Update applies it again once the renderer is dirty or the
    // orientation changes.
    UpdateProjection(self, SurfaceUtilities::GetSurfaceOrientation());
    self->mHasStarted = true;
    return true;
}

// Undoes StartVRIX in reverse: trackers first, then the camera that feeds them, then the video
// background. Callers that want to restore the trackers must note their state before this call.
bool VRIXAbstractBehaviour::StopVRIX(VRIXAbstractBehaviour* self)
{
    // Cleared before anything else, so the kit counts as stopped even when the camera then fails
    // to stop.
    self->mHasStarted = false;
    Log("StopVRIX");
    TrackerManager* trackers = TrackerManager::get_Instance();
    if (Tracker* tracker = TrackerManager::GetTracker<MarkerTracker>(trackers))
        tracker->Stop();
    if (Tracker* tracker = TrackerManager::GetTracker<ObjectTracker>(trackers))
        tracker->Stop();
    // Read back while the camera is still initialised, so that the next StartVRIX opens the camera
    // facing the way that was in use.
    self->CameraDirection = CameraDeviceImpl::GetCameraDirection(Camera());
    // Deinit is tried only after Stop has succeeded. When either fails, the background
    // configuration is left in place.
    if (!CameraDeviceImpl::Stop(Camera()) || !CameraDeviceImpl::Deinit(Camera()))
        return false;
    VRIXRendererImpl::ClearVideoBackgroundConfig(VRIXRenderer::get_InternalInstance());
    return true;
}


// A late subscriber isn't left waiting: if Start has already failed, the callback runs at once
// with the stored error. It's also added to the list, and a null callback is never invoked.
void VRIXAbstractBehaviour::RegisterVRIXInitErrorCallback(VRIXAbstractBehaviour* self, InitErrorAction* callback)
{
    AddCallback(self->mOnVRIXInitError, callback);
    if (self->mFailedToInitialize && callback != nullptr)
        InitErrorAction::Invoke(callback, self->mInitError);
}
void VRIXAbstractBehaviour::UnregisterVRIXInitErrorCallback(VRIXAbstractBehaviour* self, InitErrorAction* callback)
{
    RemoveCallback(self->mOnVRIXInitError, callback);
}
// Once Start has completed, a new callback runs straight away as well as being kept.
// mHasStartedOnce isn't reset by a stop, so this holds while the kit is paused or disabled too.
void VRIXAbstractBehaviour::RegisterVRIXInitializedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    AddCallback(self->mOnVRIXInitialized, callback);
    if (self->mHasStartedOnce && callback != nullptr)
        VRIXAction::Invoke(callback);
}
void VRIXAbstractBehaviour::UnregisterVRIXInitializedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    RemoveCallback(self->mOnVRIXInitialized, callback);
}
// Follows the same rule as the initialised callback: it's called at once when Start is already
// complete.
void VRIXAbstractBehaviour::RegisterVRIXStartedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    AddCallback(self->mOnVRIXStarted, callback);
    if (self->mHasStartedOnce && callback != nullptr)
        VRIXAction::Invoke(callback);
}
void VRIXAbstractBehaviour::UnregisterVRIXStartedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    RemoveCallback(self->mOnVRIXStarted, callback);
}
// This event recurs, so there's nothing to catch up on: the callback first runs with the next
// frame that updates the trackables. The render and pause callbacks below are also added without
// an immediate call.
void VRIXAbstractBehaviour::RegisterTrackablesUpdatedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    AddCallback(self->mOnTrackablesUpdated, callback);
}
void VRIXAbstractBehaviour::UnregisterTrackablesUpdatedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    RemoveCallback(self->mOnTrackablesUpdated, callback);
}
void VRIXAbstractBehaviour::RegisterRenderOnUpdateCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    AddCallback(self->mRenderOnUpdate, callback);
}
void VRIXAbstractBehaviour::UnregisterRenderOnUpdateCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    RemoveCallback(self->mRenderOnUpdate, callback);
}
// The bool passed is true when the app pauses and false when it resumes. A callback added during a
// pause isn't told of that pause, only of the resume that follows.
void VRIXAbstractBehaviour::RegisterOnPauseCallback(VRIXAbstractBehaviour* self, PauseAction* callback)
{
    AddCallback(self->mOnPause, callback);
}
void VRIXAbstractBehaviour::UnregisterOnPauseCallback(VRIXAbstractBehaviour* self, PauseAction* callback)
{
    RemoveCallback(self->mOnPause, callback);
}

// The handler must implement ITrackerEventHandler, since its slots are looked up without a check
// here. Nothing tests for duplicates, so a handler added twice is told twice.
void VRIXAbstractBehaviour::RegisterTrackerEventHandler(VRIXAbstractBehaviour* self, mrt::Object* handler)
{
    mrt::ListAdd(self->mTrackerEventHandlers, handler);
    // While the kit runs, the round of OnInitialized calls made by Start is usually over, so the
    // newcomer gets its own call here.
    if (self->mHasStarted)
        mrt::Slots<ITrackerEventHandler::Slots>(handler, &ITrackerEventHandler::kClassDef).OnInitialized(handler);
}
// The result comes from RemoveFirst. As its name has it, one entry goes per call, so a handler
// registered twice needs two calls.
bool VRIXAbstractBehaviour::UnregisterTrackerEventHandler(VRIXAbstractBehaviour* self, mrt::Object* handler)
{
    return RemoveFirst(self->mTrackerEventHandlers, handler);
}
void VRIXAbstractBehaviour::RegisterVideoBgEventHandler(VRIXAbstractBehaviour* self, mrt::Object* handler)
{
    mrt::ListAdd(self->mVideoBgEventHandlers, handler);
}
bool VRIXAbstractBehaviour::UnregisterVideoBgEventHandler(VRIXAbstractBehaviour* self, mrt::Object* handler)
{
    return RemoveFirst(self->mVideoBgEventHandlers, handler);
}

// The slots are looked up for each handler, because each may be of a different class. The handler
// is then passed as the first argument, which stands for its own self.
void VRIXAbstractBehaviour::NotifyTrackersInitialized(VRIXAbstractBehaviour* self)
{
    ForEachHandler(self->mTrackerEventHandlers, [](mrt::Object* handler) {
        mrt::Slots<ITrackerEventHandler::Slots>(handler, &ITrackerEventHandler::kClassDef).OnInitialized(handler);
    });
}
// Runs only in frames where the manager took in new state, and before the mOnTrackablesUpdated
// callbacks.
void VRIXAbstractBehaviour::NotifyTrackablesUpdated(VRIXAbstractBehaviour* self)
{
    ForEachHandler(self->mTrackerEventHandlers, [](mrt::Object* handler) {
        mrt::Slots<ITrackerEventHandler::Slots>(handler, &ITrackerEventHandler::kClassDef).OnTrackablesUpdated(handler);
    });
}
// ConfigureVideoBackground calls this last, so handlers find the new configuration and
// mViewportRect already in place.
void VRIXAbstractBehaviour::NotifyVideoBackgroundConfigChanged(VRIXAbstractBehaviour* self)
{
    ForEachHandler(self->mVideoBgEventHandlers, [](mrt::Object* handler) {
        mrt::Slots<IVideoBackgroundEventHandler::Slots>(handler, &IVideoBackgroundEventHandler::kClassDef)
            .OnVideoBackgroundConfigChanged(handler);
    });
}

// ---- the life cycle

namespace
{
// A missing tracker counts as not running, so callers can save the result without a null check of
// their own.
bool IsRunning(Tracker* tracker)
{
    return tracker != nullptr && Tracker::get_IsActive(tracker);
}
OrvexEngine::Behaviour* AsBehaviour(VRIXAbstractBehaviour* self)
{
    return self;
}
// ScreenOrientation's names; Landscape shares LandscapeLeft's value.
const mrt::EnumMember kOrientationNames[] = {{"Unknown", 0},        {"Portrait", 1},       {"PortraitUpsideDown", 2},
                                             {"LandscapeLeft", 3},  {"LandscapeRight", 4}, {"AutoRotation", 5},
                                             {"Landscape", 3}};
// The camera's video-background component, null without a camera or one.
mrt::Object* VideoBackgroundOf(OrvexEngine::Object* camera)
{
    // This test comes before the cast and the component lookup, both of which need a real camera.
    if (!OrvexEngine::Object::op_Implicit(camera))
        return nullptr;
    return OrvexEngine::Component::GetComponentOfClass(static_cast<OrvexEngine::Component*>(camera),
                                                       &VideoBackgroundAbstractBehaviour::kClassDef);
}
}

// Brings the kit up once. A failed player start ends it early with the error stored; otherwise it
// sets up eyewear, trackers, cameras and manager, loads data sets, starts the camera and only then
// marks itself complete. Much of the order matters, because later steps read what earlier ones
// wrote.
void VRIXAbstractBehaviour::Start(VRIXAbstractBehaviour* self)
{
    // Set before anything can fail. Update uses it to tell a component whose Start ran from one
    // whose state was lost when scripts were reloaded.
    self->mStartHasBeenInvoked = true;
    KeepAliveAbstractBehaviour* keepAlive = KeepAliveAbstractBehaviour::get_Instance();
    // With the keep-alive option set, the camera object must outlast a scene change, or the kit
    // would be torn down along with the scene.
    if (OrvexEngine::Object::op_Implicit(keepAlive) && keepAlive->mKeepARCameraAlive)
        OrvexEngine::Object::DontDestroyOnLoad(OrvexEngine::Component::get_gameObject(self));
    IOrvexPlayer* player = OrvexPlayer::get_Instance();
    player->InitializePlatform();
    VRIXOrvexImpl::SetApplicationEnvironment();

    // The platform and the application environment are set up before this call. Its result decides
    // whether the rest of Start runs.
    const InitError error = player->Start();
    if (error != InitError::INIT_SUCCESS)
    {
        OrvexEngine::Debug::LogError(mrt::StringNew("VRIX initialization failed"));
        if (self->mOnVRIXInitError != nullptr)
            InitErrorAction::Invoke(self->mOnVRIXInitError, static_cast<int32_t>(error));
        self->mHasStarted = false;
        // The flag and the code are kept so that error callbacks registered later can still be
        // told. mHasStartedOnce stays false on this path, so OnEnable won't try to start the kit.
        self->mFailedToInitialize = true;
        self->mInitError = static_cast<int32_t>(error);
        return;
    }
    Log("VRIX initialization successful");

    InternalEyewear* eyewear = InternalEyewear::get_Instance();
    self->mIsEyewear = InternalEyewear::IsSupportedDeviceDetected(eyewear);
    if (self->mIsEyewear)
    {
        // Whether stereo can be switched on is left to Update, which asks the device each frame
        // until it has an answer.
        self->mNeedToCheckStereo = true;
        Log("Detected supported Eyewear device");
        // Through see-through glasses the user sees the world directly, so no camera image is
        // drawn. The eye offset also becomes zero, which makes PlaceEyes put both cameras at their
        // parent's origin.
        if (InternalEyewear::IsSeeThru(eyewear))
        {
            Log("Disabling video background rendering");
            self->mCameraOffset = 0;
            self->mRenderVideoBackground = false;
        }
        else
            self->mRenderVideoBackground = true;
        // All four automatic rotations are switched off before the orientation is set, so that the
        // screen keeps the one the device asks for.
        OrvexEngine::Screen::set_autorotateToPortrait(false);
        OrvexEngine::Screen::set_autorotateToPortraitUpsideDown(false);
        OrvexEngine::Screen::set_autorotateToLandscapeLeft(false);
        OrvexEngine::Screen::set_autorotateToLandscapeRight(false);
        OrvexEngine::Screen::set_orientation(InternalEyewear::GetScreenOrientation(eyewear));
        // The orientation is read back from the screen and not taken from the request, so the log
        // shows what is really in force.
        const std::string now = mrt::StringToUtf8(
            mrt::EnumToString(kOrientationNames, static_cast<int64_t>(OrvexEngine::Screen::get_orientation())));
        Log(("Set screen orientation for Eyewear to " + now).c_str());
    }

    TrackerManager* trackers = TrackerManager::get_Instance();
    // Existing trackers are kept. Only a missing one is created, so a tracker that was set up
    // before Start isn't initialised twice.
    if (TrackerManager::GetTracker<MarkerTracker>(trackers) == nullptr)
        TrackerManager::InitTracker<MarkerTracker>(trackers);
    if (TrackerManager::GetTracker<ObjectTracker>(trackers) == nullptr)
        TrackerManager::InitTracker<ObjectTracker>(trackers);

    // Working copies of the two camera settings. ConfigureView may clear mRightCamera when stereo
    // isn't possible, while the settings keep what the scene gave them.
    self->mLeftCamera = self->mPrimaryCamera;
    self->mRightCamera = self->mSecondaryCamera;
    // Must run before the array below is made, since it decides whether the right camera survives.
    // With a dropped second camera the array gets one element, not two.
    ConfigureView(self);
    const bool stereo = self->mRightCamera != nullptr;
    self->mVideoBackgroundBehaviours = mrt::ArrayNew(&VideoBackgroundAbstractBehaviour::kClassDef, stereo ? 2 : 1);
    auto** backgrounds = reinterpret_cast<mrt::Object**>(mrt::ArrayData(self->mVideoBackgroundBehaviours));
    // An element may be null when the camera has no background component. ForEachVideoBackground
    // skips such elements, so no later code has to test for them.
    backgrounds[0] = VideoBackgroundOf(self->mLeftCamera);
    if (stereo)
        backgrounds[1] = VideoBackgroundOf(self->mRightCamera);

    OrvexEngine::Screen::set_sleepTimeout(-1);
    // Update applies this material each frame. Until Start gets here the field may be null, which
    // is why Update tests it.
    self->mClearMaterial = OrvexEngine::Material::New(OrvexEngine::Shader::Find(mrt::StringNew("Diffuse")));

    // The limits are handed over before the data sets load and the trackers start, so both happen
    // with them already set.
    VRIXOrvex::SetHint(VRIXHint::HINT_MAX_SIMULTANEOUS_IMAGE_TARGETS, self->MaxSimultaneousImageTargets);
    VRIXOrvex::SetHint(VRIXHint::HINT_MAX_SIMULTANEOUS_OBJECT_TARGETS, self->MaxSimultaneousObjectTargets);
    VRIXOrvex::SetHint(VRIXHint::HINT_DELAYED_LOADING_OBJECT_DATASETS, self->UseDelayedLoadingObjectTargets ? 1 : 0);

    StateManagerImpl::AssociateMarkerBehaviours(
        static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(trackers)));

    // A world centre of the wrong type is dropped here without a message:
    // the camera is then the origin.
    VRIXManagerImpl* manager = ManagerOfTheKit();
    // Mode, centre and camera transform are all given to the manager before its Init, after which
    // Update treats the kit as ready.
    VRIXManagerImpl::set_WorldCenterMode(manager, self->mWorldCenterMode);
    VRIXManagerImpl::set_WorldCenter(
        manager, self->mWorldCenter != nullptr &&
                         mrt::ClassIsSubclassOf(self->mWorldCenter->klass, &WorldCenterTrackableBehaviour::kClassDef)
                     ? static_cast<TrackableBehaviour*>(self->mWorldCenter)
                     : nullptr);
    VRIXManagerImpl::set_ARCameraTransform(manager, OrvexEngine::Component::get_transform(self));
    VRIXManagerImpl::Init(manager);

    // Listeners are told here while the data sets aren't loaded and the camera isn't running yet.
    // They can still change settings that the next steps read.
    if (self->mOnVRIXInitialized != nullptr)
        VRIXAction::Invoke(self->mOnVRIXInitialized);

    auto* loader = static_cast<DataSetLoadAbstractBehaviour*>(
        OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&DataSetLoadAbstractBehaviour::kClassDef)));
    // A loader that is switched off in the scene is respected: its data sets aren't loaded here.
    if (OrvexEngine::Object::op_Implicit(loader) && OrvexEngine::Behaviour::get_enabled(loader))
        DataSetLoadAbstractBehaviour::LoadDatasets(loader);

    StartVRIX(self, true, true);
    CheckSceneScaleFactor(self);
    // Comes after StartVRIX, so handlers meet trackers that have been created and asked to start.
    // The started callbacks follow the handlers.
    NotifyTrackersInitialized(self);
    if (self->mOnVRIXStarted != nullptr)
        VRIXAction::Invoke(self->mOnVRIXStarted);
    // Set only at the end. Until then OnEnable does nothing, which keeps it from starting the
    // camera a second time while this method is still at work.
    self->mHasStartedOnce = true;
    // In play mode the projection is made again for portrait, over the one StartVRIX made. If the
    // surface reports another orientation, the next Update sees the difference and corrects it.
    if (VRIXRuntimeUtilities::IsPlayMode())
        UpdateProjection(self, OrvexEngine::ScreenOrientation::Portrait);
}

// One frame: remove trackers, follow the editor's settings, update the view and projection, settle
// stereo, then take in tracking state and tell the listeners. Everything after the initialised
// check is skipped until Start has set up the manager.
void VRIXAbstractBehaviour::Update(VRIXAbstractBehaviour* self)
{
    // Done before the rest of the frame, so no later step works with a tracker that is about to
    // go.
    DeinitRequestedTrackers(self);
    UpdateView(self);
    VRIXManagerImpl* manager = ManagerOfTheKit();
    if (!VRIXManagerImpl::get_Initialized(manager))
    {
        if (VRIXRuntimeUtilities::IsPlayMode() && !self->mStartHasBeenInvoked)
        {
            // Scripts reloaded while playing: the kit's state is gone.
            OrvexEngine::Debug::LogWarning(mrt::StringNew("Scripts have been recompiled during Play mode, need to restart!"));
            VRIXWrapper::Create();
        }
        return;
    }
    OrvexPlayer::get_Instance()->Update();
    const OrvexEngine::ScreenOrientation orientation = SurfaceUtilities::GetSurfaceOrientation();
    // Measures the view first, because ConfigureVideoBackground and ApplyMatrix both work from the
    // sides stored here.
    CheckForSurfaceChanges(self);
    CameraDeviceImpl* camera = Camera();
    // Nothing is recomputed in a quiet frame. The work is done when the renderer reports a change
    // or the orientation differs from the one the last projection was made for, and then only if
    // the camera is ready.
    if (CameraDeviceImpl::get_CameraReady(camera) &&
        (VRIXOrvex::IsRendererDirty() || orientation != self->mProjectionOrientation))
    {
        // Must come before UpdateProjection, which scales the matrices by the mViewportRect set
        // here. Passing false keeps the reflection already in force.
        ConfigureVideoBackground(self, false);
        UpdateProjection(self, orientation);
        // Cleared only after both have used the change; otherwise the same work would be done
        // again in the next frame.
        CameraDeviceImpl::ResetDirtyFlag(camera);
    }
    if (self->mNeedToCheckStereo)
    {
        InternalEyewear* eyewear = InternalEyewear::get_Instance();
        // The check repeats each frame until the device is capable of stereo but doesn't have it
        // on. Then it's settled for good, so the warning about a single camera appears once and
        // not each frame.
        if (InternalEyewear::IsStereoCapable(eyewear) && !InternalEyewear::IsStereoEnabled(eyewear))
        {
            if (self->mSecondaryCamera != nullptr)
            {
                Log("Detecting stereo camera setup, setting stereo mode.");
                InternalEyewear::SetStereo(eyewear, true);
            }
            else
                OrvexEngine::Debug::LogWarning(
                    mrt::StringNew("Device is a stereo capable eyewear device, but only one camera has been set up."));
            self->mNeedToCheckStereo = false;
        }
    }
    if (self->mClearMaterial != nullptr)
        OrvexEngine::Material::SetPass(self->mClearMaterial, 0);
    // A stopped kit (paused, disabled) hands no state to the behaviours: the
    // trackers' stop reported every target lost, and that stays the last
    // change until the kit runs again. (Without the kit the scene alone is
    // tracked, started or not.)
    if (!self->mHasStarted && VRIXRuntimeUtilities::IsVRIXEnabled())
        VRIXManagerImpl::DropStoppedKitsState(manager, self->mProjectionOrientation);
    else if (VRIXManagerImpl::Update(manager, self->mProjectionOrientation))
    {
        // The manager took in a new frame, so the camera is delivering and any recovery counts as
        // done. When it took in none, the else branch below asks the helper to try.
        IOSCamRecoveringHelper::SetSuccessfullyRecovered();
        ResetBackgroundPlane(self, false);
        // The manager has already updated the trackables, so handlers and the depth computed next
        // both see this frame's state.
        NotifyTrackablesUpdated(self);
        UpdateStereoDepth(self);
        if (self->mOnTrackablesUpdated != nullptr)
            VRIXAction::Invoke(self->mOnTrackablesUpdated);
    }
    else
        IOSCamRecoveringHelper::TryToRecover();
    // Runs in each frame that gets past the initialised check, whether or not the trackables
    // changed or the kit is running.
    if (self->mRenderOnUpdate != nullptr)
        VRIXAction::Invoke(self->mRenderOnUpdate);
}

// The request is only noted. The tracker stays usable until the next Update begins, so a caller
// may ask from inside a callback without pulling the tracker away from code still using it.
void VRIXAbstractBehaviour::RequestDeinitTrackerNextFrame(VRIXAbstractBehaviour* self, const mrt::ClassDef* trackerType)
{
    mrt::ListAdd(self->mTrackersRequestedToDeinit, mrt::TypeObjectOf(trackerType));
}

// Removes trackers with the kit stopped around the work. Switching the component off lets
// OnDisable note which trackers run and stop them; switching it on lets OnEnable start them again.
// Say both trackers run and the marker tracker is to go: both are noted, but StartVRIX finds no
// marker tracker and restarts only the object tracker.
void VRIXAbstractBehaviour::DeinitRequestedTrackers(VRIXAbstractBehaviour* self)
{
    mrt::ListObject* requested = self->mTrackersRequestedToDeinit;
    // Without this test the component would be switched off and on in each frame, and the camera
    // restarted with it.
    if (mrt::ListCount(requested) == 0)
        return;
    OrvexEngine::Behaviour::set_enabled(AsBehaviour(self), false);
    TrackerManager* trackers = TrackerManager::get_Instance();
    // The count is read on each pass, so a request added while the loop runs is handled too.
    for (int32_t i = 0; i < mrt::ListCount(requested); ++i)
    {
        const mrt::ClassDef* type = mrt::ClassFromTypeObject(mrt::ListGet(requested, i));
        // Classes are told apart by the address of their definition, so a subclass of a known
        // tracker would count as unknown and log the error.
        if (type == &ObjectTracker::kClassDef)
            TrackerManager::DeinitTracker<ObjectTracker>(trackers);
        else if (type == &MarkerTracker::kClassDef)
            TrackerManager::DeinitTracker<MarkerTracker>(trackers);
        else if (type == &TextTracker::kClassDef)
            TrackerManager::DeinitTracker<TextTracker>(trackers);
        else if (type == &SmartTerrainTracker::kClassDef)
        {
            // The builder belongs to the tracker and is reached through it, so it must be shut
            // down first. A tracker already gone is passed over.
            if (auto* terrain =
                    static_cast<SmartTerrainTrackerImpl*>(TrackerManager::GetTracker<SmartTerrainTracker>(trackers)))
            {
                SmartTerrainBuilderImpl::Deinit(SmartTerrainTrackerImpl::get_SmartTerrainBuilder(terrain));
                TrackerManager::DeinitTracker<SmartTerrainTracker>(trackers);
            }
        }
        else
            OrvexEngine::Debug::LogError(mrt::StringNew("Could not deinitialize tracker. Unknown tracker type."));
    }
    OrvexEngine::Behaviour::set_enabled(AsBehaviour(self), true);
    mrt::ListClear(requested);
}

// When the component is first enabled, Start hasn't completed, so this does nothing and leaves the
// first start to Start. After that it restarts only the trackers that ran when the component was
// disabled.
void VRIXAbstractBehaviour::OnEnable(VRIXAbstractBehaviour* self)
{
    if (VRIXManagerImpl::get_Initialized(ManagerOfTheKit()) && self->mHasStartedOnce)
        StartVRIX(self, self->mObjectTrackerWasActiveBeforeDisabling, self->mMarkerTrackerWasActiveBeforeDisabling);
}

void VRIXAbstractBehaviour::OnDisable(VRIXAbstractBehaviour* self)
{
    TrackerManager* trackers = TrackerManager::get_Instance();
    // Noted before StopVRIX, which stops both trackers; read afterwards, the flags would both be
    // false and OnEnable would start neither.
    self->mObjectTrackerWasActiveBeforeDisabling = IsRunning(TrackerManager::GetTracker<ObjectTracker>(trackers));
    self->mMarkerTrackerWasActiveBeforeDisabling = IsRunning(TrackerManager::GetTracker<MarkerTracker>(trackers));
    StopVRIX(self);
    ResetBackgroundPlane(self, true);
}

// Pausing tells the listeners, notes the state, stops the kit and then pauses the player. Resuming
// goes the other way round: player, kit, listeners. The listeners thus hear of both changes while
// the kit is still, or again, in its running state.
void VRIXAbstractBehaviour::OnApplicationPause(VRIXAbstractBehaviour* self, bool pause)
{
    if (VRIXRuntimeUtilities::IsPlayMode())
        return;
    IOrvexPlayer* player = OrvexPlayer::get_Instance();
    if (pause)
    {
        if (self->mOnPause != nullptr)
            PauseAction::Invoke(self->mOnPause, true);
        TrackerManager* trackers = TrackerManager::get_Instance();
        // Kept apart from the flags that OnDisable uses, so a pause while the component is
        // disabled doesn't overwrite what OnEnable needs.
        self->mObjectTrackerWasActiveBeforePause = IsRunning(TrackerManager::GetTracker<ObjectTracker>(trackers));
        self->mMarkerTrackerWasActiveBeforePause = IsRunning(TrackerManager::GetTracker<MarkerTracker>(trackers));
        // A disabled component has already stopped the kit in OnDisable. It's therefore not
        // stopped again here, and the resume path won't start it.
        self->mWasEnabledBeforePause = OrvexEngine::Behaviour::get_enabled(AsBehaviour(self));
        if (self->mWasEnabledBeforePause)
            StopVRIX(self);
        // Clears the colour to opaque black, so the last camera image doesn't stay on screen
        // during the pause.
        OrvexEngine::GL::Clear(false, true, OrvexEngine::Color{0, 0, 0, 1});
        player->OnPause();
        return;
    }
    player->OnResume();
    // The trackers are restored to what they were before the pause. The helper hears of the resume
    // only when the camera really started again.
    if (self->mWasEnabledBeforePause &&
        StartVRIX(self, self->mObjectTrackerWasActiveBeforePause, self->mMarkerTrackerWasActiveBeforePause))
        IOSCamRecoveringHelper::SetHasJustResumed();
    ResetBackgroundPlane(self, true);
    if (self->mOnPause != nullptr)
        PauseAction::Invoke(self->mOnPause, false);
}

// Takes the kit down in stages: contents of the trackers, the trackers' work, the manager, the
// trackers themselves, then the player. Each pointer is fetched once and tested, since any tracker
// may be missing.
void VRIXAbstractBehaviour::OnDestroy(VRIXAbstractBehaviour*)
{
    TrackerManager* trackers = TrackerManager::get_Instance();
    StateManagerImpl::ClearTrackableBehaviours(static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(trackers)));
    auto* objects = static_cast<ObjectTrackerImpl*>(TrackerManager::GetTracker<ObjectTracker>(trackers));
    if (objects != nullptr)
    {
        // The data sets go before the tracker is stopped and long before it's removed, since the
        // tracker object is what destroys them.
        ObjectTrackerImpl::DestroyAllDataSets(objects, false);
        static_cast<Tracker*>(objects)->Stop();
    }
    auto* markers = static_cast<MarkerTrackerImpl*>(TrackerManager::GetTracker<MarkerTracker>(trackers));
    if (markers != nullptr)
    {
        MarkerTrackerImpl::DestroyAllMarkers(markers, false);
        static_cast<Tracker*>(markers)->Stop();
    }
    Tracker* text = TrackerManager::GetTracker<TextTracker>(trackers);
    if (text != nullptr)
        text->Stop();
    auto* terrain = static_cast<SmartTerrainTrackerImpl*>(TrackerManager::GetTracker<SmartTerrainTracker>(trackers));
    if (terrain != nullptr)
        static_cast<Tracker*>(terrain)->Stop();
    // Placed between stopping and removing the trackers: the manager shuts down while they still
    // exist but no longer work.
    VRIXManagerImpl::Deinit(ManagerOfTheKit());
    if (markers != nullptr)
        TrackerManager::DeinitTracker<MarkerTracker>(trackers);
    if (objects != nullptr)
        TrackerManager::DeinitTracker<ObjectTracker>(trackers);
    if (text != nullptr)
        TrackerManager::DeinitTracker<TextTracker>(trackers);
    if (terrain != nullptr)
    {
        // The builder is reached through the tracker, so this has to precede the tracker's
        // removal, just as in DeinitRequestedTrackers.
        SmartTerrainBuilderImpl::Deinit(SmartTerrainTrackerImpl::get_SmartTerrainBuilder(terrain));
        TrackerManager::DeinitTracker<SmartTerrainTracker>(trackers);
    }
    IOrvexPlayer* player = OrvexPlayer::get_Instance();
    // The player goes last, because Start brought it up before everything else. Dispose comes
    // after OnDestroy and ends its use here.
    player->OnDestroy();
    player->Dispose();
}

// Start, Update, pause and destroy each ask OrvexPlayer for its instance anew. To have a player
// handle the whole life cycle, set it before Start. The cast is unchecked, so the object must
// implement IOrvexPlayer.
void VRIXAbstractBehaviour::SetOrvexPlayerImplementation(VRIXAbstractBehaviour*, mrt::Object* implementation)
{
    OrvexPlayer::SetImplementation(static_cast<IOrvexPlayer*>(implementation));
}

namespace
{
using OrvexEngine::Matrix4x4;
using OrvexEngine::Rect;

// The camera fields hold plain engine objects, and this cast doesn't check them. Callers test with
// Exists first.
OrvexEngine::Camera* AsCamera(OrvexEngine::Object* camera)
{
    return static_cast<OrvexEngine::Camera*>(camera);
}
bool Exists(OrvexEngine::Object* object)
{
    return OrvexEngine::Object::op_Implicit(object);
}
int32_t PixelWidth(OrvexEngine::Object* camera)
{
    return OrvexCameraExtensions::GetPixelWidthInt(AsCamera(camera));
}
int32_t PixelHeight(OrvexEngine::Object* camera)
{
    return OrvexCameraExtensions::GetPixelHeightInt(AsCamera(camera));
}
// factor x width, held in range (a doubled huge side stays the largest int).
int32_t Times(int32_t factor, int32_t width)
{
    // The product is formed in 64 bits and then clamped. For example, 2 x 1,500,000,000 gives
    // 3,000,000,000, which becomes 2,147,483,647 where a 32-bit product would overflow.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t(factor) * width, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}
template<class F>
void ForEachVideoBackground(VRIXAbstractBehaviour* self, F&& call)
{
    // The array is made in Start, so before that a call has no effect. Null elements and
    // components that no longer exist are skipped.
    mrt::Array* backgrounds = self->mVideoBackgroundBehaviours;
    if (backgrounds == nullptr)
        return;
    auto** items = reinterpret_cast<mrt::Object**>(mrt::ArrayData(backgrounds));
    for (int64_t i = 0; i < mrt::ArrayLength(backgrounds); ++i)
        if (Exists(static_cast<OrvexEngine::Object*>(items[i])))
            call(static_cast<VideoBackgroundAbstractBehaviour*>(items[i]));
}
void PlaceEyes(VRIXAbstractBehaviour* self)
{
    // Each eye gets half the offset, to either side of the parent. An offset of 0.06 puts the left
    // camera at -0.03 and the right at 0.03. Both cameras must exist, which the two callers check.
    OrvexEngine::Transform::set_localPosition(
        OrvexEngine::Component::get_transform(static_cast<OrvexEngine::Component*>(self->mLeftCamera)),
        OrvexEngine::Vector3{-0.5f * self->mCameraOffset, 0, 0});
    OrvexEngine::Transform::set_localPosition(
        OrvexEngine::Component::get_transform(static_cast<OrvexEngine::Component*>(self->mRightCamera)),
        OrvexEngine::Vector3{0.5f * self->mCameraOffset, 0, 0});
}
// Shows or hides every background plane under the AR camera.
void EnableBackgroundPlanes(VRIXAbstractBehaviour* self, bool enabled)
{
    // Searched anew on each call, so planes added since the last one are found too. UpdateView
    // therefore calls this only when the setting changes.
    mrt::Array* planes =
        OrvexEngine::Component::GetComponentsInChildrenOfClass(self, &BackgroundPlaneAbstractBehaviour::kClassDef);
    auto** items = reinterpret_cast<OrvexEngine::Component**>(mrt::ArrayData(planes));
    for (int64_t i = 0; i < mrt::ArrayLength(planes); ++i)
        VRIXAbstractBehaviour::EnableObjectRenderer(OrvexEngine::Component::get_gameObject(items[i]), enabled);
}
}

// Passes the request on to each video background. With video rendering off, as on see-through
// glasses, there are no planes to reset and the call has no effect.
void VRIXAbstractBehaviour::ResetBackgroundPlane(VRIXAbstractBehaviour* self, bool disable)
{
    if (self->mVideoBackgroundBehaviours == nullptr || !self->mRenderVideoBackground)
        return;
    ForEachVideoBackground(self, [disable](VideoBackgroundAbstractBehaviour* background) {
        VideoBackgroundAbstractBehaviour::ResetBackgroundPlane(background, disable);
    });
}

// Covers the view with the camera image at its own aspect ratio, centred.
// A zero side of the view or the video mode leaves everything as it was:
// the ratios would divide by zero and the infinities would not fit an int.
void VRIXAbstractBehaviour::ConfigureVideoBackground(VRIXAbstractBehaviour* self, bool forceReflectionSetting)
{
    VRIXRendererImpl* renderer = VRIXRenderer::get_InternalInstance();
    // The present configuration is read first, because its reflection and its unused field are
    // carried over into the new one.
    const VideoBGCfgData config = VRIXRendererImpl::GetVideoBackgroundConfig(renderer);
    const VideoModeData mode = CameraDeviceImpl::GetVideoMode(Camera(), get_CameraDeviceMode(self));
    const int32_t vw = self->mViewPortWidth;
    const int32_t vh = self->mViewPortHeight;
    if (vw <= 0 || vh <= 0 || mode.width <= 0 || mode.height <= 0)
        return;
    set_VideoBackGroundMirrored(self, config.reflection == kReflectionOn);
    int32_t reflection = config.reflection;
    const bool editor = OrvexEngine::Application::get_isEditor();
    // MirrorVideoBackground takes effect only outside the editor and when the caller forces it.
    // The call from Update doesn't, so a plain change of view size keeps the reflection as it is.
    if (!editor && forceReflectionSetting)
        reflection = self->MirrorVideoBackground;

    const float cw = float(mode.width);
    const float ch = float(mode.height);
    int32_t width;
    int32_t height;
    // The image is fitted to the view's width, and enlarged to its height if that falls short. A
    // 640x480 image in a 1920x1080 view becomes 1920x1440. A 1280x720 image in a 1024x768 view
    // would be 576 high, so it's fitted by height to about 1365x768.
    if (editor || vw > vh)
    {
        width = vw;
        height = orvex::platform::SaturatingCast<int32_t>(ch * (float(vw) / cw));
        if (height < vh)
        {
            height = vh;
            width = orvex::platform::SaturatingCast<int32_t>(float(vh) * (cw / ch));
        }
    }
    else
    {
        // In an upright or square view the image is turned, so its height ch runs across the view.
        // A 640x480 image in a 1080x1920 view becomes 1440x1920. If the width falls short, as for
        // 1280x720 in 1000x1200, where it'd be 675, the image is fitted by width to 1000 by about
        // 1778.
        width = orvex::platform::SaturatingCast<int32_t>(ch * (float(vh) / cw));
        height = vh;
        if (width < vw)
        {
            width = vw;
            height = orvex::platform::SaturatingCast<int32_t>(float(vw) * (cw / ch));
        }
    }
    // Makes sure the factor is positive before it's multiplied in. An unset factor of zero would
    // shrink the image to nothing.
    CheckSceneScaleFactor(self);
    width = orvex::platform::SaturatingCast<int32_t>(float(width) * self->mSceneScaleFactor);
    height = orvex::platform::SaturatingCast<int32_t>(float(height) * self->mSceneScaleFactor);

    VideoBGCfgData applied{};
    applied.enabled = 1;
    applied.synchronous = 0;
    applied.position = Vec2I{0, 0};
    // A position of zero goes with a size that may exceed the view. For 1920x1440 in a 1920x1080
    // view, the rectangle stored below starts at y = (1080 - 1440) / 2 = -180, so equal strips are
    // cut off above and below.
    applied.size = Vec2I{width, height};
    applied.reflection = reflection;
    applied.unused = config.unused;
    VRIXRendererImpl::SetVideoBackgroundConfig(renderer, applied);
    // In 64 bits: a huge scale's sides never overflow the difference.
    self->mViewportRect = Rect{float((int64_t(vw) - width) / 2), float((int64_t(vh) - height) / 2), float(width),
                               float(height)};
    NotifyVideoBackgroundConfigChanged(self);
}

// Replaces a factor that isn't positive with the device's default and logs it. Once replaced by a
// positive value it passes the test, so the message doesn't repeat each time the background is
// configured.
void VRIXAbstractBehaviour::CheckSceneScaleFactor(VRIXAbstractBehaviour* self)
{
    // Written as a test for "greater than zero", so a NaN fails it as well and is replaced.
    if (self->mSceneScaleFactor > 0)
        return;
    self->mSceneScaleFactor = InternalEyewear::GetDefaultSceneScale(InternalEyewear::get_Instance());
    // The shortest text that reads back as the same float, as the managed
    // runtime prints a float.
    char text[32];
    // The shortest form of a float fits well within 32 characters, so the error code needs no
    // test. to_chars writes no terminating zero, which is why the string is built from a start and
    // an end.
    const auto written = std::to_chars(text, text + sizeof(text), self->mSceneScaleFactor);
    Log(("Using default scene scale for device: " + std::string(text, written.ptr)).c_str());
}

// Settles whether two cameras are used and brings them into a known pose. Without stereo the right
// camera is removed and the left takes over its part of the screen. Start relies on the outcome
// when it sizes its array of backgrounds.
void VRIXAbstractBehaviour::ConfigureView(VRIXAbstractBehaviour* self)
{
    const bool left = Exists(self->mLeftCamera);
    bool right = Exists(self->mRightCamera);
    if (left && right)
        self->mIsStereoRendering = true;
    InternalEyewear* eyewear = InternalEyewear::get_Instance();
    // All three are needed: a known device, one that can do stereo, and two cameras in the scene.
    const bool stereo = InternalEyewear::IsSupportedDeviceDetected(eyewear) &&
                        InternalEyewear::IsStereoCapable(eyewear) && self->mIsStereoRendering;
    if (!stereo)
    {
        if (right)
        {
            OrvexEngine::Object::Destroy(
                OrvexEngine::Component::get_gameObject(static_cast<OrvexEngine::Component*>(self->mRightCamera)));
            // Start tests this field against null, so it's cleared by hand. The local flag is
            // cleared too, or the loop below would touch the camera being destroyed.
            self->mRightCamera = nullptr;
            right = false;
            if (left)
            {
                // In a side-by-side setup the left camera covers half the screen. Doubling its
                // width, say from 0.5 to 1, lets it fill the whole; x, y and height stay.
                const Rect former = OrvexEngine::Camera::get_rect(AsCamera(self->mLeftCamera));
                OrvexEngine::Camera::set_rect(AsCamera(self->mLeftCamera),
                                              Rect{former.x(), former.y(), 2 * former.width(), former.height()});
            }
        }
        // With one camera and no see-through display the camera image is the only view of the
        // world, so it's switched on.
        if (!InternalEyewear::IsSeeThru(eyewear))
            self->mRenderVideoBackground = true;
        self->mIsStereoRendering = false;
    }
    for (OrvexEngine::Object* eye : {left ? self->mLeftCamera : nullptr, right ? self->mRightCamera : nullptr})
    {
        if (eye == nullptr)
            continue;
        OrvexEngine::Transform* transform = OrvexEngine::Component::get_transform(static_cast<OrvexEngine::Component*>(eye));
        // Rotation and scale are reset, so the eyes differ only by the offset that PlaceEyes gives
        // them. A single camera keeps its position.
        OrvexEngine::Transform::set_localRotation(transform, OrvexEngine::Quaternion::identity());
        OrvexEngine::Transform::set_localScale(transform, OrvexEngine::Vector3{1, 1, 1});
    }
    if (left && right)
        PlaceEyes(self);
    EnableBackgroundPlanes(self, self->mRenderVideoBackground);
}

// Editing the eye offset or the web camera's render setting takes effect
// while playing. Without a web-camera component there is no setting to
// follow.
void VRIXAbstractBehaviour::UpdateView(VRIXAbstractBehaviour* self)
{
    // Outside the editor nobody edits these values during play, so the component lookup below is
    // spared in each frame.
    if (!OrvexEngine::Application::get_isEditor())
        return;
    if (Exists(self->mLeftCamera) && Exists(self->mRightCamera))
        PlaceEyes(self);
    auto* webCam = static_cast<WebCamAbstractBehaviour*>(
        OrvexEngine::Component::GetComponentOfClass(self, &WebCamAbstractBehaviour::kClassDef));
    // Also returns when the setting is unchanged, which is the usual case, so the planes are
    // searched only when there's something to switch.
    if (!Exists(webCam) || WebCamAbstractBehaviour::get_PlayModeRenderVideo(webCam) == self->mRenderVideoBackground)
        return;
    self->mRenderVideoBackground = WebCamAbstractBehaviour::get_PlayModeRenderVideo(webCam);
    EnableBackgroundPlanes(self, self->mRenderVideoBackground);
}

// Gives each camera its projection for the orientation. Stereo eyewear supplies a matrix for each
// eye; otherwise one matrix, made from the primary camera, serves both cameras.
void VRIXAbstractBehaviour::UpdateProjection(VRIXAbstractBehaviour* self, OrvexEngine::ScreenOrientation orientation)
{
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return;
    // Stored only when the kit is enabled. Update compares the surface's orientation with this
    // field to decide whether the projection is out of date.
    self->mProjectionOrientation = orientation;
    if (self->mIsEyewear && Exists(self->mLeftCamera) && Exists(self->mRightCamera))
    {
        InternalEyewear* eyewear = InternalEyewear::get_Instance();
        if (InternalEyewear::IsStereoCapable(eyewear))
        {
            ApplyMatrix(self, self->mLeftCamera,
                        InternalEyewear::GetProjectionMatrix(eyewear, InternalEyewear::EyeID::EYEID_LEFT, orientation));
            ApplyMatrix(self, self->mRightCamera,
                        InternalEyewear::GetProjectionMatrix(eyewear, InternalEyewear::EyeID::EYEID_RIGHT, orientation));
        }
        ProjectionMatricesUpdated(self);
        return;
    }
    // Without a primary camera there are no clip planes to build a matrix from. The orientation
    // has been stored all the same.
    if (!Exists(self->mPrimaryCamera))
        return;
    OrvexEngine::Camera* primary = AsCamera(self->mPrimaryCamera);
    // The clip planes come from the primary camera alone, so a secondary camera is drawn with them
    // as well.
    const Matrix4x4 m = VRIXOrvex::GetProjectionGL(OrvexEngine::Camera::get_nearClipPlane(primary),
                                                   OrvexEngine::Camera::get_farClipPlane(primary), orientation);
    ApplyMatrix(self, self->mPrimaryCamera, m);
    if (Exists(self->mSecondaryCamera))
        ApplyMatrix(self, self->mSecondaryCamera, m);
    ProjectionMatricesUpdated(self);
}

// The matrix is taken by value, so scaling it for one camera doesn't change the one that the
// caller applies to the next.
void VRIXAbstractBehaviour::ApplyMatrix(VRIXAbstractBehaviour* self, OrvexEngine::Object* cam, Matrix4x4 inputMatrix)
{
    // The matrix is scaled to match the enlarged camera image. See-through glasses show no such
    // image, so their matrix is used as it is.
    if (!InternalEyewear::IsSeeThru(InternalEyewear::get_Instance()))
    {
        // A zero view side (not measured yet) leaves the matrix alone rather
        // than make it infinite.
        const float vw = float(self->mViewPortWidth);
        const float vh = float(self->mViewPortHeight);
        // Elements 0 and 5 scale x and y. For a 1440x1920 image in a 1080x1920 view, element 0 is
        // multiplied by 1440 / 1080, about 1.33, and element 5 stays. Drawn content then grows by
        // as much as the image behind it.
        if (self->mViewportRect.width() != vw && vw != 0)
            inputMatrix.Set(0, inputMatrix.Get(0) * (self->mViewportRect.width() / vw));
        if (self->mViewportRect.height() != vh && vh != 0)
            inputMatrix.Set(5, inputMatrix.Get(5) * (self->mViewportRect.height() / vh));
    }
    OrvexEngine::Camera::set_projectionMatrix(AsCamera(cam), inputMatrix);
}

// New matrices have just replaced the old ones, so each background must apply its stereo depth to
// them again. This matters only when two cameras draw over a video background.
void VRIXAbstractBehaviour::ProjectionMatricesUpdated(VRIXAbstractBehaviour* self)
{
    if (!self->mIsStereoRendering || !self->mRenderVideoBackground)
        return;
    ForEachVideoBackground(self, [](VideoBackgroundAbstractBehaviour* background) {
        VideoBackgroundAbstractBehaviour::ApplyStereoDepthToMatrices(background);
    });
}

// Measures the view and passes a new size on, doing nothing while it stays the same. Update must
// call it before it configures the background, which returns early as long as a side is zero.
void VRIXAbstractBehaviour::CheckForSurfaceChanges(VRIXAbstractBehaviour* self)
{
    if (!Exists(self->mPrimaryCamera))
        return;
    // On stereo eyewear each camera covers half the width, so the whole view is twice the
    // primary's width: two cameras of 960 pixels give 1920.
    int32_t factor = 1;
    if (self->mIsEyewear && Exists(self->mSecondaryCamera))
        factor = InternalEyewear::IsStereoCapable(InternalEyewear::get_Instance()) ? 2 : 1;
    const int32_t h = PixelHeight(self->mPrimaryCamera);
    const int32_t w = PixelWidth(self->mPrimaryCamera);
    const int32_t width = Times(factor, w);
    if (self->mViewPortHeight == h && self->mViewPortWidth == width)
        return;
    self->mViewPortWidth = width;
    self->mViewPortHeight = h;
    // Compared against the sides just stored. As this is reached only after a change, a lasting
    // mismatch is logged once per change and not in each frame.
    if (Exists(self->mSecondaryCamera) &&
        (PixelHeight(self->mSecondaryCamera) != self->mViewPortHeight ||
         Times(factor, PixelWidth(self->mSecondaryCamera)) != self->mViewPortWidth))
        OrvexEngine::Debug::LogError(mrt::StringNew(
            "View port sizes of left and right camera are not identical. This is currently not supported by Vesprin!"));
    SurfaceUtilities::OnSurfaceChanged(self->mViewPortWidth, self->mViewPortHeight);
}

// Finds the nearest active trackable and gives its depth to the backgrounds, so that the two eyes'
// images can be skewed to fit it.
void VRIXAbstractBehaviour::UpdateStereoDepth(VRIXAbstractBehaviour* self)
{
    if (!self->mAutoAdjustStereoCameraSkewing || !self->mIsStereoRendering || !self->mRenderVideoBackground)
        return;
    // Infinity is the start of the minimum and also the result when no trackable is active.
    // Trackables at depths 2 and 0.5 give 0.5.
    float depth = std::numeric_limits<float>::infinity();
    OrvexEngine::Transform* own = OrvexEngine::Component::get_transform(self);
    mrt::ListObject* active = StateManagerImpl::GetActiveTrackableBehaviours(
        static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance())));
    for (int32_t i = 0; active != nullptr && i < mrt::ListCount(active); ++i)
    {
        auto* trackable = static_cast<OrvexEngine::Component*>(mrt::ListGet(active, i));
        // The list may hold a component that no longer exists, and asking such a one for its
        // transform must be avoided.
        if (!Exists(trackable))
            continue;
        const OrvexEngine::Vector3 world = OrvexEngine::Transform::get_position(OrvexEngine::Component::get_transform(trackable));
        // The position is brought into this object's own space, so z is the distance along its
        // viewing axis and not the straight-line distance.
        depth = std::min(depth, OrvexEngine::Transform::InverseTransformPoint(own, world).z);
    }
    ForEachVideoBackground(self, [depth](VideoBackgroundAbstractBehaviour* background) {
        VideoBackgroundAbstractBehaviour::SetStereoDepth(background, depth);
    });
}

// Switches each renderer found at or below the object and leaves the object itself active, so its
// other components go on working.
void VRIXAbstractBehaviour::EnableObjectRenderer(OrvexEngine::GameObject* go, bool enabled)
{
    if (!Exists(go))
        return;
    mrt::Array* renderers =
        OrvexEngine::GameObject::GetComponentsInChildrenOfClass(go, OrvexEngine::EngineClassShell<kRendererClassName>());
    auto** items = reinterpret_cast<mrt::Object**>(mrt::ArrayData(renderers));
    for (int64_t i = 0; i < mrt::ArrayLength(renderers); ++i)
        OrvexEngine::Renderer::set_enabled(static_cast<OrvexEngine::Renderer*>(items[i]), enabled);
}

// Asks the runtime utilities, whereas StartVRIX and Update take the orientation from
// SurfaceUtilities.
OrvexEngine::ScreenOrientation VRIXAbstractBehaviour::GetSurfaceOrientation(VRIXAbstractBehaviour*)
{
    return VRIXRuntimeUtilities::get_ScreenOrientation();
}

// The first background that exists gives the answer, and false is returned when there is none. One
// is enough, since the setter gives all of them the same value.
bool VRIXAbstractBehaviour::get_VideoBackGroundMirrored(VRIXAbstractBehaviour* self)
{
    bool mirrored = false;
    bool first = true;
    ForEachVideoBackground(self, [&](VideoBackgroundAbstractBehaviour* background) {
        // ForEachVideoBackground can't stop early, so the flag keeps a second background from
        // overwriting the first one's answer.
        if (first)
            mirrored = VideoBackgroundAbstractBehaviour::get_VideoBackGroundMirrored(background);
        first = false;
    });
    return mirrored;
}

// ConfigureVideoBackground calls this with the reflection it has just read from the renderer.
// Before Start has made the array, the value is dropped.
void VRIXAbstractBehaviour::set_VideoBackGroundMirrored(VRIXAbstractBehaviour* self, bool value)
{
    ForEachVideoBackground(self, [value](VideoBackgroundAbstractBehaviour* background) {
        VideoBackgroundAbstractBehaviour::set_VideoBackGroundMirrored(background, value);
    });
}
}

