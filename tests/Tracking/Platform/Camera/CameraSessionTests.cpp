/*
 * Runs whole capture sessions and checks what reaches a registered callback. Each test opens a
 * back camera, adds an output, registers Count with a Counter, starts the session and polls
 * WaitForFrames until enough deliveries are recorded. Count runs while the test body waits, so the
 * vectors they share are guarded by the Counter's mutex. After PLCameraStop the tests take that
 * mutex themselves and judge the recorded indices and first luma bytes.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/KitCameraFixture.h"
#include "tests/support/KitImageFixtures.h"
#include "tests/support/TestFolders.h"
#include "tests/support/WaitUntil.h"
#include "Tracking/Base/PixelFormats.h"

// Sessions run for real on the capture stand-in: frames come from its
// producer thread through the camera's serial queue.
namespace
{
namespace media = orvex::media;

// Shared by the delivering thread and the test body. The mutex guards the vectors; the two atomics
// are used outside it. keep is set before the callback is registered and not changed afterwards,
// so it needs no lock.
struct Counter
{
    std::mutex mutex;
    std::vector<int32_t> indices;
    std::vector<uint8_t> firstLuma;
    std::atomic<int> afterStop{0};
    std::atomic<bool> stopped{false};
    bool keep = false;
    // Frames the test still holds; each has to go back through PLCameraReleaseFrame.
    std::vector<ARCameraFrame_*> kept;
};

// Becomes responsible for the frame and settles it in one of two ways: stored in kept, or released
// at once. The index and luma are copied before the release, because a released record can be
// filled again by a later delivery.
void Count(ARCameraFrame_* frame, void* data)
{
    auto* counter = static_cast<Counter*>(data);
    // Tested before the lock is taken, so a delivery that starts after the stop is counted even
    // while the test body holds the mutex.
    if (counter->stopped.load())
        counter->afterStop.fetch_add(1);
    std::lock_guard<std::mutex> lock(counter->mutex);
    counter->indices.push_back(frame->frameIndex);
    // A frame without images adds an index but no luma byte, so firstLuma can be shorter than
    // indices.
    if (frame->imageCount > 0)
        counter->firstLuma.push_back(static_cast<const uint8_t*>(frame->images[0]->pixels)[0]);
    if (counter->keep)
        counter->kept.push_back(frame);
    else
        PLCameraReleaseFrame(frame);
}

// Locks anew for each check, so Count can add frames between polls. The comparison is >= because
// several frames may arrive between two checks.
bool WaitForFrames(Counter& counter, size_t frames)
{
    return orvex::test::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(counter.mutex);
            return counter.indices.size() >= frames;
        },
        60.0, std::chrono::milliseconds(10));
}

class CameraSessions : public CameraFixture
{
};

TEST_F(CameraSessions, FramesArriveInOrderAndNoneAfterStop)
{
    const uintptr_t handle = OpenBack(100);
    ASSERT_NE(handle, 0u);
    const float full[2] = {1, 1};
    const uint32_t grey = VRIX::kPixelFormatGrayscale;
    ASSERT_NE(PLCameraAddOutput(handle, full, &grey), nullptr);
    Counter counter;
    ASSERT_EQ(PLCameraAddCallback(handle, &Count, &counter), 0);
    ASSERT_EQ(PLCameraStart(handle), 0);
    EXPECT_EQ(PLCameraGetStatus(handle), kARCameraStatusCapturing);
    ASSERT_TRUE(WaitForFrames(counter, 5));
    ASSERT_EQ(PLCameraStop(handle), 0);
    // Set only after PLCameraStop has returned: a delivery that was still finishing during the
    // stop is not counted as late.
    counter.stopped.store(true);
    EXPECT_EQ(PLCameraGetStatus(handle), kARCameraStatusOpen);
    // Gives a late delivery time to show up; without the pause the zero below could be read before
    // such a frame arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(counter.afterStop.load(), 0);
    std::lock_guard<std::mutex> lock(counter.mutex);
    // The indices number the deliveries, so they rise by exactly one even where the source's own
    // frame number skips.
    for (size_t i = 1; i < counter.indices.size(); ++i)
        EXPECT_EQ(counter.indices[i], counter.indices[i - 1] + 1);
    // The default source's luma at (0, 0) is 2n in frame n (late frames are
    // dropped, so n may skip).
    const uint8_t step = static_cast<uint8_t>(counter.firstLuma[1] - counter.firstLuma[0]);
    // The cast keeps the difference modulo 256, so a wrap does no harm: from 254 to 2 the step is
    // 4.
    EXPECT_EQ(step % 2, 0);
    EXPECT_NE(step, 0);
    // Every frame went back: one record served them all.
    EXPECT_EQ(CameraOf(handle).frameInfoArray.size(), 1u);
}

TEST_F(CameraSessions, InjectedFramesAndRegistrationWhileRunning)
{
    auto source = std::make_shared<media::InjectedFrameSource>();
    m_Back->SetFrameSource(source);
    const uintptr_t handle = OpenBack(200);
    const float full[2] = {1, 1};
    const uint32_t grey = VRIX::kPixelFormatGrayscale;
    ASSERT_NE(PLCameraAddOutput(handle, full, &grey), nullptr);
    Counter counter;
    counter.keep = true;
    ASSERT_EQ(PLCameraAddCallback(handle, &Count, &counter), 0);
    ASSERT_EQ(PLCameraStart(handle), 0);
    // Each push waits until its frame is counted, so frames do not pile up. The seed becomes the
    // luma at (0, 0), which gives 0, 10 and 20 below.
    for (uint8_t seed = 0; seed < 3; ++seed)
    {
        auto frame = media::MakeBiPlanarPixelBuffer(640, 480);
        const auto bytes = orvex::test::MakeKitFrame(640, 480, false, static_cast<uint8_t>(seed * 10));
        orvex::test::CopyKitFrameToPlanes(bytes, 640, 480, frame->GetBaseAddressOfPlane(0),
                                          frame->GetBytesPerRowOfPlane(0), frame->GetBaseAddressOfPlane(1),
                                          frame->GetBytesPerRowOfPlane(1));
        source->Push(frame);
        ASSERT_TRUE(WaitForFrames(counter, static_cast<size_t>(seed) + 1));
    }
    // Registration from another thread while frames flow: busy or done, never stuck.
    const int result = PLCameraRemoveCallback(handle, &Count);
    EXPECT_TRUE(result == 0 || PLGetLastError() == kPLErrorFailed);
    // After a refused removal the camera may still know Count and the address of counter, so the
    // session is stopped before counter is read and goes out of scope.
    PLCameraStop(handle);
    std::lock_guard<std::mutex> lock(counter.mutex);
    EXPECT_EQ(counter.firstLuma, (std::vector<uint8_t>{0, 10, 20}));
    // Kept frames each held a record of their own.
    EXPECT_EQ(CameraOf(handle).frameInfoArray.size(), 3u);
    for (ARCameraFrame_* frame : counter.kept)
        EXPECT_EQ(PLCameraReleaseFrame(frame), 0);
}

TEST_F(CameraSessions, DescriptorFolderReplaysARecording)
{
    orvex::test::SetUpTestFolders();
    const std::string folder = orvex::test::TestPath("recording");
    std::vector<std::vector<uint8_t>> frames;
    // Seeds 0 and 50 mark the two frames by their first luma byte, the value Count records.
    for (uint8_t seed = 0; seed < 2; ++seed)
        frames.push_back(orvex::test::MakeKitFrame(64, 48, true, static_cast<uint8_t>(seed * 50)));
    ASSERT_TRUE(orvex::test::WriteKitRecording(folder, frames, 64, 48, 100));
    // The folder goes in as a pointer and a byte count that includes the terminating zero, hence
    // size() + 1. Only the pointer is stored here, so folder has to stay alive through the open
    // call.
    const PLCameraRecord descriptor = {-1, kARCameraDirectionBack, 90, kARCameraTypeDefault,
                                       const_cast<char*>(folder.c_str()), folder.size() + 1};
    // The mode asks for 640 x 480 while the recording is 64 x 48; imageWidth at the end shows that
    // the recording's size wins.
    PLCaptureMode mode = {640, 480, VRIX::kPixelFormatNV12, 30, 0, nullptr, 0};
    const uintptr_t handle = PLCameraOpen(&descriptor, &mode, nullptr);
    ASSERT_NE(handle, 0u);
    const float full[2] = {1, 1};
    const uint32_t nv12 = VRIX::kPixelFormatNV12;
    ASSERT_NE(PLCameraAddOutput(handle, full, &nv12), nullptr);
    Counter counter;
    PLCameraAddCallback(handle, &Count, &counter);
    PLCameraStart(handle);
    // Three deliveries from two stored frames, so the wait succeeds only if playback starts over.
    ASSERT_TRUE(WaitForFrames(counter, 3));
    // The recording's frames, again and again, at their own size. A loaded
    // machine may drop late frames (the capture discards them), so the
    // order is not fixed: wait until both frames have come.
    const bool both = orvex::test::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(counter.mutex);
            return std::count(counter.firstLuma.begin(), counter.firstLuma.end(), 0) > 0 &&
                   std::count(counter.firstLuma.begin(), counter.firstLuma.end(), 50) > 0;
        },
        60.0, std::chrono::milliseconds(10));
    PLCameraStop(handle);
    std::lock_guard<std::mutex> lock(counter.mutex);
    EXPECT_TRUE(both);
    EXPECT_EQ(counter.firstLuma[0], 0);  // the first frame comes first
    for (uint8_t luma : counter.firstLuma)
        EXPECT_TRUE(luma == 0 || luma == 50) << int(luma);
    EXPECT_EQ(CameraOf(handle).imageWidth, 64u);
    orvex::test::RemoveTestFolders();
}
}
