#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <stdlib.h>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/PatternImage.h"

// A template marker's pattern file: the bytes as a PGM through ReadPgm and
// loadTemplateMarker, the pattern then compared with itself and with a
// second copy at the four quarter turns and reduced by 2 and 4, as the
// template stage compares and reduces its candidates.
namespace
{
const std::string& PatternPath()
{
    static const std::string path = [] {
        // Below TMPDIR: a seed replay's private folder, which goes with it.
        std::string folder = (std::filesystem::temp_directory_path() / "marker_pattern_XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr)
            __builtin_trap();
        static std::string removed;
        removed = folder;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removed, ignored);
        });
        return folder + "/pattern.pgm";
    }();
    return path;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = PatternPath();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written)
        return 0;
    std::unique_ptr<VRIX::FrameMarkers::MarkerTemplate> marker(VRIX::FrameMarkers::loadTemplateMarker(path.c_str(), 1));
    if (marker == nullptr)
        return 0;
    VRIX::FrameMarkers::PatternImage& pattern = marker->pattern;
    VRIX::FrameMarkers::PatternImage copy;
    copy.resize(pattern.width, pattern.height);
    copy.copyPixels(pattern.pixels);
    for (int32_t rotation = 0; rotation < 5; ++rotation)
    {
        const float similarity = pattern.similarity(copy, rotation);
        if (!(similarity >= -1.0f && similarity <= 1.0f))
            __builtin_trap();
    }
    const uint32_t w = pattern.width, h = pattern.height;
    copy.downsample(w / 2 > 0 ? w / 2 : 1, h / 2 > 0 ? h / 2 : 1);
    pattern.downsample(w / 4 > 0 ? w / 4 : 1, h / 4 > 0 ? h / 4 : 1);
    return 0;
}
