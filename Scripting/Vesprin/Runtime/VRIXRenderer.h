#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"

namespace OrvexEngine
{
struct Texture2D;
}

// The kit renderer's managed face: the video-background configuration, the
// engine texture that receives the camera image and its size, and the
// render-plug-in events that frame the kit's drawing of it. In play mode the
// configuration is kept here and the texture size comes from the web camera.
namespace Vesprin
{
enum class RenderEvent : int32_t
{
    NO_OP = 100,
    SURFACE_CREATED = 101,
    RENDERER_BEGIN = 102,
    RENDERER_BEGIN_AND_BIND = 103,
    RENDERER_END = 104,
    RENDERER_DEINIT = 105,
};
extern const mrt::ClassDef kRenderEventClass;

struct VRIXRendererImpl;

struct VRIXRenderer : mrt::Object
{
    struct Statics
    {
        VRIXRenderer* sInstance;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    // The singleton, made on first use under the type's lock.
    static VRIXRenderer* get_Instance();
    static VRIXRendererImpl* get_InternalInstance();
};

struct VRIXRendererImpl : VRIXRenderer
{
    // Play mode's configuration (the kit keeps the phone's).
    VideoBGCfgData mVideoBGConfig;
    // Play mode's stored video-background configuration is in use.
    bool mVideoBGConfigSet;
    // The texture the scripts last gave.
    OrvexEngine::Texture2D* mVideoBackgroundTexture;

    static const mrt::ClassDef kClassDef;
    static VRIXRendererImpl* New();
    static OrvexEngine::Texture2D* get_VideoBackgroundTexture(VRIXRendererImpl* self)
    {
        return self->mVideoBackgroundTexture;
    }
    static VideoBGCfgData GetVideoBackgroundConfig(VRIXRendererImpl* self);
    static void SetVideoBackgroundConfig(VRIXRendererImpl* self, VideoBGCfgData config);
    // On the phone, the kit's answer to the texture's native ID; a null
    // texture answers true and stops the bind events without asking the kit.
    static bool SetVideoBackgroundTexture(VRIXRendererImpl* self, OrvexEngine::Texture2D* texture,
                                          int32_t nativeTextureID);
    static bool IsVideoBackgroundInfoAvailable(VRIXRendererImpl* self);
    static VideoTextureInfo GetVideoTextureInfo(VRIXRendererImpl* self);
    // The kit manager's pause.
    static void Pause(VRIXRendererImpl* self, bool pause);
    // GL.IssuePluginEvent with the number: the engine queues it with its
    // rendering commands and calls every rendering plug-in with it there.
    static void OrvexRenderEvent(VRIXRendererImpl* self, RenderEvent renderEvent);
    // Play mode forgets its stored configuration (the values stay); the
    // phone's kit keeps its own, so there this does nothing.
    static void ClearVideoBackgroundConfig(VRIXRendererImpl* self);
    static bool get_VideoBackgroundConfigSet(VRIXRendererImpl* self) { return self->mVideoBGConfigSet; }
};
}
