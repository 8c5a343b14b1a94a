// The scan's frame capture under ThreadSanitizer: a frame thread offers
// frames while the caller's thread begins, ends and resets runs and another
// thread ends them too; the worker encodes between.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/SmartTerrain/Capture/ScanFrameCapture.h"

namespace
{
using namespace VRIX;
using namespace VRIX::SmartTerrain;

TEST(ScanFrameCaptureThreads, FramesRunsAndResetsTogether)
{
    ScanFrameCapture capture;
    std::atomic<bool> done{false};
    std::atomic<int> queued{0};
    std::thread frames([&] {
        for (int i = 0; !done.load(); ++i)
        {
            AttributeStore store;
            SmartPtr<SharedImage> image(SharedImage::create(KitSize{64, 48}, kPixelFormatGrayscale, 16));
            std::memset(image->pixels(), i & 0xFF, size_t(image->stride()) * 48);
            SmartPtr<AttributeImage> attribute(new AttributeImage(nullptr, 0));
            attribute->setImage(image.get());
            attribute->setDataTime(KitTimestamp::fromNanoseconds(i));
            store.publish(attribute.get());
            const double a = 0.2 * i;
            const Matrix34F pose{{1, 0, 0, float(-std::cos(a)), 0, 1, 0, float(-std::sin(a)), 0, 0, 1, 0}};
            if (i % 7 == 0)
                capture.setReferencePending();
            queued += capture.considerFrame(true, pose, 1000, store, KitTimestamp::fromNanoseconds(i)) ? 1 : 0;
        }
    });
    for (int round = 0; round < 40; ++round)
    {
        capture.beginRun();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (round % 3 == 0)
            std::thread([&] { capture.endRun(); }).join();
        else if (round % 3 == 1)
            capture.reset();  // ends the run first
        else
            capture.endRun();
        if (KitVector<KitByteArray>* store = capture.frameStore())
        {
            for (const KitByteArray& frame : *store)
                EXPECT_GT(frame.size(), 0u);
        }
    }
    capture.beginRun();
    done = true;
    frames.join();
    EXPECT_GT(queued.load(), 0);
    // Destroyed during a run.
}
}
