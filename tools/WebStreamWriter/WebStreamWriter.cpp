#include "tools/WebStreamWriter/WebStreamWriter.h"

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Runtime/Utilities/CRC32.h"

namespace orvex::tools
{
namespace
{
void PutWord(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutText(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}
}

std::vector<uint8_t> BuildDataArea(const std::vector<WebStreamFile>& files, std::vector<uint32_t>* fileEnds)
{
    size_t directorySize = 4;
    for (const WebStreamFile& file : files)
        directorySize += file.name.size() + 1 + 8;
    std::vector<uint8_t> area;
    PutWord(area, static_cast<uint32_t>(files.size()));
    uint32_t position = static_cast<uint32_t>(directorySize);
    for (const WebStreamFile& file : files)
    {
        PutText(area, file.name);
        PutWord(area, position);
        PutWord(area, static_cast<uint32_t>(file.data.size()));
        position += static_cast<uint32_t>(file.data.size());
        if (fileEnds)
            fileEnds->push_back(position);
    }
    for (const WebStreamFile& file : files)
        area.insert(area.end(), file.data.begin(), file.data.end());
    return area;
}

std::vector<uint8_t> CompressLZMA(const std::vector<uint8_t>& data, uint32_t dictionarySize, uint32_t preset,
                                  uint32_t lengthHighBytes)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, preset))
        throw std::runtime_error("LZMA preset refused");
    options.dict_size = dictionarySize;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        throw std::runtime_error("LZMA encoder refused");

    std::vector<uint8_t> out(13);
    out[0] = static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
    for (int i = 0; i < 4; ++i)
        out[1 + i] = static_cast<uint8_t>(dictionarySize >> (8 * i));
    const uint64_t length = data.size();
    for (int i = 0; i < 4; ++i)
        out[5 + i] = static_cast<uint8_t>(length >> (8 * i));
    for (int i = 0; i < 4; ++i)
        out[9 + i] = static_cast<uint8_t>(lengthHighBytes >> (8 * i));

    stream.next_in = data.data();
    stream.avail_in = data.size();
    std::vector<uint8_t> buffer(1 << 16);
    lzma_ret result = LZMA_OK;
    do
    {
        stream.next_out = buffer.data();
        stream.avail_out = buffer.size();
        result = lzma_code(&stream, LZMA_FINISH);
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
    } while (result == LZMA_OK);
    lzma_end(&stream);
    if (result != LZMA_STREAM_END)
        throw std::runtime_error("LZMA encoding failed");
    return out;
}

uint32_t ComputeContentCRC(const std::vector<WebStreamFile>& files)
{
    uint32_t crc = CRC32Begin();
    for (const WebStreamFile& file : files)
        crc = CRC32Update(crc, file.data.data(), file.data.size());
    return CRC32End(crc);
}

std::vector<uint8_t> BuildHeader(const WebStreamWriterOptions& options, const std::vector<uint32_t>& levelEnds,
                                 uint32_t storedDataLength, uint32_t* headerSizeOut)
{
    std::vector<uint8_t> header;
    PutText(header, options.compressed ? "OrvexWeb" : "OrvexRaw");
    PutWord(header, options.formatVersion);
    PutText(header, options.playerVersion);
    PutText(header, options.engineVersion);
    PutWord(header, options.reserved);
    const size_t headerSizePosition = header.size();
    PutWord(header, 0);
    PutWord(header, options.levelsBeforeStreaming);
    PutWord(header, static_cast<uint32_t>(levelEnds.size()));
    const uint32_t decodedTotal = levelEnds.empty() ? 0 : levelEnds.back();
    for (uint32_t end : levelEnds)
    {
        // The compressed end is not read back; a proportional position serves.
        const uint64_t compressed =
            decodedTotal == 0 ? storedDataLength : uint64_t(storedDataLength) * end / decodedTotal;
        PutWord(header, static_cast<uint32_t>(compressed));
        PutWord(header, end);
    }
    const size_t completeSizePosition = header.size();
    if (options.formatVersion >= 2)
        PutWord(header, 0);
    if (options.formatVersion >= 3)
        PutWord(header, options.furtherWord);
    header.insert(header.end(), options.headerPadding, 0);
    const uint32_t headerSize = static_cast<uint32_t>(header.size());
    header[headerSizePosition] = static_cast<uint8_t>(headerSize >> 24);
    header[headerSizePosition + 1] = static_cast<uint8_t>(headerSize >> 16);
    header[headerSizePosition + 2] = static_cast<uint8_t>(headerSize >> 8);
    header[headerSizePosition + 3] = static_cast<uint8_t>(headerSize);
    if (options.formatVersion >= 2)
    {
        const uint32_t complete =
            options.overrideCompleteFileSize ? options.completeFileSize : headerSize + storedDataLength;
        header[completeSizePosition] = static_cast<uint8_t>(complete >> 24);
        header[completeSizePosition + 1] = static_cast<uint8_t>(complete >> 16);
        header[completeSizePosition + 2] = static_cast<uint8_t>(complete >> 8);
        header[completeSizePosition + 3] = static_cast<uint8_t>(complete);
    }
    if (headerSizeOut)
        *headerSizeOut = headerSize;
    return header;
}

WebStreamContainer WriteWebStream(const std::vector<WebStreamFile>& files, const WebStreamWriterOptions& options)
{
    WebStreamContainer container;
    std::vector<uint32_t> fileEnds;
    container.dataArea = BuildDataArea(files, &fileEnds);
    size_t contentSize = 0;
    for (const WebStreamFile& file : files)
        contentSize += file.data.size();
    const uint32_t directoryEnd = static_cast<uint32_t>(container.dataArea.size() - contentSize);
    if (options.levelFileCounts.empty())
        container.levelEnds.push_back(static_cast<uint32_t>(container.dataArea.size()));
    else
        for (size_t count : options.levelFileCounts)
            container.levelEnds.push_back(count == 0 || fileEnds.empty()
                                              ? directoryEnd
                                              : fileEnds[std::min(count, fileEnds.size()) - 1]);
    const std::vector<uint8_t> stored =
        options.compressed
            ? CompressLZMA(container.dataArea, options.dictionarySize, options.lzmaPreset, options.lzmaLengthHighBytes)
            : container.dataArea;
    container.bytes = BuildHeader(options, container.levelEnds, static_cast<uint32_t>(stored.size()),
                                  &container.headerSize);
    container.bytes.insert(container.bytes.end(), stored.begin(), stored.end());
    container.crc = ComputeContentCRC(files);
    return container;
}

std::vector<uint8_t> MakePatternData(size_t size, uint32_t seed, bool compressible)
{
    std::vector<uint8_t> data(size);
    uint32_t state = seed * 2654435761u + 1;
    if (!compressible)
    {
        for (size_t i = 0; i < size; ++i)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            data[i] = static_cast<uint8_t>(state);
        }
        return data;
    }
    size_t i = 0;
    uint32_t line = seed;
    while (i < size)
    {
        char text[96];
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int length = std::snprintf(text, sizeof(text), "line %u of the pattern, value %08x, mesh vertex %u;\n",
                                         line++, state, state % 977);
        for (int k = 0; k < length && i < size; ++k)
            data[i++] = static_cast<uint8_t>(text[k]);
    }
    return data;
}

std::vector<uint8_t> Truncated(const std::vector<uint8_t>& bytes, size_t length)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())));
}

std::vector<uint8_t> WithFlippedByte(const std::vector<uint8_t>& bytes, size_t position, uint8_t mask)
{
    std::vector<uint8_t> copy = bytes;
    if (position < copy.size())
        copy[position] ^= mask;
    return copy;
}

std::vector<uint8_t> WithWord(const std::vector<uint8_t>& bytes, size_t position, uint32_t value)
{
    std::vector<uint8_t> copy = bytes;
    for (int i = 0; i < 4 && position + i < copy.size(); ++i)
        copy[position + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return copy;
}
}
