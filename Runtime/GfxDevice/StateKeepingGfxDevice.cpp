/*
 * Holds the state that devices share whatever their graphics API: matrices, the current render
 * targets and the list of surface records. Creation puts each record on the list, and destruction
 * takes it off, clears the pointers to it and then deletes it. The list therefore decides which
 * records this device may delete.
 */
#include "Runtime/GfxDevice/StateKeepingGfxDevice.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

template<class Base>
StateKeepingGfxDevice<Base>::~StateKeepingGfxDevice()
{
    // Records destroyed earlier have left the list, so none is deleted twice.
    for (RenderSurfaceBase* surface : m_Surfaces)
        ORVEX_DELETE(surface, kMemGfxDevice);
}

template<class Base>
void StateKeepingGfxDevice<Base>::SetViewMatrix(const Matrix4x4f& matrix)
{
    m_View = matrix;
    // Shaders read this copy while GetWorldViewMatrix reads m_View, so both must change together.
    this->m_BuiltinParamValues.GetMatrix(kShaderMatView) = matrix;
}

template<class Base>
void StateKeepingGfxDevice<Base>::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_Projection = matrix;
    // m_Projection keeps the caller's matrix; this copy is adjusted in place, with the two flags
    // as they stand at this call.
    m_DeviceProjection = matrix;
    this->CalculateDeviceProjectionMatrix(m_DeviceProjection, this->m_UsesOpenGLTextureCoords,
                                          this->m_InvertProjection);
}

template<class Base>
const Matrix4x4f& StateKeepingGfxDevice<Base>::GetWorldViewMatrix() const
{
    // Computed afresh on each call, so no setter has to mark it stale. The returned reference is
    // to a member that the next call overwrites; copy it to keep an older value.
    m_WorldView = m_View * m_World;
    return m_WorldView;
}

template<class Base>
RenderSurfaceBase* StateKeepingGfxDevice<Base>::NewSurfaceRecord(bool color, const RenderSurfaceDesc& desc)
{
    RenderSurfaceBase* surface = ORVEX_NEW(RenderSurfaceBase, kMemGfxDevice)();
    surface->colorSurface = color;
    // The record starts with no GPU object, only size and kind, so IsPlaceholder() is true until
    // something clears this.
    surface->storeless = true;
    surface->width = desc.width;
    surface->height = desc.height;
    surface->samples = desc.samples;
    surface->flags = desc.flags;
    surface->api = m_SurfaceAPI;
    m_Surfaces.push_back(surface);
    return surface;
}

template<class Base>
RenderSurfaceBase* StateKeepingGfxDevice<Base>::CreateRenderColorSurface(TextureID texture, int width, int height,
                                                                         int samples, int, TextureDimension, int,
                                                                         uint32_t flags)
{
    RenderSurfaceDesc desc;
    desc.width = width;
    desc.height = height;
    desc.samples = samples;
    desc.flags = flags;
    RenderSurfaceBase* surface = NewSurfaceRecord(true, desc);
    surface->textureID = texture;
    return surface;
}

template<class Base>
RenderSurfaceBase* StateKeepingGfxDevice<Base>::CreateRenderDepthSurface(TextureID texture, int width, int height,
                                                                         int samples, TextureDimension, int,
                                                                         uint32_t flags)
{
    // Not through the table: a device that overrides the colour form is asked
    // once.
    RenderSurfaceBase* surface =
        StateKeepingGfxDevice<Base>::CreateRenderColorSurface(texture, width, height, samples, 1, kTexDim2D, 0, flags);
    // The shared path made it a colour record, already listed; only the kind is changed.
    surface->colorSurface = false;
    return surface;
}

template<class Base>
bool StateKeepingGfxDevice<Base>::UnlistSurface(RenderSurfaceBase* surface)
{
    // Compares addresses without reading the record, so a pointer that is not on the list just
    // gives false.
    const auto found = std::find(m_Surfaces.begin(), m_Surfaces.end(), surface);
    if (surface == nullptr || found == m_Surfaces.end())
        return false;
    m_Surfaces.erase(found);
    return true;
}

// Clears each place here that may still hold the surface: any colour slot, since one surface can
// fill several, the depth slot and the two back buffer pointers.
template<class Base>
void StateKeepingGfxDevice<Base>::ForgetTargetsOf(const RenderSurfaceBase* surface)
{
    for (RenderSurfaceBase*& color : m_Active.color)
        if (color == surface)
            color = nullptr;
    if (m_Active.depth == surface)
        m_Active.depth = nullptr;
    if (this->m_BackBufferColor == surface)
        this->m_BackBufferColor = nullptr;
    if (this->m_BackBufferDepth == surface)
        this->m_BackBufferDepth = nullptr;
}

template<class Base>
void StateKeepingGfxDevice<Base>::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    // Null, or a surface this device did not list, is left untouched, and so is the caller's
    // pointer.
    if (!UnlistSurface(surface))
        return;
    // Must come before the delete, or the active setup would keep a dangling pointer that later
    // comparisons and getters use.
    ForgetTargetsOf(surface);
    ORVEX_DELETE(surface, kMemGfxDevice);
    surface = nullptr;
}

template<class Base>
void StateKeepingGfxDevice<Base>::SetRenderTargets(const RenderTargetSetup& setup)
{
    // A setup that differs only in its load or store actions counts as the same: it is neither
    // stored nor added to the statistics.
    if (setup.SameTargets(m_Active))
        return;
    ++this->m_Stats.renderTargetChanges;
    m_Active = setup;
}

template<class Base>
RenderSurfaceBase* StateKeepingGfxDevice<Base>::GetActiveRenderColorSurface(int index) const
{
    // Gives null for an index outside 0 to 7 as well as for an empty slot.
    return index >= 0 && index < RenderTargetSetup::kMaxColorTargets ? m_Active.color[index] : nullptr;
}

template<class Base>
DynamicVBO* StateKeepingGfxDevice<Base>::MakeDynamicVBO(int usageMode, uint32_t vertexBytes, uint32_t indexBytes)
{
    DynamicVBOFactory factory = GetDynamicVBOFactory();
    // Without a registered factory the result is null, which callers must expect.
    return factory != nullptr ? factory(*this, usageMode, vertexBytes, indexBytes) : nullptr;
}

void AbandonDeviceStart(GfxDevice* device, GfxDevice* previous)
{
    // The previous device is put back first, so that the one being deleted is no longer set as
    // current. The capabilities are reset last, after its destructor has run.
    SetGfxDevice(previous);
    ORVEX_DELETE(device, kMemGfxDevice);
    ResetGraphicsCaps();
}

// The member definitions are in this source file, so other files can link only against the bases
// instantiated here; a new base needs its own line.
template class StateKeepingGfxDevice<GfxDevice>;
template class StateKeepingGfxDevice<GfxThreadableDevice>;
