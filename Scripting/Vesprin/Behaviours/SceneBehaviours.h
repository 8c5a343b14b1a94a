#pragma once
#include "Scripting/OrvexEngine/Components.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"

namespace mrt
{
struct HashSetObject;
}

namespace OrvexEngine
{
struct Camera;
}

// The scene components the AR camera's start asks about: which AR objects
// outlive a scene load, and which data sets the scene loads. For now what
// the start reads of them.
namespace Vesprin
{
// Told after a scene load what was kept alive through it and which of the
// new scene's trackable behaviours were switched off as duplicates.
struct ILoadLevelEventHandler
{
    struct Slots
    {
        void (*OnLevelLoaded)(mrt::Object* self, mrt::ListObject* keptAliveTrackables);
        void (*OnDuplicateTrackablesDisabled)(mrt::Object* self, mrt::ListObject* disabledTrackables);
    };
    static const mrt::ClassDef kClassDef;
};

// Which AR objects outlive a scene load, and the kit's bookkeeping repaired
// after one: the kept behaviours reported, the new scene's behaviours bound
// to the data sets already loaded, its duplicates of kept ones switched off.
struct KeepAliveAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    struct Statics
    {
        KeepAliveAbstractBehaviour* sKeepAliveBehaviour;
    };
    bool mKeepARCameraAlive;
    bool mKeepTrackableBehavioursAlive;
    bool mKeepTextRecoBehaviourAlive;
    bool mKeepUDTBuildingBehaviourAlive;
    bool mKeepCloudRecoBehaviourAlive;
    bool mKeepSmartTerrainAlive;
    mrt::ListObject* mHandlers;  // ILoadLevelEventHandler

    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    static void Ctor(KeepAliveAbstractBehaviour* self);
    // The scene's keep-alive component, looked up again once the cached one
    // is gone; null when the scene holds none.
    static KeepAliveAbstractBehaviour* get_Instance();
    // The flags' properties; a setter changes nothing while the
    // application plays.
    static void SetOutsidePlay(bool& flag, bool value);
#define VRIX_KEEP_ALIVE_PROPERTY(Name)                                                                  \
    static bool get_##Name(KeepAliveAbstractBehaviour* self) { return self->m##Name; }                 \
    static void set_##Name(KeepAliveAbstractBehaviour* self, bool value) { SetOutsidePlay(self->m##Name, value); }
    VRIX_KEEP_ALIVE_PROPERTY(KeepARCameraAlive)
    VRIX_KEEP_ALIVE_PROPERTY(KeepTrackableBehavioursAlive)
    VRIX_KEEP_ALIVE_PROPERTY(KeepTextRecoBehaviourAlive)
    VRIX_KEEP_ALIVE_PROPERTY(KeepUDTBuildingBehaviourAlive)
    VRIX_KEEP_ALIVE_PROPERTY(KeepCloudRecoBehaviourAlive)
    VRIX_KEEP_ALIVE_PROPERTY(KeepSmartTerrainAlive)
#undef VRIX_KEEP_ALIVE_PROPERTY
    static void RegisterEventHandler(KeepAliveAbstractBehaviour* self, mrt::Object* eventHandler);
    static bool UnregisterEventHandler(KeepAliveAbstractBehaviour* self, mrt::Object* eventHandler);
    static void OnLevelWasLoaded(KeepAliveAbstractBehaviour* self);
};

// Loads the data sets the scene names, from the application's "VRIX/"
// resources or else from the external roots, and activates those it marks.
struct DataSetLoadAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    bool mDatasetsLoaded;
    mrt::ListObject* mDataSetsToLoad;        // String, in load order
    mrt::ListObject* mDataSetsToActivate;    // String
    mrt::ListObject* mExternalDatasetRoots;  // String, each ending in "/"

    static const mrt::ClassDef kClassDef;
    static void Ctor(DataSetLoadAbstractBehaviour* self);
    static void Start(DataSetLoadAbstractBehaviour* self);
    // Loads and activates the data sets the scene lists (again on a second
    // call). Without an object tracker nothing is loaded and the
    // behaviour stays unloaded.
    static void LoadDatasets(DataSetLoadAbstractBehaviour* self);
    // Where a platform adds its search directories: none on this one.
    static void AddOSSpecificExternalDatasetSearchDirs(DataSetLoadAbstractBehaviour*) {}
    // Null and "" add nothing; a missing trailing "/" is added.
    static void AddExternalDatasetSearchDir(DataSetLoadAbstractBehaviour* self, mrt::String* searchDir);
};

struct VRIXAbstractBehaviour;
struct BackgroundPlaneAbstractBehaviour;

// The play-mode web camera's scene settings, which the AR camera's view
// follows in the editor, and the web camera it makes for the camera
// device. On the phone its messages do nothing.
struct WebCamImpl;
struct WebCamAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    int32_t RenderTextureLayer;
    bool mPlayModeRenderVideo;
    mrt::String* mDeviceNameSetInEditor;
    bool mFlipHorizontally;
    bool mTurnOffWebCam;
    WebCamImpl* mWebCamImpl;
    OrvexEngine::Object* mBackgroundCameraInstance;  // a Camera, destroyed with the behaviour

    static const mrt::ClassDef kClassDef;
    static void Ctor(WebCamAbstractBehaviour* self) { self->mPlayModeRenderVideo = true; }
    // Not turned off, the plug-in supported and a web camera listed.
    static bool IsWebCamUsed(WebCamAbstractBehaviour* self);
    // True outside the editor; in the editor the desktop library's answer
    // (false when it cannot be asked).
    static bool CheckNativePluginSupport(WebCamAbstractBehaviour* self);
    // Makes the web camera once, over the cameras of this object and its children.
    static void InitCamera(WebCamAbstractBehaviour* self);
    static void Update(WebCamAbstractBehaviour* self);
    static void OnLevelWasLoaded(WebCamAbstractBehaviour* self);
    static void OnDestroy(WebCamAbstractBehaviour* self);
    static bool get_PlayModeRenderVideo(WebCamAbstractBehaviour* self) { return self->mPlayModeRenderVideo; }
    static void set_PlayModeRenderVideo(WebCamAbstractBehaviour* self, bool value)
    {
        self->mPlayModeRenderVideo = value;
    }
};

// The component on an eye camera that draws the camera image: it brackets
// the camera's rendering with the kit's render events, reverses culling for
// a mirrored video, clears its output to black and hides the plane for a
// while after a reset, and keeps the plane's depth and the projection in step.
struct VideoBackgroundAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    int32_t mClearBuffers;
    int32_t mSkipStateUpdates;
    VRIXAbstractBehaviour* mVRIXAbstractBehaviour;
    OrvexEngine::Camera* mCamera;
    BackgroundPlaneAbstractBehaviour* mBackgroundBehaviour;
    float mStereoDepth;
    mrt::HashSetObject* mDisabledMeshRenderers;  // MeshRenderer
    mrt::DelegateObject* mRenderOnUpdate;     // this RenderOnUpdate, as registered
    bool VideoBackGroundMirrored;

    // Frames cleared to black, and new kit frames before the plane shows
    // again, after a reset.
    static constexpr int32_t kClearFramesAfterReset = 16;
    static constexpr int32_t kSkippedUpdatesAfterReset = 5;

    static const mrt::ClassDef kClassDef;
    static void Awake(VideoBackgroundAbstractBehaviour* self);
    static void RenderOnUpdate(VideoBackgroundAbstractBehaviour* self);
    static void OnPreRender(VideoBackgroundAbstractBehaviour* self);
    static void OnPostRender(VideoBackgroundAbstractBehaviour* self);
    static void OnDestroy(VideoBackgroundAbstractBehaviour* self);
    static void ResetBackgroundPlane(VideoBackgroundAbstractBehaviour* self, bool disable);
    static void SetStereoDepth(VideoBackgroundAbstractBehaviour* self, float depth);
    static void ApplyStereoDepthToMatrices(VideoBackgroundAbstractBehaviour* self);
    static bool get_VideoBackGroundMirrored(VideoBackgroundAbstractBehaviour* self)
    {
        return self->VideoBackGroundMirrored;
    }
    static void set_VideoBackGroundMirrored(VideoBackgroundAbstractBehaviour* self, bool value)
    {
        self->VideoBackGroundMirrored = value;
    }
};
}
