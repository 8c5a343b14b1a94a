#pragma once
// Precomputed global-illumination files made at test time: the kit's block
// container of each kind, the length-prefixed visibility data, normal
// textures and pixel masks, and a scene's GI folder holding a whole system
// or probe set under its GUID; each can be cut or altered to make the
// corrupt variants. Header-only, so that the seed tools can use it.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Runtime/GI/GIDataFiles.h"

namespace orvex::test
{
struct GIBlock
{
    uint16_t tagA = 0;
    uint16_t tagB = 0;
    std::vector<uint8_t> data;
};

template<class T>
void AppendGIValue(std::vector<uint8_t>& out, T value)
{
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

// Signature, version, a header of headerSize bytes (its first words from
// headerWords), then each block's tags, length and bytes.
inline std::vector<uint8_t> GIContainerBytes(uint32_t version, size_t headerSize, const std::vector<GIBlock>& blocks,
                                             const std::vector<int32_t>& headerWords = {},
                                             uint32_t signature = Enlighten::kContainerSignature)
{
    std::vector<uint8_t> out;
    AppendGIValue(out, signature);
    AppendGIValue(out, version);
    std::vector<uint8_t> header(headerSize, 0);
    std::memcpy(header.data(), headerWords.data(), std::min(headerSize, headerWords.size() * 4));
    out.insert(out.end(), header.begin(), header.end());
    for (const GIBlock& block : blocks)
    {
        AppendGIValue(out, block.tagA);
        AppendGIValue(out, block.tagB);
        AppendGIValue(out, int32_t(block.data.size()));
        out.insert(out.end(), block.data.begin(), block.data.end());
    }
    return out;
}

inline std::vector<uint8_t> GIBytesOf(std::initializer_list<int32_t> words)
{
    std::vector<uint8_t> out;
    for (int32_t w : words)
        AppendGIValue(out, w);
    return out;
}

// n blocks of distinct tags and a few bytes each.
inline std::vector<GIBlock> GIBlocks(int n)
{
    std::vector<GIBlock> blocks;
    for (int i = 0; i < n; ++i)
        blocks.push_back(GIBlock{uint16_t(0x10 + i), uint16_t(0x20 + i), std::vector<uint8_t>(size_t(8 + i), uint8_t(i + 1))});
    return blocks;
}

// The container of each kind as the loaders read it.
inline std::vector<uint8_t> GIInputWorkspaceBytes() { return GIContainerBytes(15, 16, GIBlocks(6)); }
inline std::vector<uint8_t> GISystemCoreBytes(int32_t albedoWidth, int32_t albedoHeight)
{
    return GIContainerBytes(32, 48, GIBlocks(3), {albedoWidth, albedoHeight});
}
inline std::vector<uint8_t> GIAlbedoWorkspaceBytes() { return GIContainerBytes(3, 16, GIBlocks(2)); }
inline std::vector<uint8_t> GIProbeSetCoreBytes() { return GIContainerBytes(27, 128, GIBlocks(5)); }
inline std::vector<uint8_t> GIVisibilityBytes(size_t length)
{
    std::vector<uint8_t> out;
    AppendGIValue(out, int32_t(length));
    out.resize(out.size() + length, 0x5A);
    return out;
}
// Sides, then count 32-bit words (texels or mask words) i * 3.
inline std::vector<uint8_t> GISidesAndWords(int32_t width, int32_t height, size_t count)
{
    std::vector<uint8_t> out;
    AppendGIValue(out, width);
    AppendGIValue(out, height);
    for (size_t i = 0; i < count; ++i)
        AppendGIValue(out, uint32_t(i * 3));
    return out;
}

inline bool WriteGIFile(const std::string& folder, const std::string& relativePath, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path path = std::filesystem::path(folder) / relativePath;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// A whole system below folder: input workspace, visibility, core (albedo
// width x height), albedo workspace, a 4 x 2 normal texture, a 3 x 3 mask.
inline bool WriteGISystem(const std::string& folder, const Hash128& guid, int32_t albedoWidth = 8,
                          int32_t albedoHeight = 4)
{
    return WriteGIFile(folder, BuildGIFilePath(guid, "iws.neo"), GIInputWorkspaceBytes()) &&
           WriteGIFile(folder, BuildGIFilePath(guid, "vis"), GIVisibilityBytes(40)) &&
           WriteGIFile(folder, BuildGIFilePath(guid, "rsc.neo"), GISystemCoreBytes(albedoWidth, albedoHeight)) &&
           WriteGIFile(folder, BuildGIFilePath(guid, "taw"), GIAlbedoWorkspaceBytes()) &&
           WriteGIFile(folder, BuildGIFilePath(guid, "rnt"), GISidesAndWords(4, 2, 8)) &&
           WriteGIFile(folder, BuildGIFilePath(guid, "ecm"), GISidesAndWords(3, 3, 9));
}

inline bool WriteGIProbeSet(const std::string& folder, const Hash128& guid)
{
    return WriteGIFile(folder, BuildGIFilePath(guid, "rpc.neo"), GIProbeSetCoreBytes());
}
}
