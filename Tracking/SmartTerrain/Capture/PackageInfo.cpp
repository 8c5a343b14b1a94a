/*
 * Reads the preview picture and the descriptive numbers of a stored scan package without loading
 * its map. ReadPackageInfo mounts the archive, has the preview and the description read into
 * locals, and fills the caller's record only when both succeed. The small text readers beneath it
 * take untrusted attribute text and report failure instead of clamping. Running out of memory
 * counts as a refusal like any other.
 */
#include "Tracking/SmartTerrain/Capture/PackageInfo.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tinyxml.h>

#include "Platform/PlatformString.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/CameraRecords.h"
#include "Tracking/Platform/PlatformImageFiles.h"
#include "Tracking/SLAMPackages/MapPackageData.h"

namespace VRIX::SmartTerrain
{
namespace
{
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A digit's value (99 for none: past every base).
int32_t DigitValue(char c)
{
    const int value = orvex::platform::HexDigitValue(c);
    return value < 0 ? 99 : value;
}

// One "%i" conversion at text; the position after it, or null.
const char* ReadInteger(const char* text, int64_t& value)
{
    while (IsSpace(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    int32_t base = 10;
    // The prefix counts only with a hexadecimal digit behind it; otherwise "0x" reads as an octal
    // 0 that stops at the x.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && DigitValue(text[2]) < 16)
    {
        base = 16;
        text += 2;
    }
    else if (text[0] == '0')
        base = 8;
    if (DigitValue(*text) >= base)
        return nullptr;
    // Held within 32 bits as the digits come: no overflow on any length.
    const int64_t limit = negative ? int64_t(1) << 31 : (int64_t(1) << 31) - 1;
    int64_t magnitude = 0;
    for (; DigitValue(*text) < base; ++text)
    {
        magnitude = magnitude * base + DigitValue(*text);
        if (magnitude > limit)
            return nullptr;
    }
    value = negative ? -magnitude : magnitude;
    return text;
}

// Six finite reals separated by white space ("%f %f %f %f %f %f").
bool ReadBox(const char* text, float box[6])
{
    for (int32_t k = 0; k < 6; ++k)
    {
        char* end = nullptr;
        const float value = std::strtof(text, &end);
        // end equal to text means that no number was found. The finite test refuses "nan", "inf"
        // and values too large for a float, which strtof returns as infinity. strtof skips leading
        // white space itself, so separators need no step here.
        if (end == text || !std::isfinite(value))
            return false;
        box[k] = value;
        text = end;
    }
    return true;
}

// "maxFrameId": decimal digits naming at most as many frames as the archive
// has entries.
bool FrameIdWithin(const char* text, uint64_t entries)
{
    if (*text == '\0')
        return false;
    uint64_t value = 0;
    for (; *text != '\0'; ++text)
    {
        if (*text < '0' || *text > '9')
            return false;
        value = value * 10 + uint64_t(*text - '0');
        // The id must stay below the entry count: with 10 entries "9" passes and "10" fails.
        // Testing after each digit ends a long number early, and an archive without entries
        // refuses every id.
        if (value >= entries)
            return false;
    }
    return true;
}

// The preview, decoded in two passes: sides checked on the header before any
// pixel is allocated. Rows packed (RGB888).
bool ReadPreview(PackageArchive& archive, int32_t& width, int32_t& height, KitVector<uint8_t>& pixels)
{
    const SmartPtr<KitMemoryBuffer> bytes = archive.readWhole("preview.jpg", kMaxPreviewEntryBytes);
    if (!bytes || bytes->size() == 0)
        return false;
    ARImageBuffer_ header{};
    if (PLDecodeImage(&header, bytes->data(), bytes->size(), 0, 0, 16, 1) != 0 ||
        header.format != kPixelFormatRGB888 || header.width < 1 || header.height < 1 ||
        header.width > kMaxPreviewSide || header.height > kMaxPreviewSide)
        return false;
    // Computed in 64 bits, then compared with what the decoder reports: 640 by 480 needs a stride
    // of 1920 and a buffer of 921600 bytes. A padded row is refused, so readers of the pixels can
    // rely on width times 3.
    const uint64_t row = uint64_t(header.width) * 3;
    if (header.stride != row || header.bufferSize != row * uint64_t(header.height))
        return false;
    KitVector<uint8_t> decoded;
    if (!decoded.resize(header.bufferSize))
        return false;
    ARImageBuffer_ image = header;
    image.pixels = decoded.data();
    // The second pass fills the structure again, so format and sides are compared with the header
    // that sized the buffer.
    if (PLDecodeImage(&image, bytes->data(), bytes->size(), 0, 0, 16, 0) != 0 ||
        image.format != kPixelFormatRGB888 || image.width != header.width || image.height != header.height)
        return false;
    width = header.width;
    height = header.height;
    // The outputs are set only here, after the last check, so a refused preview leaves them as
    // they were.
    pixels.swap(decoded);
    return true;
}

struct Description
{
    int64_t versions[3] = {0, 0, 0};
    float box[6] = {0, 0, 0, 0, 0, 0};
};

bool ReadDescription(PackageArchive& archive, Description& out)
{
    PackageDescription description;
    // The description entry is held to the map loader's own default entry limit.
    if (!description.read(archive, MapPackageLimits{}.maxEntryBytes))
        return false;
    const TiXmlElement* set = description.set;
    const TiXmlElement* target = description.target;
    int64_t pair[2];
    const char* setVersion = set != nullptr ? set->Attribute("version") : nullptr;
    const char* targetVersion = target != nullptr ? target->Attribute("version") : nullptr;
    const char* version = target != nullptr ? target->Attribute("captureAppVersion") : nullptr;
    const char* saved = target != nullptr ? target->Attribute("lastSaved") : nullptr;
    const char* box = target != nullptr ? target->Attribute("bbox") : nullptr;
    const char* frames = target != nullptr ? target->Attribute("maxFrameId") : nullptr;
    // The set and target versions are parsed only to prove that they read; pair is then dropped.
    // "lastSaved" has to be present but its text is not examined, and "maxFrameId" may be absent.
    // The chain stops at the first failure and may leave out partly filled, which the caller
    // discards.
    const bool read = setVersion != nullptr && ReadDottedIntegers(setVersion, 2, pair) && targetVersion != nullptr &&
                      ReadDottedIntegers(targetVersion, 2, pair) && version != nullptr &&
                      ReadDottedIntegers(version, 3, out.versions) && saved != nullptr && box != nullptr &&
                      ReadBox(box, out.box) && (frames == nullptr || FrameIdWithin(frames, archive.entryCount()));
    return read;
}
}

// "3.1.4b" with count 3 gives 3, 1 and 4; "3.1" fails, because the end of the text stands where
// the second dot is needed. On failure the values already read stay written.
bool ReadDottedIntegers(const char* text, int32_t count, int64_t* values)
{
    if (text == nullptr)
        return false;
    for (int32_t k = 0; k < count; ++k)
    {
        if (k > 0 && *text++ != '.')
            return false;
        text = ReadInteger(text, values[k]);
        if (text == nullptr)
            return false;
    }
    return true;
}

bool ReadPackageInfo(const StoragePath& path, PackageRecord& record)
{
    // The buffers for the preview are sized by the package, so an allocation may fail; the
    // exception becomes false before the record has been touched.
    try
    {
        PackageArchive archive;
        if (!archive.mountFile(path))
            return false;
        int32_t width = 0, height = 0;
        KitVector<uint8_t> pixels;
        Description description;
        if (!ReadPreview(archive, width, height, pixels) || !ReadDescription(archive, description))
            return false;
        // The six box numbers are the minimum corner's x, y, z and then the maximum's; their order
        // is not compared.
        record.boxMinimum = Vec3F{{description.box[0], description.box[1], description.box[2]}};
        record.boxMaximum = Vec3F{{description.box[3], description.box[4], description.box[5]}};
        for (int32_t k = 0; k < 3; ++k)
            record.values[k] = static_cast<uint64_t>(description.versions[k]);
        record.previewWidth = width;
        record.previewHeight = height;
        // The swap hands over the pixels without a copy; the record's former pixels are freed with
        // the local.
        record.previewPixels.swap(pixels);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
}
