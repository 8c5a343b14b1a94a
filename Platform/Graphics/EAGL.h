#pragma once
#include <cstdint>
#include <memory>
#include <vector>

// The OpenGL ES stand-in: contexts for interface versions 2 and 3 on Mesa's
// surfaceless EGL platform, share groups, layers whose drawable is an
// offscreen RGBA8 renderbuffer of the layer's pixel size, and the platform's
// Metal lookup (which finds no device here). One EGL display per process,
// made on first use and kept until the process ends or TerminateEGLDisplay.
namespace orvex::gfx
{
class Sharegroup;

enum EAGLRenderingAPI
{
    kEAGLRenderingAPIOpenGLES2 = 2,
    kEAGLRenderingAPIOpenGLES3 = 3,
};

// The process's EGL display (an EGLDisplay), null when EGL cannot start or
// after TerminateEGLDisplay.
void* GetEGLDisplay();
// Ends the display at process end, once every context is released: the
// driver's worker threads (llvmpipe's rasterizer and compute pools, the shader
// cache's writer) are joined, so none runs into the exit's leak scan. The
// driver stays mapped (its globals still hold blocks the leak check must
// see as reachable). Later contexts cannot be made; idempotent.
void TerminateEGLDisplay();

// A layer: bounds in points and the scale to pixels. Views keep theirs in step.
class Layer
{
public:
    enum Kind
    {
        kKindPlain,
        kKindEAGL,
        kKindMetal,
    };
    explicit Layer(Kind kind = kKindPlain) : m_Kind(kind) {}
    virtual ~Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    Kind GetKind() const { return m_Kind; }
    double GetBoundsWidth() const { return m_BoundsWidth; }
    double GetBoundsHeight() const { return m_BoundsHeight; }
    void SetBoundsSize(double width, double height)
    {
        m_BoundsWidth = width;
        m_BoundsHeight = height;
    }
    double GetContentsScale() const { return m_ContentsScale; }
    void SetContentsScale(double scale) { m_ContentsScale = scale; }
    bool IsOpaque() const { return m_Opaque; }
    void SetOpaque(bool opaque) { m_Opaque = opaque; }

private:
    Kind m_Kind;
    double m_BoundsWidth = 0;
    double m_BoundsHeight = 0;
    double m_ContentsScale = 1;
    bool m_Opaque = false;
};

// The layer whose drawable an OpenGL ES renderbuffer takes as storage.
class EAGLLayer : public Layer
{
public:
    EAGLLayer() : Layer(kKindEAGL) {}
    ~EAGLLayer() override;

    // Drawable properties: retained backing and the colour format
    // ("EAGLColorFormatRGBA8" unless set).
    bool GetRetainedBacking() const { return m_RetainedBacking; }
    const char* GetColorFormat() const { return m_ColorFormat; }
    void SetDrawableProperties(bool retainedBacking, const char* colorFormat);

    // The drawable in pixels: bounds times contents scale, rounded.
    int GetDrawablePixelWidth() const;
    int GetDrawablePixelHeight() const;
    // The renderbuffer that holds the drawable now (0 when none) and its size.
    uint32_t GetDrawableRenderbuffer() const { return m_Renderbuffer; }
    int GetStorageWidth() const { return m_StorageWidth; }
    int GetStorageHeight() const { return m_StorageHeight; }

    // Frames presented so far.
    int GetPresentCount() const { return m_PresentCount; }
    // With capture on, every present copies the drawable's pixels (rows from
    // the bottom, RGBA8) for tests to read.
    void SetCapturePresentedPixels(bool capture) { m_Capture = capture; }
    const std::vector<uint8_t>& GetPresentedPixels() const { return m_Pixels; }

private:
    friend class EAGLContext;
    friend class Sharegroup;
    bool m_RetainedBacking = false;
    const char* m_ColorFormat = "EAGLColorFormatRGBA8";
    uint32_t m_Renderbuffer = 0;
    int m_StorageWidth = 0;
    int m_StorageHeight = 0;
    int m_PresentCount = 0;
    bool m_Capture = false;
    std::vector<uint8_t> m_Pixels;
    Sharegroup* m_Group = nullptr;
};

// The layer class a view of the given rendering interface code (2, 3 or 4)
// uses; a plain layer for any other code.
std::shared_ptr<Layer> CreateLayerForAPI(int api);

// A share group: the contexts made from one another share their objects.
class Sharegroup
{
public:
    Sharegroup() = default;
    ~Sharegroup();
    Sharegroup(const Sharegroup&) = delete;
    Sharegroup& operator=(const Sharegroup&) = delete;

private:
    friend class EAGLContext;
    friend class EAGLLayer;
    std::vector<void*> m_Contexts;   // the live EGLContexts; a new one shares with the first
    std::vector<EAGLLayer*> m_Layers;  // layers whose drawables live in this group
};

class EAGLContext
{
public:
    // A new context of the interface version; null when EGL has none. The
    // second form shares objects with the group's contexts.
    static std::shared_ptr<EAGLContext> Create(int api);
    static std::shared_ptr<EAGLContext> Create(int api, const std::shared_ptr<Sharegroup>& group);
    ~EAGLContext();
    EAGLContext(const EAGLContext&) = delete;
    EAGLContext& operator=(const EAGLContext&) = delete;

    int GetAPI() const { return m_API; }
    const std::shared_ptr<Sharegroup>& GetSharegroup() const { return m_Group; }
    void* GetEGLContext() const { return m_Context; }

    // The calling thread's current context (not owned); null makes none
    // current. False when EGL refuses.
    static bool SetCurrentContext(EAGLContext* context);
    static EAGLContext* GetCurrentContext();

    // Storage for the renderbuffer bound to target (GL_RENDERBUFFER): the
    // layer's drawable, RGBA8 at the layer's pixel size. A null layer takes
    // the drawable away (storage of size 0). Needs this context current.
    bool RenderbufferStorageFromDrawable(uint32_t target, EAGLLayer* layer);
    // Shows the drawable of the bound renderbuffer: waits for the context's
    // work, counts the frame on the layer and copies its pixels when asked.
    // False when the bound renderbuffer holds no drawable.
    bool PresentRenderbuffer(uint32_t target);

private:
    EAGLContext() = default;
    int m_API = 0;
    void* m_Context = nullptr;
    std::shared_ptr<Sharegroup> m_Group;
};
}

// The Metal lookup sits beside the OpenGL ES stand-in.
#include "Platform/Graphics/Metal.h"
