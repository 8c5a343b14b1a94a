/*
 * Turns bundle pictures and PNG or JPEG bytes into RGBA images, and keeps a table of named view
 * makers. Files are read with a size limit, and the pixels come from DecodeToImage, which decodes
 * twice: first the header, to check the limits, then the pixels, which it widens to four bytes
 * each. A load that fails gives null, and a file that was read but does not decode is also
 * reported through RefuseFile. The view makers sit in one map without a lock, so registering and
 * loading belong on one thread.
 */
#include "Platform/Services/Image.h"

#include <png.h>

#include <cstring>
#include <map>
#include <new>

#include "Platform/Folders.h"
#include "Platform/RegularFiles.h"

namespace orvex::ui
{
namespace
{
// Built on first use, so a registration made during another file's static initialisation still
// finds the map ready.
std::map<std::string, InterfaceFile>& InterfaceFiles()
{
    static std::map<std::string, InterfaceFile> files;
    return files;
}

// The one road of the bundle's pictures: the system decoder's guarded
// decode (sides, pixel block and compressed stream checked before its
// pixels are allocated), with the RGBA form's size checked against the same
// block limit from the header, before anything is decoded.
std::shared_ptr<Image> DecodeToImage(const uint8_t* data, size_t size)
{
    // The RGBA limit matters most for grey: 16384 x 16384 at one byte a pixel fits the decoder's
    // own limit but takes four times that as RGBA. 8192 x 8192 comes to exactly 256 MiB and
    // passes.
    DecodedImage decoded;
    if (data == nullptr || !DecodeImageData(data, size, decoded, true) ||
        static_cast<uint64_t>(decoded.width) * static_cast<uint64_t>(decoded.height) * 4 > kMaxDecodedBytes)
        return nullptr;
    if (!DecodeImageData(data, size, decoded, false) || decoded.width <= 0 || decoded.height <= 0)
        return nullptr;
    const int channels = decoded.bitsPerComponent > 0 ? decoded.bitsPerPixel / decoded.bitsPerComponent : 0;
    const size_t componentBytes = decoded.bitsPerComponent == 16 ? 2 : 1;
    // The channel range keeps the copy below inside c[4]. The stride is tested before the
    // division, because passing that test proves bytesPerRow is not zero.
    if (channels < 1 || channels > 4 || (decoded.bitsPerComponent != 8 && decoded.bitsPerComponent != 16) ||
        decoded.bytesPerRow < size_t(decoded.width) * channels * componentBytes ||
        decoded.data.size() / decoded.bytesPerRow < size_t(decoded.height))
        return nullptr;
    auto image = std::make_shared<Image>();
    try
    {
        image->SetSize(decoded.width, decoded.height);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;  // a picture within the limits that the process could not hold
    }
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
                // Copied with memcpy because a byte pointer need not be aligned for 16 bits;
                // 0xABCD ends up as 0xAB.
                if (componentBytes == 2)
                {
                    std::memcpy(&wide, at, 2);
                    wide >>= 8;
                }
                c[k] = uint8_t(wide);
            }
            if (channels <= 2)  // grey (with alpha)
            {
                // With two channels alpha sits in c[1], so it is saved before grey is spread over
                // it: {90, 128} becomes {90, 90, 90, 128}.
                const uint8_t alpha = channels == 2 ? c[1] : 255;
                c[1] = c[2] = c[0];
                c[3] = alpha;
            }
            std::memcpy(out, c, 4);
        }
    }
    return image;
}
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
    return DecodeToImage(data, size);
}

std::shared_ptr<Image> Image::Named(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return nullptr;
    const std::string& bundle = MainBundlePath();
    const std::string folder = bundle.empty() ? std::string(GetBundlePath()) : bundle;
    std::vector<std::string> candidates;
    // A dot in first place does not count as an extension: "icon.png" is tried as it stands,
    // ".icon" as ".icon.png" and then ".icon.jpg".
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
        else  // a damaged picture is said, not left to show as none
            orvex::platform::RefuseFile(folder + "/" + file, "it does not decode as a PNG or JPEG picture");
        // The first file that can be read decides: a damaged name.png gives null and name.jpg is
        // not tried.
        return image;
    }
    return nullptr;
}

std::shared_ptr<Image> Image::FromFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!orvex::platform::ReadRegularFile(path, bytes, kMaxImageFileBytes))
        return nullptr;
    std::shared_ptr<Image> image = FromPngData(bytes.data(), bytes.size());
    if (image == nullptr)
        orvex::platform::RefuseFile(path, "it does not decode as a PNG picture");
    return image;
}

std::shared_ptr<Image> Image::FromPngData(const uint8_t* data, size_t size)
{
    // DecodeToImage takes JPEG bytes too, so this signature test is what limits the function to
    // PNG.
    if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return nullptr;
    return DecodeToImage(data, size);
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
