#pragma once
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Reads the kit's diagnostics log files back from the format's tables, apart
// from the kit's writer: the header, then records whose parameters follow the
// kit's events' declared types. Tags are recomputed with OpenSSL's SHA-256.
namespace orvex::test
{
struct DiagLogRecord
{
    int32_t id = 0;
    uint32_t relative = 0;
    std::vector<int64_t> numbers;      // integer parameters in order
    std::vector<std::string> texts;    // STRING parameters in order
    std::vector<uint8_t> bytes;        // the whole record
};

struct DiagLogFile
{
    std::string name;
    uint32_t version = 0;
    uint8_t flags = 0;
    std::string osName, osVersion, appId, appVersion;
    uint8_t rawKind = 0;
    std::array<uint8_t, 20> rawId{};
    std::string manufacturer, model;
    uint16_t tag = 0;
    size_t headerLength = 0;
    std::vector<uint8_t> bytes;  // the whole file
    std::vector<DiagLogRecord> records;
    bool parsed = false;  // the header and every record read
};

// The kit's events' parameter types: B UINT8, W UINT16, S STRING, I UINT32,
// b INT8. Null for a number the kit does not declare.
inline const char* DiagKitEventTypes(int32_t id)
{
    static const std::map<int32_t, const char*> kTypes = {
        {0, "Ib"},  {5, ""},    {6, "WW"},  {7, ""},     {8, "WW"},  {10, "W"},   {11, "W"},   {12, "W"},
        {17, "B"},  {18, ""},   {19, "BWWBB"}, {20, ""}, {21, "SBWS"}, {22, "SWW"}, {23, ""},  {24, ""},
        {25, "SW"}, {26, "W"},  {27, "W"},  {28, "W"},   {29, "W"},  {30, "W"},   {31, "W"},   {40, "W"},
        {41, "WBS"}, {50, "B"}, {51, "BB"}, {52, "BBBS"}, {53, "WWW"}, {54, "W"}, {55, ""},    {56, ""},
        {4094, ""}, {4095, "W"}};
    const auto found = kTypes.find(id);
    return found == kTypes.end() ? nullptr : found->second;
}

// The last two bytes of SHA-256 over the bytes and the key, big-endian.
inline uint16_t DiagTagOf(const uint8_t* bytes, size_t length, const std::vector<uint8_t>& key)
{
    std::vector<uint8_t> message(bytes, bytes + length);
    message.insert(message.end(), key.begin(), key.end());
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(message.data(), message.size(), digest);
    return static_cast<uint16_t>((digest[30] << 8) | digest[31]);
}

// Records of a run of bytes; false at the first that does not parse.
inline bool ReadDiagRecords(const uint8_t* bytes, size_t length, std::vector<DiagLogRecord>& out)
{
    size_t at = 0;
    while (at < length)
    {
        if (length - at < 6)
            return false;
        const uint32_t head = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
        DiagLogRecord record;
        record.id = static_cast<int32_t>(head >> 12);
        const size_t size = head & 0xFFF;
        if (size < 6 || size > length - at || bytes[at + size - 1] != 0xFF)
            return false;
        record.relative = (bytes[at + 3] << 8) | bytes[at + 4];
        const char* types = DiagKitEventTypes(record.id);
        if (types == nullptr)
            return false;
        size_t p = at + 5;
        const size_t end = at + size - 1;
        for (const char* t = types; *t != 0; ++t)
        {
            const size_t width = *t == 'B' || *t == 'b' ? 1 : *t == 'W' ? 2 : *t == 'I' ? 4 : 0;
            if (*t == 'S')
            {
                if (p >= end || end - p - 1 < bytes[p])
                    return false;
                record.texts.emplace_back(reinterpret_cast<const char*>(bytes + p + 1), bytes[p]);
                p += 1 + bytes[p];
                continue;
            }
            if (end - p < width)
                return false;
            int64_t value = 0;
            for (size_t i = 0; i < width; ++i)
                value = (value << 8) | bytes[p + i];
            if (*t == 'b')
                value = static_cast<int8_t>(value);
            record.numbers.push_back(value);
            p += width;
        }
        if (p != end)
            return false;
        record.bytes.assign(bytes + at, bytes + at + size);
        out.push_back(record);
        at += size;
    }
    return true;
}

// A log file's bytes (as a file holds them, or as an upload sent them).
inline DiagLogFile ParseDiagLog(std::vector<uint8_t> bytes, const std::string& name = std::string())
{
    DiagLogFile file;
    file.name = name;
    file.bytes = std::move(bytes);
    const std::vector<uint8_t>& b = file.bytes;
    size_t at = 0;
    auto text = [&](std::string& out) {
        if (at >= b.size() || b.size() - at - 1 < b[at])
            return false;
        out.assign(reinterpret_cast<const char*>(b.data() + at + 1), b[at]);
        at += 1 + b[at];
        return true;
    };
    if (b.size() < 5)
        return file;
    file.version = (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    file.flags = b[4];
    at = 5;
    if (!text(file.osName) || !text(file.osVersion) || !text(file.appId) || !text(file.appVersion))
        return file;
    if (b.size() - at < 21)
        return file;
    file.rawKind = b[at];
    std::copy(b.begin() + static_cast<long>(at) + 1, b.begin() + static_cast<long>(at) + 21, file.rawId.begin());
    at += 21;
    if (!text(file.manufacturer) || !text(file.model) || b.size() - at < 4)
        return file;
    file.tag = static_cast<uint16_t>((b[at + 2] << 8) | b[at + 3]);
    at += 4;
    file.headerLength = at;
    file.parsed = ReadDiagRecords(b.data() + at, b.size() - at, file.records);
    return file;
}

inline DiagLogFile ReadDiagLog(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return ParseDiagLog(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                        std::filesystem::path(path).filename().string());
}

// The log files of a folder, oldest (smallest number) first.
inline std::vector<std::string> DiagLogFiles(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    {
        const std::string name = entry.path().filename().string();
        if (name.size() == 19 && name.rfind("diag-", 0) == 0 && name.substr(15) == ".bin")
            names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
}
