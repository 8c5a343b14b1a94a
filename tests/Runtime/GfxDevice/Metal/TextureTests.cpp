/*
 * Checks the life of a texture id on the Metal device: uploads that choose a pixel format and
 * level count, the entry that keeps texture and settings together, the shared sampler states, and
 * binding to an encoder. An id has no entry until an upload or a registration makes one; settings
 * given earlier are dropped, and binding it does nothing. The replace count of a texture is used
 * throughout to tell how many writes really reached it. Pool and sampler cache are tested for
 * reuse by comparing addresses.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Image/TextureFormat.h"
#include "tests/Runtime/GfxDevice/Metal/MetalDeviceFixture.h"

using namespace orvex;
using orvex::test::MetalDeviceTest;

namespace
{
// Gives null for an id that has no texture. The pointer is not owning, so it has to be fetched
// again after an upload that may replace the texture.
const metal::Texture* TextureOfID(GfxDeviceMetal& device, TextureID id)
{
    return static_cast<const metal::Texture*>(device.GetNativeTexturePointer(id));
}
}

TEST_F(MetalDeviceTest, UploadsPickThePixelFormatAndDropLevelsBelowTheSmallestBlock)
{
    struct Case
    {
        const char* name;
        TextureDimension dimension;
        int format, size, mips, colorSpace;
        uint32_t pixelFormat;
        int levels;
    };
    // Levels are counted down to the smallest allowed side. PVRTC 4-bit at 256 with a minimum of 8
    // keeps 256, 128, 64, 32, 16 and 8, so 6 of 9; with a minimum of 16 it keeps 5. ETC2 at 16
    // keeps 16, 8 and 4. A 4x4 texture has three levels at most, even when 12 are asked for.
    const Case cases[] = {
        {"RGB24 as RGBA8", kTexDim2D, 3, 8, 1, 0, 70, 1},
        {"RGB24 in sRGB", kTexDim2D, 3, 8, 1, 1, 71, 1},
        {"ARGB4444 as ABGR4", kTexDim2D, 2, 8, 1, 1, 42, 1},
        {"BGRA32 in sRGB", kTexDim2D, 14, 8, 4, 1, 81, 4},
        {"half RGBA", kTexDim2D, 17, 8, 1, 1, 115, 1},
        {"PVRTC 4-bit, minimum 8", kTexDim2D, 32, 256, 9, 0, 162, 6},
        {"PVRTC 2-bit, minimum 16", kTexDim2D, 30, 256, 9, 1, 161, 5},
        {"PVRTC 4-bit cube, minimum 16", kTexDimCUBE, 32, 256, 9, 0, 162, 5},
        {"ETC2 RGBA8 in sRGB", kTexDim2D, 47, 16, 5, 1, 179, 3},
        {"EAC RG with a 6x6 level, padded to whole blocks", kTexDim2D, 43, 24, 5, 0, 174, 3},
        {"a 3D texture is linear", kTexDim3D, 4, 4, 3, 1, 70, 3},
        {"a chain longer than the size allows", kTexDim2D, 4, 4, 12, 0, 70, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TextureID id = NewID();
        // Far more data than any case needs, so a lower level count comes from the size rules and
        // not from running out of bytes. The cube call takes a sixth of it as the distance between
        // faces.
        std::vector<uint8_t> data(4 * 1024 * 1024, 0x40);
        if (c.dimension == kTexDimCUBE)
            Device().UploadTextureCube(id, data.data(), data.size(), data.size() / 6, c.size, c.format, c.mips, 0,
                                       static_cast<TextureColorSpace>(c.colorSpace));
        else if (c.dimension == kTexDim3D)
            Device().UploadTexture3D(id, data.data(), data.size(), c.size, c.size, c.size, c.format, c.mips, 0);
        else
            Device().UploadTexture2D(id, kTexDim2D, data.data(), data.size(), c.size, c.size, c.format, c.mips, 0, 0,
                                     static_cast<TextureColorSpace>(c.colorSpace));
        const metal::Texture* texture = TextureOfID(Device(), id);
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(c.pixelFormat, static_cast<uint32_t>(texture->GetPixelFormat()));
        EXPECT_EQ(c.levels, texture->GetMipmapLevelCount());
        // The faces of a cube are counted as slices; a 3D texture still has one.
        EXPECT_EQ(c.dimension == kTexDimCUBE ? 6 : 1, texture->GetSliceCount());
        Device().DeleteTexture(id);
        EXPECT_EQ(nullptr, Device().GetNativeTexturePointer(id));
    }
    // A compressed rectangle whose sides are no multiple of 4 is padded to
    // whole blocks, never read past.
    const TextureID etc = NewID();
    // 24x24 is 36 blocks of 4x4 at 16 bytes each, which is exactly these 576 bytes.
    std::vector<uint8_t> blocks(24 * 24, 0x11);
    Device().UploadTexture2D(etc, kTexDim2D, blocks.data(), blocks.size(), 24, 24, kTexFormatETC2_RGBA8, 1, 0, 0,
                             kTexColorSpaceLinear);
    // A 6x6 rectangle touches 2x2 blocks, or 64 bytes, while the patch holds 36. The missing bytes
    // have to be supplied by the upload itself.
    const std::vector<uint8_t> patch(6 * 6, 0x22);
    Device().UploadTextureSubData2D(etc, patch.data(), patch.size(), 0, 4, 8, 6, 6, kTexFormatETC2_RGBA8,
                                    kTexColorSpaceLinear);
    // One write for the whole level and one for the patch at (4, 8), whose corner lies on a block
    // boundary.
    EXPECT_EQ(2, TextureOfID(Device(), etc)->GetReplaceCount());
    Device().UploadTextureSubData2D(etc, patch.data(), patch.size(), 0, 2, 8, 6, 6, kTexFormatETC2_RGBA8,
                                    kTexColorSpaceLinear);
    EXPECT_EQ(2, TextureOfID(Device(), etc)->GetReplaceCount()) << "not on a block boundary: refused";
    // No Metal form: no entry, and a size of 0 makes nothing.
    const TextureID dxt = NewID();
    // Eight bytes are one whole DXT1 block, so the upload is refused for its format and not for a
    // lack of data.
    const uint8_t block[8] = {};
    Device().UploadTexture2D(dxt, kTexDim2D, block, 8, 4, 4, kTexFormatDXT1, 1, 0, 0, kTexColorSpaceLinear);
    EXPECT_EQ(nullptr, FindMetalTextureEntry(dxt));
    Device().UploadTexture2D(dxt, kTexDim2D, block, 8, 0, 4, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    EXPECT_EQ(nullptr, FindMetalTextureEntry(dxt));
}

TEST_F(MetalDeviceTest, ConvertedUploadsRewriteTheSameTextureAndOtherSizesMakeANewOne)
{
    const TextureID id = NewID();
    // 2x2 RGB24 with a 1x1 level below.
    const uint8_t rgb[12 + 3] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 1, 2, 3};
    // Rows and levels are packed without padding: the 2x2 level takes 12 bytes and the 1x1 level
    // starts right behind it.
    Device().UploadTexture2D(id, kTexDim2D, rgb, sizeof(rgb), 2, 2, kTexFormatRGB24, 2, 0, 0, kTexColorSpaceLinear);
    const metal::Texture* texture = TextureOfID(Device(), id);
    ASSERT_NE(nullptr, texture);
    uint8_t texel[4] = {};
    ASSERT_TRUE(texture->GetBytes(texel, 4, metal::MakeRegion(1, 0, 0, 1, 1, 1), 0));
    // The second texel of the top row, with an alpha of 255 that RGB24 does not have and the
    // conversion adds.
    EXPECT_EQ((std::vector<uint8_t>{40, 50, 60, 255}), std::vector<uint8_t>(texel, texel + 4));
    ASSERT_TRUE(texture->GetBytes(texel, 4, metal::MakeRegion(0, 0, 0, 1, 1, 1), 1));
    EXPECT_EQ(1, texel[0]);
    EXPECT_EQ(2, texture->GetReplaceCount());

    Device().UploadTexture2D(id, kTexDim2D, rgb, sizeof(rgb), 2, 2, kTexFormatRGB24, 2, 0, 0, kTexColorSpaceLinear);
    EXPECT_EQ(texture, TextureOfID(Device(), id)) << "the same texture, written again";
    // Two more levels were written to the same object. The count backs up the pointer check, since
    // a new texture at a reused address would have started again at 2.
    EXPECT_EQ(4, texture->GetReplaceCount());

    // Another size gets a texture of its own instead of writes past the old.
    const uint8_t rgba[16 * 4] = {};
    // From here on the old texture pointer may be stale, so the checks look the texture up by its
    // id.
    Device().UploadTexture2D(id, kTexDim2D, rgba, sizeof(rgba), 4, 4, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    ASSERT_NE(nullptr, TextureOfID(Device(), id));
    EXPECT_EQ(4, TextureOfID(Device(), id)->GetWidth());
    // Data shorter than the chain uploads what it holds.
    const TextureID shortData = NewID();
    // 64 bytes hold just the 4x4 level of the three requested; the 2x2 and 1x1 levels would need
    // 20 more and are not written.
    Device().UploadTexture2D(shortData, kTexDim2D, rgba, 16 * 4, 4, 4, kTexFormatRGBA32, 3, 0, 0,
                             kTexColorSpaceLinear);
    ASSERT_NE(nullptr, TextureOfID(Device(), shortData));
    EXPECT_EQ(1, TextureOfID(Device(), shortData)->GetReplaceCount());

    // A rectangle of RGB24 into level 0, converted; outside the texture it is refused.
    const uint8_t patch[3] = {7, 8, 9};
    Device().UploadTextureSubData2D(id, patch, 3, 0, 3, 3, 1, 1, kTexFormatRGB24, kTexColorSpaceLinear);
    // Reads the corner texel at (3, 3), the last one inside the 4x4 texture, so the patch is valid
    // right up to the edge.
    ASSERT_TRUE(TextureOfID(Device(), id)->GetBytes(texel, 4, metal::MakeRegion(3, 3, 0, 1, 1, 1), 0));
    EXPECT_EQ((std::vector<uint8_t>{7, 8, 9, 255}), std::vector<uint8_t>(texel, texel + 4));
    // An id without a texture: the call has to return without harm, and nothing further is
    // checked.
    Device().UploadTextureSubData2D(NewID(), patch, 3, 0, 0, 0, 1, 1, kTexFormatRGB24, kTexColorSpaceLinear);
}

TEST_F(MetalDeviceTest, ThePoolAddsABlockForThe256thEntryAndReusesFreedSlots)
{
    // A pool of its own, so entries made by the device do not disturb the block counts.
    MetalTextureEntryPool pool;
    std::vector<MetalTextureEntry*> entries;
    for (int i = 0; i < 255; ++i)
        entries.push_back(pool.Allocate());
    EXPECT_EQ(1, pool.GetBlockCount());
    // A block holds 255 entries, so this one opens the second block and takes the first of its
    // places, leaving 254.
    MetalTextureEntry* last = pool.Allocate();
    EXPECT_EQ(2, pool.GetBlockCount());
    // A setting other than the default is left in the entry so that the later check can tell
    // whether a reused slot was reset.
    entries[17]->filter = 2;
    pool.Release(entries[17]);
    // The second block serves while it has room; then the freed slot of the
    // first block comes back before a third block is made.
    for (int i = 0; i < 254; ++i)
        EXPECT_NE(entries[17], pool.Allocate());
    EXPECT_EQ(2, pool.GetBlockCount());
    // Both blocks are full except for the slot released above, so the pool has to find it again.
    MetalTextureEntry* again = pool.Allocate();
    EXPECT_EQ(entries[17], again);
    EXPECT_EQ(0, again->filter) << "fresh settings";
    EXPECT_EQ(2, pool.GetBlockCount());
    // The call inside the check matters as much as its result: with no free slot left, it makes
    // the third block.
    EXPECT_NE(last, pool.Allocate());
    EXPECT_EQ(3, pool.GetBlockCount());
}

TEST_F(MetalDeviceTest, RegisteringKeepsSettingsAndParametersNeedAnEntry)
{
    const TextureID id = NewID();
    Device().SetTextureParams(id, kTexDim2D, kTexFilterTrilinear, kTexWrapClamp, 4, true, kTexColorSpaceLinear);
    EXPECT_EQ(nullptr, FindMetalTextureEntry(id)) << "parameters of an unknown id make nothing";
    metal::TextureDescriptor descriptor;
    metal::TextureRef first = Metal().NewTexture(descriptor);
    metal::TextureRef second = Metal().NewTexture(descriptor);
    Device().RegisterNativeTexture(id, reinterpret_cast<uintptr_t>(first.get()));
    Device().SetTextureParams(id, kTexDim2D, kTexFilterTrilinear, kTexWrapClamp, 4, true, kTexColorSpaceLinear);
    // Registering again under the same id swaps the texture and nothing else. The settings are not
    // sent a second time, so the values checked below must have survived from the first
    // registration.
    Device().RegisterNativeTexture(id, reinterpret_cast<uintptr_t>(second.get()));
    const MetalTextureEntry* entry = FindMetalTextureEntry(id);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(second, entry->texture);
    EXPECT_EQ(2, entry->filter);
    EXPECT_EQ(1, entry->wrap);
    EXPECT_EQ(4, entry->anisotropy);
    // The flags value of 1 comes from the true passed to SetTextureParams.
    EXPECT_EQ(1, entry->flags);
    Device().SetTextureName(id, "Named");
    // The name goes to the Metal texture now registered, not to the one it replaced.
    EXPECT_EQ("Named", second->GetLabel());
    Device().UnregisterNativeTexture(id);
    EXPECT_EQ(nullptr, FindMetalTextureEntry(id));
    // A handle that is no shared texture (a plug-in's stray pointer) registers none.
    metal::Texture loose(descriptor);
    const TextureID stray = NewID();
    Device().RegisterNativeTexture(stray, reinterpret_cast<uintptr_t>(&loose));
    EXPECT_EQ(nullptr, Device().GetNativeTexturePointer(stray));
    // Unregistering has to cope with an id whose registration took no texture.
    Device().UnregisterNativeTexture(stray);

    const TextureID video = NewID();
    // The placeholder has usable settings from the start, without a SetTextureParams call: filter
    // 1 and anisotropy 1.
    Device().RegisterVideoPlaceholderTexture(video);
    const MetalTextureEntry* placeholder = FindMetalTextureEntry(video);
    ASSERT_NE(nullptr, placeholder);
    EXPECT_EQ(4, placeholder->texture->GetWidth());
    EXPECT_EQ(metal::kPixelFormatBGRA8Unorm, placeholder->texture->GetPixelFormat());
    EXPECT_EQ(1, placeholder->filter);
    EXPECT_EQ(1, placeholder->anisotropy);
}

TEST_F(MetalDeviceTest, SamplerStatesAreSharedPerSettingsAndFollowTheTables)
{
    SamplerStateCache& cache = Device().GetSamplerStateCache();
    struct Case
    {
        const char* name;
        SamplerStateCache::Key key;
        metal::SamplerMinMagFilter filter;
        metal::SamplerMipFilter mip;
        metal::SamplerAddressMode address;
        int anisotropy;
        const char* label;
    };
    // A key lists filter, wrap, anisotropy and flags in that order. Anisotropy is kept within 1 to
    // 16, so 0 becomes 1 and 32 becomes 16, while 8 passes through. The label is built from filter
    // and wrap alone and does not tell states apart that differ in the other two.
    const Case cases[] = {
        {"point repeat", {0, 0, 0, 0}, metal::kSamplerMinMagFilterNearest, metal::kSamplerMipFilterNearest,
         metal::kSamplerAddressModeRepeat, 1, "Sampler_flt0_wrap0"},
        {"bilinear clamp", {1, 1, 0, 0}, metal::kSamplerMinMagFilterLinear, metal::kSamplerMipFilterNearest,
         metal::kSamplerAddressModeClampToEdge, 1, "Sampler_flt1_wrap1"},
        {"trilinear without mips", {2, 0, 32, 0}, metal::kSamplerMinMagFilterLinear, metal::kSamplerMipFilterLinear,
         metal::kSamplerAddressModeRepeat, 16, "Sampler_flt2_wrap0"},
        {"anisotropy 8", {1, 0, 8, 1}, metal::kSamplerMinMagFilterLinear, metal::kSamplerMipFilterNearest,
         metal::kSamplerAddressModeRepeat, 8, "Sampler_flt1_wrap0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Asking for a key the cache does not hold yet makes the state; the same key later returns
        // that one.
        const auto& state = cache.GetSamplerState(c.key);
        ASSERT_NE(nullptr, state);
        const metal::SamplerDescriptor& d = state->GetDescriptor();
        EXPECT_EQ(c.filter, d.minFilter);
        EXPECT_EQ(c.filter, d.magFilter);
        EXPECT_EQ(c.mip, d.mipFilter);
        EXPECT_EQ(c.address, d.sAddressMode);
        EXPECT_EQ(c.address, d.tAddressMode);
        EXPECT_EQ(c.address, d.rAddressMode);
        EXPECT_EQ(c.anisotropy, d.maxAnisotropy);
        EXPECT_EQ(c.label, state->GetLabel());
    }
    // Two textures with the same settings share one state; the flags byte
    // alone makes another.
    const metal::SamplerState* shared = cache.GetSamplerState({1, 1, 0, 0}).get();
    EXPECT_EQ(shared, cache.GetSamplerState({1, 1, 0, 0}).get());
    EXPECT_NE(shared, cache.GetSamplerState({1, 1, 0, 1}).get());
    // Four states from the table and one for the key that differs in its flags. The repeated {1,
    // 1, 0, 0} adds none.
    EXPECT_EQ(5u, cache.Size());
}

TEST_F(MetalDeviceTest, SetTextureBindsKnownIdsOnceAndRetriesUnknownOnes)
{
    RenderSurfaceBase* target = Color(8, 8);
    Bind(target, nullptr);
    // The checks below read the encoder, which exists while a pass is open.
    Device().EnsureRenderPass();
    ASSERT_NE(nullptr, Encoder());
    const TextureID id = NewID();
    Device().SetTexture(kShaderFragment, 2, 3, id, kTexDim2D, 0.0f);
    // Recording an unknown id would make the later request for the same id look bound already, and
    // the texture would never appear once it is uploaded.
    EXPECT_EQ(TextureID(), Device().GetBoundTexture(kShaderFragment, 2)) << "unknown: not recorded";
    EXPECT_EQ(0, Encoder()->CountCalls("setFragmentTexture")) << "nothing bound";

    const uint8_t texel[4] = {};
    Device().UploadTexture2D(id, kTexDim2D, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    // Bilinear and clamp are filter 1 and wrap 1, which is how the sampler label checked below
    // comes about.
    Device().SetTextureParams(id, kTexDim2D, kTexFilterBilinear, kTexWrapClamp, 0, false, kTexColorSpaceLinear);
    Device().SetTexture(kShaderFragment, 2, 3, id, kTexDim2D, 0.0f);
    EXPECT_EQ(id, Device().GetBoundTexture(kShaderFragment, 2)) << "the same id tries again";
    EXPECT_EQ(TextureOfID(Device(), id), Encoder()->GetFragmentTexture(2).get());
    ASSERT_NE(nullptr, Encoder()->GetFragmentSampler(3));
    EXPECT_EQ("Sampler_flt1_wrap1", Encoder()->GetFragmentSampler(3)->GetLabel());

    // The test for a repeat compares stage, texture unit and id, not the sampler unit. The call is
    // therefore answered without reaching the encoder, and sampler unit 5 stays empty.
    Device().SetTexture(kShaderFragment, 2, 5, id, kTexDim2D, 0.0f);
    EXPECT_EQ(1, Encoder()->CountCalls("setFragmentTexture")) << "bound already, whatever the sampler unit";
    EXPECT_EQ(nullptr, Encoder()->GetFragmentSampler(5));
    // Bindings are kept per stage, so this request goes through and leaves fragment unit 0 empty.
    Device().SetTexture(kShaderVertex, 0, 0, id, kTexDim2D, 0.0f);
    EXPECT_EQ(TextureOfID(Device(), id), Encoder()->GetVertexTexture(0).get());
    EXPECT_EQ(nullptr, Encoder()->GetFragmentTexture(0)) << "the vertex stage binds its own";
}
