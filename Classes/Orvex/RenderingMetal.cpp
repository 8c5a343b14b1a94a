/*
 * Gives a display surface its Metal textures, wraps them in the engine's surface records and
 * carries a drawable through each frame. The records are built from the textures, so
 * CreateRenderBuffersMTL has to follow the colour and depth creation. What steers the rest is
 * whether targetColorRT exists: with it a frame is drawn there and blitted to the drawable,
 * without it the drawable itself is the colour target or the resolve target. Within a frame the
 * drawable is taken at the start, filled in PreparePresentMTL if a blit is needed, scheduled by
 * PresentMTL and let go in EndFrameRenderingMTL, which therefore has to come last.
 */
#include "Classes/Orvex/RenderingMetal.h"

#include "Classes/Orvex/CVTextureCache.h"
#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Graphics/Metal.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Textures/DrawingHelpers.h"

using namespace orvex;

namespace
{
// The layer, the target and the multisampled texture share this one choice, because Metal resolves
// only between textures of the same pixel format.
metal::PixelFormat MTL_ColorFormat(const OrvexDisplaySurfaceMTL* surface)
{
    return surface->srgb ? metal::kPixelFormatBGRA8Unorm_sRGB : metal::kPixelFormatBGRA8Unorm;
}

// Sized by the target, not the system size. The result may be null, without a device for instance,
// so callers test it before use.
metal::TextureRef MTL_NewTexture(const OrvexDisplaySurfaceMTL* surface, metal::PixelFormat format, int samples)
{
    if (surface->device == nullptr)
        return nullptr;
    metal::TextureDescriptor descriptor;
    // The type and the sample count have to agree: 4 samples give a multisample texture with
    // sampleCount 4, while 0 and 1 both give a plain 2D texture with sampleCount 1.
    descriptor.textureType = samples > 1 ? metal::kTextureType2DMultisample : metal::kTextureType2D;
    descriptor.pixelFormat = format;
    descriptor.width = static_cast<int>(surface->targetW);
    descriptor.height = static_cast<int>(surface->targetH);
    descriptor.sampleCount = samples > 1 ? samples : 1;
    return surface->device->NewTexture(descriptor);
}
}

void InitRenderingMTL()
{
    supportsMSAA = true;
}

// Without a layer only colorFormat is recorded. The old drawable's texture is dropped first, since
// it belongs to the previous set-up.
void CreateSystemRenderingSurfaceMTL(OrvexDisplaySurfaceMTL* surface)
{
    surface->systemColorRB.reset();
    surface->colorFormat = MTL_ColorFormat(surface);
    if (metal::MetalLayer* layer = surface->layer.get())
    {
        // Drawables are shown as soon as they are ready instead of waiting for a Core Animation
        // transaction.
        layer->presentsWithTransaction = false;
        layer->drawsAsynchronously = true;
        const float black[4] = {0, 0, 0, 1};
        std::copy(black, black + 4, layer->backgroundColor);
        layer->device = surface->device;
        layer->pixelFormat = static_cast<metal::PixelFormat>(surface->colorFormat);
        // With framebufferOnly on, Metal allows the drawable's texture only as a render
        // attachment; off, it can also be read or copied.
        layer->framebufferOnly = false;
        // The drawable has the system size even when rendering happens at another one: a 1280x720
        // target on a 1920x1080 system is scaled up by the blit.
        layer->drawableWidth = static_cast<int>(surface->systemW);
        layer->drawableHeight = static_cast<int>(surface->systemH);
    }
}

void DestroySystemRenderingSurfaceMTL(OrvexDisplaySurfaceMTL* surface)
{
    surface->systemColorRB.reset();
}

// Starts by releasing what is there, so it can be called again after a change of size or sample
// count. It may leave both textures null, which means drawing straight into the drawable.
void CreateRenderingSurfaceMTL(OrvexDisplaySurfaceMTL* surface)
{
    DestroyRenderingSurfaceMTL(surface);
    // One differing dimension is enough to need a target of its own. At equal sizes there is one
    // only when useCVTextureCache asks for it.
    const bool otherSize = surface->targetW != surface->systemW || surface->targetH != surface->systemH;
    if (otherSize || surface->useCVTextureCache)
    {
        // The cache hands out a bare pointer; shared_from_this turns it into an owning reference,
        // which requires that a shared_ptr already owns the texture.
        if (void* texture = CreateDisplayTargetFromCVTextureCache(surface))
            if (void* object = GetMetalTextureFromCVTextureCache(texture))
                surface->targetColorRT = static_cast<metal::Texture*>(object)->shared_from_this();
        // Without a cache (or its texture) an ordinary target texture.
        if (surface->targetColorRT == nullptr)
            surface->targetColorRT = MTL_NewTexture(surface, MTL_ColorFormat(surface), 1);
        if (surface->targetColorRT != nullptr)
            surface->targetColorRT->SetLabel("targetColorRT");
    }
    // Independent of the target above. With both textures the samples resolve into targetColorRT,
    // with this one alone into the frame's drawable.
    if (surface->msaaSamples > 1)
    {
        surface->targetAAColorRT = MTL_NewTexture(surface, MTL_ColorFormat(surface), surface->msaaSamples);
        if (surface->targetAAColorRT != nullptr)
            surface->targetAAColorRT->SetLabel("targetAAColorRT");
    }
}

// Also runs on a surface that has none of these, as on the first call from
// CreateRenderingSurfaceMTL; resetting an empty pointer does nothing. The surface's own references
// go before the cache is released.
void DestroyRenderingSurfaceMTL(OrvexDisplaySurfaceMTL* surface)
{
    surface->targetColorRT.reset();
    surface->targetAAColorRT.reset();
    ReleaseDisplayCVTextureCache(surface);
}

// Both textures take the surface's sample count, because the attachments of one Metal pass must
// all have the same number of samples.
void CreateSharedDepthbufferMTL(OrvexDisplaySurfaceMTL* surface)
{
    DestroySharedDepthbufferMTL(surface);
    // Metal always has depth and stencil, whatever disableDepthAndStencil says.
    surface->depthRB = MTL_NewTexture(surface, metal::kPixelFormatDepth32Float, surface->msaaSamples);
    surface->stencilRB = MTL_NewTexture(surface, metal::kPixelFormatStencil8, surface->msaaSamples);
}

void DestroySharedDepthbufferMTL(OrvexDisplaySurfaceMTL* surface)
{
    surface->depthRB.reset();
    surface->stencilRB.reset();
}

// The present records are passed back in so that a fitting one is refreshed in place and pointers
// to it stay valid. Run it again whenever the textures were recreated, or the records keep the old
// ones.
void CreateRenderBuffersMTL(OrvexDisplaySurfaceMTL* surface)
{
    // Only the target side carries the multisampling; the drawable has one sample, so the system
    // side is fixed at 1.
    const RenderSurfaceDesc target = OrvexDisplaySurfaceDesc(surface->targetW, surface->targetH, surface->msaaSamples);
    const RenderSurfaceDesc system = OrvexDisplaySurfaceDesc(surface->systemW, surface->systemH, 1);
    // A multisampled texture is drawn to and resolves into targetColorRT, which may still be null
    // here; StartFrameRenderingMTL then supplies the drawable as the resolve. With neither texture
    // a placeholder stands in until the drawable arrives.
    if (surface->targetAAColorRT != nullptr)
        surface->renderingColorBuffer = OrvexCreateColorSurfaceMTL(
            surface->renderingColorBuffer, surface->targetAAColorRT.get(), surface->targetColorRT.get(), target);
    else if (surface->targetColorRT != nullptr)
        surface->renderingColorBuffer =
            OrvexCreateColorSurfaceMTL(surface->renderingColorBuffer, surface->targetColorRT.get(), nullptr, target);
    else
        surface->renderingColorBuffer = OrvexCreateDummyRenderSurface(surface->renderingColorBuffer, true, system);
    surface->renderingDepthBuffer = OrvexCreateDepthSurfaceMTL(surface->renderingDepthBuffer, surface->depthRB.get(),
                                                               surface->stencilRB.get(), target);
    // The system pair serves only as the destination of the blit, and PreparePresentMTL asserts
    // that both exist when there is a target. Without a target they are destroyed and the
    // rendering pair is kept.
    if (surface->targetColorRT != nullptr)
    {
        surface->systemColorBuffer = OrvexCreateDummyRenderSurface(surface->systemColorBuffer, true, system);
        surface->systemDepthBuffer = OrvexCreateDummyRenderSurface(surface->systemDepthBuffer, false, system);
    }
    else
    {
        OrvexDestroyDisplayRecords(surface, false);
    }
}

void DestroyRenderBuffersMTL(OrvexDisplaySurfaceMTL* surface)
{
    OrvexDestroyDisplayRecords(surface, true);
}

// Puts the drawable's texture into the one record that needs it this frame. The records must exist
// already, and EndFrameRenderingMTL undoes the change.
void StartFrameRenderingMTL(OrvexDisplaySurfaceMTL* surface)
{
    // A layer has only a few drawables, and NextDrawable can wait for a free one, so the old one
    // is given back before asking.
    surface->drawable.reset();
    if (surface->layer == nullptr)
        return;
    surface->drawable = surface->layer->NextDrawable();
    // The null test below relies on EndFrameRenderingMTL having emptied systemColorRB after the
    // frame before.
    if (surface->drawable != nullptr)
        surface->systemColorRB = surface->drawable->GetTexture();
    // Without a drawable texture the display is not drawn this frame: its
    // cameras go back to the main back buffer rather than into nothing.
    if (surface->systemColorRB == nullptr)
    {
        OrvexDetachCamerasFromDisplay(surface);
        return;
    }
    const RenderSurfaceDesc target = OrvexDisplaySurfaceDesc(surface->targetW, surface->targetH, surface->msaaSamples);
    const RenderSurfaceDesc system = OrvexDisplaySurfaceDesc(surface->systemW, surface->systemH, 1);
    // The drawable becomes the blit's destination, the resolve of the multisampled texture, or the
    // texture drawn to directly, in that order of choice.
    if (surface->targetColorRT != nullptr)
        surface->systemColorBuffer =
            OrvexCreateRenderSurfaceMTL(surface->systemColorBuffer, true, surface->systemColorRB.get(), system);
    else if (surface->targetAAColorRT != nullptr)
        surface->renderingColorBuffer = OrvexCreateColorSurfaceMTL(
            surface->renderingColorBuffer, surface->targetAAColorRT.get(), surface->systemColorRB.get(), target);
    else
        surface->renderingColorBuffer =
            OrvexCreateColorSurfaceMTL(surface->renderingColorBuffer, surface->systemColorRB.get(), nullptr, target);
}

void EndFrameRenderingMTL(OrvexDisplaySurfaceMTL* surface)
{
    // The records that were given the drawable's texture let go of it with
    // the drawable, so that none points at a texture that is gone.
    if (surface->systemColorRB != nullptr)
    {
        const RenderSurfaceDesc target = OrvexDisplaySurfaceDesc(surface->targetW, surface->targetH, surface->msaaSamples);
        const RenderSurfaceDesc system = OrvexDisplaySurfaceDesc(surface->systemW, surface->systemH, 1);
        // The same test as at the start of the frame finds the record that was given the drawable.
        // A null texture keeps the record and its address but marks it storeless.
        if (surface->targetColorRT != nullptr)
            surface->systemColorBuffer = OrvexCreateRenderSurfaceMTL(surface->systemColorBuffer, true, nullptr, system);
        else
            surface->renderingColorBuffer = OrvexCreateColorSurfaceMTL(
                surface->renderingColorBuffer, surface->targetAAColorRT.get(), nullptr, target);
    }
    // PresentMTL must have run by now, as it finds nothing to present once the drawable is gone.
    surface->systemColorRB.reset();
    surface->drawable.reset();
}

// Runs after the frame is drawn and before PresentMTL. The screenshot is captured first, from the
// rendering pair, so it has the target's resolution and not the system's.
void PreparePresentMTL(OrvexDisplaySurfaceMTL* surface)
{
    const OrvexShellRenderCalls& calls = GetOrvexShellRenderCalls();
    if (surface->allowScreenshot && calls.isScreenshotPending != nullptr && calls.isScreenshotPending())
    {
        OrvexSetRenderTargetForScreenshot(surface->renderingColorBuffer, surface->renderingDepthBuffer);
        if (calls.captureScreenshot != nullptr)
            calls.captureScreenshot();
    }
    // Without a separate target the frame is already in the drawable, or resolves into it, and
    // there is nothing to copy.
    if (surface->targetColorRT != nullptr)
    {
        if (surface->systemColorBuffer == nullptr || surface->systemDepthBuffer == nullptr)
            ui::StopWithAssertion("PreparePresentMTL",
                                  "surface->systemColorBuffer != 0 && surface->systemDepthBuffer != 0");
        OrvexBlitToSystemBuffers(surface->renderingColorBuffer, surface->systemColorBuffer, surface->systemDepthBuffer);
    }
    // Called with or without a blit, so a listener hears of every frame that gets this far.
    if (calls.onFrameResolved != nullptr)
        calls.onFrameResolved();
}

// This only schedules the presentation: Metal shows the drawable after the command buffer has been
// committed. A frame that got no drawable is skipped.
void PresentMTL(OrvexDisplaySurfaceMTL* surface)
{
    const metal::CommandBufferRef& buffer = GetCurrentMetalCommandBuffer();
    if (surface->drawable != nullptr && GetGfxDeviceMetal() != nullptr && buffer != nullptr)
        buffer->PresentDrawable(surface->drawable);
}

// ---- records

namespace
{
// The shell's record around a texture and the one beside it (resolve or
// stencil): refreshed in place when it is a Metal record of the same kind,
// else made anew. It is the shell's (a back buffer) and keeps its kind and
// size while it has no texture; the colour texture is known under its id.
RenderSurfaceBase* MTL_Record(RenderSurfaceBase* existing, bool color, metal::Texture* texture,
                              metal::Texture* second, const RenderSurfaceDesc& desc)
{
    // The cast is valid only for a Metal record, and a colour record cannot become a depth record,
    // so both are checked before reuse.
    RenderSurfaceMetal* record = existing != nullptr && existing->api == kRenderSurfaceMetal &&
                                         existing->colorSurface == color
                                     ? static_cast<RenderSurfaceMetal*>(existing)
                                     : nullptr;
    if (record == nullptr)
        OrvexDestroyRenderSurface(existing);
    // Carried over so that a refreshed record does not start again with an empty id.
    const TextureID id = record != nullptr ? record->textureID : TextureID();
    RenderSurfaceDesc owned = desc;
    // This mark makes the record the shell's: OrvexDestroyRenderSurface frees Metal back-buffer
    // records itself and leaves others to the device.
    owned.backBuffer = true;
    // The placeholder flag is masked out because the record now stands for a real target, even
    // while its texture is null between frames.
    record = InitRenderSurfaceMetal(record, color, id, desc.flags & ~RenderSurfaceBase::kFlagPlaceholder, owned);
    record->storeless = texture == nullptr;
    // Gets an owning reference from the bare pointer. Unlike shared_from_this, lock yields null
    // instead of throwing when no shared_ptr owns the texture.
    record->SetTextures(texture != nullptr ? texture->weak_from_this().lock() : nullptr,
                        second != nullptr ? second->weak_from_this().lock() : nullptr);
    if (color)
        record->textureID = RegisterDisplaySurfaceTexture(record, texture);
    return record;
}
}

// For a target that neither resolves nor has stencil, such as the system colour record around the
// drawable.
RenderSurfaceBase* OrvexCreateRenderSurfaceMTL(RenderSurfaceBase* existing, bool color, metal::Texture* texture,
                                               const RenderSurfaceDesc& desc)
{
    return MTL_Record(existing, color, texture, nullptr, desc);
}

RenderSurfaceBase* OrvexCreateColorSurfaceMTL(RenderSurfaceBase* existing, metal::Texture* texture,
                                              metal::Texture* resolve, const RenderSurfaceDesc& desc)
{
    return MTL_Record(existing, true, texture, resolve, desc);
}

RenderSurfaceBase* OrvexCreateDepthSurfaceMTL(RenderSurfaceBase* existing, metal::Texture* depth,
                                              metal::Texture* stencil, const RenderSurfaceDesc& desc)
{
    return MTL_Record(existing, false, depth, stencil, desc);
}

// Binds the pair so that the capture that follows reads the frame just drawn; without a device
// nothing is bound.
void OrvexSetRenderTargetForScreenshot(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    SetRenderTargetsFromSurfaces(*device, color, depth);
}
