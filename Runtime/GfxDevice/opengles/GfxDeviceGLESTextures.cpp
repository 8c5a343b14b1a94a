// The OpenGL ES device's texture uploads, resolves, copies, read-backs and
// debug labels: texture-id bookkeeping here, the GL work in
// TextureUploadGLES.cpp and ReadbackGLES.cpp.
#include <cstring>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/opengles/ComputeStateGLES.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/ReadbackGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "Runtime/GfxDevice/opengles/TextureUploadGLES.h"
#include "Runtime/Logging/LogAssert.h"

// Creates the GL texture on first use, treating both 0 and kGLNoObject as no texture. A texture
// created here belongs to the device, so external is cleared.
GLuint GfxDeviceGLES::TextureNameFor(TextureID texture, int dimension)
{
    GLESTexture& record = TextureRecordMap::Insert(texture);
    if (record.name == 0 || record.name == kGLNoObject)
    {
        record.name = m_Api.CreateTexture(dimension);
        record.external = false;
        record.dimension = dimension;
    }
    return record.name;
}

GLuint GfxDeviceGLES::TextureNameForUpload(TextureID texture, int dimension, const GLESTextureLayout& layout)
{
    GLESTexture& record = TextureRecordMap::Insert(texture);
    // Storage allocated with glTexStorage can't change size or format, so a different layout needs
    // a new texture. Names from elsewhere are never deleted here, and a width of 0 means no layout
    // has been recorded yet.
    if (record.name != 0 && record.name != kGLNoObject && !record.external && record.layout.width != 0 &&
        !(record.layout == layout) && GetGraphicsCaps().gles.hasTextureStorage)
    {
        // GL may hand the deleted name out again. A unit still recording it would then make
        // BindTextureOnUnit skip the bind for the new texture.
        for (TextureUnitGLES& unit : m_State.textureUnits)
            if (unit.texture == record.name)
                unit.Reset();
        m_Api.DeleteTextureObject(record.name);
        record.name = 0;
    }
    const GLuint name = TextureNameFor(texture, dimension);
    // Recorded on every full upload, so the next one has something to compare with. Sub-data
    // uploads go through TextureNameFor and leave the layout alone.
    TextureRecordMap::Insert(texture).layout = layout;
    // What shaders wrote into it as an image is done before it is replaced.
    EnsureBarrier(GetTextureWriteSerial(*this, texture), ComputeStateGLES::kBarrierTextureUpdate);
    return name;
}

void GfxDeviceGLES::UploadTexture2D(TextureID texture, TextureDimension, const uint8_t* data, size_t dataSize,
                                    int width, int height, int format, int mipCount, uint32_t, int,
                                    TextureColorSpace colorSpace)
{
    if (texture.m_ID == 0)
        return;
    // The layout includes the mip count and colour space, so changing either counts as a new
    // layout, just like a new size.
    const GLuint name = TextureNameForUpload(texture, kTexDim2D, {width, height, 1, format, mipCount, colorSpace});
    UploadTexture(*this, name, kTexDim2D, format, data, dataSize, dataSize, width, height, 1, mipCount, colorSpace);
}

void GfxDeviceGLES::UploadTextureSubData2D(TextureID texture, const uint8_t* data, size_t dataSize, int mipLevel,
                                           int x, int y, int width, int height, int format,
                                           TextureColorSpace colorSpace)
{
    if (texture.m_ID == 0)
        return;
    const GLuint name = TextureNameFor(texture, kTexDim2D);
    EnsureBarrier(GetTextureWriteSerial(*this, texture), ComputeStateGLES::kBarrierTextureUpdate);
    ::UploadTextureSubData2D(*this, name, mipLevel, x, y, width, height, data, dataSize, format, colorSpace);
}

void GfxDeviceGLES::UploadTextureCube(TextureID texture, const uint8_t* data, size_t dataSize, size_t faceDataSize,
                                      int size, int format, int mipCount, uint32_t, TextureColorSpace colorSpace)
{
    if (texture.m_ID == 0)
        return;
    // The layout records the 6 faces as its depth, while the upload gets a depth of 1 and the size
    // of one face's data to step between faces.
    const GLuint name = TextureNameForUpload(texture, kTexDimCUBE, {size, size, 6, format, mipCount, colorSpace});
    UploadTexture(*this, name, kTexDimCUBE, format, data, dataSize, faceDataSize, size, size, 1, mipCount,
                  colorSpace);
}

void GfxDeviceGLES::UploadTexture3D(TextureID texture, const uint8_t* data, size_t dataSize, int width, int height,
                                    int depth, int format, int mipCount, uint32_t)
{
    // Without 3D texture support the call ends before a name is created.
    if (texture.m_ID == 0 || !GetGraphicsCaps().has3DTextures)
        return;
    const GLuint name = TextureNameForUpload(texture, kTexDim3D, {width, height, depth, format, mipCount, 0});
    UploadTexture(*this, name, kTexDim3D, format, data, dataSize, dataSize, width, height, depth, mipCount, 0);
}

void* GfxDeviceGLES::GetNativeTexturePointer(TextureID texture)
{
    const GLESTexture* record = TextureRecordMap::Find(texture);
    // The pointer is the GL name itself widened to pointer size, not an address to read from. An
    // unknown texture gives null.
    return record != nullptr ? reinterpret_cast<void*>(static_cast<uintptr_t>(record->name)) : nullptr;
}

uint32_t GfxDeviceGLES::EnsureNativeTextureID(TextureID texture, TextureDimension dimension)
{
    // Without a dimension no texture can be created, so this only looks up what already exists.
    // Otherwise a missing texture is created, and kGLNoObject is reported as 0.
    if (texture.m_ID == 0 || dimension == kTexDimNone)
        return GetNativeTextureID(texture);
    const GLuint name = TextureNameFor(texture, dimension);
    return name == kGLNoObject ? 0 : name;
}

// Ties a GL name made elsewhere to a texture id: the surface's own id if it has one, otherwise a
// new id when the name is non-zero. No id and a name of 0 returns the empty id without making a
// record.
TextureID GfxDeviceGLES::RegisterNativeGLTexture(RenderSurfaceBase* surface, GLuint name)
{
    TextureID id = surface != nullptr ? surface->textureID : TextureID();
    if (id.m_ID == 0 && name != 0)
        id = CreateTextureID();
    if (id.m_ID == 0)
        return id;
    GLESTexture& record = TextureRecordMap::Insert(id);
    record.name = name;
    // Its maker deletes it.
    record.external = true;
    return id;
}

// ---- resolves, copies and read-back

void GfxDeviceGLES::ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination)
{
    if (source == nullptr || destination == nullptr || !source->colorSurface || !destination->colorSurface)
    {
        ORVEX_LOG_WARNING("RenderTexture: Resolving non-color surfaces.");
        return;
    }
    const GLESTexture* record = TextureRecordMap::Find(destination->textureID);
    // A resolve needs a multisampled source and a destination that already has a GL texture;
    // otherwise a warning is logged and nothing is copied.
    if (source->samples <= 1 || record == nullptr || record->name == 0 || record->name == kGLNoObject)
    {
        ORVEX_LOG_WARNING("RenderTexture: Resolving NULL buffers.");
        return;
    }
    EnsureBarrier(GetTextureWriteSerial(*this, destination->textureID), ComputeStateGLES::kBarrierFramebuffer);
    RenderTargetStateGLES& targets = GetRenderTargetState();
    // Pending target changes are applied before the framebuffers are fetched, so the copy doesn't
    // run with a switch still outstanding.
    targets.ApplyPendingTargets();
    m_Api.Resolve(targets.GetColorFramebuffer(source), targets.GetColorFramebuffer(destination), source->width,
                  source->height, kGLBitsColor);
}

void GfxDeviceGLES::ResolveDepthIntoTexture(RenderSurfaceBase*, RenderSurfaceBase* depth)
{
    RenderTargetStateGLES& targets = GetRenderTargetState();
    targets.ApplyPendingTargets();
    CopyDepthToTextureGLES(*this, targets, depth);
}

bool GfxDeviceGLES::ReadPixels(int x, int y, int width, int height, uint8_t* rgba)
{
    // Rejects a null buffer or an empty area before any framebuffer is bound; rgba must have room
    // for width * height * 4 bytes.
    if (rgba == nullptr || width <= 0 || height <= 0)
        return false;
    m_Api.BindFramebuffer(1, m_Api.GetFramebufferBinding(0));
    ReadRGBA8PixelsGLES(m_Api, x, y, width, height, rgba);
    return true;
}

bool GfxDeviceGLES::ReadbackImage(ImageRef& image, int left, int bottom, int width, int height, int destX, int destY)
{
    RenderTargetStateGLES& targets = GetRenderTargetState();
    targets.ApplyPendingTargets();
    return ReadbackPixelsGLES(*this, targets, image, left, bottom, width, height, destX, destY);
}

void GfxDeviceGLES::GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase*, int x, int y, int width,
                                          int height)
{
    // The back buffer can't be a destination here, so the call returns without copying.
    if (color == nullptr || color->isBackBuffer)
        return;
    RenderTargetStateGLES& targets = GetRenderTargetState();
    targets.ApplyPendingTargets();
    CopyTargetToSurfaceGLES(*this, targets, color, x, y, width, height);
}

int GfxDeviceGLES::GetDefaultRTFormat() const
{
    const RenderSurfaceBase* color = GetRenderTargetState().GetBackBuffer().color[0];
    int format = 0;
    if (color == nullptr || color->IsPlaceholder())
        format = 0;
    else if (!color->isBackBuffer)
        format = GetRenderTextureFormatFromGL(color->glFormat);
    else
    {
        // The system's framebuffer has no stored format, so it is derived from the channel sizes:
        // 5/6/5 with no alpha gives 4, 5/5/5/1 gives 6, and an unlisted set such as 8/8/8/8 stays
        // 0. The query is not const, hence the cast.
        const GLFramebufferBits bits = const_cast<GLApi&>(m_Api).QueryFramebufferBits();
        if (bits.red == 4 && bits.green == 4 && bits.blue == 4 && bits.alpha == 4)
            format = 5;
        else if (bits.red == 5 && bits.green == 6 && bits.blue == 5 && bits.alpha == 0)
            format = 4;
        else if (bits.red == 5 && bits.green == 5 && bits.blue == 5 && bits.alpha == 1)
            format = 6;
    }
    const GraphicsCaps& caps = GetGraphicsCaps();
    // The range check protects the table lookup that follows it. An unsupported format falls back
    // to 0, which is returned without a support check.
    return format >= 0 && format < kRenderTextureFormatCount && caps.renderTextureFormatSupported[format] ? format
                                                                                                          : 0;
}

int GfxDeviceGLES::GetDefaultHDRRTFormat() const
{
    // Format 2 if supported, otherwise the same answer as for ordinary targets.
    return GetGraphicsCaps().renderTextureFormatSupported[2] ? 2 : GetDefaultRTFormat();
}

// ---- debug labels

void GfxDeviceGLES::SetTextureName(TextureID texture, const char* name)
{
    if (const GLESTexture* record = TextureRecordMap::Find(texture))
        m_Api.SetObjectLabel(kGLObjectTexture, record->name, name);
}

void GfxDeviceGLES::SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name)
{
    if (surface == nullptr || !GetGraphicsCaps().gles.hasDebugLabel ||
        (surface->flags & RenderSurfaceBase::kFlagPlaceholder) != 0)
        return;
    // A surface without a texture id is backed by a renderbuffer, so the label goes on that object
    // instead.
    if (surface->textureID.m_ID == 0)
    {
        m_Api.SetObjectLabel(kGLObjectRenderbuffer, surface->glRenderbuffer, name);
        return;
    }
    if (const GLESTexture* record = TextureRecordMap::Find(surface->textureID))
        m_Api.SetObjectLabel(kGLObjectTexture, record->name, name);
}

namespace
{
template<class Buffer>
void LabelDrawBuffer(GLApi& api, Buffer* buffer, const char* name)
{
    // A buffer that has no data buffer yet has no GL object to name, so the label is dropped, not
    // kept for later.
    if (buffer == nullptr || buffer->GetDataBuffer() == nullptr)
        return;
    api.SetObjectLabel(kGLObjectBuffer, buffer->GetDataBuffer()->GetName(), name);
}
}

void GfxDeviceGLES::SetVertexBufferName(VertexBuffer* buffer, const char* name)
{
    LabelDrawBuffer(m_Api, static_cast<VertexBufferGLES*>(buffer), name);
}

void GfxDeviceGLES::SetIndexBufferName(IndexBuffer* buffer, const char* name)
{
    LabelDrawBuffer(m_Api, static_cast<IndexBufferGLES*>(buffer), name);
}

void GfxDeviceGLES::SetGpuProgramName(GpuProgram* program, const char* name)
{
    // The cast yields null both for a null program and for another program type, so one test
    // covers both. Programs without a GL object are skipped.
    const GlslGpuProgramGLES* glsl = dynamic_cast<const GlslGpuProgramGLES*>(program);
    if (glsl != nullptr && glsl->GetGLName() != 0 && glsl->GetGLName() != kGLNoObject)
        m_Api.SetObjectLabel(kGLObjectProgram, glsl->GetGLName(), name);
}
