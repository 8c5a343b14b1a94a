#include "GLESDeviceFixture.h"

#include "Platform/Graphics/EAGL.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

using namespace orvex::test;

namespace
{
// The threaded client over the real OpenGL ES device: the worker thread owns
// the context and runs the commands.
class GLESThreadedClient : public GLESDeviceTest
{
protected:
    static GfxDevice*& Handed()
    {
        static GfxDevice* handed = nullptr;
        return handed;
    }
    // The worker takes the fixture's device as its real one.
    static GfxDevice* TakeHanded(GfxDeviceRenderer)
    {
        GfxDevice* device = Handed();
        Handed() = nullptr;
        return device;
    }
    GfxDeviceClient* StartClient()
    {
        GLESShellCalls calls;
        calls.makeMasterContextCurrent = [] { MakeTestGLContextCurrent(); };
        SetGLESShellCalls(calls);
        Handed() = device;
        GfxDeviceWorker::SetDeviceFactory(&TakeHanded);
        auto* client = ORVEX_NEW(GfxDeviceClient, kMemGfxDevice)(true, false);
        if (!client->StartWorker(kGfxRendererOpenGLES3x, true, false))
        {
            ORVEX_DELETE(client, kMemGfxDevice);
            return nullptr;
        }
        return client;
    }
    // The worker destroys the device (the context current on this thread
    // again afterwards).
    void StopClient(GfxDeviceClient* client)
    {
        ORVEX_DELETE(client, kMemGfxDevice);
        device = nullptr;
        GfxDeviceWorker::SetDeviceFactory(nullptr);
        MakeTestGLContextCurrent();
    }
};

TEST_F(GLESThreadedClient, TheWorkerClearsAndThePixelsReadBackInsideAnOwnershipWindow)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GfxDeviceClient* client = StartClient();
    ASSERT_NE(nullptr, client);
    // The context left this thread for the worker.
    EXPECT_EQ(nullptr, orvex::gfx::EAGLContext::GetCurrentContext());

    client->BeginFrame();
    client->Clear(1, ColorRGBAf(0, 1, 0, 1), 1.0f, 0);
    client->AcquireThreadOwnership();
    EXPECT_NE(nullptr, orvex::gfx::EAGLContext::GetCurrentContext());
    const std::vector<uint8_t> green = ReadDisplay(0, 0, 1, 1);
    client->ReleaseThreadOwnership();
    EXPECT_EQ(nullptr, orvex::gfx::EAGLContext::GetCurrentContext());
    ASSERT_EQ(4u, green.size());
    EXPECT_EQ(0, green[0]);
    EXPECT_EQ(255, green[1]);

    // Read back through the worker: a synchronous command.
    client->Clear(1, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);
    uint8_t red[4] = {};
    EXPECT_TRUE(client->CaptureScreenshot(0, 0, 1, 1, red));
    EXPECT_EQ(255, red[0]);
    EXPECT_EQ(0, red[1]);
    client->EndFrame();
    client->PresentFrame();
    client->FinishRendering();
    StopClient(client);
}
} // namespace
