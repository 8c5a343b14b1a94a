#include <cstddef>
#include <cstdint>

#include "Platform/Services/Image.h"

// Launch images are PNG files of the bundle: a decode either gives pixels of
// the image's size or no image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::shared_ptr<orvex::ui::Image> image = orvex::ui::Image::FromPngData(data, size);
    if (image != nullptr &&
        image->GetPixels().size() != static_cast<size_t>(image->GetWidth()) * static_cast<size_t>(image->GetHeight()) * 4)
        __builtin_trap();
    return 0;
}
