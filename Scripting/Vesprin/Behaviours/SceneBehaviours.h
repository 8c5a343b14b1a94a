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
struct KeepAliveAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    struct Statics
    {
        KeepAliveAbstractBehaviour* sKeepAliveBehaviour;
    };
    bool mKeepARCameraAlive;
    bool mKeepTrackableBehavioursAlive;

    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    // The scene's keep-alive component, looked up again once the cached one
    // is gone; null when the scene holds none.
    static KeepAliveAbstractBehaviour* get_Instance();
};

struct DataSetLoadAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    bool mDatasetsLoaded;

    static const mrt::ClassDef kClassDef;
    // Loads and activates the data sets the scene lists.
    static void LoadDatasets(DataSetLoadAbstractBehaviour* self);
};

struct VRIXAbstractBehaviour;
struct BackgroundPlaneAbstractBehaviour;

// The play-mode web camera's scene settings, which the AR camera's view
// follows in the editor. The web camera it owns comes with play mode.
struct WebCamAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    int32_t RenderTextureLayer;
    bool mPlayModeRenderVideo;
    mrt::String* mDeviceNameSetInEditor;
    bool mFlipHorizontally;
    bool mTurnOffWebCam;

    static const mrt::ClassDef kClassDef;
    static void Ctor(WebCamAbstractBehaviour* self) { self->mPlayModeRenderVideo = true; }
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
