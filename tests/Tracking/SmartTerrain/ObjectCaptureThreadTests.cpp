// The scan's frame capture and the scan itself under ThreadSanitizer: a
// frame thread offers frames (and collects and hands back results) while
// the caller's thread begins, ends and resets runs and scans and another
// thread ends runs too; the worker encodes between.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/SmartTerrain/Capture/ObjectScanSession.h"
#include "Tracking/SmartTerrain/Capture/ScanFrameCapture.h"

namespace
{
using namespace VRIX;
using namespace VRIX::SmartTerrain;

// Each round begins a run, lets frames arrive, then ends it in one of three ways by round % 3: 0
// from a short-lived third thread, 1 through reset(), 2 from this thread. Rounds 0, 3 and 6 thus
// take the third thread.
TEST(ScanFrameCaptureThreads, FramesRunsAndResetsTogether)
{
    ScanFrameCapture capture;
    std::atomic<bool> done{false};
    std::atomic<int> queued{0};
    std::thread frames([&] {
        for (int i = 0; !done.load(); ++i)
        {
            // A new store for each frame, so considerFrame can find only the image published for
            // time i.
            AttributeStore store;
            SmartPtr<SharedImage> image(SharedImage::create(KitSize{64, 48}, kPixelFormatGrayscale, 16));
            std::memset(image->pixels(), i & 0xFF, size_t(image->stride()) * 48);
            SmartPtr<AttributeImage> attribute(new AttributeImage(nullptr, 0));
            attribute->setImage(image.get());
            attribute->setDataTime(KitTimestamp::fromNanoseconds(i));
            store.publish(attribute.get());
            const double a = 0.2 * i;
            // Rows of four, [I | -c], with the camera centre c on the unit circle. Each frame
            // turns it by 0.2 rad, so the view keeps changing; at i = 5, a = 1 and the translation
            // is about (-0.54, -0.84, 0).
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
        // Read while the frame thread still offers frames, so ThreadSanitizer would report an
        // offer that touched the store after the run had ended. The third thread is joined before
        // this point, so the run is over in all three cases.
        if (KitVector<KitByteArray>* store = capture.frameStore())
        {
            for (const KitByteArray& frame : *store)
                EXPECT_GT(frame.size(), 0u);
        }
    }
    capture.beginRun();
    // The frame thread uses locals of this test by reference and must be joined before they go; a
    // std::thread destroyed while joinable terminates the program.
    done = true;
    frames.join();
    EXPECT_GT(queued.load(), 0);
    // Destroyed during a run.
}

// A stack whose map grows a keyframe and a point each time it is read.
class GrowingStack final : public ScanSlamStack
{
public:
    bool resetMap() override { return true; }
    bool setMappingEnabled(bool) override { return true; }
    void startKeyframeGroup() override {}
    bool viewMap(ScanMapView& view) override
    {
        // Growth stops at 400 keyframes of 12 floats. Indices 0, 4 and 8 get 1, which is an
        // identity rotation followed by a zero translation.
        if (poses.size() < 12 * 400)
        {
            for (int k = 0; k < 12; ++k)
                poses.push_back(k % 4 == 0 ? 1.0f : 0.0f);
            points.push_back(ScanMapPoint{{1, 2, 3}, {0, 0, 1}, 200});
        }
        // Built after the growth, since push_back may move the arrays and leave pointers from an
        // earlier view dangling.
        view = ScanMapView{poses.data(), poses.size() / 12, points.data(), points.size(), 1.0f};
        return true;
    }
    bool removePoints(const TargetRemoval&) override { return true; }
    void waitUntilSettled() override {}
    bool savePackage(const StoragePath&, const PackageRecord&, KitVector<KitByteArray>*) override { return true; }

    // The frame thread's alone (viewMap is called under the session's lock).
    std::vector<float> poses;
    std::vector<ScanMapPoint> points;
};

TEST(ScanFrameCaptureThreads, ScansStartAndStopWhileFramesCome)
{
    GrowingStack stack;
    ObjectScanSession session(stack);
    // Without this the results carry status 0, and the frame thread would skip the raw target
    // below.
    session.setRunning(true);
    std::atomic<bool> done{false};
    std::atomic<int> posed{0};
    std::thread frames([&] {
        KitVector<SmartPtr<Internal::Result>> results;
        for (int i = 0; !done.load(); ++i)
        {
            AttributeStore store;
            SmartPtr<SharedImage> image(SharedImage::create(KitSize{64, 48}, kPixelFormatGrayscale, 16));
            std::memset(image->pixels(), i & 0xFF, size_t(image->stride()) * 48);
            SmartPtr<AttributeImage> attribute(new AttributeImage(nullptr, 0));
            attribute->setImage(image.get());
            attribute->setDataTime(KitTimestamp::fromNanoseconds(i));
            store.publish(attribute.get());
            SmartPtr<AttributePose> pose(new AttributePose(nullptr, 0));
            const double a = 0.2 * i;
            // Nine rotation values, then the translation, unlike the rows of four that
            // considerFrame takes above.
            const float p[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, float(-std::cos(a)), float(-std::sin(a)), 0};
            pose->setPose(p);
            // Flags, source and time must all match for the session to take the pose: it passes
            // over flags 0, another source or another time.
            pose->setFlags(1);
            pose->setSource("SLAMTracker");
            pose->setDataTime(KitTimestamp::fromNanoseconds(i));
            store.publish(pose.get());
            session.collectFrameResults(store, results, KitTimestamp::fromNanoseconds(i));
            for (const SmartPtr<Internal::Result>& result : results)
            {
                const auto* own = TypeCast<const ObjectTargetRawResultImpl>(result.get());
                // The raw target's arrays are read as a state update reads them.
                if (own != nullptr && own->getStatus() != 0 && own->getRawTarget() != nullptr)
                {
                    const ObjectTargetRaw* raw = own->getRawTarget();
                    // Every keyframe from GrowingStack has 1 as its first value, so posed counts
                    // the poses that read back wrong.
                    for (uint64_t k = 0; k < raw->getNumPoses(); ++k)
                        posed += raw->getPose(k)->data[0] == 1.0f ? 0 : 1;
                }
                session.reclaimResult(result.get());
            }
            // Drops the results already handed back, so the next pass doesn't reclaim them again.
            results.truncate(0);
        }
    });
    for (int round = 0; round < 30; ++round)
    {
        session.startScan();
        session.startFrameCapture();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        // Even rounds end the run explicitly; odd ones leave that to stopScan.
        if (round % 2 == 0)
            session.stopFrameCapture();
        session.stopScan();  // ends a running run first
    }
    session.startScan();
    session.startFrameCapture();
    done = true;
    frames.join();
    EXPECT_EQ(posed.load(), 0);
    // Destroyed during a run.
}
}
