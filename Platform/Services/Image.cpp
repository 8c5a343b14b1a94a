#include "Platform/Services/Image.h"

#include <png.h>

#include <cstring>
#include <map>
#include <new>

#include "Platform/Folders.h"
#include "Platform/RegularFiles.h"
#include "Platform/Services/PngMemory.h"

namespace orvex::ui
{
namespace
{
std::map<std::string, InterfaceFile>& InterfaceFiles()
{
    static std::map<std::string, InterfaceFile> files;
    return files;
}

using PngSource = png_memory::Source;

struct PngDecoder
{
    ~PngDecoder()
    {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
    png_structp png = nullptr;
    png_infop info = nullptr;
};
}

// Decodes into image; libpng's errors jump back here, past no destructor.
static bool DecodePng(png_structp png, png_infop info, PngSource& source, Image& image, std::vector<png_bytep>& rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_memory::StartRead(png, source);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Launch images are screen-sized; anything far beyond is not one.
    if (width == 0 || height == 0 || width > 16384 || height > 16384)
        return false;
    image.SetSize(static_cast<int>(width), static_cast<int>(height));
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.MutablePixels() + static_cast<size_t>(y) * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return true;
}

std::shared_ptr<Image> Image::FromBundleResource(const std::string& name, const std::string& type)
{
    const std::string& bundle = MainBundlePath();
    const std::string folder = bundle.empty() ? std::string(GetBundlePath()) : bundle;
    std::shared_ptr<Image> image = FromFile(folder + "/" + name + "." + type);
    if (image != nullptr)
        image->m_Name = name;
    return image;
}

std::shared_ptr<Image> Image::FromData(const uint8_t* data, size_t size)
{
    DecodedImage decoded;
    if (data == nullptr || !DecodeImageData(data, size, decoded, false) || decoded.width <= 0 || decoded.height <= 0)
        return nullptr;
    const int channels = decoded.bitsPerComponent > 0 ? decoded.bitsPerPixel / decoded.bitsPerComponent : 0;
    const size_t componentBytes = decoded.bitsPerComponent == 16 ? 2 : 1;
    if (channels < 1 || channels > 4 || (decoded.bitsPerComponent != 8 && decoded.bitsPerComponent != 16) ||
        decoded.bytesPerRow < size_t(decoded.width) * channels * componentBytes ||
        decoded.data.size() / decoded.bytesPerRow < size_t(decoded.height))
        return nullptr;
    auto image = std::make_shared<Image>();
    image->SetSize(decoded.width, decoded.height);
    uint8_t* out = image->MutablePixels();
    for (int y = 0; y < decoded.height; ++y)
    {
        const uint8_t* row = decoded.data.data() + size_t(y) * decoded.bytesPerRow;
        for (int x = 0; x < decoded.width; ++x, out += 4)
        {
            uint8_t c[4] = {0, 0, 0, 255};
            for (int k = 0; k < channels; ++k)
            {
                const uint8_t* at = row + (size_t(x) * channels + k) * componentBytes;
                // 16-bit components are in host order: the high byte is the 8-bit value.
                uint16_t wide = *at;
                if (componentBytes == 2)
                {
                    std::memcpy(&wide, at, 2);
                    wide >>= 8;
                }
                c[k] = uint8_t(wide);
            }
            if (channels <= 2)  // grey (with alpha)
            {
                const uint8_t alpha = channels == 2 ? c[1] : 255;
                c[1] = c[2] = c[0];
                c[3] = alpha;
            }
            std::memcpy(out, c, 4);
        }
    }
    return image;
}

std::shared_ptr<Image> Image::Named(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return nullptr;
    const std::string& bundle = MainBundlePath();
    const std::string folder = bundle.empty() ? std::string(GetBundlePath()) : bundle;
    std::vector<std::string> candidates;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        candidates.push_back(name);
    else
        candidates = {name + ".png", name + ".jpg"};
    for (const std::string& file : candidates)
    {
        std::vector<uint8_t> bytes;
        if (!orvex::platform::ReadRegularFile(folder + "/" + file, bytes, kMaxImageFileBytes))
            continue;
        std::shared_ptr<Image> image = FromData(bytes.data(), bytes.size());
        if (image != nullptr)
            image->m_Name = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
        return image;
    }
    return nullptr;
}

std::shared_ptr<Image> Image::FromFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!orvex::platform::ReadRegularFile(path, bytes, kMaxImageFileBytes))
        return nullptr;
    return FromPngData(bytes.data(), bytes.size());
}

std::shared_ptr<Image> Image::FromPngData(const uint8_t* data, size_t size)
{
    if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return nullptr;
    PngDecoder decoder;
    decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &png_memory::QuietError, &png_memory::QuietWarning);
    if (decoder.png == nullptr)
        return nullptr;
    decoder.info = png_create_info_struct(decoder.png);
    if (decoder.info == nullptr)
        return nullptr;
    try
    {
        auto image = std::make_shared<Image>();
        PngSource source{data, size, 0};
        std::vector<png_bytep> rows;
        if (!DecodePng(decoder.png, decoder.info, source, *image, rows))
            return nullptr;
        return image;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;  // a screen-sized picture the process could not hold
    }
}

void RegisterInterfaceFile(const std::string& name, InterfaceFile file)
{
    if (file == nullptr)
        InterfaceFiles().erase(name);
    else
        InterfaceFiles()[name] = std::move(file);
}

std::vector<std::shared_ptr<View>> LoadInterfaceFile(const std::string& name)
{
    const auto found = InterfaceFiles().find(name);
    return found != InterfaceFiles().end() ? found->second() : std::vector<std::shared_ptr<View>>();
}
}
