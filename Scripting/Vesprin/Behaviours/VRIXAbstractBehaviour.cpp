#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"

#include <cstddef>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Behaviours/WorldCenterTrackableBehaviour.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
constexpr char kMonoBehaviourName[] = "MonoBehaviour";

void Log(const char* text)
{
    OrvexEngine::Debug::Log(mrt::StringNew(text));
}

VRIXManagerImpl* KitManager()
{
    return static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance());
}

CameraDeviceImpl* Camera()
{
    return static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance());
}

// The first occurrence of handler leaves the list (List.Remove).
bool RemoveFirst(mrt::ListObject* list, mrt::Object* handler)
{
    for (int32_t i = 0; list != nullptr && i < mrt::ListCount(list); ++i)
        if (mrt::ListGet(list, i) == handler)
        {
            mrt::ListRemoveAt(list, i);
            return true;
        }
    return false;
}

// Calls visit on each handler registered now. The copy is a managed list,
// so a handler that unregisters itself (and is then held by nothing else)
// stays alive to the end of the walk.
template<class Visit>
void ForEachHandler(mrt::ListObject* list, Visit&& visit)
{
    if (list == nullptr || mrt::ListCount(list) == 0)
        return;
    mrt::ListObject* snapshot = mrt::ListNew(&mrt::kObjectClass);
    for (int32_t i = 0; i < mrt::ListCount(list); ++i)
        mrt::ListAdd(snapshot, mrt::ListGet(list, i));
    for (int32_t i = 0; i < mrt::ListCount(snapshot); ++i)
        visit(mrt::ListGet(snapshot, i));
}

template<class D>
void Add(D*& field, D* callback)
{
    field = static_cast<D*>(OrvexEngine::CombineAs(field, callback, &D::kClassDef));
}
template<class D>
void Remove(D*& field, D* callback)
{
    field = static_cast<D*>(OrvexEngine::RemoveAs(field, callback, &D::kClassDef));
}

// An editor setter: the field changes only outside play.
template<auto Field, class V>
void SetWhileEditing(mrt::Object* self, V value)
{
    if (!OrvexEngine::Application::get_isPlaying())
        static_cast<VRIXAbstractBehaviour*>(self)->*Field = value;
}
template<auto Field>
auto Get(mrt::Object* self)
{
    return static_cast<VRIXAbstractBehaviour*>(self)->*Field;
}
using B = VRIXAbstractBehaviour;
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
const mrt::DispatchTable kBehaviourTables[] = {{&IEditorVRIXBehaviour::kClassDef, &kEditorSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kBehaviourInterfaces[] = {&IEditorVRIXBehaviour::kClassDef, nullptr};

constexpr mrt::ClassDef ActionClass(const char* name, const mrt::MethodDef* invoke)
{
    return mrt::ClassDef{.nameSpace = "System",
                         .name = name,
                         .parent = &mrt::kMulticastDelegateClass,
                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed | mrt::kTypeAttrScanUndescribedData,
                         .elementType = mrt::kTypeClass,
                         .instanceSize = sizeof(mrt::DelegateObject),
                         .methods = invoke,
                         .methodCount = 1,
                         .image = &kImage};
}
const mrt::MethodDef kActionInvoke =
    mrt::MethodWithoutCode<void()>("Invoke", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual);
const mrt::MethodDef kInitErrorActionInvoke =
    mrt::MethodWithoutCode<void(int32_t)>("Invoke", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual);
const mrt::MethodDef kPauseActionInvoke =
    mrt::MethodWithoutCode<void(bool)>("Invoke", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual);

const mrt::MethodDef kTrackerHandlerMethods[] = {
    mrt::MethodWithoutCode<void()>("OnInitialized", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual | mrt::kMethodAttrAbstract),
    mrt::MethodWithoutCode<void()>("OnTrackablesUpdated",
                                   mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual | mrt::kMethodAttrAbstract),
};
const mrt::MethodDef kVideoBgHandlerMethods[] = {mrt::MethodWithoutCode<void()>(
    "OnVideoBackgroundConfigChanged", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual | mrt::kMethodAttrAbstract)};

#define VRIX_BEHAVIOUR_FIELD(member, klass) VRIX_TYPED_FIELD(VRIXAbstractBehaviour, member, klass, kPrivate)
const mrt::FieldDef kBehaviourFields[] = {
    VRIX_BEHAVIOUR_FIELD(mCameraOffset, &mrt::kSingleClass),
    VRIX_BEHAVIOUR_FIELD(mAutoAdjustStereoCameraSkewing, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mSceneScaleFactor, &mrt::kSingleClass),
    VRIX_TYPED_FIELD(VRIXAbstractBehaviour, CameraDeviceModeSetting, &CameraDevice::kCameraDeviceModeClass, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(VRIXAbstractBehaviour, MaxSimultaneousImageTargets, &mrt::kInt32Class, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(VRIXAbstractBehaviour, MaxSimultaneousObjectTargets, &mrt::kInt32Class, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(VRIXAbstractBehaviour, UseDelayedLoadingObjectTargets, &mrt::kBooleanClass, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(VRIXAbstractBehaviour, CameraDirection, &CameraDevice::kCameraDirectionClass, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(VRIXAbstractBehaviour, MirrorVideoBackground, &mrt::kInt32Class, mrt::kFieldAttrPublic),
    VRIX_BEHAVIOUR_FIELD(mWorldCenterMode, &VRIXManager::kWorldCenterModeClass),
    VRIX_BEHAVIOUR_FIELD(mWorldCenter, &mrt::kObjectClass),
    VRIX_BEHAVIOUR_FIELD(mPrimaryCamera, &mrt::kObjectClass),
    VRIX_BEHAVIOUR_FIELD(mSecondaryCamera, &mrt::kObjectClass),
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
    VRIX_BEHAVIOUR_FIELD(mInitError, &mrt::kInt32Class),
    VRIX_BEHAVIOUR_FIELD(mHasStartedOnce, &mrt::kBooleanClass),
    VRIX_BEHAVIOUR_FIELD(mProjectionOrientation, &mrt::kInt32Class),
};
#undef VRIX_BEHAVIOUR_FIELD

const mrt::MethodDef kMethods[] = {
    mrt::InstanceMethod<&VRIXAbstractBehaviour::Ctor>(".ctor"),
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
const mrt::ClassDef VRIXAction::kClassDef = ActionClass("Action", &kActionInvoke);
const mrt::ClassDef InitErrorAction::kClassDef = ActionClass("Action`1[InitError]", &kInitErrorActionInvoke);
const mrt::ClassDef PauseAction::kClassDef = ActionClass("Action`1[Boolean]", &kPauseActionInvoke);

void VRIXAction::Invoke(VRIXAction* self)
{
    mrt::DelegateInvoke(self, nullptr);
}
void InitErrorAction::Invoke(InitErrorAction* self, int32_t error)
{
    void* arguments[1] = {&error};
    mrt::DelegateInvoke(self, arguments);
}
void PauseAction::Invoke(PauseAction* self, bool paused)
{
    void* arguments[1] = {&paused};
    mrt::DelegateInvoke(self, arguments);
}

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

void VRIXAbstractBehaviour::Ctor(VRIXAbstractBehaviour* self)
{
    self->mAutoAdjustStereoCameraSkewing = true;
    self->CameraDeviceModeSetting = CameraDevice::CameraDeviceMode::MODE_DEFAULT;
    self->MaxSimultaneousImageTargets = 1;
    self->MaxSimultaneousObjectTargets = 1;
    self->mWorldCenterMode = VRIXManager::WorldCenterMode::FIRST_TARGET;
    self->mTrackerEventHandlers = mrt::ListNew(&ITrackerEventHandler::kClassDef);
    self->mVideoBgEventHandlers = mrt::ListNew(&IVideoBackgroundEventHandler::kClassDef);
}

bool VRIXAbstractBehaviour::get_HasStarted(VRIXAbstractBehaviour* self)
{
    return self->mHasStarted;
}

void VRIXAbstractBehaviour::SetEditorValues(VRIXAbstractBehaviour* self, float offset)
{
    self->mCameraOffset = offset;
}
void VRIXAbstractBehaviour::SetAutoAdjustStereoCameraSkewing(VRIXAbstractBehaviour* self, bool setSkewing)
{
    self->mAutoAdjustStereoCameraSkewing = setSkewing;
}
void VRIXAbstractBehaviour::SetSceneScaleFactor(VRIXAbstractBehaviour* self, float scale)
{
    self->mSceneScaleFactor = scale;
}

CameraDevice::CameraDeviceMode VRIXAbstractBehaviour::get_CameraDeviceMode(VRIXAbstractBehaviour* self)
{
    CameraDevice::CameraDeviceMode selected;
    if (OrvexEngine::Application::get_isPlaying() && CameraDeviceImpl::GetSelectedVideoMode(Camera(), selected))
        return selected;
    return self->CameraDeviceModeSetting;
}

VRIXManager::WorldCenterMode VRIXAbstractBehaviour::get_WorldCenterModeSetting(VRIXAbstractBehaviour* self)
{
    return OrvexEngine::Application::get_isPlaying() ? VRIXManagerImpl::get_WorldCenterMode(KitManager())
                                                     : self->mWorldCenterMode;
}
OrvexEngine::MonoBehaviour* VRIXAbstractBehaviour::get_WorldCenter(VRIXAbstractBehaviour* self)
{
    return OrvexEngine::Application::get_isPlaying()
               ? static_cast<OrvexEngine::MonoBehaviour*>(VRIXManagerImpl::get_WorldCenter(KitManager()))
               : self->mWorldCenter;
}
void VRIXAbstractBehaviour::SetWorldCenterMode(VRIXAbstractBehaviour* self, VRIXManager::WorldCenterMode value)
{
    if (OrvexEngine::Application::get_isPlaying())
        VRIXManagerImpl::set_WorldCenterMode(KitManager(), value);
    else
        self->mWorldCenterMode = value;
}
void VRIXAbstractBehaviour::SetWorldCenter(VRIXAbstractBehaviour* self, OrvexEngine::MonoBehaviour* trackable)
{
    if (trackable != nullptr && !mrt::ClassIsSubclassOf(trackable->klass, &WorldCenterTrackableBehaviour::kClassDef))
    {
        OrvexEngine::Debug::LogError(
            mrt::StringNew("VRIXAbstractBehaviour.SetWorldCenter: TrackableBehaviour is not a "
                           "WorldCenterTrackableBehaviour. Cannot set as world center."));
        return;
    }
    if (OrvexEngine::Application::get_isPlaying())
        VRIXManagerImpl::set_WorldCenter(KitManager(), static_cast<WorldCenterTrackableBehaviour*>(trackable));
    else
        self->mWorldCenter = trackable;
}

bool VRIXAbstractBehaviour::StartVRIX(VRIXAbstractBehaviour* self, bool startObjectTracker, bool startMarkerTracker)
{
    Log("StartVRIX");
    if (!CameraDeviceImpl::Init(Camera(), self->CameraDirection) ||
        !CameraDeviceImpl::SelectVideoMode(Camera(), get_CameraDeviceMode(self)) || !CameraDeviceImpl::Start(Camera()))
        return false;
    TrackerManager* trackers = TrackerManager::get_Instance();
    if (startMarkerTracker)
        if (Tracker* tracker = TrackerManager::GetTracker<MarkerTracker>(trackers))
            tracker->Start();
    if (startObjectTracker)
        if (Tracker* tracker = TrackerManager::GetTracker<ObjectTracker>(trackers))
            tracker->Start();
    UpdateProjection(self, SurfaceUtilities::GetSurfaceOrientation());
    self->mHasStarted = true;
    return true;
}

bool VRIXAbstractBehaviour::StopVRIX(VRIXAbstractBehaviour* self)
{
    self->mHasStarted = false;
    Log("StopVRIX");
    TrackerManager* trackers = TrackerManager::get_Instance();
    if (Tracker* tracker = TrackerManager::GetTracker<MarkerTracker>(trackers))
        tracker->Stop();
    if (Tracker* tracker = TrackerManager::GetTracker<ObjectTracker>(trackers))
        tracker->Stop();
    self->CameraDirection = CameraDeviceImpl::GetCameraDirection(Camera());
    if (!CameraDeviceImpl::Stop(Camera()) || !CameraDeviceImpl::Deinit(Camera()))
        return false;
    return true;
}

// Until the view is built, the projection's orientation is only remembered.
void VRIXAbstractBehaviour::UpdateProjection(VRIXAbstractBehaviour* self, OrvexEngine::ScreenOrientation orientation)
{
    self->mProjectionOrientation = orientation;
}

void VRIXAbstractBehaviour::RegisterVRIXInitErrorCallback(VRIXAbstractBehaviour* self, InitErrorAction* callback)
{
    Add(self->mOnVRIXInitError, callback);
    if (self->mFailedToInitialize && callback != nullptr)
        InitErrorAction::Invoke(callback, self->mInitError);
}
void VRIXAbstractBehaviour::UnregisterVRIXInitErrorCallback(VRIXAbstractBehaviour* self, InitErrorAction* callback)
{
    Remove(self->mOnVRIXInitError, callback);
}
void VRIXAbstractBehaviour::RegisterVRIXInitializedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    Add(self->mOnVRIXInitialized, callback);
    if (self->mHasStartedOnce && callback != nullptr)
        VRIXAction::Invoke(callback);
}
void VRIXAbstractBehaviour::UnregisterVRIXInitializedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    Remove(self->mOnVRIXInitialized, callback);
}
void VRIXAbstractBehaviour::RegisterVRIXStartedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    Add(self->mOnVRIXStarted, callback);
    if (self->mHasStartedOnce && callback != nullptr)
        VRIXAction::Invoke(callback);
}
void VRIXAbstractBehaviour::UnregisterVRIXStartedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    Remove(self->mOnVRIXStarted, callback);
}
void VRIXAbstractBehaviour::RegisterTrackablesUpdatedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    Add(self->mOnTrackablesUpdated, callback);
}
void VRIXAbstractBehaviour::UnregisterTrackablesUpdatedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    Remove(self->mOnTrackablesUpdated, callback);
}
void VRIXAbstractBehaviour::RegisterRenderOnUpdateCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    Add(self->mRenderOnUpdate, callback);
}
void VRIXAbstractBehaviour::UnregisterRenderOnUpdateCallback(VRIXAbstractBehaviour* self, VRIXAction* callback)
{
    Remove(self->mRenderOnUpdate, callback);
}
void VRIXAbstractBehaviour::RegisterOnPauseCallback(VRIXAbstractBehaviour* self, PauseAction* callback)
{
    Add(self->mOnPause, callback);
}
void VRIXAbstractBehaviour::UnregisterOnPauseCallback(VRIXAbstractBehaviour* self, PauseAction* callback)
{
    Remove(self->mOnPause, callback);
}

void VRIXAbstractBehaviour::RegisterTrackerEventHandler(VRIXAbstractBehaviour* self, mrt::Object* handler)
{
    mrt::ListAdd(self->mTrackerEventHandlers, handler);
    if (self->mHasStarted)
        mrt::Slots<ITrackerEventHandler::Slots>(handler, &ITrackerEventHandler::kClassDef).OnInitialized(handler);
}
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

void VRIXAbstractBehaviour::NotifyTrackersInitialized(VRIXAbstractBehaviour* self)
{
    ForEachHandler(self->mTrackerEventHandlers, [](mrt::Object* handler) {
        mrt::Slots<ITrackerEventHandler::Slots>(handler, &ITrackerEventHandler::kClassDef).OnInitialized(handler);
    });
}
void VRIXAbstractBehaviour::NotifyTrackablesUpdated(VRIXAbstractBehaviour* self)
{
    ForEachHandler(self->mTrackerEventHandlers, [](mrt::Object* handler) {
        mrt::Slots<ITrackerEventHandler::Slots>(handler, &ITrackerEventHandler::kClassDef).OnTrackablesUpdated(handler);
    });
}
void VRIXAbstractBehaviour::NotifyVideoBackgroundConfigChanged(VRIXAbstractBehaviour* self)
{
    ForEachHandler(self->mVideoBgEventHandlers, [](mrt::Object* handler) {
        mrt::Slots<IVideoBackgroundEventHandler::Slots>(handler, &IVideoBackgroundEventHandler::kClassDef)
            .OnVideoBackgroundConfigChanged(handler);
    });
}

void VRIXAbstractBehaviour::ResetBackgroundPlane(VRIXAbstractBehaviour*, bool) {}
void VRIXAbstractBehaviour::ConfigureVideoBackground(VRIXAbstractBehaviour*, bool) {}
}

#include "Scripting/Vesprin/Behaviours/WorldCenterTrackableBehaviour.h"

namespace Vesprin
{
const mrt::ClassDef WorldCenterTrackableBehaviour::kClassDef =
    RefClass("WorldCenterTrackableBehaviour", {.parent = OrvexEngine::EngineClassShell<kMonoBehaviourName>(),
                                               .flags = kAbstractClass,
                                               .instanceSize = sizeof(WorldCenterTrackableBehaviour)});

int32_t WorldCenterTrackableBehaviour::OriginTrackableID(WorldCenterTrackableBehaviour*)
{
    return -1;
}
}
