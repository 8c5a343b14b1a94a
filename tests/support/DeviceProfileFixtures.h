#pragma once
// Device profiles for the kit's tests, made at test time: a profile view
// whose camera has one chosen mode of given values (as a camera's selection
// leaves it), without the platform or the services' selection. Header only.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Graph/DeviceProfile.h"

namespace orvex::test
{
// A view ("Default") of empty profile data with a mode set for the camera
// id: one mode of the values, selected as the default mode.
inline VRIX::SmartPtr<VRIX::DeviceProfileView> ProfileWithSelectedMode(int32_t cameraId,
                                                                       const VRIX::PerformanceSetValues& values)
{
    VRIX::SmartPtr<VRIX::DeviceProfileView> view(
        new VRIX::DeviceProfileView(nullptr, VRIX::KitString("Default"), 0));
    VRIX::SmartPtr<VRIX::CameraDescription> description(new VRIX::CameraDescription());
    const PLCameraRecord camera = {cameraId, 0, 0, 0, nullptr, 0};
    VRIX::SmartPtr<VRIX::CameraModeSet> set(new VRIX::CameraModeSet(description.get(), camera));
    set->addMode(new VRIX::CameraModeView(&values));
    set->selectMode(values.deviceType, 0);
    view->addCameraModeSet(set.get());
    return view;
}

// A view ("Default") of a document's data describing one camera (profile
// direction 1 back, 2 front) with one calibration and one mode (its camera
// list set to the direction): the road a document's profile takes when the
// camera is opened (the services' selection adds the generated modes it
// lacks).
inline VRIX::SmartPtr<VRIX::DeviceProfileView> ProfileWithCamera(int32_t direction,
                                                                 const VRIX::CameraCalibrationEntry& calibration,
                                                                 VRIX::PerformanceSetValues mode)
{
    VRIX::SmartPtr<VRIX::DeviceProfile> data(new VRIX::DeviceProfile());
    VRIX::SmartPtr<VRIX::CameraDescription> camera(new VRIX::CameraDescription());
    camera->directions.add(direction);
    camera->calibrations.pushBack(calibration);
    data->cameras.pushBack(camera);
    mode.cameras = camera->directions;
    data->performanceSets.pushBack(VRIX::SmartPtr<VRIX::PerformanceSet>(new VRIX::PerformanceSet(mode)));
    return VRIX::SmartPtr<VRIX::DeviceProfileView>(
        new VRIX::DeviceProfileView(data.get(), VRIX::KitString("Default"), 0));
}

// A calibration of an image size.
inline VRIX::CameraCalibrationEntry Calibration(int32_t width, int32_t height, float focal, float centreX,
                                                float centreY)
{
    VRIX::CameraCalibrationEntry calibration;
    calibration.width = width;
    calibration.height = height;
    calibration.focalLength[0] = calibration.focalLength[1] = focal;
    calibration.principalPoint[0] = centreX;
    calibration.principalPoint[1] = centreY;
    return calibration;
}

// Mode values of a capture size, drawn at a preview size.
inline VRIX::PerformanceSetValues ModeValues(int32_t captureWidth, int32_t captureHeight, int32_t previewWidth,
                                            int32_t previewHeight, int32_t renderMethod)
{
    VRIX::PerformanceSetValues values;
    values.modes.add(VRIX::kModeDefault);
    values.captureWidth = values.detectionWidth = values.trackingWidth = captureWidth;
    values.captureHeight = values.detectionHeight = values.trackingHeight = captureHeight;
    values.previewWidth = previewWidth;
    values.previewHeight = previewHeight;
    values.renderMethod = renderMethod;
    values.frameRate = 30;
    return values;
}
}
