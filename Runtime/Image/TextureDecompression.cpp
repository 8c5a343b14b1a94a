#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "Runtime/Image/ImageRef.h"

// CPU decoders of the block formats a device may be unable to sample. Both
// read at most CalculateImageSize bytes of the level: a level of a texture's
// chain can be stored shorter than its whole blocks (an ETC2 6x6 level holds
// 18 bytes, not four 8-byte blocks), and blocks past the bytes decode as if
// they were all zero.

namespace
{
inline uint8_t ClampByte(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

uint64_t ReadBigEndian64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

uint32_t ReadLittleEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The 8 bytes of block `index`, or a zero block when they lie past `limit`.
const uint8_t* BlockAt(const uint8_t* source, uint64_t index, uint64_t stride, uint64_t blockBytes, uint64_t limit)
{
    static const uint8_t kZero[16] = {};
    const uint64_t begin = index * stride;
    return begin + blockBytes <= limit ? source + begin : kZero;
}

// ---- ETC2

const int kEtcModifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
const int kEtcDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};
const int kEacModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

struct Texel
{
    uint8_t r, g, b, a;
};

inline int Extend4(int v)
{
    return (v << 4) | v;
}
inline int Extend5(int v)
{
    return (v << 3) | (v >> 2);
}
inline int Extend6(int v)
{
    return (v << 2) | (v >> 4);
}
inline int Extend7(int v)
{
    return (v << 1) | (v >> 6);
}
inline uint32_t Bits(uint64_t word, int low, int count)
{
    return static_cast<uint32_t>((word >> low) & ((1u << count) - 1));
}
inline int SignExtend3(uint32_t v)
{
    return v >= 4 ? static_cast<int>(v) - 8 : static_cast<int>(v);
}

// Texels of one colour block, indexed [y * 4 + x]. punchThrough is the
// RGBA1 format: bit 33 is then the opaque flag, not the differential flag.
void DecodeEtc2Colour(uint64_t block, bool punchThrough, Texel out[16])
{
    const bool differential = punchThrough || Bits(block, 33, 1) != 0;
    const bool opaque = !punchThrough || Bits(block, 33, 1) != 0;
    // Pixel index of texel (x, y): most significant bit at 16 + x*4 + y.
    auto index = [block](int x, int y) {
        const int bit = x * 4 + y;
        return static_cast<int>((Bits(block, 16 + bit, 1) << 1) | Bits(block, bit, 1));
    };
    auto paint = [&](const int colours[4][3]) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                const int i = index(x, y);
                Texel& t = out[y * 4 + x];
                if (!opaque && i == 2)
                    t = Texel{0, 0, 0, 0};
                else
                    t = Texel{ClampByte(colours[i][0]), ClampByte(colours[i][1]), ClampByte(colours[i][2]), 255};
            }
    };

    int base[2][3];
    if (!differential)
    {
        for (int c = 0; c < 3; ++c)
        {
            base[0][c] = Extend4(static_cast<int>(Bits(block, 60 - c * 8, 4)));
            base[1][c] = Extend4(static_cast<int>(Bits(block, 56 - c * 8, 4)));
        }
    }
    else
    {
        int first[3], second[3];
        for (int c = 0; c < 3; ++c)
        {
            first[c] = static_cast<int>(Bits(block, 59 - c * 8, 5));
            second[c] = first[c] + SignExtend3(Bits(block, 56 - c * 8, 3));
        }
        if (second[0] < 0 || second[0] > 31)
        {
            // T mode.
            const int c1[3] = {Extend4(static_cast<int>((Bits(block, 59, 2) << 2) | Bits(block, 56, 2))),
                               Extend4(static_cast<int>(Bits(block, 52, 4))),
                               Extend4(static_cast<int>(Bits(block, 48, 4)))};
            const int c2[3] = {Extend4(static_cast<int>(Bits(block, 44, 4))),
                               Extend4(static_cast<int>(Bits(block, 40, 4))),
                               Extend4(static_cast<int>(Bits(block, 36, 4)))};
            const int d = kEtcDistances[(Bits(block, 34, 2) << 1) | Bits(block, 32, 1)];
            const int colours[4][3] = {{c1[0], c1[1], c1[2]},
                                       {c2[0] + d, c2[1] + d, c2[2] + d},
                                       {c2[0], c2[1], c2[2]},
                                       {c2[0] - d, c2[1] - d, c2[2] - d}};
            paint(colours);
            return;
        }
        if (second[1] < 0 || second[1] > 31)
        {
            // H mode.
            const int r1 = static_cast<int>(Bits(block, 59, 4));
            const int g1 = static_cast<int>((Bits(block, 56, 3) << 1) | Bits(block, 52, 1));
            const int b1 = static_cast<int>((Bits(block, 51, 1) << 3) | Bits(block, 47, 3));
            const int r2 = static_cast<int>(Bits(block, 43, 4));
            const int g2 = static_cast<int>(Bits(block, 39, 4));
            const int b2 = static_cast<int>(Bits(block, 35, 4));
            const int order = ((r1 << 8) | (g1 << 4) | b1) >= ((r2 << 8) | (g2 << 4) | b2) ? 1 : 0;
            const int d = kEtcDistances[(Bits(block, 34, 1) << 2) | (Bits(block, 32, 1) << 1) | order];
            const int c1[3] = {Extend4(r1), Extend4(g1), Extend4(b1)};
            const int c2[3] = {Extend4(r2), Extend4(g2), Extend4(b2)};
            const int colours[4][3] = {{c1[0] + d, c1[1] + d, c1[2] + d},
                                       {c1[0] - d, c1[1] - d, c1[2] - d},
                                       {c2[0] + d, c2[1] + d, c2[2] + d},
                                       {c2[0] - d, c2[1] - d, c2[2] - d}};
            paint(colours);
            return;
        }
        if (second[2] < 0 || second[2] > 31)
        {
            // Planar mode: always opaque.
            const int o[3] = {Extend6(static_cast<int>(Bits(block, 57, 6))),
                              Extend7(static_cast<int>((Bits(block, 56, 1) << 6) | Bits(block, 49, 6))),
                              Extend6(static_cast<int>((Bits(block, 48, 1) << 5) | (Bits(block, 43, 2) << 3) |
                                                       Bits(block, 39, 3)))};
            const int h[3] = {Extend6(static_cast<int>((Bits(block, 34, 5) << 1) | Bits(block, 32, 1))),
                              Extend7(static_cast<int>(Bits(block, 25, 7))), Extend6(static_cast<int>(Bits(block, 19, 6)))};
            const int v[3] = {Extend6(static_cast<int>(Bits(block, 13, 6))), Extend7(static_cast<int>(Bits(block, 6, 7))),
                              Extend6(static_cast<int>(Bits(block, 0, 6)))};
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                {
                    uint8_t c[3];
                    for (int k = 0; k < 3; ++k)
                        c[k] = ClampByte((x * (h[k] - o[k]) + y * (v[k] - o[k]) + 4 * o[k] + 2) >> 2);
                    out[y * 4 + x] = Texel{c[0], c[1], c[2], 255};
                }
            return;
        }
        for (int c = 0; c < 3; ++c)
        {
            base[0][c] = Extend5(first[c]);
            base[1][c] = Extend5(second[c]);
        }
    }

    // Individual or differential: two sub-blocks, side by side or (flipped)
    // one above the other, each with its own modifier table.
    const bool flip = Bits(block, 32, 1) != 0;
    const int table[2] = {static_cast<int>(Bits(block, 37, 3)), static_cast<int>(Bits(block, 34, 3))};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const int sub = flip ? (y >= 2 ? 1 : 0) : (x >= 2 ? 1 : 0);
            const int i = index(x, y);
            Texel& t = out[y * 4 + x];
            if (!opaque && i == 2)
            {
                t = Texel{0, 0, 0, 0};
                continue;
            }
            // Index 0 and 2 add the small modifier, 1 and 3 the large;
            // 2 and 3 negate. Without the opaque bit index 0 adds nothing.
            int modifier = kEtcModifiers[table[sub]][i & 1];
            if (i >= 2)
                modifier = -modifier;
            if (!opaque && i == 0)
                modifier = 0;
            t = Texel{ClampByte(base[sub][0] + modifier), ClampByte(base[sub][1] + modifier),
                      ClampByte(base[sub][2] + modifier), 255};
        }
}

void DecodeEacAlpha(uint64_t block, Texel texels[16])
{
    const int base = static_cast<int>(Bits(block, 56, 8));
    const int multiplier = static_cast<int>(Bits(block, 52, 4));
    const int* modifiers = kEacModifiers[Bits(block, 48, 4)];
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
        {
            const int i = static_cast<int>(Bits(block, 45 - 3 * (x * 4 + y), 3));
            texels[y * 4 + x].a = ClampByte(base + modifiers[i] * multiplier);
        }
}

void DecompressEtc2(int format, int width, int height, const uint8_t* source, int destinationWidth,
                    int destinationHeight, uint8_t* destination)
{
    const uint64_t limit = CalculateImageSize(width, height, format);
    const int across = (width + 3) / 4;
    const int down = (height + 3) / 4;
    const uint64_t stride = format == kTexFormatETC2_RGBA8 ? 16 : 8;
    Texel texels[16];
    for (int by = 0; by < down; ++by)
        for (int bx = 0; bx < across; ++bx)
        {
            const uint8_t* block = BlockAt(source, static_cast<uint64_t>(by) * across + bx, stride, stride, limit);
            if (format == kTexFormatETC2_RGBA8)
            {
                DecodeEtc2Colour(ReadBigEndian64(block + 8), false, texels);
                DecodeEacAlpha(ReadBigEndian64(block), texels);
            }
            else
                DecodeEtc2Colour(ReadBigEndian64(block), format == kTexFormatETC2_RGBA1, texels);
            for (int y = 0; y < 4; ++y)
            {
                const int ty = by * 4 + y;
                if (ty >= destinationHeight)
                    break;
                for (int x = 0; x < 4; ++x)
                {
                    const int tx = bx * 4 + x;
                    if (tx >= destinationWidth)
                        break;
                    std::memcpy(destination + (static_cast<size_t>(ty) * destinationWidth + tx) * 4, &texels[y * 4 + x],
                                4);
                }
            }
        }
}

// ---- PVRTC

struct PvrColour
{
    int r, g, b, a;  // 5 bits each
};

inline int Widen3To5(int v)
{
    return (v << 2) | (v >> 1);
}
inline int Widen4To5(int v)
{
    return (v << 1) | (v >> 3);
}

// Colour A (bits 1-15 of the colour word) or B (bits 16-31), each with its
// opacity flag on top: RGB 555 (A's blue has 4 bits) when set, else ARGB 3444
// (A's blue has 3 bits).
PvrColour UnpackColour(uint32_t word, bool colourB)
{
    const uint32_t bits = colourB ? (word >> 16) : (word & 0xFFFF);
    PvrColour c;
    if (bits & 0x8000)
    {
        c.r = static_cast<int>((bits >> 10) & 31);
        c.g = static_cast<int>((bits >> 5) & 31);
        c.b = colourB ? static_cast<int>(bits & 31) : Widen4To5(static_cast<int>((bits >> 1) & 15));
        c.a = 31;
    }
    else
    {
        c.a = Widen3To5(static_cast<int>((bits >> 12) & 7));
        c.r = Widen4To5(static_cast<int>((bits >> 8) & 15));
        c.g = Widen4To5(static_cast<int>((bits >> 4) & 15));
        c.b = colourB ? Widen4To5(static_cast<int>(bits & 15)) : Widen3To5(static_cast<int>((bits >> 1) & 7));
    }
    return c;
}

// One block in grid order, its colours unpacked: the decoder reads each
// block's neighbourhood for every texel, so the twiddled order and the colour
// layouts are undone once per level.
struct PvrBlock
{
    uint32_t modulation;
    uint8_t modeFlag;
    uint8_t a[4];  // 5-bit r, g, b, a of colour A
    uint8_t b[4];
};

struct PvrtcLevel
{
    std::vector<PvrBlock> blocks;  // by * across + bx
    int across, down;              // block grid
    int blockWidth;                // 8 (2 bits per texel) or 4

    void Load(const uint8_t* source, uint64_t limit)
    {
        const int smaller = std::min(across, down);
        int twiddleBits = 0;
        while ((1 << twiddleBits) < smaller)
            ++twiddleBits;
        const bool acrossIsLarger = across > down;
        blocks.resize(static_cast<size_t>(across) * static_cast<size_t>(down));
        for (int by = 0; by < down; ++by)
            for (int bx = 0; bx < across; ++bx)
            {
                uint64_t index = 0;
                for (int i = 0; i < twiddleBits; ++i)
                {
                    index |= static_cast<uint64_t>((by >> i) & 1) << (2 * i);
                    index |= static_cast<uint64_t>((bx >> i) & 1) << (2 * i + 1);
                }
                index |= static_cast<uint64_t>((acrossIsLarger ? bx : by) >> twiddleBits) << (2 * twiddleBits);
                const uint8_t* block = BlockAt(source, index, 8, 8, limit);
                const uint32_t colours = ReadLittleEndian32(block + 4);
                PvrBlock& out = blocks[static_cast<size_t>(by) * across + bx];
                out.modulation = ReadLittleEndian32(block);
                out.modeFlag = static_cast<uint8_t>(colours & 1);
                const PvrColour ca = UnpackColour(colours, false), cb = UnpackColour(colours, true);
                out.a[0] = static_cast<uint8_t>(ca.r), out.a[1] = static_cast<uint8_t>(ca.g);
                out.a[2] = static_cast<uint8_t>(ca.b), out.a[3] = static_cast<uint8_t>(ca.a);
                out.b[0] = static_cast<uint8_t>(cb.r), out.b[1] = static_cast<uint8_t>(cb.g);
                out.b[2] = static_cast<uint8_t>(cb.b), out.b[3] = static_cast<uint8_t>(cb.a);
            }
    }

    // The block at grid position (bx, by), wrapping past each edge (a side
    // that is no multiple of the block reaches beyond the grid).
    const PvrBlock& Block(int bx, int by) const
    {
        if (bx < 0 || bx >= across)
            bx = (bx % across + across) % across;
        if (by < 0 || by >= down)
            by = (by % down + down) % down;
        return blocks[static_cast<size_t>(by) * across + bx];
    }

    // Weight (0-8) of a texel whose modulation the 2-bit format stores, or
    // of any texel of the 4-bit formats; `punch` reports punch-through index 2.
    int StoredWeight(int tx, int ty, bool* punch) const
    {
        // Texel positions here are never negative: shifts, not divisions by
        // a width the compiler cannot see.
        const int bx = tx >> (blockWidth == 4 ? 2 : 3), by = ty >> 2;
        const PvrBlock& block = Block(bx, by);
        const uint32_t modulation = block.modulation;
        const bool modeFlag = block.modeFlag != 0;
        const int x = tx - bx * blockWidth, y = ty - by * 4;
        static const int kStandard[4] = {0, 3, 5, 8};
        if (blockWidth == 4)
        {
            const int i = static_cast<int>((modulation >> (2 * (y * 4 + x))) & 3);
            static const int kPunch[4] = {0, 4, 4, 8};
            if (punch != nullptr)
                *punch = modeFlag && i == 2;
            return modeFlag ? kPunch[i] : kStandard[i];
        }
        if (!modeFlag)
            return ((modulation >> (y * 8 + x)) & 1) != 0 ? 8 : 0;
        // Checkerboard: 2 bits for each texel with x + y even, in raster
        // order; the first texel's low bit (and, in the one-axis modes, the
        // eleventh's) carries the interpolation mode and repeats its high bit.
        uint32_t bits = modulation;
        if (bits & 1)
            bits = (bits & ~(1u << 20)) | (((bits >> 21) & 1) << 20);
        bits = (bits & ~1u) | ((bits >> 1) & 1);
        const int slot = (y * 8 + x) / 2;
        return kStandard[(bits >> (2 * slot)) & 3];
    }

    int Weight(int tx, int ty, bool* punch) const
    {
        *punch = false;
        if (blockWidth == 4)
            return StoredWeight(tx, ty, punch);
        const PvrBlock& block = Block(tx >> 3, ty >> 2);
        if (block.modeFlag == 0 || ((tx ^ ty) & 1) == 0)
            return StoredWeight(tx, ty, nullptr);
        const int width = across * blockWidth, height = down * 4;
        auto at = [&](int x, int y) { return StoredWeight((x + width) % width, (y + height) % height, nullptr); };
        if ((block.modulation & 1) == 0)
            return (at(tx, ty - 1) + at(tx, ty + 1) + at(tx - 1, ty) + at(tx + 1, ty) + 2) / 4;
        if ((block.modulation & (1u << 20)) == 0)
            return (at(tx - 1, ty) + at(tx + 1, ty) + 1) / 2;
        return (at(tx, ty - 1) + at(tx, ty + 1) + 1) / 2;
    }
};

// The texels of a loaded level; the block width is a constant here so that
// the final scaling divides by a constant (a multiplication), not per channel.
template <int BlockWidth>
void WritePvrtcTexels(const PvrtcLevel& level, int writeWidth, int writeHeight, int destinationWidth,
                      uint8_t* destination)
{
    constexpr int footprint = BlockWidth * 4;  // weight total of the bilinear step
    // Per texel row, colours A and B of each block column already blended
    // between the two block rows around it (weights 4 - fy and fy); entry
    // k is block column k - 1, so the wrapped columns -1 and across fit.
    struct ColumnBlend
    {
        int a[4], b[4];
    };
    // Texels right of the last block centre of a side that is no multiple of
    // the block width blend columns past `across`.
    const int lastColumn = (writeWidth - 1 - BlockWidth / 2) / BlockWidth;
    const int columnCount = std::max(level.across, lastColumn + 1) + 2;
    std::vector<ColumnBlend> columns(static_cast<size_t>(columnCount));
    for (int ty = 0; ty < writeHeight; ++ty)
    {
        // Block centres sit at (bx * blockWidth + blockWidth / 2, by * 4 + 2);
        // the texel lies between the centres of blocks by0 and by0 + 1.
        const int py = ty - 2;
        const int by0 = py >= 0 ? py / 4 : (py - 3) / 4;
        const int fy = py - by0 * 4;
        for (int k = 0; k < columnCount; ++k)
        {
            const PvrBlock& top = level.Block(k - 1, by0);
            const PvrBlock& bottom = level.Block(k - 1, by0 + 1);
            for (int c = 0; c < 4; ++c)
            {
                columns[k].a[c] = top.a[c] * (4 - fy) + bottom.a[c] * fy;
                columns[k].b[c] = top.b[c] * (4 - fy) + bottom.b[c] * fy;
            }
        }
        uint8_t* row = destination + static_cast<size_t>(ty) * destinationWidth * 4;
        // Colours A and B weighted across the two block columns around the
        // texel: (BlockWidth - fx) x left + fx x right, which grows by
        // right - left from one texel to the next between the same columns.
        int a[4] = {}, b[4] = {}, da[4] = {}, db[4] = {};
        int currentColumn = INT32_MIN;
        for (int tx = 0; tx < writeWidth; ++tx)
        {
            const int px = tx - BlockWidth / 2;
            const int bx0 = px >= 0 ? px / BlockWidth : (px - BlockWidth + 1) / BlockWidth;
            if (bx0 != currentColumn)
            {
                currentColumn = bx0;
                const int fx = px - bx0 * BlockWidth;
                const ColumnBlend& left = columns[static_cast<size_t>(bx0 + 1)];
                const ColumnBlend& right = columns[static_cast<size_t>(bx0 + 2)];
                for (int c = 0; c < 4; ++c)
                {
                    a[c] = left.a[c] * (BlockWidth - fx) + right.a[c] * fx;
                    b[c] = left.b[c] * (BlockWidth - fx) + right.b[c] * fx;
                    da[c] = right.a[c] - left.a[c];
                    db[c] = right.b[c] - left.b[c];
                }
            }
            else
                for (int c = 0; c < 4; ++c)
                {
                    a[c] += da[c];
                    b[c] += db[c];
                }
            bool punch = false;
            const int m = level.Weight(tx, ty, &punch);
            uint8_t* texel = row + static_cast<size_t>(tx) * 4;
            for (int c = 0; c < 4; ++c)
            {
                // (A x 8 + (B - A) x m) >> 3 on the 5-bit channel scaled by
                // the footprint, then to 8 bits with rounding.
                const int modulated = (a[c] * 8 + (b[c] - a[c]) * m) >> 3;
                texel[c] = static_cast<uint8_t>((modulated * 255 + 31 * footprint / 2) / (31 * footprint));
            }
            if (punch)
                texel[3] = 0;
        }
    }
}

void DecompressPvrtc(int format, int width, int height, const uint8_t* source, int destinationWidth,
                     int destinationHeight, uint8_t* destination)
{
    const bool twoBits = format == kTexFormatPVRTC_RGB2 || format == kTexFormatPVRTC_RGBA2;
    PvrtcLevel level;
    level.blockWidth = twoBits ? 8 : 4;
    level.across = std::max(2, width / level.blockWidth);
    level.down = std::max(2, height / 4);
    level.Load(source, CalculateImageSize(width, height, format));

    const int writeWidth = std::min(width, destinationWidth);
    const int writeHeight = std::min(height, destinationHeight);
    if (twoBits)
        WritePvrtcTexels<8>(level, writeWidth, writeHeight, destinationWidth, destination);
    else
        WritePvrtcTexels<4>(level, writeWidth, writeHeight, destinationWidth, destination);
}
}

bool DecompressTextureBlocks(int format, int width, int height, int mipLevel, const uint8_t* source,
                             int destinationWidth, int destinationHeight, uint8_t* destination)
{
    (void)mipLevel;
    const bool pvrtc = format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatPVRTC_RGBA4;
    const bool etc2 = format >= kTexFormatETC2_RGB && format <= kTexFormatETC2_RGBA8;
    if ((!pvrtc && !etc2) || source == nullptr || destination == nullptr || width <= 0 || height <= 0 ||
        destinationWidth <= 0 || destinationHeight <= 0)
        return false;
    if (pvrtc)
        DecompressPvrtc(format, width, height, source, destinationWidth, destinationHeight, destination);
    else
        DecompressEtc2(format, width, height, source, destinationWidth, destinationHeight, destination);
    return true;
}

// ---- Single 4x4 blocks, for reading rectangles of a level

namespace
{
uint16_t ReadLittleEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The colour half of a DXT block. Interpolated colours are taken from the
// 8-bit widened end points, as the device samples them: thirds truncated,
// the mean rounded. A DXT1 block (allowThreeColours) with c0 <= c1 has the
// mean as its third colour
// and black as its fourth: DXT1 textures have no alpha here, and the device
// samples them as RGB, so that black is opaque.
void DecodeDxtColour(const uint8_t* block, bool allowThreeColours, Texel texels[16])
{
    const uint16_t c0 = ReadLittleEndian16(block);
    const uint16_t c1 = ReadLittleEndian16(block + 2);
    const uint32_t indices = ReadLittleEndian32(block + 4);
    int colours[4][4];
    const int r0 = Extend5(c0 >> 11), g0 = Extend6((c0 >> 5) & 0x3F), b0 = Extend5(c0 & 0x1F);
    const int r1 = Extend5(c1 >> 11), g1 = Extend6((c1 >> 5) & 0x3F), b1 = Extend5(c1 & 0x1F);
    colours[0][0] = r0, colours[0][1] = g0, colours[0][2] = b0, colours[0][3] = 255;
    colours[1][0] = r1, colours[1][1] = g1, colours[1][2] = b1, colours[1][3] = 255;
    if (!allowThreeColours || c0 > c1)
    {
        colours[2][0] = (2 * r0 + r1) / 3, colours[2][1] = (2 * g0 + g1) / 3, colours[2][2] = (2 * b0 + b1) / 3;
        colours[3][0] = (r0 + 2 * r1) / 3, colours[3][1] = (g0 + 2 * g1) / 3, colours[3][2] = (b0 + 2 * b1) / 3;
        colours[2][3] = colours[3][3] = 255;
    }
    else
    {
        colours[2][0] = (r0 + r1 + 1) / 2, colours[2][1] = (g0 + g1 + 1) / 2, colours[2][2] = (b0 + b1 + 1) / 2;
        colours[2][3] = 255;
        colours[3][0] = colours[3][1] = colours[3][2] = 0;
        colours[3][3] = 255;
    }
    for (int i = 0; i < 16; ++i)
    {
        const int* c = colours[(indices >> (2 * i)) & 3];
        texels[i] = Texel{static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]),
                          static_cast<uint8_t>(c[3])};
    }
}

void DecodeDxt3Alpha(const uint8_t* block, Texel texels[16])
{
    for (int i = 0; i < 16; ++i)
        texels[i].a = static_cast<uint8_t>(Extend4((block[i / 2] >> (4 * (i & 1))) & 0xF));
}

void DecodeDxt5Alpha(const uint8_t* block, Texel texels[16])
{
    const int a0 = block[0];
    const int a1 = block[1];
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i)
    {
        const int code = static_cast<int>((bits >> (3 * i)) & 7);
        int a;
        if (code == 0)
            a = a0;
        else if (code == 1)
            a = a1;
        else if (a0 > a1)
            a = (a0 * (8 - code) + a1 * (code - 1)) / 7;
        else if (code < 6)
            a = (a0 * (6 - code) + a1 * (code - 1)) / 5;
        else
            a = code == 6 ? 0 : 255;
        texels[i].a = static_cast<uint8_t>(a);
    }
}

// An 11-bit EAC channel block as 8 bits: unsigned values 0..2047 to
// 0..255, signed values -1023..1023 biased to 0..255.
void DecodeEacChannel(uint64_t block, bool isSigned, uint8_t out[16])
{
    int base = static_cast<int>(Bits(block, 56, 8));
    if (isSigned)
        base = base >= 128 ? std::max(base - 256, -127) : base;
    const int multiplier = static_cast<int>(Bits(block, 52, 4));
    const int* modifiers = kEacModifiers[Bits(block, 48, 4)];
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
        {
            const int modifier = modifiers[Bits(block, 45 - 3 * (x * 4 + y), 3)];
            const int step = multiplier == 0 ? modifier : modifier * multiplier * 8;
            int value;
            if (isSigned)
            {
                value = std::clamp(base * 8 + step, -1023, 1023);
                value = ((value + 1023) * 255 + 1023) / 2046;
            }
            else
            {
                value = std::clamp(base * 8 + 4 + step, 0, 2047);
                value = (value * 255 + 1023) / 2047;
            }
            out[y * 4 + x] = static_cast<uint8_t>(value);
        }
}
}

int GetTextureBlockBytes4x4(int format)
{
    switch (format)
    {
        case kTexFormatDXT1:
        case kTexFormatETC_RGB4:
        case kTexFormatEAC_R:
        case kTexFormatEAC_R_SIGNED:
        case kTexFormatETC2_RGB:
        case kTexFormatETC2_RGBA1:
            return 8;
        case kTexFormatDXT3:
        case kTexFormatDXT5:
        case kTexFormatEAC_RG:
        case kTexFormatEAC_RG_SIGNED:
        case kTexFormatETC2_RGBA8:
            return 16;
        default:
            return 0;
    }
}

bool DecodeTextureBlock4x4(int format, const uint8_t* block, uint8_t* texels)
{
    Texel t[16];
    switch (format)
    {
        case kTexFormatDXT1:
            DecodeDxtColour(block, true, t);
            break;
        case kTexFormatDXT3:
            DecodeDxtColour(block + 8, false, t);
            DecodeDxt3Alpha(block, t);
            break;
        case kTexFormatDXT5:
            DecodeDxtColour(block + 8, false, t);
            DecodeDxt5Alpha(block, t);
            break;
        // ETC1 blocks are ETC2 blocks that never overflow the differential
        // colours; decoding them as ETC2 gives the same texels.
        case kTexFormatETC_RGB4:
        case kTexFormatETC2_RGB:
        case kTexFormatETC2_RGBA1:
            DecodeEtc2Colour(ReadBigEndian64(block), format == kTexFormatETC2_RGBA1, t);
            break;
        case kTexFormatETC2_RGBA8:
            DecodeEtc2Colour(ReadBigEndian64(block + 8), false, t);
            DecodeEacAlpha(ReadBigEndian64(block), t);
            break;
        case kTexFormatEAC_R:
        case kTexFormatEAC_R_SIGNED:
        case kTexFormatEAC_RG:
        case kTexFormatEAC_RG_SIGNED:
        {
            const bool isSigned = format == kTexFormatEAC_R_SIGNED || format == kTexFormatEAC_RG_SIGNED;
            const bool twoChannels = format == kTexFormatEAC_RG || format == kTexFormatEAC_RG_SIGNED;
            uint8_t red[16];
            uint8_t green[16] = {};
            DecodeEacChannel(ReadBigEndian64(block), isSigned, red);
            if (twoChannels)
                DecodeEacChannel(ReadBigEndian64(block + 8), isSigned, green);
            for (int i = 0; i < 16; ++i)
                t[i] = Texel{red[i], green[i], 0, 255};
            break;
        }
        default:
            return false;
    }
    std::memcpy(texels, t, sizeof(t));
    return true;
}
