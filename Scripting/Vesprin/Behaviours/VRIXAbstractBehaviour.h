#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"

// The AR camera behaviour of a scene: its settings, starting and stopping the
// camera and trackers, the callbacks and event handlers other components and
// the application's scripts hook into, and the video-background operations
// the camera device calls once the camera is ready.
namespace Vesprin
{
// Told about the kit's initialisation and every tracking update.
struct ITrackerEventHandler
{
    struct Slots
    {
        void (*OnInitialized)(mrt::Object* self);
        void (*OnTrackablesUpdated)(mrt::Object* self);
    };
    static const mrt::ClassDef kClassDef;
};

// Told when the video-background configuration changes.
struct IVideoBackgroundEventHandler
{
    struct Slots
    {
        void (*OnVideoBackgroundConfigChanged)(mrt::Object* self);
    };
    static const mrt::ClassDef kClassDef;
};

// The settings the editor changes; each setter acts only while the
// application is not playing.
struct IEditorVRIXBehaviour
{
    struct Slots
    {
        void (*SetCameraDeviceMode)(mrt::Object* self, CameraDevice::CameraDeviceMode mode);
        int32_t (*GetMaximumSimultaneousImageTargets)(mrt::Object* self);
        void (*SetMaximumSimultaneousImageTargets)(mrt::Object* self, int32_t max);
        int32_t (*GetMaximumSimultaneousObjectTargets)(mrt::Object* self);
        void (*SetMaximumSimultaneousObjectTargets)(mrt::Object* self, int32_t max);
        bool (*GetDelayedLoadingObjectTargets)(mrt::Object* self);
        void (*SetUseDelayedLoadingObjectTargets)(mrt::Object* self, bool useDelayedLoading);
        CameraDevice::CameraDirection (*GetCameraDirection)(mrt::Object* self);
        void (*SetCameraDirection)(mrt::Object* self, CameraDevice::CameraDirection cameraDirection);
        int32_t (*GetMirrorVideoBackground)(mrt::Object* self);
        void (*SetMirrorVideoBackground)(mrt::Object* self, int32_t reflection);
    };
    static const mrt::ClassDef kClassDef;
};

// The behaviour's callback types: System.Action, Action<InitError> and
// Action<bool>. Invoke calls each single delegate in combine order.
struct VRIXAction : mrt::DelegateObject
{
    static const mrt::ClassDef kClassDef;
    static void Invoke(VRIXAction* self);
};
struct InitErrorAction : mrt::DelegateObject
{
    static const mrt::ClassDef kClassDef;
    static void Invoke(InitErrorAction* self, int32_t error);
};
struct PauseAction : mrt::DelegateObject
{
    static const mrt::ClassDef kClassDef;
    static void Invoke(PauseAction* self, bool paused);
};

struct VRIXAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    // The settings the scene gives.
    float mCameraOffset;
    bool mAutoAdjustStereoCameraSkewing;
    float mSceneScaleFactor;
    CameraDevice::CameraDeviceMode CameraDeviceModeSetting;
    int32_t MaxSimultaneousImageTargets;
    int32_t MaxSimultaneousObjectTargets;
    bool UseDelayedLoadingObjectTargets;
    // Rewritten with the camera's own direction whenever the kit stops, so a
    // restart opens the same camera.
    CameraDevice::CameraDirection CameraDirection;
    int32_t MirrorVideoBackground;  // VideoBackgroundReflection
    VRIXManager::WorldCenterMode mWorldCenterMode;
    OrvexEngine::MonoBehaviour* mWorldCenter;  // a trackable behaviour
    OrvexEngine::Object* mPrimaryCamera;
    OrvexEngine::Object* mSecondaryCamera;

    mrt::ListObject* mTrackerEventHandlers;  // ITrackerEventHandler
    mrt::ListObject* mVideoBgEventHandlers;  // IVideoBackgroundEventHandler
    InitErrorAction* mOnVRIXInitError;
    VRIXAction* mOnVRIXInitialized;
    VRIXAction* mOnVRIXStarted;
    VRIXAction* mOnTrackablesUpdated;
    VRIXAction* mRenderOnUpdate;
    PauseAction* mOnPause;
    bool mStartHasBeenInvoked;
    bool mHasStarted;
    bool mFailedToInitialize;
    int32_t mInitError;  // InitError
    bool mIsStereoRendering;
    OrvexEngine::Material* mClearMaterial;  // its first pass is set before each kit update
    OrvexEngine::Rect mViewportRect;
    bool mHasStartedOnce;
    OrvexEngine::ScreenOrientation mProjectionOrientation;
    bool mIsEyewear;
    bool mNeedToCheckStereo;  // until the eyewear's stereo question is settled
    OrvexEngine::Object* mLeftCamera;
    OrvexEngine::Object* mRightCamera;
    int32_t mViewPortWidth;
    int32_t mViewPortHeight;
    mrt::Array* mVideoBackgroundBehaviours;  // one per eye camera, null where it has none
    // What a pause and a disabling stopped, kept apart: a pause while
    // disabled restarts nothing on resume.
    bool mWasEnabledBeforePause;
    bool mObjectTrackerWasActiveBeforePause;
    bool mObjectTrackerWasActiveBeforeDisabling;
    bool mMarkerTrackerWasActiveBeforePause;
    bool mMarkerTrackerWasActiveBeforeDisabling;
    bool mRenderVideoBackground;  // false on see-through eyewear
    mrt::ListObject* mTrackersRequestedToDeinit;  // tracker types (Type objects), in request order

    static const mrt::ClassDef kClassDef;

    // The engine's calls. Start brings the kit up in its fixed order (a
    // failed native initialisation stops there and leaves Update idle);
    // Update drives one frame; a disabling or a pause stops the kit and
    // remembers the running trackers, an enabling or a resume restarts
    // them; OnDestroy tears the kit down.
    static void Start(VRIXAbstractBehaviour* self);
    static void Update(VRIXAbstractBehaviour* self);
    static void OnEnable(VRIXAbstractBehaviour* self);
    static void OnDisable(VRIXAbstractBehaviour* self);
    static void OnApplicationPause(VRIXAbstractBehaviour* self, bool pause);
    static void OnDestroy(VRIXAbstractBehaviour* self);

    // The tracker of the type is deinitialised at the start of the next
    // Update, inside a stop and restart of the kit.
    template<class T>
    static void RequestDeinitTrackerNextFrame(VRIXAbstractBehaviour* self)
    {
        RequestDeinitTrackerNextFrame(self, &T::kClassDef);
    }
    static void RequestDeinitTrackerNextFrame(VRIXAbstractBehaviour* self, const mrt::ClassDef* trackerType);
    // The concrete behaviour's Awake installs the platform player.
    static void SetOrvexPlayerImplementation(VRIXAbstractBehaviour* self, mrt::Object* implementation);

    static void Ctor(VRIXAbstractBehaviour* self);
    static bool get_HasStarted(VRIXAbstractBehaviour* self);
    // Set unconditionally (the editor's and the eyewear code's).
    static void SetEditorValues(VRIXAbstractBehaviour* self, float offset);
    static void SetAutoAdjustStereoCameraSkewing(VRIXAbstractBehaviour* self, bool setSkewing);
    static void SetSceneScaleFactor(VRIXAbstractBehaviour* self, float scale);
    // While playing, the mode the camera device selected, if any; otherwise
    // the setting.
    static CameraDevice::CameraDeviceMode get_CameraDeviceMode(VRIXAbstractBehaviour* self);
    // While playing the kit manager's, otherwise the scene's settings.
    static VRIXManager::WorldCenterMode get_WorldCenterModeSetting(VRIXAbstractBehaviour* self);
    static OrvexEngine::MonoBehaviour* get_WorldCenter(VRIXAbstractBehaviour* self);
    static void SetWorldCenterMode(VRIXAbstractBehaviour* self, VRIXManager::WorldCenterMode value);
    // Only a world-centre trackable behaviour (or null, which clears it) can
    // be the origin; anything else is refused with an error.
    static void SetWorldCenter(VRIXAbstractBehaviour* self, OrvexEngine::MonoBehaviour* trackable);

    // Opens and starts the camera, then the chosen trackers (marker tracker
    // first); false at the first camera call that fails, leaving the camera
    // as that call left it.
    static bool StartVRIX(VRIXAbstractBehaviour* self, bool startObjectTracker, bool startMarkerTracker);
    // Stops the trackers and the camera; false when the camera refuses.
    static bool StopVRIX(VRIXAbstractBehaviour* self);
    // The view's projection for the orientation: the kit's (or the eyewear's
    // per eye), corrected for the background's placement.
    static void UpdateProjection(VRIXAbstractBehaviour* self, OrvexEngine::ScreenOrientation orientation);
    // Stretches the matrix by the share of the view the background covers
    // (unless see-through) and gives it to the camera.
    static void ApplyMatrix(VRIXAbstractBehaviour* self, OrvexEngine::Object* cam, OrvexEngine::Matrix4x4 inputMatrix);
    static void ProjectionMatricesUpdated(VRIXAbstractBehaviour* self);
    // Every Renderer of the object and its children.
    static void EnableObjectRenderer(OrvexEngine::GameObject* go, bool enabled);
    static OrvexEngine::Rect GetViewportRectangle(VRIXAbstractBehaviour* self) { return self->mViewportRect; }
    static OrvexEngine::ScreenOrientation GetSurfaceOrientation(VRIXAbstractBehaviour* self);
    // The first video background's; the setter reaches every one.
    static bool get_VideoBackGroundMirrored(VRIXAbstractBehaviour* self);
    static void set_VideoBackGroundMirrored(VRIXAbstractBehaviour* self, bool value);
    static float get_SceneScaleFactor(VRIXAbstractBehaviour* self) { return self->mSceneScaleFactor; }
    static void set_SceneScaleFactor(VRIXAbstractBehaviour* self, float value) { self->mSceneScaleFactor = value; }
    static float get_CameraOffset(VRIXAbstractBehaviour* self) { return self->mCameraOffset; }
    static void set_CameraOffset(VRIXAbstractBehaviour* self, float value) { self->mCameraOffset = value; }
    static bool get_AutoAdjustStereoCameraSkewing(VRIXAbstractBehaviour* self)
    {
        return self->mAutoAdjustStereoCameraSkewing;
    }
    static bool get_IsStereoRendering(VRIXAbstractBehaviour* self) { return self->mIsStereoRendering; }
    static OrvexEngine::Object* get_PrimaryCamera(VRIXAbstractBehaviour* self) { return self->mPrimaryCamera; }
    static void set_PrimaryCamera(VRIXAbstractBehaviour* self, OrvexEngine::Object* value) { self->mPrimaryCamera = value; }
    static OrvexEngine::Object* get_SecondaryCamera(VRIXAbstractBehaviour* self) { return self->mSecondaryCamera; }
    static void set_SecondaryCamera(VRIXAbstractBehaviour* self, OrvexEngine::Object* value)
    {
        self->mSecondaryCamera = value;
    }

    // Each pair adds to or removes from one multicast callback; removing one
    // never added does nothing. The init-error callback is called at once
    // with the stored code when the kit failed to initialise, the
    // initialised and started callbacks at once when Start has completed.
    static void RegisterVRIXInitErrorCallback(VRIXAbstractBehaviour* self, InitErrorAction* callback);
    static void UnregisterVRIXInitErrorCallback(VRIXAbstractBehaviour* self, InitErrorAction* callback);
    static void RegisterVRIXInitializedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback);
    static void UnregisterVRIXInitializedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback);
    static void RegisterVRIXStartedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback);
    static void UnregisterVRIXStartedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback);
    static void RegisterTrackablesUpdatedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback);
    static void UnregisterTrackablesUpdatedCallback(VRIXAbstractBehaviour* self, VRIXAction* callback);
    static void RegisterRenderOnUpdateCallback(VRIXAbstractBehaviour* self, VRIXAction* callback);
    static void UnregisterRenderOnUpdateCallback(VRIXAbstractBehaviour* self, VRIXAction* callback);
    static void RegisterOnPauseCallback(VRIXAbstractBehaviour* self, PauseAction* callback);
    static void UnregisterOnPauseCallback(VRIXAbstractBehaviour* self, PauseAction* callback);

    // A tracker event handler registered while the kit runs is told at once
    // that it is initialised. Unregistering removes the first occurrence.
    static void RegisterTrackerEventHandler(VRIXAbstractBehaviour* self, mrt::Object* handler);
    static bool UnregisterTrackerEventHandler(VRIXAbstractBehaviour* self, mrt::Object* handler);
    static void RegisterVideoBgEventHandler(VRIXAbstractBehaviour* self, mrt::Object* handler);
    static bool UnregisterVideoBgEventHandler(VRIXAbstractBehaviour* self, mrt::Object* handler);

    // The notifications the start, the frame driver and the view send. Each
    // walks the handlers registered when it begins: a handler that registers
    // or unregisters one inside its call skips nobody, and the change counts
    // from the next notification.
    static void NotifyTrackersInitialized(VRIXAbstractBehaviour* self);
    static void NotifyTrackablesUpdated(VRIXAbstractBehaviour* self);
    static void NotifyVideoBackgroundConfigChanged(VRIXAbstractBehaviour* self);
    static void DeinitRequestedTrackers(VRIXAbstractBehaviour* self);

    // The view's operations the life cycle calls.
    static void ResetBackgroundPlane(VRIXAbstractBehaviour* self, bool disable);
    static void ConfigureVideoBackground(VRIXAbstractBehaviour* self, bool forceReflectionSetting);
    static void ConfigureView(VRIXAbstractBehaviour* self);
    static void UpdateView(VRIXAbstractBehaviour* self);
    static void CheckForSurfaceChanges(VRIXAbstractBehaviour* self);
    static void UpdateStereoDepth(VRIXAbstractBehaviour* self);
    static void CheckSceneScaleFactor(VRIXAbstractBehaviour* self);
};
}
