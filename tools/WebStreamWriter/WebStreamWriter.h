#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes web-stream containers ("OrvexWeb" compressed with LZMA, "OrvexRaw"
// plain) for tests, bundle fixtures and the demo: header with format
// versions 0-3 and a level table, the directory, the files, the engine CRC of
// the contained bytes, and helpers that damage a container on purpose.
namespace orvex::tools
{
struct WebStreamFile
{
    std::string name;
    std::vector<uint8_t> data;
};

struct WebStreamWriterOptions
{
    bool compressed = true;
    uint32_t formatVersion = 3;
    std::string playerVersion = "5.x.x";
    std::string engineVersion = "5.1.1f1";
    uint32_t reserved = 0;
    uint32_t furtherWord = 0;    // format version 3 and above
    uint32_t headerPadding = 0;  // bytes between the parsed fields and the data area
    // Cumulative number of files complete at the end of each level; empty:
    // one level holding every file.
    std::vector<size_t> levelFileCounts;
    uint32_t levelsBeforeStreaming = 1;
    // Overrides of the computed fields (when set).
    bool overrideCompleteFileSize = false;
    uint32_t completeFileSize = 0;
    // LZMA: dictionary size, preset (0-9), and the high four bytes of the
    // 8-byte length field (the reader ignores them).
    uint32_t dictionarySize = 1u << 20;
    uint32_t lzmaPreset = 1;
    uint32_t lzmaLengthHighBytes = 0;
};

struct WebStreamContainer
{
    std::vector<uint8_t> bytes;     // the whole stream
    uint32_t headerSize = 0;
    std::vector<uint8_t> dataArea;  // the decoded data area (directory and files)
    std::vector<uint32_t> levelEnds; // decoded end of each level
    uint32_t crc = 0;               // engine CRC of the contained files' bytes
};

// The decoded data area: file count, entries (name, start, length, big-endian)
// and the files one after the other right after the directory.
std::vector<uint8_t> BuildDataArea(const std::vector<WebStreamFile>& files, std::vector<uint32_t>* fileEnds = nullptr);
// Raw LZMA of data with the 13-byte header (properties, dictionary size, the
// real length in 8 little-endian bytes).
std::vector<uint8_t> CompressLZMA(const std::vector<uint8_t>& data, uint32_t dictionarySize, uint32_t preset,
                                  uint32_t lengthHighBytes = 0);
// The engine CRC of the files' bytes in order.
uint32_t ComputeContentCRC(const std::vector<WebStreamFile>& files);
// The header alone for a data area of the given stored length.
std::vector<uint8_t> BuildHeader(const WebStreamWriterOptions& options, const std::vector<uint32_t>& levelEnds,
                                 uint32_t storedDataLength, uint32_t* headerSize = nullptr);

WebStreamContainer WriteWebStream(const std::vector<WebStreamFile>& files, const WebStreamWriterOptions& options);

// Bytes of a deterministic test pattern: repeated text with a changing number
// in it (compresses well, but not to nothing) or pseudo-random noise.
std::vector<uint8_t> MakePatternData(size_t size, uint32_t seed, bool compressible = true);

// ---- corruptions ----------------------------------------------------------
// The stream cut after length bytes.
std::vector<uint8_t> Truncated(const std::vector<uint8_t>& bytes, size_t length);
// One byte changed (XOR with mask) at position.
std::vector<uint8_t> WithFlippedByte(const std::vector<uint8_t>& bytes, size_t position, uint8_t mask = 0xFF);
// A big-endian word replaced at position.
std::vector<uint8_t> WithWord(const std::vector<uint8_t>& bytes, size_t position, uint32_t value);
}
