/*
 * Reads portable pixmap images, binary (P5, P6) or decimal text (P2, P3), from a PortableSource.
 * ReadPortableHeader must come first: it leaves the source at the pixels and sets the header.size
 * that the other two functions use. PortablePixelsCanFollow compares that size with the bytes
 * left, and ReadPortablePixels writes exactly that many bytes to out on success.
 */
#include "Platform/Services/PortableImage.h"

#include <cstdio>
#include <cstring>

namespace orvex::ui
{
namespace
{
constexpr int kLineMax = 127;

// Up to a line feed or the end, at most kLineMax characters; with
// stripComment the text from a "#" on is dropped. False at the end of the
// source with nothing read.
bool ReadLine(PortableSource& source, char (&line)[kLineMax + 1], bool stripComment)
{
    size_t length = 0;
    bool comment = false;
    int c = -1;
    int count = 0;
    // The count is tested before Next, so a character after the 127th stays in the source for the
    // next call. Dropped comment characters count too.
    while (count < kLineMax && (c = source.Next()) != -1 && c != '\n')
    {
        ++count;
        if (stripComment && c == '#')
            comment = true;
        if (!comment)
            line[length++] = static_cast<char>(c);
    }
    line[length] = '\0';
    return c != -1 || count > 0;
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
}

bool PortableMemorySource::ReadBlock(uint8_t* out, uint64_t count)
{
    // A short source fails before anything is copied, and the position stays where it was.
    if (count > Remaining())
        return false;
    if (count != 0)
        std::memcpy(out, m_Bytes + m_Position, static_cast<size_t>(count));
    m_Position += count;
    return true;
}

bool ReadPortableHeader(PortableSource& source, PortableKind kind, PortableHeader& header)
{
    header = PortableHeader();
    const bool pixMap = kind == PortableKind::kNv21PixMap;
    char line[kLineMax + 1];
    if (!ReadLine(source, line, true) || line[0] != 'P')
        return false;
    const char binaryMark = pixMap ? '6' : '5';
    const char textMark = pixMap ? '3' : '2';
    if (line[1] != binaryMark && line[1] != textMark)
        return false;
    header.binary = line[1] == binaryMark;
    header.nv21 = pixMap;
    for (;;)
    {
        // Only the pix map kind strips comments here; the other needs the text kept to spot its
        // NV21 mark.
        if (!ReadLine(source, line, pixMap))
            return false;
        if (line[0] != '\0' && line[0] != '#')
            break;
        if (!pixMap && StartsWith(line, "# NV21"))
            header.nv21 = true;
    }
    int width = -1, height = -1;
    // An image without pixels is no image.
    if (std::sscanf(line, "%d %d", &width, &height) != 2 || width < 1 || height < 1 || width > kPortableMaxSide ||
        height > kPortableMaxSide)
        return false;
    if (!ReadLine(source, line, true) || !StartsWith(line, pixMap ? "NV21" : "255"))
        return false;
    header.width = width;
    header.height = height;
    // Widened before multiplying so the product cannot overflow int. NV21 adds half the area for
    // colour: 4 x 2 pixels take 8 + 4 = 12 bytes.
    const uint64_t area = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    header.size = header.nv21 ? area + area / 2 : area;
    return true;
}

bool PortablePixelsCanFollow(PortableSource& source, const PortableHeader& header)
{
    // Decimal values take a digit each and a separator between them.
    const uint64_t least = header.binary || header.size == 0 ? header.size : 2 * header.size - 1;
    return source.Remaining() >= least;
}

bool ReadPortablePixels(PortableSource& source, const PortableHeader& header, uint8_t* out)
{
    if (header.binary)
        return source.ReadBlock(out, header.size);
    uint64_t stored = 0;
    while (stored < header.size)
    {
        int c = source.Next();
        while (c != -1 && (c < '0' || c > '9'))
            c = source.Next();
        if (c == -1)
            return false;
        uint64_t value = 0;
        int digits = 0;
        // Fifteen digits at most keep value well inside 64 bits.
        while (c >= '0' && c <= '9' && digits < 15)
        {
            value = value * 10 + static_cast<uint64_t>(c - '0');
            ++digits;
            c = source.Next();
        }
        out[stored++] = static_cast<uint8_t>(value);
    }
    return true;
}
}
