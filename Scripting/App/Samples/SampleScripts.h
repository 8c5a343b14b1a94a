/*
 * Lays out managed script classes as plain structs: an object's fields are members, class
 * inheritance is struct inheritance, and instance methods are static functions that take the
 * object as an explicit self. The UI handler's overridable methods also have a Slots table of
 * function pointers, and class-wide state sits in a Statics struct reached by reference through
 * GetStatics. References run one way, from SceneViewManager to AppManager to the UI handler, which
 * AppManager knows only by its abstract type. The ClassDef constants at the end are the handles by
 * which other code names these classes to the runtime.
 */
#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtDateTime.h"
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/MathTypes.h"

// The camera-view scene's small scripts, of the application's image (global
// managed namespace): taps that trigger the camera's autofocus, continuous
// focus once the kit has started, a trackable handler that shows and hides
// a target's children, an object moved between its target and a screen
// overlay, and three test scripts (a rotating cube, a camera screenshot, a
// lock flag). All run on the main thread inside the player loop; none is
// called by native code.
namespace OrvexEngine
{
// Forward declarations are enough here: these types appear only behind pointers or, for Rect, as a
// by-value parameter in a declaration. A file that defines or calls CaptureCamera needs the full
// Rect. Vector3 and DateTime are stored by value below, so their headers must be included.
struct AudioSource;
struct Camera;
struct Texture2D;
struct Rect;
}
namespace Vesprin
{
struct TrackableBehaviour;
struct VRIXAction;
}

namespace AppSamples
{
// The abstract UI handler: Bind, UnBind, TriggerAutoFocus in slot order.
struct ISampleAppUIEventHandler : OrvexEngine::MonoBehaviour
{
    // Member order is the slot order, so a new entry changes the position of those after it. Each
    // pointer takes the abstract self; a function that takes a derived self has a different
    // pointer type and does not convert to a slot implicitly.
    struct Slots
    {
        void (*Bind)(ISampleAppUIEventHandler* self);
        void (*UnBind)(ISampleAppUIEventHandler* self);
        void (*TriggerAutoFocus)(ISampleAppUIEventHandler* self);
    };
    static void Bind(ISampleAppUIEventHandler* self);
    static void UnBind(ISampleAppUIEventHandler* self);
    static void TriggerAutoFocus(ISampleAppUIEventHandler* self);
};

struct AppManager : OrvexEngine::MonoBehaviour
{
    // Typed as the abstract handler, so another concrete handler can be put here without changing
    // this layout.
    ISampleAppUIEventHandler* m_UIEventHandler;

    static void InitManager(AppManager* self);
    static void DeInitManager(AppManager* self);
    static void OnSingleTapped(AppManager* self);
};

struct ImageTargetUIEventHandler : ISampleAppUIEventHandler
{
    // The Do prefix keeps these apart from the inherited Bind, UnBind and TriggerAutoFocus. A
    // static function of the same name here would hide the base one, and
    // ImageTargetUIEventHandler::Bind would then mean something else.
    static void DoBind(ImageTargetUIEventHandler* self);
    static void DoUnBind(ImageTargetUIEventHandler* self);
    static void DoTriggerAutoFocus(ImageTargetUIEventHandler* self);
    static void OnPause(ImageTargetUIEventHandler* self, bool paused);
    static void EnableContinuousAutoFocus(ImageTargetUIEventHandler* self);
    static bool stopRunningObjectTracker(ImageTargetUIEventHandler* self);
    static bool restartRunningObjectTracker(ImageTargetUIEventHandler* self);
    static bool ChangeCameraDirection(ImageTargetUIEventHandler* self, int32_t direction);
    // The coroutine: trigger, one second, continuous.
    static mrt::Object* TriggerAutoFocusAndEnableContinuousFocusIfSet(ImageTargetUIEventHandler* self);
};

struct SceneViewManager : OrvexEngine::MonoBehaviour
{
    AppManager* mAppManager;
    bool mErrorOccurred;

    static void Awake(SceneViewManager* self);
    static void Start(SceneViewManager* self);
    static void Update(SceneViewManager* self);
    static void OnDestroy(SceneViewManager* self);
    static void OnVRIXInitializationError(SceneViewManager* self, int32_t error);
};

struct InputController
{
    struct Statics
    {
        // One copy for the whole class, not one per object: InputController has no instance
        // fields, and UpdateInput takes no self.
        bool GUIInput;
        Vesprin::VRIXAction* DoubleTapped;
        Vesprin::VRIXAction* SingleTapped;
        Vesprin::VRIXAction* BackButtonTapped;
        float timeSinceBackEventDispatched;
        bool backButtonEventDispached;
        bool tapEventDispatched;
        float mMillisecondsSinceLastTap;
        // An integer beside a float elapsed time, so comparing the two converts this one to float.
        // Despite the capitals, both MAX_ members are ordinary writable fields, not compile-time
        // constants.
        int32_t MAX_TAP_MILLISEC;
        float MAX_TAP_DISTANCE_SCREEN_SPACE;
        bool mWaitingForSecondTap;
        OrvexEngine::Vector3 mFirstTapPosition;
        mrt::DateTime mFirstTapTime;
    };
    static Statics& GetStatics();
    static void UpdateInput();
};

struct AutoFocusManager : OrvexEngine::MonoBehaviour
{
    int32_t mFocusMode;

    static void Start(AutoFocusManager* self);
    static void OnDestroy(AutoFocusManager* self);
    static void SetFocusModeToContinuousAuto(AutoFocusManager* self);
};

struct DefaultTrackableEventHandler : OrvexEngine::MonoBehaviour
{
    bool isBeingTracked;
    Vesprin::TrackableBehaviour* mTrackableBehaviour;
    OrvexEngine::GameObject* model;
    OrvexEngine::AudioSource* music;

    static void Start(DefaultTrackableEventHandler* self);
    // Both states are plain int32_t, so swapping previous and now at a call still compiles. Keep
    // the order: old state first, new state second.
    static void OnTrackableStateChanged(DefaultTrackableEventHandler* self, int32_t previous, int32_t now);
    static void OnTrackingFound(DefaultTrackableEventHandler* self);
    static void OnTrackingLost(DefaultTrackableEventHandler* self);
};

struct AnimationsManager : OrvexEngine::MonoBehaviour
{
    OrvexEngine::GameObject* OverlayPosition;
    OrvexEngine::GameObject* mAugmentationObject;
    // Four separate flags, not one state value. The type does not rule out combinations such as
    // both mDoAnimation flags being true, so code that sets one has to consider the others.
    bool mIsTracking;
    bool mDoAnimationTo2D;
    bool mDoAnimationTo3D;
    bool mIsShowingOverlay;

    static void Start(AnimationsManager* self);
    static void PlayAnimationTo2D(AnimationsManager* self, OrvexEngine::GameObject* object);
    static void PlayAnimationTo3D(AnimationsManager* self, OrvexEngine::GameObject* object);
    static void SetInitialAnimationFlags(AnimationsManager* self);
    static void Update(AnimationsManager* self);
};

struct CubeTest : OrvexEngine::MonoBehaviour
{
    OrvexEngine::Vector3 vrotate;

    static void MoveFunction(CubeTest* self, OrvexEngine::Vector3 direction);
    // The four Move methods share one signature with a string parameter, unlike MoveFunction,
    // which takes the direction as a vector.
    static void MoveLeft(CubeTest* self, mrt::String* param);
    static void MoveRight(CubeTest* self, mrt::String* param);
    static void MoveUp(CubeTest* self, mrt::String* param);
    static void MoveDown(CubeTest* self, mrt::String* param);
    static void OnGUI(CubeTest* self);
};

struct ScreenShot : OrvexEngine::MonoBehaviour
{
    OrvexEngine::Camera* ca;
    OrvexEngine::Texture2D* screenShot;

    static void Start(ScreenShot* self);
    static OrvexEngine::Texture2D* CaptureCamera(ScreenShot* self, OrvexEngine::Camera* camera, OrvexEngine::Rect rect);
    static void TakeScreenShot(ScreenShot* self);
};

struct NewBehaviourScript : OrvexEngine::MonoBehaviour
{
    // This class adds no fields to MonoBehaviour, so an instance stores no lock state of its own.
    static void setLock(NewBehaviourScript* self);
};

struct StaticValue
{
    struct Statics
    {
        bool isLock;
    };
    static Statics& GetStatics();
};

extern const mrt::ClassDef kAppManagerClass;
extern const mrt::ClassDef kISampleAppUIEventHandlerClass;
extern const mrt::ClassDef kImageTargetUIEventHandlerClass;
extern const mrt::ClassDef kSceneViewManagerClass;
extern const mrt::ClassDef kInputControllerClass;
extern const mrt::ClassDef kAutoFocusManagerClass;
extern const mrt::ClassDef kDefaultTrackableEventHandlerClass;
extern const mrt::ClassDef kAnimationsManagerClass;
extern const mrt::ClassDef kCubeTestClass;
extern const mrt::ClassDef kScreenShotClass;
extern const mrt::ClassDef kNewBehaviourScriptClass;
extern const mrt::ClassDef kStaticValueClass;
// No struct above has this name. The focus coroutine returns a bare mrt::Object*, so its callers
// do not depend on an iterator layout.
extern const mrt::ClassDef kFocusCycleIteratorClass;
}
