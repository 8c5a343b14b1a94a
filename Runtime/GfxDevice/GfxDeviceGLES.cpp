/*
 * Drives OpenGL ES through cached state: target changes are only recorded, then sent to GL by
 * ApplyPendingRenderTargets before a clear, copy, read-back or plug-in event. That step asks
 * FramebufferFor for a framebuffer, which is either one registered for the colour surface or one
 * the device builds and owns, and BindFramebuffer skips binds the cache already holds. Surface
 * records, the framebuffer list, the active targets and the dirty flag must change together, so
 * code that alters a surface's GL objects also drops stale framebuffers and marks the targets
 * dirty. Start must succeed first, because it fills the extension list and capabilities. The GL
 * calls need the device's context to be current.
 */
#include "Runtime/GfxDevice/GfxDeviceGLES.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cstring>

#include "Platform/Graphics/EAGL.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Utilities/Argv.h"

namespace
{
// Starts with every hook null, so each use here tests the pointer first and has a fallback.
GLESDeviceHooks g_GLESHooks;

// With no #version line this is GLSL ES 1.00, which both ES 2 and ES 3 contexts accept. Positions
// are already clip coordinates, so no matrix is needed.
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

// Returns 0 on a compile failure, after freeing the shader object, so the caller has nothing left
// to release for that stage.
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

// Writes to resources only once the program has linked. After a failure resources.program is still
// 0, which is what DrawFullScreenCopy tests, so the next copy tries again.
bool GLES_CreateBlitResources(GLESBlitResources& resources)
{
    GLuint vertex = GLES_CompileShader(GL_VERTEX_SHADER, kBlitVertexShader);
    GLuint fragment = GLES_CompileShader(GL_FRAGMENT_SHADER, kBlitFragmentShader);
    if (vertex == 0 || fragment == 0)
    {
        // Either name may be 0 here; glDeleteShader ignores 0, so the stage that did compile is
        // freed without a separate test.
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return false;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Attached shaders are only marked for deletion and live on until the program goes, so
    // deleting them before the link result is read is fine and covers both outcomes.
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
    // The buffer is unbound again after the upload, so later code that passes client-memory vertex
    // pointers is not read as offsets into this quad.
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

// Matches whole space-separated tokens, since one extension name can be the start of another.
// Looking for "GL_EXT_sRGB" in "GL_EXT_sRGB_write_control GL_EXT_sRGB", the hit at 0 is followed
// by '_' and rejected, the search resumes at 11, and the hit at 26 ends the list and is accepted.
bool GLES_HasExtensionToken(const std::string& list, const char* name)
{
    const size_t length = std::strlen(name);
    // An empty name would be found at every position without moving the search forward, so it is
    // answered before the loop.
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

// "OpenGL ES 3.2 Mesa ..." gives 3 and 2; 0 and 0 when the text has no number.
void GLES_ParseVersion(const std::string& text, int& major, int& minor)
{
    major = minor = 0;
    // Writing the bound as i + 2 < size, not i < size - 2, keeps texts shorter than three
    // characters from wrapping the unsigned size. "3.2" has size 3, so i = 0 is still tried.
    for (size_t i = 0; i + 2 < text.size(); ++i)
    {
        if (text[i] >= '0' && text[i] <= '9' && text[i + 1] == '.' && text[i + 2] >= '0' && text[i + 2] <= '9')
        {
            major = text[i] - '0';
            minor = text[i + 2] - '0';
            return;
        }
    }
}
}

// Keeps a copy of the struct, so the caller's may be temporary. The start and currentContext hooks
// are read during Start, so they have to be set before the device is created.
void SetGLESDeviceHooks(const GLESDeviceHooks& hooks)
{
    g_GLESHooks = hooks;
}

const GLESDeviceHooks& GetGLESDeviceHooks()
{
    return g_GLESHooks;
}

// The renderer kind is checked before the static_cast because the current device may be of another
// class, and the cast itself checks nothing.
GfxDeviceGLES* GetGfxDeviceGLES()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return nullptr;
    const GfxDeviceRenderer renderer = device->GetRenderer();
    if (renderer != kGfxRendererOpenGLES20 && renderer != kGfxRendererOpenGLES3x &&
        renderer != kGfxRendererOpenGLCore)
        return nullptr;
    return static_cast<GfxDeviceGLES*>(device);
}

// Level 5 (automatic) follows the selected graphics interface, levels up to 1 give ES 2, and any
// other level gives ES 3. The automatic case must be tested first, or 5 would simply count as a
// high level.
GfxDevice* CreateGfxDeviceGLES(int level)
{
    GfxDeviceRenderer renderer = kGfxRendererOpenGLES3x;
    if (level == kGfxDeviceLevelAutomatic)
        renderer = GetSelectedGraphicsAPI() == kGfxAPIOpenGLES2 ? kGfxRendererOpenGLES20 : kGfxRendererOpenGLES3x;
    else if (level <= 1)
        renderer = kGfxRendererOpenGLES20;
    return StartCurrentDevice(ORVEX_NEW(GfxDeviceGLES, kMemGfxDevice)(renderer));
}

// Makes no GL calls, since the context may not be current until Start has run the start hook.
GfxDeviceGLES::GfxDeviceGLES(GfxDeviceRenderer renderer)
    : StateKeepingGfxDevice<GfxThreadableDevice>(kRenderSurfaceGLES)
{
    m_Renderer = renderer;
}

// Deletes the framebuffers the device made itself. Registered ones belong to whoever registered
// them and are left alone.
GfxDeviceGLES::~GfxDeviceGLES()
{
    for (PairFramebuffer& pair : m_Framebuffers)
    {
        if (pair.owned)
            glDeleteFramebuffers(1, &pair.framebuffer);
    }
}

bool GfxDeviceGLES::Start()
{
    if (g_GLESHooks.start != nullptr && !g_GLESHooks.start())
        return false;
    // The hook's answer is used when there is one, otherwise the platform layer's current context.
    // Every GL query below depends on a context being current, so a null one ends the start.
    void* current = g_GLESHooks.currentContext != nullptr ? g_GLESHooks.currentContext()
                                                          : orvex::gfx::EAGLContext::GetCurrentContext();
    if (current == nullptr)
        return false;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // Must be stored before the capabilities are filled, because QueryExtension searches this
    // string. glGetString can return null, which a std::string cannot be built from.
    m_Extensions = extensions != nullptr ? extensions : "";
    ResetGraphicsCaps();
    GraphicsCaps& caps = GetGraphicsCaps();
    auto text = [](GLenum name) {
        const char* value = reinterpret_cast<const char*>(glGetString(name));
        return std::string(value != nullptr ? value : "");
    };
    caps.rendererString = text(GL_RENDERER);
    caps.vendorString = text(GL_VENDOR);
    caps.apiVersionString = text(GL_VERSION);
    caps.versionString = caps.apiVersionString;
    caps.driverString = caps.apiVersionString;
    GLES_ParseVersion(caps.apiVersionString, caps.glMajorVersion, caps.glMinorVersion);
    // The capability tier follows the renderer the device was created with, not the version number
    // parsed above. ES 3 has these features in core, so the extension list is consulted just for
    // ES 2.
    const bool es3 = m_Renderer != kGfxRendererOpenGLES20;
    caps.glLevel = es3 ? 2 : 1;
    caps.shaderLevel = es3 ? 35 : 30;
    caps.renderTexturesSupported = true;
    caps.renderTextureFormatSupported[kRenderTextureFormatDepth] = es3 || QueryExtension("GL_OES_depth_texture");
    caps.hasDepthStencilTextures = es3 || QueryExtension("GL_OES_packed_depth_stencil");
    caps.hasPackedDepthStencil = caps.hasDepthStencilTextures;
    caps.hasNativeShadowMap = es3 || QueryExtension("GL_EXT_shadow_samplers");
    caps.hasSRGBReadWrite = es3 || QueryExtension("GL_EXT_sRGB");
    caps.has3DTextures = es3;
    caps.npotTextureLevel = es3 ? 2 : 0;
    // GL_MAX_SAMPLES is asked for only on ES 3, so on ES 2 samples stays 1 and multisampling is
    // reported as absent. A driver answer of 4 gives maxAASamples 4; 0 or 1 gives 1.
    GLint samples = 1;
    if (es3)
        glGetIntegerv(GL_MAX_SAMPLES, &samples);
    caps.maxAASamples = samples > 1 ? samples : 1;
    caps.hasMultiSample = caps.maxAASamples > 1;
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    caps.maxTextureSize = maxTexture;
    GLint maxRenderbuffer = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    caps.maxRenderTextureSize = maxRenderbuffer;
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    caps.maxTextureImageUnits = units;
    // Software rendering: the system's memory serves as video memory; report
    // a phone-sized figure.
    caps.videoMemoryMB = 256.0f;
    // Decides whether BindFramebuffer may treat the draw and read bindings as two separate slots
    // or must move both at once.
    m_SeparateReadDraw = es3 || QueryExtension("GL_APPLE_framebuffer_multisample");
    // GL can hold several error flags and returns one per call, so the loop empties them;
    // otherwise errors from the queries above would show up in a later, unrelated check.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    return true;
}

// Handles 2D textures that have a native GL name and silently ignores others. The anisotropy level
// and colour space are not used.
void GfxDeviceGLES::SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                                     TextureWrapMode wrap, int, bool hasMipMap, TextureColorSpace)
{
    const uint32_t name = GetNativeTextureID(texture);
    if (name == 0 || dimension != kTexDim2D)
        return;
    // Parameters apply to the bound texture, so this one is bound for the change and the previous
    // binding is put back, leaving the active unit as the caller had it.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name);
    const GLint magnify = filter == kTexFilterNearest ? GL_NEAREST : GL_LINEAR;
    // A mipmapped minification filter on a texture without a full mip chain makes it incomplete,
    // so the mipmap variants are chosen only when hasMipMap is set. Bilinear picks the nearest
    // level and the remaining filters blend between two levels.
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

// With no hook installed the state counts as valid.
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

// The device's own present hook wins; the general one is tried only when it is null. With neither,
// nothing is shown.
void GfxDeviceGLES::PresentFrame()
{
    if (g_GLESHooks.present != nullptr)
        g_GLESHooks.present(m_Stats);
    else if (GfxPresentHook hook = GetGfxPresentHook())
        hook(m_Stats);
}

void GfxDeviceGLES::FinishRendering()
{
    glFinish();
}

// For use after foreign code may have changed GL state. Clearing the known flags makes the next
// bind reach GL even if the name equals the cached one, and the dirty flag makes the targets be
// applied again.
void GfxDeviceGLES::InvalidateState()
{
    GfxDevice::InvalidateState();
    m_BoundKnown[0] = m_BoundKnown[1] = false;
    m_TargetsDirty = true;
}

void GfxDeviceGLES::BeforePluginEvent()
{
    // Pending targets reach the driver before the plug-in draws.
    ApplyPendingRenderTargets();
}

// A plug-in may bind its own framebuffer, so nothing cached from before the event can be relied
// on.
void GfxDeviceGLES::AfterPluginEvent()
{
    InvalidateState();
}

void GfxDeviceGLES::Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, int stencil)
{
    // A target change may still be waiting; without this the clear would hit the previous
    // framebuffer.
    ApplyPendingRenderTargets();
    GLbitfield mask = 0;
    // Bit 1 is colour, 2 depth and 4 stencil, so 7 clears all three and 3 leaves stencil alone. GL
    // clears obey the write masks, so each mask is opened first, or a draw state that had turned
    // writes off would make the clear do nothing.
    if ((clearFlags & 1) != 0)
    {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(color.r, color.g, color.b, color.a);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if ((clearFlags & 2) != 0)
    {
        glDepthMask(GL_TRUE);
        glClearDepthf(depth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if ((clearFlags & 4) != 0)
    {
        glStencilMask(0xFF);
        glClearStencil(stencil);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (mask != 0)
        glClear(mask);
}

// The base class keeps the rectangle for later queries while GL gets it at once; the scissor
// methods below work the same way.
void GfxDeviceGLES::SetViewport(const RectInt& rect)
{
    StateKeepingGfxDevice<GfxThreadableDevice>::SetViewport(rect);
    glViewport(rect.x, rect.y, rect.width, rect.height);
}

void GfxDeviceGLES::SetScissorRect(const RectInt& rect)
{
    StateKeepingGfxDevice<GfxThreadableDevice>::SetScissorRect(rect);
    glEnable(GL_SCISSOR_TEST);
    glScissor(rect.x, rect.y, rect.width, rect.height);
}

void GfxDeviceGLES::DisableScissor()
{
    StateKeepingGfxDevice<GfxThreadableDevice>::DisableScissor();
    glDisable(GL_SCISSOR_TEST);
}

// ---- surface records

RenderSurfaceBase* GfxDeviceGLES::CreateRenderSurfaceGLES(RenderSurfaceBase* existing, bool color, uint32_t texture,
                                                          uint32_t renderbuffer, uint32_t format,
                                                          const RenderSurfaceDesc& desc)
{
    // A record counts as storeless when neither a texture nor a renderbuffer is given.
    const bool wantsStorage = texture != 0 || renderbuffer != 0;
    RenderSurfaceBase* surface = existing;
    // A record of another kind (another device's, the other of colour and
    // depth, or storeless where storage is given) cannot be refreshed into
    // this one: keeping it would leave the engine drawing into nothing.
    if (surface != nullptr &&
        (surface->api != kRenderSurfaceGLES || surface->colorSurface != color || (surface->storeless && wantsStorage)))
    {
        // This sets the local pointer to null, which leads into the creation branch below. The
        // caller's own pointer then refers to a freed record, so callers must go on with the
        // returned one.
        DestroyRenderSurface(surface);
    }
    if (surface == nullptr)
    {
        surface = NewSurfaceRecord(color, desc);
        surface->storeless = !wantsStorage;
    }
    surface->width = desc.width;
    surface->height = desc.height;
    surface->samples = desc.samples;
    surface->flags = desc.flags;
    // A storeless record has no GL objects, so there are no framebuffers or texture registration
    // to update.
    if (surface->storeless)
        return surface;
    if (surface->glTexture != texture || surface->glRenderbuffer != renderbuffer)
    {
        // The pair framebuffers the device made for the old objects are stale.
        for (PairFramebuffer& pair : m_Framebuffers)
        {
            // Only framebuffers the device made are dropped; FramebufferFor rebuilds them on
            // demand with the new attachments. Setting the name to 0 marks an entry for the erase
            // that follows, which avoids removing elements while looping over them.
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
        // The id is given once and kept over later refreshes, so holders of the texture id reach
        // the new GL texture after the registration below. The first id handed out is 0x40000001.
        if (surface->textureID.m_ID == 0)
        {
            static uint32_t s_NextSurfaceTextureID = 0x40000000u;
            surface->textureID.m_ID = ++s_NextSurfaceTextureID;
        }
        RegisterNativeTexture(surface->textureID, texture);
    }
    // The active targets still point at the same record, so SetRenderTargets would see no change;
    // the flag is what gets the new GL objects bound.
    if (m_Active.color[0] == surface || m_Active.depth == surface)
        m_TargetsDirty = true;
    return surface;
}

// Removes every use of a record that is about to be freed. Device-made framebuffers touching it
// are deleted, a registered one is dropped from the list when the record is its colour, and when
// the record is just its depth the entry stays with a null depth.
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
    if (surface->colorSurface && surface->glTexture != 0 && surface->textureID.m_ID != 0)
        UnregisterNativeTexture(surface->textureID);
    ForgetTargetsOf(surface);
    // Keeps the count in step with an empty colour slot, the same form SetRenderTargets produces,
    // so comparisons between setups hold.
    if (m_Active.color[0] == nullptr)
        m_Active.colorCount = 0;
    m_TargetsDirty = true;
}

void GfxDeviceGLES::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    if (surface == nullptr)
        return;
    // A record made before this device existed is forgotten and freed all
    // the same.
    UnlistSurface(surface);
    ForgetSurface(surface);
    ORVEX_DELETE(surface, kMemGfxDevice);
    surface = nullptr;
}

// Reuses the first entry with this colour surface and takes it over as registered. If the device
// had made the old framebuffer it is deleted, unless it is the very name being registered. The
// caller keeps ownership of the name.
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
            // The active pair may now map to another framebuffer although its surfaces are
            // unchanged.
            m_TargetsDirty = true;
            return;
        }
    }
    m_Framebuffers.push_back(PairFramebuffer{color, depth, framebuffer, false});
    m_TargetsDirty = true;
}

// Also returns a framebuffer the device made itself if that is the first entry for this colour
// surface; 0 means there is no entry.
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
    // With a single binding point one call moves both slots, so the bind is skipped only if both
    // already hold the name. Binding 5 for draw and then for read costs one GL call here, but two
    // when the slots are separate.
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

// Returns 0, the default framebuffer, when there is no colour surface or it has no GL storage and
// no registration. It may bind a new framebuffer for drawing as a side effect.
uint32_t GfxDeviceGLES::FramebufferFor(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (color == nullptr)
        return 0;
    for (const PairFramebuffer& pair : m_Framebuffers)
    {
        // A registered framebuffer matches on colour alone, whatever depth is asked for. A
        // device-made one must match both, so one colour surface used with two depth surfaces gets
        // two framebuffers.
        if (pair.color == color && (!pair.owned || pair.depth == depth))
            return pair.framebuffer;
    }
    if (color->storeless || color->api != kRenderSurfaceGLES)
        return 0;
    // A pair nobody registered: the device makes its own framebuffer.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    // Attachments go to the bound framebuffer, and going through BindFramebuffer keeps the cache
    // right.
    BindFramebuffer(0, framebuffer);
    // When a surface has both objects the renderbuffer is drawn into, as it is the multisampled
    // one and the texture only receives the resolve.
    if (color->glRenderbuffer != 0)
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color->glRenderbuffer);
    else
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color->glTexture, 0);
    if (depth != nullptr && !depth->storeless && depth->glRenderbuffer != 0)
    {
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->glRenderbuffer);
        // A packed depth-stencil renderbuffer has to be attached at both points, or stencil tests
        // would have no buffer to work on.
        if (depth->glFormat == GL_DEPTH24_STENCIL8)
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      depth->glRenderbuffer);
    }
    m_Framebuffers.push_back(PairFramebuffer{color, depth, framebuffer, true});
    return framebuffer;
}

// Sends nothing to GL. Setting A and then B before a draw counts two changes in the statistics but
// causes one bind, for B.
void GfxDeviceGLES::SetRenderTargets(const RenderTargetSetup& setup)
{
    RenderTargetSetup targets;
    // The setup is reduced to at most one colour target before the comparison, so setups that
    // differ only in further colour targets count as the same.
    targets.color[0] = setup.colorCount > 0 ? setup.color[0] : nullptr;
    targets.colorCount = targets.color[0] != nullptr ? 1 : 0;
    targets.depth = setup.depth;
    if (targets.SameTargets(m_Active))
        return;
    ++m_Stats.renderTargetChanges;
    m_Active = targets;
    m_TargetsDirty = true;
}

void GfxDeviceGLES::ApplyPendingRenderTargets()
{
    if (!m_TargetsDirty)
        return;
    m_TargetsDirty = false;
    // If FramebufferFor has just built the framebuffer it is already bound, and the cache turns
    // this bind into nothing.
    BindFramebuffer(0, FramebufferFor(m_Active.color[0], m_Active.depth));
    // The viewport is reset to the whole colour surface. Without a colour surface there is no size
    // to take, so it is left as it was.
    if (m_Active.color[0] != nullptr)
        glViewport(0, 0, m_Active.color[0]->width, m_Active.color[0]->height);
}

// Changes GL state directly and does not restore the depth, stencil, blend, cull and scissor
// switches it turns off.
void GfxDeviceGLES::DrawFullScreenCopy(TextureID texture, GLESBlitResources& resources)
{
    ApplyPendingRenderTargets();
    if (resources.program == 0 && !GLES_CreateBlitResources(resources))
        return;
    const uint32_t name = GetNativeTextureID(texture);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    // Scissoring limits clears as well as draws, so it must be off before the clear for black to
    // cover the whole target.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // An unknown texture still leaves the target black rather than showing old contents, but is
    // not counted as a draw.
    if (name == 0)
        return;
    glUseProgram(resources.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    glUniform1i(resources.textureLocation, 0);
    glBindBuffer(GL_ARRAY_BUFFER, resources.vertexBuffer);
    // Each vertex is four floats, 16 bytes: the position at offset 0 and the texture coordinate at
    // offset 8. The four vertices form a strip of two triangles.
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
    ++m_Stats.batches;
    ++m_Stats.drawCalls;
}

// ---- read-back, extensions, plug-ins

bool GfxDeviceGLES::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba)
{
    if (rgba == nullptr || width <= 0 || height <= 0)
        return false;
    ApplyPendingRenderTargets();
    // What is bound: at present time the shell's system pair, which holds the
    // finished frame.
    BindFramebuffer(1, FramebufferFor(m_Active.color[0], m_Active.depth));
    // Old errors are cleared so that the check at the end reports on this read and not on an
    // earlier call.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return glGetError() == GL_NO_ERROR;
}

bool GfxDeviceGLES::QueryExtension(const char* name) const
{
    // Start asks through this method too, so the no-extensions argument also lowers the ES 2
    // capabilities that rest on extensions.
    if (name == nullptr || HasARGV("no-extensions"))
        return false;
    return GLES_HasExtensionToken(m_Extensions, name);
}

