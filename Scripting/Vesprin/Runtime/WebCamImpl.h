#pragma once
#include <cstdint>

#include "Scripting/Vesprin/Bridge/VRIXRecords.h"

// The play-mode web camera that stands in for the phone camera inside the
// engine's editor: the members the camera device and the kit manager call.
// No scene holds one here yet, so each answers as a camera that has no
// frame: nothing updated, no size, nothing to draw.
namespace Vesprin
{
struct WebCamImpl : mrt::Object
{
    static const mrt::ClassDef kClassDef;

    // The web camera of the scene's web-camera behaviour, set up; null
    // without one.
    static WebCamImpl* FromScene();

    static bool get_DidUpdateThisFrame(WebCamImpl*) { return false; }
    static bool get_IsTextureSizeAvailable(WebCamImpl*) { return false; }
    static bool get_FlipHorizontally(WebCamImpl*) { return false; }
    static int32_t get_ActualWidth(WebCamImpl*) { return 0; }
    static int32_t get_ActualHeight(WebCamImpl*) { return 0; }
    static Vec2I get_ResampledTextureSize(WebCamImpl*) { return Vec2I{0, 0}; }
    static VideoModeData GetVideoMode(WebCamImpl*) { return VideoModeData{}; }
    static VideoTextureInfo GetVideoTextureInfo(WebCamImpl*) { return VideoTextureInfo{}; }
    static bool IsRendererDirty(WebCamImpl*) { return false; }
    static void StartCamera(WebCamImpl*) {}
    static void StopCamera(WebCamImpl*) {}
    static void RenderFrame(WebCamImpl*, int32_t) {}
    // Color32[] of the frame; an empty array without one.
    static mrt::Array* GetPixels32AndBufferFrame(WebCamImpl* self);
};
}
