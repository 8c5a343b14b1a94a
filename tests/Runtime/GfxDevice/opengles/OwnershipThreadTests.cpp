/*
 * Hands one GLES device from the test's thread to a worker and back, with a release before each
 * acquire on the other side. The worker's results are plain locals, which is sound because they
 * are read only after join.
 */
#include "GLESDeviceFixture.h"

#include <thread>

#include "Platform/Graphics/EAGL.h"

using namespace orvex::test;

namespace
{
class GLESThreadOwnership : public GLESDeviceTest
{
};

// The context moves to a worker and back, released before each hand-off
// (EGL refuses a context current on two threads).
TEST_F(GLESThreadOwnership, TheContextMovesToAnotherThreadAndBack)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLESShellCalls calls;
    calls.makeMasterContextCurrent = [] { MakeTestGLContextCurrent(); };
    SetGLESShellCalls(calls);
    device->Clear(1, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);
    device->ReleaseThreadOwnership();
    EXPECT_EQ(nullptr, orvex::gfx::EAGLContext::GetCurrentContext());

    std::vector<uint8_t> seen;
    bool current = false;
    std::thread worker([&] {
        device->AcquireThreadOwnership();
        current = orvex::gfx::EAGLContext::GetCurrentContext() != nullptr;
        device->Clear(1, ColorRGBAf(0, 0, 1, 1), 1.0f, 0);
        device->FinishRendering();
        seen = ReadDisplay(0, 0, 1, 1);
        device->ReleaseThreadOwnership();
    });
    worker.join();
    EXPECT_TRUE(current);
    // An assertion that ends the test here keeps the indexing below from running past a short
    // read.
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ(0, seen[0]);
    EXPECT_EQ(255, seen[2]);

    device->AcquireThreadOwnership();
    EXPECT_NE(nullptr, orvex::gfx::EAGLContext::GetCurrentContext());
    // Nothing is cleared on this thread after the worker, so reading blue shows that its drawing
    // stayed with the display surface.
    const std::vector<uint8_t> after = ReadDisplay(0, 0, 1, 1);
    EXPECT_EQ(255, after[2]);
    EXPECT_EQ(0u, glGetError());
}
}
