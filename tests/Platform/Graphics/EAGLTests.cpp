/*
 * Drives GL contexts, layer drawables, the Metal loader, GL error reporting and pixel buffers, and
 * reads the outcome back from GL, the layer or the returned objects. The GL tests follow one path:
 * create a context, make it current, issue GL calls, check, then set the current context to null.
 * The current context belongs to a thread and outlasts the test that set it, so that last step
 * keeps one test's context out of the next. Contexts made with the same sharegroup see the same
 * textures, which the sharing test depends on.
 */
#include <GLES3/gl3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Graphics/CoreVideo.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Graphics/GLErrorReports.h"
#include "tests/support/GLErrorWatch.h"

using namespace orvex::gfx;

TEST(EAGL, ContextsOfBothVersionsShareObjectsInTheirGroup)
{
    std::shared_ptr<EAGLContext> first = EAGLContext::Create(kEAGLRenderingAPIOpenGLES3);
    ASSERT_NE(nullptr, first);
    std::shared_ptr<EAGLContext> second = EAGLContext::Create(kEAGLRenderingAPIOpenGLES2, first->GetSharegroup());
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(2, second->GetAPI());
    // An API number of 1 yields null, not a context, so a caller has to check the result of
    // Create.
    EXPECT_EQ(nullptr, EAGLContext::Create(1));
    ASSERT_TRUE(EAGLContext::SetCurrentContext(first.get()));
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // glGenTextures just reserves a name; the first bind creates the object. Without this bind
    // glIsTexture would answer false below even when sharing works.
    glBindTexture(GL_TEXTURE_2D, texture);
    ASSERT_TRUE(EAGLContext::SetCurrentContext(second.get()));
    EXPECT_EQ(second.get(), EAGLContext::GetCurrentContext());
    EXPECT_TRUE(glIsTexture(texture));
    // The group outlives its first context: a later one still shares.
    std::shared_ptr<Sharegroup> group = first->GetSharegroup();
    EXPECT_TRUE(EAGLContext::SetCurrentContext(nullptr));
    first.reset();
    std::shared_ptr<EAGLContext> third = EAGLContext::Create(kEAGLRenderingAPIOpenGLES3, group);
    ASSERT_TRUE(EAGLContext::SetCurrentContext(third.get()));
    // The texture was made under the first context, which has been released by now, so finding it
    // here shows that the object belongs to the group.
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_TRUE(EAGLContext::SetCurrentContext(nullptr));
    EXPECT_EQ(nullptr, EAGLContext::GetCurrentContext());
}

TEST(EAGL, TheLayersDrawableIsARenderbufferOfItsPixelSizeThatPresentCounts)
{
    std::shared_ptr<EAGLContext> context = EAGLContext::Create(kEAGLRenderingAPIOpenGLES3);
    ASSERT_TRUE(EAGLContext::SetCurrentContext(context.get()));
    std::shared_ptr<Layer> plain = CreateLayerForAPI(0);
    EXPECT_EQ(Layer::kKindPlain, plain->GetKind());
    // The number picks the layer class: 0 gave a plain layer, 3 gives an EAGL one. The static cast
    // checks nothing at run time, so the kind is asserted before any EAGL member is used.
    std::shared_ptr<EAGLLayer> layer = std::static_pointer_cast<EAGLLayer>(CreateLayerForAPI(3));
    ASSERT_EQ(Layer::kKindEAGL, layer->GetKind());
    // The bounds are multiplied by the contents scale to get pixels: 160 * 2 = 320, and 120.25 * 2
    // = 240.5, which becomes 241, so the half pixel is not cut off.
    layer->SetBoundsSize(160, 120.25);
    layer->SetContentsScale(2);
    GLuint renderbuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    EXPECT_FALSE(context->PresentRenderbuffer(GL_RENDERBUFFER));  // no drawable yet
    // Storage goes to the renderbuffer bound at this moment, so the bind has to come first. The
    // layer then remembers that GL name as its drawable.
    ASSERT_TRUE(context->RenderbufferStorageFromDrawable(GL_RENDERBUFFER, layer.get()));
    EXPECT_EQ(renderbuffer, layer->GetDrawableRenderbuffer());
    GLint width = 0, height = 0, format = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
    EXPECT_EQ(320, width);
    EXPECT_EQ(241, height);
    EXPECT_EQ(GL_RGBA8, format);

    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Capture is switched on before the present whose pixels are read. The copy holds 320 * 241 *
    // 4 = 308480 bytes, and index 2 is the blue byte of the first pixel in RGBA order, 255 after
    // the blue clear.
    layer->SetCapturePresentedPixels(true);
    ASSERT_TRUE(context->PresentRenderbuffer(GL_RENDERBUFFER));
    EXPECT_EQ(1, layer->GetPresentCount());
    ASSERT_EQ(320u * 241u * 4u, layer->GetPresentedPixels().size());
    EXPECT_EQ(255, layer->GetPresentedPixels()[2]);

    // Taken away, the drawable no longer presents.
    ASSERT_TRUE(context->RenderbufferStorageFromDrawable(GL_RENDERBUFFER, nullptr));
    EXPECT_EQ(0u, layer->GetDrawableRenderbuffer());
    EXPECT_FALSE(context->PresentRenderbuffer(GL_RENDERBUFFER));
    // A refused present is told by its return value and leaves no GL error flag behind.
    EXPECT_EQ(0u, glGetError());
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    EAGLContext::SetCurrentContext(nullptr);
}

TEST(EAGL, TheMetalLookupFindsNoDevice)
{
    // Two different nulls matter here: before the bundle is loaded there is no function to call,
    // and afterwards the function exists but returns no device. A caller has to check both.
    EXPECT_EQ(nullptr, orvex::metal::LookupCreateSystemDefaultDevice());
    ASSERT_TRUE(orvex::metal::LoadFrameworkBundle("/System/Library/Frameworks/Metal.framework"));
    orvex::metal::CreateSystemDefaultDeviceFunction create = orvex::metal::LookupCreateSystemDefaultDevice();
    ASSERT_NE(nullptr, create);
    EXPECT_EQ(nullptr, create());  // the software device is off
    orvex::metal::UnloadFrameworkBundle();
    EXPECT_FALSE(orvex::metal::LoadFrameworkBundle("/System/Library/Frameworks/Other.framework"));
}

// Every test program watches the contexts it makes current (through the
// platform's activation observer): an error is kept with its call, from a
// context on any thread.
TEST(GLErrorWatch, ErrorsOfContextsOnAnyThreadAreKeptWithTheirCalls)
{
    std::shared_ptr<EAGLContext> main = EAGLContext::Create(kEAGLRenderingAPIOpenGLES3);
    std::shared_ptr<EAGLContext> worker = EAGLContext::Create(kEAGLRenderingAPIOpenGLES2, main->GetSharegroup());
    ASSERT_NE(nullptr, worker);
    orvex::test::ExpectedGLErrors errors;
    // The context is made current inside the thread because GL keeps one current context per
    // thread. Joining before the main context is used fixes the order of the kept messages, so the
    // bind error comes first.
    std::thread([&] {
        ASSERT_TRUE(EAGLContext::SetCurrentContext(worker.get()));
        glBindTexture(0x1234, 1);
        EAGLContext::SetCurrentContext(nullptr);
    }).join();
    ASSERT_TRUE(EAGLContext::SetCurrentContext(main.get()));
    glEnable(0xFFFF);
    // Made current again: still one callback.
    EAGLContext::SetCurrentContext(nullptr);
    ASSERT_TRUE(EAGLContext::SetCurrentContext(main.get()));
    // Had the second activation added another callback, this one error would be kept twice and the
    // exact comparison below would fail.
    glDisable(0xFFFF);
    std::vector<std::string> kept = errors.Take();
    EXPECT_EQ((std::vector<std::string>{"GL_INVALID_ENUM in glBindTexture(target = 0x1234)",
                                        "GL_INVALID_ENUM in glEnable(0xffff)", "GL_INVALID_ENUM in glDisable(0xffff)"}),
              kept);
    EXPECT_EQ(0u, glGetError()) << "the flag is read with the messages";
    EAGLContext::SetCurrentContext(nullptr);
}

// ORVEX_GL_ERRORS=1 makes a process without a handler of its own (the
// player) print each GL error with its call, from its first context on.
TEST(GLErrorReportsDeathTest, WithTheEnvironmentsWordAProcessPrintsItsGLErrors)
{
    // A fresh process, whose display starts inside the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the cleared handler and the environment variable
    // do not reach the other tests. The context is released by hand because std::exit does not
    // destroy local variables. An exit code of 1 from a failed activation fails the expectation,
    // which wants 0.
    EXPECT_EXIT(
        {
            SetGLErrorHandler(nullptr);
            setenv("ORVEX_GL_ERRORS", "1", 1);
            std::shared_ptr<EAGLContext> context = EAGLContext::Create(kEAGLRenderingAPIOpenGLES3);
            if (!EAGLContext::SetCurrentContext(context.get()))
                std::exit(1);
            glEnable(0xFFFF);
            EAGLContext::SetCurrentContext(nullptr);
            context.reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "GL error: GL_INVALID_ENUM in glEnable\\(0xffff\\)\n");
}

// Pixel buffers come in the two 32-bit formats, one plane of 4 bytes a pixel.
TEST(CoreVideoBuffers, ThirtyTwoBitBuffersInEitherByteOrder)
{
    using namespace orvex::cv;
    const struct
    {
        uint32_t format;
        int32_t result;
    } formats[] = {{kPixelFormat32BGRA, kReturnSuccess},
                   {kPixelFormat32ARGB, kReturnSuccess},
                   {kPixelFormat420YpCbCr8BiPlanarVideoRange, kReturnInvalidPixelFormat}};
    for (const auto& row : formats)
    {
        PixelBufferRef buffer;
        EXPECT_EQ(PixelBufferCreate(6, 4, row.format, false, false, &buffer), row.result) << row.format;
        // A refused format leaves no buffer to inspect, so the row ends with its result code.
        if (row.result != kReturnSuccess)
            continue;
        EXPECT_EQ(buffer->GetPixelFormat(), row.format);
        // Rows are packed without padding: 6 pixels * 4 bytes = 24, and 24 * 4 rows = 96 bytes.
        EXPECT_EQ(buffer->GetBytesPerRow(), 24u);
        EXPECT_EQ(buffer->GetDataSize(), 96u);
    }
}
