#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/Tracking/ImageTargets/ScanLineFixture.h"

using namespace VRIX;
using namespace VRIX::ImageTargets;
using orvex::test::ScanLineStandIns;
// One suite for the finder's threads (its fixture's stand-ins serve both).
using FinderThreads = orvex::test::ScanLineTest;

// The worker initialises while the application asks for the state, hands
// over camera records and sets colours; a record given while the worker
// runs is never lost: once the state is 2 the input was configured from it.
TEST_F(FinderThreads, TheWorkerMeetsTheApplicationThread)
{
    ASSERT_TRUE(Attach());
    FinderCameraRecord record;
    record.recognitionSize[0] = 320;
    record.recognitionSize[1] = 240;
    for (int round = 0; round < 20; ++round)
    {
        node().setQueryFormat(0);
        ASSERT_EQ(finder->startInit("user", "secret"), 1);
        int32_t state = 0;
        for (int i = 0; i < 100000; ++i)
        {
            state = finder->getInitState();
            if (state != TargetFinder::kInitRunning)
                break;
            finder->setCameraRecord(i % 2 == 0 ? &record : nullptr);
            finder->setUIPointColor(1, 0, 0);
        }
        finder->waitUntilInitFinished();
        ASSERT_EQ(finder->getInitState(), TargetFinder::kInitSucceeded);
        finder->setCameraRecord(&record);
        EXPECT_EQ(node().queryFormat(), 0x10001101u);
        ASSERT_TRUE(finder->deinit());
    }
}

// The rendering thread draws the effect while the application recolours
// the points, colours the line and restarts the scan: the setters only
// record, and the texture is released and re-created on the rendering
// thread alone.
TEST_F(FinderThreads, ColourSettersMeetTheRenderingThread)
{
    Initialise();
    ASSERT_TRUE(finder->startRecognition());
    KitVector<VisualSearchPoint> points;
    for (int32_t i = 0; i < 20; ++i)
        points.pushBack(VisualSearchPoint{i * 10, 0});
    node().setScenePoints(points);
    std::atomic<bool> done{false};
    std::atomic<int> frames{0};
    std::thread rendering([&] {
        const int32_t surface[2] = {640, 480}, image[2] = {640, 480};
        VideoBackgroundPlacement placement;
        placement.width = 640;
        placement.height = 480;
        finder->visualiser().onSurfaceCreated();
        while (!done.load())
        {
            finder->visualiser().onVideoBackgroundRendered(nullptr, surface, image, placement);
            finder->visualiser().onRenderSurface(surface, image);
            ScanLineStandIns::instance().Clear();
            ++frames;
        }
    });
    for (int i = 0; i < 2000 || frames.load() < 200; ++i)
    {
        const float shade = static_cast<float>(i % 255) / 255.0f;
        finder->setUIPointColor(shade, 1 - shade, 0.5f);
        finder->setUIScanlineColor(1, shade, 0);
        if (i % 100 == 0)
            finder->visualiser().restartScan();
    }
    finder->setUIPointColor(1, 0, 0);
    done = true;
    rendering.join();
    // Whatever the threads' interleaving, the next draw shows the last colour.
    const int32_t surface[2] = {640, 480}, image[2] = {640, 480};
    VideoBackgroundPlacement placement;
    placement.width = 640;
    placement.height = 480;
    finder->visualiser().onVideoBackgroundRendered(nullptr, surface, image, placement);
    const auto* texture = static_cast<const orvex::test::FakeTexture*>(finder->visualiser().pointTexture());
    ASSERT_NE(texture, nullptr);
    const uint8_t* halo = texture->pixels.data() + (16 * texture->width + 22) * 4;
    EXPECT_EQ(halo[0], 255);
    EXPECT_EQ(halo[1], 0);
    EXPECT_EQ(halo[2], 0);
}
