/*
 * Creates, copies and frees the records that describe render targets, and reads their pixels back.
 * A record's second texture has two roles: the resolved image of a multisampled colour surface, or
 * the stencil of a depth surface, so code using it checks colorSurface. Textures are shared by
 * reference counting and can also be found through a texture ID, which has to be registered again
 * whenever the texture behind it changes. Reading back interrupts the frame: KeepActiveContents,
 * FlushAndWait, then a new command buffer whose next pass loads what was drawn.
 */
#include "Runtime/GfxDevice/Metal/RenderSurfaceMetal.h"

#include <algorithm>
#include <cstring>

#include "Platform/Graphics/Metal.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/Metal/TexturesMetal.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/PixelImage.h"
#include "Runtime/Image/TextureFormat.h"

using namespace orvex;

namespace
{
// The static_cast is valid because the api tag is compared first; null and surfaces of another API
// give null.
RenderSurfaceMetal* MetalSurface_Of(RenderSurfaceBase* surface)
{
    return surface != nullptr && surface->api == kRenderSurfaceMetal ? static_cast<RenderSurfaceMetal*>(surface)
                                                                      : nullptr;
}

const RenderSurfaceMetal* MetalSurface_Of(const RenderSurfaceBase* surface)
{
    return surface != nullptr && surface->api == kRenderSurfaceMetal ? static_cast<const RenderSurfaceMetal*>(surface)
                                                                      : nullptr;
}

// The image read back: the surface's resolved image when it has one.
const metal::TextureRef* MetalSurface_ReadTexture(const RenderSurfaceBase* surface)
{
    // The result points into the surface's own member, so it holds only while the surface lives
    // and keeps its textures.
    const RenderSurfaceMetal* metal = MetalSurface_Of(surface);
    if (metal == nullptr)
        return nullptr;
    // The colorSurface test matters: on a depth surface the second texture is the stencil, not a
    // resolved image.
    if (metal->colorSurface && metal->secondTexture != nullptr)
        return &metal->secondTexture;
    return metal->texture != nullptr ? &metal->texture : nullptr;
}
}

// Replaces both textures and refreshes the raw pointers and the pixel format kept beside them.
// Assigning the shared pointers directly would leave those copies stale. A null main texture gives
// format 0.
void RenderSurfaceMetal::SetTextures(std::shared_ptr<metal::Texture> main, std::shared_ptr<metal::Texture> second)
{
    texture = std::move(main);
    secondTexture = std::move(second);
    mtlTexture = texture.get();
    mtlSecondTexture = secondTexture.get();
    mtlPixelFormat = texture != nullptr ? static_cast<uint32_t>(texture->GetPixelFormat()) : 0u;
}

// Makes this record a second description of the same surface. The textures are shared, not
// duplicated, so drawing into one shows in the other.
void RenderSurfaceMetal::CopyFrom(const RenderSurfaceBase* other)
{
    if (other == this)
        return;
    // Another API's surface has no Metal textures to share. Both stay null, and the record is
    // marked storeless below.
    const RenderSurfaceMetal* metal = MetalSurface_Of(other);
    std::shared_ptr<metal::Texture> main = metal != nullptr ? metal->texture : nullptr;
    std::shared_ptr<metal::Texture> second = metal != nullptr ? metal->secondTexture : nullptr;
    if (other != nullptr)
        static_cast<RenderSurfaceBase&>(*this) = *other;
    else
    {
        // A null source resets the record to an empty placeholder.
        static_cast<RenderSurfaceBase&>(*this) = RenderSurfaceBase();
        flags = kFlagPlaceholder;
        storeless = true;
    }
    // The base assignment also copied the source's api tag. Without restoring it, a copy of a
    // foreign surface would no longer be recognised as Metal here.
    api = kRenderSurfaceMetal;
    if (metal == nullptr)
        storeless = true;
    SetTextures(std::move(main), std::move(second));
}

// Resets a given record, or allocates one when record is null; a new record is the caller's to
// free through FreeRenderSurfaceRecord. No texture is created here.
RenderSurfaceMetal* InitRenderSurfaceMetal(RenderSurfaceMetal* record, bool color, TextureID texture,
                                           uint32_t createFlags, const RenderSurfaceDesc& desc)
{
    if (record == nullptr)
        record = ORVEX_NEW(RenderSurfaceMetal, kMemGfxDevice)();
    // A reused record first lets go of its old textures and then gets default base fields, so
    // neither outlives its earlier use.
    record->SetTextures(nullptr, nullptr);
    static_cast<RenderSurfaceBase&>(*record) = RenderSurfaceBase();
    record->api = kRenderSurfaceMetal;
    record->colorSurface = color;
    record->isBackBuffer = desc.backBuffer;
    record->width = desc.width;
    record->height = desc.height;
    if ((createFlags & RenderSurfaceBase::kFlagPlaceholder) != 0)
    {
        // A placeholder keeps just that one flag. The other creation flags and the texture ID
        // passed in are not recorded.
        record->samples = 1;
        record->flags = RenderSurfaceBase::kFlagPlaceholder;
        record->storeless = true;
        return record;
    }
    // Limits the sample count: a request of 0 becomes 1 and a request of 8 becomes 4.
    record->samples = std::clamp(desc.samples, 1, 4);
    record->flags = createFlags;
    record->textureID = texture;
    return record;
}

// Returns the ID under which the display texture is now registered, taking the record's own ID if
// it has one. A new ID is not written into the record, so the caller has to store it. With neither
// an ID nor a texture, nothing is registered.
TextureID RegisterDisplaySurfaceTexture(RenderSurfaceBase* record, metal::Texture* texture)
{
    TextureID id = record != nullptr ? record->textureID : TextureID();
    if (id.m_ID == 0 && texture != nullptr)
        id = AllocateGlobalTextureID();
    if (id.m_ID != 0)
        RegisterMetalTexture(id, texture != nullptr ? texture->weak_from_this().lock() : nullptr);
    return id;
}

// Deletes the record and thereby its references to the textures. It does not touch m_OwnSurfaces,
// so an entry there has to be removed by the caller first, as DestroyRenderSurface does.
void FreeRenderSurfaceRecord(RenderSurfaceBase* record)
{
    if (record == nullptr)
        return;
    // The active targets hold raw pointers, so the record is taken out of them before it is
    // deleted. The device may be absent.
    if (GfxDeviceMetal* device = GetGfxDeviceMetal())
        device->ForgetSurface(record);
    // Deleted as the type it was made as, so that the Metal record's shared pointers are released.
    if (RenderSurfaceMetal* metal = MetalSurface_Of(record))
        ORVEX_DELETE(metal, kMemGfxDevice);
    else
        ORVEX_DELETE(record, kMemGfxDevice);
}

bool IsPlaceholderSurface(const RenderSurfaceBase* record)
{
    return record != nullptr && (record->flags & RenderSurfaceBase::kFlagPlaceholder) != 0;
}

uint32_t GetColorAttachmentPixelFormat(const RenderSurfaceBase* record)
{
    // Returns 0 when there is nothing to attach: null, another API, a placeholder or a record
    // without a texture.
    const RenderSurfaceMetal* metal = MetalSurface_Of(record);
    if (metal == nullptr || IsPlaceholderSurface(metal) || metal->texture == nullptr)
        return 0;
    return metal->texture->GetPixelFormat();
}

// Like the colour version, but colour surfaces give 0 as well, since their second texture is a
// resolve target and not a stencil.
uint32_t GetStencilAttachmentPixelFormat(const RenderSurfaceBase* record)
{
    const RenderSurfaceMetal* metal = MetalSurface_Of(record);
    if (metal == nullptr || IsPlaceholderSurface(metal) || metal->colorSurface || metal->secondTexture == nullptr)
        return 0;
    return metal->secondTexture->GetPixelFormat();
}

// Maps the engine's render texture format number to a Metal pixel format. The srgb flag matters
// for 0, 7, 16 and 20 and is ignored elsewhere: 7 with srgb gives the sRGB form of RGBA8, while 2
// stays RGBA16Float. Numbers without a case give the invalid format, which
// CreateRenderColorSurface turns into a surface without storage.
uint32_t GetMetalRenderTextureFormat(int format, bool srgb)
{
    switch (format)
    {
    case 0:
    case 20: return srgb ? metal::kPixelFormatBGRA8Unorm_sRGB : metal::kPixelFormatBGRA8Unorm;
    case 2: return metal::kPixelFormatRGBA16Float;
    case 4: return metal::kPixelFormatB5G6R5Unorm;
    case 5: return metal::kPixelFormatABGR4Unorm;
    case 6: return metal::kPixelFormatA1BGR5Unorm;
    case 7: return srgb ? metal::kPixelFormatRGBA8Unorm_sRGB : metal::kPixelFormatRGBA8Unorm;
    case 8: return metal::kPixelFormatRGB10A2Unorm;
    case 9: return metal::kPixelFormatRG11B10Float;
    case 11: return metal::kPixelFormatRGBA32Float;
    case 12: return metal::kPixelFormatRG32Float;
    case 13: return metal::kPixelFormatRG16Float;
    case 14: return metal::kPixelFormatR32Float;
    case 15: return metal::kPixelFormatR16Float;
    case 16: return srgb ? metal::kPixelFormatR8Unorm_sRGB : metal::kPixelFormatR8Unorm;
    case 17: return metal::kPixelFormatRGBA32Uint;
    case 18: return metal::kPixelFormatRG32Uint;
    case 19: return metal::kPixelFormatR32Uint;
    default: return metal::kPixelFormatInvalid;
    }
}

// The default also covers formats that are not laid out like BGRA32, so callers compare pixel
// sizes before relying on the answer. R8Unorm, for example, yields BGRA32 here, but its 1 byte per
// pixel does not match 4.
int GetMetalReadbackTextureFormat(uint32_t pixelFormat)
{
    switch (pixelFormat)
    {
    case metal::kPixelFormatRGBA8Unorm:
    case metal::kPixelFormatRGBA8Unorm_sRGB: return kTexFormatRGBA32;
    case metal::kPixelFormatRGBA16Float: return kTexFormatRGBAHalf;
    case metal::kPixelFormatRGBA32Float: return kTexFormatRGBAFloat;
    default: return kTexFormatBGRA32;
    }
}

// ---- the device's surfaces

RenderSurfaceMetal* GfxDeviceMetal::CreateSurface(bool color, TextureID texture, int width, int height, int samples,
                                                  TextureDimension dimension, uint32_t pixelFormat, bool hasStorage,
                                                  bool stencil, uint32_t flags)
{
    RenderSurfaceDesc desc;
    desc.width = width;
    desc.height = height;
    desc.samples = samples;
    RenderSurfaceMetal* surface = InitRenderSurfaceMetal(nullptr, color, texture, flags, desc);
    // Listed before any texture is made, so a surface that ends up without storage is tracked as
    // well.
    m_OwnSurfaces.push_back(surface);
    if (IsPlaceholderSurface(surface) || !hasStorage)
        return surface;
    std::shared_ptr<metal::TextureDescriptor> descriptor =
        GetMetalContext().New<metal::TextureDescriptor>(kMTLTextureDescriptor);
    // From here on a failure still returns the record, just without textures; callers must be
    // ready for a null texture.
    if (descriptor == nullptr)
        return surface;
    // A cube is chosen before the sample count is looked at; otherwise two or more samples select
    // the multisampled type.
    descriptor->textureType = dimension == kTexDimCUBE ? metal::kTextureTypeCube
                              : surface->samples < 2   ? metal::kTextureType2D
                                                       : metal::kTextureType2DMultisample;
    descriptor->width = width;
    descriptor->height = height;
    descriptor->depth = 1;
    descriptor->pixelFormat = static_cast<metal::PixelFormat>(pixelFormat);
    descriptor->arrayLength = 1;
    descriptor->mipmapLevelCount =
        (flags & RenderSurfaceBase::kFlagMipChain) != 0 ? CalculateMipCount(width, height) : 1;
    // Uses the clamped count from the record, not the samples argument, so the texture and the
    // record agree.
    descriptor->sampleCount = surface->samples;
    metal::TextureRef main = m_Device->NewTexture(*descriptor);
    metal::TextureRef second;
    if (main != nullptr && surface->samples > 1 && color)
    {
        // Multisampled colour needs a single-sampled partner of the same size and format for the
        // pass to resolve into. A copy is changed so that the main descriptor stays intact.
        std::shared_ptr<metal::TextureDescriptor> resolve = metal::CopyDescriptor(descriptor);
        resolve->sampleCount = 1;
        resolve->textureType = metal::kTextureType2D;
        second = m_Device->NewTexture(*resolve);
    }
    if (stencil)
    {
        // The stencil is a separate texture with the size and sample count of the depth, as
        // attachments of one pass must agree in samples. It takes the same slot as the resolve
        // texture; the two callers ask for stencil on depth surfaces alone, so they do not
        // collide.
        std::shared_ptr<metal::TextureDescriptor> stencilDescriptor = metal::CopyDescriptor(descriptor);
        stencilDescriptor->pixelFormat = metal::kPixelFormatStencil8;
        second = m_Device->NewTexture(*stencilDescriptor);
    }
    surface->SetTextures(main, second);
    // ID 0 stands for no ID. The main texture is what gets registered, even when a resolve texture
    // exists.
    if (texture.m_ID != 0 && main != nullptr)
        RegisterMetalTexture(texture, main);
    return surface;
}

RenderSurfaceBase* GfxDeviceMetal::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                            int, TextureDimension dimension, int format,
                                                            uint32_t flags)
{
    // An unmapped format is not an error: hasStorage becomes false and the caller gets a record
    // without textures.
    const uint32_t pixelFormat = GetMetalRenderTextureFormat(format, (flags & RenderSurfaceBase::kFlagSRGB) != 0);
    return CreateSurface(true, texture, width, height, samples, dimension, pixelFormat,
                         pixelFormat != metal::kPixelFormatInvalid, false, flags);
}

RenderSurfaceBase* GfxDeviceMetal::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                            TextureDimension dimension, int depthFormat,
                                                            uint32_t flags)
{
    // The depth format number decides two things: 0 means no storage and 2 adds a stencil texture.
    // Every other value gives depth alone, and the pixel format is Depth32Float in each case.
    return CreateSurface(false, texture, width, height, samples, dimension, metal::kPixelFormatDepth32Float,
                         depthFormat != 0, depthFormat == 2, flags);
}

// Frees the surface and sets the caller's pointer to null. A back buffer is left alone, and its
// pointer stays as it was.
void GfxDeviceMetal::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    if (surface == nullptr || surface->isBackBuffer)
        return;
    if (surface->textureID.m_ID != 0)
    {
        // Done while the record still exists, since the ID is read from it.
        DeleteTexture(surface->textureID);
        UnregisterNativeTexture(surface->textureID);
    }
    ForgetSurface(surface);
    const auto own = std::find(m_OwnSurfaces.begin(), m_OwnSurfaces.end(), surface);
    // Erased from the list before the record is freed, so the list holds no pointer to deleted
    // memory. A surface made elsewhere is simply not found.
    if (own != m_OwnSurfaces.end())
        m_OwnSurfaces.erase(own);
    FreeRenderSurfaceRecord(surface);
    surface = nullptr;
}

// Clears each binding that points at this surface. It compares addresses and frees nothing, so
// calling it twice, as happens on the way through DestroyRenderSurface, is harmless.
void GfxDeviceMetal::ForgetSurface(const RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    RenderTargetSetup& active = GetMetalContext().activeTargets;
    for (RenderSurfaceBase*& color : active.color)
        if (color == surface)
            color = nullptr;
    if (active.depth == surface)
        active.depth = nullptr;
    ForgetTargetsOf(surface);
}

void GfxDeviceMetal::DiscardContents(RenderSurfaceBase*& surface)
{
    // Just marks the record with the "don't care" load action; no GPU work is issued and the
    // textures stay.
    if (surface != nullptr)
        surface->loadAction = 2;
}

// Resolves without a copy: the destination takes over the source's resolve texture and both then
// share it. The destination keeps its own second texture.
void GfxDeviceMetal::ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination)
{
    RenderSurfaceMetal* from = MetalSurface_Of(source);
    RenderSurfaceMetal* to = MetalSurface_Of(destination);
    if (from == nullptr || to == nullptr)
        return;
    // The pass resolved into the source's resolve texture already.
    to->SetTextures(from->secondTexture, to->secondTexture);
    // Lookups by ID go through the registry, which would otherwise still return the destination's
    // former texture.
    if (to->textureID.m_ID != 0)
        RegisterMetalTexture(to->textureID, from->secondTexture);
}

RenderSurfaceBase* GfxDeviceMetal::GetActiveRenderColorSurface(int index) const
{
    // An index outside the fixed array gives null instead of reading past it.
    return index >= 0 && index < RenderTargetSetup::kMaxColorTargets ? GetMetalContext().activeTargets.color[index]
                                                                      : nullptr;
}

RenderSurfaceBase* GfxDeviceMetal::GetActiveRenderDepthSurface() const
{
    return GetMetalContext().activeTargets.depth;
}

int GfxDeviceMetal::GetActiveRenderTargetCount() const
{
    return GetMetalContext().activeTargets.colorCount;
}

// ---- read-back and grab

void GfxDeviceMetal::KeepActiveContents()
{
    RenderTargetSetup& active = GetMetalContext().activeTargets;
    if (active.color[0] != nullptr)
        active.color[0]->loadAction = active.color[0]->storeAction = 0;
    if (active.depth != nullptr)
        active.depth->loadAction = active.depth->storeAction = 0;
    // Load action 2 would discard the target when the pass is opened again in the middle of the
    // frame, losing what was drawn so far. Action 0 makes BeginRenderPass load it.
    if (active.colorLoadAction[0] == 2)
        active.colorLoadAction[0] = 0;
    if (active.depthStoreAction == 1)
        active.depthStoreAction = 0;
}

// Submits everything encoded so far and blocks until the GPU has finished it. Afterwards the
// context has no command buffer, so a caller that goes on with the frame has to call
// EnsureCommandBuffer.
void GfxDeviceMetal::FlushAndWait()
{
    MetalContext& context = GetMetalContext();
    if (context.renderEncoder != nullptr)
    {
        // A command buffer must not be committed while one of its encoders is still open.
        context.renderEncoder->EndEncoding();
        context.renderEncoder.reset();
    }
    if (context.commandBuffer != nullptr)
    {
        // Moved to a local first, because a committed buffer accepts no more commands and must not
        // stay in the context.
        orvex::metal::CommandBufferRef buffer = std::move(context.commandBuffer);
        context.commandBuffer = nullptr;
        buffer->Commit();
        buffer->WaitUntilCompleted();
    }
}

// Reads a rectangle whose y counts from the bottom; the rows arrive top first, so callers flip
// them. On success format and rowBytes describe the bytes. The checks come before the flush, so a
// rejected request does not stall the GPU or break the pass.
bool GfxDeviceMetal::ReadSurface(const RenderSurfaceBase* surface, int x, int y, int width, int height,
                                 std::vector<uint8_t>& bytes, int& format, int& rowBytes)
{
    const metal::TextureRef* texture = MetalSurface_ReadTexture(surface);
    // The rectangle must lie inside the surface and its texture.
    if (texture == nullptr || width < 1 || height < 1 || x < 0 || y < 0 || x + width > surface->width ||
        y + height > surface->height || surface->width > (*texture)->GetWidth() ||
        surface->height > (*texture)->GetHeight())
        return false;
    format = GetMetalReadbackTextureFormat((*texture)->GetPixelFormat());
    // A format whose pixels are not of the reported size is not read.
    if (metal::GetPixelFormatInfo((*texture)->GetPixelFormat()).blockBytes != GetBytesPerPixel(format) ||
        metal::IsCompressedPixelFormat((*texture)->GetPixelFormat()))
        return false;
    KeepActiveContents();
    FlushAndWait();
    // The frame goes on in a new command buffer; the next draw opens a pass
    // that loads what was kept.
    EnsureCommandBuffer();
    GetMetalContext().encoderState = MetalContext::kTargetsSet;
    // The next encoder starts without pipeline, buffers or textures, so state remembered as
    // already set no longer holds.
    InvalidateState();
    rowBytes = GetRowBytes(width, format);
    bytes.assign(static_cast<size_t>(rowBytes) * height, 0);
    // Metal counts rows from the top, so y is turned over. For a surface 600 high, y = 100 and
    // height = 50 start at row 600 - 100 - 50 = 450.
    return (*texture)->GetBytes(bytes.data(), static_cast<size_t>(rowBytes),
                                metal::MakeRegion(x, surface->height - y - height, 0, width, height, 1), 0);
}

// Reads the back buffer, whichever targets are active. The output must have room for width *
// height * 4 bytes, without padding between rows, and its first row is the bottom one.
bool GfxDeviceMetal::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba)
{
    if (rgba == nullptr)
        return false;
    std::vector<uint8_t> bytes;
    int format = 0, rowBytes = 0;
    MetalContext& context = GetMetalContext();
    const bool read = ReadSurface(&context.backBufferColor, left, bottom, width, height, bytes, format, rowBytes);
    if (read)
    {
        ImageRef source(width, height, rowBytes, format, bytes.data());
        // Turns the top-first rows into the bottom-first order of the output before they are
        // converted to RGBA32.
        source.FlipImageY();
        ImageRef destination(width, height, width * 4, kTexFormatRGBA32, rgba);
        destination.BlitImage(source, ImageBlitMode::Copy);
    }
    return read;
}

bool GfxDeviceMetal::ReadbackImage(ImageRef& image, int left, int bottom, int width, int height, int destX, int destY)
{
    // The destination rectangle is checked before anything is read, as the blit below writes
    // through a raw pointer into the image.
    if (image.GetImageData() == nullptr || destX < 0 || destY < 0 || width < 1 || height < 1 ||
        destX + width > image.GetWidth() || destY + height > image.GetHeight())
        return false;
    MetalContext& context = GetMetalContext();
    std::vector<uint8_t> bytes;
    int format = 0, rowBytes = 0;
    const bool read = ReadSurface(context.activeTargets.color[0], left, bottom, width, height, bytes, format, rowBytes);
    if (read)
    {
        // A window into the caller's image: it starts destX pixels into row destY but keeps the
        // full image's row stride, so each step down lands in the same column.
        ImageRef destination(width, height, image.GetRowBytes(), image.GetFormat(),
                             image.GetRowPtr(destY) + GetRowBytes(destX, image.GetFormat()));
        ImageRef source(width, height, rowBytes, format, bytes.data());
        source.FlipImageY();
        destination.BlitImage(source, ImageBlitMode::Copy);
    }
    return read;
}

// Copies part of the first active colour target to the top left corner of a texture, in the middle
// of a pass. Without an open pass it does nothing. Matching formats are copied on the GPU; others
// go through the CPU.
void GfxDeviceMetal::GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase*, int x, int y, int width,
                                           int height)
{
    MetalContext& context = GetMetalContext();
    if (context.renderEncoder == nullptr || context.encoderState != MetalContext::kEncoding)
        return;
    const metal::TextureRef* source = MetalSurface_ReadTexture(context.activeTargets.color[0]);
    RenderSurfaceMetal* target = MetalSurface_Of(color);
    if (source == nullptr || target == nullptr || target->texture == nullptr)
        return;
    // A reference of its own keeps the destination texture alive through the copy.
    const metal::TextureRef destination = target->texture;
    KeepActiveContents();
    // The copy is cut to both textures.
    if (x < 0)
    {
        // The part left of the source is cut off: x = -10 with width 100 becomes x = 0 with width
        // 90.
        width += x;
        x = 0;
    }
    if (y < 0)
    {
        height += y;
        y = 0;
    }
    // The size is limited by what remains of the source and by the destination. With a source 640
    // wide, x = 600 and width 100 leave 40. A start beyond the edge gives a size below 1, which
    // the next test rejects.
    width = std::min({width, (*source)->GetWidth() - x, destination->GetWidth()});
    height = std::min({height, (*source)->GetHeight() - y, destination->GetHeight()});
    if (width >= 1 && height >= 1)
    {
        // A blit encoder needs equal formats here and copies without waiting. Being in the same
        // command buffer, it runs after the drawing encoded before it.
        if ((*source)->GetPixelFormat() == destination->GetPixelFormat())
        {
            context.renderEncoder->EndEncoding();
            context.renderEncoder.reset();
            if (metal::BlitCommandEncoderRef blit = context.commandBuffer->MakeBlitCommandEncoder())
            {
                metal::Origin origin;
                origin.x = x;
                origin.y = y;
                metal::Size size;
                size.width = width;
                size.height = height;
                blit->CopyFromTexture(*source, 0, 0, origin, size, destination, 0, 0, metal::Origin());
                blit->EndEncoding();
            }
        }
        else
        {
            // The slow path: ReadSurface submits the frame so far and waits for it, then the
            // pixels are converted in memory.
            std::vector<uint8_t> bytes;
            int format = 0, rowBytes = 0;
            const RenderSurfaceBase* active = context.activeTargets.color[0];
            const int destinationFormat = GetMetalReadbackTextureFormat(destination->GetPixelFormat());
            if (ReadSurface(active, x, y, width, height, bytes, format, rowBytes) &&
                metal::GetPixelFormatInfo(destination->GetPixelFormat()).blockBytes ==
                    GetBytesPerPixel(destinationFormat))
            {
                PixelImage converted(width, height, destinationFormat);
                ImageRef from(width, height, rowBytes, format, bytes.data());
                ImageRef to(width, height, converted.GetRowBytes(), destinationFormat, converted.GetImageData());
                to.BlitImage(from, ImageBlitMode::Copy);
                // ReplaceRegion writes from the CPU at once rather than through the command
                // buffer. The commands encoded before the grab have completed by now, because
                // ReadSurface waited for them.
                destination->ReplaceRegion(metal::MakeRegion(0, 0, 0, width, height, 1), 0, 0, converted.GetImageData(),
                                           static_cast<size_t>(converted.GetRowBytes()),
                                           static_cast<size_t>(converted.GetRowBytes()) * height);
            }
        }
    }
    context.encoderState = MetalContext::kTargetsSet;
    InvalidateState();
}
