/*
 * Gives each system output an address inside a shared atlas texture, uploads the pixels written
 * there and hands the textures to the lightmap settings. AcquireAtlasOutput finds the system's
 * atlas through the scene mapping, makes the set and its textures on first use and counts the
 * reference. Writers flag a texture as changed, UploadChanged sends flagged ones to the graphics
 * device, and PublishRealtimeLightmaps builds the table of textures by atlas. A set stays in
 * m_Sets until a release call finds no references left, or until ReleaseAll.
 */
#include "Runtime/GI/GIAtlasTextures.h"

#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Textures/EnlightenSceneMapping.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
constexpr const char* kRGBMName = "Orvex GI SystemTex RGBM";
constexpr const char* kDirectionalityName = "Orvex GI SystemTex Directionality";

// Zero stands for no texture. A nonzero id is looked up afresh at each use, and callers still test
// the result for null.
Texture2D* TextureOf(InstanceID id)
{
    return id != 0 ? PPtr<Texture2D>(id).Dereference() : nullptr;
}

// A failure gives 0, which leaves the slot empty, so the next AcquireAtlasOutput that needs it
// tries again.
InstanceID MakeAtlasTexture(int32_t size, int lightmapFormat, const char* name)
{
    Texture2D* texture = CreateGITexture2D(size, size, kTexFormatRGBA32, lightmapFormat, name);
    return texture != nullptr ? texture->GetInstanceID() : 0;
}

void DestroyTextures(GIAtlasTextureSet& set)
{
    for (InstanceID& id : set.textures)
    {
        if (Texture2D* texture = TextureOf(id))
            DestroySingleObject(texture);
        // With the slot back at zero, a second pass over the set finds nothing to destroy.
        id = 0;
    }
}
}

Texture2D* CreateGITexture2D(int width, int height, int format, int lightmapFormat, const char* name)
{
    Texture2D* texture = CreateTexture2DFromCode(4, kMemTexture);
    if (texture == nullptr)
        return nullptr;
    texture->SetHideFlags(61);
    // A texture without pixel data is of no use to the callers, so it is destroyed here rather
    // than returned half made.
    if (!texture->InitTexture(width, height, format, 0, 1) || texture->GetTextureData() == nullptr)
    {
        DestroySingleObject(texture);
        return nullptr;
    }
    texture->SetName(name);
    texture->SetLightmapFormat(lightmapFormat);
    // The texture needs pixels of its own before they are cleared, and the data pointer is fetched
    // only afterwards, as unsharing may replace the block.
    texture->UnshareTextureData();
    SharedTextureData* data = texture->GetTextureData();
    std::memset(data->GetData(), 0, data->GetDataSize());
    texture->UpdateImageDataDontTouchMipmap();
    return texture;
}

uint8_t* GIAtlasTextures::AcquireAtlasOutput(const Hash128& systemGuid, GIAtlasTextureSet*& set, int index,
                                             int32_t width, int32_t height)
{
    set = nullptr;
    const EnlightenSceneMapping* mapping = Mapping();
    const EnlightenSystemInformation* info = mapping != nullptr ? mapping->FindSystem(systemGuid) : nullptr;
    const EnlightenSystemAtlasInformation* atlas = info != nullptr ? mapping->GetAtlasOfSystem(info) : nullptr;
    if (atlas == nullptr || index < 0 || index > 4)
        return nullptr;
    // The mapping comes from a file: the kit writes width x height texels
    // from the offset, so the rectangle must lie inside the atlas.
    const int64_t size = atlas->atlasSize;
    // The sums are in 64 bits, so large offsets from the file cannot wrap round and pass. In an
    // atlas of 1024, offset 1000 with width 24 fits, while width 32 reaches 1032 and is refused.
    if (size < 1 || size > Texture2D::kMaxSide || info->atlasOffsetX < 0 || info->atlasOffsetY < 0 || width < 0 ||
        height < 0 || int64_t(info->atlasOffsetX) + width > size || int64_t(info->atlasOffsetY) + height > size)
        return nullptr;
    // The lookup inserts an empty entry when the atlas is new; it is filled at once below, so no
    // null set stays in the map.
    std::unique_ptr<GIAtlasTextureSet>& entry = m_Sets[atlas->atlasHash];
    bool created = false;
    if (entry == nullptr)
    {
        entry = std::make_unique<GIAtlasTextureSet>();
        created = true;
    }
    GIAtlasTextureSet& atlasSet = *entry;
    // Output 1 has a texture of its own; outputs 0 and 2 to 4 share texture 0.
    const int t = index == 1 ? 1 : 0;
    if (atlasSet.textures[t] == 0)
    {
        atlasSet.textures[t] = MakeAtlasTexture(int32_t(size), 2, kRGBMName);
        atlasSet.changed[t].store(true, std::memory_order_release);
    }
    // Directionality comes from the system's stored normals, not from the kit, so it is copied
    // into the atlas here, when output 1 is acquired.
    if (index == 1)
    {
        if (atlasSet.textures[2] == 0)
            atlasSet.textures[2] = MakeAtlasTexture(int32_t(size), 0, kDirectionalityName);
        Texture2D* directionality = TextureOf(atlasSet.textures[2]);
        RadiosityData* data = m_Repository->FindSystem(info->radiositySystemHash);
        ImageRef image;
        if (directionality != nullptr && data != nullptr && data->normalTexture != nullptr &&
            directionality->GetWritableImage(image, 0, 0))
        {
            const RadiosityNormalTexture& normals = *data->normalTexture;
            image.BlitImageAt(info->atlasOffsetX, info->atlasOffsetY,
                              ImageRef(normals.width, normals.height, normals.width * 4, kTexFormatRGBA32,
                                       normals.texels));
        }
        atlasSet.changed[2].store(true, std::memory_order_release);
    }
    // Unsharing comes before the address is taken: the kit keeps that address and must write into
    // this texture's own pixels.
    Texture2D* texture = TextureOf(atlasSet.textures[t]);
    if (texture != nullptr)
        texture->UnshareTextureData();
    // No address into a texture that is missing.
    if (texture == nullptr || texture->GetTextureData() == nullptr)
    {
        // A set made by this call that got no texture at all is taken out again, so that a failure
        // leaves no empty record.
        if (created && atlasSet.textures[0] == 0 && atlasSet.textures[1] == 0 && atlasSet.textures[2] == 0)
            m_Sets.erase(atlas->atlasHash);
        return nullptr;
    }
    // A new set starts with one reference, which stands for the output that created it. Only later
    // outputs add to it, so three outputs give a count of 3.
    if (!created)
        atlasSet.references.fetch_add(1, std::memory_order_acq_rel);
    set = &atlasSet;
    // Four bytes per texel, row by row. In an atlas of 1024, offset (16, 2) gives 16 * 4 + 2 *
    // 1024 * 4 = 8256 bytes from the start.
    return texture->GetTextureData()->GetData() + int64_t(info->atlasOffsetX) * 4 + int64_t(info->atlasOffsetY) * size * 4;
}

// Applies the same size limits as AcquireAtlasOutput, so a system refused there for its atlas size
// gets 0 here. An atlas of 1024 gives 4096 bytes a row.
int32_t GIAtlasTextures::GetAtlasPitch(const Hash128& systemGuid) const
{
    const EnlightenSceneMapping* mapping = Mapping();
    const EnlightenSystemInformation* info = mapping != nullptr ? mapping->FindSystem(systemGuid) : nullptr;
    const EnlightenSystemAtlasInformation* atlas = info != nullptr ? mapping->GetAtlasOfSystem(info) : nullptr;
    return atlas != nullptr && atlas->atlasSize > 0 && atlas->atlasSize <= Texture2D::kMaxSide ? atlas->atlasSize * 4 : 0;
}

Texture2D* GIAtlasTextures::GetSetTexture(const GIAtlasTextureSet* set, int i)
{
    return set != nullptr && i >= 0 && i < 3 ? TextureOf(set->textures[i]) : nullptr;
}

const GIAtlasTextureSet* GIAtlasTextures::FindSet(const Hash128& atlasHash) const
{
    auto at = m_Sets.find(atlasHash);
    return at != m_Sets.end() ? at->second.get() : nullptr;
}

void GIAtlasTextures::ReleaseAtlasSet(const Hash128& atlasHash)
{
    auto at = m_Sets.find(atlasHash);
    if (at == m_Sets.end())
        return;
    if (at->second->references.load(std::memory_order_acquire) > 0)
    {
        // Its systems still point at the record: it stays too.
        ORVEX_LOG_ERROR("Attempting to release atlas texture that is in use. Cannot release texture.");
        return;
    }
    DestroyTextures(*at->second);
    m_Sets.erase(at);
}

void GIAtlasTextures::ReleaseUnreferencedSets()
{
    // Hashes are collected first because ReleaseAtlasSet erases from m_Sets, which would break the
    // loop over it.
    std::vector<Hash128> unused;
    for (const auto& entry : m_Sets)
        if (entry.second->references.load(std::memory_order_acquire) <= 0)
            unused.push_back(entry.first);
    for (const Hash128& hash : unused)
        ReleaseAtlasSet(hash);
}

void GIAtlasTextures::ReleaseAll()
{
    // At reset and destruction the runtime has removed its systems first.
    for (auto& entry : m_Sets)
        DestroyTextures(*entry.second);
    m_Sets.clear();
}

// Each flag is cleared before its upload, so a write flagged during the upload is kept for the
// next call. The set's pixel lock is held for one texture at a time.
void GIAtlasTextures::UploadChanged()
{
    for (auto& entry : m_Sets)
        for (int i = 0; i < 3; ++i)
            if (entry.second->changed[i].exchange(false, std::memory_order_acq_rel))
                if (Texture2D* texture = TextureOf(entry.second->textures[i]))
                {
                    // The kit's workers may be writing the next update into
                    // these pixels.
                    std::lock_guard<std::mutex> hold(entry.second->pixels);
                    texture->UpdateImageDataDontTouchMipmap();
                }
}

// A mapping given at construction wins; otherwise the current settings are asked at each call, so
// the result should not be kept across a scene load.
const EnlightenSceneMapping* GIAtlasTextures::Mapping() const
{
    if (m_Mapping != nullptr)
        return m_Mapping;
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr ? &settings->GetEnlightenSceneMapping() : nullptr;
}

void GIAtlasTextures::PublishRealtimeLightmaps(LightmapSettings& settings, const SetOfRadiositySystem& lookup) const
{
    std::vector<LightmapSettings::RealtimeTextures> table;
    const TextureID fallback = GetDefaultTextureForDimension(kTexDim2D);
    const EnlightenSceneMapping& mapping = m_Mapping != nullptr ? *m_Mapping : settings.GetEnlightenSceneMapping();
    for (const EnlightenSystemAtlasInformation& atlas : mapping.m_SystemAtlases)
    {
        const GIAtlasTextureSet* set = nullptr;
        // The set is reached through the atlas's first system. That index comes from the mapping
        // and is checked against the system list; an index out of range leaves the set null.
        if (atlas.firstSystemId >= 0 && size_t(atlas.firstSystemId) < mapping.m_Systems.size() && lookup)
            set = lookup(mapping.m_Systems[size_t(atlas.firstSystemId)].radiositySystemHash);
        LightmapSettings::RealtimeTextures triple;
        for (int i = 0; i < 3; ++i)
        {
            Texture2D* texture = GetSetTexture(set, i);
            triple.textures[i] = texture != nullptr ? texture->GetTextureID() : fallback;
        }
        // An atlas without a set still gets an entry, made of default textures, so that table
        // positions match the mapping's atlas order.
        table.push_back(triple);
    }
    settings.SetRealtimeLightmapTextures(table.data(), int(table.size()));
}
