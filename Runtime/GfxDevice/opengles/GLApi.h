/*
 * Declares the layer through which the device talks to GL: a table of function pointers, small
 * integer codes for GL concepts, and a class that translates the codes and mirrors the context's
 * state. Init has to run first, since the slots start null; ResetState then brings GL and the
 * mirror to agreed values. From there the inline methods compare a request with the mirror and
 * hand it to an Unfiltered counterpart when it differs. A bind or switch made directly through a
 * slot is not seen by that comparison, so it leaves the mirror stale until the next reset.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/GLIncludes.h"

// Forward declarations are enough here because GLApi only keeps pointers to these two; code that
// reads a capability needs their full definitions.
struct GraphicsCaps;
struct GraphicsCapsGLES;

// GL context levels: 1 OpenGL ES 2.0, 2 ES 3.0, 3 ES 3.1, 4 ES 3.1 with the
// extension pack, 5 the highest ES level available; 7 to 15 desktop core
// levels (15 the highest available).
enum GLLevel
{
    kGLES20 = 1,
    kGLES30 = 2,
    kGLES31 = 3,
    kGLES31AEP = 4,
    kGLESLast = 5,
    kGLCoreFirst = 7,
    kGLCore43 = 12,
    kGLCoreLast = 15,
};

// The two level tests are not complements of each other. Level 6 lies between the ranges, so both
// answer false for it, as they do for 0, the value m_Level has before a level is set. Code must
// not treat "not ES" as "desktop core".
inline bool IsGLESLevel(int level)
{
    return level >= kGLES20 && level <= kGLESLast;
}
inline bool IsGLCoreLevel(int level)
{
    return level >= kGLCoreFirst && level <= kGLCoreLast;
}

// A GL value GL does not offer; passed on as it is (GL rejects it).
enum : uint32_t
{
    // The value does not fit a 32-bit int as a positive number, so a method that returns int, such
    // as TranslateGLShaderStage, yields a negative one. Comparing that result with this constant
    // still works, because the comparison is made in unsigned arithmetic.
    kGLInvalidEnum = 0xBEEFBEEF,
    // Distinct from 0 on purpose: 0 is a real argument in GL (the default framebuffer, or
    // "unbind"). Mirror entries that start with this value therefore differ from a first request
    // for 0, and that request is not skipped.
    kGLNoObject = 0xFFFFFFFF,  // a caller's object variable holding no object
};

// Switch codes of the state cache (the bit of each in the enabled set).
enum GLSwitch
{
    // Each value is a shift count: the switch's state lives at uint64_t(1) << code. Depth test,
    // code 6, is bit 0x40. The values must stay unique, or two switches would share one cached
    // bit.
    kGLBlend = 0,
    kGLColorLogicOp = 1,
    kGLCullFace = 2,
    kGLDebugOutput = 3,
    kGLDebugOutputSynchronous = 4,
    kGLDepthClamp = 5,
    kGLDepthTest = 6,
    kGLDither = 7,
    kGLFramebufferSRGB = 8,
    kGLLineSmooth = 9,
    kGLMultisample = 10,
    kGLPolygonOffsetFill = 11,
    kGLPolygonOffsetLine = 12,
    kGLPolygonOffsetPoint = 13,
    kGLPolygonSmooth = 14,
    kGLPrimitiveRestart = 15,
    kGLPrimitiveRestartFixedIndex = 16,
    kGLRasterizerDiscard = 17,
    kGLSampleAlphaToCoverage = 18,
    kGLSampleAlphaToOne = 19,
    kGLSampleCoverage = 20,
    kGLSampleShading = 21,
    kGLSampleMask = 22,
    kGLScissorTest = 23,
    kGLStencilTest = 24,
    kGLTextureCubeMapSeamless = 25,
    kGLProgramPointSize = 26,
    kGLAlphaTest = 27,
    // Keep this one above the highest code. The sets are 64 bits wide, so codes up to 63 could be
    // held; a shift by 64 or more would be undefined.
    kGLSwitchCount = 28,
};

// Buffer targets of the translation table and the state cache.
enum GLBufferTarget
{
    // Targets 0 to 9 index m_Buffers, so their order matters: a target that needs a slot there
    // must be numbered below kGLCachedBufferTargets.
    kGLElementArrayBuffer = 0,
    kGLArrayBuffer = 1,
    kGLCopyWriteBuffer = 2,
    kGLCopyReadBuffer = 3,
    kGLPixelPackBuffer = 4,
    kGLPixelUnpackBuffer = 5,
    kGLDispatchIndirectBuffer = 6,
    kGLDrawIndirectBuffer = 7,
    kGLParameterBuffer = 8,
    kGLQueryBuffer = 9,
    // The first target without a slot in m_Buffers. Targets 10 to 13 are the ones GL binds to
    // numbered binding points, and each has its own mirror array with one entry per binding point.
    kGLUniformBuffer = 10,
    kGLTransformFeedbackBuffer = 11,
    kGLShaderStorageBuffer = 12,
    kGLAtomicCounterBuffer = 13,
    kGLBufferTargetCount = 14,
    // Not a further target but the size of m_Buffers. It equals kGLUniformBuffer (10), so the
    // check "target < 10" separates the single bindings from the indexed ones.
    kGLCachedBufferTargets = 10,
};

// Object kinds of debug labels.
enum GLObjectKind
{
    kGLObjectBuffer = 0,
    kGLObjectShader = 1,
    kGLObjectProgram = 2,
    kGLObjectVertexArray = 3,
    kGLObjectQuery = 4,
    kGLObjectProgramPipeline = 5,
    kGLObjectTransformFeedback = 6,
    kGLObjectSampler = 7,
    kGLObjectTexture = 8,
    kGLObjectRenderbuffer = 9,
    kGLObjectFramebuffer = 10,
    // Sizes m_ObjectKinds, so a new kind needs both a value below this count and an entry in that
    // table.
    kGLObjectKindCount = 11,
};

// Shader stage codes.
enum GLShaderStage
{
    // The graphics stages 0 to 4 stand in the same order as the parameters of CreateProgram. These
    // are indices, not GL values; they have to pass through TranslateShaderStage before GL sees
    // them.
    kGLStageVertex = 0,
    kGLStageTessControl = 1,
    kGLStageTessEvaluation = 2,
    kGLStageGeometry = 3,
    kGLStageFragment = 4,
    // Kept apart from the other stages in use as well: GL does not link a compute shader together
    // with graphics stages, hence CreateComputeProgramObject.
    kGLStageCompute = 5,
    kGLStageCount = 6,
};

// Vertex attribute kinds of SetVertexAttribute.
enum GLAttributeKind
{
    // GL can read the same stored data in three ways. An unsigned byte of 255 arrives in the
    // shader as 255.0 when converted plainly, as 1.0 when normalized, and as the integer 255
    // through glVertexAttribIPointer, which needs an integer input in the shader.
    kGLAttribFloat = 0,
    kGLAttribNormalized = 1,
    kGLAttribInteger = 2,
};

// Buffer-bit sets of Resolve.
enum GLBufferBits
{
    // These are numbered choices, not flags, although the type's name speaks of bits. Combining
    // them with | gives wrong sets: kGLBitsDepth | kGLBitsStencil is 1 | 2 = 3, which is
    // kGLBitsColorDepth. TranslateBufferBits turns a choice into the GL bit mask.
    kGLBitsColor = 0,
    kGLBitsDepth = 1,
    kGLBitsStencil = 2,
    kGLBitsColorDepth = 3,
};

// What QueryFramebufferBits answers.
struct GLFramebufferBits
{
    // GLint because glGetIntegerv and the attachment queries write that type. The zero defaults
    // mean that a value which is never queried reads as "no bits" instead of as garbage.
    GLint red = 0, green = 0, blue = 0, alpha = 0, depth = 0, stencil = 0;
    GLint samples = 0, sampleBuffers = 0, coverageSamples = 0, coverageBuffers = 0;
};

// Every GL function the device uses, one slot each; null when the name did
// not resolve. A slot that several names can fill is named after the core
// function.
#define ORVEX_GL_ENTRY_POINTS(X)                                                      \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC)                                        \
    X(glAttachShader, PFNGLATTACHSHADERPROC)                                          \
    X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC)                              \
    X(glBindBuffer, PFNGLBINDBUFFERPROC)                                              \
    X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                                    \
    X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC)                                  \
    X(glBindTexture, PFNGLBINDTEXTUREPROC)                                            \
    X(glBlendEquation, PFNGLBLENDEQUATIONPROC)                                        \
    X(glBlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC)                        \
    X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC)                                \
    X(glBufferData, PFNGLBUFFERDATAPROC)                                              \
    X(glBufferSubData, PFNGLBUFFERSUBDATAPROC)                                        \
    X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)                      \
    X(glClear, PFNGLCLEARPROC)                                                        \
    X(glClearColor, PFNGLCLEARCOLORPROC)                                              \
    X(glClearDepthf, PFNGLCLEARDEPTHFPROC)                                            \
    X(glClearStencil, PFNGLCLEARSTENCILPROC)                                          \
    X(glColorMask, PFNGLCOLORMASKPROC)                                                \
    X(glCompileShader, PFNGLCOMPILESHADERPROC)                                        \
    X(glCompressedTexImage2D, PFNGLCOMPRESSEDTEXIMAGE2DPROC)                          \
    X(glCompressedTexSubImage2D, PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC)                    \
    X(glCopyTexImage2D, PFNGLCOPYTEXIMAGE2DPROC)                                      \
    X(glCopyTexSubImage2D, PFNGLCOPYTEXSUBIMAGE2DPROC)                                \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                                        \
    X(glCreateShader, PFNGLCREATESHADERPROC)                                          \
    X(glCullFace, PFNGLCULLFACEPROC)                                                  \
    X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC)                                        \
    X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)                              \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC)                                        \
    X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC)                            \
    X(glDeleteShader, PFNGLDELETESHADERPROC)                                          \
    X(glDeleteTextures, PFNGLDELETETEXTURESPROC)                                      \
    X(glDepthFunc, PFNGLDEPTHFUNCPROC)                                                \
    X(glDepthMask, PFNGLDEPTHMASKPROC)                                                \
    X(glDisable, PFNGLDISABLEPROC)                                                    \
    X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC)                  \
    X(glDrawArrays, PFNGLDRAWARRAYSPROC)                                              \
    X(glDrawElements, PFNGLDRAWELEMENTSPROC)                                          \
    X(glIsEnabled, PFNGLISENABLEDPROC)                                                \
    X(glEnable, PFNGLENABLEPROC)                                                      \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)                    \
    X(glFinish, PFNGLFINISHPROC)                                                      \
    X(glFlush, PFNGLFLUSHPROC)                                                        \
    X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC)                    \
    X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)                          \
    X(glFrontFace, PFNGLFRONTFACEPROC)                                                \
    X(glGenBuffers, PFNGLGENBUFFERSPROC)                                              \
    X(glGenerateMipmap, PFNGLGENERATEMIPMAPPROC)                                      \
    X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                                    \
    X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC)                                  \
    X(glGenTextures, PFNGLGENTEXTURESPROC)                                            \
    X(glGetActiveAttrib, PFNGLGETACTIVEATTRIBPROC)                                    \
    X(glGetActiveUniform, PFNGLGETACTIVEUNIFORMPROC)                                  \
    X(glGetAttribLocation, PFNGLGETATTRIBLOCATIONPROC)                                \
    X(glGetError, PFNGLGETERRORPROC)                                                  \
    X(glGetFramebufferAttachmentParameteriv, PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC) \
    X(glGetIntegerv, PFNGLGETINTEGERVPROC)                                            \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC)                                          \
    X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)                                \
    X(glValidateProgram, PFNGLVALIDATEPROGRAMPROC)                                    \
    X(glGetShaderiv, PFNGLGETSHADERIVPROC)                                            \
    X(glGetShaderSource, PFNGLGETSHADERSOURCEPROC)                                    \
    X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                                  \
    X(glGetString, PFNGLGETSTRINGPROC)                                                \
    X(glGetTexParameteriv, PFNGLGETTEXPARAMETERIVPROC)                                \
    X(glGetUniformiv, PFNGLGETUNIFORMIVPROC)                                          \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)                              \
    X(glGetVertexAttribfv, PFNGLGETVERTEXATTRIBFVPROC)                                \
    X(glGetVertexAttribiv, PFNGLGETVERTEXATTRIBIVPROC)                                \
    X(glGetVertexAttribPointerv, PFNGLGETVERTEXATTRIBPOINTERVPROC)                    \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC)                                            \
    X(glPixelStorei, PFNGLPIXELSTOREIPROC)                                            \
    X(glPolygonOffset, PFNGLPOLYGONOFFSETPROC)                                        \
    X(glReadPixels, PFNGLREADPIXELSPROC)                                              \
    X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC)                            \
    X(glScissor, PFNGLSCISSORPROC)                                                    \
    X(glShaderSource, PFNGLSHADERSOURCEPROC)                                          \
    X(glStencilFunc, PFNGLSTENCILFUNCPROC)                                            \
    X(glStencilFuncSeparate, PFNGLSTENCILFUNCSEPARATEPROC)                            \
    X(glStencilMask, PFNGLSTENCILMASKPROC)                                            \
    X(glStencilOp, PFNGLSTENCILOPPROC)                                                \
    X(glStencilOpSeparate, PFNGLSTENCILOPSEPARATEPROC)                                \
    X(glTexImage2D, PFNGLTEXIMAGE2DPROC)                                              \
    X(glTexParameteri, PFNGLTEXPARAMETERIPROC)                                        \
    X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC)                                        \
    X(glUniform1fv, PFNGLUNIFORM1FVPROC)                                              \
    X(glUniform1i, PFNGLUNIFORM1IPROC)                                                \
    X(glUniform1iv, PFNGLUNIFORM1IVPROC)                                              \
    X(glUniform2fv, PFNGLUNIFORM2FVPROC)                                              \
    X(glUniform2iv, PFNGLUNIFORM2IVPROC)                                              \
    X(glUniform3fv, PFNGLUNIFORM3FVPROC)                                              \
    X(glUniform3iv, PFNGLUNIFORM3IVPROC)                                              \
    X(glUniform4fv, PFNGLUNIFORM4FVPROC)                                              \
    X(glUniform4iv, PFNGLUNIFORM4IVPROC)                                              \
    X(glUniformMatrix3fv, PFNGLUNIFORMMATRIX3FVPROC)                                  \
    X(glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC)                                  \
    X(glUseProgram, PFNGLUSEPROGRAMPROC)                                              \
    X(glVertexAttrib4f, PFNGLVERTEXATTRIB4FPROC)                                      \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)                            \
    X(glViewport, PFNGLVIEWPORTPROC)                                                  \
    /* OpenGL ES 3.0 */                                                               \
    X(glGenQueries, PFNGLGENQUERIESPROC)                                              \
    X(glDeleteQueries, PFNGLDELETEQUERIESPROC)                                        \
    X(glBeginQuery, PFNGLBEGINQUERYPROC)                                              \
    X(glEndQuery, PFNGLENDQUERYPROC)                                                  \
    X(glGetQueryObjectuiv, PFNGLGETQUERYOBJECTUIVPROC)                                \
    X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)                                    \
    X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)                              \
    X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC)                                    \
    X(glBeginTransformFeedback, PFNGLBEGINTRANSFORMFEEDBACKPROC)                      \
    X(glEndTransformFeedback, PFNGLENDTRANSFORMFEEDBACKPROC)                          \
    X(glTransformFeedbackVaryings, PFNGLTRANSFORMFEEDBACKVARYINGSPROC)                \
    X(glBindTransformFeedback, PFNGLBINDTRANSFORMFEEDBACKPROC)                        \
    X(glDeleteTransformFeedbacks, PFNGLDELETETRANSFORMFEEDBACKSPROC)                  \
    X(glGenTransformFeedbacks, PFNGLGENTRANSFORMFEEDBACKSPROC)                        \
    X(glTexImage3D, PFNGLTEXIMAGE3DPROC)                                              \
    X(glTexSubImage3D, PFNGLTEXSUBIMAGE3DPROC)                                        \
    X(glTexStorage2D, PFNGLTEXSTORAGE2DPROC)                                          \
    X(glTexStorage3D, PFNGLTEXSTORAGE3DPROC)                                          \
    X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)                                    \
    X(glRenderbufferStorageMultisample, PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC)      \
    X(glGetStringi, PFNGLGETSTRINGIPROC)                                              \
    X(glGetIntegeri_v, PFNGLGETINTEGERI_VPROC)                                        \
    X(glMapBufferRange, PFNGLMAPBUFFERRANGEPROC)                                      \
    X(glUnmapBuffer, PFNGLUNMAPBUFFERPROC)                                            \
    X(glFlushMappedBufferRange, PFNGLFLUSHMAPPEDBUFFERRANGEPROC)                      \
    X(glInvalidateFramebuffer, PFNGLINVALIDATEFRAMEBUFFERPROC)                        \
    X(glDrawArraysInstanced, PFNGLDRAWARRAYSINSTANCEDPROC)                            \
    X(glDrawElementsInstanced, PFNGLDRAWELEMENTSINSTANCEDPROC)                        \
    X(glCopyBufferSubData, PFNGLCOPYBUFFERSUBDATAPROC)                                \
    X(glDrawBuffers, PFNGLDRAWBUFFERSPROC)                                            \
    X(glReadBuffer, PFNGLREADBUFFERPROC)                                              \
    X(glBindBufferBase, PFNGLBINDBUFFERBASEPROC)                                      \
    X(glGetActiveUniformsiv, PFNGLGETACTIVEUNIFORMSIVPROC)                            \
    X(glGetUniformBlockIndex, PFNGLGETUNIFORMBLOCKINDEXPROC)                          \
    X(glGetActiveUniformBlockiv, PFNGLGETACTIVEUNIFORMBLOCKIVPROC)                    \
    X(glGetActiveUniformBlockName, PFNGLGETACTIVEUNIFORMBLOCKNAMEPROC)                \
    X(glUniformBlockBinding, PFNGLUNIFORMBLOCKBINDINGPROC)                            \
    X(glVertexAttribIPointer, PFNGLVERTEXATTRIBIPOINTERPROC)                          \
    X(glGetProgramBinary, PFNGLGETPROGRAMBINARYPROC)                                  \
    X(glProgramBinary, PFNGLPROGRAMBINARYPROC)                                        \
    X(glGenSamplers, PFNGLGENSAMPLERSPROC)                                            \
    X(glDeleteSamplers, PFNGLDELETESAMPLERSPROC)                                      \
    X(glBindSampler, PFNGLBINDSAMPLERPROC)                                            \
    X(glSamplerParameteri, PFNGLSAMPLERPARAMETERIPROC)                                \
    X(glGetInternalformativ, PFNGLGETINTERNALFORMATIVPROC)                            \
    /* OpenGL ES 3.1 */                                                               \
    X(glProgramUniform1fv, PFNGLPROGRAMUNIFORM1FVPROC)                                \
    X(glProgramUniform1iv, PFNGLPROGRAMUNIFORM1IVPROC)                                \
    X(glProgramUniform2fv, PFNGLPROGRAMUNIFORM2FVPROC)                                \
    X(glProgramUniform2iv, PFNGLPROGRAMUNIFORM2IVPROC)                                \
    X(glProgramUniform3fv, PFNGLPROGRAMUNIFORM3FVPROC)                                \
    X(glProgramUniform3iv, PFNGLPROGRAMUNIFORM3IVPROC)                                \
    X(glProgramUniform4fv, PFNGLPROGRAMUNIFORM4FVPROC)                                \
    X(glProgramUniform4iv, PFNGLPROGRAMUNIFORM4IVPROC)                                \
    X(glProgramUniformMatrix2fv, PFNGLPROGRAMUNIFORMMATRIX2FVPROC)                    \
    X(glProgramUniformMatrix3fv, PFNGLPROGRAMUNIFORMMATRIX3FVPROC)                    \
    X(glProgramUniformMatrix4fv, PFNGLPROGRAMUNIFORMMATRIX4FVPROC)                    \
    X(glProgramUniformMatrix2x3fv, PFNGLPROGRAMUNIFORMMATRIX2X3FVPROC)                \
    X(glProgramUniformMatrix3x2fv, PFNGLPROGRAMUNIFORMMATRIX3X2FVPROC)                \
    X(glProgramUniformMatrix2x4fv, PFNGLPROGRAMUNIFORMMATRIX2X4FVPROC)                \
    X(glProgramUniformMatrix4x2fv, PFNGLPROGRAMUNIFORMMATRIX4X2FVPROC)                \
    X(glProgramUniformMatrix3x4fv, PFNGLPROGRAMUNIFORMMATRIX3X4FVPROC)                \
    X(glProgramUniformMatrix4x3fv, PFNGLPROGRAMUNIFORMMATRIX4X3FVPROC)                \
    X(glProgramUniform1uiv, PFNGLPROGRAMUNIFORM1UIVPROC)                              \
    X(glProgramUniform2uiv, PFNGLPROGRAMUNIFORM2UIVPROC)                              \
    X(glProgramUniform3uiv, PFNGLPROGRAMUNIFORM3UIVPROC)                              \
    X(glProgramUniform4uiv, PFNGLPROGRAMUNIFORM4UIVPROC)                              \
    X(glBindImageTexture, PFNGLBINDIMAGETEXTUREPROC)                                  \
    X(glDispatchCompute, PFNGLDISPATCHCOMPUTEPROC)                                    \
    X(glGetProgramInterfaceiv, PFNGLGETPROGRAMINTERFACEIVPROC)                        \
    X(glGetProgramResourceName, PFNGLGETPROGRAMRESOURCENAMEPROC)                      \
    X(glGetProgramResourceiv, PFNGLGETPROGRAMRESOURCEIVPROC)                          \
    X(glDrawArraysIndirect, PFNGLDRAWARRAYSINDIRECTPROC)                              \
    X(glMemoryBarrier, PFNGLMEMORYBARRIERPROC)                                        \
    /* later levels */                                                                \
    X(glTexStorage2DMultisample, PFNGLTEXSTORAGE2DMULTISAMPLEPROC)                    \
    X(glPatchParameteri, PFNGLPATCHPARAMETERIPROC)                                    \
    X(glPatchParameterfv, PFNGLPATCHPARAMETERFVPROC)                                  \
    X(glDrawBuffer, PFNGLDRAWBUFFERPROC)                                              \
    X(glPolygonMode, PFNGLPOLYGONMODEPROC)                                            \
    X(glDrawElementsInstancedBaseVertex, PFNGLDRAWELEMENTSINSTANCEDBASEVERTEXPROC)    \
    /* extensions */                                                                  \
    X(glFramebufferTexture2DMultisample, PFNGLFRAMEBUFFERTEXTURE2DMULTISAMPLEEXTPROC) \
    X(glResolveMultisampleFramebufferAPPLE, PFNGLRESOLVEMULTISAMPLEFRAMEBUFFERAPPLEPROC) \
    X(glAlphaFuncQCOM, PFNGLALPHAFUNCQCOMPROC)                                        \
    X(glDebugMessageControl, PFNGLDEBUGMESSAGECONTROLKHRPROC)                         \
    X(glDebugMessageCallback, PFNGLDEBUGMESSAGECALLBACKKHRPROC)                       \
    X(glDebugMessageInsert, PFNGLDEBUGMESSAGEINSERTKHRPROC)                           \
    X(glObjectLabel, PFNGLOBJECTLABELKHRPROC)                                         \
    X(glGetObjectLabel, PFNGLGETOBJECTLABELKHRPROC)                                   \
    X(glPushDebugGroup, PFNGLPUSHDEBUGGROUPKHRPROC)                                   \
    X(glPopDebugGroup, PFNGLPOPDEBUGGROUPKHRPROC)                                     \
    X(glPushGroupMarker, PFNGLPUSHGROUPMARKEREXTPROC)                                 \
    X(glPopGroupMarker, PFNGLPOPGROUPMARKEREXTPROC)                                   \
    X(glLabelObject, PFNGLLABELOBJECTEXTPROC)                                         \
    X(glGetObjectLabelEXT, PFNGLGETOBJECTLABELEXTPROC)                                \
    X(glMapBuffer, PFNGLMAPBUFFEROESPROC)                                             \
    X(glQueryCounter, PFNGLQUERYCOUNTEREXTPROC)                                       \
    X(glGetQueryObjectui64v, PFNGLGETQUERYOBJECTUI64VEXTPROC)                         \
    X(glBlendBarrier, PFNGLBLENDBARRIERKHRPROC)

// The device's GL entry points.
struct GLEntryPoints
{
// Turns each list entry into a member that starts null: X(glClear, PFNGLCLEARPROC) becomes
// "PFNGLCLEARPROC glClear = nullptr;". Inside GLApi an unqualified glClear is then looked up as
// this member before any global function of that name. Calling a slot that did not resolve is a
// call through a null pointer, so optional functions need a check first.
#define ORVEX_GL_SLOT(name, type) type name = nullptr;
    ORVEX_GL_ENTRY_POINTS(ORVEX_GL_SLOT)
#undef ORVEX_GL_SLOT
};

// The process's GL entry point of a name: its own symbols first; names of
// extension entry points (with a vendor suffix) through EGL. Null when absent.
// EGL answers a stub for any suffixed name, so a non-null slot never says an
// extension is there: the extension string decides. Any thread.
void* GetGLProcAddress(const char* name);

// The stencil state as ApplyStencilState takes it: the descriptor with its
// operations already translated.
struct GLStencilRecord
{
    // Kept next to the translated values so that the untranslated part of the descriptor travels
    // with them in one record.
    GfxStencilState state;
    // Front and back faces have separate sets because glStencilFuncSeparate and
    // glStencilOpSeparate set one face at a time. All eight values are GL enums, not engine codes,
    // and have no initialiser, so a record must be filled completely before use.
    GLenum funcFront, passFront, failFront, zFailFront;
    GLenum funcBack, passBack, failBack, zFailBack;
};

// The GL layer of the OpenGL ES device: every GL function resolved by name
// for one context level, the translation of engine codes into GL values, the
// extension and version queries, and a mirror of the GL bindings and switches
// through which each call that would not change GL is skipped (filtered: one
// comparison when nothing changes). Used only on the thread that owns its
// context; members call GL through the slots above.
class GLApi : public GLEntryPoints
{
public:
    GLApi();
    // A copy would be wrong in two ways: both objects would claim to mirror the same context while
    // each saw only its own calls, and the copied m_TransformChangeBits could still point at the
    // m_OwnBits of the source object.
    GLApi(const GLApi&) = delete;
    GLApi& operator=(const GLApi&) = delete;

    // Resolves the entry points for the level, reads the version, detects
    // the capabilities into GetGraphicsCaps() and builds the per-context
    // translation table. Makes this the current GLApi.
    void Init(int level, int maxLevel);
    // The native context current at initialisation (refreshed by ResetState).
    void* GetNativeContext() const { return m_NativeContext; }
    int GetContextLevel() const { return m_Level; }
    int GetEffectiveLevel() const;
    // major x 10 + minor; 20 at level 1 without asking GL.
    int GetVersion() const { return m_Version; }
    // Tells only that the extension was found. Whether calls take the direct-state-access path is
    // a separate flag, m_NamedObjects, which starts false.
    bool HasDirectStateAccessExtension() const { return m_HasDirectStateAccess; }

    // ---- extensions and strings
    // The name is one of the driver's extensions (whole names: see the note
    // at the definition); always false with -no-extensions.
    bool HasExtension(const char* name) const;
    // At level 1 the extension string; else the indexed list, each name
    // after a blank.
    std::string GetExtensionList() const;
    // glGetString(0x1F00 + index): vendor, renderer, version, shading
    // language; empty when GL answers none.
    std::string GetDriverString(int index) const;

    // ---- translation
    GLenum TranslateCompare(int function) const;
    GLenum TranslateStencilOp(int operation) const;
    GLenum TranslateBlendFactor(int factor) const;
    GLenum TranslateBlendOp(int operation) const;
    GLenum TranslateShaderStage(int stage) const;
    // GL_VERTEX_SHADER ... back to the stage code; kGLInvalidEnum when none.
    int TranslateGLShaderStage(GLenum stage) const;
    static const char* GetShaderStageName(int stage);
    GLenum TranslateTopology(int topology) const;
    // GL has distinct minification filters for sampling across mip levels. Using one on a texture
    // that lacks its mip levels makes the texture incomplete, and sampling it then gives no useful
    // colour, so mipmaps must match what the texture really holds.
    GLenum TranslateMinFilter(int filter, bool mipmaps) const;
    // Takes no mipmaps argument because GL's magnification filters have no mipmapped variants.
    GLenum TranslateMagFilter(int filter) const;
    GLenum TranslateWrap(int wrap) const;
    GLbitfield TranslateBufferBits(int set) const;
    GLbitfield TranslateBarrier(int kind) const;
    // Bits OR-ed into a vertex attribute key.
    uint8_t AttributeKeyBits(int kind, int components, int type) const;
    // The mask keeps the index inside the two entries, 0 draw and 1 read. The targets come from a
    // per-context table because ES 2.0 knows just one framebuffer target, while later levels tell
    // draw and read apart.
    GLenum GetFramebufferTarget(int index) const { return m_FramebufferTargets[index & 1]; }
    GLenum GetTextureTarget(int dimension) const;
    GLenum GetVertexType(int type) const;
    GLenum GetBufferTarget(int target) const;
    GLenum GetObjectKind(int kind) const;
    static GLenum GetSwitchEnum(int code);
    // Where buffers are bound to upload data: copy write or array.
    int GetUploadBufferTarget() const { return m_UploadTarget; }

    // ---- debug labels (nothing without hasDebugLabel)
    void SetObjectLabel(int kind, GLuint name, const char* label);
    // As nothing happens without hasDebugLabel, the buffer may come back untouched; a caller that
    // prints it should put a terminator in it beforehand. length is the room in the buffer.
    void GetObjectLabel(int kind, GLuint name, GLsizei length, char* buffer);

    // ---- programs and shaders
    GLuint CreateShader(int stage, const char* source);
    // False, the shader deleted and name kGLNoObject, when it did not compile.
    bool CheckShader(GLuint& name);
    // Takes the variable itself, not a copy, so that the caller's name can be replaced by
    // kGLNoObject and is not used again after the deletion. The other delete methods take a
    // reference likewise.
    void DeleteShader(GLuint& name);
    GLuint CreateProgram(GLuint vertex, GLuint tessControl, GLuint tessEvaluation, GLuint geometry, GLuint fragment);
    GLuint CreateComputeProgramObject(GLuint compute);
    bool CheckProgram(GLuint& program);
    void DeleteProgram(GLuint& program);
    void UseProgram(GLuint program, bool hasTessellation = false)
    {
        // hasTessellation is not compared, so a skipped call leaves m_ProgramHasTessellation as it
        // was. The same program name must therefore be passed with the same flag each time.
        if (m_Filtering && m_Program == program) [[likely]]
            return;
        UseProgramUnfiltered(program, hasTessellation);
    }
    GLuint GetCurrentProgram() const { return m_Program; }

    // ---- framebuffers and renderbuffers
    // index 0 draw, 1 read; skipped when the cache holds the name whatever
    // the filtering.
    void BindFramebuffer(int index, GLuint name)
    {
        // This test does not ask m_Filtering. To force a bind, for example after foreign code has
        // changed the framebuffer, the cached name has to be changed first; otherwise a request
        // for the same name still returns here. The mask maps an index of 2 to 0 and of 3 to 1.
        if (m_Framebuffers[index & 1] == name)
            return;
        BindFramebufferUnfiltered(index & 1, name);
    }
    // Answers from the mirror without asking GL, and gives kGLNoObject until a bind has been
    // recorded for that index.
    GLuint GetFramebufferBinding(int index) const { return m_Framebuffers[index & 1]; }
    void DeleteFramebuffer(GLuint& name);
    bool CheckFramebuffer(GLuint name);
    void Resolve(GLuint source, GLuint destination, int width, int height, int bufferBits);
    GLuint CreateRenderbuffer(int samples, GLenum internalFormat, int width, int height);
    void DeleteRenderbuffer(GLuint& name);
    GLFramebufferBits QueryFramebufferBits();
    // Framebuffer binds that reached GL.
    uint64_t GetFramebufferBindCount() const { return m_FramebufferBinds; }

    // ---- textures and samplers
    void ActiveTexture(int unit)
    {
        // Compared with -1 at first, so the first request for unit 0 does reach GL.
        if (m_Filtering && m_ActiveUnit == unit) [[likely]]
            return;
        ActiveTextureUnfiltered(unit);
    }
    int GetActiveTextureUnit() const { return m_ActiveUnit; }
    // Filtered on the name of the active unit (not the dimension).
    void BindTexture(GLuint name, int dimension)
    {
        // The check for a unit of 0 or more comes before the array access because m_ActiveUnit
        // starts at -1, which would read in front of m_Textures. The upper end is not masked here,
        // so active units must stay below 32. Comparing the name alone suffices for real textures,
        // since GL ties a texture name to the target of its first bind.
        if (m_Filtering && m_ActiveUnit >= 0 && m_Textures[m_ActiveUnit].name == name) [[likely]]
            return;
        BindTextureUnfiltered(name, dimension);
    }
    void ActivateAndBindTexture(int unit, GLuint name, int dimension)
    {
        // The unit must be selected first: BindTexture looks up and changes the entry of whichever
        // unit is active. In the opposite order the texture would land on the previously active
        // unit. When both values are already in place, the pair costs two comparisons and no GL
        // call.
        ActiveTexture(unit);
        BindTexture(name, dimension);
    }
    // The mask keeps the read inside the 32 entries, so unit 33 answers for unit 1. A unit with no
    // recorded bind gives kGLNoObject, not 0.
    GLuint GetBoundTexture(int unit) const { return m_Textures[unit & 31].name; }
    GLuint CreateTexture(int dimension);
    void DeleteTextureObject(GLuint& name);
    void GenerateMipmap(GLuint name, int dimension);
    GLuint CreateTextureWithStorage(int format, int width, int height);
    // There is no texture name among the parameters: glTexParameteri works on the texture bound to
    // the dimension's target on the active unit, so that texture has to be bound first.
    void SetTextureSamplerState(int dimension, int filter, int wrap, int anisotropy, bool hasMipmaps);
    // On the 2D texture bound on the active unit; imageSize for compressed formats.
    void UploadTextureSubImage(int level, int format, int x, int y, int width, int height, int imageSize,
                               const void* data);
    GLuint CreateSampler(int filter, int wrap, int anisotropy);
    // While a sampler object is bound to a unit, GL ignores the filter and wrap settings stored in
    // the texture there. Binding sampler 0 brings the texture's own settings back into force.
    void BindSampler(int unit, GLuint sampler);
    void DeleteSampler(GLuint& name);

    // ---- buffers
    void BindUploadBuffer(GLuint name) { BindBufferTarget(m_UploadTarget, name); }
    // Has its own function instead of a plain BindBufferTarget call because this bind also sets
    // the transform-change bits. In GL the element-array binding belongs to the bound vertex array
    // object, so changing that object changes this binding too.
    void BindElementArrayBuffer(GLuint name);
    void BindArrayBuffer(GLuint name) { BindBufferTarget(kGLArrayBuffer, name); }
    void BindDrawIndirectBuffer(GLuint name) { BindBufferTarget(kGLDrawIndirectBuffer, name); }
    // index selects one of the 64 entries of m_UniformBuffers. glBindBufferBase also replaces the
    // target's general binding, but targets 10 to 13 have no slot in m_Buffers, so nothing there
    // goes out of date.
    void BindUniformBufferBase(int index, GLuint name);
    // The mirror for this target has 4 entries, so the valid indices are 0 to 3.
    void BindTransformFeedbackBufferBase(int index, GLuint name);
    // The mirror for this target has 24 entries, indices 0 to 23.
    void BindShaderStorageBufferBase(int index, GLuint name);
    // The mirror for this target has 8 entries, indices 0 to 7.
    void BindAtomicCounterBufferBase(int index, GLuint name);
    // The target is neither masked nor checked: it must be 0 to 9, the range of m_Buffers.
    // Uniform, transform-feedback, storage and atomic-counter targets (10 to 13) would read past
    // the array.
    GLuint GetBufferBinding(int target) const { return m_Buffers[target]; }
    GLuint CreateBuffer(GLsizeiptr size, const void* data, GLenum usage);
    // GL's glBufferData works on a target, not on a name, and the slot list holds no named
    // variant. The buffer therefore has to be bound for the call, and callers should not count on
    // an earlier upload binding surviving it. The same holds for the update and mapping calls.
    void BufferData(GLuint name, GLsizeiptr size, const void* data, GLenum usage);
    void BufferSubData(GLuint name, GLintptr offset, GLsizeiptr size, const void* data);
    void* MapBufferRange(GLuint name, GLintptr offset, GLsizeiptr length, GLbitfield access);
    bool UnmapBuffer(GLuint name);
    void FlushMappedBufferRange(GLuint name, GLintptr offset, GLsizeiptr length);
    void CopyBufferSubData(GLuint source, GLuint destination, GLintptr sourceOffset, GLintptr destinationOffset,
                           GLsizeiptr size);
    void DeleteBuffer(GLuint& name);

    // ---- vertex input
    GLuint CreateVertexArray();
    void DeleteVertexArray(GLuint& name);
    void BindVertexArray(GLuint name);
    // Locations below 11 (the cached ones); type is a vertex component type 0-4.
    void SetVertexAttribute(int location, GLuint buffer, int kind, int components, int type, int stride,
                            uintptr_t offset);
    void DisableVertexAttribute(int location);
    uint32_t GetEnabledAttributes() const { return m_EnabledAttributes; }

    // ---- switches
    // One test each: the switches known on (known off) while filtering.
    void Enable(int code)
    {
        // m_SkipEnable holds the switches known to be on. With depth test (bit 0x40) on, Enable(6)
        // finds its bit and returns. With filtering off the mask is 0, so the call goes through
        // without a separate test of m_Filtering.
        if ((m_SkipEnable & (uint64_t(1) << code)) != 0) [[likely]]
            return;
        EnableUnfiltered(code);
    }
    void Disable(int code)
    {
        // The mirror image of Enable, using the switches known to be off. With only depth test on,
        // m_SkipDisable lacks just bit 0x40, so Disable(6) goes on to GL while disabling any other
        // switch returns here.
        if ((m_SkipDisable & (uint64_t(1) << code)) != 0) [[likely]]
            return;
        DisableUnfiltered(code);
    }
    // Reads m_Switches, not the skip masks, because those are both 0 while filtering is off and
    // would then say nothing about the state.
    bool IsEnabled(int code) const { return (m_Switches & (uint64_t(1) << code)) != 0; }
    void SetPatchVertices(int count);
    // The reference value is passed beside the record because GL sets it together with the compare
    // function. The same record with a new reference is thus still a change that GL must be told
    // about.
    void ApplyStencilState(const GLStencilRecord& record, int reference);
    // 0 none, 1 front, 2 back; other values only reach the cache.
    void SetCullMode(int mode);
    // Returns -1 until a mode has been recorded, so callers should not assume that the answer is
    // 0, 1 or 2.
    int GetCullMode() const { return m_CullMode; }

    // ---- draws and clears (16-bit indices)
    void DrawArrays(int topology, GLint first, GLsizei count, GLsizei instances);
    // The offset counts bytes, not indices, into the bound element-array buffer. With 16-bit
    // indices, a draw that starts at index 30 passes 60.
    void DrawElements(int topology, uintptr_t indexByteOffset, GLsizei count, GLsizei instances);
    void DrawTransformFeedback(int topology, GLsizei count);
    // offset is a byte position in the buffer bound with BindDrawIndirectBuffer, from which GL
    // reads the draw's arguments. That bind has to come first.
    void DrawArraysIndirect(int topology, uintptr_t offset);
    // The [4] is not enforced by the language: color is a plain pointer, and the caller must
    // supply four floats.
    void ClearBuffers(GLbitfield bits, const float color[4], float depth, int stencil);

    // ---- reset
    // Every GL binding and switch to known values (filtering off meanwhile).
    void ResetState(GLuint defaultVertexArray);
    bool IsFiltering() const { return m_Filtering; }
    // The device's transform-change bits, which element-array binds set.
    void SetTransformChangeBits(uint32_t* bits) { m_TransformChangeBits = bits != nullptr ? bits : &m_OwnBits; }

private:
    void LoadEntryPoints();
    void BuildTranslation();
    void UseProgramUnfiltered(GLuint program, bool hasTessellation);
    void BindFramebufferUnfiltered(int index, GLuint name);
    void ActiveTextureUnfiltered(int unit);
    void BindTextureUnfiltered(GLuint name, int dimension);
    void EnableUnfiltered(int code);
    void DisableUnfiltered(int code);
    // Has to run after each change of m_Switches or m_Filtering, because Enable and Disable look
    // only at the two derived masks. With a stale mask a needed switch call would be dropped
    // silently.
    void UpdateSwitchFilter();
    void BindBufferTarget(int target, GLuint name);
    // One routine serves the four indexed targets: the caller passes the target's mirror array
    // together with its length, so the two must belong to each other.
    void BindIndexed(int target, GLuint* cache, int count, int index, GLuint name);
    // Deleting a buffer makes GL drop it from the current context's bindings, and GL may hand the
    // same number out again. If the mirror kept the old name, a bind of the new buffer with that
    // number would look redundant and be skipped.
    void UnbindBufferEverywhere(GLuint name);
    GLenum PrimitiveMode(int topology) const;

    void* m_NativeContext = nullptr;
    // 0 is not a GLLevel, so it stands for "not initialised".
    int m_Level = 0;
    int m_MaxLevel = 0;
    // For example, 31 for version 3.1 and 43 for version 4.3, so versions can be compared as plain
    // integers.
    int m_Version = 0;
    // Starts as the array buffer because that target exists at every level; ES 2.0 has no copy
    // write target.
    int m_UploadTarget = kGLArrayBuffer;
    bool m_HasDirectStateAccess = false;
    bool m_NamedObjects = false;  // the direct-state-access path stays off
    const GraphicsCaps* m_Caps = nullptr;
    const GraphicsCapsGLES* m_CapsGLES = nullptr;

    // These tables have no initialisers, and the inline getter above reads straight from them, so
    // they hold nothing usable until they have been built for the context.
    GLenum m_FramebufferTargets[2];
    GLenum m_TextureTargets[5];
    // Five entries for the vertex component types 0 to 4 that SetVertexAttribute accepts.
    GLenum m_VertexTypes[5];
    GLenum m_BufferTargets[kGLBufferTargetCount];
    GLenum m_ObjectKinds[kGLObjectKindCount];

    // ---- the mirror of GL
    bool m_Filtering = true;
    // 0 matches a fresh GL context, where no program is in use.
    GLuint m_Program = 0;
    // Must follow m_Program: while a program with tessellation stages is in use, GL accepts only
    // patch primitives for a draw.
    bool m_ProgramHasTessellation = false;
    // The starting value is not a GL framebuffer, so the first bind goes through even for
    // framebuffer 0.
    GLuint m_Framebuffers[2] = {kGLNoObject, kGLNoObject};
    uint64_t m_FramebufferBinds = 0;
    // This array and the four after it have no initialiser here; their entries must be written
    // before a comparison with them means anything.
    GLuint m_Buffers[kGLCachedBufferTargets];
    GLuint m_UniformBuffers[64];
    GLuint m_TransformFeedbackBuffers[4];
    GLuint m_StorageBuffers[24];
    GLuint m_AtomicCounterBuffers[8];
    GLuint m_VertexArray = 0;
    // Desktop core contexts do not allow vertex attributes to be set up on vertex array 0, so a
    // real object, whose name ResetState receives, serves as the default.
    GLuint m_DefaultVertexArray = 0;
    uint32_t m_EnabledAttributes = 0;
    // What was last set for one attribute location. If buffer, offset, stride and bits all agree
    // with a new request, GL already holds that setup. The buffer belongs in the key because
    // glVertexAttribPointer records the buffer bound at the time of the call.
    struct AttributeKey
    {
        GLuint buffer = kGLNoObject;
        uintptr_t offset = 0;
        GLsizei stride = 0;
        // Kind, component count and type folded into one byte by AttributeKeyBits, so that they
        // can be compared at once.
        uint8_t bits = 0;
    };
    // One key for each of the locations 0 to 10.
    AttributeKey m_Attributes[11];
    uint64_t m_Switches = 0;
    // m_Switches and its complement while filtering, else 0 (see Enable).
    uint64_t m_SkipEnable = 0;
    // All ones is the complement of m_Switches = 0 with filtering on, in step with the two fields
    // above. Until the first update each Disable is therefore skipped, which is why GL and the
    // mirror need ResetState before the cache can be relied on.
    uint64_t m_SkipDisable = ~uint64_t(0);
    // -1 is none of the three cull modes, so it marks a state that has not been recorded.
    int m_CullMode = -1;
    int m_PatchVertices = -1;
    GLStencilRecord m_Stencil;
    int m_StencilReference = -1;
    // Needed because m_Stencil has no initial value and no bit pattern of it could mark "unknown";
    // while this is false, the record must not be compared.
    bool m_StencilKnown = false;
    int m_ActiveUnit = -1;
    struct TextureBinding
    {
        GLuint name = kGLNoObject;
        // Remembered because GL needs a target as well as a name to address a binding. BindTexture
        // does not compare it.
        int dimension = 2;
    };
    TextureBinding m_Textures[32];
    GLuint m_Samplers[32];
    // The place the bits go when no device has supplied its own. Because of it
    // m_TransformChangeBits is never null, and setting a bit needs no check. A pointer given to
    // SetTransformChangeBits must stay valid until it is replaced; passing null returns to this
    // field.
    uint32_t m_OwnBits = 0;
    uint32_t* m_TransformChangeBits = &m_OwnBits;
};

// The GLApi of the device that initialised last (null before).
GLApi* GetCurrentGLApi();
// GLApi declares no destructor, so destroying the current object does not clear this pointer. Set
// another object or null before the current one goes away.
void SetCurrentGLApi(GLApi* api);
