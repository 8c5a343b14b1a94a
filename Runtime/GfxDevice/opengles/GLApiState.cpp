// The GL state cache of GLApi and the GL object operations on top of it.
#include <cstring>
#include <string>

#include "Platform/Graphics/EAGL.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
// Both 0 and kGLNoObject mean that there is nothing to delete. Most delete methods write
// kGLNoObject back into the caller's variable, so a second delete of the same variable returns
// here without touching GL.
bool IsObject(GLuint name)
{
    return name != 0 && name != kGLNoObject;
}

void PrintShaderLines(const std::string& text)
{
    PrintConsoleLines(text.c_str());
}

// The info log of a shader or a program (through its two entry points),
// empty when GL has none.
std::string ReadInfoLog(GLuint name, PFNGLGETSHADERIVPROC getValue, PFNGLGETSHADERINFOLOGPROC getLog)
{
    // logLength starts at 0 so that a query that fails and writes nothing ends in an empty log.
    GLint logLength = 0;
    getValue(name, GL_INFO_LOG_LENGTH, &logLength);
    std::string log;
    // GL counts the terminating null in the length, so a length of 1 is an empty log.
    if (logLength > 1)
    {
        log.resize(static_cast<size_t>(logLength));
        GLsizei written = 0;
        getLog(name, logLength, &written, &log[0]);
        // Drops the terminator that the buffer had room for. For the log "abc" GL reports a length
        // of 4 and writes 3 characters, so the string ends at size 3.
        log.resize(static_cast<size_t>(written > 0 ? written : 0));
    }
    return log;
}
}

// ---- programs and shaders

GLuint GLApi::CreateShader(int stage, const char* source)
{
    // The compile result is not read here. CheckShader must be called on the returned name before
    // the shader is relied on.
    GLuint shader = glCreateShader(TranslateShaderStage(stage));
    // The null length array makes GL read the source up to its terminating null, so source must be
    // null-terminated.
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// Returns true and leaves name alone when the shader compiled. On failure it prints what GL can
// tell, deletes the shader and sets name to kGLNoObject, so the caller must not attach it
// afterwards.
bool GLApi::CheckShader(GLuint& name)
{
    GLint compiled = GL_FALSE;
    glGetShaderiv(name, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE)
        return true;
    const std::string log = ReadInfoLog(name, glGetShaderiv, glGetShaderInfoLog);
    if (!log.empty())
    {
        PrintConsole("-------- Shader compilation failed\n");
        GLint sourceLength = 0;
        // The source is read back from GL because only the shader name is passed in. As with the
        // info log, the reported length includes the terminator, and the written count trims it
        // off.
        glGetShaderiv(name, GL_SHADER_SOURCE_LENGTH, &sourceLength);
        if (sourceLength > 0)
        {
            std::string source(static_cast<size_t>(sourceLength), '\0');
            GLsizei written = 0;
            glGetShaderSource(name, sourceLength, &written, &source[0]);
            source.resize(static_cast<size_t>(written > 0 ? written : 0));
            PrintShaderLines(source);
        }
        // The stage is also asked from GL and translated back, again because the caller hands over
        // nothing but the name.
        GLint type = 0;
        glGetShaderiv(name, GL_SHADER_TYPE, &type);
        PrintConsole("-------- failed compiling:\n");
        PrintConsole("%s\n", GetShaderStageName(TranslateGLShaderStage(static_cast<GLenum>(type))));
        PrintConsole("-------- GLSL error:\n\n");
        PrintShaderLines(log);
    }
    else
    {
        ORVEX_LOG_ERROR("GLSL compilation failed, no infolog provided");
    }
    glDeleteShader(name);
    name = kGLNoObject;
    return false;
}

void GLApi::DeleteShader(GLuint& name)
{
    if (!IsObject(name))
        return;
    glDeleteShader(name);
    name = kGLNoObject;
}

// Stages that are not used must be passed as 0, since only 0 is skipped; kGLNoObject would be
// handed to glAttachShader. The program comes back unlinked, so it has to be linked before
// CheckProgram can succeed.
GLuint GLApi::CreateProgram(GLuint vertex, GLuint tessControl, GLuint tessEvaluation, GLuint geometry,
                            GLuint fragment)
{
    const GLuint program = glCreateProgram();
    for (GLuint shader : {vertex, tessControl, tessEvaluation, geometry, fragment})
        if (shader != 0)
            glAttachShader(program, shader);
    return program;
}

// Unlike CreateProgram this links at once, so the result can go straight to CheckProgram.
GLuint GLApi::CreateComputeProgramObject(GLuint compute)
{
    const GLuint program = glCreateProgram();
    glAttachShader(program, compute);
    glLinkProgram(program);
    return program;
}

// On a failed link the log is reported and the program goes through DeleteProgram, which leaves
// kGLNoObject in the caller's variable.
bool GLApi::CheckProgram(GLuint& program)
{
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE)
        return true;
    const std::string log = ReadInfoLog(program, glGetProgramiv, glGetProgramInfoLog);
    if (!log.empty())
        ORVEX_LOG_ERROR(Format("-------- GLSL link error: %s\n\n", log.c_str()).c_str());
    else
        ORVEX_LOG_ERROR("-------- GLSL link failed, no info log provided.");
    DeleteProgram(program);
    return false;
}

void GLApi::DeleteProgram(GLuint& program)
{
    if (!IsObject(program))
        return;
    // GL keeps a deleted program alive while it is current, so it is taken out of use first. The
    // tessellation flag has to fall with it, because PrimitiveMode would otherwise go on choosing
    // GL_PATCHES.
    if (m_Program == program)
    {
        glUseProgram(0);
        m_Program = 0;
        m_ProgramHasTessellation = false;
    }
    glDeleteProgram(program);
    program = kGLNoObject;
}

// Program and tessellation flag are recorded together, as the draw methods derive their primitive
// mode from the flag. A wrong flag gives a mode that GL rejects for the program.
void GLApi::UseProgramUnfiltered(GLuint program, bool hasTessellation)
{
    glUseProgram(program);
    m_Program = program;
    m_ProgramHasTessellation = hasTessellation;
}

// ---- framebuffers and renderbuffers

void GLApi::BindFramebufferUnfiltered(int index, GLuint name)
{
    // Counts the binds that get this far, whichever branch performs them.
    ++m_FramebufferBinds;
    // With separate draw and read targets each index has its own binding: index 0 is the draw side
    // and index 1 the read side, as Resolve uses them.
    if (m_CapsGLES->hasBlitOrAppleMultisample)
    {
        glBindFramebuffer(m_FramebufferTargets[index], name);
        m_Framebuffers[index] = name;
        return;
    }
    // With a single target one bind serves both purposes, so both cache entries must change
    // together or the other one would go stale.
    glBindFramebuffer(GL_FRAMEBUFFER, name);
    m_Framebuffers[0] = m_Framebuffers[1] = name;
}

void GLApi::DeleteFramebuffer(GLuint& name)
{
    if (!IsObject(name))
        return;
    // GL falls back to framebuffer 0 when a bound one is deleted, so the cache is brought to 0
    // first. With a single target the pass for index 0 already resets both entries, and index 1 no
    // longer matches.
    for (int index = 0; index < 2; ++index)
        if (m_Framebuffers[index] == name)
            BindFramebuffer(index, 0);
    glDeleteFramebuffers(1, &name);
    name = kGLNoObject;
}

// Completeness can only be asked for a bound framebuffer, so name is bound to the draw side for
// the query and the earlier binding is put back.
bool GLApi::CheckFramebuffer(GLuint name)
{
    const GLuint previous = m_Framebuffers[0];
    BindFramebuffer(0, name);
    const GLenum status = glCheckFramebufferStatus(m_FramebufferTargets[0]);
    // kGLNoObject in the cache means the binding was unknown. It is not a GL name, so framebuffer
    // 0 is bound in its place.
    BindFramebuffer(0, previous == kGLNoObject ? 0 : previous);
    return status == GL_FRAMEBUFFER_COMPLETE;
}

// Copies source into destination with both rectangles at the same size and origin, then restores
// the two earlier bindings. When neither way of resolving is available it returns before any bind,
// and destination keeps its contents.
void GLApi::Resolve(GLuint source, GLuint destination, int width, int height, int bufferBits)
{
    const GLuint draw = m_Framebuffers[0], read = m_Framebuffers[1];
    if (m_CapsGLES->hasBlitFramebuffer && glBlitFramebuffer != nullptr)
    {
        BindFramebuffer(1, source);
        BindFramebuffer(0, destination);
        // Source and destination rectangles are equal, so nothing is scaled. GL_NEAREST is also
        // the only filter allowed once depth or stencil bits are part of the blit.
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, TranslateBufferBits(bufferBits), GL_NEAREST);
    }
    else if (m_CapsGLES->hasAppleFramebufferMultisample && glResolveMultisampleFramebufferAPPLE != nullptr)
    {
        BindFramebuffer(1, source);
        BindFramebuffer(0, destination);
        // This call takes no size or buffer bits: it works on the bound read and draw
        // framebuffers, so width, height and bufferBits have no effect on this path.
        glResolveMultisampleFramebufferAPPLE();
    }
    else
        return;
    BindFramebuffer(0, draw == kGLNoObject ? 0 : draw);
    BindFramebuffer(1, read == kGLNoObject ? 0 : read);
}

GLuint GLApi::CreateRenderbuffer(int samples, GLenum internalFormat, int width, int height)
{
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    // A sample count of 0 or 1 takes the plain storage call, and so does any count when
    // multisampling is not supported. The caller may therefore get a single-sampled buffer after
    // asking for 4 samples.
    if (samples > 1 && m_Caps->hasMultiSample && glRenderbufferStorageMultisample != nullptr)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internalFormat, width, height);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, width, height);
    // The renderbuffer binding is not cached, so it is left at 0 rather than restored.
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return name;
}

void GLApi::DeleteRenderbuffer(GLuint& name)
{
    if (!IsObject(name))
        return;
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glDeleteRenderbuffers(1, &name);
    name = kGLNoObject;
}

// The values describe the framebuffer that is bound at the time of the call. Fields whose
// capability is absent are not queried and keep the initial value of GLFramebufferBits, which
// avoids GL errors for unknown enums.
GLFramebufferBits GLApi::QueryFramebufferBits()
{
    GLFramebufferBits bits;
    glGetIntegerv(GL_RED_BITS, &bits.red);
    glGetIntegerv(GL_GREEN_BITS, &bits.green);
    glGetIntegerv(GL_BLUE_BITS, &bits.blue);
    glGetIntegerv(GL_ALPHA_BITS, &bits.alpha);
    glGetIntegerv(GL_DEPTH_BITS, &bits.depth);
    if (m_Caps->hasPackedDepthStencil)
        glGetIntegerv(GL_STENCIL_BITS, &bits.stencil);
    if (m_Caps->hasMultiSample)
    {
        glGetIntegerv(GL_SAMPLES, &bits.samples);
        glGetIntegerv(GL_SAMPLE_BUFFERS, &bits.sampleBuffers);
    }
    if (m_CapsGLES->hasNVCoverageSample)
    {
        glGetIntegerv(GL_COVERAGE_SAMPLES_NV, &bits.coverageSamples);
        glGetIntegerv(GL_COVERAGE_BUFFERS_NV, &bits.coverageBuffers);
    }
    return bits;
}

// ---- textures and samplers

void GLApi::ActiveTextureUnfiltered(int unit)
{
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    m_ActiveUnit = unit;
}

void GLApi::BindTextureUnfiltered(GLuint name, int dimension)
{
    glBindTexture(GetTextureTarget(dimension), name);
    // While the active unit is unknown nothing is recorded: the next bind
    // on a known unit reaches GL.
    if (m_ActiveUnit >= 0 && m_ActiveUnit < 32)
    {
        // One entry is kept per unit, holding the last texture bound and its dimension. A bind to
        // another dimension on the same unit replaces the record.
        m_Textures[m_ActiveUnit].name = name;
        m_Textures[m_ActiveUnit].dimension = dimension;
    }
}

// The dimension is ignored because a generated name gets its type from the first target it is
// bound to.
GLuint GLApi::CreateTexture(int)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    return name;
}

void GLApi::DeleteTextureObject(GLuint& name)
{
    if (!IsObject(name))
        return;
    // Clearing the units changes the active one, so it is remembered and set again before the
    // delete. If it was unknown, the last unit touched stays active.
    const int previous = m_ActiveUnit;
    const int units = m_Caps->maxTextureUnits < 32 ? m_Caps->maxTextureUnits : 32;
    for (int unit = 0; unit < units; ++unit)
    {
        // Only units whose record names this texture are visited. Without this step a later
        // texture that GL gives the same name could be taken as already bound.
        if (m_Textures[unit].name != name)
            continue;
        ActiveTexture(unit);
        BindTexture(0, m_Textures[unit].dimension);
    }
    if (previous >= 0)
        ActiveTexture(previous);
    glDeleteTextures(1, &name);
    name = kGLNoObject;
}

// Works by binding the texture on the active unit and then putting the recorded one back. When the
// unit or its earlier texture is unknown, nothing is restored and name stays bound.
void GLApi::GenerateMipmap(GLuint name, int dimension)
{
    const int unit = m_ActiveUnit;
    const TextureBinding previous = unit >= 0 ? m_Textures[unit] : TextureBinding();
    BindTexture(name, dimension);
    glGenerateMipmap(GetTextureTarget(dimension));
    if (unit >= 0 && previous.name != kGLNoObject)
        BindTexture(previous.name, previous.dimension);
}

// Creates a 2D texture with one mip level and no initial data. The sampler state is set through
// the texture binding, so the earlier texture may only be restored after the last parameter call.
GLuint GLApi::CreateTextureWithStorage(int format, int width, int height)
{
    GLuint name = CreateTexture(2);
    const int unit = m_ActiveUnit;
    const TextureBinding previous = unit >= 0 ? m_Textures[unit] : TextureBinding();
    BindTexture(name, 2);
    const uint32_t internal = GetGLInternalFormat(format, 0);
    // glTexStorage2D takes the sized internal format directly and makes the storage immutable. The
    // fallback also needs a format and type, and an internal format converted for glTexImage2D.
    if (m_CapsGLES->hasTextureStorage && glTexStorage2D != nullptr)
        glTexStorage2D(GL_TEXTURE_2D, 1, internal, width, height);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(GetGLTexImageInternalFormat(internal)), width, height, 0,
                     GetGLFormat(internal), GetGLType(internal), nullptr);
    if (m_CapsGLES->notES2)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // Limiting the range to level 0 makes the texture complete with its single level, whatever
    // minification filter is chosen later.
    if (m_Caps->hasTextureMaxLevel)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    SetTextureSamplerState(2, 0, 1, 0, false);
    if (unit >= 0 && previous.name != kGLNoObject)
        BindTexture(previous.name, previous.dimension);
    return name;
}

// Changes the texture bound to the dimension's target on the active unit, so the caller must bind
// it first. One wrap mode serves all axes.
void GLApi::SetTextureSamplerState(int dimension, int filter, int wrap, int anisotropy, bool hasMipmaps)
{
    const GLenum target = GetTextureTarget(dimension);
    const GLint mode = static_cast<GLint>(TranslateWrap(wrap));
    glTexParameteri(target, GL_TEXTURE_WRAP_S, mode);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, mode);
    if (m_Caps->has3DTextures)
        glTexParameteri(target, GL_TEXTURE_WRAP_R, mode);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(TranslateMagFilter(filter)));
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(TranslateMinFilter(filter, hasMipmaps)));
    // The request is capped at the supported maximum: 16 with a maximum of 8 sets 8. A value of 0
    // or less leaves the texture's current anisotropy as it is.
    if (m_Caps->hasAnisotropicFiltering && anisotropy > 0)
        glTexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                        anisotropy < m_Caps->maxAnisoLevel ? anisotropy : m_Caps->maxAnisoLevel);
}

// Writes into the 2D texture bound on the active unit. imageSize matters only for compressed
// formats; otherwise GL works out the size from the dimensions, reading rows without padding
// because ResetState sets the unpack alignment to 1.
void GLApi::UploadTextureSubImage(int level, int format, int x, int y, int width, int height, int imageSize,
                                  const void* data)
{
    const uint32_t internal = GetGLInternalFormat(format, 0);
    if (IsCompressedGLFormat(internal))
        glCompressedTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, internal, imageSize, data);
    else
        glTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, GetGLFormat(internal), GetGLType(internal), data);
}

GLuint GLApi::CreateSampler(int filter, int wrap, int anisotropy)
{
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    const GLint mode = static_cast<GLint>(TranslateWrap(wrap));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, mode);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, mode);
    if (m_Caps->has3DTextures)
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, mode);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(TranslateMagFilter(filter)));
    // A sampler is created without knowing the textures it will be used with, and its minification
    // filter is always the one for textures without mipmaps.
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(TranslateMinFilter(filter, false)));
    if (m_Caps->hasAnisotropicFiltering && anisotropy >= 1)
        glSamplerParameteri(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                            anisotropy < m_Caps->maxAnisoLevel ? anisotropy : m_Caps->maxAnisoLevel);
    return sampler;
}

void GLApi::BindSampler(int unit, GLuint sampler)
{
    // The cache has 32 entries, so a unit outside 0 to 31 is ignored and does not reach GL.
    if (unit < 0 || unit >= 32)
        return;
    if (m_Filtering && m_Samplers[unit] == sampler)
        return;
    glBindSampler(static_cast<GLuint>(unit), sampler);
    m_Samplers[unit] = sampler;
}

void GLApi::DeleteSampler(GLuint& name)
{
    if (!IsObject(name))
        return;
    glDeleteSamplers(1, &name);
    name = kGLNoObject;
}

// ---- buffers

void GLApi::BindBufferTarget(int target, GLuint name)
{
    if (m_Filtering && m_Buffers[target] == name)
        return;
    glBindBuffer(m_BufferTargets[target], name);
    m_Buffers[target] = name;
}

// Does the work of BindBufferTarget for index buffers and also raises the low three bits of the
// word behind m_TransformChangeBits. A filtered call returns before that, so the bits are raised
// only when a bind is made.
void GLApi::BindElementArrayBuffer(GLuint name)
{
    if (m_Filtering && m_Buffers[kGLElementArrayBuffer] == name)
        return;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
    m_Buffers[kGLElementArrayBuffer] = name;
    *m_TransformChangeBits |= 7;
}

// Shared by the indexed buffer targets, each passing its own cache and size. With the 64 uniform
// entries, index 63 is filtered and recorded, while index 64 goes to GL on every call.
void GLApi::BindIndexed(int target, GLuint* cache, int count, int index, GLuint name)
{
    if (index < 0)
        return;
    // Binding points past the cache are bound unfiltered, never recorded.
    if (index >= count)
    {
        glBindBufferBase(m_BufferTargets[target], static_cast<GLuint>(index), name);
        return;
    }
    if (m_Filtering && cache[index] == name)
        return;
    glBindBufferBase(m_BufferTargets[target], static_cast<GLuint>(index), name);
    cache[index] = name;
}

void GLApi::BindUniformBufferBase(int index, GLuint name)
{
    BindIndexed(kGLUniformBuffer, m_UniformBuffers, 64, index, name);
}

void GLApi::BindTransformFeedbackBufferBase(int index, GLuint name)
{
    BindIndexed(kGLTransformFeedbackBuffer, m_TransformFeedbackBuffers, 4, index, name);
}

void GLApi::BindShaderStorageBufferBase(int index, GLuint name)
{
    BindIndexed(kGLShaderStorageBuffer, m_StorageBuffers, 24, index, name);
}

void GLApi::BindAtomicCounterBufferBase(int index, GLuint name)
{
    BindIndexed(kGLAtomicCounterBuffer, m_AtomicCounterBuffers, 8, index, name);
}

// A null data pointer allocates the buffer with undefined contents. The new buffer stays bound to
// the upload target.
GLuint GLApi::CreateBuffer(GLsizeiptr size, const void* data, GLenum usage)
{
    GLuint name = 0;
    glGenBuffers(1, &name);
    BindUploadBuffer(name);
    glBufferData(m_BufferTargets[m_UploadTarget], size, data, usage);
    return name;
}

// Replaces the whole data store, so the old size and contents are gone. BufferSubData changes a
// range and needs that range to lie inside the existing store.
void GLApi::BufferData(GLuint name, GLsizeiptr size, const void* data, GLenum usage)
{
    BindUploadBuffer(name);
    glBufferData(m_BufferTargets[m_UploadTarget], size, data, usage);
}

void GLApi::BufferSubData(GLuint name, GLintptr offset, GLsizeiptr size, const void* data)
{
    BindUploadBuffer(name);
    glBufferSubData(m_BufferTargets[m_UploadTarget], offset, size, data);
}

// Returns null when GL cannot map the range. The pointer is valid until UnmapBuffer is called for
// the same buffer, and GL finds the mapping through the binding, which is why each of these
// methods binds the name again.
void* GLApi::MapBufferRange(GLuint name, GLintptr offset, GLsizeiptr length, GLbitfield access)
{
    BindUploadBuffer(name);
    return glMapBufferRange(m_BufferTargets[m_UploadTarget], offset, length, access);
}

// False can mean that the contents were lost while mapped, in which case the data has to be
// written again.
bool GLApi::UnmapBuffer(GLuint name)
{
    BindUploadBuffer(name);
    return glUnmapBuffer(m_BufferTargets[m_UploadTarget]) == GL_TRUE;
}

// The offset counts from the start of the mapped range, not of the buffer. For a mapping made at
// 256, offset 16 flushes from byte 272. The range must have been mapped with
// GL_MAP_FLUSH_EXPLICIT_BIT.
void GLApi::FlushMappedBufferRange(GLuint name, GLintptr offset, GLsizeiptr length)
{
    BindUploadBuffer(name);
    glFlushMappedBufferRange(m_BufferTargets[m_UploadTarget], offset, length);
}

// The copy names GL_COPY_WRITE_BUFFER itself, so it depends on BindUploadBuffer placing
// destination on that target.
void GLApi::CopyBufferSubData(GLuint source, GLuint destination, GLintptr sourceOffset, GLintptr destinationOffset,
                              GLsizeiptr size)
{
    BindUploadBuffer(destination);
    BindBufferTarget(kGLCopyReadBuffer, source);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, sourceOffset, destinationOffset, size);
}

// Removes name from the GL bindings and from the cache alike. GL may hand out a deleted name
// again, and a stale entry would make the filter skip the first bind of the new buffer. name must
// not be 0, or every empty slot would match.
void GLApi::UnbindBufferEverywhere(GLuint name)
{
    auto unbind = [this, name](int target, bool available) {
        if (available && m_Buffers[target] == name)
        {
            glBindBuffer(m_BufferTargets[target], 0);
            m_Buffers[target] = 0;
        }
    };
    unbind(kGLArrayBuffer, true);
    // Handled apart from the lambda because losing the index buffer must raise the same change
    // bits as BindElementArrayBuffer.
    if (m_Buffers[kGLElementArrayBuffer] == name)
    {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        m_Buffers[kGLElementArrayBuffer] = 0;
        *m_TransformChangeBits |= 7;
    }
    // The capability checks keep targets that the context does not know away from glBindBuffer.
    unbind(kGLQueryBuffer, m_CapsGLES->hasQueryBufferObject);
    unbind(kGLParameterBuffer, m_CapsGLES->hasIndirectParameters);
    unbind(kGLCopyReadBuffer, m_CapsGLES->hasCopyBuffer);
    unbind(kGLCopyWriteBuffer, m_CapsGLES->hasCopyBuffer);
    unbind(kGLDispatchIndirectBuffer, m_Caps->hasComputeShaders);
    unbind(kGLDrawIndirectBuffer, m_CapsGLES->hasDrawIndirect);
    auto unbindIndexed = [this, name](int target, GLuint* cache, int count) {
        for (int i = 0; i < count; ++i)
        {
            if (cache[i] != name)
                continue;
            glBindBufferBase(m_BufferTargets[target], static_cast<GLuint>(i), 0);
            cache[i] = 0;
        }
    };
    unbindIndexed(kGLUniformBuffer, m_UniformBuffers, 64);
    unbindIndexed(kGLTransformFeedbackBuffer, m_TransformFeedbackBuffers, 4);
    unbindIndexed(kGLShaderStorageBuffer, m_StorageBuffers, 24);
    unbindIndexed(kGLAtomicCounterBuffer, m_AtomicCounterBuffers, 8);
}

void GLApi::DeleteBuffer(GLuint& name)
{
    if (!IsObject(name))
        return;
    UnbindBufferEverywhere(name);
    glDeleteBuffers(1, &name);
    name = kGLNoObject;
}

// ---- vertex input

GLuint GLApi::CreateVertexArray()
{
    GLuint name = 0;
    glGenVertexArrays(1, &name);
    return name;
}

void GLApi::DeleteVertexArray(GLuint& name)
{
    if (!IsObject(name))
        return;
    // GL returns to vertex array 0 when the bound one is deleted, so only the record has to
    // follow. The caller's variable becomes 0 here, which IsObject also treats as no object.
    if (m_VertexArray == name)
        m_VertexArray = 0;
    glDeleteVertexArrays(1, &name);
    name = 0;
}

void GLApi::BindVertexArray(GLuint name)
{
    if (m_Filtering && m_VertexArray == name)
        return;
    glBindVertexArray(name);
    m_VertexArray = name;
}

// Enabling and the pointer setup are filtered separately. GL keeps the pointer of a disabled
// attribute, so turning one back on with an unchanged key costs only the enable call.
void GLApi::SetVertexAttribute(int location, GLuint buffer, int kind, int components, int type, int stride,
                               uintptr_t offset)
{
    if (location < 0 || location >= 11)
        return;
    // One bit per location: location 3 is bit value 8.
    const uint32_t bit = 1u << location;
    if (!m_Filtering || (m_EnabledAttributes & bit) == 0)
    {
        glEnableVertexAttribArray(static_cast<GLuint>(location));
        m_EnabledAttributes |= bit;
    }
    AttributeKey key;
    key.buffer = buffer;
    key.offset = offset;
    key.stride = stride;
    key.bits = AttributeKeyBits(kind, components, type);
    AttributeKey& cached = m_Attributes[location];
    if (m_Filtering && cached.buffer == key.buffer && cached.offset == key.offset && cached.stride == key.stride &&
        cached.bits == key.bits)
        return;
    cached = key;
    // GL takes the buffer for an attribute from the array buffer binding at the moment of the
    // pointer call, so this bind must come first. The pointer argument is then a byte offset into
    // that buffer.
    BindArrayBuffer(buffer);
    const void* pointer = reinterpret_cast<const void*>(offset);
    if (kind == kGLAttribInteger)
        glVertexAttribIPointer(static_cast<GLuint>(location), components, GetVertexType(type), stride, pointer);
    else
        glVertexAttribPointer(static_cast<GLuint>(location), components, GetVertexType(type),
                              kind == kGLAttribNormalized ? GL_TRUE : GL_FALSE, stride, pointer);
}

void GLApi::DisableVertexAttribute(int location)
{
    if (location < 0 || location >= 32)
        return;
    const uint32_t bit = 1u << location;
    if (m_Filtering && (m_EnabledAttributes & bit) == 0)
        return;
    glDisableVertexAttribArray(static_cast<GLuint>(location));
    // The cached key is kept, as disabling does not change the pointer that GL holds.
    m_EnabledAttributes &= ~bit;
}

// ---- switches

void GLApi::EnableUnfiltered(int code)
{
    glEnable(GetSwitchEnum(code));
    // The code is also the bit position in a 64-bit mask, so it must stay below 64. The shift is
    // done on a uint64_t because codes from 32 up would overflow an int.
    m_Switches |= uint64_t(1) << code;
    UpdateSwitchFilter();
}

void GLApi::DisableUnfiltered(int code)
{
    glDisable(GetSwitchEnum(code));
    m_Switches &= ~(uint64_t(1) << code);
    UpdateSwitchFilter();
}

// Rebuilds the two masks of redundant calls. With only bits 0 and 2 on, m_SkipEnable is 5 and
// m_SkipDisable is every other bit. With filtering off both are 0, so nothing is marked as
// redundant. It must run after each change to m_Switches or m_Filtering.
void GLApi::UpdateSwitchFilter()
{
    m_SkipEnable = m_Filtering ? m_Switches : 0;
    m_SkipDisable = m_Filtering ? ~m_Switches : 0;
}

void GLApi::SetPatchVertices(int count)
{
    if (m_Filtering && m_PatchVertices == count)
        return;
    // The entry point may be absent, and the count is then recorded without any GL call.
    if (glPatchParameteri != nullptr)
        glPatchParameteri(GL_PATCH_VERTICES, count);
    m_PatchVertices = count;
}

void GLApi::ApplyStencilState(const GLStencilRecord& record, int reference)
{
    // Only the state and the reference are compared. The GL enums in the record must therefore
    // follow from the state, because a record that differs in them alone is taken as already
    // applied.
    if (m_StencilKnown && m_StencilReference == reference &&
        std::memcmp(&m_Stencil.state, &record.state, sizeof(record.state)) == 0)
        return;
    m_Stencil = record;
    m_StencilReference = reference;
    m_StencilKnown = true;
    const GfxStencilState& state = record.state;
    if (state.stencilEnable != 0)
        Enable(kGLStencilTest);
    else
        Disable(kGLStencilTest);
    if (m_Caps->hasTwoSidedStencil)
    {
        glStencilFuncSeparate(GL_FRONT, record.funcFront, reference, state.readMask);
        glStencilOpSeparate(GL_FRONT, record.failFront, record.zFailFront, record.passFront);
        glStencilFuncSeparate(GL_BACK, record.funcBack, reference, state.readMask);
        glStencilOpSeparate(GL_BACK, record.failBack, record.zFailBack, record.passBack);
    }
    else
    {
        // Without two-sided stencil the front values apply to both faces and the back values of
        // the record are not used.
        glStencilFunc(record.funcFront, reference, state.readMask);
        glStencilOp(record.failFront, record.zFailFront, record.passFront);
    }
    glStencilMask(state.writeMask);
}

// Mode 0 turns culling off, 1 culls front faces and 2 culls back faces. Any other value is
// recorded but changes nothing in GL.
void GLApi::SetCullMode(int mode)
{
    if (m_Filtering && m_CullMode == mode)
        return;
    m_CullMode = mode;
    if (mode == 0)
        Disable(kGLCullFace);
    else if (mode == 1 || mode == 2)
    {
        glCullFace(mode == 1 ? GL_FRONT : GL_BACK);
        Enable(kGLCullFace);
    }
}

// ---- draws and clears

GLenum GLApi::PrimitiveMode(int topology) const
{
    // While a program with tessellation is in use GL accepts only patches, so the requested
    // topology is set aside.
    return m_ProgramHasTessellation ? GL_PATCHES : TranslateTopology(topology);
}

void GLApi::DrawArrays(int topology, GLint first, GLsizei count, GLsizei instances)
{
    // A single instance takes the plain call, and so does any count when instancing is
    // unavailable; the geometry is then drawn once.
    if (m_Caps->hasInstancing && instances > 1 && glDrawArraysInstanced != nullptr)
        glDrawArraysInstanced(PrimitiveMode(topology), first, count, instances);
    else
        glDrawArrays(PrimitiveMode(topology), first, count);
}

// Indices are 16 bits wide and the offset is in bytes into the bound index buffer, so starting at
// index 6 means passing 12.
void GLApi::DrawElements(int topology, uintptr_t indexByteOffset, GLsizei count, GLsizei instances)
{
    const void* indices = reinterpret_cast<const void*>(indexByteOffset);
    if (m_Caps->hasInstancing && instances > 1 && glDrawElementsInstanced != nullptr)
        glDrawElementsInstanced(PrimitiveMode(topology), count, GL_UNSIGNED_SHORT, indices, instances);
    else
        glDrawElements(PrimitiveMode(topology), count, GL_UNSIGNED_SHORT, indices);
}

void GLApi::DrawTransformFeedback(int topology, GLsizei count)
{
    // The capture mode must be a basic primitive type, so it comes from the topology and not from
    // PrimitiveMode, which may answer GL_PATCHES.
    glBeginTransformFeedback(TranslateTopology(topology));
    glDrawArrays(PrimitiveMode(topology), 0, count);
    glEndTransformFeedback();
}

// The offset is in bytes into the bound draw indirect buffer, from which GL reads the vertex and
// instance counts.
void GLApi::DrawArraysIndirect(int topology, uintptr_t offset)
{
    glDrawArraysIndirect(PrimitiveMode(topology), reinterpret_cast<const void*>(offset));
}

// Clear values are set only for the buffers being cleared, so color is not read without the color
// bit. GL applies the current write masks and scissor to the clear, so these must be set
// beforehand.
void GLApi::ClearBuffers(GLbitfield bits, const float color[4], float depth, int stencil)
{
    if ((bits & GL_COLOR_BUFFER_BIT) != 0)
        glClearColor(color[0], color[1], color[2], color[3]);
    if ((bits & GL_DEPTH_BUFFER_BIT) != 0)
        glClearDepthf(depth);
    if ((bits & GL_STENCIL_BUFFER_BIT) != 0)
        glClearStencil(stencil);
    glClear(bits);
}

// ---- reset

void GLApi::ResetState(GLuint defaultVertexArray)
{
    const GraphicsCaps& caps = *m_Caps;
    const GraphicsCapsGLES& gles = *m_CapsGLES;
    const int level = GetEffectiveLevel();
    const bool desktop = IsGLCoreLevel(level);
    // Filtering is off for the whole reset, since the cache cannot be trusted to match GL and
    // comparing against it could skip calls that are needed. The setters below still record what
    // they set.
    m_Filtering = false;
    m_NativeContext = orvex::gfx::EAGLContext::GetCurrentContext();
    m_Switches = 0;
    UpdateSwitchFilter();

    Disable(kGLDepthTest);
    Disable(kGLBlend);
    Disable(kGLStencilTest);
    if (gles.hasQCOMAlphaTest)
        Disable(kGLAlphaTest);
    Disable(kGLPolygonOffsetFill);
    Disable(kGLScissorTest);
    Enable(kGLDither);
    if (desktop)
        Enable(kGLMultisample);
    // OpenGL ES 3 samples cube maps seamlessly and has no switch for it
    // (enabling one is an error there).
    if (desktop)
        Enable(kGLTextureCubeMapSeamless);

    glDepthFunc(GL_NEVER);
    glDepthMask(GL_FALSE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    for (GLenum face : {GL_FRONT, GL_BACK})
    {
        glStencilFuncSeparate(face, GL_ALWAYS, 0, 0xFF);
        glStencilOpSeparate(face, GL_KEEP, GL_KEEP, GL_KEEP);
    }
    glStencilMask(0xFF);
    // What was applied last is unknown now: the next ApplyStencilState reaches GL.
    m_StencilKnown = false;
    // No reset value is recorded for stencil, although GL has just been given one; m_StencilKnown
    // alone decides whether the next apply is skipped.
    m_StencilReference = -1;
    SetCullMode(2);
    glFrontFace(GL_CW);
    if (desktop)
    {
        Disable(kGLPolygonOffsetLine);
        if (glPolygonMode != nullptr)
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }

    // Samplers.
    for (GLuint& sampler : m_Samplers)
        sampler = kGLNoObject;
    // Units past the supported count keep kGLNoObject in the cache, so a later bind of 0 is not
    // mistaken for a repeat.
    if (gles.hasSamplerObjects)
    {
        const int units = caps.maxTextureImageUnits < 32 ? caps.maxTextureImageUnits : 32;
        for (int unit = 0; unit < units; ++unit)
            BindSampler(unit, 0);
    }

    // Buffers.
    for (int target = kGLCopyWriteBuffer; target < kGLCachedBufferTargets; ++target)
        m_Buffers[target] = kGLNoObject;
    // All cached targets were just marked unknown. Those whose capability is missing stay that way
    // and are not bound.
    BindElementArrayBuffer(0);
    BindBufferTarget(kGLArrayBuffer, 0);
    if (gles.hasQueryBufferObject)
        BindBufferTarget(kGLQueryBuffer, 0);
    if (gles.hasIndirectParameters)
        BindBufferTarget(kGLParameterBuffer, 0);
    if (gles.hasDrawIndirect)
        BindBufferTarget(kGLDrawIndirectBuffer, 0);
    if (gles.hasCopyBuffer)
    {
        BindBufferTarget(kGLCopyReadBuffer, 0);
        BindBufferTarget(kGLCopyWriteBuffer, 0);
    }
    if (gles.hasUniformBuffers)
        for (int i = 0; i < gles.maxUniformBufferBindings && i < 64; ++i)
            BindUniformBufferBase(i, 0);
    // No real patch size equals -1, so the next SetPatchVertices is not filtered out.
    m_PatchVertices = -1;
    if (caps.hasTransformFeedback)
        for (int i = 0; i < gles.maxTransformFeedbackBuffers && i < 4; ++i)
            BindTransformFeedbackBufferBase(i, 0);
    if (caps.hasComputeShaders)
    {
        for (int i = 0; i < gles.maxShaderStorageBufferBindings && i < 24; ++i)
            BindShaderStorageBufferBase(i, 0);
        // Every binding point, also those past the cached eight.
        for (int i = 0; i < gles.maxAtomicCounterBufferBindings; ++i)
            BindAtomicCounterBufferBase(i, 0);
        BindBufferTarget(kGLDispatchIndirectBuffer, 0);
    }

    // Program and textures.
    UseProgram(0, false);
    // The active unit is unknown until the loop sets it. Counting down makes unit 0 the last one
    // selected, so it is active when the reset ends.
    m_ActiveUnit = -1;
    for (int unit = (caps.maxTextureImageUnits < 32 ? caps.maxTextureImageUnits : 32) - 1; unit >= 0; --unit)
    {
        ActiveTexture(unit);
        BindTexture(0, 2);
    }
    // Rows of uploaded pixels are read as tightly packed. With the GL default of 4, a row of 3
    // one-byte pixels would be taken as 4 bytes long.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    // Framebuffers: unknown first, so that binding 0 is not skipped.
    m_Framebuffers[0] = m_Framebuffers[1] = kGLNoObject;
    BindFramebuffer(0, 0);
    BindFramebuffer(1, 0);

    // Vertex arrays and attributes.
    m_DefaultVertexArray = defaultVertexArray;
    // Other levels make no vertex array call at all and only record 0.
    if ((level >= kGLES31 && level <= kGLESLast) || desktop)
        BindVertexArray(defaultVertexArray);
    else
        m_VertexArray = 0;
    // Enable flags and pointers belong to the bound vertex array, so they are cleared after the
    // bind above. The loop calls GL directly for every supported location, including any past the
    // cached keys.
    m_EnabledAttributes = 0;
    for (AttributeKey& key : m_Attributes)
        key = AttributeKey();
    for (int location = 0; location < gles.maxVertexAttribs; ++location)
        glDisableVertexAttribArray(static_cast<GLuint>(location));
    // Filtering comes back only once the cache matches what was set. The masks must be rebuilt
    // after the flag, since UpdateSwitchFilter reads it and would otherwise leave them at 0.
    m_Filtering = true;
    UpdateSwitchFilter();
}
