/*
 * Gives scripts one renderer object whose methods choose their source by IsPlayMode: in the editor
 * mostly values stored here or the web camera, on the device the kit behind VRIXWrapper. Records
 * cross to the kit through temporary unmanaged blocks, which are zeroed first when the kit is to
 * fill them. Pausing and the flag for a set background texture belong to the kit manager, so those
 * calls are handed to VRIXManagerImpl.
 */
#include "Scripting/Vesprin/Runtime/VRIXRenderer.h"

#include <cstring>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/Runtime/WebCamImpl.h"

namespace Vesprin
{
namespace
{
const mrt::FieldDef kRendererStatics[] = {MRT_STATIC_FIELD(VRIXRenderer::Statics, sInstance)};
const mrt::FieldDef kRendererImplFields[] = {
    MRT_FIELD_FLAGS(VRIXRendererImpl, mVideoBGConfig, kPrivate),
    VRIX_TYPED_FIELD(VRIXRendererImpl, mVideoBGConfigSet, &mrt::kBooleanClass, kPrivate),
    MRT_FIELD_FLAGS(VRIXRendererImpl, mVideoBackgroundTexture, kPrivate)};

VRIXManagerImpl* RendererKitManager()
{
    return static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance());
}
}

const mrt::ClassDef kRenderEventClass = EnumClass("RenderEvent");
// The base class is abstract to the runtime but owns the static instance slot; the object placed
// in it is a VRIXRendererImpl.
const mrt::ClassDef VRIXRenderer::kClassDef =
    RefClass("VRIXRenderer", {.flags = kAbstractClass, .fields = kRendererStatics, .fieldCount = MRT_COUNT(kRendererStatics),
                              .staticsSize = sizeof(VRIXRenderer::Statics)});
const mrt::ClassDef VRIXRendererImpl::kClassDef = RefClass("VRIXRendererImpl", {.parent = &VRIXRenderer::kClassDef,
                                                                     .instanceSize = sizeof(VRIXRendererImpl),
                                                                     .fields = kRendererImplFields,
                                                                     .fieldCount = MRT_COUNT(kRendererImplFields)});

VRIXRenderer::Statics& VRIXRenderer::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

VRIXRenderer* VRIXRenderer::get_Instance()
{
    // The slot is typed as the base class, so the factory's result is cast up to match it.
    return SingletonInstance(GetStatics().sInstance, &kClassDef,
                             [] { return static_cast<VRIXRenderer*>(VRIXRendererImpl::New()); });
}

VRIXRendererImpl* VRIXRenderer::get_InternalInstance()
{
    // The downcast holds because get_Instance's factory makes nothing but a VRIXRendererImpl.
    // Another factory type there would break every user of this method.
    return static_cast<VRIXRendererImpl*>(get_Instance());
}

VRIXRendererImpl* VRIXRendererImpl::New()
{
    return static_cast<VRIXRendererImpl*>(mrt::ObjectNew(&kClassDef));
}

void VRIXRendererImpl::OrvexRenderEvent(VRIXRendererImpl*, ::Vesprin::RenderEvent renderEvent)
{
    // The enum's number is what the plug-in receives, so renumbering RenderEvent changes the
    // message itself.
    OrvexEngine::GL::IssuePluginEvent(static_cast<int32_t>(renderEvent));
}

void VRIXRendererImpl::ClearVideoBackgroundConfig(VRIXRendererImpl* self)
{
    // Afterwards IsVideoBackgroundInfoAvailable answers false in play mode until a configuration
    // is set again, while GetVideoBackgroundConfig still returns the old values.
    if (VRIXRuntimeUtilities::IsPlayMode())
        self->mVideoBGConfigSet = false;
}

VideoBGCfgData VRIXRendererImpl::GetVideoBackgroundConfig(VRIXRendererImpl* self)
{
    // The stored record is returned whether or not mVideoBGConfigSet is true; callers that care
    // ask IsVideoBackgroundInfoAvailable first.
    if (VRIXRuntimeUtilities::IsPlayMode())
        return self->mVideoBGConfig;
    // The kit writes 28 of the 32 bytes: the rest reads as zero, not as
    // the heap's leftovers.
    mrt::HGlobalBlock block(sizeof(VideoBGCfgData));
    std::memset(block.Get(), 0, sizeof(VideoBGCfgData));
    VRIXWrapper::get_Instance()->RendererGetVideoBackgroundCfg(block.Get());
    return mrt::PtrToStructure<VideoBGCfgData>(block.Get());
}

void VRIXRendererImpl::SetVideoBackgroundConfig(VRIXRendererImpl* self, VideoBGCfgData config)
{
    // Play mode keeps its copy and then goes on, so the wrapper is given the configuration in both
    // modes.
    if (VRIXRuntimeUtilities::IsPlayMode())
    {
        self->mVideoBGConfig = config;
        self->mVideoBGConfigSet = true;
    }
    mrt::HGlobalBlock block(sizeof(VideoBGCfgData));
    // The record fills the whole block, so no zeroing is needed before it as there is in the
    // getter.
    mrt::RecordToPtr(config, block.Get());
    VRIXWrapper::get_Instance()->RendererSetVideoBackgroundCfg(block.Get());
}

bool VRIXRendererImpl::SetVideoBackgroundTexture(VRIXRendererImpl* self, OrvexEngine::Texture2D* texture,
                                                 int32_t nativeTextureID)
{
    // Stored before any branch, so get_VideoBackgroundTexture returns the last texture given in
    // both modes, even when the kit refuses its ID.
    self->mVideoBackgroundTexture = texture;
    if (VRIXRuntimeUtilities::IsPlayMode())
        return true;
    if (texture == nullptr)
    {
        VRIXManagerImpl::set_VideoBackgroundTextureSet(RendererKitManager(), false);
        return true;
    }
    // Records that a texture was given, not that the kit took it: the flag is raised before the
    // kit is asked and stays up when this method returns false. Only a null texture lowers it
    // here.
    VRIXManagerImpl::set_VideoBackgroundTextureSet(RendererKitManager(), true);
    return VRIXWrapper::get_Instance()->RendererSetVideoBackgroundTextureID(nativeTextureID) != 0;
}

bool VRIXRendererImpl::IsVideoBackgroundInfoAvailable(VRIXRendererImpl* self)
{
    if (VRIXRuntimeUtilities::IsPlayMode())
        return self->mVideoBGConfigSet;
    return VRIXWrapper::get_Instance()->RendererIsVideoBackgroundTextureInfoAvailable() != 0;
}

VideoTextureInfo VRIXRendererImpl::GetVideoTextureInfo(VRIXRendererImpl*)
{
    if (VRIXRuntimeUtilities::IsPlayMode())
        return WebCamImpl::GetVideoTextureInfo(CameraDeviceImpl::get_WebCam());
    mrt::HGlobalBlock block(sizeof(VideoTextureInfo));
    // If the kit writes nothing, the caller gets a record of zeros.
    std::memset(block.Get(), 0, sizeof(VideoTextureInfo));
    VRIXWrapper::get_Instance()->RendererGetVideoBackgroundTextureInfo(block.Get());
    return mrt::PtrToStructure<VideoTextureInfo>(block.Get());
}

void VRIXRendererImpl::Pause(VRIXRendererImpl*, bool pause)
{
    // The renderer keeps no pause state of its own; the manager holds it.
    VRIXManagerImpl::Pause(RendererKitManager(), pause);
}
}
