#include <cstddef>
#include <cstdint>

#include "Platform/Services/Image.h"

// Bundle pictures: launch images are PNG files, the screens' pictures PNG or
// JPEG. Either decode gives pixels of the image's size or no image.
namespace
{
void CheckPixels(const std::shared_ptr<orvex::ui::Image>& image)
{
    if (image != nullptr &&
        image->GetPixels().size() != static_cast<size_t>(image->GetWidth()) * static_cast<size_t>(image->GetHeight()) * 4)
        __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckPixels(orvex::ui::Image::FromPngData(data, size));
    CheckPixels(orvex::ui::Image::FromData(data, size));
    return 0;
}
