// The camera node's step with warm pools and lists takes nothing from the
// heap. Once the engine's allocators are up, the kit's objects (global new)
// and its platform blocks (the MallocFree label) are system heap blocks, each
// seen by the address sanitizer's allocation hook.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Thread.h"
#include "tests/support/KitCameraFixture.h"
#include "tests/support/KitGraphFixtures.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/NodeGraph.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace
{
using namespace VRIX;

// The engine's standard allocators serve every label, as in the application:
// global new then reaches the system heap block by block.
class EngineMemory : public ::testing::Environment
{
public:
    void SetUp() override
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
    }
    void TearDown() override { CleanupThreadAllocators(); }
};
::testing::Environment* const g_EngineMemory = ::testing::AddGlobalTestEnvironment(new EngineMemory);

thread_local bool t_Counting = false;
std::atomic<int> g_HeapBlocks{0};

void OnMalloc(const volatile void*, size_t)
{
    if (t_Counting)
        g_HeapBlocks.fetch_add(1, std::memory_order_relaxed);
}
void OnFree(const volatile void*) {}

// Blocks taken on this thread while the work runs.
template<class Work>
int BlocksTakenBy(Work&& work)
{
    g_HeapBlocks.store(0);
    t_Counting = true;
    work();
    t_Counting = false;
    return g_HeapBlocks.load();
}

class CameraStepAllocations : public CameraFixture
{
protected:
    void SetUp() override
    {
#if !defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "counts allocations through the address sanitizer's hook";
#else
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
        ASSERT_TRUE(installed);
        CameraFixture::SetUp();
        graph = orvex::test::MakeTestGraph();
        held = graph->createNode("Camera", nullptr);
        ASSERT_TRUE(held);
        held->setInstanceName("cam");
        camera = TypeCast<Camera>(held->node());
#endif
    }
    void TearDown() override
    {
        if (camera == nullptr)
            return;
        if (camera->cameraHandle() != 0)
            camera->closeCamera();
        graph->tearDown();
        held.reset();
        graph.reset();
        CameraFixture::TearDown();
    }

    SmartPtr<NodeGraph> graph;
    SmartPtr<INode> held;
    Camera* camera = nullptr;
    // Hand-made frames outlive the node, which hands back what it still queues.
    std::vector<ARCameraFrame_> frames;
};

TEST_F(CameraStepAllocations, AWarmStepTakesNothingFromTheHeap)
{
    // Views of two outputs and a pooled copy of the grey one.
    TiXmlDocument document;
    document.Parse(R"(<Node><Config width="640" height="480" format="nv12">
        <OutputFormat size="640 480" format="grayscale"/>
        <OutputFormat size="320 240" format="rgb565"/></Config></Node>)");
    ASSERT_TRUE(camera->configure(document.RootElement()));
    camera->findInterface<ICamera>()->setCopyFormat(kPixelFormatGrayscale, true);
    ASSERT_TRUE(graph->addSource(camera->sourceInterface()));
    VRIX::CameraInfo& info = CameraOf(camera->cameraHandle());
    info.status.store(kARCameraStatusCapturing);

    // Each delivery goes through the capture delegate (packing and
    // conversions) into the node's step. The graph purges the store between
    // frames (keeping its storage).
    auto deliver = [&](orvex::media::SampleBufferRef sample) {
        info.CaptureOutputDidOutputSampleBuffer(*info.captureOutput, sample);
    };
    std::vector<orvex::media::SampleBufferRef> samples;
    for (uint8_t seed = 0; seed < 4; ++seed)
        samples.push_back(Sample(640, 480, seed));
    auto purge = [&] { graph->store().purge(graph->store().sequence()); };
    // Warm: the pools hold what a frame needs, the node's timing history
    // (30 entries) has its storage.
    for (int i = 0; i < 40; ++i)
    {
        deliver(samples[static_cast<size_t>(i) % samples.size()]);
        purge();
    }
    const uint32_t published = camera->frameCounter();
    ASSERT_EQ(published, 40u);

    int blocks = 0;
    for (int i = 0; i < 20; ++i)
    {
        orvex::media::SampleBufferRef sample = samples[static_cast<size_t>(i) % samples.size()];
        blocks += BlocksTakenBy([&] { deliver(sample); });
        EXPECT_EQ(graph->store().publishedCount(), 3u) << "the frame, the grey copy and the RGB565 view";
        purge();
    }
    EXPECT_EQ(camera->frameCounter(), published + 20);
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(camera->framePool().freeCount(), 1u);
}

// The delay queue holds frames back and hands them on in place.
TEST_F(CameraStepAllocations, TheDelayQueueTakesNothingFromTheHeap)
{
    TiXmlDocument document;
    document.Parse(R"(<Node><Config width="640" height="480" format="nv12" delay="0.066"/></Node>)");
    ASSERT_TRUE(camera->configure(document.RootElement()));
    ASSERT_TRUE(graph->addSource(camera->sourceInterface()));
    frames.resize(80);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = ARCameraFrame_{camera->cameraHandle(), static_cast<int32_t>(i),
                                   static_cast<int64_t>(i) * 33000000, 0, nullptr};
    auto purge = [&] { graph->store().purge(graph->store().sequence()); };
    for (size_t i = 0; i < 50; ++i)
    {
        camera->onFrame(&frames[i]);
        purge();
    }
    const uint32_t published = camera->frameCounter();
    ASSERT_EQ(published, 48u);  // the first two wait for frames 66 ms later
    int blocks = 0;
    for (size_t i = 50; i < frames.size(); ++i)
    {
        blocks += BlocksTakenBy([&] { camera->onFrame(&frames[i]); });
        purge();
    }
    EXPECT_EQ(camera->frameCounter(), published + 30);
    EXPECT_EQ(camera->delayQueueSize(), 2u);
    EXPECT_EQ(blocks, 0);
}
}
