#pragma once
// The stand-in phone of the kit's road tests: a folder of the process's own
// as its caches and bundle (with the kit's key folder), a back camera whose
// frames the test hands in and whose lens it reports, camera access
// granted; and, for a test of the profile road, the device-profile database
// an application ships for it.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/DeviceProfileTool/DeviceProfileTool.h"
#include "tests/support/CaptureLens.h"
#include "tests/support/WarpedFrames.h"

namespace orvex::test
{
struct StandInPhone
{
    // Caches and bundle in temp/<prefix><pid>.
    void plugIn(const std::string& prefix)
    {
        root = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "VRIX" / "keys");
        SetCachesPath(root.c_str());
        SetBundlePath(root.c_str());
        frames = std::make_shared<orvex::media::InjectedFrameSource>();
        camera = std::make_shared<orvex::media::CaptureDevice>("Back Camera", orvex::media::CaptureDevicePosition::kBack);
        camera->SetFrameSource(frames);
        orvex::media::SetVideoCaptureDevices({camera});
        orvex::media::SetCameraAccessReply(orvex::media::CameraAccessReply::kGrant);
    }
    void unplug()
    {
        orvex::media::WaitForCameraAccessAnswers();
        orvex::media::SetVideoCaptureDevices({});
        std::filesystem::remove_all(root);
    }
    // The device's record with the lens, signed, in the bundle; its key in
    // the kit's key folder.
    bool shipDeviceProfiles(const orvex::media::CaptureCalibration& lens)
    {
        const orvex::ui::DeviceSettings& device = orvex::ui::GetDeviceSettings();
        const orvex::tools::DatabaseRecord record = orvex::tools::IosDeviceRecord(device.model, device.systemVersion);
        const orvex::tools::ProfileCalibration calibration = orvex::tools::PinholeCalibration(
            lens.width, lens.height, lens.focalX, lens.focalY, lens.centreX, lens.centreY);
        std::unique_ptr<orvex::tools::DataSetSigner> profiles = orvex::tools::DataSetSigner::Generate();
        const std::vector<uint8_t> archive = orvex::tools::SingleDeviceDatabaseArchive(record, calibration, *profiles);
        shipped = !archive.empty() &&
                  orvex::ui::WriteFileAtomically((root / "VRIX" / "DeviceProfiles.zip").string(), archive) &&
                  orvex::ui::WriteFileAtomically((root / "VRIX" / "keys" / "key0.der").string(),
                                                 profiles->PublicKeyDer());
        return shipped;
    }

    // The camera reports the lens the frames are drawn with, as a phone's
    // does; the lens.
    orvex::media::CaptureCalibration calibrate(const WarpCamera& frames)
    {
        const orvex::media::CaptureCalibration lens =
            CaptureLens(frames.width, frames.height, frames.fx, frames.fy, frames.cx, frames.cy);
        camera->SetCalibration(lens);
        return lens;
    }

    std::filesystem::path root;
    bool shipped = false;
    std::shared_ptr<orvex::media::InjectedFrameSource> frames;
    orvex::media::CaptureDeviceRef camera;
};
}
