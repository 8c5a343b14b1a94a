#pragma once
// BlurD vocabulary-tree files ("SEARCHU", 128-byte descriptors) written from
// chosen records, every header field open to a wrong value; a tree made by
// hierarchical k-means over BlurD descriptors; the descriptors the BlurD
// detector finds in the SLAM scenes' textures; the tree harness's images.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::test
{
using Descriptor128 = std::array<int8_t, 128>;

struct BlurDTreeNode
{
    Descriptor128 descriptor{};
    float radius = 0.1f;
    std::vector<int32_t> children;  // top bit set: a leaf number
    int64_t childCount = -1;        // -1: children.size()
};
struct BlurDTreeLeaf
{
    Descriptor128 descriptor{};
    float radius = 0.05f;
};
constexpr int32_t kBlurDLeafBit = static_cast<int32_t>(0x80000000u);

struct BlurDTreeFile
{
    std::string magic = "SEARCHU";
    int32_t kind = 9;
    int32_t version = 4;
    int32_t descriptorLength = 128;
    int32_t maxChildren = 8;
    std::vector<BlurDTreeNode> nodes;
    std::vector<BlurDTreeLeaf> leaves;
    // Header values other than the true ones (-1: the true one).
    int64_t nodeCount = -1, leafCount = -1, nodeBytes = -1, leafBytes = -1;
};
std::vector<uint8_t> WriteBlurDTree(const BlurDTreeFile& tree);
bool WriteBlurDTreeFile(const std::string& path, const BlurDTreeFile& tree);

// Hierarchical k-means (normalised-descriptor distance, seeded start) to
// the given levels of nodes; the bottom nodes' children are leaves at their
// clusters' centres. Clusters left with fewer members than branching stop
// splitting early.
BlurDTreeFile KMeansBlurDTree(const std::vector<Descriptor128>& descriptors, int32_t branching, int32_t levels,
                              uint32_t seed);

// A 64 x 64 grey image of blobs and waves (which 0 or 1), packed rows: the
// keyframes the tree harness adds, whose descriptors its seeds cluster.
inline std::vector<uint8_t> BlurDFuzzImage(int32_t which)
{
    std::vector<uint8_t> pixels(64 * 64);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
        {
            const double u = x + 7.0 * which, v = y + 3.0 * which;
            double value = 128 + 60 * std::sin(u * 0.37) * std::cos(v * 0.29);
            for (int32_t b = 0; b < 9; ++b)
            {
                const double cx = 8 + 22 * (b % 3) + 3 * which, cy = 9 + 21 * (b / 3), r = 2.5 + b % 4;
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                value += (b % 2 == 0 ? 90 : -90) * std::exp(-d2 / (2 * r * r));
            }
            pixels[size_t(y * 64 + x)] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
        }
    return pixels;
}

// The BlurD descriptors of side x side windows of the room scene's textures
// (every surface's, from the seed), at most maxPerWindow each.
std::vector<Descriptor128> SceneTextureBlurDDescriptors(uint32_t seed, int32_t side = 192, int32_t maxPerWindow = 400);
}
