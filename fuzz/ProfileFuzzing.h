#pragma once
#include <cstdint>
#include <memory>

#include "Platform/Media/Capture.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Services/ServiceHooks.h"
#include "Tracking/Services/ServiceSettings.h"
#include "fuzz/FuzzKeys.h"
#include "tests/support/CaptureLens.h"

// What the device-profile harnesses share; any failure traps.

// The stand-in's two cameras and its sensors started, the services' hooks,
// a document key of its own (index 0, its private half returned for the
// harness to sign with) and a DES key installed. The back camera reports
// its lens (with distortion), the front camera none: the generated modes
// take the one and the focal factor for the other.
inline EVP_PKEY* SetUpProfileFuzzing()
{
    static EVP_PKEY* const made = [] {
        using namespace VRIX;
        InstallServiceHooks();
        auto back = std::make_shared<orvex::media::CaptureDevice>("Back", orvex::media::CaptureDevicePosition::kBack);
        auto front = std::make_shared<orvex::media::CaptureDevice>("Front", orvex::media::CaptureDevicePosition::kFront);
        back->SetCalibration(orvex::test::CaptureLens(640, 480, 590, 594, 318, 243, 0.04, -0.01));
        front->SetCalibrationReported(false);
        orvex::media::SetVideoCaptureDevices({back, front});
        PLInstallPlatformHooks();
        if (PLCaptureSizeRegistryInit() != 0 || PLCameraInit() != 0 || PLSensorInit() != 0)
            __builtin_trap();
        // A document key (an RSA-2048 public key) and a DES key.
        EVP_PKEY* key = InstallFuzzPublicKey(kDocumentKeyIndex);
        ServiceSettings settings;
        for (uint8_t byte : {1, 2, 3, 4, 5, 6, 7, 8})
            settings.documentKey.pushBack(byte);
        SetServiceSettings(&settings);
        return key;
    }();
    return made;
}

// A profile read from outside data used as the kit uses it: a view chooses
// the modes of the stand-in's cameras and selects each, its sensor
// configurations and eyewear information are read.
inline void UseFuzzProfile(VRIX::DeviceProfile* data)
{
    using namespace VRIX;
    SmartPtr<DeviceProfileView> view(new DeviceProfileView(data, KitString("Default"), 0));
    volatile int64_t seen = view->getAccelerationMode() + view->getTiling() + view->getNpotTextures();
    const KitVector<PLCameraRecord> cameras = view->getCameras();
    for (uint64_t i = 0; i < PLGetCameraCount(); ++i)
    {
        PLCameraRecord record = {};
        if (PLGetCameraInfo(static_cast<int32_t>(i), &record) != 0)
            continue;
        const SmartPtr<CameraModeSet> set = view->getCameraModeSetByIndex(view->getCameraModeSet(record));
        if (!set)
            continue;
        for (int32_t index : {0, 1, -1, -2, -3})
            if (const SmartPtr<CameraModeView> mode = set->selectMode(kDeviceTypeMobile, index))
                seen = seen + mode->captureBlock().width + mode->calibration().width + mode->renderTargetKind();
    }
    for (uint32_t code = kPLSensorGyroscope; code <= kPLSensorGyroscope + 6; ++code)
        if (const SmartPtr<SensorConfig> config = view->getSensorConfig(code))
            for (int32_t level = -5; level < 5; ++level)
                if (const SensorRate* rate = config->findRate(level))
                    seen = seen + rate->absoluteUpdateInterval;
    seen = seen + static_cast<int64_t>(view->getSensors().size()) + static_cast<int64_t>(cameras.size());
    const SmartPtr<EyewearInfo> eyewear = view->createEyewearInfo();
    seen = seen + eyewear->getDisplayType() + static_cast<int64_t>(eyewear->getLeftTransformation().m[3]);
    (void)seen;
    // Document capture settings reach the platform's registry: start afresh.
    PLCaptureSizeRegistryClear();
}
