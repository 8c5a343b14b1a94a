#pragma once
#include <cstdint>
#include <map>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"

class GfxDeviceGLES;

// The GL texture of a surface: the texture record of its texture id, else
// the name the record wraps; 0 when it has none.
GLuint GetSurfaceGLTexture(const RenderSurfaceBase* surface);
// A depth format whose stencil lives in the same storage.
bool IsPackedDepthStencilFormat(uint32_t format);

// What identifies a render target: the colour surfaces up to the count, the
// depth surface, the mip level and the cube face. Ordered count first, then
// surfaces by address, mip level as unsigned, cube face as signed.
struct RenderTargetKey
{
    int32_t colorCount = 0;
    RenderSurfaceBase* color[RenderTargetSetup::kMaxColorTargets] = {};
    RenderSurfaceBase* depth = nullptr;
    int32_t mipLevel = 0;
    int32_t cubemapFace = -1;

    static RenderTargetKey Of(const RenderTargetSetup& setup);
    friend bool operator<(const RenderTargetKey& a, const RenderTargetKey& b);
    friend bool operator==(const RenderTargetKey& a, const RenderTargetKey& b);
};

// The render targets of one GL context: a GL framebuffer per distinct
// set-up (made once, or registered by the shell), the back buffer, the
// set-up the engine asked for (pending) and the one bound in GL, viewport
// and scissor applied lazily, and the load and store actions of tile-based
// GPUs emulated by clearing or invalidating attachments. The context's
// thread only.
class RenderTargetStateGLES
{
public:
    // The two process-wide records that stand for the display's buffers.
    static RenderSurfaceBase& BackBufferColor();
    static RenderSurfaceBase& BackBufferDepth();

    RenderTargetStateGLES(GfxDeviceGLES& device, GLApi& api);
    RenderTargetStateGLES(const RenderTargetStateGLES&) = delete;
    RenderTargetStateGLES& operator=(const RenderTargetStateGLES&) = delete;

    // The back-buffer records reset and set up over framebuffer name, which
    // becomes pending and bound.
    void InitBackBuffer(GLuint systemFramebuffer, RenderSurfaceBase*& color, RenderSurfaceBase*& depth);
    // The shell's display surfaces, copied into the back-buffer records.
    void SetBackBufferSurfaces(const RenderSurfaceBase& color, const RenderSurfaceBase& depth, GLuint framebuffer);
    void RegisterFramebuffer(const RenderTargetSetup& setup, GLuint framebuffer);
    // The set-up's framebuffer, made on first use.
    GLuint GetFramebuffer(const RenderTargetSetup& setup);
    GLuint GetColorFramebuffer(RenderSurfaceBase* surface);
    GLuint GetDepthFramebuffer(RenderSurfaceBase* surface);
    // The set-up becomes pending (bound at the next operation that needs it).
    void SetTargets(const RenderTargetSetup& setup);
    // kind 0 the back buffer, 1 the pending set-up, 2 the bound one; with
    // resetLoadActions their first use clears or discards.
    void SetTargetsByKind(int kind, bool resetLoadActions);
    void BindTargetsByKind(int kind);
    // Before draws, clears, blits, reads and plug-in events.
    void ApplyPendingTargets()
    {
        if (!m_Applied)
            ApplyPendingTargetsSlow();
    }
    // flags: bit 0 colour, bit 1 depth, bit 2 stencil.
    void Clear(uint32_t flags, const ColorRGBAf& color, float depth, int stencil);
    void SetViewport(const RectInt& rect);
    void SetScissor(const RectInt& rect);
    void ForgetAppliedRects();
    // The bound framebuffer may no longer be what GL has (a reset bound 0):
    // the pending set-up is bound again at the next operation.
    void ForgetApplied() { m_Applied = false; }
    void DiscardSurfaceContents(RenderSurfaceBase* surface);
    // Drops every framebuffer that uses the surface; a surface still
    // targeted falls back to the back buffer. Its texture and renderbuffer
    // go too unless someone else owns them (external).
    void DestroySurface(RenderSurfaceBase* surface);
    // The surface's GL objects changed: the framebuffers made over the old
    // ones are deleted and registered ones forgotten (the shell registers
    // anew); a target using it is bound again at the next operation.
    void ForgetFramebuffersOf(const RenderSurfaceBase* surface);
    // The map forgotten without deleting framebuffers (the context is gone).
    void ClearFramebufferMap();
    // The framebuffers this state made are deleted, every entry forgotten.
    void ReleaseFramebuffers();

    const RenderTargetSetup& GetPending() const { return m_Pending; }
    const RenderTargetSetup& GetBound() const { return m_Bound; }
    const RenderTargetSetup& GetBackBuffer() const { return m_BackBuffer; }
    GLuint GetPendingFramebuffer() const { return m_PendingFramebuffer; }
    GLuint GetBoundFramebuffer() const { return m_BoundFramebuffer; }
    bool IsApplied() const { return m_Applied; }
    const RectInt& GetViewport() const { return m_Viewport; }
    const RectInt& GetScissor() const { return m_Scissor; }
    size_t GetFramebufferCount() const { return m_Framebuffers.size(); }
    int32_t GetQueryValue() const { return m_QueryValue; }
    // The first colour surface of what the engine targets (pending).
    RenderSurfaceBase* GetActiveColor() const
    {
        return m_Pending.colorCount > 0 ? m_Pending.color[0] : nullptr;
    }

private:
    struct Entry
    {
        GLuint framebuffer;
        bool owned;  // made here (registered ones are the shell's)
    };
    void ApplyPendingTargetsSlow();
    void LeavePendingTargets();
    GLuint MakeFramebuffer(const RenderTargetSetup& setup);
    void ApplyRects();
    void AttachColor(GLenum target, int index, const RenderSurfaceBase* surface, int mipLevel, int cubemapFace);
    void AttachDepth(GLenum target, const RenderSurfaceBase* surface);
    void LabelFramebuffer(GLuint framebuffer, const RenderTargetSetup& setup);
    // The attachments of the bound framebuffer whose contents are not needed.
    void Invalidate(int colorCount, const bool* colors, bool depth);

    GfxDeviceGLES& m_Device;
    GLApi& m_Api;
    const GraphicsCaps& m_Caps;
    std::map<RenderTargetKey, Entry> m_Framebuffers;
    RenderTargetSetup m_BackBuffer;
    RenderTargetSetup m_Bound;
    GLuint m_BoundFramebuffer = 0;
    RectInt m_AppliedViewport;
    RectInt m_AppliedScissor;
    RenderTargetSetup m_Pending;
    GLuint m_PendingFramebuffer = 0;
    RectInt m_Viewport;
    RectInt m_Scissor;
    bool m_Applied = false;
    int32_t m_QueryValue = 0;
};
