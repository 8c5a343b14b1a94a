/*
 * Drives GfxDeviceClient through the GfxDevice interface and checks that what it records reaches
 * the worker's real device as direct calls would. Script functions run on a bare recording device,
 * then through a threaded and an unthreaded client, and the logs are compared; the other tests
 * look at the client's mirrors, ownership, fences, uploads and damaged streams. Recorded commands
 * run later on the worker, so a test reads the real device only after FinishRendering, while it
 * holds ownership, or after running the worker's loop itself with RunUntilQuit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GPUSkinning.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/GfxDevice/threaded/GfxCommands.h"
#include "tests/Runtime/GfxDevice/threaded/ThreadedFixture.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
// Matches a part of the message, so an entry still counts when other text stands around it.
bool Logged(const LogCapture& capture, const std::string& text)
{
    for (const auto& entry : capture.LogEntries())
        if (entry.message.find(text) != std::string::npos)
            return true;
    return false;
}

// One call script for every device form; returns nothing, the device's log
// is the result.
void RunScript(GfxDevice& device)
{
    GfxBlendState blend;
    blend.srcBlend = 5;
    DeviceBlendState* a = device.CreateBlendState(blend);
    device.SetBlendState(a, 0.5f);
    device.SetDepthState(device.CreateDepthState(GfxDepthState()));
    device.SetRasterState(device.CreateRasterState(GfxRasterState()));
    device.SetStencilState(device.CreateStencilState(GfxStencilState()), 3);
    device.BeginFrame();
    device.SetViewport(RectInt{0, 0, 64, 32});
    device.SetScissorRect(RectInt{1, 2, 3, 4});
    device.DisableScissor();
    device.SetWorldMatrix(Matrix4x4f::identity);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetProjectionMatrix(Matrix4x4f::identity);
    device.Clear(7, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);

    std::vector<uint16_t> indices = {0, 1, 2, 2, 1, 3};
    IndexBuffer* ib = device.CreateIndexBuffer();
    device.UpdateIndexBuffer(ib, 0, 0, indices.size() * 2, indices.data());
    VertexBuffer* vb = device.CreateVertexBuffer();
    // The null data only gives the buffer its 64 bytes; the write below, 16 bytes at offset 16,
    // has to fit inside them.
    device.UpdateVertexBuffer(vb, 0, 0, 64, nullptr);
    if (void* target = device.BeginVertexBufferWrite(vb, 16, 16))
    {
        std::memset(target, 0xAB, 16);
        device.EndVertexBufferWrite(vb, 16);
    }
    VertexStreamSource stream{vb, 16};
    MeshDrawRange range;
    range.indexCount = 6;
    range.vertexCount = 4;
    device.DrawBuffers(ib, &stream, 1, &range, 1, nullptr, ChannelAssignments());
    device.SetTextureName(TextureID{12}, "albedo");
    // In a threaded client the draw may still be queued here, so the deletions must keep their
    // place behind it in the stream.
    device.DeleteVertexBuffer(vb);
    device.DeleteIndexBuffer(ib);
    device.EndFrame();
    device.PresentFrame();
    device.FinishRendering();
}

// A script run on the recording device alone, then through a threaded and
// an unthreaded client over it: the device's log is the same each time.
void ExpectTheSameCallsAsDirect(void (*script)(GfxDevice&), uint32_t ringSize = GfxDeviceClient::kDefaultRingSize)
{
    ThreadedClientTest fixture;
    std::vector<std::string> direct;
    {
        // The log is copied out before this device goes, and the scope ends its life before the
        // first client is made.
        KeptLogDevice device;
        script(device);
        direct = device.log;
    }
    // Two empty logs would compare equal and prove nothing.
    ASSERT_FALSE(direct.empty());
    for (uint32_t flags : {uint32_t(kClientDeviceThreaded), 0u})
    {
        ClientPtr client = ThreadedClientTest::MakeClient(flags, ringSize);
        ASSERT_NE(nullptr, client);
        script(*client);
        // The client is destroyed before the comparison, so the log comes from the static Kept()
        // and not through the client.
        client.reset();
        EXPECT_EQ(direct, KeptLogDevice::Kept()) << "flags " << flags;
    }
}

TEST(ThreadedClient, OneScriptRecordsTheSameCallsThreadedUnthreadedAndDirect)
{
    ExpectTheSameCallsAsDirect(&RunScript);
}

// Blend states between commands of other sizes through a small ring: each
// one lands at both paddings, at the ring's end and past a wrap, written in
// one run or field by field, and is read back as it was set.
void BlendStatesAcrossTheRing(GfxDevice& device)
{
    DeviceBlendState* states[3];
    for (int k = 0; k < 3; ++k)
    {
        // The three states differ in srcBlend (1, 2, 3), so a command that arrives with a
        // neighbour's state can be told apart.
        GfxBlendState blend;
        blend.srcBlend = static_cast<uint8_t>(k + 1);
        states[k] = device.CreateBlendState(blend);
    }
    DeviceStencilState* stencil = device.CreateStencilState(GfxStencilState());
    for (int i = 0; i < 600; ++i)
    {
        // The factor is different in every round and exact as a float (i = 3 gives 0.75), so a
        // lost, doubled or torn command changes the log when blend arguments are shown.
        device.SetBlendState(states[i % 3], 0.25f * static_cast<float>(i));
        // The steps 3, 7 and 11 share no factor, so the mix of commands repeats only after 231
        // rounds. Both extra commands follow state 0 at i = 0, but state 2 at i = 77.
        if (i % 7 == 0)
            device.SetStencilState(stencil, i);
        if (i % 11 == 0)
            device.DisableScissor();
    }
    device.FinishRendering();
}

// Blend entries show their arguments while one lives, whatever way the
// test leaves.
struct BlendArgumentsLogged
{
    BlendArgumentsLogged() { KeptLogDevice::LogBlendArguments() = true; }
    ~BlendArgumentsLogged() { KeptLogDevice::LogBlendArguments() = false; }
    // A copy's destructor would switch the shared flag off while the first object still lives.
    BlendArgumentsLogged(const BlendArgumentsLogged&) = delete;
    BlendArgumentsLogged& operator=(const BlendArgumentsLogged&) = delete;
};

TEST(ThreadedClient, BlendStatesArriveWholeAtEveryPlaceInASmallRing)
{
    // Set before the direct run as well, so both sides of the comparison carry the arguments.
    BlendArgumentsLogged logged;
    ExpectTheSameCallsAsDirect(&BlendStatesAcrossTheRing, 1024);
}

// None of these getters is preceded by FinishRendering: the client has to answer from its own
// copies while the commands may still be queued.
TEST(ThreadedClient, MirrorsAnswerOnTheMainThread)
{
    ThreadedClientTest fixture;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded);
    Matrix4x4f world = Matrix4x4f::identity;
    world.m_Data[12] = 5;
    client->SetWorldMatrix(world);
    client->SetViewMatrix(world);
    EXPECT_EQ(0, std::memcmp(&Matrix4x4f::identity, &client->GetWorldMatrix(), 64));  // reset by the view
    // Set again because SetViewMatrix has just put the world matrix back to identity. With both
    // moved by 5, the product holds 5 + 5 = 10.
    client->SetWorldMatrix(world);
    EXPECT_FLOAT_EQ(10.0f, client->GetWorldViewMatrix().m_Data[12]);
    client->SetScissorRect(RectInt{1, 2, 3, 4});
    EXPECT_TRUE(client->IsScissorEnabled());
    EXPECT_EQ(3, client->GetScissorRect().width);
    client->DisableScissor();
    EXPECT_FALSE(client->IsScissorEnabled());
}

TEST(ThreadedClient, EqualDescriptorsCreateOneRealState)
{
    ThreadedClientTest fixture;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded);
    GfxDepthState depth;
    depth.depthWrite = 0;
    // Equal descriptors must give the same pointer, not merely equal contents.
    EXPECT_EQ(client->CreateDepthState(depth), client->CreateDepthState(depth));
    EXPECT_NE(client->CreateDepthState(depth), client->CreateDepthState(GfxDepthState()));
    EXPECT_EQ(0, client->CreateDepthState(depth)->sourceState.depthWrite);  // callers read the descriptor back
    client->FinishRendering();
    // Five create calls were made with two different descriptors, so the real device may see only
    // two. The count is read after FinishRendering, when the worker has run them.
    EXPECT_EQ(2, ThreadedClientTest::Real(*client).CountCalls("CreateDepthState"));
}

TEST(ThreadedClient, TwoPresentsAskForOneWaitWhichReturnsAfterTheFirst)
{
    ThreadedClientTest fixture;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded);
    client->PresentFrame();
    client->PresentFrame();
    EXPECT_EQ(2u, client->GetPresentCount());
    client->BeginFrame();  // one wait; a second would block for ever
    EXPECT_FALSE(client->IsPresentPending());
    // At least 1, not exactly 1: the worker may have presented the second frame too by the time
    // this is read.
    EXPECT_GE(client->GetWorker()->GetPresentedFrame(), 1u);
    client->EndFrame();
    client->PresentFrame();
    client->BeginFrame();
    // The third present asks for a new wait, and that one must last until frame 3 is out. A wait
    // ended by the second present could still show 2 here.
    EXPECT_GE(client->GetWorker()->GetPresentedFrame(), 3u);
}

TEST(ThreadedClient, NestedOwnershipExchangesOnceAndPassesThroughInside)
{
    ThreadedClientTest fixture;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded);
    GfxDeviceWorker& worker = *client->GetWorker();
    EXPECT_TRUE(worker.OwnsDevice());
    // The outer acquire takes the device from the worker, and from then on the client calls it
    // directly instead of writing to the stream.
    client->AcquireThreadOwnership();
    EXPECT_FALSE(worker.OwnsDevice());
    EXPECT_FALSE(client->IsSerializing());
    client->AcquireThreadOwnership();
    client->ReleaseThreadOwnership();
    EXPECT_FALSE(client->IsSerializing());  // the inner pair only counts
    client->SetViewport(RectInt{0, 0, 5, 5});  // straight to the real device on this thread
    // Needs no FinishRendering, because the call has already run on this thread.
    EXPECT_EQ(5, ThreadedClientTest::Real(*client).GetViewport().width);
    // Only this release, matching the first acquire, gives the device back to the worker and turns
    // recording on again.
    client->ReleaseThreadOwnership();
    EXPECT_TRUE(client->IsSerializing());
    EXPECT_TRUE(worker.OwnsDevice());
    client->ReleaseThreadOwnership();  // unbalanced: nothing
    EXPECT_TRUE(client->IsSerializing());
}

TEST(ThreadedClient, FencesWaitForTheirCommandAndRefuseOnesNotInserted)
{
    ThreadedClientTest fixture;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded);
    {
        LogCapture capture;
        // No command in the stream would ever reach this number, so a real wait would hang the
        // test. The client logs and returns instead.
        client->WaitOnCPUFence(client->GetNextCPUFence());  // not inserted yet: no block
        EXPECT_TRUE(Logged(capture, "CPU fence is invalid or very old!"));
    }
    uint32_t fence = 0;
    for (int i = 0; i < 3; ++i)
        fence = client->InsertCPUFence();
    // Numbers start at 1, and the refused wait above has not used one up.
    EXPECT_EQ(3u, fence);
    client->WaitOnCPUFence(fence);
    client->WaitOnCPUFence(1);  // long passed: at once

    ClientPtr unthreaded = ThreadedClientTest::MakeClient(0);
    // Without a worker thread there is nothing to wait for: inserting returns 0, and a wait on 5,
    // which was never handed out, must still return.
    EXPECT_EQ(0u, unthreaded->InsertCPUFence());
    unthreaded->WaitOnCPUFence(5);
}

TEST(ThreadedClient, PartialWritesInsideTheBufferAreTakenAndOthersRefused)
{
    ThreadedClientTest fixture;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded);
    VertexBuffer* vb = client->CreateVertexBuffer();
    client->UpdateVertexBuffer(vb, 0, 0, 64, nullptr);
    std::memset(client->BeginVertexBufferWrite(vb, 0, 0), 0x11, 64);  // 0, 0: the whole buffer
    client->EndVertexBufferWrite(vb, 64);
    client->FinishRendering();
    // The client's buffer is a wrapper; its real buffer is looked at only after FinishRendering,
    // when the worker has run the commands that create and fill it.
    const VertexBuffer* real = static_cast<ThreadedVertexBuffer*>(vb)->real;
    EXPECT_EQ(std::vector<uint8_t>(64, 0x11), RecordingGfxDevice::BufferBytes(real));
    {
        // The capture stays open until after FinishRendering, so the message is caught whether the
        // client or the worker logs it.
        LogCapture capture;
        // The whole size behind offset 1 ends one byte past the buffer.
        std::memset(client->BeginVertexBufferWrite(vb, 1, 64), 0x22, 64);
        // Even for a refused range, Begin must hand out 64 writable bytes, since the memset fills
        // them before the write is ended. The refusal shows only in the log and in the buffer,
        // which keeps its 0x11 bytes.
        client->EndVertexBufferWrite(vb, 64);
        client->FinishRendering();
        EXPECT_TRUE(Logged(capture, "Illegal offset/size in BeginWriteVertices()"));
    }
    EXPECT_EQ(std::vector<uint8_t>(64, 0x11), RecordingGfxDevice::BufferBytes(real));
    client->BeginVertexBufferWrite(vb, 0, 8);
    client->EndVertexBufferWrite(vb, 0);  // nothing written: no command, scratch freed
    client->DeleteVertexBuffer(vb);
}

TEST(ThreadedClient, BufferDataArrivesWholeInlineStreamedAndLargerThanTheRing)
{
    ThreadedClientTest fixture;
    constexpr uint32_t kRing = 16384;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded, kRing);
    // The sizes are 8192, exactly half the ring, 8194, just above half, and 81926, five rings and
    // 6 bytes, which can pass only in pieces while the worker reads.
    for (size_t bytes : {size_t(kRing / 2), size_t(kRing / 2 + 2), size_t(5 * kRing + 6)})
    {
        std::vector<uint8_t> data(bytes);
        // The step 31 is odd, so the pattern repeats only after 256 bytes, and a piece put at a
        // wrong offset shows unless it is off by a multiple of 256. Adding the size gives the
        // three buffers different starts: 0, 2 and 6.
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>(i * 31 + bytes);
        IndexBuffer* ib = client->CreateIndexBuffer();
        client->UpdateIndexBuffer(ib, 0, 0, bytes, data.data());
        client->FinishRendering();
        EXPECT_EQ(data, RecordingGfxDevice::BufferBytes(static_cast<ThreadedIndexBuffer*>(ib)->real)) << bytes;
        client->DeleteIndexBuffer(ib);
    }
}

TEST(ThreadedClient, ManySmallCommandsThroughAFullRingAllRun)
{
    ThreadedClientTest fixture;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded, 4096);
    // The matrices alone are 5000 * 64 = 320000 bytes, about 78 times the ring, so the client has
    // to wait for the worker again and again.
    for (int i = 0; i < 5000; ++i)
    {
        client->SetWorldMatrix(Matrix4x4f::identity);
        // Between two submits 50 matrices take at least 3200 of the ring's 4096 bytes.
        if (i % 50 == 0)
            client->Clear(1, ColorRGBAf(0, 0, 0, 0), 1, 0);  // submits
    }
    client->FinishRendering();
    // Setting the same matrix again is not filtered out: every call counts.
    EXPECT_EQ(5000, ThreadedClientTest::Real(*client).CountCalls("SetWorldMatrix"));
}

TEST(ThreadedClient, MismatchedDepthSurfaceIsLoggedAndStillBound)
{
    ThreadedClientTest fixture;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded);
    RenderSurfaceBase* color = client->CreateRenderColorSurface(TextureID{20}, 64, 64, 1, 1, kTexDim2D, 0, 0);
    // Only the width differs, 32 against 64, and that is enough for the message.
    RenderSurfaceBase* depth = client->CreateRenderDepthSurface(TextureID{21}, 32, 64, 1, kTexDim2D, 0, 0);
    RenderTargetSetup setup;
    setup.color[0] = color;
    setup.colorCount = 1;
    setup.depth = depth;
    {
        LogCapture capture;
        client->SetRenderTargets(setup);
        EXPECT_TRUE(Logged(capture, "Dimensions of color surface does not match dimensions of depth surface"));
    }
    // The client reports its own surface objects, while the device below must hold the real one
    // behind the wrapper.
    EXPECT_EQ(color, client->GetActiveRenderColorSurface(0));
    EXPECT_EQ(depth, client->GetActiveRenderDepthSurface());
    client->FinishRendering();
    EXPECT_EQ(static_cast<ClientRenderSurface*>(color)->real,
              ThreadedClientTest::Real(*client).GetActiveRenderColorSurface(0));
    client->DestroyRenderSurface(color);
    // The pointer is taken by reference and cleared, so the caller is not left with a dangling
    // one.
    EXPECT_EQ(nullptr, color);
    client->DestroyRenderSurface(depth);
}

// With the thread not started, commands wait in the main stream until the
// test runs the loop itself, so what reaches the device is seen in order.
void RunUntilQuit(GfxDeviceClient& client)
{
    // Quit is written last, so everything recorded before it runs first and RunLoop then returns.
    // Without the submit, the loop would wait on this very thread for data that nobody else sends.
    gfxcmd::Write<uint32_t>(client.GetMainStream(), gfxcmd::kQuit);
    client.GetMainStream().SubmitWrites();
    client.GetWorker()->RunLoop();
}

TEST(ThreadedClient, UnknownAndUnusedIdsAreReportedWithThePreviousIdAndTheLoopGoesOn)
{
    ThreadedClientTest fixture;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded | kClientDeviceDontStartThread);
    CommandStreamBuffer& stream = client->GetMainStream();
    // A handled command goes first, so that the first report has a known previous id, 10001.
    gfxcmd::Write<uint32_t>(stream, gfxcmd::kInvalidateState);
    // The ids carry no payload, so after reporting one the worker must go on reading right behind
    // its four bytes.
    for (uint32_t id : {10002u, 10121u, 10157u, 20000u})
        gfxcmd::Write<uint32_t>(stream, id);
    client->DisableScissor();
    LogCapture capture;
    RunUntilQuit(*client);
    EXPECT_TRUE(Logged(capture, "Gfx command not handled: 10002 (Last command: 10001)"));
    EXPECT_TRUE(Logged(capture, "Gfx command not handled: 10121 (Last command: 10002)"));
    EXPECT_TRUE(Logged(capture, "Gfx command not handled: 20000 (Last command: 10157)"));
    // A valid command behind the bad ids has run, which shows that the reader was still at the
    // start of a command.
    EXPECT_EQ(1, ThreadedClientTest::Real(*client).CountCalls("DisableScissor"));
}

// A dynamic chunk whose record no client writes (a negative count) is
// consumed by its blocks' own size words: the command after it still runs.
TEST(ThreadedClient, DynamicChunkOfImpossibleSizeIsConsumedAndTheStreamGoesOn)
{
    ThreadedClientTest fixture;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded | kClientDeviceDontStartThread);
    CommandStreamBuffer& stream = client->GetMainStream();
    const uint8_t vertices[12] = {}, indices[4] = {};
    // The broken chunk comes first and a sound one follows, so the second is read properly only if
    // the first was consumed to its last byte.
    for (int32_t vertexCount : {-3, 3})
    {
        gfxcmd::Write<uint32_t>(stream, gfxcmd::kDynamicChunk);
        // In the sound round the counts match the blocks: 3 * 4 = 12 vertex bytes and 2 * 2 = 4
        // index bytes. In the broken round the same blocks follow, but -3 and -2 give no usable
        // length.
        const int32_t record[4] = {4, vertexCount, vertexCount < 0 ? -2 : 2, 0};
        std::memcpy(stream.GetWriteDataPointer(sizeof(record)), record, sizeof(record));
        stream.WriteData(vertices, sizeof(vertices), 4, gfxcmd::kStreamPieceSize);
        stream.WriteData(indices, sizeof(indices), 4, gfxcmd::kStreamPieceSize);
    }
    client->DisableScissor();
    LogCapture capture;
    RunUntilQuit(*client);
    EXPECT_TRUE(Logged(capture, "Dynamic vertex chunk with an impossible size"));
    // Block bytes left in the stream would be read as command ids.
    EXPECT_FALSE(Logged(capture, "not handled"));
    EXPECT_EQ(1, ThreadedClientTest::Real(*client).CountCalls("DisableScissor"));
}

TEST(ThreadedClient, PixelsChangedRightAfterAnUploadNeverReachTheWorkersUpload)
{
    ThreadedClientTest fixture;
    // With the thread not started, the upload surely runs after the pixels have changed. With a
    // running thread the worker might be quick enough to hide a missing copy.
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded | kClientDeviceDontStartThread);
    std::vector<uint8_t> pixels(64, 0x5A);
    client->UploadTexture2D(TextureID{30}, kTexDim2D, pixels.data(), pixels.size(), 4, 4, 4, 1, 0, 0,
                            kTexColorSpaceLinear);
    std::fill(pixels.begin(), pixels.end(), 0xFF);  // the caller reuses its memory at once
    RunUntilQuit(*client);
    const auto& uploads = ThreadedClientTest::Real(*client).uploads2D;
    ASSERT_EQ(1u, uploads.size());
    // Any 0xFF here would mean that the worker had read the caller's memory instead of a copy made
    // at the call.
    EXPECT_EQ(std::vector<uint8_t>(16, 0x5A), uploads[0].firstBytes);
}

// Adds nothing to the base, as the test needs only the reference count.
struct CountedMeshData : ThreadSharedObject
{
};

TEST(ThreadedClient, SharedMeshDataIsReleasedOnlyAfterTheRecordedUpdates)
{
    ThreadedClientTest fixture;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded | kClientDeviceDontStartThread);
    auto* data = ORVEX_NEW(CountedMeshData, kMemVertexData)();
    data->AddRef();  // the test's own reference keeps it readable
    VertexBuffer* vb = client->CreateVertexBuffer();
    std::vector<uint8_t> bytes(32, 1);
    client->UpdateVertexBuffer(vb, 0, 0, bytes.size(), bytes.data());
    // Gives up the first reference, but the release waits in the stream behind the update that may
    // still need the data. The count therefore stays at 2 until the loop runs, then drops to 1,
    // the test's own.
    client->ReleaseSharedMeshData(data);
    client->DeleteVertexBuffer(vb);
    EXPECT_EQ(2, data->GetRefCount());  // the update has not run yet
    RunUntilQuit(*client);
    EXPECT_EQ(1, data->GetRefCount());
    // Drops the last reference, under the same memory label the object was created with.
    ThreadSharedObject::Release(data, kMemVertexData);
}

TEST(ThreadedClient, ClientWithoutDeviceAnswersFromItsMirrors)
{
    GfxDevice* device = CreateClientGfxDevice(kGfxRendererNull, kClientDeviceNoDevice);
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(2, GetGfxThreadingMode());
    EXPECT_TRUE(device->IsValidState());
    // There is no device to ask, so the viewport read back can come only from the client's own
    // copy.
    device->SetViewport(RectInt{0, 0, 3, 3});
    EXPECT_EQ(3, device->GetViewport().width);
    ORVEX_DELETE(device, kMemGfxDevice);
    EXPECT_EQ(nullptr, CreateClientGfxDevice(kGfxRendererNull, kClientDeviceThreaded));  // no real device
    // A failed creation must leave the mode at 0, not at that of the client it could not make.
    EXPECT_EQ(0, GetGfxThreadingMode());
}
} // namespace

namespace
{
// Operations with commands of their own since the interim ownership
// windows: the same calls reach the real device in every form.
void RunResourceScript(GfxDevice& device)
{
    // 10000 bytes are just what the 3D upload takes: 10 * 10 * 25 texels of 4 bytes. The smaller
    // uploads use the front of the same memory.
    std::vector<uint8_t> pixels(10000, 5);
    device.SetSRGBWrite(true);
    device.SetWireframe(true);
    device.SetBackfaceMode(true);
    device.SetTextureParams(TextureID{20}, kTexDim2D, kTexFilterBilinear, kTexWrapClamp, 2, true,
                            kTexColorSpaceLinear);
    device.UploadTextureSubData2D(TextureID{20}, pixels.data(), 64, 0, 1, 1, 4, 4, 4, kTexColorSpaceLinear);
    // Six faces of 4 * 4 texels with 4 bytes each: 64 bytes a face, 384 in all.
    device.UploadTextureCube(TextureID{21}, pixels.data(), 6 * 64, 64, 4, 4, 1, 0, kTexColorSpaceLinear);
    device.UploadTexture3D(TextureID{22}, pixels.data(), pixels.size(), 10, 10, 25, 4, 1, 0);
    device.GrabIntoRenderTexture(nullptr, nullptr, 0, 0, 8, 8);
    uint8_t rgba[16] = {};
    device.CaptureScreenshot(0, 0, 2, 2, rgba);
    // The answer is a return value, so a threaded client has to wait for the worker here instead
    // of only recording the call.
    const GfxDeviceQueryResult answer = device.QueryDeviceResult(nullptr, 1, 2, 3, 4, 5);
    EXPECT_EQ(1, answer.first);
    EXPECT_EQ(1, answer.second);
    device.ImmediateBegin(0, nullptr);
    device.ImmediateVertex(0, 0, 0);
    device.ImmediateVertex(1, 0, 0);
    device.ImmediateVertex(0, 1, 0);
    device.ImmediateEnd();
    device.FinishRendering();
}
} // namespace

TEST(ThreadedClient, CommandsOfUploadsReadBackAndImmediateModeReachTheDeviceAsDirectCallsDo)
{
    ExpectTheSameCallsAsDirect(&RunResourceScript, 16 * 1024);  // the 3D upload is streamed
}

namespace
{
// Operations whose base behaviour a client must not keep for itself: the
// worker's device gets each with its arguments and real objects.
void RunPassThroughScript(GfxDevice& device)
{
    device.BeforePluginEvent();
    device.InsertCustomMarker(7);
    device.AfterPluginEvent();
    device.SetActiveContext(reinterpret_cast<void*>(0x40));
    device.SetStereoTarget(1);
    device.NotifyVRDeviceA(2);
    device.NotifyVRDeviceB(3);
    device.NotifyVRDeviceC(4);
    RenderSurfaceBase* color = device.CreateRenderColorSurface(TextureID{30}, 8, 8, 1, 1, kTexDim2D, 0, 0);
    RenderSurfaceBase* depth = device.CreateRenderDepthSurface(TextureID{31}, 8, 8, 1, kTexDim2D, 0, 0);
    device.SetRenderSurfaceName(color, "shadow");
    // In a client both surfaces are wrappers, which must be exchanged for the real ones before the
    // device sees them.
    device.ResolveDepthIntoTexture(color, depth);
    device.DestroyRenderSurface(color);
    device.DestroyRenderSurface(depth);
    device.RegisterNativeTexture(TextureID{32}, 0x1234);
    device.UnregisterNativeTexture(TextureID{32});
    const uint8_t data[12] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    device.SubmitDeviceData(data, sizeof(data), 1, 2, 3, 4);
    // An empty submission is still a call: it must reach the device with its four numbers.
    device.SubmitDeviceData(nullptr, 0, 5, 6, 7, 8);

    device.AddStaticBatchStats(10, 20, 2);
    device.AddDynamicBatchStats(3, 6, 1);
    device.AddSetPassCall();
    static const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    Matrix4x4f moved = Matrix4x4f::identity;
    moved.m_Data[12] = 2;
    moved.m_Data[13] = 5;
    device.BeginDynamicBatching(ChannelAssignments(), 3, 12, nullptr, 4, 6, 0);
    device.DynamicBatchMesh(moved, data, 1, 4, indices, 6, 9);
    device.DynamicBatchSprite(&moved, data, 4, indices, 6, 1);
    device.DynamicBatchSprite(nullptr, data, 4, indices, 6, 2);
    {
        // This array and the words end with the block, perhaps before the worker gets to the
        // command, so a client has to copy both during the call.
        const void* members[4] = {data, nullptr, nullptr, indices};
        uint32_t words[16];
        for (uint32_t i = 0; i < 16; ++i)
            words[i] = 100 + i;
        device.DynamicBatchInstances(members, 4, words, 16);
        words[0] = 0;  // the caller's copy may change right after the call
    }
    device.EndDynamicBatching(1);

    VertexBuffer* source = device.CreateVertexBuffer();
    device.UpdateVertexBuffer(source, 0, 0, 48, nullptr);
    VertexBuffer* skinned = device.CreateVertexBuffer();
    device.UpdateVertexBuffer(skinned, 0, 0, 36, nullptr);
    GPUSkinPoseBuffer* pose = device.CreateGPUSkinPoseBuffer();
    Matrix4x4f bones[2] = {Matrix4x4f::identity, moved};
    bones[1].m_Data[12] = 3;
    device.UpdateSkinPoseBuffer(pose, bones, 2);
    GfxSkinningInfo skinning;
    // The buffers sit inside the struct, so a client cannot pass it on as it is: source and
    // destination must first be replaced by the real buffers. The source's 48 bytes are 4 vertices
    // with a stride of 12.
    skinning.source = {source, 12};
    skinning.destination = skinned;
    skinning.vertexCount = 4;
    skinning.bonesPerVertex = 2;
    skinning.channelMask = 1;
    skinning.flush = true;
    device.SkinOnGPU(skinning, pose);
    // The pose and both buffers are deleted while the skinning may still be queued, so the
    // deletions must run after it.
    device.DeleteGPUSkinPoseBuffer(pose);
    device.DeleteVertexBuffer(source);
    device.DeleteVertexBuffer(skinned);

    ShaderPropertyBlock block;
    block.AddFloat(9001, 0.5f);
    block.AddVector(9002, Vector4f(1, 2, 3, 4));
    // The device must get 0.5 for 9001 even if it runs the command after the change to 7.0 below.
    device.SetMaterialProperties(block);
    block.SetFloat(9001, 7.0f);  // the block was copied at the call

    const uint32_t sizes[2] = {16, 32};
    void* buffers[2] = {};
    // The handles put into buffers are used by the next calls with no FinishRendering between, so
    // they must be usable as soon as this returns.
    device.CreateComputeConstantBuffers(2, sizes, buffers);
    uint8_t values[48] = {};
    values[16] = 77;
    const uint32_t offsets[2] = {0, 16};
    const int binds[2] = {0, 1};
    // The two buffers lie one after the other in values: 16 bytes from offset 0 and 32 from offset
    // 16, 48 together. The 77 is the first byte of the second.
    device.UpdateComputeConstantBuffers(2, buffers, 3, values, sizes, offsets, binds);
    device.DestroyComputeConstantBuffers(2, buffers);
    const TextureID textures[1] = {TextureID{33}};
    const int textureBinds[1] = {2};
    const ComputeBufferID computeBuffers[1] = {ComputeBufferID{4}};
    const int bufferBinds[1] = {3};
    device.UpdateComputeResources(1, textures, textureBinds, 1, computeBuffers, bufferBinds);
    device.FinishRendering();
}
} // namespace

TEST(ThreadedClient, PluginEventsContextsBatchingSkinningAndComputeReachTheDeviceAsDirectCallsDo)
{
    ExpectTheSameCallsAsDirect(&RunPassThroughScript, 16 * 1024);
}

// The real device's refusal of a pose shows on the client's record, for
// the renderer on the main thread, threaded and unthreaded.
TEST(ThreadedClient, ARefusedPoseShowsOnTheClientsRecord)
{
    ThreadedClientTest fixture;
    // One bone more than the recording device accepts.
    std::vector<Matrix4x4f> bones(KeptLogDevice::kMostPoseBones + 1, Matrix4x4f::identity);
    for (uint32_t flags : {uint32_t(kClientDeviceThreaded), 0u})
    {
        ClientPtr client = ThreadedClientTest::MakeClient(flags);
        GPUSkinPoseBuffer* pose = client->CreateGPUSkinPoseBuffer();
        ASSERT_NE(nullptr, pose);
        // The refused count goes first and a good one follows on the same pose, so the mark must
        // also be taken off again.
        for (int count : {int(bones.size()), 2})
        {
            client->UpdateSkinPoseBuffer(pose, bones.data(), count);
            // The real device decides on the refusal, so in the threaded form the record is
            // current only after this.
            client->FinishRendering();
            EXPECT_EQ(count > KeptLogDevice::kMostPoseBones, pose->IsRefused()) << count << " bones, flags " << flags;
        }
        client->DeleteGPUSkinPoseBuffer(pose);
    }
}

TEST(ThreadedClient, CountsTheWorkerCannotHoldAreRefusedBeforeAnythingIsWritten)
{
    ThreadedClientTest fixture;
    LogCapture capture;
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded);
    const uint32_t sizes[17] = {};
    void* buffers[17] = {};
    client->CreateComputeConstantBuffers(17, sizes, buffers);
    // The refusal must leave the caller's array untouched, with no handle in it.
    EXPECT_EQ(nullptr, buffers[0]);
    const TextureID textures[17] = {};
    const int binds[17] = {};
    client->UpdateComputeResources(17, textures, binds, 0, nullptr, nullptr);
    client->FinishRendering();  // the stream is still whole
    EXPECT_TRUE(Logged(capture, "Too many compute constant buffers at once"));
    EXPECT_TRUE(Logged(capture, "Too many compute resources at once"));
    // A command written in part before the refusal would shift what the worker reads next, and
    // stray bytes would turn up as unknown ids.
    EXPECT_FALSE(Logged(capture, "not handled"));
}

namespace
{
// A device whose plug-in event takes 100 ms: the ring fills meanwhile.
class SlowEventDevice : public KeptLogDevice
{
public:
    static GfxDevice* Make(GfxDeviceRenderer) { return ORVEX_NEW(SlowEventDevice, kMemGfxDevice)(); }
    void InsertCustomMarker(int) override { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
};
} // namespace

TEST(ThreadedClient, FrameTimeLeavesOutTheWaitForRoomInTheStream)
{
    // The factory is set before the client is made, because creating the client creates the real
    // device. It is put back to null only after the client has gone.
    GfxDeviceWorker::SetDeviceFactory(&SlowEventDevice::Make);
    ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded, 4096);
    ASSERT_NE(nullptr, client);
    const auto start = std::chrono::steady_clock::now();
    client->BeginFrameStats();
    client->InsertCustomMarker(1);
    // 200 matrices are 12800 bytes against a ring of 4096, so the loop cannot end while the worker
    // still sleeps in the event.
    for (int i = 0; i < 200; ++i)  // three rings' worth: waits until the event is over
        client->SetWorldMatrix(Matrix4x4f::identity);
    client->EndFrameStats();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    client->FinishRendering();
    // Shows that the wait really took place; without it the next check would mean nothing.
    EXPECT_GE(elapsed, 0.09);
    // At least 0.05 s of the wait must be missing from the frame time. With 0.101 s elapsed, the
    // timer has to stay below 0.051 s; one that counted the wait would show nearly the full 0.101
    // s.
    EXPECT_LT(client->GetFrameStats().timerTotal, elapsed - 0.05);
    client.reset();
    GfxDeviceWorker::SetDeviceFactory(nullptr);
}
