// The threaded client's surfaces and textures: render surfaces and targets,
// texture uploads (copied into the ring or streamed), native textures,
// names, and read-back on the main stream.
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientWriting.h"
#include "Runtime/Logging/LogAssert.h"

using namespace gfxcmd;
using namespace gfxclient;

// ---- surfaces
namespace
{
// Fills in what colour and depth surfaces have in common. The real surface is attached separately,
// by the direct call or by whoever runs the create command.
ClientRenderSurface* NewSurfaceRecord(TextureID texture, int width, int height, int samples, TextureDimension dimension,
                                      uint32_t flags, bool color)
{
    auto* record = ORVEX_NEW(ClientRenderSurface, kMemGfxThread)();
    record->textureID = texture;
    record->width = width;
    record->height = height;
    record->samples = samples;
    record->dimension = static_cast<int>(dimension);
    record->flags = flags;
    record->colorSurface = color;
    return record;
}
}

// Returns the client's record, not the device's surface, so the caller has a usable handle before
// a queued creation has run. The record's address goes into the command, which ties the two
// together.
RenderSurfaceBase* GfxDeviceClient::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                             int depth, TextureDimension dimension, int format,
                                                             uint32_t flags)
{
    ClientRenderSurface* record = NewSurfaceRecord(texture, width, height, samples, dimension, flags, true);
    record->depth = depth;
    Forward(kCreateRenderColorSurface,
            [&](GfxDevice& real) {
                // Assigned inside the callback because a direct call yields the real surface
                // immediately; on the serialised path record->real is not set here.
                record->real = real.CreateRenderColorSurface(texture, width, height, samples, depth, dimension, format,
                                                             flags);
            },
            record,
            Aligned(SurfaceRecord{texture.m_ID, width, height, samples, depth, static_cast<int32_t>(dimension), format,
                                  flags, 0}));
    return record;
}

RenderSurfaceBase* GfxDeviceClient::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                             TextureDimension dimension, int depthFormat,
                                                             uint32_t flags)
{
    ClientRenderSurface* record = NewSurfaceRecord(texture, width, height, samples, dimension, flags, false);
    // Shares the SurfaceRecord layout with colour surfaces. The depth slot holds a fixed 1 and the
    // format slot holds depthFormat.
    Forward(kCreateRenderDepthSurface,
            [&](GfxDevice& real) {
                record->real = real.CreateRenderDepthSurface(texture, width, height, samples, dimension, depthFormat,
                                                             flags);
            },
            record,
            Aligned(SurfaceRecord{texture.m_ID, width, height, samples, 1, static_cast<int32_t>(dimension), depthFormat,
                                  flags, 0}));
    return record;
}

// On success the caller's pointer is set to null. Null and the two back buffer surfaces are
// ignored, and in that case the pointer is left as it was.
void GfxDeviceClient::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    auto* record = static_cast<ClientRenderSurface*>(surface);
    if (record == nullptr || record == m_BackColor || record == m_BackDepth)
        return;
    // Active targets are unbound first, so neither GetActiveRenderColorSurface nor the next
    // SetRenderTargets touches a record that is going away.
    for (RenderSurfaceBase*& active : m_ActiveColor)
        if (active == record)
            active = nullptr;
    if (m_ActiveDepth == record)
        m_ActiveDepth = nullptr;
    if (m_Serialize)
    {
        // The record is not deleted on this path, because the queued command still refers to it.
        // Only the direct path below may free it at once.
        BeginCommand(kDestroyRenderSurface);
        WriteAligned<void*>(Stream(), record);
    }
    else
    {
        // The real surface is destroyed before the record, which holds the only pointer to it used
        // here.
        if (record->real != nullptr && m_Real != nullptr)
            m_Real->DestroyRenderSurface(record->real);
        ORVEX_DELETE(record, kMemGfxThread);
    }
    surface = nullptr;
}

// Stores a value that SetRenderTargets examines when the surface is unbound: 0 stays 0, and
// anything else becomes 3 if m_SurfaceTracking is on.
void GfxDeviceClient::SetSurfaceTracking(RenderSurfaceBase* surface, int32_t value)
{
    if (surface != nullptr)
        static_cast<ClientRenderSurface*>(surface)->loadStoreFlags = value;
}

// Updates the client's view of the active targets first, then either queues the setup with client
// pointers or translates it to real surfaces for a direct call.
void GfxDeviceClient::SetRenderTargets(const RenderTargetSetup& setup)
{
    // Clamps the count to the array's bounds: -1 becomes 0, and anything above kMaxColorTargets
    // becomes that maximum. The loops below depend on this.
    const int count = setup.colorCount < 0 ? 0
                      : setup.colorCount > RenderTargetSetup::kMaxColorTargets ? int(RenderTargetSetup::kMaxColorTargets)
                                                                              : setup.colorCount;
    if (m_SurfaceTracking)
    {
        // Must run before m_ActiveColor is overwritten, since it compares the outgoing surfaces
        // with the new ones. The comparison is slot by slot, so a surface that moves from slot 0
        // to slot 1 also counts as replaced. Surfaces whose value is 0, such as discarded ones,
        // are left alone.
        for (int i = 0; i < RenderTargetSetup::kMaxColorTargets; ++i)
        {
            auto* old = static_cast<ClientRenderSurface*>(m_ActiveColor[i]);
            if (old != nullptr && (i >= count || setup.color[i] != old) && old->loadStoreFlags != 0)
                old->loadStoreFlags = 3;
        }
        auto* oldDepth = static_cast<ClientRenderSurface*>(m_ActiveDepth);
        if (oldDepth != nullptr && setup.depth != oldDepth && oldDepth->loadStoreFlags != 0)
            oldDepth->loadStoreFlags = 3;
    }
    // Slots at or past the count are cleared, so no target from an earlier, larger setup remains
    // visible.
    for (int i = 0; i < RenderTargetSetup::kMaxColorTargets; ++i)
        m_ActiveColor[i] = i < count ? setup.color[i] : nullptr;
    m_ActiveDepth = setup.depth;
    m_ActiveColorCount = count;
    const RenderSurfaceBase* color0 = m_ActiveColor[0];
    // Only slot 0 is compared with the depth surface, and a back buffer colour surface is exempt.
    // A mismatch is logged but the targets are still set.
    if (color0 != nullptr && !color0->isBackBuffer && setup.depth != nullptr &&
        (setup.depth->width != color0->width || setup.depth->height != color0->height))
        ORVEX_LOG_ERROR("Dimensions of color surface does not match dimensions of depth surface");
    if (m_Serialize)
    {
        BeginCommand(kSetRenderTargets);
        // The setup contains pointers, so it starts on an 8-byte boundary; the reader has to skip
        // the same padding.
        AlignWrite(Stream(), 8);
        WriteRecord(Stream(), setup);
        Submit();
        return;
    }
    if (m_Real == nullptr)
        return;
    // Works on a copy, because the caller's setup is const and holds client records that the real
    // device cannot use.
    RenderTargetSetup real = setup;
    for (int i = 0; i < RenderTargetSetup::kMaxColorTargets; ++i)
    {
        RenderSurfaceBase* surface = RealOf(static_cast<ClientRenderSurface*>(setup.color[i]));
        // A slot below the count without a real surface falls back to the real back buffer. With a
        // count of 1 and no surface in slot 0, slot 0 gets the back buffer, while empty slots from
        // 1 on stay null.
        real.color[i] = surface != nullptr ? surface : (i < count ? m_Real->GetBackBufferColorSurface() : nullptr);
    }
    RenderSurfaceBase* depth = RealOf(static_cast<ClientRenderSurface*>(setup.depth));
    real.depth = depth != nullptr ? depth : m_Real->GetBackBufferDepthSurface();
    m_Real->SetRenderTargets(real);
}

void GfxDeviceClient::ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination)
{
    Forward(kResolveColorSurface,
            [&](GfxDevice& real) {
                real.ResolveColorSurface(RealOf(static_cast<ClientRenderSurface*>(source)),
                                         RealOf(static_cast<ClientRenderSurface*>(destination)));
            },
            source, destination);
}

void GfxDeviceClient::DiscardContents(RenderSurfaceBase*& surface)
{
    auto* record = static_cast<ClientRenderSurface*>(surface);
    if (record == nullptr)
        return;
    // Zero keeps a later unbind in SetRenderTargets from marking the surface with 3.
    record->loadStoreFlags = 0;
    if (m_Serialize)
    {
        BeginCommand(kDiscardSurfaceContents);
        WriteAligned<void*>(Stream(), record);
    }
    else if (m_Real != nullptr)
        m_Real->DiscardContents(record->real);
}

RenderSurfaceBase* GfxDeviceClient::GetActiveRenderColorSurface(int index) const
{
    return index >= 0 && index < RenderTargetSetup::kMaxColorTargets ? m_ActiveColor[index] : nullptr;
}

// Keeps the bits in keepMask and then adds newFlags. With flags 6, keepMask 4 and newFlags 1 the
// result is 5. The mask and the new bits are passed on separately, so the receiver can merge them
// with its own flags.
void GfxDeviceClient::SetSurfaceFlags(RenderSurfaceBase* surface, uint32_t newFlags, uint32_t keepMask)
{
    if (surface == nullptr)
        return;
    surface->flags = (surface->flags & keepMask) | newFlags;
    if (m_Serialize)
    {
        BeginCommand(kSetSurfaceParams);
        WriteAligned<void*>(Stream(), surface);
        Write<uint32_t>(Stream(), newFlags);
        Write<uint32_t>(Stream(), keepMask);
    }
    else if (m_Real != nullptr)
    {
        // A record may have no real surface, in which case only the client's flags change.
        if (RenderSurfaceBase* real = RealOf(static_cast<ClientRenderSurface*>(surface)))
            m_Real->SetSurfaceFlags(real, newFlags, keepMask);
    }
}

// ---- textures
void GfxDeviceClient::UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* data,
                                      size_t dataSize, int width, int height, int format, int mipCount,
                                      uint32_t uploadFlags, int usageMode, TextureColorSpace colorSpace)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->UploadTexture2D(texture, dimension, data, dataSize, width, height, format, mipCount, uploadFlags,
                                    usageMode, colorSpace);
        return;
    }
    // The record stores the size as a signed 32-bit number, so 2147483647 bytes is the largest
    // upload accepted. The limit applies to the stream only; the direct call above passes the full
    // size_t.
    if (dataSize > INT32_MAX)
    {
        ORVEX_LOG_ERROR("Texture upload too large for the graphics thread");
        return;
    }
    // Comes after the size check, so a rejected upload returns without affecting a recording.
    FailRecording();
    // Always copied: the caller may change its pixels right after the call.
    const uint32_t size = data != nullptr ? static_cast<uint32_t>(dataSize) : 0;
    BeginCommand(kUploadTexture2D);
    AlignWrite(Stream(), 8);
    WriteRecord(Stream(), Upload2DRecord{texture.m_ID, static_cast<int32_t>(dimension), static_cast<int32_t>(size),
                                         width, height, format, static_cast<uint32_t>(mipCount), uploadFlags,
                                         static_cast<uint32_t>(usageMode), static_cast<uint32_t>(colorSpace), 0});
    // The data follows its record directly, and the size in the record tells the reader how much
    // to take. Both must therefore use the same size value.
    WriteBufferData(Stream(), data, size, false);
    Submit();
}

void GfxDeviceClient::DeleteTexture(TextureID texture)
{
    Forward(kDeleteTexture, [&](GfxDevice& real) { real.DeleteTexture(texture); }, int64_t(texture.m_ID));
}

// ---- names
void GfxDeviceClient::SetTextureName(TextureID texture, const char* name)
{
    if (m_Serialize)
        WriteNameCommand(kSetTextureName, texture.m_ID, name);
    else if (m_Real != nullptr)
        m_Real->SetTextureName(texture, name);
}

void* GfxDeviceClient::GetNativeTexturePointer(TextureID texture)
{
    // The answer exists only on the real device, so this cannot be queued and forgotten like the
    // setters.
    return QueryRealDevice([&](GfxDevice& d) { return d.GetNativeTexturePointer(texture); });
}

uint32_t GfxDeviceClient::GetNativeTextureID(TextureID texture)
{
    return QueryRealDevice([&](GfxDevice& d) { return d.GetNativeTextureID(texture); });
}

uint32_t GfxDeviceClient::EnsureNativeTextureID(TextureID texture, TextureDimension dimension)
{
    return QueryRealDevice([&](GfxDevice& d) { return d.EnsureNativeTextureID(texture, dimension); });
}

// ---- uploads other than whole 2D textures: copied like those
bool GfxDeviceClient::UploadTooLarge(size_t size)
{
    if (size <= INT32_MAX)
        return false;
    ORVEX_LOG_ERROR("Texture upload too large for the graphics thread");
    return true;
}

// The shared last step of the uploads below. The caller must already have written the command and
// its record, because Submit publishes everything written so far.
void GfxDeviceClient::WriteUploadData(const void* data, uint32_t size)
{
    WriteBufferData(Stream(), data, size, false);
    Submit();
}

void GfxDeviceClient::UploadTextureSubData2D(TextureID texture, const uint8_t* data, size_t dataSize, int mipLevel,
                                             int x, int y, int width, int height, int format,
                                             TextureColorSpace colorSpace)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format, colorSpace);
        return;
    }
    if (UploadTooLarge(dataSize))
        return;
    FailRecording();
    const uint32_t size = data != nullptr ? static_cast<uint32_t>(dataSize) : 0;
    BeginCommand(kUploadTextureSubData2D);
    AlignWrite(Stream(), 8);
    WriteRecord(Stream(), SubUploadRecord{texture.m_ID, static_cast<int32_t>(size), mipLevel, x, y, width, height,
                                          format, static_cast<int32_t>(colorSpace)});
    WriteUploadData(data, size);
}

void GfxDeviceClient::UploadTextureCube(TextureID texture, const uint8_t* data, size_t dataSize, size_t faceDataSize,
                                        int size, int format, int mipCount, uint32_t uploadFlags,
                                        TextureColorSpace colorSpace)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount, uploadFlags,
                                      colorSpace);
        return;
    }
    // Both sizes are narrowed to 32 bits in the record, so both are checked. The second check is
    // skipped when the first fails, which gives one error message and not two.
    if (UploadTooLarge(dataSize) || UploadTooLarge(faceDataSize))
        return;
    FailRecording();
    // Named bytes because size is already the edge length of a cube face here.
    const uint32_t bytes = data != nullptr ? static_cast<uint32_t>(dataSize) : 0;
    BeginCommand(kUploadTextureCube);
    AlignWrite(Stream(), 8);
    WriteRecord(Stream(), CubeUploadRecord{texture.m_ID, static_cast<int32_t>(bytes), static_cast<int32_t>(faceDataSize),
                                           size, format, mipCount, uploadFlags, static_cast<int32_t>(colorSpace), 0});
    WriteUploadData(data, bytes);
}

void GfxDeviceClient::UploadTexture3D(TextureID texture, const uint8_t* data, size_t dataSize, int width, int height,
                                      int depth, int format, int mipCount, uint32_t uploadFlags)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount, uploadFlags);
        return;
    }
    if (UploadTooLarge(dataSize))
        return;
    FailRecording();
    const uint32_t bytes = data != nullptr ? static_cast<uint32_t>(dataSize) : 0;
    BeginCommand(kUploadTexture3D);
    AlignWrite(Stream(), 8);
    WriteRecord(Stream(), Upload3DRecord{texture.m_ID, static_cast<int32_t>(bytes), width, height, depth, format,
                                         mipCount, uploadFlags, 0});
    WriteUploadData(data, bytes);
}

// ---- read-back: synchronous, on the main stream
bool GfxDeviceClient::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba)
{
    if (!(m_Threaded && m_Serialize))
        return m_Real != nullptr && m_Real->CaptureScreenshot(left, bottom, width, height, rgba);
    FailRecording();
    // Lives on this stack frame and is written through the pointer in the record, as is the
    // caller's rgba buffer. Returning before the reply would leave the other side writing to dead
    // memory. It starts at 0, so a reply that leaves it untouched reads as failure.
    uint8_t result = 0;
    BeginMainCommand(kReadPixels);
    WriteAligned(m_MainStream, ReadPixelsRecord{left, bottom, width, height, rgba, &result});
    // The writes must be submitted before the wait, or the command would stay invisible to the
    // reader and no reply could come. The write count is read after submitting, so that it
    // includes this command.
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
    return result != 0;
}

bool GfxDeviceClient::ReadbackImage(ImageRef& image, int left, int bottom, int width, int height, int destX,
                                    int destY)
{
    if (!(m_Threaded && m_Serialize))
        return m_Real != nullptr && m_Real->ReadbackImage(image, left, bottom, width, height, destX, destY);
    FailRecording();
    uint8_t result = 0;
    BeginMainCommand(kReadbackSurface);
    // Passes the address of the caller's image reference, not a copy, so the other side works on
    // the caller's own image. That is valid only because this call waits for the reply.
    WriteAligned(m_MainStream, ReadbackRecord{&image, left, bottom, width, height, destX, destY, &result});
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
    return result != 0;
}

void GfxDeviceClient::GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y,
                                            int width, int height)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->GrabIntoRenderTexture(RealOf(static_cast<ClientRenderSurface*>(color)),
                                          RealOf(static_cast<ClientRenderSurface*>(depth)), x, y, width, height);
        return;
    }
    BeginCommand(kCopyTargetToSurface);
    // The record carries client surfaces, which the executing side has to unwrap; the direct path
    // above does this with RealOf.
    WriteAligned(Stream(), GrabRecord{color, depth, x, y, width, height});
    Submit();
}

// ---- native textures, labels and depth resolves
void GfxDeviceClient::RegisterNativeTexture(TextureID texture, uint64_t nativeHandle)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->RegisterNativeTexture(texture, nativeHandle);
        else
            GfxDevice::RegisterNativeTexture(texture, nativeHandle);
        return;
    }
    BeginCommand(kRegisterNativeTexture);
    WriteAligned(Stream(), NativeTextureRecord{static_cast<int64_t>(texture.m_ID), nativeHandle, 0, {}});
    Submit();
}

void GfxDeviceClient::UnregisterNativeTexture(TextureID texture)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->UnregisterNativeTexture(texture);
        else
            GfxDevice::UnregisterNativeTexture(texture);
        return;
    }
    BeginCommand(kUnregisterNativeTexture);
    WriteAligned<int64_t>(Stream(), texture.m_ID);
    Submit();
}

void GfxDeviceClient::SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name)
{
    // The record's address serves as the 64-bit identifier, in the place where SetTextureName puts
    // a texture id. The separate command ids tell the reader which of the two it has.
    if (m_Serialize)
        WriteNameCommand(kSetRenderSurfaceName, reinterpret_cast<uint64_t>(surface), name);
    else if (m_Real != nullptr)
        m_Real->SetRenderSurfaceName(RealOf(static_cast<ClientRenderSurface*>(surface)), name);
}

void GfxDeviceClient::ResolveDepthIntoTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    // Queues the client records as they are and unwraps them only in the direct call, so surfaces
    // whose creation is still queued can be named here.
    Forward(kCopyDepthToTexture,
            [&](GfxDevice& real) {
                real.ResolveDepthIntoTexture(RealOf(static_cast<ClientRenderSurface*>(color)),
                                             RealOf(static_cast<ClientRenderSurface*>(depth)));
            },
            color, depth);
}
