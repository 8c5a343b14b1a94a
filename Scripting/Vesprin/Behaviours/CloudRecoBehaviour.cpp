/*
 * Drives two scene components, cloud recognition and user-defined target building, on top of the
 * object tracker. In both, Start registers a callback with the scene's camera behaviour, and that
 * callback, OnVRIXStarted, fetches the tracker and sets mOnInitializedCalled; until then Update,
 * OnEnable and OnDisable do nothing. Update then polls the target finder or the image-target
 * builder each frame and passes what it finds to the registered handlers through their interface
 * slots. Disabling records what was running and stops it, so that enabling can resume it.
 * OnDestroy takes the camera callbacks back.
 */
#include "Scripting/Vesprin/Behaviours/CloudRecoBehaviour.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/HandlerLists.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
using Cloud = CloudRecoAbstractBehaviour;
using Udt = UserDefinedTargetBuildingAbstractBehaviour;
using Quality = ImageTargetBuilder::FrameQuality;
constexpr char kCloudBase[] = "MonoBehaviour";

void CloudError(const char* text)
{
    OrvexEngine::Debug::LogError(mrt::StringNew(text));
}
// Turns a camera that fails the engine's own object test into a plain null, so callers can use an
// ordinary pointer check.
VRIXAbstractBehaviour* CloudARCamera()
{
    auto* camera = static_cast<VRIXAbstractBehaviour*>(
        OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&VRIXAbstractBehaviour::kClassDef)));
    return OrvexEngine::Object::op_Implicit(camera) ? camera : nullptr;
}
// Callers keep the result in mObjectTracker and treat null as no tracker: the component stays in
// the scene but its polling is skipped.
ObjectTrackerImpl* SceneObjectTracker()
{
    return static_cast<ObjectTrackerImpl*>(TrackerManager::GetTracker<ObjectTracker>(TrackerManager::get_Instance()));
}
bool KitManagerInitialized()
{
    return VRIXManagerImpl::get_Initialized(static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance()));
}
// Goes through mObjectTracker, so that has to be set first. StartCloudReco, StopCloudReco and
// Deinitialize test it themselves; CheckInitialization and Initialize rely on the test in Update
// and OnVRIXStarted.
TargetFinderImpl* FinderOf(Cloud* self)
{
    return ObjectTrackerImpl::get_TargetFinder(self->mObjectTracker);
}
// As with FinderOf, mObjectTracker has to be tested before the call.
ImageTargetBuilderImpl* BuilderOf(Udt* self)
{
    return ObjectTrackerImpl::get_ImageTargetBuilder(self->mObjectTracker);
}
// The slots are plain function pointers, so the handler is used twice: here to find its table, and
// again as the first argument of the call.
const ICloudRecoEventHandler::Slots& CloudSlots(mrt::Object* handler)
{
    return mrt::Slots<ICloudRecoEventHandler::Slots>(handler, &ICloudRecoEventHandler::kClassDef);
}
const IUserDefinedTargetEventHandler::Slots& UdtSlots(mrt::Object* handler)
{
    return mrt::Slots<IUserDefinedTargetEventHandler::Slots>(handler, &IUserDefinedTargetEventHandler::kClassDef);
}
// Builds a new delegate on each call, bound to self. OnDestroy therefore passes a different
// delegate object from the one Start registered, and the two match by method and target, not by
// identity. The method is found by its name in the class's method table, so the string and the
// table entry have to change together.
template<class Self>
VRIXAction* StartedCallback(Self* self)
{
    return static_cast<VRIXAction*>(
        mrt::DelegateNew(&VRIXAction::kClassDef, mrt::ClassFindMethod(&Self::kClassDef, "OnVRIXStarted", 0, 1), self));
}
// Same pattern as StartedCallback, but OnPause takes one argument, hence the 1 where the other
// lookup passes 0.
PauseAction* UdtPauseCallback(Udt* self)
{
    return static_cast<PauseAction*>(
        mrt::DelegateNew(&PauseAction::kClassDef, mrt::ClassFindMethod(&Udt::kClassDef, "OnPause", 1, 1), self));
}
// A scene key, or the player setting of the name when the scene has none.
mrt::String* CloudKey(mrt::String* sceneValue, const char* playerSetting)
{
    // Null is tested before the length is read; a null or zero-length scene value falls through to
    // the player setting.
    if (sceneValue != nullptr && sceneValue->length > 0)
        return sceneValue;
    return OrvexEngine::PlayerPrefs::GetString(mrt::StringNew(playerSetting));
}

const mrt::ClassDef* const kCloudSetting[] = {&OrvexEngine::kSerializeFieldClass, nullptr};
// Both macros take the field's name from the member itself and its place from the struct layout,
// so renaming a member also renames the field the runtime sees.
#define CLOUD_FIELD(T, member, klass) VRIX_TYPED_FIELD(T, member, klass, kPrivate)
// Unlike CLOUD_FIELD, marks the field public and attaches the serialize attribute, for values that
// are set in the scene.
#define CLOUD_SETTING(T, member, klass)                                                                              \
    ::mrt::FieldDef{#member, ::mrt::TypeRef{klass, 0}, static_cast<int32_t>(offsetof(T, member)),                  \
                    mrt::kFieldAttrPublic, kCloudSetting}
const mrt::FieldDef kCloudFields[] = {
    CLOUD_FIELD(Cloud, mObjectTracker, &ObjectTracker::kClassDef),
    CLOUD_FIELD(Cloud, mCurrentlyInitializing, &mrt::kBooleanClass),
    CLOUD_FIELD(Cloud, mInitSuccess, &mrt::kBooleanClass),
    CLOUD_FIELD(Cloud, mCloudRecoStarted, &mrt::kBooleanClass),
    CLOUD_FIELD(Cloud, mOnInitializedCalled, &mrt::kBooleanClass),
    CLOUD_FIELD(Cloud, mHandlers, &mrt::kListClass),
    CLOUD_FIELD(Cloud, mTargetFinderStartedBeforeDisable, &mrt::kBooleanClass),
    CLOUD_SETTING(Cloud, AccessKey, &mrt::kStringClass),
    CLOUD_SETTING(Cloud, SecretKey, &mrt::kStringClass),
    CLOUD_SETTING(Cloud, ScanlineColor, &OrvexEngine::Color::kClassDef),
    CLOUD_SETTING(Cloud, FeaturePointColor, &OrvexEngine::Color::kClassDef),
};
const mrt::FieldDef kUdtFields[] = {
    CLOUD_FIELD(Udt, mObjectTracker, &ObjectTracker::kClassDef),
    CLOUD_FIELD(Udt, mLastFrameQuality, &ImageTargetBuilder::kFrameQualityClass),
    CLOUD_FIELD(Udt, mCurrentlyScanning, &mrt::kBooleanClass),
    CLOUD_FIELD(Udt, mWasScanningBeforeDisable, &mrt::kBooleanClass),
    CLOUD_FIELD(Udt, mCurrentlyBuilding, &mrt::kBooleanClass),
    CLOUD_FIELD(Udt, mWasBuildingBeforeDisable, &mrt::kBooleanClass),
    CLOUD_FIELD(Udt, mOnInitializedCalled, &mrt::kBooleanClass),
    CLOUD_FIELD(Udt, mHandlers, &mrt::kListClass),
    CLOUD_SETTING(Udt, StopTrackerWhileScanning, &mrt::kBooleanClass),
    CLOUD_SETTING(Udt, StartScanningAutomatically, &mrt::kBooleanClass),
    CLOUD_SETTING(Udt, StopScanningWhenFinshedBuilding, &mrt::kBooleanClass),
};
#undef CLOUD_FIELD
#undef CLOUD_SETTING
// OnVRIXStarted has to be listed here because StartedCallback looks it up by name; in the table
// below the same holds for OnPause too.
const mrt::MethodDef kCloudMethods[] = {
    mrt::InstanceMethod<&Cloud::Ctor>(".ctor"),          mrt::InstanceMethod<&Cloud::Start>("Start"),
    mrt::InstanceMethod<&Cloud::Update>("Update"),       mrt::InstanceMethod<&Cloud::OnEnable>("OnEnable"),
    mrt::InstanceMethod<&Cloud::OnDisable>("OnDisable"), mrt::InstanceMethod<&Cloud::OnDestroy>("OnDestroy"),
    mrt::InstanceMethod<&Cloud::OnVRIXStarted>("OnVRIXStarted"),
};
const mrt::MethodDef kUdtMethods[] = {
    mrt::InstanceMethod<&Udt::Ctor>(".ctor"),          mrt::InstanceMethod<&Udt::Start>("Start"),
    mrt::InstanceMethod<&Udt::Update>("Update"),       mrt::InstanceMethod<&Udt::OnEnable>("OnEnable"),
    mrt::InstanceMethod<&Udt::OnDisable>("OnDisable"), mrt::InstanceMethod<&Udt::OnDestroy>("OnDestroy"),
    mrt::InstanceMethod<&Udt::OnVRIXStarted>("OnVRIXStarted"), mrt::InstanceMethod<&Udt::OnPause>("OnPause"),
};
}

const mrt::ClassDef ICloudRecoEventHandler::kClassDef =
    RefClass("ICloudRecoEventHandler", {.parent = nullptr, .flags = kInterface});
const mrt::ClassDef IUserDefinedTargetEventHandler::kClassDef =
    RefClass("IUserDefinedTargetEventHandler", {.parent = nullptr, .flags = kInterface});
const mrt::ClassDef CloudRecoAbstractBehaviour::kClassDef =
    RefClass("CloudRecoAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kCloudBase>(),
                                            .flags = kAbstractClass,
                                            .instanceSize = sizeof(Cloud),
                                            .fields = kCloudFields,
                                            .fieldCount = MRT_COUNT(kCloudFields),
                                            .methods = kCloudMethods,
                                            .methodCount = MRT_COUNT(kCloudMethods)});
const mrt::ClassDef UserDefinedTargetBuildingAbstractBehaviour::kClassDef =
    RefClass("UserDefinedTargetBuildingAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kCloudBase>(),
                                                            .flags = kAbstractClass,
                                                            .instanceSize = sizeof(Udt),
                                                            .fields = kUdtFields,
                                                            .fieldCount = MRT_COUNT(kUdtFields),
                                                            .methods = kUdtMethods,
                                                            .methodCount = MRT_COUNT(kUdtMethods)});

// ---- cloud recognition

void CloudRecoAbstractBehaviour::Ctor(Cloud* self)
{
    self->mHandlers = mrt::ListNew(&ICloudRecoEventHandler::kClassDef);
    // Starts as true so that an enable after the kit has started, with no disable recorded before
    // it, starts recognition.
    self->mTargetFinderStartedBeforeDisable = true;
    self->AccessKey = mrt::StringNew("");
    self->SecretKey = mrt::StringNew("");
    self->ScanlineColor = OrvexEngine::Color{1, 1, 1, 1};
    self->FeaturePointColor = OrvexEngine::Color{0.427f, 0.988f, 0.286f, 1};
}

void CloudRecoAbstractBehaviour::set_CloudRecoEnabled(Cloud* self, bool value)
{
    if (value)
        StartCloudReco(self);
    else
        StopCloudReco(self);
}

void CloudRecoAbstractBehaviour::RegisterEventHandler(Cloud* self, mrt::Object* eventHandler)
{
    // The handler joins the list before it is called, so it is already registered when its
    // OnInitialized runs.
    mrt::ListAdd(self->mHandlers, eventHandler);
    // A handler that comes after OnVRIXStarted has run is called at once. The null test covers
    // this direct call, which needs an object to find the slots of.
    if (self->mOnInitializedCalled && eventHandler != nullptr)
        CloudSlots(eventHandler).OnInitialized(eventHandler);
}
bool CloudRecoAbstractBehaviour::UnregisterEventHandler(Cloud* self, mrt::Object* eventHandler)
{
    return RemoveFirst(self->mHandlers, eventHandler);
}

void CloudRecoAbstractBehaviour::StartCloudReco(Cloud* self)
{
    // A second start while recognition runs returns here, so the handlers are not told of it
    // twice.
    if (self->mObjectTracker == nullptr || self->mCloudRecoStarted)
        return;
    // Keeps the finder's own answer: if it refuses, the flag stays false and a later call tries
    // again.
    self->mCloudRecoStarted = TargetFinderImpl::StartRecognition(FinderOf(self));
    ForEachHandler(self->mHandlers, [](mrt::Object* handler) { CloudSlots(handler).OnStateChanged(handler, true); });
}

void CloudRecoAbstractBehaviour::StopCloudReco(Cloud* self)
{
    if (!self->mCloudRecoStarted || self->mObjectTracker == nullptr)
        return;
    const bool stopped = TargetFinderImpl::Stop(FinderOf(self));
    // A failed stop leaves the flag true, as recognition is still running. The handlers then hear
    // nothing, and another stop can be tried later.
    self->mCloudRecoStarted = !stopped;
    if (!stopped)
    {
        CloudError("Cloud Reco could not be stopped at this point!");
        return;
    }
    ForEachHandler(self->mHandlers, [](mrt::Object* handler) { CloudSlots(handler).OnStateChanged(handler, false); });
}

void CloudRecoAbstractBehaviour::CheckInitialization(Cloud* self)
{
    // Three outcomes: success finishes the set-up and starts recognition, a negative state is an
    // error, and any other state changes nothing, so the next Update asks again.
    const TargetFinder::InitState state = TargetFinderImpl::GetInitState(FinderOf(self));
    if (state == TargetFinder::InitState::INIT_SUCCESS)
    {
        ForEachHandler(self->mHandlers, [](mrt::Object* handler) { CloudSlots(handler).OnInitialized(handler); });
        // The colours are handed over before StartCloudReco below, so recognition begins with the
        // scene's settings.
        TargetFinderImpl::SetUIScanlineColor(FinderOf(self), self->ScanlineColor);
        TargetFinderImpl::SetUIPointColor(FinderOf(self), self->FeaturePointColor);
        self->mCurrentlyInitializing = false;
        // Set after the handlers have run, so a handler that asks get_CloudRecoInitialized from
        // within OnInitialized does not see this success yet.
        self->mInitSuccess = true;
        StartCloudReco(self);
    }
    else if (static_cast<int32_t>(state) < 0)
    {
        ForEachHandler(self->mHandlers, [state](mrt::Object* handler) { CloudSlots(handler).OnInitError(handler, state); });
        // With this flag cleared and mInitSuccess not set, Update stops polling the finder after
        // the error has been reported once.
        self->mCurrentlyInitializing = false;
    }
}

void CloudRecoAbstractBehaviour::Initialize(Cloud* self)
{
    // Only begins the work. The flag makes Update call CheckInitialization each frame until the
    // finder reports success or an error; if StartInit refuses, no polling follows.
    self->mCurrentlyInitializing =
        TargetFinderImpl::StartInit(FinderOf(self), CloudKey(self->AccessKey, "VesprinCloudAccessKey"),
                                    CloudKey(self->SecretKey, "VesprinCloudSecretKey"));
    if (!self->mCurrentlyInitializing)
        CloudError("CloudRecoBehaviour: TargetFinder initialization failed!");
}

void CloudRecoAbstractBehaviour::Deinitialize(Cloud* self)
{
    // Nothing was initialised without an object tracker.
    if (self->mObjectTracker == nullptr)
        return;
    // On success mInitSuccess is cleared below, which keeps Update from asking a finder that has
    // been shut down for results.
    const bool ok = TargetFinderImpl::Deinit(FinderOf(self));
    self->mCurrentlyInitializing = !ok;
    if (!ok)
        CloudError("CloudRecoBehaviour: TargetFinder deinitialization failed!");
    else
        self->mInitSuccess = false;
}

void CloudRecoAbstractBehaviour::Start(Cloud* self)
{
    KeepAliveAbstractBehaviour* keepAlive = KeepAliveAbstractBehaviour::get_Instance();
    if (OrvexEngine::Object::op_Implicit(keepAlive) && KeepAliveAbstractBehaviour::get_KeepCloudRecoBehaviourAlive(keepAlive))
        OrvexEngine::Object::DontDestroyOnLoad(OrvexEngine::Component::get_gameObject(self));
    // Without a camera no callback is registered, so OnVRIXStarted is not called from there and
    // Update stays idle.
    if (VRIXAbstractBehaviour* camera = CloudARCamera())
        VRIXAbstractBehaviour::RegisterVRIXStartedCallback(camera, StartedCallback(self));
}

void CloudRecoAbstractBehaviour::OnVRIXStarted(Cloud* self)
{
    self->mObjectTracker = SceneObjectTracker();
    if (self->mObjectTracker != nullptr)
        Initialize(self);
    // Records that the kit has started, not that the finder is ready; mInitSuccess tells that. It
    // is set even without a tracker, which is why other methods test mObjectTracker as well.
    self->mOnInitializedCalled = true;
}

void CloudRecoAbstractBehaviour::Update(Cloud* self)
{
    if (!self->mOnInitializedCalled || self->mObjectTracker == nullptr)
        return;
    // While initialisation runs, the frame ends after the check, so the first call for results
    // comes in a later frame than the one that reports success.
    if (self->mCurrentlyInitializing)
    {
        CheckInitialization(self);
        return;
    }
    if (!self->mInitSuccess)
        return;
    const TargetFinder::UpdateState state = TargetFinderImpl::Update(FinderOf(self));
    // Results are fetched only in a frame that announces them. Negative states go to the handlers
    // as errors, and the remaining states need no action.
    if (state == TargetFinder::UpdateState::UPDATE_RESULTS_AVAILABLE)
    {
        mrt::Array* results = TargetFinderImpl::GetResults(FinderOf(self));
        const auto* found = reinterpret_cast<const TargetSearchResult*>(mrt::ArrayData(results));
        for (uint32_t i = 0; i < mrt::ArrayLength(results); ++i)
        {
            // Copied out of the array and captured by value, and the slot takes it by value too,
            // so one handler's changes to it do not reach the next. With two results and three
            // handlers this makes six calls: the first result to all three, then the second.
            const TargetSearchResult result = found[i];
            ForEachHandler(self->mHandlers,
                           [result](mrt::Object* handler) { CloudSlots(handler).OnNewSearchResult(handler, result); });
        }
    }
    else if (static_cast<int32_t>(state) < 0)
    {
        ForEachHandler(self->mHandlers, [state](mrt::Object* handler) { CloudSlots(handler).OnUpdateError(handler, state); });
    }
}

void CloudRecoAbstractBehaviour::OnEnable(Cloud* self)
{
    // Resumes only what OnDisable found running: recognition that was already stopped when the
    // component was disabled stays stopped.
    if (self->mOnInitializedCalled && self->mTargetFinderStartedBeforeDisable)
        StartCloudReco(self);
}

void CloudRecoAbstractBehaviour::OnDisable(Cloud* self)
{
    if (!KitManagerInitialized() || !self->mOnInitializedCalled)
        return;
    // Has to be read before StopCloudReco, which clears mCloudRecoStarted on success; in the other
    // order a running recognition would not be resumed.
    self->mTargetFinderStartedBeforeDisable = self->mCloudRecoStarted;
    StopCloudReco(self);
}

void CloudRecoAbstractBehaviour::OnDestroy(Cloud* self)
{
    // The finder is shut down only while the kit's manager is still initialised, whereas the
    // callback below is removed whenever a camera is found.
    if (KitManagerInitialized() && self->mOnInitializedCalled)
        Deinitialize(self);
    if (VRIXAbstractBehaviour* camera = CloudARCamera())
        VRIXAbstractBehaviour::UnregisterVRIXStartedCallback(camera, StartedCallback(self));
}

// ---- user-defined targets

void UserDefinedTargetBuildingAbstractBehaviour::Ctor(Udt* self)
{
    // Starting from NONE makes the LOW report of the first StartScanning count as a change, so the
    // handlers hear it.
    self->mLastFrameQuality = Quality::FRAME_QUALITY_NONE;
    self->mHandlers = mrt::ListNew(&IUserDefinedTargetEventHandler::kClassDef);
}

void UserDefinedTargetBuildingAbstractBehaviour::RegisterEventHandler(Udt* self, mrt::Object* eventHandler)
{
    mrt::ListAdd(self->mHandlers, eventHandler);
    if (self->mOnInitializedCalled && eventHandler != nullptr)
        UdtSlots(eventHandler).OnInitialized(eventHandler);
}
bool UserDefinedTargetBuildingAbstractBehaviour::UnregisterEventHandler(Udt* self, mrt::Object* eventHandler)
{
    return RemoveFirst(self->mHandlers, eventHandler);
}

void UserDefinedTargetBuildingAbstractBehaviour::StartScanning(Udt* self)
{
    if (self->mObjectTracker != nullptr)
    {
        // The tracker is stopped before the scan begins, and StopScanning undoes the two steps in
        // reverse: scan first, then tracker.
        if (self->StopTrackerWhileScanning)
            ObjectTrackerImpl::Stop(self->mObjectTracker);
        ImageTargetBuilderImpl::StartScan(BuilderOf(self));
        self->mCurrentlyScanning = true;
    }
    // LOW is the opening value until Update reads the builder's real quality.
    SetFrameQuality(self, Quality::FRAME_QUALITY_LOW);
}

void UserDefinedTargetBuildingAbstractBehaviour::StopScanning(Udt* self)
{
    self->mCurrentlyScanning = false;
    if (self->mObjectTracker != nullptr)
    {
        ImageTargetBuilderImpl::StopScan(BuilderOf(self));
        if (self->StopTrackerWhileScanning)
            ObjectTrackerImpl::Start(self->mObjectTracker);
    }
    // Tells the handlers that no frame is being judged any more. If NONE was already the last
    // report, SetFrameQuality drops it.
    SetFrameQuality(self, Quality::FRAME_QUALITY_NONE);
}

void UserDefinedTargetBuildingAbstractBehaviour::BuildNewTarget(Udt* self, mrt::String* targetName, float sceenSizeWidth)
{
    // Marks the request as pending. Build returns nothing here; Update looks for the finished
    // trackable source in later frames and clears the flag.
    self->mCurrentlyBuilding = true;
    if (self->mObjectTracker != nullptr)
        ImageTargetBuilderImpl::Build(BuilderOf(self), targetName, sceenSizeWidth);
}

void UserDefinedTargetBuildingAbstractBehaviour::SetFrameQuality(Udt* self, Quality frameQuality)
{
    // Update calls this each frame while scanning, so only changes are passed on: readings of LOW,
    // LOW, NONE after an earlier NONE give two reports, LOW and then NONE.
    if (frameQuality == self->mLastFrameQuality)
        return;
    ForEachHandler(self->mHandlers, [frameQuality](mrt::Object* handler) {
        UdtSlots(handler).OnFrameQualityChanged(handler, frameQuality);
    });
    self->mLastFrameQuality = frameQuality;
}

void UserDefinedTargetBuildingAbstractBehaviour::Start(Udt* self)
{
    KeepAliveAbstractBehaviour* keepAlive = KeepAliveAbstractBehaviour::get_Instance();
    if (OrvexEngine::Object::op_Implicit(keepAlive) &&
        KeepAliveAbstractBehaviour::get_KeepUDTBuildingBehaviourAlive(keepAlive))
        OrvexEngine::Object::DontDestroyOnLoad(OrvexEngine::Component::get_gameObject(self));
    if (VRIXAbstractBehaviour* camera = CloudARCamera())
    {
        // Both callbacks depend on the camera found here; OnDestroy removes the same pair.
        VRIXAbstractBehaviour::RegisterVRIXStartedCallback(camera, StartedCallback(self));
        VRIXAbstractBehaviour::RegisterOnPauseCallback(camera, UdtPauseCallback(self));
    }
}

void UserDefinedTargetBuildingAbstractBehaviour::OnVRIXStarted(Udt* self)
{
    self->mOnInitializedCalled = true;
    // The tracker is stored before the handlers are called, so a handler may start a scan or
    // request a build from within its OnInitialized.
    self->mObjectTracker = SceneObjectTracker();
    ForEachHandler(self->mHandlers, [](mrt::Object* handler) { UdtSlots(handler).OnInitialized(handler); });
    if (self->StartScanningAutomatically)
        StartScanning(self);
}

void UserDefinedTargetBuildingAbstractBehaviour::Update(Udt* self)
{
    if (!self->mOnInitializedCalled || self->mObjectTracker == nullptr)
        return;
    // Quality is polled only while scanning, but a pending build is followed below whether or not
    // a scan is running.
    if (self->mCurrentlyScanning)
        SetFrameQuality(self, ImageTargetBuilderImpl::GetFrameQuality(BuilderOf(self)));
    if (!self->mCurrentlyBuilding)
        return;
    TrackableSourceImpl* source = ImageTargetBuilderImpl::GetTrackableSource(BuilderOf(self));
    // No source yet means the build is unfinished; the flag stays set and the next frame asks
    // again.
    if (source == nullptr)
        return;
    // Cleared before the handlers run, so that a handler asking for another build from within the
    // callback sets it again. Clearing it afterwards would lose that request.
    self->mCurrentlyBuilding = false;
    ForEachHandler(self->mHandlers,
                   [source](mrt::Object* handler) { UdtSlots(handler).OnNewTrackableSource(handler, source); });
    if (self->StopScanningWhenFinshedBuilding)
        StopScanning(self);
}

void UserDefinedTargetBuildingAbstractBehaviour::OnDisable(Udt* self)
{
    if (!self->mOnInitializedCalled)
        return;
    // Both flags are saved before StopScanning, which clears mCurrentlyScanning. For a component
    // disabled in mid-scan this saves true, and OnEnable then scans again.
    self->mWasScanningBeforeDisable = self->mCurrentlyScanning;
    self->mWasBuildingBeforeDisable = self->mCurrentlyBuilding;
    if (self->mCurrentlyScanning)
        StopScanning(self);
}

void UserDefinedTargetBuildingAbstractBehaviour::OnEnable(Udt* self)
{
    if (!self->mOnInitializedCalled)
        return;
    self->mCurrentlyScanning = self->mWasScanningBeforeDisable;
    // A build that was pending is only marked as pending again, not requested anew; Update goes on
    // looking for its source.
    self->mCurrentlyBuilding = self->mWasBuildingBeforeDisable;
    // Setting the flag alone would not restart the builder, so the scan goes through
    // StartScanning, which also stops the tracker again if the scene asks for it.
    if (self->mWasScanningBeforeDisable)
        StartScanning(self);
}

void UserDefinedTargetBuildingAbstractBehaviour::OnPause(Udt* self, bool pause)
{
    // An application pause follows the same path as disabling the component, so both share one
    // pair of saved flags.
    if (pause)
        OnDisable(self);
    else
        OnEnable(self);
}

void UserDefinedTargetBuildingAbstractBehaviour::OnDestroy(Udt* self)
{
    // The camera is looked up afresh because it may be gone by now, and then there is nothing to
    // remove the callbacks from.
    if (VRIXAbstractBehaviour* camera = CloudARCamera())
    {
        VRIXAbstractBehaviour::UnregisterVRIXStartedCallback(camera, StartedCallback(self));
        VRIXAbstractBehaviour::UnregisterOnPauseCallback(camera, UdtPauseCallback(self));
    }
}
}
