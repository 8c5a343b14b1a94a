// Writes seeds of the data-set fuzz harnesses from the data-set tool's own
// output: small drawn targets built and archived as tools/DatasetBuilder
// writes them (run by hand: make-dataset-tool-seeds fuzz/corpus).
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/DetectorTextures.h"
#include "tests/support/KitZipFixtures.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"

namespace
{
orvex::tools::BuiltTarget Built(const char* name, int32_t width, int32_t height, uint32_t seed, float printedWidth)
{
    orvex::tools::DataSetImage image;
    image.name = name;
    image.width = width;
    image.height = height;
    image.grey = orvex::test::DrawTexture(width, height, seed);
    image.printedWidth = printedWidth;
    orvex::tools::DataSetBuildOptions options;
    options.maxKeypoints = 60;
    orvex::tools::BuiltTarget built;
    std::string error;
    if (!orvex::tools::BuildTarget(image, options, built, error))
        std::fprintf(stderr, "make-dataset-tool-seeds: %s\n", error.c_str());
    return built;
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make-dataset-tool-seeds <corpus folder>\n");
        return 2;
    }
    const std::vector<std::vector<orvex::tools::BuiltTarget>> sets = {
        {Built("card", 96, 72, 3, 0.2f)},
        // A texture padded to multiples of 8, beside a square one.
        {Built("poster", 90, 67, 4, 0.5f), Built("tile", 64, 64, 5, 0.1f)},
    };
    const char* const names[] = {"tool_one_target", "tool_two_targets"};
    const char* const harnesses[] = {"dataset_load", "detector_dataset", "image_tracker_dataset", "nft_dataset"};
    bool ok = true;
    for (size_t s = 0; s < sets.size(); ++s)
    {
        // Flag byte (1: the harness signs), the description's length, the
        // description, the archive.
        const std::string description = orvex::tools::DescriptionText(sets[s]);
        const std::vector<uint8_t> archive =
            orvex::tools::ArchiveBytes(orvex::tools::DataSetMembers(sets[s], orvex::tools::DataSetBuildOptions()));
        std::vector<uint8_t> seed{1, static_cast<uint8_t>(description.size() & 0xFF),
                                  static_cast<uint8_t>(description.size() >> 8)};
        seed.insert(seed.end(), description.begin(), description.end());
        seed.insert(seed.end(), archive.begin(), archive.end());
        ok = !archive.empty() && ok;
        for (const char* harness : harnesses)
            ok = orvex::test::WriteBytes(std::string(argv[1]) + "/" + harness + "/" + names[s], seed) && ok;
    }
    return ok ? 0 : 1;
}
