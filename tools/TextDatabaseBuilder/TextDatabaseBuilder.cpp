#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"
#include "tools/TextDatabaseBuilder/WordDecoderModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "Platform/ImagePrimitives/MorphologyFilters.h"
#include "Tracking/TextClassification/CharDecoderImpl.h"
#include "Tracking/TextDetection/Engine/TextGeometry.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/GlyphRendering.h"

namespace orvex::textdb
{
namespace
{
void PutInt(std::vector<uint8_t>& out, int32_t v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

void PutFloats(std::vector<uint8_t>& out, const std::vector<float>& v)
{
    const size_t at = out.size();
    out.resize(at + v.size() * 4);
    if (!v.empty())
        std::memcpy(out.data() + at, v.data(), v.size() * 4);
}

void PutNode(std::vector<uint8_t>& out, const TreeNodeSpec& node)
{
    PutInt(out, node.inputDim);
    PutInt(out, node.projDim);
    PutInt(out, node.reserved1);
    PutInt(out, node.reserved2);
    PutInt(out, static_cast<int32_t>(node.labels.size()));
    for (const auto& label : node.labels)
    {
        uint8_t b[6];
        std::memcpy(b, &label.first, 2);
        std::memcpy(b + 2, &label.second, 4);
        out.insert(out.end(), b, b + 6);
    }
    if (node.projDim != 0)
    {
        PutFloats(out, node.projection);
        PutInt(out, static_cast<int32_t>(node.children.size()));
        PutFloats(out, node.centres);
        PutFloats(out, node.valueA);
        PutFloats(out, node.valueB);
        PutFloats(out, node.radius);
        PutFloats(out, node.enabled);
    }
    else
    {
        PutFloats(out, node.mean);
        PutFloats(out, node.variance);
    }
}

void PutTree(std::vector<uint8_t>& out, const TreeNodeSpec& node)
{
    // The builder's trees are a few levels deep.
    PutNode(out, node);
    if (node.projDim != 0)
        for (const TreeNodeSpec& child : node.children)
            PutTree(out, child);
}

// ---- training ------------------------------------------------------------------

struct Sample
{
    uint16_t label;
    std::vector<float> x;  // the feature
    std::vector<float> y;  // its projection
};

// The leading principal axes of the samples (rows of length n), by subspace
// iteration on the covariance, fixed seed.
std::vector<float> PrincipalAxes(const std::vector<const float*>& samples, int32_t n, int32_t k, uint32_t seed,
                                 bool standardise)
{
    // Components are standardised first (the aspect term and the counts
    // weigh alike); the axes come back scaled, so that y = P x of the raw
    // features is the standardised projection.
    std::vector<double> mean(n, 0.0), scale(n, 0.0), cov(static_cast<size_t>(n) * n, 0.0);
    for (const float* s : samples)
        for (int32_t i = 0; i < n; ++i)
            mean[i] += s[i];
    for (double& m : mean)
        m /= static_cast<double>(samples.size());
    for (const float* s : samples)
        for (int32_t i = 0; i < n; ++i)
            scale[i] += (s[i] - mean[i]) * (s[i] - mean[i]);
    for (double& v : scale)
    {
        v = std::sqrt(v / static_cast<double>(samples.size()));
        v = !standardise ? 1.0 : v > 1e-6 ? 1.0 / v : 0.0;
    }
    std::vector<double> d(n);
    for (const float* s : samples)
    {
        for (int32_t i = 0; i < n; ++i)
            d[i] = (s[i] - mean[i]) * scale[i];
        for (int32_t i = 0; i < n; ++i)
        {
            const double di = d[i];
            if (di == 0)
                continue;
            double* row = cov.data() + static_cast<size_t>(i) * n;
            for (int32_t j = i; j < n; ++j)
                row[j] += di * d[j];
        }
    }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < i; ++j)
            cov[static_cast<size_t>(i) * n + j] = cov[static_cast<size_t>(j) * n + i];
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    std::vector<double> q(static_cast<size_t>(k) * n), z(q.size());
    for (double& v : q)
        v = normal(random);
    auto orthonormalise = [&](std::vector<double>& m) {
        for (int32_t a = 0; a < k; ++a)
        {
            double* ra = m.data() + static_cast<size_t>(a) * n;
            for (int32_t b = 0; b < a; ++b)
            {
                const double* rb = m.data() + static_cast<size_t>(b) * n;
                double dot = 0;
                for (int32_t i = 0; i < n; ++i)
                    dot += ra[i] * rb[i];
                for (int32_t i = 0; i < n; ++i)
                    ra[i] -= dot * rb[i];
            }
            double norm = 0;
            for (int32_t i = 0; i < n; ++i)
                norm += ra[i] * ra[i];
            norm = std::sqrt(norm);
            for (int32_t i = 0; i < n; ++i)
                ra[i] = norm > 0 ? ra[i] / norm : 0;
        }
    };
    orthonormalise(q);
    // z = cov q, eight of the k products of a covariance row formed side by
    // side (q transposed, so they read contiguous memory): each sum still
    // adds its terms in column order, the same value as one sum at a time,
    // but the eight no longer wait on each other's additions.
    constexpr int32_t kBlock = 8;
    std::vector<double> qt(q.size());
    for (int32_t iteration = 0; iteration < 40; ++iteration)
    {
        for (int32_t a = 0; a < k; ++a)
            for (int32_t j = 0; j < n; ++j)
                qt[static_cast<size_t>(j) * k + a] = q[static_cast<size_t>(a) * n + j];
        for (int32_t i = 0; i < n; ++i)
        {
            const double* row = cov.data() + static_cast<size_t>(i) * n;
            for (int32_t a0 = 0; a0 < k; a0 += kBlock)
            {
                double sum[kBlock] = {};
                const int32_t width = std::min(kBlock, k - a0);
                if (width == kBlock)
                    for (int32_t j = 0; j < n; ++j)
                    {
                        const double c = row[j];
                        const double* column = qt.data() + static_cast<size_t>(j) * k + a0;
                        for (int32_t t = 0; t < kBlock; ++t)
                            sum[t] += c * column[t];
                    }
                else
                    for (int32_t j = 0; j < n; ++j)
                        for (int32_t t = 0; t < width; ++t)
                            sum[t] += row[j] * qt[static_cast<size_t>(j) * k + a0 + t];
                for (int32_t t = 0; t < width; ++t)
                    z[static_cast<size_t>(a0 + t) * n + i] = sum[t];
            }
        }
        orthonormalise(z);
        q.swap(z);
    }
    std::vector<float> axes(q.size());
    for (int32_t a = 0; a < k; ++a)
        for (int32_t i = 0; i < n; ++i)
            axes[static_cast<size_t>(a) * n + i] = static_cast<float>(q[static_cast<size_t>(a) * n + i] * scale[i]);
    return axes;
}

float Distance(const float* a, const float* b, int32_t n)
{
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return static_cast<float>(std::sqrt(sum));
}

// k-means of the points (k-means++ seeding, fixed seed): groups of point
// indices and their centres, empty clusters dropped.
std::vector<std::vector<int32_t>> Cluster(const std::vector<std::vector<float>>& points, int32_t k, int32_t dim,
                                          std::mt19937& random, std::vector<float>& centres)
{
    const int32_t n = static_cast<int32_t>(points.size());
    k = std::min(k, n);
    centres.assign(static_cast<size_t>(k) * dim, 0.0f);
    std::vector<float> nearest(n, INFINITY);
    std::uniform_int_distribution<int32_t> pick(0, n - 1);
    int32_t chosen = pick(random);
    for (int32_t c = 0; c < k; ++c)
    {
        std::copy_n(points[chosen].data(), dim, centres.data() + static_cast<size_t>(c) * dim);
        double total = 0;
        for (int32_t i = 0; i < n; ++i)
        {
            const float d = Distance(points[i].data(), centres.data() + static_cast<size_t>(c) * dim, dim);
            nearest[i] = std::min(nearest[i], d * d);
            total += nearest[i];
        }
        if (total <= 0)
        {
            k = c + 1;
            centres.resize(static_cast<size_t>(k) * dim);
            break;
        }
        std::uniform_real_distribution<double> u(0, total);
        double r = u(random);
        chosen = n - 1;
        for (int32_t i = 0; i < n; ++i)
        {
            r -= nearest[i];
            if (r <= 0)
            {
                chosen = i;
                break;
            }
        }
    }
    std::vector<int32_t> assignment(n, 0);
    for (int32_t iteration = 0; iteration < 12; ++iteration)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            float best = INFINITY;
            for (int32_t c = 0; c < k; ++c)
            {
                const float d = Distance(points[i].data(), centres.data() + static_cast<size_t>(c) * dim, dim);
                if (d < best)
                {
                    best = d;
                    assignment[i] = c;
                }
            }
        }
        std::vector<double> sums(static_cast<size_t>(k) * dim, 0.0);
        std::vector<int32_t> counts(k, 0);
        for (int32_t i = 0; i < n; ++i)
        {
            ++counts[assignment[i]];
            for (int32_t j = 0; j < dim; ++j)
                sums[static_cast<size_t>(assignment[i]) * dim + j] += points[i][j];
        }
        for (int32_t c = 0; c < k; ++c)
            if (counts[c] > 0)
                for (int32_t j = 0; j < dim; ++j)
                    centres[static_cast<size_t>(c) * dim + j] =
                        static_cast<float>(sums[static_cast<size_t>(c) * dim + j] / counts[c]);
    }
    std::vector<std::vector<int32_t>> groups(k);
    for (int32_t i = 0; i < n; ++i)
        groups[assignment[i]].push_back(i);
    std::vector<std::vector<int32_t>> kept;
    std::vector<float> keptCentres;
    for (int32_t c = 0; c < k; ++c)
        if (!groups[c].empty())
        {
            kept.push_back(std::move(groups[c]));
            keptCentres.insert(keptCentres.end(), centres.begin() + static_cast<ptrdiff_t>(c) * dim,
                               centres.begin() + static_cast<ptrdiff_t>(c + 1) * dim);
        }
    centres.swap(keptCentres);
    return kept;
}

// Per character, the variance of each projected component over its samples.
using ClassSpread = std::map<uint16_t, std::vector<float>>;

ClassSpread CharacterSpread(const std::vector<Sample>& samples, int32_t dim)
{
    std::map<uint16_t, std::vector<double>> sums, squares;
    std::map<uint16_t, int32_t> counts;
    for (const Sample& s : samples)
    {
        std::vector<double>& sum = sums[s.label];
        std::vector<double>& square = squares[s.label];
        sum.resize(static_cast<size_t>(dim), 0.0);
        square.resize(static_cast<size_t>(dim), 0.0);
        for (int32_t j = 0; j < dim; ++j)
        {
            sum[j] += s.y[j];
            square[j] += static_cast<double>(s.y[j]) * s.y[j];
        }
        ++counts[s.label];
    }
    ClassSpread out;
    for (const auto& [label, sum] : sums)
    {
        std::vector<float>& v = out[label];
        v.resize(static_cast<size_t>(dim));
        const double n = counts[label];
        for (int32_t j = 0; j < dim; ++j)
        {
            const double mean = sum[j] / n;
            v[j] = static_cast<float>(std::max(0.0, squares[label][j] / n - mean * mean));
        }
    }
    return out;
}

TreeNodeSpec Leaf(const std::vector<Sample>& samples, const std::vector<int32_t>& members, int32_t dim,
                  const ClassSpread& spread)
{
    TreeNodeSpec leaf;
    leaf.inputDim = dim;
    leaf.mean.assign(dim, 0.0f);
    leaf.variance.assign(dim, 0.0f);
    std::map<uint16_t, int32_t> counts;
    for (int32_t m : members)
    {
        ++counts[samples[m].label];
        for (int32_t j = 0; j < dim; ++j)
            leaf.mean[j] += samples[m].y[j];
    }
    for (float& v : leaf.mean)
        v /= static_cast<float>(members.size());
    // A leaf holds a handful of glyphs, too few to tell how far its
    // character's cells stray: its spread is its character's over every
    // training glyph (of the most frequent character when it holds several).
    uint16_t major = 0;
    int32_t most = 0;
    for (const auto& [label, count] : counts)
        if (count > most)
        {
            most = count;
            major = label;
        }
    const auto found = spread.find(major);
    if (found != spread.end())
        leaf.variance = found->second;
    for (const auto& entry : counts)
        leaf.labels.emplace_back(entry.first, entry.second);
    return leaf;
}

// Whether the members are glyphs of one character or of one look-alike set
// of the letter-case restoration ("o", "O" and "0"; "l", "I" and "1"...).
// Those differ by size or by a few rows, which the normalised cell drops:
// split further, they would be parted by noise into leaves of one of them,
// and a glyph of the other reaching such a leaf would lose its character
// from its candidates, which the line's shape rules and case restoration
// choose among.
bool Pure(const std::vector<Sample>& samples, const std::vector<int32_t>& members,
          const VRIX::CharEquivalence& lookAlikes)
{
    for (int32_t m : members)
        if (!lookAlikes.same(samples[m].label, samples[members[0]].label))
            return false;
    return true;
}

// Letters drawn alike but for their size: a letter and its capital of the
// same shape, and "l" with "I". Not "0" and "1": the classifier adds those
// to "o"/"O" and "l"/"I" itself, and the other way round is the confusion
// table's ("he11o" read as "hello").
std::unique_ptr<VRIX::CharEquivalence> SizeOnlyAlikes()
{
    std::unique_ptr<VRIX::CharEquivalence> sets(VRIX::CharEquivalence::create(65536));
    for (const char* alike : {"cC", "oO", "pP", "sS", "uU", "vV", "wW", "xX", "zZ", "lI"})
        for (const char* other = alike + 1; *other != 0; ++other)
            sets->unite(alike[0], *other);
    return sets;
}

// A leaf holding one of a size-only pair also learns its partner's glyphs
// nearest its mean (in the root's projection) among its node's members, or
// its parent's when the node has none, enough of them to pass the kit's
// quarter-of-the-first count: the normalised cell cannot tell the two
// apart, so a leaf of one alone would answer only it for both, and the
// line's shape rules (which can, by the cell's extent) would find nothing
// left to choose.
void AddSizeOnlyPartners(const std::vector<Sample>& samples, const std::vector<int32_t>* const (&pools)[2],
                         int32_t dim, const VRIX::CharEquivalence& sizeOnly, std::vector<int32_t>& group)
{
    std::map<uint16_t, int32_t> counts;
    std::vector<float> mean(static_cast<size_t>(dim), 0.0f);
    for (int32_t m : group)
    {
        ++counts[samples[m].label];
        for (int32_t j = 0; j < dim; ++j)
            mean[j] += samples[m].y[j] / static_cast<float>(group.size());
    }
    std::map<uint16_t, int32_t> most;
    for (const auto& [own, count] : counts)
        for (const char16_t partner : TrainedCharacters())
            if (partner != own && counts.count(partner) == 0 && sizeOnly.same(own, partner))
                most[partner] = std::max(most[partner], count);
    for (const auto& [label, count] : most)
        for (const std::vector<int32_t>* pool : pools)
        {
            std::vector<std::pair<float, int32_t>> near;
            for (int32_t m : *pool)
                if (samples[m].label == label)
                    near.emplace_back(Distance(samples[m].y.data(), mean.data(), dim), m);
            if (near.empty())
                continue;
            const size_t need = std::min(near.size(), static_cast<size_t>(count / 4 + 1));
            std::partial_sort(near.begin(), near.begin() + static_cast<ptrdiff_t>(need), near.end());
            for (size_t j = 0; j < need; ++j)
                group.push_back(near[j].second);
            break;
        }
}

// The root projects on the features' leading principal axes; a deeper
// interior node on the leading axes of its members within the root's
// projection (fewer rows: they only separate its children). Children are
// k-means clusters in the node's projection; a small or single-character
// cluster becomes a leaf.
TreeNodeSpec Interior(const std::vector<Sample>& samples, const std::vector<int32_t>& members,
                      const std::vector<float>& rootAxes, int32_t inputDim, int32_t rootDim,
                      const TrainingOptions& options, std::mt19937& random, int32_t depth, int32_t& leaves,
                      const ClassSpread& spread, const VRIX::CharEquivalence& lookAlikes,
                      const VRIX::CharEquivalence& sizeOnly, const std::vector<int32_t>& parentMembers)
{
    TreeNodeSpec node;
    node.inputDim = inputDim;
    std::vector<std::vector<float>> points(members.size());
    if (depth == 1)
    {
        node.projDim = rootDim;
        node.projection = rootAxes;
        for (size_t i = 0; i < members.size(); ++i)
            points[i] = samples[members[i]].y;
    }
    else
    {
        const int32_t dim = std::min(options.innerProjectionRows, rootDim);
        std::vector<const float*> rows;
        for (int32_t m : members)
            rows.push_back(samples[m].y.data());
        const std::vector<float> local = PrincipalAxes(rows, rootDim, dim, options.seed + depth, false);
        node.projDim = dim;
        node.projection.assign(static_cast<size_t>(dim) * inputDim, 0.0f);
        for (int32_t a = 0; a < dim; ++a)
            for (int32_t b = 0; b < rootDim; ++b)
            {
                const float q = local[static_cast<size_t>(a) * rootDim + b];
                const float* axis = rootAxes.data() + static_cast<size_t>(b) * inputDim;
                float* row = node.projection.data() + static_cast<size_t>(a) * inputDim;
                for (int32_t i = 0; i < inputDim; ++i)
                    row[i] += q * axis[i];
            }
        for (size_t i = 0; i < members.size(); ++i)
        {
            points[i].assign(dim, 0.0f);
            for (int32_t a = 0; a < dim; ++a)
            {
                float sum = 0;
                for (int32_t b = 0; b < rootDim; ++b)
                    sum += local[static_cast<size_t>(a) * rootDim + b] * samples[members[i]].y[b];
                points[i][a] = sum;
            }
        }
    }
    const int32_t dim = node.projDim;
    std::vector<float> centres;
    std::vector<std::vector<int32_t>> groups = Cluster(points, options.branching, dim, random, centres);
    node.centres = centres;
    // Members near a boundary also train the neighbouring child (once), so
    // that a glyph routed to either side meets its kind.
    if (options.spill > 1 && groups.size() > 1)
    {
        std::vector<std::vector<int32_t>> spilled = groups;
        for (size_t c = 0; c < groups.size(); ++c)
            for (int32_t i : groups[c])
            {
                const float own = Distance(points[i].data(), centres.data() + c * dim, dim);
                float next = INFINITY;
                size_t nextGroup = c;
                for (size_t o = 0; o < groups.size(); ++o)
                {
                    const float d = Distance(points[i].data(), centres.data() + o * dim, dim);
                    if (o != c && d < next)
                    {
                        next = d;
                        nextGroup = o;
                    }
                }
                if (nextGroup != c && next < own * options.spill)
                    spilled[nextGroup].push_back(i);
            }
        for (size_t c = 0; c < groups.size(); ++c)
            if (spilled[c].size() < members.size())
                groups[c] = std::move(spilled[c]);
    }
    for (size_t c = 0; c < groups.size(); ++c)
    {
        std::vector<int32_t> group;
        float farthest = 0;
        for (int32_t i : groups[c])
        {
            group.push_back(members[i]);
            farthest = std::max(farthest, Distance(points[i].data(), centres.data() + c * dim, dim));
        }
        node.valueA.push_back(static_cast<float>(group.size()));
        node.valueB.push_back(0.0f);
        // A single member's cluster keeps a unit radius: a radius of 0 would
        // admit only vectors on the centre itself.
        node.radius.push_back(std::max(farthest, 1.0f));
        node.enabled.push_back(1.0f);
        const bool leaf = group.size() <= 2 ||
                          (Pure(samples, group, lookAlikes) && group.size() <= options.pureLeafSize) || depth >= 12 ||
                          groups.size() == 1;
        if (leaf)
        {
            const std::vector<int32_t>* const pools[2] = {&members, &parentMembers};
            AddSizeOnlyPartners(samples, pools, rootDim, sizeOnly, group);
            node.children.push_back(Leaf(samples, group, rootDim, spread));
            ++leaves;
        }
        else
            node.children.push_back(
                Interior(samples, group, rootAxes, inputDim, rootDim, options, random, depth + 1, leaves, spread,
                         lookAlikes, sizeOnly, members));
    }
    return node;
}
}

std::vector<uint8_t> DecoderTreeBytes(const TreeNodeSpec& root)
{
    std::vector<uint8_t> out{'V', 'D', 'T', '1'};
    PutTree(out, root);
    return out;
}

const std::u16string& TrainedCharacters()
{
    static const std::u16string characters =
        u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,'\"-!?@();:/&%$#+=*";
    return characters;
}

bool RenderCell(char16_t character, const std::string& font, int32_t size, float turn, int32_t blur, float noise,
                uint32_t seed, CellImage& out)
{
    RenderOptions options;
    options.fontPath = DejaVuFont(font.c_str());
    options.pixelSize = size;
    options.turnDegrees = turn;
    options.blurPasses = blur;
    options.noise = noise;
    options.seed = seed;
    options.margin = 4;
    RenderedText text;
    if (!RenderText(std::u16string(1, character), options, text))
        return false;
    const std::vector<uint8_t> binary = Binarised(text);
    // The cell: the ink box with two pixels of background around it.
    const int32_t left = std::max(0, text.inkLeft - 3), right = std::min(text.width, text.inkRight + 3);
    const int32_t top = std::max(0, text.inkTop - 3), bottom = std::min(text.height, text.inkBottom + 3);
    out.width = right - left;
    out.height = bottom - top;
    const int32_t tolerance = std::max(1, size / 10);
    const bool descends = text.inkBottom > text.baseline + tolerance;
    const bool ascends = text.inkTop < text.baseline - text.xHeight - tolerance;
    out.extent = descends && ascends ? 0 : descends ? 1 : ascends ? 2 : 3;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int32_t y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + static_cast<size_t>(y) * out.width,
                    binary.data() + static_cast<size_t>(top + y) * text.width + left, static_cast<size_t>(out.width));
    return out.width > 0 && out.height > 0;
}

bool ToByteImage(const CellImage& cell, VRIX::ByteImage& image)
{
    if (!VRIX::ByteImage::create(image, cell.width, cell.height))
        return false;
    for (int32_t y = 0; y < cell.height; ++y)
        std::memcpy(image.row(y), cell.pixels.data() + static_cast<size_t>(y) * cell.width,
                    static_cast<size_t>(cell.width));
    return true;
}

namespace
{
// The cell drawn wider by a factor (columns sampled nearest).
void WidenCell(CellImage& cell, float factor)
{
    const int32_t width = std::max(1, static_cast<int32_t>(std::lround(static_cast<float>(cell.width) * factor)));
    std::vector<uint8_t> out(static_cast<size_t>(width) * cell.height);
    for (int32_t y = 0; y < cell.height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const int32_t from = std::min(cell.width - 1, static_cast<int32_t>((static_cast<float>(x) + 0.5f) / factor));
            out[static_cast<size_t>(y) * width + x] = cell.pixels[static_cast<size_t>(y) * cell.width + from];
        }
    cell.width = width;
    cell.pixels = std::move(out);
}

// The cell slanted by a number of columns per row about its middle row
// (columns sampled nearest), widened to hold it.
void SlantCell(CellImage& cell, float slant)
{
    const float middle = static_cast<float>(cell.height - 1) * 0.5f;
    const int32_t reach = static_cast<int32_t>(std::ceil(std::fabs(slant) * middle));
    const int32_t width = cell.width + 2 * reach;
    std::vector<uint8_t> out(static_cast<size_t>(width) * cell.height, 255);
    for (int32_t y = 0; y < cell.height; ++y)
    {
        const int32_t shift = static_cast<int32_t>(std::lround(slant * (middle - static_cast<float>(y)))) + reach;
        for (int32_t x = 0; x < cell.width; ++x)
            out[static_cast<size_t>(y) * width + x + shift] = cell.pixels[static_cast<size_t>(y) * cell.width + x];
    }
    cell.width = width;
    cell.pixels = std::move(out);
}

// The ink grown by one pixel on every side (the cell's margin holds it).
bool GrowInk(VRIX::ByteImage& image)
{
    VRIX::ByteImage grown;
    if (!VRIX::ByteImage::create(grown, image.width, image.height))
        return false;
    orvex::ipp::MinFilter3x3(image.pixels(), image.width, image.height, image.stride, grown.pixels(), grown.stride);
    image = grown;
    return true;
}
}

bool TrainDecoderTrees(const TrainingOptions& options, std::vector<TrainedModel>& out, std::string& error)
{
    out.clear();
    VRIX::CharDecoderImpl decoder;
    // Read by both trees' threads, never changed once made.
    const std::unique_ptr<VRIX::CharEquivalence> lookAlikes(VRIX::CharEquivalence::create(65536));
    if (!decoder.prepareExtractors())
    {
        error = "the feature extractors could not be made";
        return false;
    }
    lookAlikes->addTextPairs();
    const std::unique_ptr<VRIX::CharEquivalence> sizeOnly = SizeOnlyAlikes();
    std::vector<Sample> samples[2];
    uint32_t seed = options.seed;
    for (const std::string& font : options.fonts)
        for (int32_t size : options.sizes)
            for (float turn : options.turns)
                for (char16_t c : TrainedCharacters())
                {
                    ++seed;
                    CellImage cell;
                    const float noise = (seed % 3 == 0) ? 12.0f : 0.0f;
                    if (!RenderCell(c, font, size, turn, (seed % 4 == 1) ? 1 : 0, noise, seed, cell))
                        continue;
                    // Two glyphs in three are drawn wider (half and all of
                    // the widening), as a card tilted back shows them once
                    // its line is rectified to the line's height.
                    const float widen = 1.0f + options.widening * static_cast<float>((seed >> 1) % 3) * 0.5f;
                    if (widen > 1.0f)
                        WidenCell(cell, widen);
                    // Four large glyphs in five are drawn slanted (half and
                    // all of the slant, either way), as a turned card shows
                    // them once its line is rectified to 48 rows (small
                    // glyphs stay upright: slanting them too cost upright
                    // glyphs more than it gave turned cards).
                    static const float kSlants[5] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f};
                    const float slant = options.slant * kSlants[(seed * 2654435761u >> 16) % 5];
                    if (slant != 0.0f && size >= options.grownFromSize)
                        SlantCell(cell, slant);
                    VRIX::ByteImage image;
                    if (!ToByteImage(cell, image))
                        continue;
                    const bool alsoGrown = size >= options.grownFromSize;
                    for (int32_t pass = 0; pass < (alsoGrown ? 2 : 1); ++pass)
                    {
                        if (pass == 1 && !GrowInk(image))
                            break;
                        float features[2][VRIX::kFeatureSlotLength];
                        bool computed[2];
                        if (!decoder.cellFeatures(image, features, computed, true))
                            continue;
                        for (int32_t f = 0; f < 2; ++f)
                            if (computed[f])
                                samples[f].push_back(Sample{static_cast<uint16_t>(c),
                                                            std::vector<float>(features[f], features[f] + VRIX::kFeatureLengths[f]),
                                                            {}});
                    }
                }
    const char* const names[2] = {"dejavu_4trans", "dejavu_4transmeshr"};
    for (const std::vector<Sample>& set : samples)
        if (set.size() < 16)
        {
            error = "too few rendered glyphs";
            return false;
        }
    // The two trees share nothing (each its own samples and random stream):
    // the second is grown on a thread of its own.
    auto grow = [&](int32_t f) {
        std::vector<Sample>& set = samples[f];
        const int32_t n = VRIX::kFeatureLengths[f], k = options.projectionRows;
        std::vector<const float*> rows;
        for (const Sample& sample : set)
            rows.push_back(sample.x.data());
        const std::vector<float> axes = PrincipalAxes(rows, n, k, options.seed + f, true);
        for (Sample& s : set)
        {
            s.y.assign(k, 0.0f);
            for (int32_t a = 0; a < k; ++a)
            {
                float sum = 0;
                for (int32_t i = 0; i < n; ++i)
                    sum += axes[static_cast<size_t>(a) * n + i] * s.x[i];
                s.y[a] = sum;
            }
        }
        std::vector<int32_t> members(set.size());
        for (size_t i = 0; i < members.size(); ++i)
            members[i] = static_cast<int32_t>(i);
        std::mt19937 random(options.seed * 7 + f);
        int32_t leaves = 0;
        const ClassSpread spread = CharacterSpread(set, k);
        const TreeNodeSpec root =
            Interior(set, members, axes, n, k, options, random, 1, leaves, spread, *lookAlikes, *sizeOnly, members);
        return TrainedModel{names[f], DecoderTreeBytes(root), leaves};
    };
    TrainedModel second;
    std::thread other([&] { second = grow(0); });
    out.push_back(grow(1));
    other.join();
    out.push_back(std::move(second));
    return true;
}

std::vector<TrainedModel> WordListModels(const std::vector<std::u16string>& entries)
{
    const WordListBytes bytes = WordListModelBytes(entries);
    std::vector<TrainedModel> out{TrainedModel{"words", bytes.words, 0, "WordDecoder"}};
    if (!bytes.compound.empty())
        out.push_back(TrainedModel{"compound_words", bytes.compound, 0, "WordDecoder"});
    return out;
}

std::string WordListIndex(const std::vector<std::string>& charDecoders,
                          const std::vector<std::pair<std::string, std::string>>& others)
{
    std::string text = "<?xml version=\"1.0\"?>\n<VRIXWordListConfig>\n  <WordList version=\"2.0\">\n";
    for (const std::string& name : charDecoders)
        text += "    <CharDecoder name=\"" + name + "\"/>\n";
    for (const auto& [section, name] : others)
        text += "    <" + section + " name=\"" + name + "\"/>\n";
    return text + "  </WordList>\n</VRIXWordListConfig>\n";
}

std::vector<uint8_t> DatabaseBytes(const std::vector<TrainedModel>& models, const orvex::tools::DataSetSigner& signer,
                                   bool deflate)
{
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> others;
    std::vector<orvex::tools::ArchiveMember> members;
    for (const TrainedModel& model : models)
        if (model.section == "CharDecoder")
            names.push_back(model.name);
        else
            others.emplace_back(model.section, model.name);
    const std::string index = WordListIndex(names, others);
    members.push_back(orvex::tools::ArchiveMember{"wordlist.xml", std::vector<uint8_t>(index.begin(), index.end())});
    for (const TrainedModel& model : models)
        members.push_back(orvex::tools::ArchiveMember{model.name, model.bytes});
    const std::vector<uint8_t> archive = orvex::tools::ArchiveBytes(members, deflate);
    if (archive.empty())
        return archive;
    return orvex::tools::SignedBytes(archive, signer);
}
}
