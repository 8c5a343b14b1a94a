#pragma once
// The object tracker's road through the C interface as an application
// takes it: the kit started, the tracker made, the data set of one object
// target loaded from its description and activated, the back camera
// started and the tracker run; frames pushed to the stand-in phone's
// camera one at a time; and everything stopped and taken down again.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "tests/support/KitRoadFrames.h"
#include "tests/support/StandInPhone.h"

namespace orvex::test
{
constexpr int32_t kObjectTargetCode = 6, kObjectTrackerCode = 7;

// Started on the description at the absolute path, its one object target
// in target (fatal failures on the way, as ASSERT).
inline void StartObjectTracker(const std::string& description, VRIX::capi::FrameState& records, void*& set,
                               VRIX::capi::SimpleTargetData& target)
{
    using namespace VRIX::capi;
    constexpr int32_t kAbsolute = 2;
    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 1);
    set = objectTrackerCreateDataSet();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(dataSetLoad(description.c_str(), kAbsolute, set), 1);
    ASSERT_EQ(dataSetGetNumTrackableType(kObjectTargetCode, set), 1);
    ASSERT_EQ(dataSetGetTrackablesOfType(kObjectTargetCode, &target, 1, set), 1);
    ASSERT_EQ(objectTrackerActivateDataSet(set), 1);
    initFrameState(&records);
    ASSERT_EQ(cameraDeviceInitCamera(0), 1);
    ASSERT_EQ(cameraDeviceSelectVideoMode(0), 1);
    ASSERT_EQ(cameraDeviceStartCamera(), 1);
    ASSERT_EQ(objectTrackerStart(), 1);
}

inline void StopObjectTracker(void* set, VRIX::capi::FrameState& records)
{
    using namespace VRIX::capi;
    EXPECT_EQ(objectTrackerStop(), 1);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    EXPECT_EQ(objectTrackerDeactivateDataSet(set), 1);
    EXPECT_EQ(objectTrackerDestroyDataSet(set), 1);
    deinitFrameState(&records);
    EXPECT_EQ(trackerManagerDeinitTracker(kObjectTrackerCode), 1);
    vrixDeinit();
}

// The grey frame through the phone's camera, and the frame state it made
// (false when none came).
inline bool PushGreyFrame(StandInPhone& phone, const VRIX::ImageBuffer& grey, VRIX::capi::FrameState& records)
{
    phone.frames->Push(GreyCameraFrame(grey.pixels(), size_t(grey.bufferWidth()), grey.width(), grey.height()));
    return NextFrameState(records);
}
}
