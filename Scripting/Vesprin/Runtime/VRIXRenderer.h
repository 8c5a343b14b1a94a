#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"

// The kit renderer's managed face: for now the render-plug-in events that
// frame the kit's drawing of the camera image, handed to the engine.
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
    // Play mode's stored video-background configuration is in use.
    bool mVideoBGConfigSet;

    static const mrt::ClassDef kClassDef;
    static VRIXRendererImpl* New();
    // GL.IssuePluginEvent with the number: the engine queues it with its
    // rendering commands and calls every rendering plug-in with it there.
    static void OrvexRenderEvent(VRIXRendererImpl* self, RenderEvent renderEvent);
    // Play mode forgets its stored configuration (the values stay); the
    // phone's kit keeps its own, so there this does nothing.
    static void ClearVideoBackgroundConfig(VRIXRendererImpl* self);
    static bool get_VideoBackgroundConfigSet(VRIXRendererImpl* self) { return self->mVideoBGConfigSet; }
};
}
