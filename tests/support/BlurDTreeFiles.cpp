/*
 * Builds vocabulary trees in memory, writes them out as bytes and gathers descriptors to train
 * them on. KMeansBlurDTree() hands its input to a Builder, whose node() calls cluster() and then
 * itself, appending to one shared tree until the bottom nodes add leaves. WriteBlurDTree() lays
 * the records out in the order they were appended, so a child's number is its position among the
 * nodes or the leaves. Header values a caller has overridden are written as given, without a check
 * against the records.
 */
#include "tests/support/BlurDTreeFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "Tracking/Image/BlurDDetector.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
namespace
{
// Appends the value's bytes in the machine's own order. The argument's type fixes the width of the
// field, so a 64-bit count has to be narrowed before the call.
template<class T>
void Put(std::vector<uint8_t>& out, T value)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

using Centre = std::array<double, 128>;

double Norm(const Centre& c)
{
    double sum = 0;
    for (double v : c)
        sum += v * v;
    return std::sqrt(sum);
}

// 2 - 2 cos, as the tree measures.
double Distance(const Descriptor128& d, const Centre& c, double cNorm)
{
    double dot = 0, dd = 0;
    for (int i = 0; i < 128; ++i)
    {
        dot += d[i] * c[i];
        dd += double(d[i]) * d[i];
    }
    // A zero vector has no direction, so it gets the value of a right angle instead of a division
    // by zero. Other results run from 0 for the same direction to 4 for the opposite one.
    if (dd == 0 || cNorm == 0)
        return 2.0;
    return 2.0 - 2.0 * dot / (std::sqrt(dd) * cNorm);
}

Descriptor128 Rounded(const Centre& c)
{
    Descriptor128 d{};
    for (int i = 0; i < 128; ++i)
        d[i] = static_cast<int8_t>(std::clamp(std::lround(c[i]), -128L, 127L));
    return d;
}

// The state of one tree build. It refers to the descriptors without copying them, so they must
// outlive it, and groups are lists of indices into them. One generator serves all splits, so the
// result depends on the order in which nodes are visited.
struct Builder
{
    const std::vector<Descriptor128>& all;
    int32_t branching;
    int32_t levels;
    std::mt19937 random;
    BlurDTreeFile tree;

    // Averages raw components without normalising, as Distance() divides by the centre's length
    // anyway. An empty list gives the zero vector.
    Centre mean(const std::vector<uint32_t>& members) const
    {
        Centre c{};
        for (uint32_t m : members)
            for (int i = 0; i < 128; ++i)
                c[i] += all[m][i];
        for (double& v : c)
            v /= double(std::max<size_t>(members.size(), 1));
        return c;
    }

    // Splits members into at most branching groups in eight rounds of k-means, with no test for
    // convergence. The first k members after a shuffle are the starting centres, so none is picked
    // twice, though equal descriptors still give equal centres.
    std::vector<std::vector<uint32_t>> cluster(const std::vector<uint32_t>& members)
    {
        const size_t k = std::min<size_t>(size_t(branching), members.size());
        std::vector<uint32_t> shuffled = members;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        std::vector<Centre> centres(k);
        for (size_t c = 0; c < k; ++c)
            for (int i = 0; i < 128; ++i)
                centres[c][i] = all[shuffled[c]][i];
        std::vector<std::vector<uint32_t>> groups(k);
        for (int iteration = 0; iteration < 8; ++iteration)
        {
            for (auto& g : groups)
                g.clear();
            std::vector<double> norms(k);
            for (size_t c = 0; c < k; ++c)
                norms[c] = Norm(centres[c]);
            for (uint32_t m : members)
            {
                size_t best = 0;
                double bestDistance = 1e9;
                for (size_t c = 0; c < k; ++c)
                {
                    const double d = Distance(all[m], centres[c], norms[c]);
                    // Strictly less, so a tie goes to the lower centre; of two equal centres the
                    // second gets no members.
                    if (d < bestDistance)
                    {
                        bestDistance = d;
                        best = c;
                    }
                }
                groups[best].push_back(m);
            }
            // A group left empty keeps its old centre and may win members in the next round.
            for (size_t c = 0; c < k; ++c)
                if (!groups[c].empty())
                    centres[c] = mean(groups[c]);
        }
        // Fewer than k groups can come back, and just one when all members are equal; node()
        // relies on that to stop splitting.
        groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto& g) { return g.empty(); }),
                     groups.end());
        return groups;
    }

    // The node's number; its children built below it.
    int32_t node(const std::vector<uint32_t>& members, int32_t depth)
    {
        // The slot is taken before any child is built, so the root is node 0 and a parent's number
        // is lower than those of its child nodes.
        const int32_t index = int32_t(tree.nodes.size());
        tree.nodes.emplace_back();
        tree.nodes[size_t(index)].descriptor = Rounded(mean(members));
        const std::vector<std::vector<uint32_t>> groups = cluster(members);
        // Besides the level limit, splitting stops when few members remain or when clustering
        // could not separate them, since another level would get the same members again. With
        // branching 8 and levels 2, a large set gives at most 9 nodes and 64 leaves.
        const bool bottom = depth >= levels || members.size() <= size_t(branching) || groups.size() < 2;
        // Collected locally because the recursive calls grow tree.nodes and may move its elements;
        // a reference to this node held across them would dangle.
        std::vector<int32_t> children;
        for (const auto& group : groups)
        {
            if (bottom)
            {
                BlurDTreeLeaf leaf;
                leaf.descriptor = Rounded(mean(group));
                // The number is the count before the leaf is appended: the sixth leaf gets
                // 0x80000005.
                children.push_back(kBlurDLeafBit | int32_t(tree.leaves.size()));
                tree.leaves.push_back(leaf);
            }
            else
                children.push_back(node(group, depth + 1));
        }
        tree.nodes[size_t(index)].children = children;
        return index;
    }
};
}

std::vector<uint8_t> WriteBlurDTree(const BlurDTreeFile& tree)
{
    std::vector<uint8_t> out;
    // Padded with zeros and cut, so a magic of any length fills exactly 7 bytes and the fields
    // after it keep their offsets.
    const std::string magic = (tree.magic + std::string(7, '\0')).substr(0, 7);
    out.insert(out.end(), magic.begin(), magic.end());
    // A negative value asks for the true one. Others are cut to 32 bits, so 4294967296 is written
    // as 0.
    auto pick = [](int64_t given, uint64_t truth) { return uint32_t(given >= 0 ? uint64_t(given) : truth); };
    Put(out, tree.kind);
    Put(out, tree.version);
    Put(out, tree.descriptorLength);
    Put(out, tree.maxChildren);
    Put(out, pick(tree.nodeCount, tree.nodes.size()));
    Put(out, pick(tree.leafCount, tree.leaves.size()));
    // A node record is 128 descriptor bytes, 4 for the radius, 4 for the child count and 8 * 4 for
    // the children, 168 in all; a leaf has only descriptor and radius, 132. These sizes must
    // change together with the loops below.
    Put(out, pick(tree.nodeBytes, tree.nodes.size() * 168));
    Put(out, pick(tree.leafBytes, tree.leaves.size() * 132));
    for (const BlurDTreeNode& node : tree.nodes)
    {
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(node.descriptor.data()),
                   reinterpret_cast<const uint8_t*>(node.descriptor.data()) + 128);
        Put(out, node.radius);
        Put(out, uint32_t(node.childCount >= 0 ? uint64_t(node.childCount) : node.children.size()));
        // Eight slots are written whatever the count says. Unused ones hold 0, which is also a
        // valid node number, so only the count tells them apart; children after the eighth are
        // left out.
        for (int c = 0; c < 8; ++c)
            Put(out, c < int(node.children.size()) ? node.children[size_t(c)] : int32_t(0));
    }
    for (const BlurDTreeLeaf& leaf : tree.leaves)
    {
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(leaf.descriptor.data()),
                   reinterpret_cast<const uint8_t*>(leaf.descriptor.data()) + 128);
        Put(out, leaf.radius);
    }
    return out;
}

bool WriteBlurDTreeFile(const std::string& path, const BlurDTreeFile& tree)
{
    const std::vector<uint8_t> bytes = WriteBlurDTree(tree);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first in the expression, so the file is closed even after a short write, and a
    // failed flush at close also returns false.
    return std::fclose(file) == 0 && ok;
}

BlurDTreeFile KMeansBlurDTree(const std::vector<Descriptor128>& descriptors, int32_t branching, int32_t levels,
                              uint32_t seed)
{
    // Branching stays within the eight child slots of a node record, and is at least 2 so that a
    // split can divide its members. The braces fill Builder's fields in declaration order.
    Builder builder{descriptors, std::clamp(branching, 2, 8), std::max(levels, 1), std::mt19937(seed), {}};
    if (descriptors.empty())
        return builder.tree;
    std::vector<uint32_t> members(descriptors.size());
    for (uint32_t i = 0; i < members.size(); ++i)
        members[i] = i;
    // The root counts as level 1, so levels = 1 gives a single node with leaves straight below it.
    builder.node(members, 1);
    return builder.tree;
}

std::vector<Descriptor128> SceneTextureBlurDDescriptors(uint32_t seed, int32_t side, int32_t maxPerWindow)
{
    std::vector<Descriptor128> out;
    const SlamScene scene = SlamScene::Room(seed);
    std::vector<VRIX::BlurDKeypoint> keypoints(size_t(std::max(maxPerWindow, 1)));
    std::vector<uint8_t> window;
    for (const SlamSurface& surface : scene.surfaces())
    {
        // The window is centred and shrinks where the texture is smaller: side 192 on a 256 x 128
        // texture gives 192 x 128 starting at (32, 0).
        const int32_t w = std::min(side, surface.textureWidth), h = std::min(side, surface.textureHeight);
        if (w < 32 || h < 32)
            continue;
        const int32_t x0 = (surface.textureWidth - w) / 2, y0 = (surface.textureHeight - h) / 2;
        window.resize(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(window.data() + size_t(y) * size_t(w),
                        surface.texture.data() + size_t(y0 + y) * size_t(surface.textureWidth) + size_t(x0), size_t(w));
        int32_t count = 0;
        // A surface for which the detector does not return 1 adds nothing, and the remaining
        // surfaces are still processed.
        if (VRIX::detectBlurDKeypoints(window.data(), w, h, w, keypoints.data(), maxPerWindow, &count) != 1)
            continue;
        for (int32_t k = 0; k < count; ++k)
        {
            Descriptor128 d;
            std::memcpy(d.data(), keypoints[size_t(k)].descriptor, 128);
            out.push_back(d);
        }
    }
    return out;
}
}
