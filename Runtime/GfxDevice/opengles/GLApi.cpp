/*
 * Connects the renderer to the GL driver: entry points are looked up by name into slots of the
 * object, and the engine's small integers are turned into GL enums, mostly through tables. Init
 * drives this in a fixed order: it loads the entry points, reads the version, detects the
 * capabilities and then builds the tables that depend on them. It needs a current GL context,
 * since the driver is queried on the way. An entry point that is not found stays null, which the
 * label functions test for before calling. Table lookups check their index and return a fallback
 * for a bad one.
 */
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include <EGL/egl.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <type_traits>

#include "Platform/Graphics/EAGL.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLESDetect.h"
#include "Runtime/Utilities/Argv.h"

namespace
{
// A plain pointer that owns nothing. Init points it at the object being initialised, so the latest
// Init wins; before that it is null.
GLApi* g_CurrentGLApi = nullptr;


// Suffixes of extension entry points, which only EGL hands out.
bool HasVendorSuffix(const char* name)
{
    static const char* const kSuffixes[] = {"EXT", "OES", "KHR", "NV", "APPLE", "QCOM", "IMG", "ARB", "ANGLE", "INTEL",
                                            "AMD"};
    const size_t length = std::strlen(name);
    for (const char* suffix : kSuffixes)
    {
        const size_t n = std::strlen(suffix);
        // The name must be longer than the suffix, so a bare "OES" does not count. For
        // "glMapBufferOES", 14 characters long, the comparison starts at offset 11.
        if (length > n && std::strcmp(name + length - n, suffix) == 0)
            return true;
    }
    return false;
}

// Whole-name test over a blank-separated list.
bool ListHasName(const char* list, const char* name)
{
    const size_t length = std::strlen(name);
    // An empty name has to be refused here, because strstr finds it at each position.
    if (list == nullptr || length == 0)
        return false;
    // A hit inside a longer name does not end the search. It resumes one character further on, so
    // the whole name is still found later in the list.
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name))
    {
        // The test for the list's start comes first, since at[-1] would otherwise read before the
        // string. Reading at[length] below stays in bounds: after a match it is at worst the
        // terminator.
        const bool starts = at == list || at[-1] == ' ';
        const char end = at[length];
        if (starts && (end == '\0' || end == ' '))
            return true;
    }
    return false;
}

// Indexed by the engine's compare function. Both 0 and 8 mean always, and 2 is GL_LESS, the same
// numbering the alpha test of the fixed-function shader follows.
const GLenum kCompare[] = {GL_ALWAYS, GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                           GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
// Entries 3 and 4 stop at the ends of the stencil range, while 6 and 7 wrap around.
const GLenum kStencilOps[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
// The order is the engine's, not GL's, so entries must not be sorted: ordinary transparency is
// source factor 5 and destination factor 10.
const GLenum kBlendFactors[] = {GL_ZERO,           GL_ONE,          GL_DST_COLOR,           GL_SRC_COLOR,
                                GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR, GL_DST_ALPHA,
                                GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE, GL_ONE_MINUS_SRC_ALPHA};
// Fifteen entries for the blend operations 21 to 35. The values have gaps, 0x929C being followed
// by 0x929E, so they cannot be computed from the operation number.
const GLenum kAdvancedBlend[] = {0x9294, 0x9295, 0x9296, 0x9297, 0x9298, 0x9299, 0x929A, 0x929B,
                                 0x929C, 0x929E, 0x92A0, 0x92AD, 0x92AE, 0x92AF, 0x92B0};
// kStageNames uses the same order, and TranslateGLShaderStage searches this table backwards, so a
// new stage has to go in at the same index in both.
const GLenum kStages[] = {GL_VERTEX_SHADER,   GL_TESS_CONTROL_SHADER, GL_TESS_EVALUATION_SHADER,
                          GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER,     GL_COMPUTE_SHADER};
const char* const kStageNames[] = {"vertex shader",
                                   "tessellation control shader",
                                   "tessellation evaluation shader",
                                   "geometry evaluation shader",
                                   "fragment evaluation shader",
                                   "compute evaluation shader"};
// Index 2 has no GL mode here. Its entry keeps the later ones in place, so that 3 still gives
// GL_LINES.
const GLenum kTopologies[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, kGLInvalidEnum, GL_LINES, GL_LINE_STRIP, GL_POINTS};
// The position is the switch code taken by GetSwitchEnum. If kGLSwitchCount grew without a new
// entry, the added slot would be 0 and not kGLInvalidEnum.
const GLenum kSwitches[kGLSwitchCount] = {
    GL_BLEND,           GL_COLOR_LOGIC_OP,        GL_CULL_FACE,         GL_DEBUG_OUTPUT,
    GL_DEBUG_OUTPUT_SYNCHRONOUS, GL_DEPTH_CLAMP,  GL_DEPTH_TEST,        GL_DITHER,
    GL_FRAMEBUFFER_SRGB, GL_LINE_SMOOTH,          GL_MULTISAMPLE,       GL_POLYGON_OFFSET_FILL,
    GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT, GL_POLYGON_SMOOTH, GL_PRIMITIVE_RESTART,
    GL_PRIMITIVE_RESTART_FIXED_INDEX, GL_RASTERIZER_DISCARD, GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_ALPHA_TO_ONE,
    GL_SAMPLE_COVERAGE, GL_SAMPLE_SHADING,        GL_SAMPLE_MASK,       GL_SCISSOR_TEST,
    GL_STENCIL_TEST,    GL_TEXTURE_CUBE_MAP_SEAMLESS, GL_PROGRAM_POINT_SIZE, GL_ALPHA_TEST};
const GLenum kBufferTargets[kGLBufferTargetCount] = {
    GL_ELEMENT_ARRAY_BUFFER, GL_ARRAY_BUFFER,        GL_COPY_WRITE_BUFFER,     GL_COPY_READ_BUFFER,
    GL_PIXEL_PACK_BUFFER,    GL_PIXEL_UNPACK_BUFFER, GL_DISPATCH_INDIRECT_BUFFER, GL_DRAW_INDIRECT_BUFFER,
    GL_PARAMETER_BUFFER,     GL_QUERY_BUFFER,        GL_UNIFORM_BUFFER,        GL_TRANSFORM_FEEDBACK_BUFFER,
    GL_SHADER_STORAGE_BUFFER, GL_ATOMIC_COUNTER_BUFFER};
// The index is not the bit number: 0x10 is absent, so index 4 gives 0x20.
const GLbitfield kBarriers[] = {0x1, 0x2, 0x4, 0x8, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000};

// The sign is tested before the cast, which would turn a negative index into a huge one. The
// fallback covers indexes outside the table; an invalid entry inside it is returned as it stands.
template<class T, size_t N>
T Lookup(const T (&table)[N], int index, T fallback)
{
    return index >= 0 && static_cast<size_t>(index) < N ? table[index] : fallback;
}
}

// Looks in the libraries already loaded into the process first, and asks EGL just for names with a
// vendor suffix. A null or unknown name gives null, and the loading code relies on that to try its
// next candidate.
void* GetGLProcAddress(const char* name)
{
    static void* s_Process = nullptr;
    static std::once_flag s_Once;
    // A null path opens the process itself. call_once makes the first use work from several
    // threads, and the handle is kept for the life of the process.
    std::call_once(s_Once, [] { s_Process = dlopen(nullptr, RTLD_LAZY | RTLD_LOCAL); });
    if (name == nullptr)
        return nullptr;
    void* address = s_Process != nullptr ? dlsym(s_Process, name) : nullptr;
    // EGL may return a non-null stub even for a function the driver lacks. Limiting it to suffixed
    // names lets a missing core function stay null.
    if (address == nullptr && HasVendorSuffix(name))
        address = reinterpret_cast<void*>(eglGetProcAddress(name));
    return address;
}

GLApi* GetCurrentGLApi()
{
    return g_CurrentGLApi;
}

void SetCurrentGLApi(GLApi* api)
{
    g_CurrentGLApi = api;
}

// Starts the binding records at values that stand for "unknown". Zero would not do, since 0 is
// itself a valid binding in GL, meaning that nothing is bound.
GLApi::GLApi()
{
    for (GLuint& buffer : m_Buffers)
        buffer = kGLNoObject;
    // Filling each byte with 0xFF makes a 32-bit name read as 0xFFFFFFFF.
    std::memset(m_UniformBuffers, 0xFF, sizeof(m_UniformBuffers));
    std::memset(m_TransformFeedbackBuffers, 0xFF, sizeof(m_TransformFeedbackBuffers));
    std::memset(m_StorageBuffers, 0xFF, sizeof(m_StorageBuffers));
    std::memset(m_AtomicCounterBuffers, 0xFF, sizeof(m_AtomicCounterBuffers));
    std::memset(m_Samplers, 0xFF, sizeof(m_Samplers));
    m_Stencil = GLStencilRecord();
    for (GLenum& target : m_FramebufferTargets)
        target = GL_FRAMEBUFFER;
    for (GLenum& target : m_TextureTargets)
        target = GL_TEXTURE_2D;
    for (GLenum& type : m_VertexTypes)
        type = GL_FLOAT;
    // The tables get usable defaults here, so a lookup made before Init still returns a GL value;
    // BuildTranslation later writes the real rows.
    std::memcpy(m_BufferTargets, kBufferTargets, sizeof(m_BufferTargets));
    for (GLenum& kind : m_ObjectKinds)
        kind = 0;
}

// The order of steps matters: loading reads m_Level, the version query and the extension test need
// loaded entry points, and BuildTranslation reads the capabilities that detection has filled in.
void GLApi::Init(int level, int maxLevel)
{
    m_NativeContext = orvex::gfx::EAGLContext::GetCurrentContext();
    SetCurrentGLApi(this);
    m_Level = level;
    m_MaxLevel = maxLevel;
    LoadEntryPoints();
    // ES 2.0 has no query for the major and minor version, so 20 is assumed there. Other levels
    // ask the driver: 3 and 1 become 31.
    m_Version = 20;
    if (level != kGLES20 && glGetIntegerv != nullptr)
    {
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        m_Version = major * 10 + minor;
    }
    m_HasDirectStateAccess = HasExtension("GL_EXT_direct_state_access");
    m_NamedObjects = false;
    // Both pointers refer to the shared capabilities object, not to a copy. They have to be set
    // before BuildTranslation and the label functions, which dereference them without a test.
    m_Caps = &GetGraphicsCaps();
    m_CapsGLES = &GetGraphicsCaps().gles;
    DetectGraphicsCapsGLES(*this);
    // The copy-write binding point is not used by drawing, so an upload through it leaves the
    // array buffer binding alone. Without copy buffers the array binding has to serve.
    m_UploadTarget = m_CapsGLES->hasCopyBuffer ? kGLCopyWriteBuffer : kGLArrayBuffer;
    BuildTranslation();
    DetectTextureFormatsGLES(*this);
}

// A maximum equal to the last level of either family means no limit, so the real level is
// returned. Any other maximum is returned as it is, without a comparison with m_Level.
int GLApi::GetEffectiveLevel() const
{
    if (m_MaxLevel == kGLESLast || m_MaxLevel == kGLCoreLast)
        return m_Level;
    return m_MaxLevel;
}

// ---- entry points

void GLApi::LoadEntryPoints()
{
    // A slot filled from a name; `fill` only when the slot is still empty.
    auto load = [](auto& slot, const char* name) {
        // load overwrites the slot even when the lookup gives null, so a failed name erases what
        // was there. fill keeps the first address found, which makes the order of fill calls an
        // order of preference.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(GetGLProcAddress(name));
    };
    auto fill = [&load](auto& slot, const char* name) {
        if (slot == nullptr)
            load(slot, name);
    };
    *static_cast<GLEntryPoints*>(this) = GLEntryPoints();
    // The slots have just been reset to their defaults, so a second Init at a lower level keeps no
    // function of the earlier one.
    const int level = m_Level;
    // glGetString first: the extension tests below read it.
    load(glGetString, "glGetString");
    load(glGetIntegerv, "glGetIntegerv");
// The macro makes the slot's name and the looked-up string from one token, so the two cannot drift
// apart. Names that differ from their slot go through load or fill directly.
#define ORVEX_GL_LOAD(name) load(name, #name)
    ORVEX_GL_LOAD(glActiveTexture); ORVEX_GL_LOAD(glAttachShader); ORVEX_GL_LOAD(glBindAttribLocation);
    ORVEX_GL_LOAD(glBindBuffer); ORVEX_GL_LOAD(glBindFramebuffer); ORVEX_GL_LOAD(glBindRenderbuffer);
    ORVEX_GL_LOAD(glBindTexture); ORVEX_GL_LOAD(glBlendEquation); ORVEX_GL_LOAD(glBlendEquationSeparate);
    ORVEX_GL_LOAD(glBlendFuncSeparate); ORVEX_GL_LOAD(glBufferData); ORVEX_GL_LOAD(glBufferSubData);
    ORVEX_GL_LOAD(glCheckFramebufferStatus); ORVEX_GL_LOAD(glClear); ORVEX_GL_LOAD(glClearColor);
    ORVEX_GL_LOAD(glClearDepthf); ORVEX_GL_LOAD(glClearStencil); ORVEX_GL_LOAD(glColorMask);
    ORVEX_GL_LOAD(glCompileShader); ORVEX_GL_LOAD(glCompressedTexImage2D); ORVEX_GL_LOAD(glCompressedTexSubImage2D);
    ORVEX_GL_LOAD(glCopyTexImage2D); ORVEX_GL_LOAD(glCopyTexSubImage2D); ORVEX_GL_LOAD(glCreateProgram);
    ORVEX_GL_LOAD(glCreateShader); ORVEX_GL_LOAD(glCullFace); ORVEX_GL_LOAD(glDeleteBuffers);
    ORVEX_GL_LOAD(glDeleteFramebuffers); ORVEX_GL_LOAD(glDeleteProgram); ORVEX_GL_LOAD(glDeleteRenderbuffers);
    ORVEX_GL_LOAD(glDeleteShader); ORVEX_GL_LOAD(glDeleteTextures); ORVEX_GL_LOAD(glDepthFunc);
    ORVEX_GL_LOAD(glDepthMask); ORVEX_GL_LOAD(glDisable); ORVEX_GL_LOAD(glDisableVertexAttribArray);
    ORVEX_GL_LOAD(glDrawArrays); ORVEX_GL_LOAD(glDrawElements); ORVEX_GL_LOAD(glIsEnabled);
    ORVEX_GL_LOAD(glEnable); ORVEX_GL_LOAD(glEnableVertexAttribArray); ORVEX_GL_LOAD(glFinish);
    ORVEX_GL_LOAD(glFlush); ORVEX_GL_LOAD(glFramebufferRenderbuffer); ORVEX_GL_LOAD(glFramebufferTexture2D);
    ORVEX_GL_LOAD(glFrontFace); ORVEX_GL_LOAD(glGenBuffers); ORVEX_GL_LOAD(glGenerateMipmap);
    ORVEX_GL_LOAD(glGenFramebuffers); ORVEX_GL_LOAD(glGenRenderbuffers); ORVEX_GL_LOAD(glGenTextures);
    ORVEX_GL_LOAD(glGetActiveAttrib); ORVEX_GL_LOAD(glGetActiveUniform); ORVEX_GL_LOAD(glGetAttribLocation);
    ORVEX_GL_LOAD(glGetError); ORVEX_GL_LOAD(glGetFramebufferAttachmentParameteriv);
    ORVEX_GL_LOAD(glGetProgramiv); ORVEX_GL_LOAD(glGetProgramInfoLog); ORVEX_GL_LOAD(glValidateProgram);
    ORVEX_GL_LOAD(glGetShaderiv); ORVEX_GL_LOAD(glGetShaderSource); ORVEX_GL_LOAD(glGetShaderInfoLog);
    ORVEX_GL_LOAD(glGetTexParameteriv); ORVEX_GL_LOAD(glGetUniformiv); ORVEX_GL_LOAD(glGetUniformLocation);
    ORVEX_GL_LOAD(glGetVertexAttribfv); ORVEX_GL_LOAD(glGetVertexAttribiv); ORVEX_GL_LOAD(glGetVertexAttribPointerv);
    ORVEX_GL_LOAD(glLinkProgram); ORVEX_GL_LOAD(glPixelStorei); ORVEX_GL_LOAD(glPolygonOffset);
    ORVEX_GL_LOAD(glReadPixels); ORVEX_GL_LOAD(glRenderbufferStorage); ORVEX_GL_LOAD(glScissor);
    ORVEX_GL_LOAD(glShaderSource); ORVEX_GL_LOAD(glStencilFunc); ORVEX_GL_LOAD(glStencilFuncSeparate);
    ORVEX_GL_LOAD(glStencilMask); ORVEX_GL_LOAD(glStencilOp); ORVEX_GL_LOAD(glStencilOpSeparate);
    ORVEX_GL_LOAD(glTexImage2D); ORVEX_GL_LOAD(glTexParameteri); ORVEX_GL_LOAD(glTexSubImage2D);
    ORVEX_GL_LOAD(glUniform1fv); ORVEX_GL_LOAD(glUniform1i); ORVEX_GL_LOAD(glUniform1iv);
    ORVEX_GL_LOAD(glUniform2fv); ORVEX_GL_LOAD(glUniform2iv); ORVEX_GL_LOAD(glUniform3fv);
    ORVEX_GL_LOAD(glUniform3iv); ORVEX_GL_LOAD(glUniform4fv); ORVEX_GL_LOAD(glUniform4iv);
    ORVEX_GL_LOAD(glUniformMatrix3fv); ORVEX_GL_LOAD(glUniformMatrix4fv); ORVEX_GL_LOAD(glUseProgram);
    ORVEX_GL_LOAD(glVertexAttrib4f); ORVEX_GL_LOAD(glVertexAttribPointer); ORVEX_GL_LOAD(glViewport);
    // Desktop core levels are numbered above the ES ones, so these tests with >= admit them as
    // well.
    if (level >= kGLES30)
    {
        ORVEX_GL_LOAD(glGenQueries); ORVEX_GL_LOAD(glDeleteQueries); ORVEX_GL_LOAD(glBeginQuery);
        ORVEX_GL_LOAD(glEndQuery); ORVEX_GL_LOAD(glGetQueryObjectuiv); ORVEX_GL_LOAD(glBindVertexArray);
        ORVEX_GL_LOAD(glDeleteVertexArrays); ORVEX_GL_LOAD(glGenVertexArrays); ORVEX_GL_LOAD(glBeginTransformFeedback);
        ORVEX_GL_LOAD(glEndTransformFeedback); ORVEX_GL_LOAD(glTransformFeedbackVaryings);
        ORVEX_GL_LOAD(glBindTransformFeedback); ORVEX_GL_LOAD(glDeleteTransformFeedbacks);
        ORVEX_GL_LOAD(glGenTransformFeedbacks); ORVEX_GL_LOAD(glTexImage3D); ORVEX_GL_LOAD(glTexSubImage3D);
        ORVEX_GL_LOAD(glTexStorage2D); ORVEX_GL_LOAD(glTexStorage3D); ORVEX_GL_LOAD(glBlitFramebuffer);
        ORVEX_GL_LOAD(glRenderbufferStorageMultisample); ORVEX_GL_LOAD(glGetStringi); ORVEX_GL_LOAD(glGetIntegeri_v);
        ORVEX_GL_LOAD(glMapBufferRange); ORVEX_GL_LOAD(glUnmapBuffer); ORVEX_GL_LOAD(glFlushMappedBufferRange);
        ORVEX_GL_LOAD(glInvalidateFramebuffer); ORVEX_GL_LOAD(glDrawArraysInstanced);
        ORVEX_GL_LOAD(glDrawElementsInstanced); ORVEX_GL_LOAD(glCopyBufferSubData); ORVEX_GL_LOAD(glDrawBuffers);
        ORVEX_GL_LOAD(glReadBuffer); ORVEX_GL_LOAD(glBindBufferBase); ORVEX_GL_LOAD(glGetActiveUniformsiv);
        ORVEX_GL_LOAD(glGetUniformBlockIndex); ORVEX_GL_LOAD(glGetActiveUniformBlockiv);
        ORVEX_GL_LOAD(glGetActiveUniformBlockName); ORVEX_GL_LOAD(glUniformBlockBinding);
        ORVEX_GL_LOAD(glVertexAttribIPointer); ORVEX_GL_LOAD(glGetProgramBinary); ORVEX_GL_LOAD(glProgramBinary);
        ORVEX_GL_LOAD(glGenSamplers); ORVEX_GL_LOAD(glDeleteSamplers); ORVEX_GL_LOAD(glBindSampler);
        ORVEX_GL_LOAD(glSamplerParameteri); ORVEX_GL_LOAD(glGetInternalformativ);
    }
    if (level >= kGLES31)
    {
        ORVEX_GL_LOAD(glProgramUniform1fv); ORVEX_GL_LOAD(glProgramUniform1iv); ORVEX_GL_LOAD(glProgramUniform2fv);
        ORVEX_GL_LOAD(glProgramUniform2iv); ORVEX_GL_LOAD(glProgramUniform3fv); ORVEX_GL_LOAD(glProgramUniform3iv);
        ORVEX_GL_LOAD(glProgramUniform4fv); ORVEX_GL_LOAD(glProgramUniform4iv);
        ORVEX_GL_LOAD(glProgramUniformMatrix2fv); ORVEX_GL_LOAD(glProgramUniformMatrix3fv);
        ORVEX_GL_LOAD(glProgramUniformMatrix4fv); ORVEX_GL_LOAD(glProgramUniformMatrix2x3fv);
        ORVEX_GL_LOAD(glProgramUniformMatrix3x2fv); ORVEX_GL_LOAD(glProgramUniformMatrix2x4fv);
        ORVEX_GL_LOAD(glProgramUniformMatrix4x2fv); ORVEX_GL_LOAD(glProgramUniformMatrix3x4fv);
        ORVEX_GL_LOAD(glProgramUniformMatrix4x3fv); ORVEX_GL_LOAD(glProgramUniform1uiv);
        ORVEX_GL_LOAD(glProgramUniform2uiv); ORVEX_GL_LOAD(glProgramUniform3uiv); ORVEX_GL_LOAD(glProgramUniform4uiv);
        ORVEX_GL_LOAD(glBindImageTexture); ORVEX_GL_LOAD(glDispatchCompute); ORVEX_GL_LOAD(glGetProgramInterfaceiv);
        ORVEX_GL_LOAD(glGetProgramResourceName); ORVEX_GL_LOAD(glGetProgramResourceiv);
        ORVEX_GL_LOAD(glDrawArraysIndirect);
    }
    if (level >= kGLES31AEP)
    {
        ORVEX_GL_LOAD(glTexStorage2DMultisample);
        // The core name is preferred, then EXT, then OES; the functions take the same arguments,
        // so callers need not know which one was found.
        load(glPatchParameteri, "glPatchParameteri");
        fill(glPatchParameteri, "glPatchParameteriEXT");
        fill(glPatchParameteri, "glPatchParameteriOES");
        load(glPatchParameterfv, "glPatchParameterfv");
        fill(glPatchParameterfv, "glPatchParameterfvEXT");
        fill(glPatchParameterfv, "glPatchParameterfvOES");
    }
    // Two ranges are needed because a plain >= kGLES31 would also admit the core levels below
    // kGLCore43.
    if ((level >= kGLES31 && level <= kGLESLast) || (level >= kGLCore43 && level <= kGLCoreLast))
        ORVEX_GL_LOAD(glMemoryBarrier);
    if (level >= kGLCoreFirst)
    {
        ORVEX_GL_LOAD(glDrawBuffer);
        ORVEX_GL_LOAD(glPolygonMode);
        ORVEX_GL_LOAD(glDrawElementsInstancedBaseVertex);
    }
#undef ORVEX_GL_LOAD
    // Extensions, each only when listed.
    if (HasExtension("GL_EXT_multisampled_render_to_texture"))
    {
        // This replaces the core function loaded above for ES 3. The order of these blocks
        // matters: if the APPLE extension is listed too, its version takes the slot next.
        load(glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleEXT");
        load(glFramebufferTexture2DMultisample, "glFramebufferTexture2DMultisampleEXT");
    }
    if (HasExtension("GL_APPLE_framebuffer_multisample"))
    {
        load(glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleAPPLE");
        load(glResolveMultisampleFramebufferAPPLE, "glResolveMultisampleFramebufferAPPLE");
    }
    // Multisampled storage needs a blit to resolve it, so both extensions are required. The level
    // test keeps the core function in place on ES 3.
    if (level == kGLES20 && HasExtension("GL_NV_framebuffer_multisample") && HasExtension("GL_NV_framebuffer_blit"))
        load(glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleNV");
    if (HasExtension("GL_QCOM_alpha_test"))
        load(glAlphaFuncQCOM, "glAlphaFuncQCOM");
    if (HasExtension("GL_KHR_debug"))
    {
        // The extension defines its functions with a KHR suffix on ES and without one on desktop
        // GL.
        const bool es = level <= kGLESLast;
        load(glDebugMessageControl, es ? "glDebugMessageControlKHR" : "glDebugMessageControl");
        load(glDebugMessageCallback, es ? "glDebugMessageCallbackKHR" : "glDebugMessageCallback");
        load(glDebugMessageInsert, es ? "glDebugMessageInsertKHR" : "glDebugMessageInsert");
        load(glObjectLabel, es ? "glObjectLabelKHR" : "glObjectLabel");
        load(glGetObjectLabel, es ? "glGetObjectLabelKHR" : "glGetObjectLabel");
        load(glPushDebugGroup, es ? "glPushDebugGroupKHR" : "glPushDebugGroup");
        load(glPopDebugGroup, es ? "glPopDebugGroupKHR" : "glPopDebugGroup");
    }
    // If either function is missing, both are taken from the ARB extension, so control and
    // callback come from the same source.
    if ((glDebugMessageControl == nullptr || glDebugMessageCallback == nullptr) &&
        HasExtension("GL_ARB_debug_output"))
    {
        load(glDebugMessageControl, "glDebugMessageControlARB");
        load(glDebugMessageCallback, "glDebugMessageCallbackARB");
    }
    if (HasExtension("GL_EXT_debug_marker"))
    {
        load(glPushGroupMarker, "glPushGroupMarkerEXT");
        load(glPopGroupMarker, "glPopGroupMarkerEXT");
    }
    if (HasExtension("GL_EXT_debug_label"))
    {
        // These have their own slots, apart from glObjectLabel and glGetObjectLabel.
        // SetObjectLabel and GetObjectLabel below call this pair.
        load(glLabelObject, "glLabelObjectEXT");
        load(glGetObjectLabelEXT, "glGetObjectLabelEXT");
    }
    // Limited to ES 2.0 because load overwrites: at higher levels it would replace core functions
    // with suffixed ones.
    if (level == kGLES20)
    {
        if (HasExtension("GL_OES_texture_3D"))
        {
            fill(glTexImage3D, "glTexImage3DOES");
            fill(glTexSubImage3D, "glTexSubImage3DOES");
        }
        if (HasExtension("GL_OES_vertex_array_object"))
        {
            load(glBindVertexArray, "glBindVertexArrayOES");
            load(glDeleteVertexArrays, "glDeleteVertexArraysOES");
            load(glGenVertexArrays, "glGenVertexArraysOES");
        }
        if (HasExtension("GL_EXT_disjoint_timer_query"))
            load(glGenQueries, "glGenQueriesEXT");
        if (HasExtension("GL_NV_draw_buffers"))
            load(glDrawBuffers, "glDrawBuffersNV");
        if (HasExtension("GL_OES_mapbuffer"))
        {
            load(glMapBuffer, "glMapBufferOES");
            load(glUnmapBuffer, "glUnmapBufferOES");
        }
        if (HasExtension("GL_EXT_map_buffer_range"))
        {
            load(glMapBufferRange, "glMapBufferRangeEXT");
            load(glFlushMappedBufferRange, "glFlushMappedBufferRangeEXT");
            // Unmapping is taken from the older map-buffer function if it resolves; the EXT name
            // is tried after that.
            load(glUnmapBuffer, "glUnmapBufferOES");
            fill(glUnmapBuffer, "glUnmapBufferEXT");
        }
    }
    if (level <= kGLESLast)
    {
        if (HasExtension("GL_EXT_draw_elements_base_vertex"))
            load(glDrawElementsInstancedBaseVertex, "glDrawElementsInstancedBaseVertexEXT");
        // When both extensions are listed, the OES function wins because it is loaded last.
        if (HasExtension("GL_OES_draw_elements_base_vertex"))
            load(glDrawElementsInstancedBaseVertex, "glDrawElementsInstancedBaseVertexOES");
    }
    // Every level.
    load(glQueryCounter, "glQueryCounter");
    // From here on no extension is tested, so a non-null slot shows merely that the name resolved,
    // not that the driver lists the feature.
    fill(glQueryCounter, "glQueryCounterEXT");
    fill(glQueryCounter, "glQueryCounterNV");
    load(glGetQueryObjectui64v, "glGetQueryObjectui64v");
    fill(glGetQueryObjectui64v, "glGetQueryObjectui64vEXT");
    fill(glGetQueryObjectui64v, "glGetQueryObjectui64vNV");
    load(glBlendBarrier, "glBlendBarrierKHR");
    fill(glBlendBarrier, "glBlendBarrierNV");
    // Fallbacks into slots still empty.
    fill(glGenQueries, "glGenQueriesEXT");
    // On ES 2.0 these supply the rest of the query functions; at higher levels the slots already
    // filled are left alone.
    fill(glDeleteQueries, "glDeleteQueriesEXT");
    fill(glBeginQuery, "glBeginQueryEXT");
    fill(glEndQuery, "glEndQueryEXT");
    fill(glGetQueryObjectuiv, "glGetQueryObjectuivEXT");
    fill(glGetProgramBinary, "glGetProgramBinaryOES");
    fill(glProgramBinary, "glProgramBinaryOES");
    fill(glMapBuffer, "glMapBufferOES");
    fill(glMapBufferRange, "glMapBufferRangeEXT");
    fill(glFlushMappedBufferRange, "glFlushMappedBufferRangeEXT");
    fill(glUnmapBuffer, "glUnmapBufferOES");
    fill(glDrawBuffers, "glDrawBuffersNV");
    fill(glReadBuffer, "glReadBufferNV");
    // The older discard call takes the same target, count and attachment list, so it can stand in
    // for invalidation.
    fill(glInvalidateFramebuffer, "glDiscardFramebufferEXT");
    fill(glBlitFramebuffer, "glBlitFramebufferNV");
    // An empty slot tries the EXT name first and the plain name after it, since a driver may
    // export either.
    fill(glTexStorage2D, "glTexStorage2DEXT");
    fill(glTexStorage2D, "glTexStorage2D");
    fill(glTexStorage3D, "glTexStorage3DEXT");
    fill(glTexStorage3D, "glTexStorage3D");
}

// ---- translation

void GLApi::BuildTranslation()
{
    const GraphicsCapsGLES& gles = *m_CapsGLES;
    const GraphicsCaps& caps = *m_Caps;
    const int level = m_Level;
    // Rows of this initialisation's level and capabilities: a later device
    // at another level gets its own.
    const bool separate = gles.hasBlitOrAppleMultisample;
    // Separate draw and read targets exist only with a blit or the APPLE resolve. Without them
    // both rows name the single GL_FRAMEBUFFER binding, so binding one also changes the other.
    m_FramebufferTargets[0] = separate ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER;
    m_FramebufferTargets[1] = separate ? GL_READ_FRAMEBUFFER : GL_FRAMEBUFFER;
    m_TextureTargets[0] = m_TextureTargets[1] = GL_TEXTURE_2D;
    m_TextureTargets[2] = GL_TEXTURE_2D;
    // Without 3D support the row is marked invalid, so a caller can tell that dimension 3 is
    // unavailable. Dimensions 0 to 2 all map to 2D.
    m_TextureTargets[3] = caps.has3DTextures ? GLenum(GL_TEXTURE_3D) : GLenum(kGLInvalidEnum);
    m_TextureTargets[4] = GL_TEXTURE_CUBE_MAP;
    m_VertexTypes[0] = GL_FLOAT;
    // The ES 2.0 extension and the core version give half floats different enum values, so using
    // the wrong one makes the driver reject the attribute.
    m_VertexTypes[1] = level == kGLES20 ? GL_HALF_FLOAT_OES : GL_HALF_FLOAT;
    m_VertexTypes[2] = GL_UNSIGNED_BYTE;
    m_VertexTypes[3] = GL_BYTE;
    m_VertexTypes[4] = GL_UNSIGNED_INT;
    // The order is the engine's object kind, as indexed by GetObjectKind for the label calls.
    const GLenum kinds[kGLObjectKindCount] = {0x9151, 0x8B48, 0x8B40, 0x9154, 0x9153, 0x8A4F,
                                              0x8E22, 0x82E6, 0x1702, 0x8D41, 0x8D40};
    std::memcpy(m_ObjectKinds, kinds, sizeof(kinds));
    std::memcpy(m_BufferTargets, kBufferTargets, sizeof(m_BufferTargets));
}

// A function outside the table gives GL_ALWAYS, so a bad index lets everything pass instead of
// raising a GL error.
GLenum GLApi::TranslateCompare(int function) const
{
    return Lookup(kCompare, function, GLenum(GL_ALWAYS));
}

GLenum GLApi::TranslateStencilOp(int operation) const
{
    return Lookup(kStencilOps, operation, GLenum(GL_KEEP));
}

GLenum GLApi::TranslateBlendFactor(int factor) const
{
    return Lookup(kBlendFactors, factor, GLenum(GL_ONE));
}

GLenum GLApi::TranslateBlendOp(int operation) const
{
    static const GLenum kBasic[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    if (operation >= 0 && operation <= 4)
        return kBasic[operation];
    // Operation 22 becomes index 1 and gives 0x9295. Values from 5 to 20, negative ones and those
    // above 35 fall through to the invalid result.
    if (operation >= 21 && operation <= 35)
        return kAdvancedBlend[operation - 21];
    return kGLInvalidEnum;  // the logical operations
}

GLenum GLApi::TranslateShaderStage(int stage) const
{
    return Lookup(kStages, stage, GLenum(kGLInvalidEnum));
}

// The reverse of TranslateShaderStage. An unknown enum gives kGLInvalidEnum cast to int, not -1,
// so callers have to compare with that value.
int GLApi::TranslateGLShaderStage(GLenum stage) const
{
    for (int i = 0; i < kGLStageCount; ++i)
        if (kStages[i] == stage)
            return i;
    return static_cast<int>(kGLInvalidEnum);
}

const char* GLApi::GetShaderStageName(int stage)
{
    return Lookup(kStageNames, stage, static_cast<const char*>(""));
}

GLenum GLApi::TranslateTopology(int topology) const
{
    return Lookup(kTopologies, topology, GLenum(kGLInvalidEnum));
}

// Filter 2 blends between mipmap levels, so it has no counterpart without mipmaps and gives
// kGLInvalidEnum there. With mipmaps, an unknown filter falls back to that same trilinear mode.
GLenum GLApi::TranslateMinFilter(int filter, bool mipmaps) const
{
    static const GLenum kPlain[] = {GL_NEAREST, GL_LINEAR, kGLInvalidEnum};
    static const GLenum kMipmapped[] = {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR};
    return mipmaps ? Lookup(kMipmapped, filter, GLenum(GL_LINEAR_MIPMAP_LINEAR))
                   : Lookup(kPlain, filter, GLenum(kGLInvalidEnum));
}

GLenum GLApi::TranslateMagFilter(int filter) const
{
    // Magnification never uses mipmaps, so filter 2 becomes plain GL_LINEAR.
    static const GLenum kMagnify[] = {GL_NEAREST, GL_LINEAR, GL_LINEAR};
    return Lookup(kMagnify, filter, GLenum(GL_LINEAR));
}

GLenum GLApi::TranslateWrap(int wrap) const
{
    return wrap == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
}

GLbitfield GLApi::TranslateBufferBits(int set) const
{
    // Set 3 joins colour and depth but leaves stencil out. An unknown set gives 0, which selects
    // no buffer.
    static const GLbitfield kBits[] = {GL_COLOR_BUFFER_BIT, GL_DEPTH_BUFFER_BIT, GL_STENCIL_BUFFER_BIT,
                                       GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT};
    return Lookup(kBits, set, GLbitfield(0));
}

GLbitfield GLApi::TranslateBarrier(int kind) const
{
    return Lookup(kBarriers, kind, GLbitfield(0));
}

// Packs a vertex attribute into seven bits: kind in bits 0 and 1, components minus one in bits 2
// and 3, type from bit 4 up. Kind 1 with 3 components of type 2 gives 1 | 8 | 0x30 = 0x39.
uint8_t GLApi::AttributeKeyBits(int kind, int components, int type) const
{
    static const uint8_t kTypeBits[] = {0x00, 0x10, 0x30, 0x20, 0x40};
    const uint8_t kindBits = static_cast<uint8_t>(kind & 3);
    // Components must be 1 to 4; the mask would make 5 look the same as 1. An unknown type
    // likewise shares its bits with type 0.
    const uint8_t countBits = static_cast<uint8_t>(((components - 1) & 3) << 2);
    return static_cast<uint8_t>(kindBits | countBits | Lookup(kTypeBits, type, uint8_t(0)));
}

GLenum GLApi::GetTextureTarget(int dimension) const
{
    // The bound matches the five rows written by BuildTranslation, so a new dimension needs a
    // change in both places.
    return dimension >= 0 && dimension <= 4 ? m_TextureTargets[dimension] : kGLInvalidEnum;
}

GLenum GLApi::GetVertexType(int type) const
{
    return type >= 0 && type <= 4 ? m_VertexTypes[type] : kGLInvalidEnum;
}

GLenum GLApi::GetBufferTarget(int target) const
{
    return target >= 0 && target < kGLBufferTargetCount ? m_BufferTargets[target] : kGLInvalidEnum;
}

GLenum GLApi::GetObjectKind(int kind) const
{
    return kind >= 0 && kind < kGLObjectKindCount ? m_ObjectKinds[kind] : kGLInvalidEnum;
}

GLenum GLApi::GetSwitchEnum(int code)
{
    return Lookup(kSwitches, code, GLenum(kGLInvalidEnum));
}

// ---- extensions and strings

// Whole names: a name that only begins a longer one ("GL_EXT_sRGB" in a list
// holding "GL_EXT_sRGB_write_control") is not the extension, and taking it
// for one would switch on formats the driver refuses.
bool GLApi::HasExtension(const char* name) const
{
    // The no-extensions argument makes each test fail, which also leaves the extension-only slots
    // unloaded. glGetString must be loaded first, or the answer is false for any name.
    if (name == nullptr || glGetString == nullptr || HasARGV("no-extensions"))
        return false;
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return ListHasName(list, name);
}

std::string GLApi::GetExtensionList() const
{
    std::string list;
    // ES 2.0 offers one blank-separated string, while later versions list the names by index. The
    // effective level decides, so a capped device takes the ES 2.0 path. The no-extensions
    // argument is not consulted here.
    if (GetEffectiveLevel() == kGLES20 || glGetStringi == nullptr)
    {
        const GLubyte* text = glGetString != nullptr ? glGetString(GL_EXTENSIONS) : nullptr;
        if (text != nullptr)
            list = reinterpret_cast<const char*>(text);
        return list;
    }
    // The count starts at 0, so a query that fails without writing to it gives an empty list.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (name == nullptr)
            continue;
        // The blank goes before each name, so a list built this way starts with one.
        list += ' ';
        list += reinterpret_cast<const char*>(name);
    }
    return list;
}

std::string GLApi::GetDriverString(int index) const
{
    // The GL enums are consecutive: index 0 is the vendor, 1 the renderer and 2 the version. A
    // null answer becomes an empty string, since building a std::string from null is undefined.
    const GLubyte* text = glGetString != nullptr ? glGetString(static_cast<GLenum>(GL_VENDOR + index)) : nullptr;
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// ---- labels

void GLApi::SetObjectLabel(int kind, GLuint name, const char* label)
{
    // Init must have run, because m_CapsGLES is set there. Without label support the call does
    // nothing, so callers need no check of their own.
    if (!m_CapsGLES->hasDebugLabel || glLabelObject == nullptr || label == nullptr)
        return;
    // A length of 0 tells the extension that the label ends with a null character.
    glLabelObject(GetObjectKind(kind), name, 0, label);
}

void GLApi::GetObjectLabel(int kind, GLuint name, GLsizei length, char* buffer)
{
    if (!m_CapsGLES->hasDebugLabel || glGetObjectLabelEXT == nullptr || buffer == nullptr || length <= 0)
        return;
    // The buffer is terminated first, so it holds a valid string even if the driver writes
    // nothing. After the early return above it is left untouched.
    buffer[0] = '\0';
    glGetObjectLabelEXT(GetObjectKind(kind), name, length, nullptr, buffer);
}
