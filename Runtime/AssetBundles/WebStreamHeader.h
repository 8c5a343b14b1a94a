#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The header of a web-stream container: a signature ("OrvexWeb" for an
// LZMA-compressed data area, "OrvexRaw" for a plain one), big-endian words and
// two version texts, then the level table. The data area starts header-size
// bytes after the first byte.
struct WebStreamHeader
{
    uint32_t formatVersion = 0;
    std::string playerVersion;
    std::string engineVersion;
    uint32_t reserved = 0;
    uint32_t headerSize = 0;
    uint32_t completeFileSize = 0;     // 0 below format version 2
    uint32_t levelsBeforeStreaming = 0;
    // (compressed end, decoded end) per level; decoded ends count data-area bytes.
    std::vector<std::pair<uint32_t, uint32_t>> levels;
    bool parsed = false;
    bool compressed = false;
};

enum WebStreamHeaderResult
{
    kWebStreamHeaderComplete = 0,
    kWebStreamHeaderNeedsMoreData = 1,
    kWebStreamHeaderInvalid = 2,
};

// Parses the header from the bytes in [begin, end). A text that can no longer
// become one of the two signatures is invalid at once, so a download that is
// not a container is told apart after its first bytes.
int ParseWebStreamHeader(WebStreamHeader& header, const uint8_t* begin, const uint8_t* end);

// Length of the LZMA header at the start of a compressed data area.
const uint32_t kWebStreamLZMAHeaderSize = 13;
