/*
 * Checks the device's cached OpenGL ES state against what GL itself holds. Counters put into the
 * entry-point table show how many calls get past the cache, and direct gl queries show the real
 * state, so filtering too much and filtering too little both fail. Resets and deletions are tested
 * the same way, since the cache must agree with GL again after them. Two tests share a helper that
 * makes a shader and a program fail, once with info logs and once with the log length forced to 0.
 * Counters are installed after setup, so they see only the calls under test.
 */
#include "GLESDeviceFixture.h"

#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
class GLStateCache : public GLESDeviceTest
{
protected:
    // A fragment shader that does not compile, and a program of a vertex
    // shader alone, which does not link on OpenGL ES: both checks fail and
    // leave no object behind.
    void FailToCompileAndLink()
    {
        GLApi& api = device->GetApi();
        GLuint broken = api.CreateShader(kGLStageFragment, "void main() { gl_FragColor = nothing; }\n");
        // The checks take the name by reference and leave kGLNoObject in it on failure, so neither
        // failed name is deleted by hand below.
        EXPECT_FALSE(api.CheckShader(broken));
        EXPECT_EQ(kGLNoObject, broken);
        GLuint vertex = api.CreateShader(kGLStageVertex, "void main() { gl_Position = vec4(0.0); }\n");
        // Asserted, because with a bad vertex shader the link below would fail for the wrong
        // reason.
        ASSERT_TRUE(api.CheckShader(vertex));
        GLuint program = api.CreateProgram(vertex, 0, 0, 0, 0);
        api.glLinkProgram(program);
        EXPECT_FALSE(api.CheckProgram(program));
        EXPECT_EQ(kGLNoObject, program);
        api.DeleteShader(vertex);
        EXPECT_EQ(0u, glGetError());
    }
};

TEST_F(GLStateCache, RepeatedBindsSwitchesAndProgramsStayOffGL)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLApi& api = device->GetApi();
    GLuint texture = api.CreateTexture(2);
    int& binds = CountGLCalls<&GLEntryPoints::glBindTexture>(api);
    int& units = CountGLCalls<&GLEntryPoints::glActiveTexture>(api);
    int& enables = CountGLCalls<&GLEntryPoints::glEnable>(api);
    int& disables = CountGLCalls<&GLEntryPoints::glDisable>(api);
    int& programs = CountGLCalls<&GLEntryPoints::glUseProgram>(api);
    // Three identical rounds: only the first bind, unit switch and enable may reach GL, so each of
    // those counters ends at 1 instead of 3.
    for (int i = 0; i < 3; ++i)
    {
        api.ActivateAndBindTexture(3, texture, 2);
        api.Enable(kGLBlend);
        api.UseProgram(0);
    }
    EXPECT_EQ(1, binds);
    EXPECT_EQ(1, units);
    EXPECT_EQ(1, enables);
    EXPECT_EQ(0, programs);  // the reset left program 0
    // Blending is on after the loop, so the first Disable is a real change and the second is
    // filtered.
    api.Disable(kGLBlend);
    api.Disable(kGLBlend);
    EXPECT_EQ(1, disables);
    // GL answers for the active unit, which is still unit 3 from the loop.
    EXPECT_EQ(GLint(texture), [] {
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        return bound;
    }());
    api.DeleteTextureObject(texture);
    // A deleted name is unbound everywhere: binding it again reaches GL.
    EXPECT_EQ(0u, api.GetBoundTexture(3));

    // The reset reaches GL whatever the mirror held, and filters again after.
    api.Enable(kGLBlend);
    // Both are references to the live counters, so zeroing them restarts the count without
    // installing anything again.
    enables = disables = 0;
    api.ResetState(device->GetContextSet().GetCurrent()->defaultVertexArray);
    EXPECT_LE(1, disables);
    // How many disables a reset makes is not fixed here; the count is kept so that the next
    // Disable can be shown to add none.
    const int resetDisables = disables;
    api.Disable(kGLBlend);
    EXPECT_EQ(resetDisables, disables);
    // The reset left blending off, so of the two enables the first must get through and the second
    // must not.
    enables = 0;
    api.Enable(kGLBlend);
    api.Enable(kGLBlend);
    EXPECT_EQ(1, enables);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
}

TEST_F(GLStateCache, AResetForgetsTheStencilStateItOverwrote)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLApi& api = device->GetApi();
    GfxStencilState state;
    state.stencilEnable = 1;
    state.stencilFuncFront = state.stencilFuncBack = kFuncEqual;
    const StencilStateGLES* stencil = device->GetStencilState(state);
    api.ApplyStencilState(stencil->record, 7);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    api.ResetState(0);
    // GL's stencil test is now off. If the cache still remembered the record and reference 7, the
    // next apply would be filtered and the test would stay off.
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    // The same record and reference after the reset reach GL again.
    api.ApplyStencilState(stencil->record, 7);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    // The reference reads back clamped to the bound target's stencil bits.
    api.BindFramebuffer(0, displayFramebuffer);
    GLint reference = 0, function = 0;
    glGetIntegerv(GL_STENCIL_REF, &reference);
    glGetIntegerv(GL_STENCIL_FUNC, &function);
    // Reading back 7 (binary 111) takes at least three stencil bits in the display framebuffer;
    // with fewer, the value would come back clamped.
    EXPECT_EQ(7, reference);
    EXPECT_EQ(GL_EQUAL, function);
}

TEST_F(GLStateCache, AtomicCounterBindingsPastTheCachedEightReachGLAndAreReset)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    GLApi& api = device->GetApi();
    const GraphicsCapsGLES& gles = GetGraphicsCaps().gles;
    // Index 10 must exist. With a limit of 11 it is also the last index; with more, the last index
    // is a separate case.
    ASSERT_GT(gles.maxAtomicCounterBufferBindings, 10);
    const GLuint buffer = api.CreateBuffer(64, nullptr, GL_DYNAMIC_DRAW);
    const auto bindingAt = [](int index) {
        // Starts at -1 so that a query which writes nothing cannot pass for an empty binding,
        // which reads 0.
        GLint bound = -1;
        glGetIntegeri_v(GL_ATOMIC_COUNTER_BUFFER_BINDING, static_cast<GLuint>(index), &bound);
        return bound;
    };
    api.BindAtomicCounterBufferBase(3, buffer);
    api.BindAtomicCounterBufferBase(10, buffer);
    api.BindAtomicCounterBufferBase(gles.maxAtomicCounterBufferBindings - 1, buffer);
    EXPECT_EQ(GLint(buffer), bindingAt(3));
    EXPECT_EQ(GLint(buffer), bindingAt(10));
    EXPECT_EQ(GLint(buffer), bindingAt(gles.maxAtomicCounterBufferBindings - 1));
    api.ResetState(0);
    EXPECT_EQ(0, bindingAt(10));
    EXPECT_EQ(0, bindingAt(gles.maxAtomicCounterBufferBindings - 1));
    // DeleteBuffer writes to the variable it is given, and buffer is const, so a copy is passed.
    GLuint name = buffer;
    api.DeleteBuffer(name);
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLStateCache, AShaderThatDoesNotCompileOrLinkIsLoggedAndDeleted)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    // Must exist before the failures, since it has to see the messages they log.
    LogCapture capture;
    FailToCompileAndLink();
    EXPECT_TRUE(capture.Contains("-------- GLSL error:")) << capture.AllText();
    EXPECT_TRUE(capture.Contains("failed compiling:\n"));
    EXPECT_TRUE(capture.Contains("fragment"));
    EXPECT_FALSE(capture.LogEntriesContaining("-------- GLSL link error: ").empty()) << capture.AllText();
}

// GL's shader and program queries answering that there is no info log.
template<auto Slot>
struct WithoutInfoLog
{
    // Each Slot instantiates its own template and so its own pointer, which keeps the shader and
    // the program query apart.
    static inline PFNGLGETSHADERIVPROC real = nullptr;
    static void Call(GLuint name, GLenum what, GLint* value)
    {
        // The real query runs first, so compile and link status come through unchanged; only the
        // log length is replaced.
        real(name, what, value);
        if (what == GL_INFO_LOG_LENGTH)
            *value = 0;
    }
    static void Install(GLApi& api)
    {
        // Install expects an unpatched slot: on a patched one, real would become Call itself and
        // every query would recurse without end.
        real = api.*Slot;
        api.*Slot = &Call;
    }
};

TEST_F(GLStateCache, FailuresWithoutAnInfoLogSaySo)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    WithoutInfoLog<&GLEntryPoints::glGetShaderiv>::Install(device->GetApi());
    WithoutInfoLog<&GLEntryPoints::glGetProgramiv>::Install(device->GetApi());
    LogCapture capture;
    FailToCompileAndLink();
    // Exactly one entry: the failure is reported once, by the message for a missing log and
    // without the usual header.
    EXPECT_EQ(1u, capture.LogEntriesContaining("GLSL compilation failed, no infolog provided").size())
        << capture.AllText();
    EXPECT_FALSE(capture.Contains("-------- Shader compilation failed"));
    EXPECT_EQ(1u, capture.LogEntriesContaining("-------- GLSL link failed, no info log provided.").size())
        << capture.AllText();
}

TEST_F(GLStateCache, DeletedObjectsLeaveTheBindingsThatHeldThem)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLApi& api = device->GetApi();
    const auto link = [&api] {
        GLuint vertex = api.CreateShader(kGLStageVertex, "attribute vec4 p;\nvoid main() { gl_Position = p; }\n");
        GLuint fragment = api.CreateShader(kGLStageFragment, "void main() { gl_FragColor = vec4(1.0); }\n");
        GLuint program = api.CreateProgram(vertex, 0, 0, 0, fragment);
        api.glLinkProgram(program);
        // A linked program keeps its executable, so the shaders can go before it is checked and
        // used.
        api.DeleteShader(vertex);
        api.DeleteShader(fragment);
        EXPECT_TRUE(api.CheckProgram(program));
        return program;
    };
    GLuint first = link();
    GLuint second = link();
    // The current program deleted: the cache holds 0, so the next program
    // reaches GL.
    api.UseProgram(first);
    api.DeleteProgram(first);
    EXPECT_EQ(kGLNoObject, first);
    EXPECT_EQ(0u, api.GetCurrentProgram());
    // Counted only from here, so the 1 below is the bind of second alone. Had the cache kept the
    // deleted name, a new program given the same number would be filtered out.
    int& programs = CountGLCalls<&GLEntryPoints::glUseProgram>(api);
    api.UseProgram(second);
    EXPECT_EQ(1, programs);
    api.DeleteProgram(second);

    // The element-array buffer deleted: unbound, and the built-in matrices
    // are sent again with the next draw.
    GLuint indices = api.CreateBuffer(16, nullptr, GL_STATIC_DRAW);
    api.BindElementArrayBuffer(indices);
    GLESDeviceState& state = device->GetDeviceState();
    // Cleared first, so that the 7 (the three lowest bits) can only come from the deletion.
    state.transformChangeBits = 0;
    api.DeleteBuffer(indices);
    EXPECT_EQ(kGLNoObject, indices);
    EXPECT_EQ(0u, api.GetBufferBinding(kGLElementArrayBuffer));
    EXPECT_EQ(7u, state.transformChangeBits);
    GLint bound = -1;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(0, bound);
}

TEST_F(GLStateCache, TranslationTablesFollowTheLevel)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLApi& api = device->GetApi();
    EXPECT_EQ(GLenum(GL_LEQUAL), api.TranslateCompare(kFuncLEqual));
    EXPECT_EQ(GLenum(GL_ALWAYS), api.TranslateCompare(kFuncAlways));
    EXPECT_EQ(GLenum(GL_FRAMEBUFFER), api.GetFramebufferTarget(0));  // no separate read and draw on ES 2
    // ES 2 has half floats only through an extension, whose enum value differs from the core
    // GL_HALF_FLOAT that ES 3 expects below.
    EXPECT_EQ(GLenum(GL_HALF_FLOAT_OES), api.GetVertexType(1));
    EXPECT_EQ(kGLInvalidEnum, api.GetVertexType(9));
    // Ends the ES 2 device so that a second one can start in the same test. The reference api
    // belongs to the first device, so the lines below ask device for its table again.
    TearDown();
    ORVEX_START_GLES_DEVICE(kGLES30);
    EXPECT_EQ(GLenum(GL_DRAW_FRAMEBUFFER), device->GetApi().GetFramebufferTarget(0));
    EXPECT_EQ(GLenum(GL_READ_FRAMEBUFFER), device->GetApi().GetFramebufferTarget(1));
    EXPECT_EQ(GLenum(GL_HALF_FLOAT), device->GetApi().GetVertexType(1));
}
}
