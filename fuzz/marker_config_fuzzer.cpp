#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "Tracking/Base/KitStorage.h"
#include "fuzz/FuzzFiles.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/MarkerConfig.h"
#include "Tracking/FrameMarkers/MarkerDetectors.h"
#include "Tracking/FrameMarkers/MarkerFollower.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/PoseEstimation.h"
#include "Tracking/FrameMarkers/PoseFilter.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"

// A marker configuration with its files, as the node meets them: the input
// is two little-endian 16-bit lengths, the configuration XML, the
// multi-marker target file and a PGM pattern (the rest), written into a
// folder of the input's own; "$DIR" in the XML names that folder. The
// configuration is read into a pipeline, and two drawn frames (printed
// simple-id 1 and frame-id 2 markers) go through it, the second following
// the first.
namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

const std::string& Folder()
{
    static const std::string folder = MakeFuzzFolder("marker_config");
    return folder;
}

bool Write(const std::string& path, const uint8_t* data, size_t size)
{
    return WriteFuzzBytes(path, data, size);
}

// A marker drawn axis-aligned: a black square with its code cells (grid
// for simple ids, the ring of a frame marker).
void Draw(std::vector<uint8_t>& frame, int32_t width, int32_t x0, int32_t y0, int32_t id, bool ring)
{
    const int32_t side = ring ? 80 : 48, border = ring ? 5 : 6, cell = ring ? 3 : 6;
    const auto fill = [&](int32_t x, int32_t y, int32_t s, uint8_t v) {
        for (int32_t j = y; j < y + s; ++j)
            for (int32_t i = x; i < x + s; ++i)
                frame[static_cast<size_t>(j) * width + i] = v;
    };
    fill(x0, y0, side, 30);
    const uint64_t word = EncodeMarkerId(id);
    const auto bright = [word](int n) { return ((word >> (35 - n)) & 1u) != 0; };
    if (!ring)
    {
        for (int n = 0; n < 36; ++n)
            if (bright(n))
                fill(x0 + border + cell * (n % 6), y0 + border + cell * (n / 6), cell, 220);
        return;
    }
    for (int r = 1; r < 19; ++r)
        for (int c = 1; c < 19; ++c)
            fill(x0 + border + cell * c, y0 + border + cell * r, cell, 220);
    for (int k = 0; k < 9; ++k)
    {
        const int a = 1 + 2 * k;
        const int cells[4][2] = {{0, a}, {a, 19}, {19, 19 - a}, {19 - a, 0}};
        for (int side4 = 0; side4 < 4; ++side4)
            fill(x0 + border + cell * cells[side4][1], y0 + border + cell * cells[side4][0], cell,
                 bright(9 * side4 + k) ? 220 : 30);
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const size_t xmlLength = std::min<size_t>(data[0] | (data[1] << 8), size - 4);
    const size_t multiLength = std::min<size_t>(data[2] | (data[3] << 8), size - 4 - xmlLength);
    const uint8_t* xml = data + 4;
    const uint8_t* multi = xml + xmlLength;
    const uint8_t* pgm = multi + multiLength;
    const size_t pgmLength = size - 4 - xmlLength - multiLength;
    const std::string& folder = Folder();
    std::string text(reinterpret_cast<const char*>(xml), xmlLength);
    for (size_t at = text.find("$DIR"); at != std::string::npos; at = text.find("$DIR", at + folder.size()))
        text.replace(at, 4, folder);
    const std::string config = folder + "/config.xml";
    if (!Write(config, reinterpret_cast<const uint8_t*>(text.data()), text.size()) ||
        !Write(folder + "/multi.txt", multi, multiLength) || !Write(folder + "/pattern.pgm", pgm, pgmLength))
        return 0;

    TrackerMain driver(nullptr);
    auto* targets = new TargetManagerDefault();
    const float sides[2] = {320, 240}, focal[2] = {300, 300}, principal[2] = {160, 120}, none[5] = {};
    auto* follower = new MarkerFollowerRect();
    follower->setSearchRadius(15);
    for (Feature* stage : std::initializer_list<Feature*>{createCameraMatlab(sides, focal, principal, none, 2),
                                                          new ThresholderNonUniform(), new FiducialDetectorRect(),
                                                          new PoseEstimatorGN(), new PoseFilterDESP(), follower,
                                                          targets})
        if (!driver.registerFeature(stage))
            __builtin_trap();
    MarkerConfiguration configuration(driver, *targets);
    configuration.readMarkerConfig(StoragePath(config.c_str(), kStorageFull));
    for (const Target* target : targets->targets())
        if (target->handle == nullptr)
            __builtin_trap();

    std::vector<uint8_t> frame(320 * 240, 200);
    Draw(frame, 320, 30, 60, 1, false);
    Draw(frame, 320, 170, 60, 2, true);
    SmartPtr<SharedImage> image(new SharedImage());
    image->wrap(KitSize{320, 240}, kPixelFormatGrayscale, frame.data(), 320);
    for (int i = 0; i < 2; ++i)
    {
        driver.processFrame(image.get());
        for (Target* target : targets->foundTargets())
        {
            float pose[12];
            target->getPose(pose, true);
        }
    }
    return 0;
}
