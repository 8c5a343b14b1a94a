/*
 * Keeps the device's wanted render targets apart from those GL really has, and caches one
 * framebuffer object for each distinct set-up of surfaces. Setting targets only stores the pending
 * set-up, its framebuffer name and full-size rectangles; applying it later binds the framebuffer,
 * sends the rectangles, spends the surfaces' one-shot load actions and regenerates the mips of the
 * target being left. m_Applied links the two halves: whatever makes the pending state differ from
 * GL clears it. Surfaces are identified by address, so a surface must be forgotten here before its
 * GL objects change or go, or a cached framebuffer would still refer to them.
 */
#include "Runtime/GfxDevice/opengles/RenderTargetStateGLES.h"

#include <cstring>
#include <string>

#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// The two actions are compared with a surface's loadAction and storeAction. Both are one-shot: the
// code writes 0 back once it has acted on them.
enum
{
    kLoadDontCare = 2,
    kStoreDontCare = 1,
    kLabelBytes = 128,
};

bool UsesSurface(const RenderTargetSetup& setup, const RenderSurfaceBase* surface)
{
    // A set-up without depth holds null there, so a null surface would otherwise match it.
    if (surface == nullptr)
        return false;
    if (setup.depth == surface)
        return true;
    // The count of a set-up is whatever the caller wrote, so the loop also stops at the array's
    // end. A key needs no such test, since its count is clamped when it is built.
    for (int i = 0; i < setup.colorCount && i < RenderTargetSetup::kMaxColorTargets; ++i)
        if (setup.color[i] == surface)
            return true;
    return false;
}

bool UsesSurface(const RenderTargetKey& key, const RenderSurfaceBase* surface)
{
    if (key.depth == surface)
        return true;
    for (int i = 0; i < key.colorCount; ++i)
        if (key.color[i] == surface)
            return true;
    return false;
}

// A set-up with nothing real to draw into is incomplete by design.
bool HasRealAttachment(const RenderTargetSetup& setup, int colorCount)
{
    if (setup.depth != nullptr && !setup.depth->IsPlaceholder())
        return true;
    for (int i = 0; i < colorCount; ++i)
        if (setup.color[i] != nullptr && !setup.color[i]->IsPlaceholder())
            return true;
    return false;
}

RenderSurfaceBase* FirstColor(const RenderTargetSetup& setup)
{
    return setup.colorCount > 0 ? setup.color[0] : nullptr;
}

// A null surface gives the default rectangle.
RectInt SizeRect(const RenderSurfaceBase* surface)
{
    RectInt rect;
    if (surface != nullptr)
    {
        rect.width = surface->width;
        rect.height = surface->height;
    }
    return rect;
}

// Overwrites the record in place, so set-ups and keys that hold its address stay valid while every
// field returns to its default.
void ResetBackBufferRecord(RenderSurfaceBase& record, bool color)
{
    record = RenderSurfaceBase();
    record.colorSurface = color;
    record.isBackBuffer = true;
    record.api = kRenderSurfaceGLES;
}
}

// Prefers the name in the device's texture record over the one stored in the surface, and falls
// back to the latter when there is no record or it holds no real name. Returns 0 for a null
// surface, so callers can test the result alone.
GLuint GetSurfaceGLTexture(const RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return 0;
    if (surface->textureID.m_ID != 0)
    {
        const GLESTexture* record = TextureRecordMap::Find(surface->textureID);
        if (record != nullptr && record->name != 0 && record->name != kGLNoObject)
            return record->name;
    }
    return surface->glTexture;
}

// Tells whether one object of this format holds both depth and stencil, which decides if it is
// also attached as stencil and if a stencil clear makes sense.
bool IsPackedDepthStencilFormat(uint32_t format)
{
    return format == GL_DEPTH_STENCIL_OES || format == GL_DEPTH24_STENCIL8 || format == GL_DEPTH32F_STENCIL8;
}

// ---- the set-up key

RenderTargetKey RenderTargetKey::Of(const RenderTargetSetup& setup)
{
    // Only the surfaces, mip level and face go into the key. Load actions are left out, so set-ups
    // that differ only in those share one framebuffer.
    RenderTargetKey key;
    // A count of -1 becomes 0, and one above kMaxColorTargets becomes that maximum. Slots past the
    // count are not copied, so stale pointers there cannot make two equal set-ups look different.
    key.colorCount = setup.colorCount < 0 ? 0
                     : setup.colorCount > RenderTargetSetup::kMaxColorTargets ? RenderTargetSetup::kMaxColorTargets
                                                                               : setup.colorCount;
    for (int i = 0; i < key.colorCount; ++i)
        key.color[i] = setup.color[i];
    key.depth = setup.depth;
    key.mipLevel = setup.mipLevel;
    key.cubemapFace = setup.cubemapFace;
    return key;
}

// A strict order for the framebuffer map. The counts are compared first, so the loop below runs
// over slots that both keys use.
bool operator<(const RenderTargetKey& a, const RenderTargetKey& b)
{
    if (a.colorCount != b.colorCount)
        return a.colorCount < b.colorCount;
    for (int i = 0; i < a.colorCount; ++i)
        if (a.color[i] != b.color[i])
            return reinterpret_cast<uintptr_t>(a.color[i]) < reinterpret_cast<uintptr_t>(b.color[i]);
    if (a.depth != b.depth)
        return reinterpret_cast<uintptr_t>(a.depth) < reinterpret_cast<uintptr_t>(b.depth);
    // Compared as unsigned, so a negative level sorts after all the others; the order stays
    // consistent, which is all the map needs.
    if (a.mipLevel != b.mipLevel)
        return static_cast<uint32_t>(a.mipLevel) < static_cast<uint32_t>(b.mipLevel);
    return a.cubemapFace < b.cubemapFace;
}

bool operator==(const RenderTargetKey& a, const RenderTargetKey& b)
{
    // Derived from the order, so equality here and a match in the map cannot disagree.
    return !(a < b) && !(b < a);
}

// ---- the state

namespace
{
// The process's record, never freed: surfaces point at it to the end.
RenderSurfaceBase* MakeBackBufferRecord(bool color)
{
    RenderSurfaceBase* made = new RenderSurfaceBase();
    ResetBackBufferRecord(*made, color);
    return made;
}
}

// One record serves the whole process, and its address is the identity of the back buffer in
// set-ups and keys. New contents are therefore assigned into it and the record is never replaced.
RenderSurfaceBase& RenderTargetStateGLES::BackBufferColor()
{
    static RenderSurfaceBase* record = MakeBackBufferRecord(true);
    return *record;
}

RenderSurfaceBase& RenderTargetStateGLES::BackBufferDepth()
{
    static RenderSurfaceBase* record = MakeBackBufferRecord(false);
    return *record;
}

RenderTargetStateGLES::RenderTargetStateGLES(GfxDeviceGLES& device, GLApi& api)
    : m_Device(device), m_Api(api), m_Caps(GetGraphicsCaps())
{
}

void RenderTargetStateGLES::InitBackBuffer(GLuint systemFramebuffer, RenderSurfaceBase*& color,
                                           RenderSurfaceBase*& depth)
{
    // The records keep their addresses through the reset, so entries keyed on them would still be
    // found afterwards. They have to go before the new framebuffer is registered.
    ForgetFramebuffersOf(&BackBufferColor());
    ForgetFramebuffersOf(&BackBufferDepth());
    ResetBackBufferRecord(BackBufferColor(), true);
    ResetBackBufferRecord(BackBufferDepth(), false);
    m_BackBuffer = RenderTargetSetup();
    m_BackBuffer.color[0] = &BackBufferColor();
    m_BackBuffer.depth = &BackBufferDepth();
    m_BackBuffer.colorCount = 1;
    RegisterFramebuffer(m_BackBuffer, systemFramebuffer);
    // Pending and bound start out equal, so neither refers to a surface from before the reset.
    m_Pending = m_Bound = m_BackBuffer;
    m_PendingFramebuffer = m_BoundFramebuffer = systemFramebuffer;
    // The context was just reset: the framebuffer reaches GL at the next
    // operation that needs it.
    m_Applied = false;
    color = &BackBufferColor();
    depth = &BackBufferDepth();
}

void RenderTargetStateGLES::SetBackBufferSurfaces(const RenderSurfaceBase& color, const RenderSurfaceBase& depth,
                                                  GLuint framebuffer)
{
    // Framebuffers made over the previous display objects are stale.
    ForgetFramebuffersOf(&BackBufferColor());
    // If the back buffer is pending, forgetting it leaves the pending framebuffer without a name.
    // RegisterFramebuffer at the end supplies the new one.
    ForgetFramebuffersOf(&BackBufferDepth());
    // The caller may pass the records themselves, in which case there is nothing to copy.
    if (&color != &BackBufferColor())
        BackBufferColor() = color;
    if (&depth != &BackBufferDepth())
        BackBufferDepth() = depth;
    BackBufferColor().isBackBuffer = BackBufferDepth().isBackBuffer = true;
    m_BackBuffer = RenderTargetSetup();
    m_BackBuffer.color[0] = &BackBufferColor();
    m_BackBuffer.depth = &BackBufferDepth();
    m_BackBuffer.colorCount = 1;
    RegisterFramebuffer(m_BackBuffer, framebuffer);
}

// Enters a framebuffer made elsewhere under the set-up's key, replacing any entry already there.
// It is marked as not owned, so neither ForgetFramebuffersOf nor ReleaseFramebuffers deletes it.
void RenderTargetStateGLES::RegisterFramebuffer(const RenderTargetSetup& setup, GLuint framebuffer)
{
    const RenderTargetKey key = RenderTargetKey::Of(setup);
    Entry& entry = m_Framebuffers[key];
    // An entry made here and replaced by the shell's would otherwise leak.
    if (entry.owned && entry.framebuffer != framebuffer)
        m_Api.DeleteFramebuffer(entry.framebuffer);
    entry.framebuffer = framebuffer;
    entry.owned = false;
    // The pending set-up may have been resolved to the old name. It takes the new one and counts
    // as unapplied, so the next apply binds it.
    if (RenderTargetKey::Of(m_Pending) == key)
    {
        m_PendingFramebuffer = framebuffer;
        m_Applied = false;
    }
}

// Looks the set-up up by key and builds a framebuffer on the first request. Building restores the
// earlier binding, so a call does not change what GL draws into.
GLuint RenderTargetStateGLES::GetFramebuffer(const RenderTargetSetup& setup)
{
    const RenderTargetKey key = RenderTargetKey::Of(setup);
    auto found = m_Framebuffers.find(key);
    if (found != m_Framebuffers.end())
        return found->second.framebuffer;
    return MakeFramebuffer(setup);
}

GLuint RenderTargetStateGLES::GetColorFramebuffer(RenderSurfaceBase* surface)
{
    RenderTargetSetup setup;
    setup.color[0] = surface;
    setup.colorCount = 1;
    return GetFramebuffer(setup);
}

// The colour count stays at the set-up's default here, and only the depth slot is filled.
GLuint RenderTargetStateGLES::GetDepthFramebuffer(RenderSurfaceBase* surface)
{
    RenderTargetSetup setup;
    setup.depth = surface;
    return GetFramebuffer(setup);
}

// Attaches one colour slot of the framebuffer bound to the target. A surface with a texture, a
// format and no renderbuffer is attached as a texture; anything else goes through the renderbuffer
// call, where name 0 leaves the slot empty.
void RenderTargetStateGLES::AttachColor(GLenum target, int index, const RenderSurfaceBase* surface, int mipLevel,
                                        int cubemapFace)
{
    const GLenum attachment = GL_COLOR_ATTACHMENT0 + index;
    const GLuint texture = surface != nullptr ? GetSurfaceGLTexture(surface) : 0;
    // A multisampled renderbuffer that resolves into a texture is drawn
    // through the renderbuffer.
    const GLuint renderbuffer = surface != nullptr ? surface->glRenderbuffer : 0;
    if (texture != 0 && renderbuffer == 0 && surface->glFormat != 0)
    {
        if (surface->dimension == kTexDimCUBE)
        {
            // Keeps the face within the six that exist: -1 becomes 0 and 7 becomes 5.
            const int face = cubemapFace < 0 ? 0 : cubemapFace >= 6 ? 5 : cubemapFace;
            m_Api.glFramebufferTexture2D(target, attachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, texture, mipLevel);
        }
        else if (surface->samples >= 2 && m_Caps.gles.hasMultisampledRenderToTexture &&
                 m_Api.glFramebufferTexture2DMultisample != nullptr)
        {
            m_Api.glFramebufferTexture2DMultisample(target, attachment, GL_TEXTURE_2D, texture, mipLevel,
                                                    surface->samples);
        }
        else
        {
            m_Api.glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, texture, mipLevel);
        }
        return;
    }
    m_Api.glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, renderbuffer);
    // Some devices need the draw buffer switched off explicitly when no colour is attached.
    if (renderbuffer == 0 && m_Caps.gles.needsDrawBufferNoneForDepthOnly && m_Api.glDrawBuffer != nullptr)
        m_Api.glDrawBuffer(GL_NONE);
}

// Attaches depth, and the same object as stencil when its format holds both. The surface is
// dereferenced without a test, so the caller must pass a real pointer.
void RenderTargetStateGLES::AttachDepth(GLenum target, const RenderSurfaceBase* surface)
{
    const bool sharesStencil = m_Caps.hasPackedDepthStencil && IsPackedDepthStencilFormat(surface->glFormat);
    const GLuint texture = GetSurfaceGLTexture(surface);
    if (texture != 0 && surface->glRenderbuffer == 0)
    {
        m_Api.glFramebufferTexture2D(target, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
        // A packed texture needs a further capability before it may serve as stencil. Without it,
        // or with a depth-only format, 0 is attached and the stencil slot is left empty.
        const bool stencil = m_Caps.canAttachPackedDepthStencilTexture && sharesStencil;
        m_Api.glFramebufferTexture2D(target, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, stencil ? texture : 0, 0);
        return;
    }
    m_Api.glFramebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, surface->glRenderbuffer);
    m_Api.glFramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                    sharesStencil ? surface->glRenderbuffer : 0);
}

// Gives the framebuffer the label its surfaces share, for graphics debuggers. Surfaces without a
// label are ignored: "Shadow" on the depth and nothing on the colour gives "Shadow", while "A" and
// "B" give no label at all.
void RenderTargetStateGLES::LabelFramebuffer(GLuint framebuffer, const RenderTargetSetup& setup)
{
    std::string common;
    bool same = true;
    auto consider = [&](const RenderSurfaceBase* surface) {
        if (surface == nullptr || surface->IsPlaceholder() || !same)
            return;
        char label[kLabelBytes] = {};
        const GLuint texture = GetSurfaceGLTexture(surface);
        if (texture != 0 && surface->glRenderbuffer == 0)
            m_Api.GetObjectLabel(kGLObjectTexture, texture, kLabelBytes, label);
        else if (surface->glRenderbuffer != 0)
            m_Api.GetObjectLabel(kGLObjectRenderbuffer, surface->glRenderbuffer, kLabelBytes, label);
        // Ends the text even if the label filled the whole buffer.
        label[kLabelBytes - 1] = '\0';
        if (label[0] == '\0')
            return;
        if (common.empty())
            common = label;
        else if (common != label)
            same = false;
    };
    for (int i = 0; i < setup.colorCount; ++i)
        consider(setup.color[i]);
    consider(setup.depth);
    if (same && !common.empty())
        m_Api.SetObjectLabel(kGLObjectFramebuffer, framebuffer, common.c_str());
}

// Builds, checks and caches a framebuffer for the set-up, then puts the previous binding back. It
// is cached even when incomplete, so the error is logged when it is built and not at every later
// lookup.
GLuint RenderTargetStateGLES::MakeFramebuffer(const RenderTargetSetup& setup)
{
    GLuint framebuffer = 0;
    m_Api.glGenFramebuffers(1, &framebuffer);
    // Remembered because attachments can only be made on a bound framebuffer, and this can run
    // while another one is in use.
    const GLuint previous = m_Api.GetFramebufferBinding(0);
    m_Api.BindFramebuffer(0, framebuffer);
    const GLenum target = m_Api.GetFramebufferTarget(0);

    int mipLevel = setup.mipLevel;
    const int count = RenderTargetKey::Of(setup).colorCount;
    for (int i = 0; i < count; ++i)
    {
        const RenderSurfaceBase* surface = setup.color[i];
        if (mipLevel != 0 && GetSurfaceGLTexture(surface) != 0 && !m_Caps.gles.canRenderToMipLevels)
        {
            ORVEX_LOG_WARNING("Warning: Rendering to mipmap levels other than zero is not supported on this device");
            // The fallback to level 0 holds for the remaining colour targets too, so the warning
            // comes at most once for a build. The cache key below still carries the level that was
            // asked for.
            mipLevel = 0;
        }
        AttachColor(target, i, surface, mipLevel, setup.cubemapFace);
    }
    if (setup.depth != nullptr)
        AttachDepth(target, setup.depth);
    // The draw buffers are the framebuffer's own state: set once here, they
    // hold for every later bind. A placeholder's slot draws nowhere.
    if (m_Caps.gles.hasDrawBuffers && m_Api.glDrawBuffers != nullptr && count > 0)
    {
        GLenum buffers[RenderTargetSetup::kMaxColorTargets];
        for (int i = 0; i < count; ++i)
        {
            const RenderSurfaceBase* surface = setup.color[i];
            // GL requires entry i to be either GL_NONE or colour attachment i, so a skipped slot
            // keeps its place: a placeholder at slot 1 of three gives attachment 0, none,
            // attachment 2.
            buffers[i] = surface == nullptr || surface->IsPlaceholder() ? GL_NONE : GL_COLOR_ATTACHMENT0 + i;
        }
        m_Api.glDrawBuffers(count, buffers);
    }
    if (HasRealAttachment(setup, count))
    {
        const GLenum status = m_Api.glCheckFramebufferStatus(target);
        if (status != GL_FRAMEBUFFER_COMPLETE)
            ORVEX_LOG_ERROR_FORMAT("OpenGL ES error: framebuffer of %d colour targets is incomplete (status 0x%x)",
                                   count, static_cast<unsigned>(status));
    }
    if (m_Caps.gles.hasDebugLabel)
        LabelFramebuffer(framebuffer, setup);

    // kGLNoObject is not a name GL could bind, so the default framebuffer is bound in its place.
    m_Api.BindFramebuffer(0, previous == kGLNoObject ? 0 : previous);
    // Marked as owned: this class must delete it.
    m_Framebuffers[RenderTargetKey::Of(setup)] = Entry{framebuffer, true};
    return framebuffer;
}

// Tells GL that the chosen contents of the bound framebuffer may be dropped, which spares a
// tile-based GPU from loading or storing them. Does nothing when the entry point is absent or
// nothing is chosen.
void RenderTargetStateGLES::Invalidate(int colorCount, const bool* colors, bool depth)
{
    if (m_Api.glInvalidateFramebuffer == nullptr)
        return;
    // Room for every colour target plus depth and stencil.
    GLenum attachments[RenderTargetSetup::kMaxColorTargets + 2];
    GLsizei count = 0;
    // The default framebuffer names its buffers differently from the attachment points of a
    // framebuffer object, so each name below is chosen by this.
    const bool system = m_BoundFramebuffer == 0;
    for (int i = 0; i < colorCount; ++i)
    {
        if (!colors[i])
            continue;
        // The default framebuffer has one colour buffer.
        if (system)
        {
            attachments[count++] = GL_COLOR_EXT;
            break;
        }
        attachments[count++] = GL_COLOR_ATTACHMENT0 + i;
    }
    if (depth)
    {
        attachments[count++] = system ? GL_DEPTH_EXT : GL_DEPTH_ATTACHMENT;
        attachments[count++] = system ? GL_STENCIL_EXT : GL_STENCIL_ATTACHMENT;
    }
    if (count == 0)
        return;
    // Invalidation acts on whatever is bound, and another framebuffer may have been bound since
    // the targets were applied.
    m_Api.BindFramebuffer(0, m_BoundFramebuffer);
    m_Api.glInvalidateFramebuffer(m_Api.GetFramebufferTarget(0), count, attachments);
}

// Spends the store actions of the set-up being left and drops the contents marked as not needed.
// SetTargets has to call it before it overwrites m_Pending, while the old surfaces can still be
// reached.
void RenderTargetStateGLES::LeavePendingTargets()
{
    bool colors[RenderTargetSetup::kMaxColorTargets] = {};
    bool any = false;
    const int count = RenderTargetKey::Of(m_Pending).colorCount;
    for (int i = 0; i < count; ++i)
    {
        RenderSurfaceBase* surface = m_Pending.color[i];
        if (surface == nullptr)
            continue;
        colors[i] = surface->storeAction == kStoreDontCare;
        any |= colors[i];
        // Reset even if nothing gets invalidated, so that an old request cannot discard what a
        // later use of the surface draws.
        surface->storeAction = 0;
    }
    bool depth = false;
    if (m_Pending.depth != nullptr)
    {
        depth = m_Pending.depth->storeAction == kStoreDontCare;
        any |= depth;
        m_Pending.depth->storeAction = 0;
    }
    // Only what GL targets now holds the contents: a pending set-up that was
    // never bound has nothing to drop.
    if (any && m_Applied && m_Caps.gles.hasInvalidateFramebuffer)
        Invalidate(count, colors, depth);
}

// Makes the set-up pending without binding it; a framebuffer may be built here, but the switch
// waits for the next apply. Viewport and scissor are reset to the full target, so a caller wanting
// smaller ones must set them afterwards.
void RenderTargetStateGLES::SetTargets(const RenderTargetSetup& setup)
{
    LeavePendingTargets();
    m_Pending = setup;
    m_Applied = false;
    // The first colour target gives the size, and the depth surface does so for a depth-only
    // set-up.
    RenderSurfaceBase* sized = FirstColor(setup) != nullptr ? FirstColor(setup) : setup.depth;
    m_Viewport = m_Scissor = SizeRect(sized);
    m_PendingFramebuffer = GetFramebuffer(setup);
}

// Makes a stored set-up pending again: 0 is the back buffer, 1 the pending set-up and any other
// value the bound one.
void RenderTargetStateGLES::SetTargetsByKind(int kind, bool resetLoadActions)
{
    // A reference, so the load actions written below stay in the stored set-up as well as in its
    // surfaces.
    RenderTargetSetup& setup = kind == 0 ? m_BackBuffer : kind == 1 ? m_Pending : m_Bound;
    if (resetLoadActions)
    {
        setup.colorLoadAction[0] = kLoadDontCare;
        setup.depthLoadAction = kLoadDontCare;
        if (RenderSurfaceBase* color = FirstColor(setup))
            color->loadAction = kLoadDontCare;
        if (setup.depth != nullptr)
            setup.depth->loadAction = kLoadDontCare;
    }
    // SetTargets overwrites m_Pending, which may be the very set-up chosen above, so it is given a
    // separate copy.
    const RenderTargetSetup copy = setup;
    SetTargets(copy);
}

void RenderTargetStateGLES::BindTargetsByKind(int kind)
{
    if (kind == 0)
        m_Bound = m_BackBuffer;
    else if (kind == 1)
        m_Bound = m_Pending;
    m_BoundFramebuffer = m_PendingFramebuffer;
    m_Api.BindFramebuffer(0, m_BoundFramebuffer);
    // SetTargets and the setters only stored the rectangles while the targets were unapplied, so
    // this is where they reach GL.
    ApplyRects();
}

// Makes GL match the pending set-up. The order matters: the name is resolved, the framebuffer
// bound, the load actions carried out on it, and only then are the mips of the former target
// rebuilt.
void RenderTargetStateGLES::ApplyPendingTargetsSlow()
{
    // Set before the work, so that code reached from here which tests the flag finds the targets
    // applied.
    m_Applied = true;
    // The cached framebuffer was dropped after the set-up became pending, so it is looked up or
    // built again.
    if (m_PendingFramebuffer == kGLNoObject)
        m_PendingFramebuffer = GetFramebuffer(m_Pending);
    // Taken now because the bind below overwrites m_Bound.
    RenderSurfaceBase* left = FirstColor(m_Bound);
    BindTargetsByKind(1);
    RenderSurfaceBase* color = FirstColor(m_Pending);
    RenderSurfaceBase* depth = m_Pending.depth;
    const bool clearColor = color != nullptr && color->loadAction == kLoadDontCare;
    const bool clearDepth = depth != nullptr && depth->loadAction == kLoadDontCare;
    if (clearColor || clearDepth)
    {
        // An undefined load action allows any contents, so the old ones are dropped here or
        // overwritten by the clear below; either way the GPU need not load them into its tiles.
        if (m_Caps.gles.adrenoWorkarounds && m_Caps.gles.hasInvalidateFramebuffer)
        {
            const bool colors[1] = {clearColor};
            Invalidate(1, colors, clearDepth);
        }
        if (m_Caps.gles.isPowerVROrMali)
        {
            // Made for the draw (or clear, blit, read) that applies the
            // targets: its states come back after the forced ones.
            m_Device.ClearKeepingStates(clearColor && !color->IsPlaceholder(), clearDepth && !depth->IsPlaceholder(),
                                        clearDepth && !depth->IsPlaceholder(), ColorRGBAf(0, 0, 0, 1), 0, 1.0f);
        }
        // Depth's action is spent even when only the colour asked for a clear.
        if (depth != nullptr)
            depth->loadAction = 0;
    }
    // The one-shot load actions are spent on every colour target of the
    // set-up: the clear above reaches all of them (a clear writes every draw
    // buffer), and an action left on a later target would clear it at its
    // next use as a first target, losing what was drawn into it here.
    const int colors = RenderTargetKey::Of(m_Pending).colorCount;
    for (int i = 0; i < colors; ++i)
        if (RenderSurfaceBase* surface = m_Pending.color[i])
            surface->loadAction = 0;
    const uint32_t regenerate = RenderSurfaceBase::kFlagMipChain | RenderSurfaceBase::kFlagRegenerateMips;
    // Both flags are needed: the surface must have a mip chain and want it rebuilt. This waits
    // until the surface is no longer the one being switched from, when drawing into its top level
    // is over.
    if (left != nullptr && (left->flags & regenerate) == regenerate)
    {
        if (const GLuint texture = GetSurfaceGLTexture(left))
            m_Api.GenerateMipmap(texture, left->dimension);
    }
}

// Clears the pending targets, applying them first. In the flags, 1 is colour, 2 depth and 4
// stencil; a bit whose buffer is missing or a placeholder is dropped, so 6 on a depth-only format
// clears depth alone.
void RenderTargetStateGLES::Clear(uint32_t flags, const ColorRGBAf& color, float depth, int stencil)
{
    RenderSurfaceBase* pendingColor = FirstColor(m_Pending);
    if (m_Caps.gles.isPowerVROrMali && pendingColor != nullptr && m_Viewport.x == 0 && m_Viewport.y == 0 &&
        m_Viewport.width == pendingColor->width && m_Viewport.height == pendingColor->height)
    {
        // The whole target is cleared anyway: the load-action clear of what
        // is bound would only repeat it.
        if (RenderSurfaceBase* boundColor = FirstColor(m_Bound))
            boundColor->loadAction = 0;
        if (m_Bound.depth != nullptr)
            m_Bound.depth->loadAction = 0;
    }
    ApplyPendingTargets();
    const RenderSurfaceBase* targetColor = FirstColor(m_Pending);
    const RenderSurfaceBase* targetDepth = m_Pending.depth;
    const bool clearColor = (flags & 1) != 0 && targetColor != nullptr && !targetColor->IsPlaceholder();
    const bool depthThere = targetDepth != nullptr && !targetDepth->IsPlaceholder();
    const bool clearDepth = (flags & 2) != 0 && depthThere;
    // The back buffer's record need not carry a format, so it is accepted without the format test.
    const bool clearStencil = (flags & 4) != 0 && depthThere &&
                              (targetDepth->isBackBuffer || IsPackedDepthStencilFormat(targetDepth->glFormat) ||
                               targetDepth->glFormat == GL_UNSIGNED_INT_24_8_OES);
    // With nothing left to clear GL gets no clear, but the pending targets have been applied all
    // the same.
    if (clearColor || clearDepth || clearStencil)
        m_Device.ClearWithStates(clearColor, clearDepth, clearStencil, color, stencil, depth);
}

// Sends only the rectangles that differ from the last ones sent. This relies on no other code
// changing them in GL, or on ForgetAppliedRects being called after it does.
void RenderTargetStateGLES::ApplyRects()
{
    if (!(m_Viewport == m_AppliedViewport))
    {
        m_Api.glViewport(m_Viewport.x, m_Viewport.y, m_Viewport.width, m_Viewport.height);
        m_AppliedViewport = m_Viewport;
    }
    if (!(m_Scissor == m_AppliedScissor))
    {
        m_Api.glScissor(m_Scissor.x, m_Scissor.y, m_Scissor.width, m_Scissor.height);
        m_AppliedScissor = m_Scissor;
    }
}

// Before the targets are applied the rectangle is only stored, since GL may still have the
// previous target bound.
void RenderTargetStateGLES::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    if (m_Applied)
        ApplyRects();
}

void RenderTargetStateGLES::SetScissor(const RectInt& rect)
{
    m_Scissor = rect;
    if (m_Applied)
        ApplyRects();
}

void RenderTargetStateGLES::ForgetAppliedRects()
{
    m_AppliedViewport = RectInt();
    // No real rectangle has a width of -1, so the next ApplyRects finds both different and sends
    // them.
    m_AppliedScissor = RectInt();
    // A zero rectangle asked for after this must still reach GL.
    m_AppliedViewport.width = m_AppliedScissor.width = -1;
}

// Marks the contents as not worth loading at the next use and, if the surface is a pending target,
// not worth storing when it is left. It makes no GL call itself; applying or leaving the targets
// acts on the marks.
void RenderTargetStateGLES::DiscardSurfaceContents(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    surface->loadAction = m_Caps.isTileBasedGPU ? kLoadDontCare : 0;
    bool pending = false;
    if (surface->colorSurface)
    {
        const int count = RenderTargetKey::Of(m_Pending).colorCount;
        for (int i = 0; i < count; ++i)
            pending |= m_Pending.color[i] == surface;
    }
    else
    {
        pending = m_Pending.depth == surface;
    }
    // Store actions are read only when a pending set-up is left, so one set on any other surface
    // would linger and hit a later use.
    if (pending && m_Caps.gles.hasInvalidateFramebuffer)
        surface->storeAction = kStoreDontCare;
}

// Drops each cached framebuffer that uses the surface. Needed before the surface's GL objects are
// deleted or its record is refilled, because the key knows only the address and would go on
// matching.
void RenderTargetStateGLES::ForgetFramebuffersOf(const RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    bool dropped = false;
    for (auto it = m_Framebuffers.begin(); it != m_Framebuffers.end();)
    {
        if (!UsesSurface(it->first, surface))
        {
            ++it;
            continue;
        }
        Entry& entry = it->second;
        // A registered framebuffer is the shell's, which keeps using it: it
        // is only forgotten.
        if (entry.owned && entry.framebuffer != 0 && entry.framebuffer != kGLNoObject)
        {
            // Detaching needs the framebuffer bound, so the current binding is saved and restored
            // around it.
            const GLuint previous = m_Api.GetFramebufferBinding(0);
            m_Api.BindFramebuffer(0, entry.framebuffer);
            const GLenum target = m_Api.GetFramebufferTarget(0);
            // Attaching texture 0 empties the slot whether it held a texture or a renderbuffer.
            for (int i = 0; i < it->first.colorCount; ++i)
                m_Api.glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
            if (it->first.depth != nullptr)
            {
                m_Api.glFramebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
                m_Api.glFramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
            }
            // If the doomed framebuffer was itself the current one, the default framebuffer is
            // bound so that a deleted name is not restored.
            m_Api.BindFramebuffer(0, previous == kGLNoObject || previous == entry.framebuffer ? 0 : previous);
            m_Api.DeleteFramebuffer(entry.framebuffer);
        }
        it = m_Framebuffers.erase(it);
        dropped = true;
    }
    // No entry used the surface, so the pending and bound names are still good.
    if (!dropped)
        return;
    if (UsesSurface(m_Pending, surface))
    {
        // Makes the next apply look the framebuffer up again and not bind a deleted name.
        m_PendingFramebuffer = kGLNoObject;
        m_Applied = false;
    }
    if (UsesSurface(m_Bound, surface))
        m_Applied = false;
}

// Releases the GL objects behind a surface after moving the device off it. The surface record
// itself is not freed here.
void RenderTargetStateGLES::DestroySurface(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    // Comes first, so that no framebuffer still refers to the objects deleted below.
    ForgetFramebuffersOf(surface);
    const bool pending = UsesSurface(m_Pending, surface);
    const bool bound = UsesSurface(m_Bound, surface);
    if (pending)
    {
        ORVEX_LOG_ERROR("RenderTexture warning: Destroying active render texture. Switching to main context.");
        const RenderTargetSetup backBuffer = m_BackBuffer;
        SetTargets(backBuffer);
        // Only a surface GL is drawing into needs the switch at once. m_Applied stays false, so
        // the next apply still runs in full and handles the load actions.
        if (bound)
            BindTargetsByKind(1);
    }
    else if (bound)
    {
        // The pending set-up does not use the surface, so it can replace the bound one right away.
        if (m_PendingFramebuffer == kGLNoObject)
            m_PendingFramebuffer = GetFramebuffer(m_Pending);
        BindTargetsByKind(1);
    }
    // External objects belong to someone else, so neither the texture nor the renderbuffer is
    // deleted.
    if (surface->external)
    {
        // The shell's objects: only the device's knowledge of them goes.
        if (surface->textureID.m_ID != 0)
            m_Device.ForgetExternalTexture(surface->textureID);
        return;
    }
    if (surface->textureID.m_ID != 0)
        m_Device.DeleteTexture(surface->textureID);
    if (surface->glRenderbuffer != 0)
    {
        GLuint renderbuffer = surface->glRenderbuffer;
        m_Api.DeleteRenderbuffer(renderbuffer);
        // Zeroed so that a second call does not delete the same name again.
        surface->glRenderbuffer = 0;
    }
}

// Forgets every framebuffer without a GL call, owned or not, so nothing is deleted.
// ReleaseFramebuffers is the counterpart that deletes.
void RenderTargetStateGLES::ClearFramebufferMap()
{
    m_Framebuffers.clear();
    m_PendingFramebuffer = m_BoundFramebuffer = 0;
    m_Applied = false;
}

// Deletes the framebuffers made here and forgets the registered ones. It needs a live context,
// unlike ClearFramebufferMap.
void RenderTargetStateGLES::ReleaseFramebuffers()
{
    for (auto& entry : m_Framebuffers)
    {
        if (entry.second.owned)
            m_Api.DeleteFramebuffer(entry.second.framebuffer);
    }
    m_Framebuffers.clear();
    // The pending set-up itself is kept, so the next apply gets a framebuffer for it again.
    m_PendingFramebuffer = kGLNoObject;
    m_Applied = false;
}
