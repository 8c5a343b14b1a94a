#include "Runtime/AssetBundles/WebStreamHeader.h"

#include <cstring>

namespace
{
const char kCompressedSignature[] = "OrvexWeb";
const char kPlainSignature[] = "OrvexRaw";

class HeaderCursor
{
public:
    HeaderCursor(const uint8_t* begin, const uint8_t* end) : m_Position(begin), m_End(end) {}

    size_t Remaining() const { return static_cast<size_t>(m_End - m_Position); }

    bool ReadWord(uint32_t& value)
    {
        if (Remaining() < 4)
            return false;
        value = (uint32_t(m_Position[0]) << 24) | (uint32_t(m_Position[1]) << 16) | (uint32_t(m_Position[2]) << 8) |
                uint32_t(m_Position[3]);
        m_Position += 4;
        return true;
    }

    bool ReadText(std::string& text)
    {
        const void* nul = std::memchr(m_Position, 0, Remaining());
        if (nul == nullptr)
            return false;
        const uint8_t* stop = static_cast<const uint8_t*>(nul);
        text.assign(reinterpret_cast<const char*>(m_Position), static_cast<size_t>(stop - m_Position));
        m_Position = stop + 1;
        return true;
    }

private:
    const uint8_t* m_Position;
    const uint8_t* m_End;
};

// Whether the first count bytes (no NUL among them) can still begin a signature.
bool CouldBeSignature(const uint8_t* text, size_t count)
{
    if (count >= sizeof(kCompressedSignature))
        return false;
    return std::memcmp(text, kCompressedSignature, count) == 0 || std::memcmp(text, kPlainSignature, count) == 0;
}
}

int ParseWebStreamHeader(WebStreamHeader& header, const uint8_t* begin, const uint8_t* end)
{
    header.parsed = false;
    if (begin == nullptr || end < begin)
        return kWebStreamHeaderNeedsMoreData;
    HeaderCursor cursor(begin, end);

    // 1. The signature, up to its NUL.
    const size_t available = cursor.Remaining();
    const size_t scan = available < sizeof(kCompressedSignature) ? available : sizeof(kCompressedSignature);
    const void* nul = std::memchr(begin, 0, scan);
    if (nul == nullptr)
        return CouldBeSignature(begin, scan) ? kWebStreamHeaderNeedsMoreData : kWebStreamHeaderInvalid;
    std::string signature;
    cursor.ReadText(signature);
    if (signature == kCompressedSignature)
        header.compressed = true;
    else if (signature == kPlainSignature)
        header.compressed = false;
    else
        return kWebStreamHeaderInvalid;

    // 2. Format version and the two version texts.
    if (!cursor.ReadWord(header.formatVersion) || !cursor.ReadText(header.playerVersion) ||
        !cursor.ReadText(header.engineVersion))
        return kWebStreamHeaderNeedsMoreData;

    // 3. Reserved word and header size; the whole header must be present.
    if (!cursor.ReadWord(header.reserved) || !cursor.ReadWord(header.headerSize))
        return kWebStreamHeaderNeedsMoreData;
    if (header.headerSize > static_cast<uint32_t>(available))
        return kWebStreamHeaderNeedsMoreData;

    // 4. Levels before streaming and the level count.
    uint32_t levelCount = 0;
    if (!cursor.ReadWord(header.levelsBeforeStreaming) || !cursor.ReadWord(levelCount))
        return kWebStreamHeaderNeedsMoreData;
    if (header.levelsBeforeStreaming > levelCount)
        return kWebStreamHeaderInvalid;

    // 5. The level table; a count whose table is not all here yet is not
    // sized, so a header word cannot make us allocate.
    if (uint64_t(levelCount) * 8 > cursor.Remaining())
        return kWebStreamHeaderNeedsMoreData;
    header.levels.resize(levelCount);
    for (uint32_t i = 0; i < levelCount; ++i)
    {
        cursor.ReadWord(header.levels[i].first);
        cursor.ReadWord(header.levels[i].second);
    }

    // 6-8. The complete file size (version 2 on), and the further word (3 on).
    if (header.formatVersion < 2)
    {
        header.completeFileSize = 0;
        header.parsed = true;
        return kWebStreamHeaderComplete;
    }
    if (cursor.Remaining() < 4)
        return kWebStreamHeaderNeedsMoreData;
    if (header.formatVersion >= 3 && cursor.Remaining() < 8)
        return kWebStreamHeaderNeedsMoreData;
    cursor.ReadWord(header.completeFileSize);
    header.parsed = true;
    return kWebStreamHeaderComplete;
}
