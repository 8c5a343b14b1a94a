// Trains the detector's built-in vocabulary and writes it as a C++ source:
// keypoint descriptors of seeded drawn textures (three pyramid levels each,
// and turned copies), clustered by seeded 8-way k-means into a complete tree
// of 585 nodes in pre-order (the root, 8, 64 and 512 bottom nodes) whose
// bottom nodes hold 8 words each: a "SEARCHU" stream of 208,339 bytes.
// With --blurd it trains the BlurD worker's tree instead: BlurD descriptors
// (128 values) of the same drawn textures, 73 nodes (the root, 8 and 64
// bottom nodes) over 512 words, written as the tree file (by default
// "ukmeans-tree-blurd.ukm" in the kit's data folder).
//
//   vocabulary-builder <out.cpp> [<out.bin>]
//   vocabulary-builder --blurd [<out.ukm>]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/UnrecordedLocalWork.h"
#include "Tracking/Image/BlurDDetector.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "tools/VocabularyBuilder/SearchuWriter.h"
#include "tools/VocabularyBuilder/TrainingTextures.h"

namespace
{
constexpr int kBranching = 8;
constexpr int kNodeLevels = 4;  // root, 8, 64, 512 bottom nodes
constexpr int kBlurDNodeLevels = 3;  // root, 8, 64 bottom nodes
constexpr int kDims = 36;
constexpr int kBlurDDims = 128;

template<int Dims>
using VectorOf = std::array<float, Dims>;
using Vector = VectorOf<kDims>;

template<int Dims>
VectorOf<Dims> Normalised(const int8_t* d)
{
    VectorOf<Dims> v;
    float sum = 0.0f;
    for (int i = 0; i < Dims; ++i)
        sum += static_cast<float>(d[i]) * d[i];
    const float inv = sum > 0.0f ? 1.0f / std::sqrt(sum) : 1.0f;
    for (int i = 0; i < Dims; ++i)
        v[i] = d[i] * inv;
    return v;
}

template<int Dims>
float Squared(const VectorOf<Dims>& a, const VectorOf<Dims>& b)
{
    float s = 0.0f;
    for (int i = 0; i < Dims; ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return s;
}

// Descriptors of drawn textures: the frame extraction over three levels.
std::vector<Vector> TrainingDescriptors()
{
    VRIX::DetectionKeypointExtractor extractor;
    extractor.buildTables();
    std::vector<Vector> out;
    for (uint32_t seed = 1; out.size() < 60000 && seed < 400; ++seed)
    {
        const int32_t w = 320, h = 240;
        std::vector<uint8_t> pixels = orvex::training::DrawTexture(w, h, seed);
        if (seed % 3 == 0)
            pixels = orvex::training::RotateTexture(pixels, w, h, 0.1 * seed, 1.0 + 0.05 * (seed % 5), 3, seed);
        VRIX::ImageBuffer level0, level1, level2;
        if (!level0.resize({w, h}, 16, true))
            break;
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(level0.row(y), pixels.data() + static_cast<size_t>(y) * w, static_cast<size_t>(w));
        level0.downsampleBy2(level1);
        level1.downsampleBy2(level2);
        VRIX::KitVector<VRIX::FrameKeypoint> keypoints;
        extractor.extractFrameKeypoints(&level0, &level1, &level2, nullptr, keypoints, nullptr);
        for (const VRIX::FrameKeypoint& k : keypoints)
            out.push_back(Normalised<kDims>(k.descriptor));
    }
    return out;
}

// BlurD descriptors of the same drawn textures (turned copies among them),
// at most 400 per texture.
std::vector<VectorOf<kBlurDDims>> BlurDTrainingDescriptors()
{
    std::vector<VectorOf<kBlurDDims>> out;
    std::vector<VRIX::BlurDKeypoint> keypoints(400);
    for (uint32_t seed = 1; out.size() < 20000 && seed < 400; ++seed)
    {
        const int32_t w = 320, h = 240;
        std::vector<uint8_t> pixels = orvex::training::DrawTexture(w, h, seed);
        if (seed % 3 == 0)
            pixels = orvex::training::RotateTexture(pixels, w, h, 0.1 * seed, 1.0 + 0.05 * (seed % 5), 3, seed);
        int32_t count = 0;
        if (VRIX::detectBlurDKeypoints(pixels.data(), w, h, w, keypoints.data(), int32_t(keypoints.size()), &count) != 1)
            continue;
        for (int32_t i = 0; i < count; ++i)
            out.push_back(Normalised<kBlurDDims>(reinterpret_cast<const int8_t*>(keypoints[size_t(i)].descriptor)));
    }
    return out;
}

struct Random
{
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
};

// k-means++ seeding and 12 Lloyd steps over the points; every centre keeps
// at least one point (an empty cluster takes the point farthest from its
// centre). With fewer points than centres the points are repeated.
template<int Dims>
std::vector<VectorOf<Dims>> KMeans(const std::vector<const VectorOf<Dims>*>& points, Random& random,
                                   std::vector<std::vector<const VectorOf<Dims>*>>& clusters)
{
    using Vector = VectorOf<Dims>;
    std::vector<Vector> centres(kBranching);
    clusters.assign(kBranching, {});
    if (points.empty())
    {
        for (Vector& c : centres)
            c.fill(1.0f / std::sqrt(float(Dims)));
        return centres;
    }
    std::vector<float> nearest(points.size(), 1e30f);
    centres[0] = *points[random.next() % points.size()];
    for (int k = 1; k < kBranching; ++k)
    {
        double total = 0.0;
        for (size_t i = 0; i < points.size(); ++i)
        {
            nearest[i] = std::min(nearest[i], Squared<Dims>(*points[i], centres[k - 1]));
            total += nearest[i];
        }
        double pick = total * (random.next() / 4294967296.0);
        size_t chosen = 0;
        for (; chosen + 1 < points.size() && pick > nearest[chosen]; ++chosen)
            pick -= nearest[chosen];
        centres[k] = *points[chosen];
    }
    std::vector<int> label(points.size(), 0);
    for (int iteration = 0; iteration < 12; ++iteration)
    {
        for (size_t i = 0; i < points.size(); ++i)
        {
            float best = 1e30f;
            for (int k = 0; k < kBranching; ++k)
            {
                const float d = Squared<Dims>(*points[i], centres[k]);
                if (d < best)
                    best = d, label[i] = k;
            }
        }
        std::vector<Vector> sums(kBranching);
        std::vector<int> counts(kBranching, 0);
        for (Vector& s : sums)
            s.fill(0.0f);
        for (size_t i = 0; i < points.size(); ++i)
        {
            for (int d = 0; d < Dims; ++d)
                sums[label[i]][d] += (*points[i])[d];
            ++counts[label[i]];
        }
        for (int k = 0; k < kBranching; ++k)
        {
            if (counts[k] == 0)
            {
                size_t far = 0;
                float farthest = -1.0f;
                for (size_t i = 0; i < points.size(); ++i)
                {
                    const float d = Squared<Dims>(*points[i], centres[label[i]]);
                    if (d > farthest)
                        farthest = d, far = i;
                }
                centres[k] = *points[far];
                continue;
            }
            for (int d = 0; d < Dims; ++d)
                centres[k][d] = sums[k][d] / counts[k];
        }
    }
    for (size_t i = 0; i < points.size(); ++i)
        clusters[label[i]].push_back(points[i]);
    return centres;
}

// A centre as a descriptor (scaled so its largest component is 127) and the
// mean squared unit distance of its points as its radius.
template<int Dims, class Entry>
void Record(Entry& entry, const VectorOf<Dims>& centre, const std::vector<const VectorOf<Dims>*>& members)
{
    // The detector's 36 values in the record's own array, longer ones wide.
    if (Dims != kDims)
        entry.wide.assign(Dims, 0);
    int8_t* descriptor = Dims == kDims ? entry.descriptor.v : entry.wide.data();
    float& radius = entry.radius;
    float largest = 0.0f;
    for (float v : centre)
        largest = std::max(largest, std::fabs(v));
    for (int d = 0; d < Dims; ++d)
        descriptor[d] = static_cast<int8_t>(std::lround(largest > 0.0f ? centre[d] * 127.0f / largest : 1.0f));
    const VectorOf<Dims> unit = Normalised<Dims>(descriptor);
    double spread = 0.0;
    for (const VectorOf<Dims>* m : members)
        spread += Squared<Dims>(*m, unit);
    radius = members.empty() ? 0.05f : static_cast<float>(spread / members.size());
}

// Pre-order: a node's record, then its subtrees; bottom nodes own 8 words.
template<int Dims>
void BuildNode(orvex::training::SearchuStream& built, const VectorOf<Dims>& centre,
               const std::vector<const VectorOf<Dims>*>& members, int level, int levels, Random& random)
{
    std::vector<std::vector<const VectorOf<Dims>*>> clusters;
    const std::vector<VectorOf<Dims>> children = KMeans<Dims>(members, random, clusters);
    const size_t index = built.nodes.size();
    built.nodes.emplace_back();
    Record<Dims>(built.nodes[index], centre, members);
    const bool bottom = level + 1 == levels;
    if (bottom)
    {
        for (int k = 0; k < kBranching; ++k)
        {
            built.nodes[index].children.push_back(orvex::training::kWordReference |
                                                  static_cast<int32_t>(built.words.size()));
            built.words.emplace_back();
            Record<Dims>(built.words.back(), children[k], clusters[k]);
        }
        return;
    }
    for (int k = 0; k < kBranching; ++k)
    {
        built.nodes[index].children.push_back(static_cast<int32_t>(built.nodes.size()));
        BuildNode<Dims>(built, children[k], clusters[k], level + 1, levels, random);
    }
}
}

// The BlurD tree file: false when it cannot be written whole.
int WriteBlurDTree(const char* given)
{
    const std::vector<VectorOf<kBlurDDims>> descriptors = BlurDTrainingDescriptors();
    std::vector<const VectorOf<kBlurDDims>*> all;
    VectorOf<kBlurDDims> mean{};
    for (const VectorOf<kBlurDDims>& v : descriptors)
    {
        all.push_back(&v);
        for (int d = 0; d < kBlurDDims; ++d)
            mean[d] += v[d] / static_cast<float>(descriptors.size());
    }
    Random random{20270103};
    orvex::training::SearchuStream built;
    built.descriptorLength = kBlurDDims;
    BuildNode<kBlurDDims>(built, mean, all, 0, kBlurDNodeLevels, random);
    const std::vector<uint8_t> bytes = orvex::training::WriteSearchu(built);
    std::string path;
    if (given != nullptr)
        path = given;
    else
    {
        // The kit's data folder, where the worker's default tree file name
        // is looked up after the resources.
        const char* caches = GetCachesPath();
        if (caches == nullptr || *caches == 0)
            return 1;
        path = std::string(caches) + "/VRIX";
        std::error_code error;
        std::filesystem::create_directories(path, error);
        path += "/ukmeans-tree-blurd.ukm";
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
        return 1;
    std::printf("BlurD tree: %zu descriptors, %zu nodes, %zu words, %zu bytes: %s\n", descriptors.size(),
                built.nodes.size(), built.words.size(), bytes.size(), path.c_str());
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: vocabulary-builder <out.cpp> [<out.bin>] | --blurd [<out.ukm>]\n");
        return 2;
    }
    // One thread does all of it: under ThreadSanitizer its accesses need no record.
    const orvex::UnrecordedLocalWork unrecorded;
    if (std::strcmp(argv[1], "--blurd") == 0)
        return WriteBlurDTree(argc > 2 ? argv[2] : nullptr);
    const std::vector<Vector> descriptors = TrainingDescriptors();
    std::vector<const Vector*> all;
    Vector mean{};
    for (const Vector& v : descriptors)
    {
        all.push_back(&v);
        for (int d = 0; d < kDims; ++d)
            mean[d] += v[d] / static_cast<float>(descriptors.size());
    }
    Random random{20261217};
    orvex::training::SearchuStream built;  // format 9, version 4, 36 values, 8 children
    BuildNode<kDims>(built, mean, all, 0, kNodeLevels, random);
    const std::vector<uint8_t> bytes = orvex::training::WriteSearchu(built);

    std::string text = "// Generated by tools/VocabularyBuilder: the detector's built-in vocabulary.\n"
                       "#include \"Tracking/ImageTargets/BuiltInVocabulary.h\"\n\nnamespace VRIX\n{\nnamespace\n{\n"
                       "alignas(16) const uint8_t kBytes[" + std::to_string(bytes.size()) + "] = {\n";
    char item[8];
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        std::snprintf(item, sizeof item, "%u,", bytes[i]);
        text += item;
        if (i % 32 == 31)
            text += '\n';
    }
    text += "};\n}\n\nconst uint8_t* BuiltInVocabulary()\n{\n    return kBytes;\n}\n\nuint64_t BuiltInVocabularySize()\n{\n"
            "    return sizeof kBytes;\n}\n}\n";
    FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0)
        return 1;
    if (argc > 2)
    {
        FILE* bin = std::fopen(argv[2], "wb");
        if (bin == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), bin) != bytes.size() ||
            std::fclose(bin) != 0)
            return 1;
    }
    std::printf("vocabulary: %zu descriptors, %zu nodes, %zu words, %zu bytes\n", descriptors.size(), built.nodes.size(),
                built.words.size(), bytes.size());
    return 0;
}
