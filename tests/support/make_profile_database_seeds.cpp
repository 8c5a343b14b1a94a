// Writes seeds of the device-profile database harness into a folder (run
// once; the seeds are kept in fuzz/corpus/device_profile_database): "DP.bin"
// images without their signature (the harness signs the data area) whose
// devices' profiles describe the back camera with a calibration, and
// without one (its modes then come from the generated ones, with the lens
// the camera reports or the focal factor's).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Services/DocumentSchemas.h"
#include "tests/support/TestFolders.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/DeviceProfileTool/DeviceProfileTool.h"

namespace
{
// The stage-1 container of a profile naming the model with one 640 x 480
// mode, the back camera calibrated at that size or not at all.
std::vector<uint8_t> Profile(const std::string& model, bool calibrated)
{
    orvex::tools::ProfileDescription description;
    description.deviceName = model;
    description.refreshDays = 30;
    orvex::tools::ProfileMode mode;
    mode.width = 640;
    mode.height = 480;
    description.modes.push_back(mode);
    if (calibrated)
    {
        orvex::tools::ProfileCalibration calibration = orvex::tools::PinholeCalibration(640, 480, 600, 602, 321, 239);
        calibration.distortion = {0.05f, -0.01f};
        description.calibrations.push_back(calibration);
    }
    std::vector<uint8_t> out;
    std::string error;
    if (!orvex::tools::EncodeBinaryXml(orvex::tools::ProfileXml(description), VRIX::kDeviceProfileSchema, out, error))
        std::fprintf(stderr, "%s\n", error.c_str());
    return out;
}

bool WriteImage(const std::string& path, const std::vector<orvex::tools::DatabaseRecord>& records,
                const orvex::tools::DataSetSigner& signer)
{
    std::vector<uint8_t> file = orvex::tools::DeviceProfileDatabaseFile(records, signer);
    if (file.size() < 256)
        return false;
    file.resize(file.size() - 256);
    return orvex::test::WriteTestFile(path, std::string(file.begin(), file.end()));
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    if (signer == nullptr)
        return 1;
    using orvex::tools::DatabaseRecord;
    bool ok = WriteImage(folder + "/image_calibrated.bin",
                         {DatabaseRecord{"Apple", "iPhone6,1", "ios8", Profile("iPhone6,1", true)},
                          DatabaseRecord{"Samsung", "SM G991B", "android11", Profile("SM G991B", true)}},
                         *signer);
    ok = WriteImage(folder + "/image_uncalibrated.bin",
                    {DatabaseRecord{"Apple", "iPhone6,1", "ios8", Profile("iPhone6,1", false)},
                     DatabaseRecord{"Samsung", "SM G991B", "android11", Profile("SM G991B", false)}},
                    *signer) &&
         ok;
    return ok ? 0 : 1;
}
