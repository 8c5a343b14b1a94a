// Blocks from a quarter of the ring to past half of it, through rings of
// 1 KiB, 64 KiB and the default size: every command arrives whole, in
// order, and no wait for room ever meets a reader waiting for bytes the
// writer has not published.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/threaded/GfxCommands.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "tests/Runtime/GfxDevice/threaded/ThreadedFixture.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
// A hang is this suite's failure: past the limit the process ends with
// the case's name rather than waiting for the test runner's timeout.
class Watchdog
{
public:
    Watchdog(std::string what, int seconds)
        : m_Thread([this, what = std::move(what), seconds] {
              std::unique_lock<std::mutex> lock(m_Mutex);
              if (!m_Done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_Finished; }))
              {
                  std::fprintf(stderr, "deadlock: %s did not finish in %d s\n", what.c_str(), seconds);
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Finished = true;
        }
        m_Done.notify_one();
        m_Thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_Finished = false;
    std::thread m_Thread;
};

// Sums that tell one block's bytes from another's, order included.
uint64_t Checksum(const void* data, size_t size)
{
    uint64_t sum = 1469598103934665603ull;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        sum = (sum ^ bytes[i]) * 1099511628211ull;
    return sum;
}

// The recording device, threadable, logging each large block by its size
// and its bytes' checksum.
class BlockDevice : public KeptLogDevice
{
public:
    BlockDevice() { SetThreadable(true); }
    static GfxDevice* Make(GfxDeviceRenderer) { return ORVEX_NEW(BlockDevice, kMemGfxDevice)(); }

    void SetMaterialProperties(const ShaderPropertyBlock& block) override
    {
        Log("SetMaterialProperties", block.GetEntryCount(), block.GetValueCount(),
            Checksum(block.GetEntries(), block.GetEntryCount() * sizeof(ShaderPropertyBlockEntry)),
            Checksum(block.GetValues(), block.GetValueCount() * sizeof(float)));
    }
    void DrawBuffers(IndexBuffer*, const VertexStreamSource* streams, int streamCount, const MeshDrawRange* ranges,
                     int rangeCount, VertexDeclaration*, const ChannelAssignments&) override
    {
        Log("DrawBuffers", streamCount, streamCount > 0 ? streams[0].stride : 0u, rangeCount,
            Checksum(ranges, size_t(rangeCount) * sizeof(MeshDrawRange)));
    }
    void SetTextureName(TextureID texture, const char* name) override
    {
        const std::string text = name != nullptr ? name : "";
        Log("SetTextureName", texture.m_ID, text.size(), Checksum(text.data(), text.size()));
    }
    void SetShadersThreadable(GpuProgram* const programs[kShaderTypeCount],
                              const GpuProgramParameters* const parameters[kShaderTypeCount],
                              const uint8_t* const buffers[kShaderTypeCount]) override
    {
        KeptLogDevice::SetShadersThreadable(programs, parameters, buffers);
        for (int stage = 0; stage < kShaderTypeCount; ++stage)
            if (parameters[stage] != nullptr)
            {
                const size_t size = size_t(parameters[stage]->GetValuesSize());
                Log("StageBlock", stage, size, buffers[stage] != nullptr ? Checksum(buffers[stage], size) : 0);
            }
    }
};

// A shader stage whose parameter block is vectors of bytes in all (16 each),
// their values set in the global sheet so that every block differs.
void AddVectorParameters(Prismel::SubProgram& program, size_t bytes, int tag)
{
    for (size_t i = 0; i < bytes / 16; ++i)
    {
        const std::string name = "_Block" + std::to_string(tag) + "_" + std::to_string(i);
        program.GetParameters().AddValueParameter(int(i), kGpuParameterFloat, 4, name.c_str(), -1, nullptr);
        FastPropertyName property;
        property.Init(name.c_str());
        GetGlobalShaderState().globalProperties.SetVector(property.index,
                                                         Vector4f(float(i), float(tag), float(bytes), 1));
    }
}

// Each kind of large block at the given sizes, the draws also at a count of
// ranges far past the ring.
void RunBlocks(GfxDevice& device, const std::vector<size_t>& sizes, bool shaders)
{
    VertexBuffer* vertices = device.CreateVertexBuffer();
    device.UpdateVertexBuffer(vertices, 0, 0, 48, nullptr);
    int tag = 0;
    for (size_t bytes : sizes)
    {
        ++tag;
        std::vector<float> values(bytes / 4);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = float(i * 3 + bytes);
        ShaderPropertyBlock block;
        block.AddFloat(7001, 0.5f);
        block.AddValues(7002, values.data(), 1, 1, int(values.size()));
        device.SetMaterialProperties(block);

        std::vector<MeshDrawRange> ranges(bytes / sizeof(MeshDrawRange));
        for (size_t i = 0; i < ranges.size(); ++i)
        {
            ranges[i].firstVertex = uint32_t(i);
            ranges[i].vertexCount = uint32_t(3 + i % 5);
        }
        VertexStreamSource stream{vertices, 12};
        device.DrawBuffers(nullptr, &stream, 1, ranges.data(), int(ranges.size()), nullptr, ChannelAssignments());

        std::string name(bytes, 'a');
        for (size_t i = 0; i < name.size(); ++i)
            name[i] = char('a' + (i * 7 + bytes) % 26);
        device.SetTextureName(TextureID{uint32_t(40 + tag)}, name.c_str());

        if (shaders)
        {
            SubProgramPtr program;
            AddVectorParameters(*program.sub, bytes, tag);
            Prismel::SubProgram* stages[kShaderTypeCount] = {program.sub};
            device.SetShadersMainThread(stages, nullptr);
            device.FinishRendering();  // the program's parameters go with it
        }
        device.SetWorldMatrix(Matrix4x4f::identity);
    }
    device.DeleteVertexBuffer(vertices);
    device.FinishRendering();
}

// The blocks through an unthreaded client (the reference) and a threaded one
// on a ring of ringSize: the device sees the same calls.
void ExpectBlocksArriveWhole(uint32_t ringSize, const std::vector<size_t>& sizes, bool shaders)
{
    GfxDeviceWorker::SetDeviceFactory(&BlockDevice::Make);
    std::vector<std::string> reference;
    {
        ClientPtr client = ThreadedClientTest::MakeClient(0);
        ASSERT_NE(nullptr, client);
        RunBlocks(*client, sizes, shaders);
        client.reset();
        reference = KeptLogDevice::Kept();
    }
    ASSERT_FALSE(reference.empty());
    {
        Watchdog watchdog("a ring of " + std::to_string(ringSize) + " bytes", 120);
        ClientPtr client = ThreadedClientTest::MakeClient(kClientDeviceThreaded, ringSize);
        ASSERT_NE(nullptr, client);
        RunBlocks(*client, sizes, shaders);
        client.reset();
    }
    EXPECT_EQ(reference, KeptLogDevice::Kept()) << "ring " << ringSize;
    GfxDeviceWorker::SetDeviceFactory(nullptr);
}

// A quarter of the ring, just under half, half, and just over half.
std::vector<size_t> QuarterToHalf(uint32_t ring)
{
    return {ring / 4, ring / 2 - 16, ring / 2, ring / 2 + 16};
}

TEST(ThreadedLargeBlocks, ArriveWholeThroughA1KiBRing)
{
    InitializePropertyNames();
    ExpectBlocksArriveWhole(1024, QuarterToHalf(1024), true);
}

TEST(ThreadedLargeBlocks, ArriveWholeThroughA64KiBRing)
{
    InitializePropertyNames();
    ExpectBlocksArriveWhole(64 * 1024, QuarterToHalf(64 * 1024), true);
}

TEST(ThreadedLargeBlocks, ArriveWholeThroughTheDefaultRingUpToBlocksLargerThanIt)
{
    const uint32_t ring = GfxDeviceClient::kDefaultRingSize;
    std::vector<size_t> sizes = QuarterToHalf(ring);
    sizes.push_back(400000 * sizeof(MeshDrawRange));  // past the ring
    ExpectBlocksArriveWhole(ring, sizes, false);
}
} // namespace
