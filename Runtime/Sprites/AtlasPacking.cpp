/*
 * Packs textures into one atlas by placing their rectangles in a binary tree and then copying
 * pixels or DXT blocks to the places found. PackTextures drops nulls and duplicates and hands the
 * rest to BuildAtlas, which picks a copy mode and repeats the layout, growing the atlas or
 * shrinking the items, until everything fits. Only then is the atlas texture created and filled.
 * The copy mode steers the split alignment, the atlas format and the copy path, so it has to be
 * settled before any pixel is written. ApplyAtlas runs last, because it uploads what the copies
 * left behind.
 */
#include "Runtime/Sprites/AtlasPacking.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/PixelImage.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"

// Leaves one free leaf at index 0, where Insert starts its walk, so this must run before the first
// Insert. Indices returned for an earlier layout no longer mean anything afterwards.
void AtlasTree::Reset(float width, float height)
{
    m_Nodes.clear();
    Node root;
    root.width = width;
    root.height = height;
    m_Nodes.push_back(root);
}

// Searches depth first for a leaf that fits, then cuts it down with at most two splits. With
// padding 2, a 30 x 20 texture in an empty 64 x 64 tree splits the height at 22, then the left
// child's width at 32, and takes leaf 3, which is 32 x 22 at the origin. A failed search changes
// nothing: only a leaf that passed the size test is split, and its left child passes too. The
// padding must not be negative.
int AtlasTree::Insert(bool align4, float w, float h, float p)
{
    const int hw = static_cast<int>(w + p);
    const int hh = static_cast<int>(h + p);
    // Rounds up to a whole 4-pixel block: 11 becomes 12, and 12 stays 12.
    auto roundUp = [align4](int v) { return align4 ? (v + 3) / 4 * 4 : v; };
    m_Stack.clear();
    m_Stack.push_back(0);
    while (!m_Stack.empty())
    {
        int at = m_Stack.back();
        m_Stack.pop_back();
        while (true)
        {
            Node node = m_Nodes[static_cast<size_t>(at)];
            if (node.left >= 0)
            {
                // The left subtree first, the right one when it fails.
                m_Stack.push_back(node.right);
                at = node.left;
                continue;
            }
            // A leaf has to hold the size plus one padding. The half pixel of tolerance keeps
            // float rounding from rejecting a leaf that was cut to exactly w + p.
            if (node.taken || node.width - p + 0.5f < w || node.height - p + 0.5f < h)
                break;
            const float dw = node.width - w, dh = node.height - h;
            // The leaf is used whole once the spare space on both axes is at most twice the
            // padding. With align4 a rest below 4 on both axes also ends the splitting, since a
            // split position rounded up to 4 could lie past the leaf's edge.
            if ((2.0f * p >= dw && 2.0f * p >= dh) || (align4 && dw < 4.0f && dh < 4.0f))
            {
                m_Nodes[static_cast<size_t>(at)].taken = true;
                return at;
            }
            Node left, right;
            // The cut is made along the axis with more spare space. The left child gets exactly w
            // + p, while the right one starts at the rounded position: with align4, 10 + 1 gives a
            // left width of 11 and a right child starting at 12.
            if (dw > dh)
            {
                const float s = static_cast<float>(roundUp(hw));
                left.x = node.x, left.y = node.y, left.width = w + p, left.height = node.height;
                right.x = node.x + s, right.y = node.y, right.width = node.width - s, right.height = node.height;
            }
            else
            {
                const float s = static_cast<float>(roundUp(hh));
                left.x = node.x, left.y = node.y, left.width = node.width, left.height = h + p;
                right.x = node.x, right.y = node.y + s, right.width = node.width, right.height = node.height - s;
            }
            const int32_t leftIndex = static_cast<int32_t>(m_Nodes.size());
            m_Nodes.push_back(left);
            m_Nodes.push_back(right);
            // The parent is looked up by index again because push_back may have moved the array.
            m_Nodes[static_cast<size_t>(at)].left = leftIndex;
            m_Nodes[static_cast<size_t>(at)].right = leftIndex + 1;
            // Only the new left child is tried; its sibling waits for later
            // textures.
            at = leftIndex;
        }
    }
    return -1;
}

namespace
{
// How pixels reach the atlas: kBlockNone blits them, the other two copy DXT blocks unscaled.
// BuildAtlas starts at kBlockDXT1 and may move to kBlockDXT5 or kBlockNone, and nothing leads back
// from kBlockNone.
enum BlockMode
{
    kBlockNone,
    kBlockDXT1,
    kBlockDXT5
};

// 0 stays 0, 5 gives 8 and 8 stays 8. The bound of 2^31 in the loop matters: one more shift would
// turn p into 0 and the loop would not end.
uint32_t NextPowerOfTwo(uint32_t v)
{
    if (v == 0)
        return 0;
    uint32_t p = 1;
    while (p < v && p < (1u << 31))
        p <<= 1;
    return p;
}

// The width and height are the packed size, which can be smaller than the texture's own. The input
// index leads back to the caller's order, since placing and copying run in order of area. The node
// index belongs to the latest layout attempt.
struct Item
{
    Texture2D* texture;
    size_t input;
    int width, height;
    int node = -1;
};

// Halves a side until it fits: 5000 with a maximum of 2048 becomes 2500, then 1250. Halving stops
// at 9 or below, so 18 with a maximum of 8 ends at 9 and is left to the shrinking in BuildAtlas.
// The flag is only ever set, so one variable can serve both sides of a texture.
int HalveToFit(int side, int maxSize, bool& reduced)
{
    if (side > maxSize && side >= 5)
    {
        reduced = true;
        side /= 2;
        while (side > maxSize && side > 9)
            side /= 2;
    }
    return side;
}

// DXT levels block by block into the atlas, level by level while the
// placement stays on block boundaries.
void CopyBlocks(Texture2D& atlas, const Item& item, const AtlasTree::Node& node, int atlasFormat)
{
    Texture2D& texture = *item.texture;
    SharedTextureData* source = texture.GetTextureData();
    if (source == nullptr)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, 0,
                         "Could not read texture data for texture '%s'. Make sure that Read/Write access is enabled "
                         "in the texture importer advanced settings\n",
                         texture.GetName());
        return;
    }
    SharedTextureData* target = atlas.GetTextureData();
    const int sourceFormat = source->GetFormat();
    // A 4 x 4 block takes 8 bytes in DXT1 and 16 in DXT5.
    const int blockBytes = atlasFormat == kTexFormatDXT1 ? 8 : 16;
    const int levels = std::min(texture.CountMipmaps(), atlas.CountMipmaps());
    const uint8_t* src = source->GetData();
    const uint8_t* const srcEnd = source->GetData() + source->GetImageSize();
    uint8_t* level = target->GetData();
    uint8_t* const levelEnd = target->GetData() + target->GetImageSize();
    int x = static_cast<int>(node.x), y = static_cast<int>(node.y);
    int nw = static_cast<int>(node.width), nh = static_cast<int>(node.height);
    int aw = atlas.GetDataWidth(), ah = atlas.GetDataHeight();
    int w = texture.GetDataWidth(), h = texture.GetDataHeight();
    for (int k = 0; k < levels; ++k)
    {
        // A level that would reach past the atlas level (or the source past
        // its bytes) ends the copy.
        const int64_t blocksAcross = (static_cast<int64_t>(aw) + 3) / 4;
        const uint64_t sourceBytes = CalculateImageSize(w, h, sourceFormat);
        if ((x + 3) / 4 + (w + 3) / 4 > blocksAcross || (y + 3) / 4 + (h + 3) / 4 > (ah + 3) / 4 ||
            sourceBytes > static_cast<uint64_t>(srcEnd - src))
            break;
        // Counts whole blocks before the target: in a DXT1 level 64 wide, x = 16 and y = 8 give 64
        // * 2 / 4 + 4 = 36 blocks, or 288 bytes.
        uint8_t* destination =
            level + ((static_cast<int64_t>(aw) * (y / 4)) / 4 + x / 4) * static_cast<int64_t>(blockBytes);
        if (destination >= levelEnd)
            break;
        // DXT5 into DXT1 does not arise, because a single DXT5 input already makes the block atlas
        // DXT5.
        if (sourceFormat == atlasFormat)
            CopyBlocksToPaddedImage(sourceFormat, src, w, h, destination, aw, ah - y, false);
        else if (sourceFormat == kTexFormatDXT1 && atlasFormat == kTexFormatDXT5)
            ExpandBlocksWithOpaqueAlpha(src, w, h, destination, aw);
        // Levels lie back to back in both buffers, so each pointer moves on by the full size of
        // its own level.
        src += sourceBytes;
        level += CalculateImageSize(aw, ah, atlasFormat);
        // Measured before the halving: a leaf side below 8 would be less than one block at the
        // next level.
        const bool small = nw < 8 || nh < 8;
        x /= 2;
        y /= 2;
        nw = std::max(4, nw / 2);
        nh = std::max(4, nh / 2);
        aw = std::max(4, aw / 2);
        ah = std::max(4, ah / 2);
        w = std::max(4, w / 2);
        h = std::max(4, h / 2);
        // A leaf at x = 8 lands at 4 in the next level, but 2 after that is no block boundary, so
        // its copy ends after two levels.
        if (x % 4 != 0 || y % 4 != 0 || small || k + 1 >= levels)
            break;
    }
}
}

bool BuildAtlas(Texture2D& atlas, int maxSize, const std::vector<Texture2D*>& textures, std::vector<Rectf>& rects,
                int padding)
{
    maxSize = std::max(maxSize, 8);
    // A negative padding would split leaves into ever the same size.
    padding = std::max(padding, 0);
    BlockMode mode = kBlockDXT1;
    bool all16 = true, anyMips = false, allMips = true;
    std::vector<Item> items;
    items.reserve(textures.size());
    for (size_t i = 0; i < textures.size(); ++i)
    {
        Texture2D* texture = textures[i];
        bool reduced = false;
        Item item{texture, i, HalveToFit(texture->GetDataWidth(), maxSize, reduced),
                  HalveToFit(texture->GetDataHeight(), maxSize, reduced)};
        // Copied blocks cannot change size, so a single halved texture sends the whole atlas down
        // the blit path.
        if (reduced)
            mode = kBlockNone;
        const bool hasData = texture->GetTextureData() != nullptr;
        const int format = hasData ? texture->GetTextureFormat() : kTexFormatARGB32;
        if (!hasData || (format != kTexFormatARGB4444 && format != kTexFormatRGBA4444))
            all16 = false;
        if (format == kTexFormatDXT5 && mode == kBlockDXT1)
            mode = kBlockDXT5;
        else if (format != kTexFormatDXT1 && format != kTexFormatDXT5)
            mode = kBlockNone;
        anyMips = anyMips || texture->HasMipMap();
        allMips = allMips && texture->HasMipMap();
        items.push_back(item);
    }
    // Block copying cannot produce the levels that some inputs lack, so mixed mip settings are
    // blitted.
    if (anyMips && !allMips)
        mode = kBlockNone;
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    // Largest area first, so that small textures can fill the gaps left by big ones. The product
    // is taken in 64 bits to avoid overflow.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return static_cast<int64_t>(items[a].width) * items[a].height >
               static_cast<int64_t>(items[b].width) * items[b].height;
    });

    // The starting size comes from the total area. Five 128 x 128 textures cover 81920 pixels: the
    // root is 286, so W is 512, and 81920 / 512 = 160 makes H 256. Padding is not counted here;
    // the growth below makes up for it.
    uint64_t total = 0;
    for (const Item& item : items)
        total += static_cast<uint64_t>(std::max(item.width, 0)) * static_cast<uint64_t>(std::max(item.height, 0));
    // Empty textures only: the smallest atlas, not a division by zero.
    int W = std::max<int>(1, static_cast<int>(std::min<uint64_t>(
                                 maxSize, NextPowerOfTwo(static_cast<uint32_t>(std::sqrt(static_cast<double>(total)))))));
    int H = std::max<int>(1, static_cast<int>(std::min<uint64_t>(
                                 maxSize, NextPowerOfTwo(static_cast<uint32_t>(std::min<uint64_t>(total / W, UINT32_MAX))))));

    AtlasTree tree;
    int shrinks = 0;
    // Each failed attempt doubles the smaller side, or the height when both are equal: 512 x 512
    // goes to 512 x 1024, then to 1024 x 1024. The tree is rebuilt from nothing each time, since
    // its root has the atlas size.
    while (true)
    {
        tree.Reset(static_cast<float>(W), static_cast<float>(H));
        bool all = true;
        for (size_t index : order)
        {
            Item& item = items[index];
            item.node = tree.Insert(mode != kBlockNone, static_cast<float>(item.width), static_cast<float>(item.height),
                                    static_cast<float>(padding));
            if (item.node < 0)
            {
                all = false;
                break;
            }
        }
        if (all)
            break;
        if (W == maxSize && H == maxSize)
        {
            // At the maximum size the items shrink instead, 100 to 75 to 56. Items with a side
            // under 5 keep their size. Scaled items can no longer be copied as blocks, hence the
            // change of mode, which also drops the alignment for the next attempt.
            for (Item& item : items)
                if (item.width >= 5 && item.height >= 5)
                {
                    item.width = item.width * 3 / 4;
                    item.height = item.height * 3 / 4;
                }
            mode = kBlockNone;
            ++shrinks;
        }
        // Growth stops at the maximum even when it is no power of two.
        else if (W == maxSize)
            H = std::min(H * 2, maxSize);
        else if (H == maxSize)
            W = std::min(W * 2, maxSize);
        else if (W < H)
            W = std::min(W * 2, maxSize);
        else
            H = std::min(H * 2, maxSize);
        // Gives up after 100 shrinks, before the rectangles or the atlas have been touched.
        if (shrinks >= 100)
            return false;
    }

    rects.assign(items.size(), Rectf());
    for (const Item& item : items)
    {
        const AtlasTree::Node& node = tree.GetNode(item.node);
        const float x = node.x, y = node.y;
        const float fw = static_cast<float>(W), fh = static_cast<float>(H);
        // The region covers the item without its padding: 64 pixels at x = 128 in an atlas 256
        // wide give x = 0.5 and width 0.25.
        rects[item.input] = Rectf(x / fw, y / fh, (static_cast<float>(item.width) + x) / fw - x / fw,
                                  (static_cast<float>(item.height) + y) / fh - y / fh);
    }

    const GraphicsCaps& caps = GetGraphicsCaps();
    int format = kTexFormatARGB32;
    if (mode == kBlockDXT1)
        format = kTexFormatDXT1;
    else if (mode == kBlockDXT5)
        format = kTexFormatDXT5;
    else if (all16 && caps.textureFormatSupported[kTexFormatARGB4444])
        format = kTexFormatARGB4444;
    else if (all16 && caps.textureFormatSupported[kTexFormatRGBA4444])
        format = kTexFormatRGBA4444;
    // The new bytes are cleared right after: no 0xCD fill first.
    if (!atlas.InitTexture(W, H, format, (anyMips ? Texture2D::kMipMapFlag : 0) | Texture2D::kDontInitialiseFlag, 1))
    {
        ORVEX_LOG_ERROR("Unable to init atlas texture");
        return false;
    }
    atlas.UnshareTextureData();
    SharedTextureData* data = atlas.GetTextureData();
    if (data == nullptr)
    {
        ORVEX_LOG_ERROR("Unable to init atlas texture");
        return false;
    }
    // Padding and unused space that no copy reaches keep these zeros.
    std::memset(data->GetData(), 0, data->GetDataSize());

    if (mode != kBlockNone)
    {
        for (size_t index : order)
            CopyBlocks(atlas, items[index], tree.GetNode(items[index].node), format);
        return true;
    }
    PixelImage scratch;
    for (size_t index : order)
    {
        const Item& item = items[index];
        Texture2D& texture = *item.texture;
        const AtlasTree::Node& node = tree.GetNode(item.node);
        // Only levels that both textures have are blitted.
        const int levels = std::min(atlas.CountMipmaps(), texture.CountMipmaps());
        if (levels <= 0)
            continue;
        int u = item.width, v = item.height;
        int x = static_cast<int>(node.x), y = static_cast<int>(node.y);
        int J = std::max(1, std::min(u, static_cast<int>(node.width) - padding));
        int I = std::max(1, std::min(v, static_cast<int>(node.height) - padding));
        for (int k = 0; k < levels; ++k)
        {
            ImageRef atlasLevel;
            if (atlas.GetWritableImage(atlasLevel, 0, k))
            {
                ImageRef region = atlasLevel.ClipImage(x, y, J, I);
                ImageRef level;
                // The level is blitted directly when it can be viewed as an image, unscaled if the
                // sizes agree. Otherwise its pixels are extracted into the scratch image first.
                if (texture.GetWritableImage(level, 0, k))
                    region.BlitImage(level, level.GetWidth() == J && level.GetHeight() == I ? ImageBlitMode::Copy
                                                                                           : ImageBlitMode::BilinearScale);
                else
                {
                    scratch.SetImage(u, v, kTexFormatRGBA32, false);
                    if (texture.ExtractImage(scratch))
                        region.BlitImage(scratch, u == J && v == I ? ImageBlitMode::Copy : ImageBlitMode::BilinearScale);
                }
            }
            if (k == levels - 1)
                break;
            I /= 2;
            J /= 2;
            x /= 2;
            y /= 2;
            // The scratch size stays at least 1 x 1, however many levels follow.
            u = std::max(1, u / 2);
            v = std::max(1, v / 2);
        }
    }
    return true;
}

// A compressed atlas keeps the mip levels that CopyBlocks wrote; other atlases get theirs rebuilt
// before the upload.
void ApplyAtlas(Texture2D& atlas)
{
    if (atlas.GetTextureData() == nullptr || !IsCompressedTextureFormat(atlas.GetTextureFormat()))
        atlas.RebuildMipMap();
    atlas.OnAfterLoad(0);
}

// Maps inputs to distinct textures, packs those, then spreads the rectangles back. Inputs A, null,
// B, A give the distinct list A, B and the indices 0, -1, 1, 0. The rects array needs room for
// count entries. When packing fails, the entries of non-null inputs are left as they were.
bool PackTextures(Texture2D& atlas, int maxAtlasSize, int count, Texture2D* const* textures, Rectf* rects,
                  int padding, bool upload)
{
    const int maxSize = std::min(maxAtlasSize, GetGraphicsCaps().maxTextureSize);
    std::vector<Texture2D*> distinct;
    std::unordered_map<const Texture2D*, int> indexOf;
    std::vector<int> which(static_cast<size_t>(std::max(count, 0)), -1);
    for (int i = 0; i < count; ++i)
    {
        Texture2D* texture = textures[i];
        if (texture == nullptr)
        {
            rects[i] = Rectf(0, 0, 0, 0);
            continue;
        }
        // The index is the list's size before the push, so it matches the slot the texture is
        // about to get. For a duplicate, emplace returns the earlier entry instead.
        const auto [at, added] = indexOf.emplace(texture, static_cast<int>(distinct.size()));
        if (added)
            distinct.push_back(texture);
        which[static_cast<size_t>(i)] = at->second;
    }
    // With nothing but null inputs no atlas is built, yet the call still succeeds.
    if (!distinct.empty())
    {
        std::vector<Rectf> distinctRects;
        if (!BuildAtlas(atlas, maxSize, distinct, distinctRects, padding))
            return false;
        for (int i = 0; i < count; ++i)
            if (which[static_cast<size_t>(i)] >= 0)
                rects[i] = distinctRects[static_cast<size_t>(which[static_cast<size_t>(i)])];
    }
    if (upload)
        ApplyAtlas(atlas);
    return true;
}
