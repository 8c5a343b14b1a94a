/*
 * Drives a simulated GPU through a command queue and checks when committed buffers run and on
 * which thread. In stepped mode commits only queue work, which then runs through Step or a wait;
 * otherwise a commit finishes the buffer before it returns. The second test has the GPU clear one
 * mip level of a texture while the main thread writes another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Graphics/Metal.h"

using namespace orvex::metal;

// The fake GPU runs buffers in commit order on its own thread; a stepped GPU
// runs them only when stepped or waited for.
TEST(MetalFakeGpu, SteppedBuffersRunInOrderOnTheGpuThreadWhenSteppedOrWaitedFor)
{
    Device device;
    CommandQueueRef queue = device.NewCommandQueue();
    // Set before the commits: an automatic GPU would run each buffer at once and nothing would be
    // pending below.
    device.GetGpu().SetStepped(true);
    std::atomic<int> last{0};
    std::vector<std::thread::id> threads(3);
    std::vector<CommandBufferRef> buffers;
    for (int i = 1; i <= 3; ++i)
    {
        CommandBufferRef buffer = queue->MakeCommandBuffer();
        // The loop counter is captured by value because the handler runs after the loop has moved
        // on. Each handler writes its own slot of threads, and last ends up holding the highest
        // buffer run so far.
        buffer->AddCompletedHandler([&last, &threads, i] {
            threads[i - 1] = std::this_thread::get_id();
            last.store(i);
        });
        buffer->Commit();
        buffers.push_back(buffer);
    }
    EXPECT_EQ(3, device.GetGpu().GetPendingCount());
    EXPECT_EQ(0, last.load());
    EXPECT_EQ(CommandBuffer::kStatusCommitted, buffers[0]->GetStatus());

    device.GetGpu().Step(1);
    EXPECT_EQ(1, last.load());
    EXPECT_EQ(2, device.GetGpu().GetPendingCount());
    // Waiting for the last one lets the GPU run everything before it.
    buffers[2]->WaitUntilCompleted();
    EXPECT_EQ(3, last.load());
    EXPECT_EQ(0, device.GetGpu().GetPendingCount());
    EXPECT_EQ(3, device.GetGpu().GetCompletedCount());
    for (const std::thread::id& id : threads)
        EXPECT_NE(std::this_thread::get_id(), id);
    // Stepping more than is queued runs what there is.
    device.GetGpu().Step(5);

    device.GetGpu().SetStepped(false);
    CommandBufferRef immediate = queue->MakeCommandBuffer();
    immediate->AddCompletedHandler([&last] { last.store(9); });
    immediate->Commit();
    EXPECT_EQ(9, last.load()) << "an automatic GPU has run the buffer when the commit returns";
    EXPECT_EQ(CommandBuffer::kStatusCompleted, immediate->GetStatus());
}

// Textures written on the main thread while the GPU clears another level.
TEST(MetalFakeGpu, TextureStorageIsSharedSafelyWithTheGpu)
{
    Device device;
    CommandQueueRef queue = device.NewCommandQueue();
    device.GetGpu().SetStepped(true);
    TextureDescriptor descriptor;
    descriptor.pixelFormat = kPixelFormatRGBA8Unorm;
    descriptor.width = descriptor.height = 16;
    descriptor.mipmapLevelCount = 2;
    TextureRef texture = device.NewTexture(descriptor);
    ASSERT_NE(nullptr, texture);
    std::vector<CommandBufferRef> buffers;
    for (int i = 0; i < 8; ++i)
    {
        CommandBufferRef buffer = queue->MakeCommandBuffer();
        RenderPassDescriptor pass;
        pass.colorAttachments[0] = std::make_shared<RenderPassColorAttachmentDescriptor>();
        pass.colorAttachments[0]->texture = texture;
        pass.colorAttachments[0]->loadAction = kLoadActionClear;
        // The pass draws nothing; its clear load action alone does the work.
        buffer->RenderCommandEncoderWithDescriptor(pass)->EndEncoding();
        buffer->Commit();
        buffers.push_back(buffer);
    }
    std::thread stepper([&] { device.GetGpu().Step(8); });
    // Level 1 of a 16 by 16 texture is 8 by 8, at 4 bytes a pixel: 256 bytes, 32 to a row.
    std::vector<uint8_t> level1(8 * 8 * 4, 7);
    for (int i = 0; i < 50; ++i)
        texture->ReplaceRegion(MakeRegion(0, 0, 0, 8, 8, 1), 1, level1.data(), 32);
    // Joined before the reads, so all eight clears have run by then.
    stepper.join();
    uint8_t pixel[4] = {};
    ASSERT_TRUE(texture->GetBytes(pixel, 4, MakeRegion(0, 0, 0, 1, 1, 1), 1));
    EXPECT_EQ(7, pixel[0]);
    ASSERT_TRUE(texture->GetBytes(pixel, 4, MakeRegion(0, 0, 0, 1, 1, 1), 0));
    EXPECT_EQ(255, pixel[3]) << "cleared to opaque black";
    device.GetGpu().SetStepped(false);
}
