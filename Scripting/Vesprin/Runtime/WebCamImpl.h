#pragma once
#include <cstdint>

#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"
#include "Scripting/Vesprin/Runtime/WebCamProfile.h"

namespace OrvexEngine
{
struct Texture2D;
}

// The play-mode web camera that stands in for the phone camera inside the
// engine's editor: it opens the web camera (or the blank stand-in), sizes
// the resampling on the first frame (restarting the kit's camera at that
// size when the profile leaves the height open), reads each frame back at
// that size as 32-bit colours for the kit, and draws the kit's RGBA camera
// image into the video background texture once per frame index. Outside the
// editor a WebCamImpl stays unset and answers as a camera without frames.
namespace Vesprin
{
struct TextureRenderer;

struct WebCamImpl : mrt::Object
{
    mrt::Array* mARCameras;              // Camera[]
    mrt::Array* mOriginalCameraCullMask;  // int[]
    WebCamTexAdaptor* mWebCamTexture;
    VideoModeData mVideoModeData;
    VideoTextureInfo mVideoTextureInfo;
    TextureRenderer* mTextureRenderer;
    OrvexEngine::Texture2D* mBufferReadTexture;
    OrvexEngine::Rect mReadPixelsRect;
    ProfileData mWebCamProfile;
    bool mFlipHorizontally;
    bool mIsDirty;
    int32_t mLastFrameIdx;
    int32_t mRenderTextureLayer;
    bool mWebcamPlaying;
    bool mIsTextureSizeAvailable;

    static const mrt::ClassDef kClassDef;
    static WebCamImpl* New(mrt::Array* arCameras, int32_t renderTextureLayer, mrt::String* webcamDeviceName,
                           bool flipHorizontally);

    // The web camera of the scene's web-camera behaviour, set up; null
    // without one.
    static WebCamImpl* FromScene();

    static bool get_DidUpdateThisFrame(WebCamImpl* self);
    static bool get_IsTextureSizeAvailable(WebCamImpl* self) { return self->mIsTextureSizeAvailable; }
    static bool get_IsPlaying(WebCamImpl* self);
    static bool get_FlipHorizontally(WebCamImpl* self) { return self->mFlipHorizontally; }
    static int32_t get_ActualWidth(WebCamImpl* self);
    static int32_t get_ActualHeight(WebCamImpl* self);
    static Vec2I get_ResampledTextureSize(WebCamImpl* self) { return self->mWebCamProfile.ResampledTextureSize; }
    static VideoModeData GetVideoMode(WebCamImpl* self) { return self->mVideoModeData; }
    static VideoTextureInfo GetVideoTextureInfo(WebCamImpl* self) { return self->mVideoTextureInfo; }
    // True once, the first time it is asked after the size is known.
    static bool IsRendererDirty(WebCamImpl* self);
    static void StartCamera(WebCamImpl* self);
    static void StopCamera(WebCamImpl* self);
    static void ResetPlaying(WebCamImpl* self);
    // Color32[] of the frame at the resampled size; an empty array before
    // the size is known.
    static mrt::Array* GetPixels32AndBufferFrame(WebCamImpl* self);
    static void RenderFrame(WebCamImpl* self, int32_t frameIndex);
    static void Update(WebCamImpl* self);
    static void OnDestroy(WebCamImpl* self);
};
}
