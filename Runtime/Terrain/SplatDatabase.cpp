/*
 * Keeps a terrain's splat layers and alphamaps and bakes them into two smaller textures, a base
 * map and a specular or metallic map. EnsureAlphamaps fills gaps in the weight textures,
 * GetAlphamapWeights flattens them into one byte array, and GenerateBaseMap samples each layer at
 * a fitting mip and blends by those weights. Setters and Clear only mark the base map dirty;
 * UpdateBaseMapIfDirty, OnLoaded, OnChanged and a colour space change seen by GetBaseMap lead to
 * the baking. OnDestroy destroys both maps and the alphamaps made here.
 */
#include "Runtime/Terrain/SplatDatabase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{

// A float step of the 16.16 blend as the integer it wraps to; a value that
// is not finite or past 32 bits is clamped first (its conversion would be
// undefined).
uint32_t FixedStep(double value)
{
    if (!std::isfinite(value))
        return 0;
    value = std::clamp(value, -2147483648.0, 2147483647.0);
    // Going through a signed 64-bit integer makes the wrap well defined: -65536.0, one texel
    // backwards, becomes 0xFFFF0000, and adding that to an unsigned position subtracts one texel.
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

int TruncClamped(double value, int lo, int hi)
{
    // Written as a negated comparison so that NaN also ends here and gives lo; the cast below then
    // sees only values between the bounds.
    if (!(value >= lo))
        return lo;
    if (value >= hi)
        return hi;
    return static_cast<int>(value);
}

// A tile size that is zero, negative or not finite counts as the default.
float TileSide(float side)
{
    return std::isfinite(side) && side > 0.0f ? side : 15.0f;
}

// One splat's pixels and its walk in 16.16 fixed point.
struct SplatSampler
{
    dynamic_array<ColorRGBA32> pixels{kMemTempAlloc};
    int width = 1;
    // The defaults describe a single texel: masking with 65535 and shifting right by 16 gives
    // index 0 at any position. A layer without a texture relies on this and sets nothing but its
    // one pixel.
    uint32_t maskX = 65535, maskZ = 65535;
    uint32_t stepX = 0, stepZ = 0, startX = 0, startZ = 0;
};
}  // namespace

template<class TransferFunction>
void SplatPrototype::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(texture, "texture");
    transfer.Transfer(normalMap, "normalMap");
    transfer.Transfer(tileSize, "tileSize");
    transfer.Transfer(tileOffset, "tileOffset");
    transfer.Transfer(specularMetallic, "specularMetallic");
    transfer.Transfer(smoothness, "smoothness");
}
INSTANTIATE_TEMPLATE_TRANSFER(SplatPrototype)

SplatDatabase::SplatDatabase(TerrainData* owner) : m_Splats(kMemTerrain), m_AlphaTextures(kMemTerrain), m_Owner(owner)
{
}

SplatDatabase::~SplatDatabase() = default;

template<class TransferFunction>
void SplatDatabase::Transfer(TransferFunction& transfer)
{
    // The baked maps, the dirty flag and the list of made alphamaps are not transferred; OnLoaded
    // bakes the maps again from what is stored here.
    transfer.Transfer(m_Splats, "m_Splats");
    transfer.Transfer(m_AlphaTextures, "m_AlphaTextures");
    transfer.Transfer(m_AlphamapResolution, "m_AlphamapResolution");
    transfer.Transfer(m_BaseMapResolution, "m_BaseMapResolution");
    transfer.Transfer(m_ColorSpace, "m_ColorSpace");
    transfer.Transfer(m_MaterialRequiresMetallic, "m_MaterialRequiresMetallic");
    transfer.Transfer(m_MaterialRequiresSmoothness, "m_MaterialRequiresSmoothness", kAlignBytesFlag);
}
INSTANTIATE_TEMPLATE_TRANSFER(SplatDatabase)

int SplatDatabase::OwnerID() const
{
    return m_Owner != nullptr ? m_Owner->GetInstanceID() : 0;
}

const char* SplatDatabase::FindDamage() const
{
    // Reports the first failed check, or null when all pass. The number of alphamaps is not
    // checked, because EnsureAlphamaps adds those that are absent. The resolutions matter since
    // the blend divides by them and sizes its buffers from them.
    if (m_Splats.size() > static_cast<size_t>(kMaxSplats))
        return "splat layers";
    auto inRange = [](int32_t r) { return r >= kMinResolution && r <= kMaxResolution; };
    if (!inRange(m_AlphamapResolution))
        return "alphamap resolution";
    if (!inRange(m_BaseMapResolution))
        return "base map resolution";
    return nullptr;
}

void SplatDatabase::Clear()
{
    m_Splats.clear();
    m_AlphaTextures.clear();
    m_AlphamapResolution = 512;
    m_BaseMapResolution = 512;
    // The baked textures stay in place for PrepareMap to reuse, and m_MadeAlphamaps is kept so
    // that OnDestroy still finds what was made. With no layers left, the next bake gives a white
    // base map.
    m_BaseMapDirty = true;
}

void SplatDatabase::OnLoadedThreaded()
{
    // Only this database's own data: the owner repairs it here, on the loader thread.
}

Texture2D* SplatDatabase::GetAlphamap(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_AlphaTextures.size())
        return nullptr;
    return m_AlphaTextures[static_cast<size_t>(index)];
}

void SplatDatabase::EnsureAlphamaps()
{
    // One alphamap carries the weights of four layers, one a channel, rounded up: 4 layers need 1
    // texture, 5 need 2, none need 0. Surplus textures are left alone.
    const size_t needed = (m_Splats.size() + 3) / 4;
    while (m_AlphaTextures.size() < needed)
        m_AlphaTextures.push_back(PPtr<Texture2D>());
    for (size_t i = 0; i < needed; ++i)
    {
        if (static_cast<Texture2D*>(m_AlphaTextures[i]) != nullptr)
            continue;
        Texture2D* alpha = CreateTexture2DFromCode(0, kMemTexture);
        // The slot stays null, and GetAlphamapWeights later gives its layers zero weight.
        if (alpha == nullptr)
            continue;
        alpha->Resize(m_AlphamapResolution, m_AlphamapResolution, kTexFormatARGB32, true);
        alpha->SetWrapMode(1);
        alpha->SetName(("SplatAlpha " + std::to_string(m_AlphaTextures.size())).c_str());
        // Red is the first channel, so a new first alphamap gives layer 0 full weight everywhere
        // and the further ones add nothing.
        const ColorRGBA32 fill = i == 0 ? ColorRGBA32(255, 0, 0, 0) : ColorRGBA32(0, 0, 0, 0);
        const int64_t count = int64_t(m_AlphamapResolution) * m_AlphamapResolution;
        dynamic_array<ColorRGBA32> pixels(static_cast<size_t>(count), fill, kMemTempAlloc);
        if (!alpha->SetAllPixels32(0, pixels.data(), count))
            LogMessageFormat(kLogModeError, "", __LINE__, OwnerID(), "Unable to retrieve image reference");
        else
            alpha->Apply(true, false);
        m_AlphaTextures[i] = alpha;
        // Recorded so that OnDestroy can tell the alphamaps made here from those that came with
        // the data.
        m_MadeAlphamaps.push_back(alpha->GetInstanceID());
        m_BaseMapDirty = true;
    }
}

// Writes one byte per layer for each alphamap pixel, layers side by side: the weight of layer s at
// pixel p is out[p * splats + s]. It may change m_AlphamapResolution, so callers must read the
// resolution afterwards. Without layers the output is empty.
void SplatDatabase::GetAlphamapWeights(dynamic_array<uint8_t>& out)
{
    const size_t splats = m_Splats.size();
    for (size_t i = 0; i < m_AlphaTextures.size(); ++i)
    {
        Texture2D* alpha = m_AlphaTextures[i];
        if (alpha == nullptr)
        {
            LogMessageFormat(kLogModeError, "", __LINE__, OwnerID(), "splatdatabase alphamap %d is null", int(i));
            continue;
        }
        if (alpha->GetDataWidth() == m_AlphamapResolution)
            continue;
        // The first alphamap decides: the stored resolution follows its width, and later textures
        // are measured against the new value. If the clamp altered that width, the texture still
        // does not match and its weights are zeroed below.
        if (i == 0)
        {
            LogMessageFormat(kLogModeWarning, "", __LINE__, OwnerID(),
                             "splatdatabase alphamap %d texture size doesn't match alphamap resolution setting: "
                             "please resave the terrain asset.",
                             int(i));
            m_AlphamapResolution = std::clamp(alpha->GetDataWidth(), kMinResolution, kMaxResolution);
        }
        else
            LogMessageFormat(kLogModeError, "", __LINE__, OwnerID(),
                             "splatdatabase alphamap %d texture size doesn't match to other alphamap textures.",
                             int(i));
    }
    // Computed after the loop above, which may have changed the resolution.
    const size_t pixels = size_t(m_AlphamapResolution) * size_t(m_AlphamapResolution);
    // Every byte is written below: the valid alphamaps' channels copied, the others' zeroed.
    out.resize_uninitialized(splats * pixels);
    dynamic_array<ColorRGBA32> read(kMemTempAlloc);
    for (size_t i = 0; 4 * i < splats; ++i)
    {
        Texture2D* alpha = GetAlphamap(static_cast<int>(i));
        bool valid = alpha != nullptr && alpha->GetDataWidth() == m_AlphamapResolution &&
                     alpha->GetDataHeight() == m_AlphamapResolution;
        if (valid)
        {
            read.resize_uninitialized(pixels);
            valid = alpha->GetPixels32(0, read.data(), static_cast<int64_t>(pixels));
        }
        // The last alphamap may serve fewer than four layers: with 6 layers the second one
        // supplies 2 channels. Copying all four there would run into the next pixel's weights.
        const size_t channels = std::min<size_t>(4, splats - 4 * i);
        // Alphamap i starts at layer 4i, and each step of splats bytes reaches the same layer in
        // the next pixel.
        uint8_t* to = &out[4 * i];
        if (!valid)
        {
            LogMessageFormat(kLogModeError, "", __LINE__, OwnerID(), "splatdatabase alphamap %d is invalid", int(i));
            for (size_t p = 0; p < pixels; ++p, to += splats)
                std::memset(to, 0, channels);
            continue;
        }
        if (channels == 4)
            for (size_t p = 0; p < pixels; ++p, to += splats)
                std::memcpy(to, &read[p], 4);
        else
            for (size_t p = 0; p < pixels; ++p, to += splats)
                std::memcpy(to, &read[p], channels);
    }
}

namespace
{
// A texture of the size in format 4, made or resized; null when it cannot be.
Texture2D* PrepareMap(Texture2D* texture, int size)
{
    if (texture == nullptr)
    {
        texture = CreateTexture2DFromCode(0, kMemTexture);
        if (texture == nullptr)
            return nullptr;
        texture->SetHideFlags(kTerrainObjectHideFlags);
        // Must precede the check below, which turns an unreadable texture away instead of resizing
        // it.
        texture->SetIsReadable(true);
    }
    if (texture->GetDataWidth() != size || texture->GetDataHeight() != size ||
        texture->GetTextureFormat() != kTexFormatRGBA32 || !texture->IsReadable())
    {
        if (!texture->IsReadable() || !texture->Resize(size, size, kTexFormatRGBA32, true))
            return nullptr;
    }
    return texture;
}
}  // namespace

void SplatDatabase::GenerateBaseMap(bool onlyIfComplete)
{
    if (onlyIfComplete)
    {
        for (const SplatPrototype& splat : m_Splats)
            if (static_cast<Texture2D*>(splat.texture) == nullptr)
                return;
        for (size_t i = 0; i < m_AlphaTextures.size(); ++i)
            if (GetAlphamap(static_cast<int>(i)) == nullptr)
                return;
    }
    const int R = m_BaseMapResolution;
    // The second map needs less detail: a base map of 1024 with alphamaps of 512 gives 256. The
    // lower bound of 1 keeps the later division by S valid.
    const int S = std::max(1, std::min(m_AlphamapResolution, R / 4));
    Texture2D* base = PrepareMap(m_BaseMap, R);
    if (base != nullptr)
        m_BaseMap = base;
    Texture2D* specular = base != nullptr ? PrepareMap(m_SpecularMetallicMap, S) : nullptr;
    if (specular != nullptr)
        m_SpecularMetallicMap = specular;
    if (base == nullptr || specular == nullptr)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, OwnerID(), "Unable to create base map");
        // Returns with the dirty flag as it was, so a bake that was due is tried again by
        // UpdateBaseMapIfDirty. A base texture already made is kept for that attempt.
        return;
    }

    // Loaded data holds at most 32 layers (the consistency step): the packed
    // blend below stays exact up to 257.
    const size_t splats = m_Splats.size();
    const Vector3f T = m_Owner != nullptr ? m_Owner->m_Heightmap.TerrainSize() : Vector3f(1, 1, 1);
    dynamic_array<SplatSampler> samplers(splats, kMemTempAlloc);
    bool anyColorSpace = false;
    for (size_t s = 0; s < splats; ++s)
    {
        const SplatPrototype& splat = m_Splats[s];
        SplatSampler& sampler = samplers[s];
        Texture2D* texture = splat.texture;
        if (texture == nullptr)
        {
            LogMessageFormat(kLogModeError, "", __LINE__, OwnerID(), "TerrainData is missing splat texture %d.",
                             int(s));
            sampler.pixels.push_back(ColorRGBA32(255, 255, 255, 255));
            continue;
        }
        anyColorSpace = anyColorSpace || texture->GetColorSpace() != 0;
        // How many times the layer's tile repeats across the terrain: a side of 960 with tiles of
        // 15 gives 64.
        const double tilesX = double(T.x) / TileSide(splat.tileSize.x);
        const double tilesZ = double(T.z) / TileSide(splat.tileSize.y);
        // K is the number of base map pixels one tile covers, at least 1. With R = 1024 and 64
        // tiles each way it is 16 x 16 = 256. A 512 x 512 texture then has 1024 texels for each of
        // those pixels, log2 is 10 and half of it picks mip 5, whose 16 x 16 texels match the
        // tile's 16 x 16 pixels.
        const double K = double(std::max(1, TruncClamped(R / tilesX, 1, INT32_MAX))) *
                         double(std::max(1, TruncClamped(R / tilesZ, 1, INT32_MAX)));
        const int w = std::max(1, texture->GetDataWidth()), h = std::max(1, texture->GetDataHeight());
        const double texels = std::trunc(double(w) * double(h) / K);
        // Halved because each mip step divides the texel count by four. With less than one texel
        // per pixel the full-size mip is used, and the last existing mip is the upper limit.
        const int mip = TruncClamped(texels >= 1.0 ? std::log2(texels) / 2.0 : 0.0, 0,
                                     std::max(0, texture->GetMipmapCount() - 1));
        // A small mip is not taken below the format's least dimension, so the buffer has room for
        // what the read delivers.
        const int minimum = std::max(1, GetTextureFormatMinDimension(texture->GetTextureFormat()));
        const int mw = std::max(minimum, w >> mip), mh = std::max(minimum, h >> mip);
        sampler.pixels.resize_initialized(size_t(mw) * size_t(mh), ColorRGBA32(0, 0, 0, 0));
        if (!texture->GetPixels32(mip, sampler.pixels.data(), static_cast<int64_t>(sampler.pixels.size())))
        {
            // The whole buffer is cleared after a failed read, so the layer adds nothing, whatever
            // the read had written.
            std::fill(sampler.pixels.begin(), sampler.pixels.end(), ColorRGBA32(0, 0, 0, 0));
            LogMessageFormat(kLogModeError, "", __LINE__, OwnerID(), "Failed to get pixels of splat texture");
        }
        // A texture with its own alpha keeps it; otherwise the layer's smoothness fills the
        // channel, truncated, so 0.5 becomes 127.
        if (m_MaterialRequiresSmoothness && !HasAlphaTextureFormat(texture->GetTextureFormat()))
        {
            const uint8_t alpha = static_cast<uint8_t>(TruncClamped(double(splat.smoothness) * 255.0, 0, 255));
            for (ColorRGBA32& pixel : sampler.pixels)
                pixel.a = alpha;
        }
        sampler.width = mw;
        // ANDing a position with this mask keeps the texel index below mw, and for a power of two
        // it repeats the tile: width 256 gives 0xFFFFFF, so texel 257 reads as 1.
        sampler.maskX = static_cast<uint32_t>(uint64_t(mw) * 65536u - 1u);
        sampler.maskZ = static_cast<uint32_t>(uint64_t(mh) * 65536u - 1u);
        // Texels to advance per base map pixel, in 16.16: 64 tiles of a 16-texel mip over 1024
        // pixels give exactly 1, stored as 65536.
        sampler.stepX = FixedStep(std::trunc(tilesX * mw / R * 65536.0));
        sampler.stepZ = FixedStep(std::trunc(tilesZ * mh / R * 65536.0));
        // Tile count times offset over terrain size is the offset in tiles, here turned into
        // texels. The added half step samples at pixel centres. A terrain side of zero makes the
        // product NaN, which FixedStep turns into 0.
        sampler.startX = FixedStep(std::trunc(tilesX * (double(splat.tileOffset.x) / T.x) * mw * 65536.0)) + sampler.stepX / 2;
        sampler.startZ = FixedStep(std::trunc(tilesZ * (double(splat.tileOffset.y) / T.z) * mh * 65536.0)) + sampler.stepZ / 2;
    }
    base->SetColorSpaceNoApply(anyColorSpace ? 1 : 0);
    // Chooses the slower blend on squared values; it needs both a layer texture with a colour
    // space set and the matching active colour space.
    const bool linear = anyColorSpace && GetActiveColorSpace() == 1;

    dynamic_array<uint8_t> weights(kMemTempAlloc);
    if (splats > 0)
        GetAlphamapWeights(weights);
    // Read only now, since GetAlphamapWeights may have corrected the resolution and the offsets
    // below must fit the array it filled.
    const int A = m_AlphamapResolution;
    dynamic_array<ColorRGBA32> out(kMemTempAlloc);
    if (splats > 0)
        out.resize_uninitialized(size_t(R) * size_t(R));  // every pixel is blended below
    else
        out.resize_initialized(size_t(R) * size_t(R), ColorRGBA32(255, 255, 255, 255));
    if (splats > 0)
    {
        // Weights are taken from the nearest lower alphamap pixel without filtering: 512 over 1024
        // gives a step of 32768, so two neighbouring base pixels share one weight.
        const uint32_t alphaStep = FixedStep(std::trunc(double(A) * 65536.0 / R));
        dynamic_array<uint32_t> sx(splats, kMemTempAlloc), sz(splats, kMemTempAlloc);
        for (size_t s = 0; s < splats; ++s)
            sz[s] = samplers[s].startZ;
        uint32_t ay = 0;
        for (int y = 0; y < R; ++y, ay += alphaStep)
        {
            for (size_t s = 0; s < splats; ++s)
                sx[s] = samplers[s].startX;
            const size_t alphaRow = size_t(std::min<uint32_t>(ay >> 16, uint32_t(A - 1))) * size_t(A);
            uint32_t ax = 0;
            ColorRGBA32* row = &out[size_t(y) * size_t(R)];
            for (int x = 0; x < R; ++x, ax += alphaStep)
            {
                const uint8_t* w = &weights[(alphaRow + std::min<uint32_t>(ax >> 16, uint32_t(A - 1))) * splats];
                uint32_t sum[4] = {0, 0, 0, 0};
                if (linear)
                {
                    float lin[4] = {0, 0, 0, 0};
                    for (size_t s = 0; s < splats; ++s)
                    {
                        const SplatSampler& sampler = samplers[s];
                        const ColorRGBA32 c = sampler.pixels[size_t((sz[s] & sampler.maskZ) >> 16) * size_t(sampler.width) +
                                                             ((sx[s] & sampler.maskX) >> 16)];
                        // Each blend branch must advance sx for every layer, even one of zero
                        // weight, or its later pixels would shift. The row positions sz move only
                        // once the row is done.
                        sx[s] += sampler.stepX;
                        const float f = float(w[s]) / 255.0f;
                        const uint8_t channels[4] = {c.r, c.g, c.b, c.a};
                        for (int k = 0; k < 4; ++k)
                        {
                            const float v = float(channels[k]) / 255.0f;
                            // Squaring before the weighting and taking the root after approximates
                            // a blend in linear light. Values 255 and 0 at weights 128 and 127
                            // give 180 here, where the packed branch gives 127.
                            lin[k] += v * v * f;
                        }
                    }
                    for (int k = 0; k < 4; ++k)
                        sum[k] = uint32_t(TruncClamped(std::sqrt(lin[k]) * 255.0, 0, 255));
                }
                else
                {
                    // Two channels a multiply: each 16-bit lane holds c x w < 2^16,
                    // and 32 layers of at most 255 never carry out of a lane.
                    uint32_t redBlue = 0, greenAlpha = 0;
                    for (size_t s = 0; s < splats; ++s)
                    {
                        const SplatSampler& sampler = samplers[s];
                        uint32_t c;
                        std::memcpy(&c, &sampler.pixels[size_t((sz[s] & sampler.maskZ) >> 16) * size_t(sampler.width) +
                                                        ((sx[s] & sampler.maskX) >> 16)],
                                    4);
                        sx[s] += sampler.stepX;
                        const uint32_t weight = w[s];
                        // After the shift, the low byte of blue's product lies above red's result,
                        // and the mask removes it. Red 200 at weight 128 gives 25600 >> 8 = 100;
                        // since the shift divides by 256, 255 at weight 255 gives 254.
                        redBlue += (((c & 0x00FF00FFu) * weight) >> 8) & 0x00FF00FFu;
                        greenAlpha += ((((c >> 8) & 0x00FF00FFu) * weight) >> 8) & 0x00FF00FFu;
                    }
                    sum[0] = redBlue & 0xFFFFu;
                    sum[2] = redBlue >> 16;
                    sum[1] = greenAlpha & 0xFFFFu;
                    sum[3] = greenAlpha >> 16;
                }
                // Layer weights need not add up to 255, so a sum can pass the byte range and is
                // capped instead of wrapping.
                row[x] = ColorRGBA32(uint8_t(std::min(sum[0], 255u)), uint8_t(std::min(sum[1], 255u)),
                                     uint8_t(std::min(sum[2], 255u)), uint8_t(std::min(sum[3], 255u)));
            }
            for (size_t s = 0; s < splats; ++s)
                sz[s] += samplers[s].stepZ;
        }
    }
    base->SetAllPixels32(0, out.data(), static_cast<int64_t>(out.size()));

    // The specular or metallic colour of each layer, blended by the same weights.
    dynamic_array<ColorRGBA32> colours(splats, kMemTempAlloc);
    for (size_t s = 0; s < splats; ++s)
    {
        const Vector4f& sm = m_Splats[s].specularMetallic;
        // With a metallic material the w component fills all three colour channels; otherwise x, y
        // and z are the specular colour. Alpha is full in both cases.
        colours[s] = m_MaterialRequiresMetallic ? ColorRGBA32(ColorRGBAf(sm.w, sm.w, sm.w, 1.0f))
                                                : ColorRGBA32(ColorRGBAf(sm.x, sm.y, sm.z, 1.0f));
    }
    dynamic_array<ColorRGBA32> second(size_t(S) * size_t(S), ColorRGBA32(0, 0, 0, 0), kMemTempAlloc);
    if (splats > 0)
    {
        // The same weights at a coarser step: 512 over 256 gives 131072, so every second weight in
        // each direction is read and the others are skipped.
        const uint32_t alphaStep = FixedStep(std::trunc(double(A) * 65536.0 / S));
        for (int y = 0; y < S; ++y)
        {
            const size_t alphaRow = size_t(std::min<uint32_t>((uint32_t(y) * alphaStep) >> 16, uint32_t(A - 1))) * A;
            for (int x = 0; x < S; ++x)
            {
                const uint8_t* w =
                    &weights[(alphaRow + std::min<uint32_t>((uint32_t(x) * alphaStep) >> 16, uint32_t(A - 1))) * splats];
                uint32_t sum[4] = {0, 0, 0, 0};
                for (size_t s = 0; s < splats; ++s)
                {
                    const ColorRGBA32 c = colours[s];
                    sum[0] += (c.r * uint32_t(w[s])) >> 8;
                    sum[1] += (c.g * uint32_t(w[s])) >> 8;
                    sum[2] += (c.b * uint32_t(w[s])) >> 8;
                    sum[3] += (c.a * uint32_t(w[s])) >> 8;
                }
                second[size_t(y) * S + x] = ColorRGBA32(uint8_t(std::min(sum[0], 255u)), uint8_t(std::min(sum[1], 255u)),
                                                        uint8_t(std::min(sum[2], 255u)), uint8_t(std::min(sum[3], 255u)));
            }
        }
    }
    specular->SetAllPixels32(0, second.data(), static_cast<int64_t>(second.size()));
    base->Apply(true, false);
    specular->Apply(true, false);
    if (!onlyIfComplete)
        for (Texture2D* map : {base, specular})
        {
            map->SetHideFlags(kTerrainObjectHideFlags);
            map->SetWrapMode(1);
        }
    // Remembered so that GetBaseMap can notice a switch of colour space. Both lines are reached
    // only after a full bake.
    m_ColorSpace = GetActiveColorSpace();
    m_BaseMapDirty = false;
}

void SplatDatabase::OnLoaded()
{
    // Comes first so that the bake finds weights for each layer; new alphamaps give layer 0 the
    // whole terrain.
    EnsureAlphamaps();
    GenerateBaseMap(false);
}

void SplatDatabase::OnChanged()
{
    GenerateBaseMap(true);
}

void SplatDatabase::OnDestroy()
{
    // Loaded alphamaps are not in this list and are left alone.
    for (InstanceID id : m_MadeAlphamaps)
        DestroySingleObject(PPtr<Texture2D>(id));
    m_MadeAlphamaps.clear();
    DestroyTerrainObject(m_BaseMap);
    DestroyTerrainObject(m_SpecularMetallicMap);
}

void SplatDatabase::UpdateBaseMapIfDirty()
{
    if (m_BaseMapDirty)
        GenerateBaseMap(false);
}

Texture2D* SplatDatabase::GetBaseMap()
{
    // Compares the colour space only. After a setter or Clear the map returned here can be out of
    // date until UpdateBaseMapIfDirty has run.
    if (m_ColorSpace != GetActiveColorSpace())
        GenerateBaseMap(false);
    return m_BaseMap;
}

Texture2D* SplatDatabase::GetSpecularMetallicMap()
{
    // Hands out what the last bake left, without checking the colour space; both maps are baked
    // together, so calling GetBaseMap first refreshes this one too.
    return m_SpecularMetallicMap;
}

void SplatDatabase::SetMaterialRequiresMetallic(bool value)
{
    // Setting the same value again must not mark the map dirty, or repeated calls would cause a
    // full bake each time.
    if (m_MaterialRequiresMetallic != value)
        m_BaseMapDirty = true;
    m_MaterialRequiresMetallic = value;
}

void SplatDatabase::SetMaterialRequiresSmoothness(bool value)
{
    if (m_MaterialRequiresSmoothness != value)
        m_BaseMapDirty = true;
    m_MaterialRequiresSmoothness = value;
}
