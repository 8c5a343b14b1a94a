/*
 * Implements the sample scene's scripts and registers each as a managed class: field, method and
 * dispatch tables come first, then the class definitions that use them, then the method bodies.
 * SceneViewManager drives the tap path: its Start has AppManager subscribe to single taps, and its
 * Update polls InputController, whose callback reaches the UI handler and starts the focus
 * coroutine. The tap state lives in InputController's class statics, so there is one copy for the
 * whole process. Callbacks are looked up by method name, so the strings in the tables and those at
 * the registrations must stay equal. The remaining scripts stand apart from that path and react to
 * target tracking, overlay moves, cube turning, screen capture and a lock flag.
 */
#include "Scripting/App/Samples/SampleScripts.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "Platform/Folders.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/AnimationApi.h"
#include "Scripting/OrvexEngine/AudioVideo.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/GUI/GUI.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/BehaviourSlots.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"

namespace AppSamples
{
namespace
{
namespace oe = OrvexEngine;
using oe::Object;
using Vesprin::CameraDevice;
using Vesprin::CameraDeviceImpl;
using Vesprin::VRIXAbstractBehaviour;
using Vesprin::VRIXAction;
using FocusMode = CameraDevice::FocusMode;

// Named arrays rather than literals, because these names are passed as template arguments to
// EngineClassShell and C++ does not accept a string literal there.
constexpr char kMonoBehaviourName[] = "MonoBehaviour";
constexpr char kGameObjectName[] = "GameObject";
constexpr char kAnimationName[] = "Animation";
constexpr char kAudioSourceName[] = "AudioSource";
constexpr char kRendererName[] = "Renderer";
constexpr char kColliderName[] = "Collider";
constexpr char kCameraName[] = "Camera";
constexpr char kTexture2DName[] = "Texture2D";

constexpr int32_t kBackKey = 27;
// Divisor that turns a tick difference into milliseconds; with 10,000,000 ticks a second it is
// 10,000.
constexpr float kTicksPerMillisecond = mrt::DateTime::kTicksPerSecond / 1000.0f;

void Log(const std::string& text)
{
    oe::Debug::Log(mrt::StringNew(text.c_str()));
}

// Searches the scene anew on each call and keeps nothing, so every caller tests the result with
// op_Implicit before using it; a scene without the behaviour just skips the registration.
VRIXAbstractBehaviour* FindKitBehaviour()
{
    return static_cast<VRIXAbstractBehaviour*>(
        Object::FindObjectOfType(mrt::TypeObjectOf(&VRIXAbstractBehaviour::kClassDef)));
}

// A delegate of the script's own method, as `obj.Method` makes one.
template<class D>
D* Callback(mrt::Object* self, const mrt::ClassDef* klass, const char* method, int parameters)
{
    // The method is found by its name and parameter count in the class's method table, self not
    // counted: OnPause(self, paused) is looked up as "OnPause" with 1. Renaming a table entry
    // without changing the strings at the call sites breaks the lookup. The delegate type D must
    // fit the method's signature, as nothing here compares the two.
    return static_cast<D*>(mrt::DelegateNew(&D::kClassDef, mrt::ClassFindMethod(klass, method, parameters, 1), self));
}

CameraDeviceImpl* Camera()
{
    // The downcast holds only while the instance handed out by CameraDevice is a CameraDeviceImpl;
    // no check is made here.
    return static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance());
}
bool SetFocus(FocusMode mode)
{
    // The result tells whether the camera took the mode; AutoFocusManager is the caller that
    // relies on it.
    return CameraDeviceImpl::SetFocusMode(Camera(), mode);
}

const char* FocusModeName(int32_t mode)
{
    // Indexed by the numeric focus mode, so the names must keep the order of the FocusMode values.
    // A number outside 0 to 4 gives an empty string instead of reading past the table.
    static const char* const kNames[] = {"FOCUS_MODE_NORMAL", "FOCUS_MODE_TRIGGERAUTO", "FOCUS_MODE_CONTINUOUSAUTO",
                                         "FOCUS_MODE_INFINITY", "FOCUS_MODE_MACRO"};
    return mode >= 0 && mode < 5 ? kNames[mode] : "";
}

Vesprin::ObjectTracker* ObjectTrackerOf()
{
    return Vesprin::TrackerManager::GetTracker<Vesprin::ObjectTracker>(Vesprin::TrackerManager::get_Instance());
}

float MillisecondsSince(mrt::DateTime then)
{
    // The tick counts are subtracted before the conversion to float. A float keeps only about
    // seven digits, so converting two full tick counts first would lose the few hundred
    // milliseconds that the tap logic compares.
    return float(mrt::DateTime::Now().Ticks() - then.Ticks()) / kTicksPerMillisecond;
}

void InvokeIfAny(VRIXAction* callbacks)
{
    // A callback field without subscribers is null, which is the ordinary state for a tap kind
    // nobody listens to.
    if (callbacks != nullptr)
        VRIXAction::Invoke(callbacks);
}

// Every component of the class on the object and its descendants, inactive
// ones included, switched on or off.
template<class C>
void EnableAllInChildren(oe::Component* self, const mrt::ClassDef* klass, bool enabled)
{
    // The array's elements are read as C pointers without a check, so klass and C have to name the
    // same component type. An empty array leaves the loop without a pass.
    mrt::Array* all = oe::Component::GetComponentsInChildrenOfClass(self, klass, true);
    auto** items = reinterpret_cast<C**>(mrt::ArrayData(all));
    for (uint32_t i = 0; i < mrt::ArrayLength(all); ++i)
        C::set_enabled(items[i], enabled);
}

// ---- the focus cycle, as compiled code makes the iterator ----
struct FocusCycleIterator : mrt::Object
{
    ImageTargetUIEventHandler* self;
    // Where the run resumes: 0 before the first step, 1 after the wait, -1 while a step runs and
    // once the run has finished or was disposed.
    int32_t PC;
    mrt::Object* current;
};
// Each call runs one step. The first triggers a single autofocus and hands out a one-second wait;
// the second, made when the wait is over, returns the camera to continuous focus and ends the run.
// So a tap refocuses at once and continuous mode is back about a second later.
bool FocusCycle_MoveNext(FocusCycleIterator* run)
{
    const int32_t state = run->PC;
    // Set before the step runs, so any path that does not store a new position leaves the run
    // finished, and a further MoveNext falls to the default case and returns false.
    run->PC = -1;
    switch (state)
    {
        case 0:
            SetFocus(FocusMode::FOCUS_MODE_TRIGGERAUTO);
            // The yielded object is what StartCoroutine waits on, read through get_Current; it has
            // to be stored before true is returned.
            run->current = oe::NewWaitForSeconds(1.0f);
            run->PC = 1;
            return true;
        case 1:
            SetFocus(FocusMode::FOCUS_MODE_CONTINUOUSAUTO);
            return false;
        default:
            return false;
    }
}
mrt::Object* FocusCycle_get_Current(FocusCycleIterator* run)
{
    return run->current;
}
void FocusCycle_Dispose(FocusCycleIterator* run)
{
    // The next MoveNext then takes the default case, so a run disposed during its wait never sets
    // continuous focus.
    run->PC = -1;
}

// ---- class definitions ----
#define SAMPLE_FIELD APP_SCRIPT_FIELD
constexpr uint16_t kPublic = mrt::kFieldAttrPublic;
constexpr uint16_t kPrivate = mrt::kFieldAttrPrivate;
constexpr uint16_t kPublicStatic = mrt::kFieldAttrPublic | mrt::kFieldAttrStatic;
constexpr uint16_t kPrivateStatic = mrt::kFieldAttrPrivate | mrt::kFieldAttrStatic;
// For methods reached by name, such as Start, Update and the callback targets. They can be private
// in the managed class, but their name strings have to keep the exact spelling.
constexpr uint16_t kMessage = mrt::kMethodAttrPrivate;
constexpr uint16_t kVirtual = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual;

using Vesprin::App::ScriptClass;
const mrt::ClassDef* MonoBehaviourClass()
{
    return oe::EngineClassShell<kMonoBehaviourName>();
}

// The tables here take only the addresses of class definitions, so they can name classes that are
// defined further down.
const mrt::FieldDef kAppManagerFields[] = {
    SAMPLE_FIELD(AppManager, m_UIEventHandler, &kISampleAppUIEventHandlerClass, kPublic)};
const mrt::MethodDef kAppManagerMethods[] = {
    mrt::InstanceMethod<&AppManager::InitManager>("InitManager", kVirtual),
    mrt::InstanceMethod<&AppManager::DeInitManager>("DeInitManager", kVirtual),
    mrt::InstanceMethod<&AppManager::OnSingleTapped>("OnSingleTapped", kMessage),
};

// The abstract operations have no bodies of their own.
const mrt::MethodDef kHandlerMethods[] = {
    mrt::InstanceMethod<&ISampleAppUIEventHandler::Bind>("Bind", kVirtual | mrt::kMethodAttrAbstract),
    mrt::InstanceMethod<&ISampleAppUIEventHandler::UnBind>("UnBind", kVirtual | mrt::kMethodAttrAbstract),
    mrt::InstanceMethod<&ISampleAppUIEventHandler::TriggerAutoFocus>("TriggerAutoFocus",
                                                                     kVirtual | mrt::kMethodAttrAbstract),
};

// The Do functions are registered under the plain managed names Bind, UnBind and TriggerAutoFocus,
// overriding the abstract entries of the base class. In C++ the plain names belong to the base's
// dispatching functions, hence the different spelling.
const mrt::MethodDef kImageTargetHandlerMethods[] = {
    mrt::InstanceMethod<&ImageTargetUIEventHandler::DoBind>("Bind", kVirtual),
    mrt::InstanceMethod<&ImageTargetUIEventHandler::DoUnBind>("UnBind", kVirtual),
    mrt::InstanceMethod<&ImageTargetUIEventHandler::DoTriggerAutoFocus>("TriggerAutoFocus", kVirtual),
    mrt::InstanceMethod<&ImageTargetUIEventHandler::OnPause>("OnPause", kMessage),
    mrt::InstanceMethod<&ImageTargetUIEventHandler::EnableContinuousAutoFocus>("EnableContinuousAutoFocus", kMessage),
    mrt::InstanceMethod<&ImageTargetUIEventHandler::stopRunningObjectTracker>("stopRunningObjectTracker", kMessage),
    mrt::InstanceMethod<&ImageTargetUIEventHandler::restartRunningObjectTracker>("restartRunningObjectTracker",
                                                                                kMessage),
    mrt::InstanceMethod<&ImageTargetUIEventHandler::ChangeCameraDirection>("ChangeCameraDirection"),
    mrt::InstanceMethod<&ImageTargetUIEventHandler::TriggerAutoFocusAndEnableContinuousFocusIfSet>(
        "TriggerAutoFocusAndEnableContinuousFocusIfSet", kMessage),
};
// Filled by position, so the lambdas must stand in the order of the Slots members: Bind, UnBind,
// TriggerAutoFocus. Each casts self down, which holds because the table is attached only to the
// ImageTargetUIEventHandler class.
const ISampleAppUIEventHandler::Slots kImageTargetHandlerSlots = {
    [](ISampleAppUIEventHandler* self) { ImageTargetUIEventHandler::DoBind(static_cast<ImageTargetUIEventHandler*>(self)); },
    [](ISampleAppUIEventHandler* self) {
        ImageTargetUIEventHandler::DoUnBind(static_cast<ImageTargetUIEventHandler*>(self));
    },
    [](ISampleAppUIEventHandler* self) {
        ImageTargetUIEventHandler::DoTriggerAutoFocus(static_cast<ImageTargetUIEventHandler*>(self));
    },
};
// Pairs the class or interface that declares the slots with their implementation; the null pair
// marks the end.
const mrt::DispatchTable kImageTargetHandlerTables[] = {{&kISampleAppUIEventHandlerClass, &kImageTargetHandlerSlots},
                                                        {nullptr, nullptr}};

const mrt::FieldDef kSceneViewFields[] = {
    SAMPLE_FIELD(SceneViewManager, mAppManager, &kAppManagerClass, kPublic),
    SAMPLE_FIELD(SceneViewManager, mErrorOccurred, &mrt::kBooleanClass, kPrivate),
};
const mrt::MethodDef kSceneViewMethods[] = {
    mrt::InstanceMethod<&SceneViewManager::Awake>("Awake", kMessage),
    mrt::InstanceMethod<&SceneViewManager::Start>("Start", kMessage),
    mrt::InstanceMethod<&SceneViewManager::Update>("Update", kMessage),
    mrt::InstanceMethod<&SceneViewManager::OnDestroy>("OnDestroy", kMessage),
    mrt::InstanceMethod<&SceneViewManager::OnVRIXInitializationError>("OnVRIXInitializationError", kMessage),
};

// Field entries for the statics refer to members of the Statics struct, not of an instance, so
// every flag passed here has to be one of the static ones.
#define INPUT_STATIC(member, klass, flags) SAMPLE_FIELD(InputController::Statics, member, klass, flags)
const mrt::FieldDef kInputStatics[] = {
    INPUT_STATIC(GUIInput, &mrt::kBooleanClass, kPublicStatic),
    INPUT_STATIC(DoubleTapped, &VRIXAction::kClassDef, kPublicStatic),
    INPUT_STATIC(SingleTapped, &VRIXAction::kClassDef, kPublicStatic),
    INPUT_STATIC(BackButtonTapped, &VRIXAction::kClassDef, kPublicStatic),
    INPUT_STATIC(timeSinceBackEventDispatched, &mrt::kSingleClass, kPrivateStatic),
    INPUT_STATIC(backButtonEventDispached, &mrt::kBooleanClass, kPrivateStatic),
    INPUT_STATIC(tapEventDispatched, &mrt::kBooleanClass, kPrivateStatic),
    INPUT_STATIC(mMillisecondsSinceLastTap, &mrt::kSingleClass, kPrivateStatic),
    INPUT_STATIC(MAX_TAP_MILLISEC, &mrt::kInt32Class, kPrivateStatic),
    INPUT_STATIC(MAX_TAP_DISTANCE_SCREEN_SPACE, &mrt::kSingleClass, kPrivateStatic),
    INPUT_STATIC(mWaitingForSecondTap, &mrt::kBooleanClass, kPrivateStatic),
    INPUT_STATIC(mFirstTapPosition, &oe::Vector3::kClassDef, kPrivateStatic),
    INPUT_STATIC(mFirstTapTime, &mrt::kDateTimeClass, kPrivateStatic),
};
#undef INPUT_STATIC
const mrt::MethodDef kInputMethods[] = {mrt::StaticMethod<&InputController::UpdateInput>("UpdateInput")};
// The class constructor. It sets just the two limits; the other statics rely on starting zeroed,
// which means no tap pending, no callbacks and no GUI input.
void ConstructInputController()
{
    InputController::Statics& statics = InputController::GetStatics();
    // The longest gap between the two releases of a double tap, in milliseconds, and so also how
    // long a single tap is held back before it is reported.
    statics.MAX_TAP_MILLISEC = 500;
    // A fraction of the shorter screen side, not pixels; UpdateInput scales it by the current
    // screen size.
    statics.MAX_TAP_DISTANCE_SCREEN_SPACE = 0.1f;
}

const mrt::FieldDef kAutoFocusFields[] = {
    SAMPLE_FIELD(AutoFocusManager, mFocusMode, &CameraDevice::kFocusModeClass, kPrivate)};
const mrt::MethodDef kAutoFocusMethods[] = {
    mrt::InstanceMethod<&AutoFocusManager::Start>("Start", kMessage),
    mrt::InstanceMethod<&AutoFocusManager::OnDestroy>("OnDestroy", kMessage),
    mrt::InstanceMethod<&AutoFocusManager::SetFocusModeToContinuousAuto>("SetFocusModeToContinuousAuto", kMessage),
};

const mrt::FieldDef kTrackableHandlerFields[] = {
    SAMPLE_FIELD(DefaultTrackableEventHandler, isBeingTracked, &mrt::kBooleanClass, kPublic),
    SAMPLE_FIELD(DefaultTrackableEventHandler, mTrackableBehaviour, &Vesprin::TrackableBehaviour::kClassDef, kPrivate),
    SAMPLE_FIELD(DefaultTrackableEventHandler, model, oe::EngineClassShell<kGameObjectName>(), kPrivate),
    SAMPLE_FIELD(DefaultTrackableEventHandler, music, oe::EngineClassShell<kAudioSourceName>(), kPrivate),
};
const mrt::MethodDef kTrackableHandlerMethods[] = {
    mrt::InstanceMethod<&DefaultTrackableEventHandler::Start>("Start", kMessage),
    mrt::InstanceMethod<&DefaultTrackableEventHandler::OnTrackableStateChanged>("OnTrackableStateChanged"),
    mrt::InstanceMethod<&DefaultTrackableEventHandler::OnTrackingFound>("OnTrackingFound", kMessage),
    mrt::InstanceMethod<&DefaultTrackableEventHandler::OnTrackingLost>("OnTrackingLost", kMessage),
};
// Entry through which the trackable reports a status change. The handler arrives as a plain object
// and is cast to the script, so this table may be attached only to that class.
const Vesprin::ITrackableEventHandler::Slots kTrackableHandlerSlots = {[](mrt::Object* self, int32_t previous,
                                                                          int32_t now) {
    DefaultTrackableEventHandler::OnTrackableStateChanged(static_cast<DefaultTrackableEventHandler*>(self), previous,
                                                          now);
}};
const mrt::DispatchTable kTrackableHandlerTables[] = {
    {&Vesprin::ITrackableEventHandler::kClassDef, &kTrackableHandlerSlots}, {nullptr, nullptr}};
// The class must list the interface here as well as carry its slots in the dispatch table; the
// list ends with a null.
const mrt::ClassDef* const kTrackableHandlerInterfaces[] = {&Vesprin::ITrackableEventHandler::kClassDef, nullptr};

const mrt::FieldDef kAnimationsFields[] = {
    SAMPLE_FIELD(AnimationsManager, OverlayPosition, oe::EngineClassShell<kGameObjectName>(), kPublic),
    SAMPLE_FIELD(AnimationsManager, mAugmentationObject, oe::EngineClassShell<kGameObjectName>(), kPrivate),
    SAMPLE_FIELD(AnimationsManager, mIsTracking, &mrt::kBooleanClass, kPrivate),
    SAMPLE_FIELD(AnimationsManager, mDoAnimationTo2D, &mrt::kBooleanClass, kPrivate),
    SAMPLE_FIELD(AnimationsManager, mDoAnimationTo3D, &mrt::kBooleanClass, kPrivate),
    SAMPLE_FIELD(AnimationsManager, mIsShowingOverlay, &mrt::kBooleanClass, kPrivate),
};
const mrt::MethodDef kAnimationsMethods[] = {
    mrt::InstanceMethod<&AnimationsManager::Start>("Start", kMessage),
    mrt::InstanceMethod<&AnimationsManager::PlayAnimationTo2D>("PlayAnimationTo2D"),
    mrt::InstanceMethod<&AnimationsManager::PlayAnimationTo3D>("PlayAnimationTo3D"),
    mrt::InstanceMethod<&AnimationsManager::SetInitialAnimationFlags>("SetInitialAnimationFlags"),
    mrt::InstanceMethod<&AnimationsManager::Update>("Update", kMessage),
};

const mrt::FieldDef kCubeFields[] = {SAMPLE_FIELD(CubeTest, vrotate, &oe::Vector3::kClassDef, kPublic)};
const mrt::MethodDef kCubeMethods[] = {
    mrt::InstanceMethod<&CubeTest::MoveFunction>("MoveFunction", kMessage),
    mrt::InstanceMethod<&CubeTest::MoveLeft>("MoveLeft"),
    mrt::InstanceMethod<&CubeTest::MoveRight>("MoveRight"),
    mrt::InstanceMethod<&CubeTest::MoveUp>("MoveUp"),
    mrt::InstanceMethod<&CubeTest::MoveDown>("MoveDown"),
    mrt::InstanceMethod<&CubeTest::OnGUI>("OnGUI", kMessage),
};

const mrt::FieldDef kScreenShotFields[] = {
    SAMPLE_FIELD(ScreenShot, ca, oe::EngineClassShell<kCameraName>(), kPrivate),
    SAMPLE_FIELD(ScreenShot, screenShot, oe::EngineClassShell<kTexture2DName>(), kPrivate),
};
// An empty body that still gives the class an Update entry in its method table.
void ScreenShot_Update(ScreenShot*) {}
const mrt::MethodDef kScreenShotMethods[] = {
    mrt::InstanceMethod<&ScreenShot::Start>("Start", kMessage),
    mrt::InstanceMethod<&ScreenShot_Update>("Update", kMessage),
    mrt::InstanceMethod<&ScreenShot::CaptureCamera>("CaptureCamera", kMessage),
    mrt::InstanceMethod<&ScreenShot::TakeScreenShot>("TakeScreenShot"),
};

const mrt::MethodDef kNewBehaviourMethods[] = {mrt::InstanceMethod<&NewBehaviourScript::setLock>("setLock")};

const mrt::FieldDef kStaticValueStatics[] = {
    SAMPLE_FIELD(StaticValue::Statics, isLock, &mrt::kBooleanClass, kPublicStatic)};

// The shared iterator interfaces, with matching method flags, let a coroutine be driven without
// knowledge of its concrete class.
constexpr auto& kIteratorInterfaces = Vesprin::App::kScriptIteratorInterfaces;
constexpr uint16_t kIteratorMethodFlags = Vesprin::App::kScriptIteratorMethodFlags;
const mrt::FieldDef kFocusCycleFields[] = {
    SAMPLE_FIELD(FocusCycleIterator, self, &kImageTargetUIEventHandlerClass, kPrivate),
    SAMPLE_FIELD(FocusCycleIterator, PC, &mrt::kInt32Class, kPrivate),
    SAMPLE_FIELD(FocusCycleIterator, current, &mrt::kObjectClass, kPrivate),
};
const mrt::MethodDef kFocusCycleMethods[] = {
    mrt::InstanceMethod<&FocusCycle_MoveNext>("MoveNext", kIteratorMethodFlags),
    mrt::InstanceMethod<&FocusCycle_get_Current>("get_Current", kIteratorMethodFlags),
    mrt::InstanceMethod<&FocusCycle_Dispose>("Dispose", kIteratorMethodFlags),
};
#undef SAMPLE_FIELD
constexpr uint32_t kPublicClass = mrt::kTypeAttrPublic;
}

const mrt::ClassDef kAppManagerClass =
    ScriptClass("AppManager", MonoBehaviourClass(), sizeof(AppManager), kPublicClass, kAppManagerMethods,
                MRT_COUNT(kAppManagerMethods), kAppManagerFields, MRT_COUNT(kAppManagerFields));
// Marked abstract: its operations have no bodies, so only a derived class that brings its own
// slots can serve as an AppManager's handler.
const mrt::ClassDef kISampleAppUIEventHandlerClass =
    ScriptClass("ISampleAppUIEventHandler", MonoBehaviourClass(), sizeof(ISampleAppUIEventHandler),
                kPublicClass | mrt::kTypeAttrAbstract, kHandlerMethods, MRT_COUNT(kHandlerMethods), nullptr, 0);
const mrt::ClassDef kImageTargetUIEventHandlerClass = ScriptClass(
    "ImageTargetUIEventHandler", &kISampleAppUIEventHandlerClass, sizeof(ImageTargetUIEventHandler), kPublicClass,
    kImageTargetHandlerMethods, MRT_COUNT(kImageTargetHandlerMethods), nullptr, 0, nullptr, kImageTargetHandlerTables);
const mrt::ClassDef kSceneViewManagerClass =
    ScriptClass("SceneViewManager", MonoBehaviourClass(), sizeof(SceneViewManager), kPublicClass, kSceneViewMethods,
                MRT_COUNT(kSceneViewMethods), kSceneViewFields, MRT_COUNT(kSceneViewFields));
// An instance has no data beyond the object header; the field table describes the statics block,
// whose size and constructor are passed at the end.
const mrt::ClassDef kInputControllerClass =
    ScriptClass("InputController", &mrt::kObjectClass, sizeof(mrt::Object), kPublicClass, kInputMethods,
                MRT_COUNT(kInputMethods), kInputStatics, MRT_COUNT(kInputStatics), nullptr, nullptr,
                sizeof(InputController::Statics), &ConstructInputController);
const mrt::ClassDef kAutoFocusManagerClass =
    ScriptClass("AutoFocusManager", MonoBehaviourClass(), sizeof(AutoFocusManager), kPublicClass, kAutoFocusMethods,
                MRT_COUNT(kAutoFocusMethods), kAutoFocusFields, MRT_COUNT(kAutoFocusFields));
const mrt::ClassDef kDefaultTrackableEventHandlerClass = ScriptClass(
    "DefaultTrackableEventHandler", MonoBehaviourClass(), sizeof(DefaultTrackableEventHandler), kPublicClass,
    kTrackableHandlerMethods, MRT_COUNT(kTrackableHandlerMethods), kTrackableHandlerFields,
    MRT_COUNT(kTrackableHandlerFields), kTrackableHandlerInterfaces, kTrackableHandlerTables);
const mrt::ClassDef kAnimationsManagerClass =
    ScriptClass("AnimationsManager", MonoBehaviourClass(), sizeof(AnimationsManager), kPublicClass,
                kAnimationsMethods, MRT_COUNT(kAnimationsMethods), kAnimationsFields, MRT_COUNT(kAnimationsFields));
const mrt::ClassDef kCubeTestClass = ScriptClass("CubeTest", MonoBehaviourClass(), sizeof(CubeTest), kPublicClass,
                                                 kCubeMethods, MRT_COUNT(kCubeMethods), kCubeFields,
                                                 MRT_COUNT(kCubeFields));
const mrt::ClassDef kScreenShotClass =
    ScriptClass("ScreenShot", MonoBehaviourClass(), sizeof(ScreenShot), kPublicClass, kScreenShotMethods,
                MRT_COUNT(kScreenShotMethods), kScreenShotFields, MRT_COUNT(kScreenShotFields));
const mrt::ClassDef kNewBehaviourScriptClass =
    ScriptClass("NewBehaviourScript", MonoBehaviourClass(), sizeof(NewBehaviourScript), kPublicClass,
                kNewBehaviourMethods, MRT_COUNT(kNewBehaviourMethods), nullptr, 0);
const mrt::ClassDef kStaticValueClass =
    ScriptClass("StaticValue", &mrt::kObjectClass, sizeof(mrt::Object), kPublicClass, nullptr, 0, kStaticValueStatics,
                MRT_COUNT(kStaticValueStatics), nullptr, nullptr, sizeof(StaticValue::Statics));
// Sealed, nested in the UI handler class passed last, and created only by
// TriggerAutoFocusAndEnableContinuousFocusIfSet.
const mrt::ClassDef kFocusCycleIteratorClass =
    ScriptClass("<TriggerAutoFocusAndEnableContinuousFocusIfSet>c__Iterator0", &mrt::kObjectClass,
                sizeof(FocusCycleIterator), mrt::kTypeAttrSealed, kFocusCycleMethods, MRT_COUNT(kFocusCycleMethods),
                kFocusCycleFields, MRT_COUNT(kFocusCycleFields), kIteratorInterfaces, nullptr, 0, nullptr,
                &kImageTargetUIEventHandlerClass);

// ---- the UI handler's operations, through its slots ----
void ISampleAppUIEventHandler::Bind(ISampleAppUIEventHandler* self)
{
    // Looks up the slots of self's actual class and calls its implementation. An override must not
    // call this function on the same object, as it would be dispatched back to itself without end.
    mrt::Slots<Slots>(self, &kISampleAppUIEventHandlerClass).Bind(self);
}
void ISampleAppUIEventHandler::UnBind(ISampleAppUIEventHandler* self)
{
    mrt::Slots<Slots>(self, &kISampleAppUIEventHandlerClass).UnBind(self);
}
void ISampleAppUIEventHandler::TriggerAutoFocus(ISampleAppUIEventHandler* self)
{
    mrt::Slots<Slots>(self, &kISampleAppUIEventHandlerClass).TriggerAutoFocus(self);
}

// Starts the tap path: from here on a single tap reaches OnSingleTapped, and the handler has its
// kit callbacks. DeInitManager undoes both halves, so the two have to be called in pairs and
// changed together.
void AppManager::InitManager(AppManager* self)
{
    Vesprin::AddCallback(InputController::GetStatics().SingleTapped,
                         Callback<VRIXAction>(self, &kAppManagerClass, "OnSingleTapped", 0));
    ISampleAppUIEventHandler::Bind(self->m_UIEventHandler);
}
void AppManager::DeInitManager(AppManager* self)
{
    // The delegate is a new object, not the one InitManager added, so the removal can match it
    // only by target and method. Both must therefore be the same as in InitManager.
    Vesprin::RemoveCallback(InputController::GetStatics().SingleTapped,
                            Callback<VRIXAction>(self, &kAppManagerClass, "OnSingleTapped", 0));
    ISampleAppUIEventHandler::UnBind(self->m_UIEventHandler);
}
void AppManager::OnSingleTapped(AppManager* self)
{
    // Dispatched through the slots, so the manager does not depend on which handler class the
    // scene assigned.
    ISampleAppUIEventHandler::TriggerAutoFocus(self->m_UIEventHandler);
}

// Ties the focus mode to the kit's life: continuous focus when it has started and again on each
// resume. Without a kit in the scene nothing is registered, and taps can still trigger the focus
// cycle.
void ImageTargetUIEventHandler::DoBind(ImageTargetUIEventHandler* self)
{
    VRIXAbstractBehaviour* kit = FindKitBehaviour();
    if (!Object::op_Implicit(kit))
        return;
    VRIXAbstractBehaviour::RegisterVRIXStartedCallback(
        kit, Callback<VRIXAction>(self, &kImageTargetUIEventHandlerClass, "EnableContinuousAutoFocus", 0));
    VRIXAbstractBehaviour::RegisterOnPauseCallback(
        kit, Callback<Vesprin::PauseAction>(self, &kImageTargetUIEventHandlerClass, "OnPause", 1));
}
void ImageTargetUIEventHandler::DoUnBind(ImageTargetUIEventHandler* self)
{
    // The kit is searched for again because none was stored by DoBind. During teardown it may
    // already be gone, and then there is nothing to unregister from.
    VRIXAbstractBehaviour* kit = FindKitBehaviour();
    if (!Object::op_Implicit(kit))
        return;
    VRIXAbstractBehaviour::UnregisterVRIXStartedCallback(
        kit, Callback<VRIXAction>(self, &kImageTargetUIEventHandlerClass, "EnableContinuousAutoFocus", 0));
    VRIXAbstractBehaviour::UnregisterOnPauseCallback(
        kit, Callback<Vesprin::PauseAction>(self, &kImageTargetUIEventHandlerClass, "OnPause", 1));
}
void ImageTargetUIEventHandler::DoTriggerAutoFocus(ImageTargetUIEventHandler* self)
{
    // The method only creates the run; StartCoroutine is what makes it step. The coroutine belongs
    // to this handler, since self is the behaviour that starts it.
    oe::MonoBehaviour::StartCoroutine(self, TriggerAutoFocusAndEnableContinuousFocusIfSet(self));
}
mrt::Object* ImageTargetUIEventHandler::TriggerAutoFocusAndEnableContinuousFocusIfSet(ImageTargetUIEventHandler* self)
{
    // PC is not set here: a new object starts zeroed, and 0 is the first step in
    // FocusCycle_MoveNext. Nothing touches the camera until that step runs.
    auto* run = static_cast<FocusCycleIterator*>(mrt::ObjectNew(&kFocusCycleIteratorClass));
    run->self = self;
    return run;
}
void ImageTargetUIEventHandler::OnPause(ImageTargetUIEventHandler*, bool paused)
{
    // The callback comes for both directions; only the resume, with paused false, sets the focus
    // mode.
    if (!paused)
        SetFocus(FocusMode::FOCUS_MODE_CONTINUOUSAUTO);
}
void ImageTargetUIEventHandler::EnableContinuousAutoFocus(ImageTargetUIEventHandler*)
{
    SetFocus(FocusMode::FOCUS_MODE_CONTINUOUSAUTO);
}
// True only when this call stopped a running tracker. A missing or already idle tracker gives
// false, which lets ChangeCameraDirection leave an idle tracker idle afterwards.
bool ImageTargetUIEventHandler::stopRunningObjectTracker(ImageTargetUIEventHandler*)
{
    Vesprin::ObjectTracker* tracker = ObjectTrackerOf();
    if (tracker == nullptr || !Vesprin::Tracker::get_IsActive(tracker))
        return false;
    tracker->Stop();
    return true;
}
// False covers three cases: there is no tracker, it is already active, or its start failed.
bool ImageTargetUIEventHandler::restartRunningObjectTracker(ImageTargetUIEventHandler*)
{
    Vesprin::ObjectTracker* tracker = ObjectTrackerOf();
    if (tracker == nullptr || Vesprin::Tracker::get_IsActive(tracker))
        return false;
    return tracker->Start();
}
// Switches the camera by shutting it down and initialising it with the new direction. The tracker
// is stopped before the camera goes away and restarted only after the camera has been started
// again, and only if it was running on entry.
bool ImageTargetUIEventHandler::ChangeCameraDirection(ImageTargetUIEventHandler* self, int32_t direction)
{
    const bool trackerWasRunning = stopRunningObjectTracker(self);
    CameraDeviceImpl* camera = Camera();
    CameraDeviceImpl::Stop(camera);
    CameraDeviceImpl::Deinit(camera);
    // The method's result is that of Init alone; the outcomes of Start and of the tracker restart
    // are not part of it. The direction arrives as a plain number and is cast without a range
    // check.
    const bool result = CameraDeviceImpl::Init(camera, static_cast<CameraDevice::CameraDirection>(direction));
    CameraDeviceImpl::Start(camera);
    if (trackerWasRunning)
        restartRunningObjectTracker(self);
    return result;
}

// The error callback is registered in Awake, which the engine runs before Start, so it is in place
// before InitManager binds the handler.
void SceneViewManager::Awake(SceneViewManager* self)
{
    VRIXAbstractBehaviour* kit = FindKitBehaviour();
    if (Object::op_Implicit(kit))
        VRIXAbstractBehaviour::RegisterVRIXInitErrorCallback(
            kit, Callback<Vesprin::InitErrorAction>(self, &kSceneViewManagerClass, "OnVRIXInitializationError", 1));
}
void SceneViewManager::Start(SceneViewManager* self)
{
    AppManager::InitManager(oe::NotNull(self->mAppManager));
}
void SceneViewManager::Update(SceneViewManager* self)
{
    // After an initialisation error no input is polled any more, so neither taps nor the back key
    // are reported. Nothing in this class clears the flag again.
    if (!self->mErrorOccurred)
        InputController::UpdateInput();
}
void SceneViewManager::OnDestroy(SceneViewManager* self)
{
    // The kit may be destroyed before this script, hence the test. DeInitManager runs either way,
    // because the tap subscription does not depend on the kit and would otherwise keep pointing at
    // a destroyed manager.
    VRIXAbstractBehaviour* kit = FindKitBehaviour();
    if (Object::op_Implicit(kit))
        VRIXAbstractBehaviour::UnregisterVRIXInitErrorCallback(
            kit, Callback<Vesprin::InitErrorAction>(self, &kSceneViewManagerClass, "OnVRIXInitializationError", 1));
    AppManager::DeInitManager(oe::NotNull(self->mAppManager));
}
void SceneViewManager::OnVRIXInitializationError(SceneViewManager* self, int32_t error)
{
    // Zero is not treated as an error and leaves input running.
    if (error != 0)
        self->mErrorOccurred = true;
}

InputController::Statics& InputController::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kInputControllerClass));
}

// Called once a frame. The first release of the button only records its place and time; a second
// one soon and near enough is a double tap, and if none comes, a later frame reports a single tap.
// A single tap therefore arrives more than 500 ms after its release, because until then it could
// still become a double tap.
void InputController::UpdateInput()
{
    Statics& s = GetStatics();
    // The back key repeats at most once a second while held.
    if (oe::Time::get_time() - s.timeSinceBackEventDispatched > 1.0f)
        s.backButtonEventDispached = false;
    // The flag is cleared by time alone, not by letting go of the key. After a report at 10.0 s, a
    // key still held is reported again in the first frame later than 11.0 s, and a new press at
    // 10.4 s has to wait for that moment too.
    if (oe::Input::GetKey(kBackKey) && !s.backButtonEventDispached)
    {
        InvokeIfAny(s.BackButtonTapped);
        s.backButtonEventDispached = true;
        s.timeSinceBackEventDispatched = oe::Time::get_time();
    }
    // Whoever sets GUIInput claims the input for one call: the flag is used up and both the
    // release and the single-tap timeout are skipped for this frame. The back key is handled above
    // and is not affected.
    if (s.GUIInput)
    {
        s.GUIInput = false;
        return;
    }
    if (oe::Input::GetMouseButtonUp(0))
    {
        // A new release makes a single tap possible again; the flag was set by the last reported
        // tap.
        s.tapEventDispatched = false;
        const oe::Vector3 position = oe::Input::get_mousePosition();
        if (!s.mWaitingForSecondTap)
        {
            s.mWaitingForSecondTap = true;
            s.mFirstTapPosition = position;
            s.mFirstTapTime = mrt::DateTime::Now();
            return;
        }
        // The shorter side makes the reach the same in portrait and landscape: on a 1080 by 1920
        // screen it is 1080 * 0.1 = 108 pixels.
        const float reach = float(std::min(oe::Screen::get_width(), oe::Screen::get_height())) *
                            s.MAX_TAP_DISTANCE_SCREEN_SPACE;
        // Both limits are strict. With releases at 0 and 300 ms and 40 pixels apart on that
        // screen, 300 is below 500 and 40 below 108, so it is a double tap.
        if (MillisecondsSince(s.mFirstTapTime) < float(s.MAX_TAP_MILLISEC) &&
            oe::Vector4::Distance(oe::Vector4::FromVector3(position), oe::Vector4::FromVector3(s.mFirstTapPosition)) <
                reach)
        {
            InvokeIfAny(s.DoubleTapped);
            Log("Double Tap Registered");
            // mWaitingForSecondTap stays true after a double tap, so this flag is what keeps the
            // timeout branch below from reporting the same pair as a single tap as well.
            s.tapEventDispatched = true;
            return;
        }
        // A release too late or too far away to form a pair becomes the first tap of a new one and
        // restarts the clock. Two releases far apart at 0 and 300 ms thus give one single tap,
        // reported after 800 ms.
        s.mFirstTapPosition = position;
        s.mFirstTapTime = mrt::DateTime::Now();
        return;
    }
    // Reached only in frames without a release, as every path of the block above returns. The
    // pending tap must be unreported and older than the limit.
    if (!s.tapEventDispatched && s.mWaitingForSecondTap && MillisecondsSince(s.mFirstTapTime) > float(s.MAX_TAP_MILLISEC))
    {
        InvokeIfAny(s.SingleTapped);
        Log("Single Tap Registered");
        s.tapEventDispatched = true;
        s.mFirstTapPosition = oe::Input::get_mousePosition();
        s.mFirstTapTime = mrt::DateTime::Now();
        // Ends the waiting, so the next release starts a new pair instead of being compared with
        // this tap.
        s.mWaitingForSecondTap = false;
    }
}

// Continuous focus is requested only once the kit reports that it has started, not right here.
void AutoFocusManager::Start(AutoFocusManager* self)
{
    VRIXAbstractBehaviour* kit = FindKitBehaviour();
    if (Object::op_Implicit(kit))
        VRIXAbstractBehaviour::RegisterVRIXStartedCallback(
            kit, Callback<VRIXAction>(self, &kAutoFocusManagerClass, "SetFocusModeToContinuousAuto", 0));
}
void AutoFocusManager::OnDestroy(AutoFocusManager* self)
{
    VRIXAbstractBehaviour* kit = FindKitBehaviour();
    if (Object::op_Implicit(kit))
        VRIXAbstractBehaviour::UnregisterVRIXStartedCallback(
            kit, Callback<VRIXAction>(self, &kAutoFocusManagerClass, "SetFocusModeToContinuousAuto", 0));
}
void AutoFocusManager::SetFocusModeToContinuousAuto(AutoFocusManager* self)
{
    // The field changes only when the camera accepted the mode. After a refusal it keeps its
    // earlier value, and that value is what the log line names.
    if (SetFocus(FocusMode::FOCUS_MODE_CONTINUOUSAUTO))
        self->mFocusMode = int32_t(FocusMode::FOCUS_MODE_CONTINUOUSAUTO);
    Log(std::string("Focus Mode Changed To ") + FocusModeName(self->mFocusMode));
}

// Looks for the trackable on the script's own object. Without one the script is never registered
// and gets no status changes.
void DefaultTrackableEventHandler::Start(DefaultTrackableEventHandler* self)
{
    self->mTrackableBehaviour = static_cast<Vesprin::TrackableBehaviour*>(
        oe::Component::GetComponentOfClass(self, &Vesprin::TrackableBehaviour::kClassDef));
    if (Object::op_Implicit(self->mTrackableBehaviour))
        Vesprin::TrackableBehaviour::RegisterTrackableEventHandler(self->mTrackableBehaviour, self);
}
void DefaultTrackableEventHandler::OnTrackableStateChanged(DefaultTrackableEventHandler* self, int32_t, int32_t now)
{
    // Statuses 2, 3 and 4 count as found and any other number as lost. The previous status is
    // ignored, so a change from 2 to 3 runs OnTrackingFound again, which therefore has to cope
    // with a target that is already shown.
    if (now >= 2 && now <= 4)
        OnTrackingFound(self);
    else
        OnTrackingLost(self);
}

namespace
{
std::string TrackableName(DefaultTrackableEventHandler* self)
{
    // Both reports use this name, so OnTrackingFound and OnTrackingLost need the trackable that
    // Start stored.
    return mrt::StringToUtf8(Vesprin::TrackableBehaviour::get_TrackableName(oe::NotNull(self->mTrackableBehaviour)));
}
// Switches the renderers and colliders, not the game objects, so a hidden target can neither be
// seen nor hit while its objects stay active.
void ShowTarget(DefaultTrackableEventHandler* self, bool shown)
{
    EnableAllInChildren<oe::Renderer>(self, oe::EngineClassShell<kRendererName>(), shown);
    EnableAllInChildren<oe::Collider>(self, oe::EngineClassShell<kColliderName>(), shown);
}
}

// Shows the target, then looks up its first child and starts that child's animation and sound,
// both looping. The model and music are stored because OnTrackingLost stops exactly these.
void DefaultTrackableEventHandler::OnTrackingFound(DefaultTrackableEventHandler* self)
{
    self->isBeingTracked = true;
    ShowTarget(self, true);
    // A target without children has no model to play: the found report
    // still shows and logs instead of stopping at the missing child.
    oe::Transform* transform = oe::Component::get_transform(self);
    // Looked up on every find rather than once in Start, so a model attached later is picked up.
    // Only the first child counts, so the order of the children matters.
    self->model = oe::Transform::get_childCount(transform) > 0
                      ? oe::Component::get_gameObject(oe::Transform::GetChild(transform, 0))
                      : nullptr;
    // Set to null when there is no model, so that a source from an earlier find is not stopped or
    // played later.
    self->music = Object::op_Implicit(self->model)
                      ? static_cast<oe::AudioSource*>(
                            oe::GameObject::GetComponentOfClass(self->model, oe::EngineClassShell<kAudioSourceName>()))
                      : nullptr;
    if (Object::op_Implicit(self->model))
        if (auto* animation = static_cast<oe::Animation*>(
                oe::GameObject::GetComponentOfClass(self->model, oe::EngineClassShell<kAnimationName>()));
            Object::op_Implicit(animation))
        {
            oe::Animation::set_wrapMode(animation, oe::WrapMode::Loop);
            oe::Animation::Play(animation);
        }
    // A repeated found report leaves sound that is already playing alone instead of starting it
    // from the beginning.
    if (Object::op_Implicit(self->music) && !oe::AudioSource::get_isPlaying(self->music))
    {
        oe::AudioSource::set_loop(self->music, true);
        oe::AudioSource::Play(self->music);
    }
    Log("Trackable " + TrackableName(self) + " found");
}

// Works on the model and music of the last find. If the target was never found both are null, and
// only the hiding and the log line remain.
void DefaultTrackableEventHandler::OnTrackingLost(DefaultTrackableEventHandler* self)
{
    self->isBeingTracked = false;
    ShowTarget(self, false);
    if (Object::op_Implicit(self->model))
        if (auto* animation = static_cast<oe::Animation*>(
                oe::GameObject::GetComponentOfClass(self->model, oe::EngineClassShell<kAnimationName>()));
            Object::op_Implicit(animation))
            oe::Animation::Stop(animation);
    if (Object::op_Implicit(self->music) && oe::AudioSource::get_isPlaying(self->music))
        oe::AudioSource::Stop(self->music);
    Log("Trackable " + TrackableName(self) + " lost");
}

void AnimationsManager::Start(AnimationsManager* self)
{
    // Only above 260 dpi is the overlay anchor moved; at exactly 260 it keeps the position set in
    // the scene.
    if (oe::Screen::get_dpi() > 260.0f)
        oe::Transform::set_localPosition(oe::GameObject::get_transform(oe::NotNull(self->OverlayPosition)),
                                         oe::Vector3{0, 0, 550});
}
// Starts the flight to the overlay only if the object was in the tracked state, that is after
// PlayAnimationTo3D. A second call in a row leaves a running 2D flight and the overlay flag as
// they are, though it does replace the object being moved.
void AnimationsManager::PlayAnimationTo2D(AnimationsManager* self, OrvexEngine::GameObject* object)
{
    self->mAugmentationObject = object;
    if (self->mIsTracking)
    {
        self->mDoAnimationTo2D = true;
        self->mIsShowingOverlay = true;
    }
    self->mDoAnimationTo3D = false;
    self->mIsTracking = false;
}
// Flies the object back to its target, but only if it was shown on the overlay; otherwise the call
// just records that tracking is on. With both Play methods each clearing the other's flag, the two
// flights never run at once.
void AnimationsManager::PlayAnimationTo3D(AnimationsManager* self, OrvexEngine::GameObject* object)
{
    self->mAugmentationObject = object;
    self->mDoAnimationTo2D = false;
    if (self->mIsShowingOverlay)
    {
        self->mDoAnimationTo3D = true;
        // Puts the object at the overlay's place first, so that the flight in Update begins where
        // the object was last seen.
        oe::Transform::set_position(oe::GameObject::get_transform(oe::NotNull(object)),
                                    oe::Transform::get_position(oe::GameObject::get_transform(self->OverlayPosition)));
    }
    self->mIsShowingOverlay = false;
    self->mIsTracking = true;
}
// Puts the script into the overlay state without a prior PlayAnimationTo3D. It chooses no object:
// if none is set, Update drops the flight, but mIsShowingOverlay stays true and the next
// PlayAnimationTo3D still starts from the overlay.
void AnimationsManager::SetInitialAnimationFlags(AnimationsManager* self)
{
    self->mDoAnimationTo2D = true;
    self->mIsShowingOverlay = true;
    self->mDoAnimationTo3D = false;
}
// Moves the object a share of the remaining way each frame, so it starts fast and slows down near
// the goal. The flight to 2D works in world space towards the overlay, the one to 3D in local
// space towards the parent's origin.
void AnimationsManager::Update(AnimationsManager* self)
{
    if (!Object::op_Implicit(self->mAugmentationObject))
    {
        self->mDoAnimationTo2D = false;
        self->mDoAnimationTo3D = false;
        return;
    }
    // The share covered in this frame: at 0.02 s a frame it is 0.1, so nine tenths of the distance
    // remain after it.
    const float step = oe::Time::get_deltaTime() * 5.0f;
    oe::Transform* moved = oe::GameObject::get_transform(self->mAugmentationObject);
    if (self->mDoAnimationTo2D)
    {
        oe::Transform* overlay = oe::GameObject::get_transform(oe::NotNull(self->OverlayPosition));
        // Read again every frame, so the object follows an overlay that moves, for instance with
        // the camera.
        const oe::Vector3 target = oe::Transform::get_position(overlay);
        oe::Transform::set_position(moved, oe::Vector3::Lerp(oe::Transform::get_position(moved), target, step));
        oe::Transform::set_rotation(moved, oe::Quaternion::Slerp(oe::Transform::get_rotation(moved),
                                                                 oe::Transform::get_rotation(overlay), step));
        // Moving by a share of the rest only comes ever closer, so a tolerance ends the flight.
        // The object stays where it is then, without a last jump to the target.
        if (oe::Vector3::Distance(oe::Transform::get_position(moved), target) < 1.0f)
            self->mDoAnimationTo2D = false;
    }
    if (self->mDoAnimationTo3D)
    {
        oe::Transform::set_localPosition(
            moved, oe::Vector3::Lerp(oe::Transform::get_localPosition(moved), oe::Vector3::zero(), step));
        oe::Transform::set_localRotation(moved, oe::Quaternion::Slerp(oe::Transform::get_localRotation(moved),
                                                                      oe::Quaternion::identity(), step));
        // Much tighter than the 2D limit of 1.0, and measured in the parent's local units rather
        // than in world units.
        if (oe::Vector3::Distance(oe::Transform::get_localPosition(moved), oe::Vector3::zero()) < 0.01f)
            self->mDoAnimationTo3D = false;
    }
}

void CubeTest::MoveFunction(CubeTest* self, OrvexEngine::Vector3 direction)
{
    // Each call turns by one frame's share of 100 degrees a second: at 0.02 s a frame that is 2
    // degrees. A steady turn needs a call in every frame.
    self->vrotate = direction * (oe::Time::get_deltaTime() * 100.0f);
    // World space keeps the axes fixed, so left and right always turn about the vertical, however
    // the cube already lies.
    oe::Transform::Rotate(oe::Component::get_transform(self), self->vrotate, oe::Space::World);
}
namespace
{
// The parameter is only logged and has no effect on the turn; null is logged as empty text. The
// direction is a rotation axis, so despite their names the Move methods turn the cube and do not
// shift it.
void Move(CubeTest* self, mrt::String* param, oe::Vector3 direction)
{
    Log("ios param :" + (param != nullptr ? mrt::StringToUtf8(param) : std::string()));
    CubeTest::MoveFunction(self, direction);
}
}
void CubeTest::MoveLeft(CubeTest* self, mrt::String* param)
{
    Move(self, param, oe::Vector3::up());
}
void CubeTest::MoveRight(CubeTest* self, mrt::String* param)
{
    Move(self, param, oe::Vector3::down());
}
void CubeTest::MoveUp(CubeTest* self, mrt::String* param)
{
    Move(self, param, oe::Vector3::right());
}
void CubeTest::MoveDown(CubeTest* self, mrt::String* param)
{
    Move(self, param, oe::Vector3::left());
}
void CubeTest::OnGUI(CubeTest* self)
{
    // Button is true in the GUI pass in which it is clicked, so one click gives one step of
    // MoveDown.
    if (oe::GUI::Button(oe::Rect{50, 250, 200, 30}, mrt::StringNew("Button1")))
        MoveDown(self, mrt::StringNew(""));
}

void ScreenShot::Start(ScreenShot* self)
{
    // Looked up once; TakeScreenShot keeps using this camera even if another becomes the main one
    // later.
    self->ca = oe::Camera::get_main();
}
// Renders the camera once into a temporary texture and copies the pixels into a new Texture2D,
// which the caller receives. The size is the rectangle's with fractions cut off, and the same
// rectangle selects the pixels to read.
OrvexEngine::Texture2D* ScreenShot::CaptureCamera(ScreenShot*, OrvexEngine::Camera* camera, OrvexEngine::Rect rect)
{
    const int32_t width = int32_t(rect.m_Width), height = int32_t(rect.m_Height);
    oe::RenderTexture* target = oe::RenderTexture::New(width, height, 2);
    oe::Camera::set_targetTexture(oe::NotNull(camera), target);
    oe::Camera::Render(camera);
    // ReadPixels reads from the active render texture, so this has to come after the render and
    // before the read.
    oe::RenderTexture::set_active(target);
    oe::Texture2D* shot = oe::Texture2D::New(width, height, oe::TextureFormat::RGB24, true);
    oe::Texture2D::ReadPixels(shot, rect, 0, 0);
    oe::Texture2D::Apply(shot);
    // The camera and the active texture are both released before the target is destroyed, so
    // neither is left pointing at it, and the camera draws to the screen again.
    oe::Camera::set_targetTexture(camera, nullptr);
    oe::RenderTexture::set_active(nullptr);
    Object::Destroy(target);
    return shot;
}
void ScreenShot::TakeScreenShot(ScreenShot* self)
{
    self->screenShot = CaptureCamera(
        self, self->ca, oe::Rect{0, 0, float(oe::Screen::get_width()), float(oe::Screen::get_height())});
    mrt::Array* png = oe::Texture2D::EncodeToPNG(self->screenShot);
    // The Documents folder stands in for the phone's storage card, which
    // this device does not have.
    const std::string path = std::string(GetDocumentsPath()) + "/screenshot.png";
    // Truncating means that each capture replaces the one before. The stream writes its remaining
    // data and closes when the method ends.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const uint32_t size = mrt::ArrayLength(png);
    // With no encoded data nothing is written, and the file, already truncated, stays empty.
    if (size > 0)
        out.write(static_cast<const char*>(mrt::ArrayData(png)), std::streamsize(size));
    Log("OK! Get the click!");
}

void NewBehaviourScript::setLock(NewBehaviourScript*)
{
    // The flag belongs to the class, so a call on any instance has the same effect, and calling it
    // again changes nothing.
    StaticValue::GetStatics().isLock = true;
}

StaticValue::Statics& StaticValue::GetStatics()
{
    // Returns the class's own static storage by reference, so a write through it is seen by every
    // later reader.
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kStaticValueClass));
}
}
