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
#include "Runtime/Textures/EnlightenSceneMapping.h"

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

// A core's header words: its first two, then the object's GUID and the
// environment resolution it was precomputed for, a system's output flags.
inline std::vector<int32_t> GICoreHeaderWords(int32_t first, int32_t second, const Hash128& guid,
                                              int32_t environmentResolution, int32_t outputFlags = 0)
{
    std::vector<int32_t> words{first, second, 0, 0, 0, 0, environmentResolution, outputFlags};
    std::memcpy(&words[2], guid.hashData.u64, 16);
    return words;
}

// An albedo workspace's material records: a material GUID and the run of
// albedo texels it covers.
struct GIMaterialRun
{
    Hash128 material;
    int32_t firstTexel = 0;
    int32_t texelCount = 0;
};

// The container of each kind as the loaders read it.
inline std::vector<uint8_t> GIInputWorkspaceBytes() { return GIContainerBytes(15, 16, GIBlocks(6)); }
inline std::vector<uint8_t> GISystemCoreBytes(int32_t albedoWidth, int32_t albedoHeight, const Hash128& guid = {},
                                              int32_t environmentResolution = 8, bool directional = false)
{
    return GIContainerBytes(32, 48, GIBlocks(3),
                            GICoreHeaderWords(albedoWidth, albedoHeight, guid, environmentResolution, directional ? 1 : 0));
}
inline std::vector<uint8_t> GIAlbedoWorkspaceBytes(const std::vector<GIMaterialRun>& runs = {})
{
    std::vector<GIBlock> blocks = GIBlocks(2);
    if (!runs.empty())
    {
        blocks[0].data.clear();
        for (const GIMaterialRun& run : runs)
        {
            AppendGIValue(blocks[0].data, run.material.hashData.u64[0]);
            AppendGIValue(blocks[0].data, run.material.hashData.u64[1]);
            AppendGIValue(blocks[0].data, run.firstTexel);
            AppendGIValue(blocks[0].data, run.texelCount);
        }
    }
    return GIContainerBytes(3, 16, blocks);
}
inline std::vector<uint8_t> GIProbeSetCoreBytes(int32_t probeCount = 0, const Hash128& guid = {},
                                                int32_t environmentResolution = 8)
{
    return GIContainerBytes(27, 128, GIBlocks(5), GICoreHeaderWords(probeCount, 0, guid, environmentResolution));
}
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

// What a system's files hold beyond their defaults: the core's GUID (the
// system's input hash; the file hash when unset), its environment
// resolution, its directional output, the albedo size and the workspace's
// material runs.
struct GISystemFiles
{
    Hash128 systemGuid;
    int32_t albedoWidth = 8;
    int32_t albedoHeight = 4;
    int32_t environmentResolution = 8;
    bool directional = false;
    std::vector<GIMaterialRun> materials;
};

// A whole system below folder under its radiosity hash: input workspace,
// visibility, core, albedo workspace, a 4 x 2 normal texture, a 3 x 3 mask.
inline bool WriteGISystem(const std::string& folder, const Hash128& hash, const GISystemFiles& files)
{
    const Hash128 guid = files.systemGuid.IsValid() ? files.systemGuid : hash;
    return WriteGIFile(folder, BuildGIFilePath(hash, "iws.neo"), GIInputWorkspaceBytes()) &&
           WriteGIFile(folder, BuildGIFilePath(hash, "vis"), GIVisibilityBytes(40)) &&
           WriteGIFile(folder, BuildGIFilePath(hash, "rsc.neo"),
                       GISystemCoreBytes(files.albedoWidth, files.albedoHeight, guid, files.environmentResolution,
                                         files.directional)) &&
           WriteGIFile(folder, BuildGIFilePath(hash, "taw"), GIAlbedoWorkspaceBytes(files.materials)) &&
           WriteGIFile(folder, BuildGIFilePath(hash, "rnt"), GISidesAndWords(4, 2, 8)) &&
           WriteGIFile(folder, BuildGIFilePath(hash, "ecm"), GISidesAndWords(3, 3, 9));
}
inline bool WriteGISystem(const std::string& folder, const Hash128& hash, int32_t albedoWidth = 8,
                          int32_t albedoHeight = 4)
{
    GISystemFiles files;
    files.albedoWidth = albedoWidth;
    files.albedoHeight = albedoHeight;
    return WriteGISystem(folder, hash, files);
}

inline bool WriteGIProbeSet(const std::string& folder, const Hash128& hash, int32_t probeCount = 0,
                            const Hash128& guid = {}, int32_t environmentResolution = 8)
{
    return WriteGIFile(folder, BuildGIFilePath(hash, "rpc.neo"),
                       GIProbeSetCoreBytes(probeCount, guid.IsValid() ? guid : hash, environmentResolution));
}

// The scene mapping that matches a GI folder: one record per system (its
// radiosity hash, its input hash, its atlas and place there, its renderers
// with their scale-offsets in the system and instance hashes), the atlases
// by size in order, the renderer table built.
struct GIMappedRenderer
{
    InstanceID renderer = 0;
    Vector4f scaleOffset{1.0f, 1.0f, 0.0f, 0.0f};
    Hash128 instanceHash;
};
struct GIMappedSystem
{
    Hash128 radiosityHash;
    Hash128 systemGuid;
    int32_t atlasIndex = 0;
    int32_t atlasOffsetX = 0;
    int32_t atlasOffsetY = 0;
    std::vector<GIMappedRenderer> renderers;
};
inline void FillGISceneMapping(EnlightenSceneMapping& mapping, const std::vector<GIMappedSystem>& systems,
                               const std::vector<int32_t>& atlasSizes)
{
    mapping.m_Renderers.clear();
    mapping.m_Systems.clear();
    mapping.m_SystemAtlases.clear();
    mapping.m_TerrainChunks.clear();
    for (size_t i = 0; i < systems.size(); ++i)
    {
        const GIMappedSystem& system = systems[i];
        EnlightenSystemInformation info;
        info.rendererIndex = uint32_t(mapping.m_Renderers.size());
        info.rendererSize = uint32_t(system.renderers.size());
        info.atlasIndex = system.atlasIndex;
        info.atlasOffsetX = system.atlasOffsetX;
        info.atlasOffsetY = system.atlasOffsetY;
        info.inputSystemHash = system.systemGuid.IsValid() ? system.systemGuid : system.radiosityHash;
        info.radiositySystemHash = system.radiosityHash;
        mapping.m_Systems.push_back(info);
        for (const GIMappedRenderer& renderer : system.renderers)
        {
            EnlightenRendererInformation record;
            record.renderer = renderer.renderer;
            record.dynamicLightmapSTInSystem = renderer.scaleOffset;
            record.systemId = int32_t(i);
            record.instanceHash = renderer.instanceHash;
            mapping.m_Renderers.push_back(record);
        }
    }
    for (size_t a = 0; a < atlasSizes.size(); ++a)
    {
        EnlightenSystemAtlasInformation atlas;
        atlas.atlasSize = atlasSizes[a];
        atlas.atlasHash = Hash128(uint64_t(a + 1), uint64_t(0xA71A5));
        for (size_t i = 0; i < systems.size(); ++i)
            if (systems[i].atlasIndex == int32_t(a))
            {
                atlas.firstSystemId = int32_t(i);
                break;
            }
        mapping.m_SystemAtlases.push_back(atlas);
    }
    mapping.BuildRendererTable();
}
}
