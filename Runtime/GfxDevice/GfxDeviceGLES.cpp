#include "Runtime/GfxDevice/GfxDeviceGLES.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cstring>

#include "Platform/Graphics/EAGL.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/Argv.h"

namespace
{
GLESDeviceHooks g_GLESHooks;

const char* const kBlitVertexShader =
    "attribute vec2 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "varying vec2 v_texcoord;\n"
    "void main() { v_texcoord = a_texcoord; gl_Position = vec4(a_position, 0.0, 1.0); }\n";
const char* const kBlitFragmentShader =
    "precision mediump float;\n"
    "uniform sampler2D u_texture;\n"
    "varying vec2 v_texcoord;\n"
    "void main() { gl_FragColor = texture2D(u_texture, v_texcoord); }\n";

GLuint GLES_CompileShader(GLenum kind, const char* source)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled)
    {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

bool GLES_CreateBlitResources(GLESBlitResources& resources)
{
    GLuint vertex = GLES_CompileShader(GL_VERTEX_SHADER, kBlitVertexShader);
    GLuint fragment = GLES_CompileShader(GL_FRAGMENT_SHADER, kBlitFragmentShader);
    if (vertex == 0 || fragment == 0)
    {
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return false;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        glDeleteProgram(program);
        return false;
    }
    // Two triangles over the screen: position, then texture coordinate.
    const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    resources.program = program;
    resources.vertexBuffer = buffer;
    resources.positionLocation = glGetAttribLocation(program, "a_position");
    resources.texcoordLocation = glGetAttribLocation(program, "a_texcoord");
    resources.textureLocation = glGetUniformLocation(program, "u_texture");
    return true;
}

bool GLES_HasExtensionToken(const std::string& list, const char* name)
{
    const size_t length = std::strlen(name);
    if (length == 0)
        return false;
    size_t at = 0;
    while ((at = list.find(name, at)) != std::string::npos)
    {
        const bool startsToken = at == 0 || list[at - 1] == ' ';
        const bool endsToken = at + length == list.size() || list[at + length] == ' ';
        if (startsToken && endsToken)
            return true;
        at += length;
    }
    return false;
}
}

void SetGLESDeviceHooks(const GLESDeviceHooks& hooks)
{
    g_GLESHooks = hooks;
}

const GLESDeviceHooks& GetGLESDeviceHooks()
{
    return g_GLESHooks;
}

GfxDeviceGLES* GetGfxDeviceGLES()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return nullptr;
    const GfxDeviceRenderer renderer = device->GetRenderer();
    if (renderer != kGfxRendererOpenGLES20 && renderer != kGfxRendererOpenGLES3x)
        return nullptr;
    return static_cast<GfxDeviceGLES*>(device);
}

GfxDeviceGLES::GfxDeviceGLES(GfxDeviceRenderer renderer) : m_Renderer(renderer)
{
}

GfxDeviceGLES::~GfxDeviceGLES()
{
    for (PairFramebuffer& pair : m_Framebuffers)
    {
        if (pair.owned)
            glDeleteFramebuffers(1, &pair.framebuffer);
    }
    for (RenderSurfaceBase* surface : m_Surfaces)
        ORVEX_DELETE(surface, kMemGfxDevice);
}

bool GfxDeviceGLES::Start()
{
    if (g_GLESHooks.start != nullptr && !g_GLESHooks.start())
        return false;
    void* current = g_GLESHooks.currentContext != nullptr ? g_GLESHooks.currentContext()
                                                          : orvex::gfx::EAGLContext::GetCurrentContext();
    if (current == nullptr)
        return false;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    m_Extensions = extensions != nullptr ? extensions : "";
    GraphicsCapabilities& caps = GetGraphicsCaps();
    caps = GraphicsCapabilities();
    auto text = [](GLenum name) {
        const char* value = reinterpret_cast<const char*>(glGetString(name));
        return std::string(value != nullptr ? value : "");
    };
    caps.rendererString = text(GL_RENDERER);
    caps.vendorString = text(GL_VENDOR);
    caps.fixedVersionString = text(GL_VERSION);
    caps.driverVersionString = caps.fixedVersionString;
    const bool es3 = m_Renderer == kGfxRendererOpenGLES3x;
    caps.hasRenderToDepthTexture = es3 || QueryExtension("GL_OES_depth_texture");
    caps.hasNativeShadowMap = es3 || QueryExtension("GL_EXT_shadow_samplers");
    caps.hasSRGBReadWrite = es3 || QueryExtension("GL_EXT_sRGB");
    GLint samples = 1;
    if (es3)
        glGetIntegerv(GL_MAX_SAMPLES, &samples);
    caps.maxSamples = samples > 1 ? samples : 1;
    caps.hasMultisample = caps.maxSamples > 1;
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    caps.maxTextureSize = maxTexture;
    // Software rendering: the system's memory serves as video memory; report
    // a phone-sized figure.
    caps.videoMemoryMB = 256.0f;
    m_SeparateReadDraw = es3 || QueryExtension("GL_APPLE_framebuffer_multisample");
    while (glGetError() != GL_NO_ERROR)
    {
    }
    return true;
}

void GfxDeviceGLES::SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                                     TextureWrapMode wrap, int, bool hasMipMap, TextureColorSpace)
{
    const uint32_t name = LookupTextureGLES(texture);
    if (name == 0 || dimension != kTexDim2D)
        return;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name);
    const GLint magnify = filter == kTexFilterNearest ? GL_NEAREST : GL_LINEAR;
    GLint minify = magnify;
    if (hasMipMap)
        minify = filter == kTexFilterNearest ? GL_NEAREST_MIPMAP_NEAREST
                 : filter == kTexFilterBilinear ? GL_LINEAR_MIPMAP_NEAREST
                                                : GL_LINEAR_MIPMAP_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magnify);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minify);
    const GLint mode = wrap == kTexWrapClamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, mode);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

bool GfxDeviceGLES::IsValidState()
{
    return g_GLESHooks.isValidState == nullptr || g_GLESHooks.isValidState();
}

void GfxDeviceGLES::BeginFrame()
{
    m_InsideFrame = true;
}

void GfxDeviceGLES::EndFrame()
{
    m_InsideFrame = false;
}

void GfxDeviceGLES::PresentFrame()
{
    if (g_GLESHooks.present != nullptr)
        g_GLESHooks.present(m_FrameStats);
    else if (GfxPresentHook hook = GetGfxPresentHook())
        hook(m_FrameStats);
}

void GfxDeviceGLES::FinishRendering()
{
    glFinish();
}

void GfxDeviceGLES::AcquireThreadOwnershipAndFinish()
{
    glFinish();
}

// ---- texture ids

void GfxDeviceGLES::RegisterTextureGLES(TextureID texture, uint32_t name)
{
    if (texture.m_ID == 0)
        return;
    if (name == 0)
        m_TextureMap.erase(texture.m_ID);
    else
        m_TextureMap[texture.m_ID] = name;
}

uint32_t GfxDeviceGLES::LookupTextureGLES(TextureID texture) const
{
    auto found = m_TextureMap.find(texture.m_ID);
    return found != m_TextureMap.end() ? found->second : 0;
}

void GfxDeviceGLES::UnregisterTextureID(TextureID texture)
{
    m_TextureMap.erase(texture.m_ID);
}

// ---- surface records

RenderSurfaceBase* GfxDeviceGLES::CreateStorelessRenderSurface(bool color, const RenderSurfaceDesc& desc)
{
    RenderSurfaceBase* surface = GfxDevice::CreateStorelessRenderSurface(color, desc);
    surface->api = kRenderSurfaceGLES;
    m_Surfaces.push_back(surface);
    return surface;
}

RenderSurfaceBase* GfxDeviceGLES::CreateRenderSurfaceGLES(RenderSurfaceBase* existing, bool color, uint32_t texture,
                                                          uint32_t renderbuffer, uint32_t format,
                                                          const RenderSurfaceDesc& desc)
{
    const bool wantsStorage = texture != 0 || renderbuffer != 0;
    RenderSurfaceBase* surface = existing;
    // A record of another kind (another device's, the other of colour and
    // depth, or storeless where storage is given) cannot be refreshed into
    // this one: keeping it would leave the engine drawing into nothing.
    if (surface != nullptr &&
        (surface->api != kRenderSurfaceGLES || surface->colorSurface != color || (surface->storeless && wantsStorage)))
    {
        DestroyRenderSurface(surface);
        surface = nullptr;
    }
    if (surface == nullptr)
    {
        surface = CreateStorelessRenderSurface(color, desc);
        surface->storeless = !wantsStorage;
    }
    surface->width = desc.width;
    surface->height = desc.height;
    surface->samples = desc.samples;
    surface->flags = desc.flags;
    if (surface->storeless)
        return surface;
    if (surface->glTexture != texture || surface->glRenderbuffer != renderbuffer)
    {
        // The pair framebuffers the device made for the old objects are stale.
        for (PairFramebuffer& pair : m_Framebuffers)
        {
            if (pair.owned && (pair.color == surface || pair.depth == surface))
            {
                glDeleteFramebuffers(1, &pair.framebuffer);
                pair.framebuffer = 0;
            }
        }
        m_Framebuffers.erase(std::remove_if(m_Framebuffers.begin(), m_Framebuffers.end(),
                                            [](const PairFramebuffer& p) { return p.framebuffer == 0; }),
                             m_Framebuffers.end());
    }
    surface->glTexture = texture;
    surface->glRenderbuffer = renderbuffer;
    surface->glFormat = format;
    if (color && texture != 0)
    {
        if (surface->textureID.m_ID == 0)
        {
            static uint32_t s_NextSurfaceTextureID = 0x40000000u;
            surface->textureID.m_ID = ++s_NextSurfaceTextureID;
        }
        RegisterTextureGLES(surface->textureID, texture);
    }
    if (m_Active.color == surface || m_Active.depth == surface)
        m_TargetsDirty = true;
    return surface;
}

void GfxDeviceGLES::ForgetSurface(RenderSurfaceBase* surface)
{
    for (PairFramebuffer& pair : m_Framebuffers)
    {
        if (pair.owned && (pair.color == surface || pair.depth == surface))
        {
            glDeleteFramebuffers(1, &pair.framebuffer);
            pair.framebuffer = 0;
        }
        else if (pair.color == surface)
            pair.framebuffer = 0;
        else if (pair.depth == surface)
            pair.depth = nullptr;
    }
    m_Framebuffers.erase(std::remove_if(m_Framebuffers.begin(), m_Framebuffers.end(),
                                        [](const PairFramebuffer& p) { return p.framebuffer == 0; }),
                         m_Framebuffers.end());
    if (surface->textureID.m_ID != 0)
        m_TextureMap.erase(surface->textureID.m_ID);
    if (m_Active.color == surface)
        m_Active.color = nullptr;
    if (m_Active.depth == surface)
        m_Active.depth = nullptr;
    if (m_BackBuffer.color == surface)
        m_BackBuffer.color = nullptr;
    if (m_BackBuffer.depth == surface)
        m_BackBuffer.depth = nullptr;
    m_TargetsDirty = true;
}

void GfxDeviceGLES::DestroyRenderSurface(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    auto found = std::find(m_Surfaces.begin(), m_Surfaces.end(), surface);
    if (found == m_Surfaces.end())
    {
        // Not ours (made before this device, or by the base device).
        GfxDevice::DestroyRenderSurface(surface);
        return;
    }
    m_Surfaces.erase(found);
    ForgetSurface(surface);
    ORVEX_DELETE(surface, kMemGfxDevice);
}

void GfxDeviceGLES::RegisterFramebuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer)
{
    for (PairFramebuffer& pair : m_Framebuffers)
    {
        if (pair.color == color)
        {
            if (pair.owned && pair.framebuffer != framebuffer)
                glDeleteFramebuffers(1, &pair.framebuffer);
            pair.depth = depth;
            pair.framebuffer = framebuffer;
            pair.owned = false;
            m_TargetsDirty = true;
            return;
        }
    }
    m_Framebuffers.push_back(PairFramebuffer{color, depth, framebuffer, false});
    m_TargetsDirty = true;
}

uint32_t GfxDeviceGLES::GetRegisteredFramebuffer(const RenderSurfaceBase* color) const
{
    for (const PairFramebuffer& pair : m_Framebuffers)
        if (pair.color == color)
            return pair.framebuffer;
    return 0;
}

// ---- framebuffers and targets

void GfxDeviceGLES::BindFramebuffer(int target, uint32_t framebuffer)
{
    const int slot = target == 0 ? 0 : 1;
    if (!m_SeparateReadDraw)
    {
        if (m_BoundKnown[0] && m_BoundKnown[1] && m_Bound[0] == framebuffer && m_Bound[1] == framebuffer)
            return;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        ++m_FramebufferBinds;
        m_Bound[0] = m_Bound[1] = framebuffer;
        m_BoundKnown[0] = m_BoundKnown[1] = true;
        return;
    }
    if (m_BoundKnown[slot] && m_Bound[slot] == framebuffer)
        return;
    glBindFramebuffer(slot == 0 ? GL_DRAW_FRAMEBUFFER : GL_READ_FRAMEBUFFER, framebuffer);
    ++m_FramebufferBinds;
    m_Bound[slot] = framebuffer;
    m_BoundKnown[slot] = true;
}

uint32_t GfxDeviceGLES::FramebufferFor(const RenderTargetSelection& targets)
{
    if (targets.color == nullptr)
        return 0;
    for (const PairFramebuffer& pair : m_Framebuffers)
    {
        if (pair.color == targets.color && (!pair.owned || pair.depth == targets.depth))
            return pair.framebuffer;
    }
    if (targets.color->storeless || targets.color->api != kRenderSurfaceGLES)
        return 0;
    // A pair nobody registered: the device makes its own framebuffer.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    BindFramebuffer(0, framebuffer);
    if (targets.color->glRenderbuffer != 0)
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  targets.color->glRenderbuffer);
    else
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targets.color->glTexture, 0);
    const RenderSurfaceBase* depth = targets.depth;
    if (depth != nullptr && !depth->storeless && depth->glRenderbuffer != 0)
    {
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->glRenderbuffer);
        if (depth->glFormat == GL_DEPTH24_STENCIL8)
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      depth->glRenderbuffer);
    }
    m_Framebuffers.push_back(PairFramebuffer{targets.color, targets.depth, framebuffer, true});
    return framebuffer;
}

void GfxDeviceGLES::SetActiveRenderTargets(const RenderTargetSelection& targets)
{
    if (!(targets == m_Active))
        m_TargetsDirty = true;
    m_Active = targets;
}

void GfxDeviceGLES::SetRenderTargets(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth,
                                     int mipLevel, int cubeFace, uint32_t flags)
{
    GfxDevice::SetRenderTargets(count, colors, depth, mipLevel, cubeFace, flags);
    ++m_FrameStats.renderTextureChanges;
}

void GfxDeviceGLES::SetBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    GfxDevice::SetBackBuffer(color, depth);
    SetActiveRenderTargets(m_BackBuffer);
}

void GfxDeviceGLES::ApplyPendingRenderTargets()
{
    if (!m_TargetsDirty)
        return;
    m_TargetsDirty = false;
    const uint32_t framebuffer = FramebufferFor(m_Active);
    BindFramebuffer(0, framebuffer);
    if (m_Active.color != nullptr)
        glViewport(0, 0, m_Active.color->width, m_Active.color->height);
}

void GfxDeviceGLES::DrawFullScreenCopy(TextureID texture, GLESBlitResources& resources)
{
    ApplyPendingRenderTargets();
    if (resources.program == 0 && !GLES_CreateBlitResources(resources))
        return;
    const uint32_t name = LookupTextureGLES(texture);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (name == 0)
        return;
    glUseProgram(resources.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    glUniform1i(resources.textureLocation, 0);
    glBindBuffer(GL_ARRAY_BUFFER, resources.vertexBuffer);
    const GLsizei stride = 4 * sizeof(float);
    glEnableVertexAttribArray(static_cast<GLuint>(resources.positionLocation));
    glVertexAttribPointer(static_cast<GLuint>(resources.positionLocation), 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(resources.texcoordLocation));
    glVertexAttribPointer(static_cast<GLuint>(resources.texcoordLocation), 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(static_cast<GLuint>(resources.positionLocation));
    glDisableVertexAttribArray(static_cast<GLuint>(resources.texcoordLocation));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
    ++m_FrameStats.drawCalls;
}

// ---- read-back, extensions, plug-ins

bool GfxDeviceGLES::ReadbackImage(int left, int bottom, int width, int height, uint8_t* rgba)
{
    if (rgba == nullptr || width <= 0 || height <= 0)
        return false;
    ApplyPendingRenderTargets();
    BindFramebuffer(1, FramebufferFor(m_Active));
    while (glGetError() != GL_NO_ERROR)
    {
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return glGetError() == GL_NO_ERROR;
}

bool GfxDeviceGLES::QueryExtension(const char* name) const
{
    if (name == nullptr || HasARGV("no-extensions"))
        return false;
    return GLES_HasExtensionToken(m_Extensions, name);
}

void GfxDeviceGLES::BeforePluginRender()
{
    ApplyPendingRenderTargets();
}

void GfxDeviceGLES::AfterPluginRender()
{
    m_BoundKnown[0] = m_BoundKnown[1] = false;
    m_TargetsDirty = true;
}
