/*
 * Turns a grey frame into candidate character regions of two polarities. configure sizes an engine
 * and a set of flat arrays whose first half belongs to polarity 0 and second half to polarity 1.
 * detect runs the engine into those arrays, boxes the regions, links them into trees of nested
 * regions and lets a scoring step choose which nodes of a tree become records. Boxing and
 * selection use one worker per polarity, run in turn on a single processor. detect works only
 * after configure was called with the same frame size.
 */
#include "Tracking/TextClassification/MserRegionExtractor.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/TextDetection/Engine/LineBinarisation.h"

namespace VRIX
{
namespace
{
// Settles a whole nested path at once: once a region is kept or given up, selectInTree skips the
// regions around and inside it that are marked here, so one character isn't reported at several
// nesting levels.
void Consume(RegionTreeNode* node)
{
    RegionTreeNode::consumeAncestors(node);
    RegionTreeNode::consumeDescendants(node);
}
}

MserRegionExtractor::MserRegionExtractor(const VerifierModel& regionModel)
    : processorCount(TextProcessorCount()), m_RegionModel(regionModel)
{
}

MserRegionExtractor::~MserRegionExtractor()
{
    releaseBuffers();
}

void MserRegionExtractor::releaseBuffers()
{
    for (KitVector<int32_t>* array : {&m_Sizes, &m_Variation, &m_Polarity, &m_Ids, &m_Counters, &m_Coordinates})
        array->clear();
    regionInfos[0].clear();
    regionInfos[1].clear();
    // configure and detect both take a non-null engine as the sign that the buffers are usable, so
    // engine and arrays have to go together.
    MserEngine::destroy(m_Engine);
    m_Engine = nullptr;
}

// Returns true on every path, even when no engine could be made; the failure shows only later,
// when detect returns false.
bool MserRegionExtractor::configure(int32_t w, int32_t h)
{
    // The engine test makes a failed configuration try again on the next call with the same size
    // instead of being taken as done.
    if (w == width && h == height && m_Engine != nullptr)
        return true;
    setSize(w, h);
    releaseBuffers();
    // The largest region is 30 % of the frame, rounded to the nearest pixel: 640 x 480 gives
    // 92160.
    const int32_t maxArea = static_cast<int32_t>(std::floor(static_cast<double>(static_cast<float>(w) * h * 0.3f) + 0.5));
    // No engine (the frame is too large for its pools): detect reports no region.
    if (!MserEngine::create(w, h, 3, 8, maxArea, &m_Engine, 0.35f, 0.03f))
        return true;
    // Counted in points for one polarity, 9216000 at 640 x 480. A point takes two ints and there
    // are two polarities, hence the factor 4 in the allocation and the offset of 2 x capacity in
    // coordinatesOf.
    m_CoordinatesCapacity = 30 * w * h;
    const uint64_t regions = 2ull * kMaxRegions;
    // The coordinates (120 ints a pixel) are written in order before they are
    // read, so they are left unfilled (zeroing them at every new frame size
    // was most of a configuration's time).
    if (!m_Sizes.resize(regions) || !m_Variation.resize(regions) || !m_Polarity.resize(regions) ||
        !m_Ids.resize(regions) || !m_Counters.resize(regions) ||
        m_Coordinates.appendUninitialised(4ull * static_cast<uint64_t>(m_CoordinatesCapacity)) == nullptr)
        releaseBuffers();
    // If an allocation failed, releaseBuffers has also dropped the engine, so detect refuses to
    // run on arrays that are too short.
    return true;
}

bool MserRegionExtractor::detect(const ByteImage& image, KitVector<TextRegion*>& darkRegions,
                                 KitVector<TextRegion*>& brightRegions)
{
    // Cleared before the early returns, so a refused frame doesn't leave the counts of the
    // previous one.
    regionCounts[0] = regionCounts[1] = 0;
    // The engine and its arrays were sized for exactly this width and height; a frame of another
    // size needs configure first.
    if (m_Engine == nullptr || image.empty() || image.width != width || image.height != height)
        return false;
    if (!MserEngine::extract(m_Engine, image.pixels(), width, height, image.stride, kMaxRegions, regionCounts,
                             m_Sizes.data(), m_Coordinates.data(), m_CoordinatesCapacity, m_Variation.data(),
                             m_Polarity.data(), m_Ids.data(), m_Counters.data()))
        return false;
    // Borrowed for the length of this call: evaluateRegion reads grey values through it, so the
    // caller's image must outlive the workers.
    m_Image = &image;
    // The masks have a margin of one pixel on each side, so image position (x, y) is mask position
    // (x + 1, y + 1) and neighbour lookups at the frame's edge stay inside the mask.
    if (!ByteImage::create(working, width + 2, height + 2) || !ByteImage::create(m_MaskAscending, width + 2, height + 2))
        return false;
    // Boxes come first, because the tree nodes built in selectAll point into regionInfos, which
    // may be cleared only after the selection is over.
    boxRegions();
    const bool found = selectAll(darkRegions, brightRegions);
    regionInfos[0].clear();
    regionInfos[1].clear();
    m_Image = nullptr;
    return found;
}

void MserRegionExtractor::boxRegions()
{
    RegionBoxWorker* workers[2] = {};
    for (int p = 0; p < 2; ++p)
    {
        // Sized before the worker is made, since the worker keeps a raw pointer into the array.
        regionInfos[p].resize(static_cast<uint64_t>(regionCounts[p]));
        workers[p] = new RegionBoxWorker(regionInfos[p].data(), m_Variation.data() + p * kMaxRegions, sizesOf(p),
                                         coordinatesOf(p), regionCounts[p]);
        // With one processor, or when the thread can't be started, the same work is done right
        // here.
        if (processorCount < 2 || !workers[p]->start())
            workers[p]->run();
    }
    // Both workers have to be finished before this returns, because the selection reads the boxes
    // of both polarities.
    for (RegionBoxWorker* worker : workers)
    {
        if (processorCount > 1)
            worker->join();
        delete worker;
    }
}

bool MserRegionExtractor::selectAll(KitVector<TextRegion*>& darkRegions, KitVector<TextRegion*>& brightRegions)
{
    RegionTreeWorker* workers[2] = {};
    for (int p = 0; p < 2; ++p)
    {
        // A polarity without regions gets no worker; its slot stays null and is skipped in the
        // second loop.
        if (regionCounts[p] == 0)
            continue;
        workers[p] = new RegionTreeWorker(this, p, &darkRegions, &brightRegions);
        if (processorCount < 2 || !workers[p]->start())
            workers[p]->run();
    }
    for (RegionTreeWorker* worker : workers)
    {
        if (worker == nullptr)
            continue;
        if (processorCount > 1)
            worker->join();
        delete worker;
    }
    // Tells whether the engine found regions, not whether the selection kept one: the result can
    // be true with both lists unchanged.
    return regionCounts[0] != 0 || regionCounts[1] != 0;
}

// Rebuilds the nesting from the engine's flat list, one tree at a time, and hands a finished tree
// to selectInTree before starting the next. A node whose chainStart is set begins a new branch;
// nodes without it continue the chain of the node before them.
void RegionTreeWorker::run()
{
    MserRegionExtractor& x = *m_Extractor;
    const int32_t p = m_Polarity, n = x.regionCounts[p];
    RegionInfo* infos = x.regionInfos[p].data();
    const int32_t* ids = x.idsOf(p);
    const int32_t* counters = x.countersOf(p);
    // A region's id and counter bound the ids of what it contains: with id 5 and counter 9 it
    // holds the regions with ids 5 to 9, itself included.
    auto contains = [&](const RegionTreeNode* outer, const RegionTreeNode* inner) {
        const int32_t id = ids[inner->region->index];
        return ids[outer->region->index] <= id && id <= counters[outer->region->index];
    };
    KitVector<RegionTreeNode*> nodes;
    int32_t branching = 0;
    auto finish = [&] {
        if (nodes.empty())
            return;
        // The selection sorts the array: the root is taken first.
        RegionTreeNode* root = nodes[0];
        x.selectInTree(nodes.data(), 0, static_cast<int32_t>(nodes.size()), branching, *m_Dark, *m_Bright, p);
        RegionTreeNode::freeTree(root);
        nodes.resize(0);
        branching = 0;
    };
    RegionTreeNode* previous = nullptr;
    // Goes backwards because a containing region has to be met before its contents: the parent is
    // sought only in the previous node and its ancestors.
    for (int32_t i = n - 1; i >= 0; --i)
    {
        auto* node = new RegionTreeNode();
        node->region = &infos[i];
        if (previous != nullptr && contains(previous, node))
            previous->appendChild(node);
        else
        {
            // The node isn't inside the previous one, so climb to the nearest ancestor that holds
            // it. If A holds B and C side by side, C fails against B and becomes A's second child.
            RegionTreeNode* ancestor = previous != nullptr ? previous->parent : nullptr;
            while (ancestor != nullptr && !contains(ancestor, node))
                ancestor = ancestor->parent;
            if (ancestor != nullptr)
            {
                // The earlier child was added as a plain continuation of the chain. Now that its
                // parent branches, it must be marked too, or the chain would seem to run on past
                // the branching node.
                if (!ancestor->children.empty())
                    ancestor->children.end()->previous->item->chainStart = 1;
                ancestor->appendChild(node);
                node->chainStart = 1;
                branching = std::max(branching, ancestor->childCount);
            }
            else
            {
                // Contained in no ancestor: the tree is closed, this is the next root.
                finish();
                node->chainStart = 1;
            }
        }
        // Added after finish has emptied the array, so a new root lands at index 0, where finish
        // looks for it.
        nodes.pushBack(node);
        previous = node;
    }
    // No further root follows the last tree to close it.
    finish();
}

// Picks the regions of one tree. The unbranched chain at the root is reduced to its
// lowest-variation node, held back as a fallback; the rest is tried in order of variation, and the
// fallback is evaluated last if nothing has consumed it. The node array is reordered.
bool MserRegionExtractor::selectInTree(RegionTreeNode** nodes, int32_t first, int32_t end, int32_t branching,
                                       KitVector<TextRegion*>& darkRegions, KitVector<TextRegion*>& brightRegions,
                                       int32_t polarity)
{
    const int32_t* sizes = sizesOf(polarity);
    // The first chain's best node and the variation gate it sets.
    RegionTreeNode* best = nullptr;
    int64_t gate = INT_MAX;
    {
        RegionTreeNode* chainBest = nodes[first];
        int32_t i = first;
        bool chainEnds = false;
        for (; i < end; ++i)
        {
            // On equal variation the later, more deeply nested node wins.
            if (nodes[i]->region->variation <= chainBest->region->variation)
                chainBest = nodes[i];
            if (i + 1 < end && nodes[i + 1]->chainStart)
            {
                chainEnds = true;
                break;
            }
        }
        if (chainEnds)
        {
            // The loop below starts at the chain's last node, the one that branches. The chain
            // nodes before it are left out and only best can speak for them. A tree without a
            // branch has no fallback and is tried in full.
            first = i;
            const RegionInfo& r = *chainBest->region;
            if (r.variation <= 2000 && static_cast<float>(r.w) / static_cast<float>(r.h) <= 2.0f)
            {
                best = chainBest;
                // Branch nodes must beat the fallback clearly: with a variation of 1500 the gate
                // is 1000.
                gate = static_cast<int64_t>(static_cast<float>(r.variation) / 1.5f);
            }
        }
    }
    std::qsort(nodes + first, static_cast<size_t>(end - first), sizeof(RegionTreeNode*), RegionTreeNode::byVariation);
    // The gate applies only to trees with fewer than 30 nodes left and at most 6 children at a
    // branching.
    const bool gated = end - first < 30 && branching <= 6;
    float lastRejectedSize = 0;
    int32_t rejections = 0;
    auto keep = [&](TextRegion* region) { (region->polarity ? darkRegions : brightRegions).pushBack(region); };
    for (int32_t i = first; i < end; ++i)
    {
        RegionTreeNode* node = nodes[i];
        if (node->consumed)
            continue;
        const RegionInfo& r = *node->region;
        // The nodes are sorted by variation, so those that follow are above the limit as well.
        if (r.variation > 3000)
            break;
        if (gated && static_cast<int64_t>(r.variation) >= gate)
            continue;
        // One node under the gate is enough to open it for the rest of the tree.
        gate = INT_MAX;
        const float size = static_cast<float>(sizes[r.index]);
        // Skips a region about as large as the last rejected one, which would likely fail again:
        // after a rejection at 300 pixels, 290 gives 1.03 and is skipped, 500 gives 0.6 and is
        // evaluated. With no rejection pending the ratio is 0 and skips nothing.
        const float ratio = lastRejectedSize / size;
        if (ratio >= 0.75f && ratio <= 1.25f)
            continue;
        bool container = false;
        TextRegion* accepted = evaluateRegion(r, container, polarity);
        // A container found after earlier rejections settles its path. It is itself rejected, so
        // the last branch below then counts it as the first rejection of a new series.
        if (rejections > 0 && container)
        {
            Consume(node);
            rejections = 0;
        }
        if (accepted != nullptr)
        {
            keep(accepted);
            Consume(node);
            lastRejectedSize = 0;
            rejections = 0;
        }
        else if (rejections >= 5)
        {
            // Reached at the sixth rejection in a row, since the first five only raise the
            // counter; the path is then given up.
            Consume(node);
            lastRejectedSize = 0;
            rejections = 0;
        }
        else
        {
            lastRejectedSize = size;
            ++rejections;
        }
    }
    // Best lies on the root chain around the branches, so a region kept further in has normally
    // consumed it already.
    if (best != nullptr && !best->consumed)
    {
        bool container = false;
        TextRegion* accepted = evaluateRegion(*best->region, container, polarity);
        if (accepted == nullptr)
        {
            best->consumed = 1;
            return false;
        }
        keep(accepted);
    }
    return true;
}

// Cheap box tests come first, then the region is drawn into the mask and its shape measured. Plain
// bars and compact blobs are accepted at a fixed score; the others have to pass the verifier. Only
// an accepted region gets its pixels, profile points and stroke width. The new record belongs to
// the caller.
TextRegion* MserRegionExtractor::evaluateRegion(const RegionInfo& info, bool& container, int32_t polarity)
{
    const int32_t x = info.x, y = info.y, w = info.w, h = info.h;
    const int32_t area = sizesOf(polarity)[info.index];
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    // Testing the area first keeps the last division valid. A 40 x 3 box has a ratio of 13.3 and
    // is dropped, as is a region that fills less than a ninth of its box.
    if (area <= 0 || fw / fh > 10 || fw / fh < 0.1f || fw * fh / static_cast<float>(area) > 9)
        return nullptr;
    ByteImage& m = mask(polarity);
    // The mask is reused from region to region; leftover pixels would count as neighbours below.
    m.fill(0);
    auto* region = new TextRegion();
    TextRegion::init(*region);
    const int32_t* xy = coordinatesOf(polarity) + 2ll * info.firstPixel;
    int32_t perimeterPlus4 = 4;
    for (int32_t k = 0; k < area; ++k)
    {
        const int32_t px = xy[2 * k] + 1, py = xy[2 * k + 1] + 1;
        m.row(py)[px] = 1;
        const int32_t marked = m.row(py)[px + 1] + m.row(py)[px - 1] + m.row(py + 1)[px] + m.row(py - 1)[px];
        // A new pixel brings four edges and hides two for each neighbour already drawn, so the
        // order of the pixels doesn't matter. A 2 x 2 square adds 4, 2, 2 and 0, which gives 8 + 4
        // = 12.
        perimeterPlus4 += 4 - 2 * marked;
    }
    const float fill = static_cast<float>(area) / (fw * fh);
    const float compactness = static_cast<float>(std::sqrt(static_cast<double>(area)) / perimeterPlus4);
    // A filled 5 x 5 square reaches 5 / 24 = 0.208 and passes here; a 4 x 4 one gives exactly 0.2
    // and goes to the verifier.
    if ((fw / fh < 0.25f && fill > 0.75f) || compactness > 0.2f)
        region->textScore = region->textScore2 = 50.0f;
    else
    {
        float holeAreaRatio = 0;
        int32_t counts[4];
        shapeStats(info, area, holeAreaRatio, counts, m);
        float s1 = -1, s2 = 0, scratch[8];
        if (counts[0] <= 30 && m_RegionModel.D == 8)
        {
            // The verifier sees at most two holes. After this the test for more than 30 below can
            // be true only if scoring was skipped.
            counts[0] = std::min(counts[0], 2);
            RegionVerifier::score(m_RegionModel, counts, s1, s2, scratch, fw / fh, compactness, fill, holeAreaRatio);
            // When a sink is set, a scored region appends 13 floats: eight features, then its box
            // and polarity, whether or not it is accepted.
            if (scoredRegions != nullptr)
            {
                const float record[5] = {static_cast<float>(x), static_cast<float>(y), fw, fh,
                                         static_cast<float>(polarity)};
                // The features at the region's own scale (the verifier's
                // scratch holds the last scale it took).
                const float features[8] = {fw / fh, compactness, fill, holeAreaRatio, static_cast<float>(counts[0]),
                                           static_cast<float>(counts[1]), static_cast<float>(counts[2]),
                                           static_cast<float>(counts[3])};
                for (float v : features)
                    scoredRegions->pushBack(v);
                for (float v : record)
                    scoredRegions->pushBack(v);
            }
            if (s1 < 0 && s2 > 0)
                container = true;
        }
        // A first score under 60 must reach 80 % of the second: 50 against 60 passes (48), 50
        // against 70 fails (56). From 60 on the second score isn't looked at.
        if (counts[0] > 30 || m_RegionModel.D != 8 || s1 < 0 || (s1 < 60 && s1 < 0.8f * s2))
        {
            delete region;
            return nullptr;
        }
        region->textScore = s1;
        region->textScore2 = s2;
    }
    // Pixels, grey sum and the six profile points.
    region->pixels.resize(static_cast<uint64_t>(area));
    // Left, middle and right of the box's top and bottom edges, in the order in which bestPoint is
    // copied out below.
    const TextRegionPoint refs[6] = {{x, y}, {x + w / 2, y}, {x + w - 1, y},
                                     {x, y + h - 1}, {x + w / 2, y + h - 1}, {x + w - 1, y + h - 1}};
    float bestDistance[6];
    TextRegionPoint bestPoint[6];
    std::fill(bestDistance, bestDistance + 6, FLT_MAX);
    int64_t greySum = 0;
    for (int32_t k = 0; k < area; ++k)
    {
        const TextRegionPoint p{xy[2 * k], xy[2 * k + 1]};
        region->pixels[k] = p;
        greySum += m_Image->row(p.y)[p.x];
        for (int j = 0; j < 6; ++j)
        {
            const int32_t dx = refs[j].x - p.x, dy = refs[j].y - p.y;
            const float d = static_cast<float>(dx * dx + dy * dy);
            // At equal distance the pixel nearer to the edge's own row wins: for a reference at
            // (10, 5), (12, 5) is preferred to (10, 7).
            if (d < bestDistance[j] ||
                (d == bestDistance[j] && std::abs(bestPoint[j].y - refs[j].y) > std::abs(dy)))
            {
                bestDistance[j] = d;
                bestPoint[j] = p;
            }
        }
    }
    region->meanGrey = static_cast<float>(greySum) / static_cast<float>(area);
    region->topLeft = bestPoint[0];
    region->topMiddle = bestPoint[1];
    region->topRight = bestPoint[2];
    region->bottomLeft = bestPoint[3];
    region->bottomMiddle = bestPoint[4];
    region->bottomRight = bestPoint[5];
    // Has to follow the loop above, as the samples are taken from region->pixels; 1 is the value
    // the mask was drawn with.
    strokeWidth(m, *region, 1, 100, region->strokeWidth, region->strokeSpread);
    region->xMin = x;
    region->yMin = y;
    region->xMax = x + w - 1;
    region->yMax = y + h - 1;
    region->area = area;
    region->touchesBorder = (x < 1 || y < 1 || x + w >= width || y + h >= height) ? 1 : 0;
    region->polarity = polarityOf(polarity)[info.index] >= 1 ? 1 : 0;
    return region;
}

// Counts holes and row crossings by sliding a 2 x 2 window over the mask, then measures the holes'
// area with a flood from outside. The mask must hold just this region, drawn as 0 and 1.
void MserRegionExtractor::shapeStats(const RegionInfo& box, int32_t area, float& holeAreaRatio,
                                     int32_t* holesAndCrossings, const ByteImage& m)
{
    const int32_t x = box.x, y = box.y, w = box.w, h = box.h;
    const int32_t r1 = static_cast<int32_t>(static_cast<float>(y) + static_cast<float>(h) * 0.1667f);
    const int32_t r2 = static_cast<int32_t>(static_cast<float>(y) + static_cast<float>(h) * 0.5f);
    const int32_t r3 = static_cast<int32_t>(static_cast<float>(y) + static_cast<float>(h) * 0.8333f);
    int32_t bins[5] = {}, diagonal = 0, crossings[3] = {};
    // Starts one row and column before the box, so that the windows cover the outline on every
    // side.
    for (int32_t i = y - 1; i <= y + h - 1; ++i)
        for (int32_t j = x - 1; j <= x + w - 1; ++j)
        {
            // Image position (j, i) is mask position (j + 1, i + 1).
            const int32_t tl = m.row(i + 1)[j + 1], tr = m.row(i + 1)[j + 2];
            const int32_t bl = m.row(i + 2)[j + 1], br = m.row(i + 2)[j + 2];
            const int32_t sum = tl + tr + bl + br;
            // Two set pixels are a diagonal pair only if the top left differs from both of its
            // neighbours; side-by-side pairs go to bins[0], which the Euler number doesn't use.
            if (sum == 2)
                (tl != tr && tl != bl ? diagonal : bins[0]) += 1;
            else
                bins[std::min(sum, 4)] += 1;
            const int32_t crossing = tl != tr ? 1 : 0;
            // In low boxes the rows coincide and the first match takes the count: with h = 2, r2
            // equals r3 and crossings[2] stays 0.
            if (i == r1)
                crossings[0] += crossing;
            else if (i == r2)
                crossings[1] += crossing;
            else if (i == r3)
                crossings[2] += crossing;
        }
    // A solid square has four one-pixel corners, so 4 / 4 = 1 and no hole. A 3 x 3 ring adds four
    // windows with three pixels, which gives 0 and one hole. This holds for a region in one piece.
    const int32_t euler = (bins[1] - bins[3] - 2 * diagonal) / 4;
    holesAndCrossings[0] = 1 - euler;
    holesAndCrossings[1] = crossings[0];
    holesAndCrossings[2] = crossings[1];
    holesAndCrossings[3] = crossings[2];
    ByteImage window, scratch;
    // The box is copied with its margin because the flood needs an image of its own, while
    // strokeWidth still reads the mask later. The margin joins the outside background all round,
    // so the flood gets past parts that touch the box.
    ByteImage::create(window, w + 2, h + 2);
    for (int32_t r = 0; r < h + 2; ++r)
        std::memcpy(window.row(r), m.row(y + r) + x, static_cast<size_t>(w + 2));
    FillStats stats;
    FloodFillRegion(window, 0, 0, 0, &stats, 4, scratch);
    // What is neither region nor outside is hole: the 3 x 3 ring gives (25 - 8 - 16) / 8 = 0.125.
    holeAreaRatio = static_cast<float>((w + 2) * (h + 2) - area - stats.count) / static_cast<float>(area);
}

float MserRegionExtractor::strokeWidth(const ByteImage& m, const TextRegion& region, uint8_t value, int32_t limit,
                                       float& mean, float& spread)
{
    const int64_t n = static_cast<int64_t>(region.pixels.size());
    const int64_t samples = std::min<int64_t>(n, limit);
    mean = spread = 0;
    if (samples == 0)
        return 0;
    // Spreads the samples over the pixel list. Integer division can yield more than the limit: 250
    // pixels with a limit of 100 give step 2 and 125 samples.
    const int64_t step = n / samples;
    // Walks both ways from the pixel, counting the start in each sense, so a run of 5 pixels gives
    // 6.
    auto run = [&](int32_t px, int32_t py, int32_t dx, int32_t dy) {
        int32_t count = 0;
        for (int32_t sense : {1, -1})
            for (int32_t x = px, y = py; x >= 0 && y >= 0 && x < m.width && y < m.height && m.row(y)[x] == value;
                 x += sense * dx, y += sense * dy)
                ++count;
        return count;
    };
    double sum = 0, squares = 0;
    int64_t taken = 0;
    for (int64_t k = 0; k < n; k += step)
    {
        const int32_t px = region.pixels[k].x + 1, py = region.pixels[k].y + 1;
        // The narrowest of four directions is taken as the width at this pixel. Diagonal steps are
        // longer by the root of two, applied in integers: 5 becomes 7.
        const int32_t o = std::min({run(px, py, 1, 0), run(px, py, 0, 1), run(px, py, 1, 1) * 1414 / 1000,
                                    run(px, py, 1, -1) * 1414 / 1000});
        sum += o;
        squares += static_cast<double>(o) * o;
        ++taken;
    }
    mean = static_cast<float>(sum / static_cast<double>(taken));
    const double variance = squares / static_cast<double>(samples) - static_cast<double>(mean) * mean;
    // Rounding can push the variance of an even stroke just below zero, and its root would be NaN.
    spread = static_cast<float>(std::sqrt(std::max(0.0, variance)));
    return spread;
}
}
