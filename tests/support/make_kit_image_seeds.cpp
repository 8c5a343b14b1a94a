// Writes the JPEG seeds of the kit's image-decode fuzzer into a folder (run
// once; the seeds are kept in fuzz/corpus/kit_image_decode): a grey and an RGB
// baseline image and one cut off inside its entropy-coded data.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/KitImageFixtures.h"

namespace
{
bool Write(const std::string& path, const std::vector<uint8_t>& bytes, size_t count)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, count, file) == count;
    return std::fclose(file) == 0 && ok;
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
    std::vector<uint8_t> grey(8 * 8), rgb(6 * 4 * 3);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<uint8_t>(i * 4);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 9);
    const std::vector<uint8_t> greyJpeg = orvex::test::EncodeJpeg(8, 8, 1, grey);
    const std::vector<uint8_t> rgbJpeg = orvex::test::EncodeJpeg(6, 4, 3, rgb);
    const bool ok = Write(folder + "/grey_8x8.jpg", greyJpeg, greyJpeg.size()) &&
                    Write(folder + "/rgb_6x4.jpg", rgbJpeg, rgbJpeg.size()) &&
                    Write(folder + "/truncated.jpg", rgbJpeg, rgbJpeg.size() - 12);
    return ok ? 0 : 1;
}
