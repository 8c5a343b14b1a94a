/*
 * Two flood passes over a grey image collect regions whose size changes little across grey levels.
 * extract binds the caller's arrays and resets the counters, then run has prepare build the state
 * words and grey-level buckets before each flood. Flood keeps a stack of open components;
 * GrowHistory records their sizes and writes out stable ones, and MergeComponents joins a
 * component to the one below it. Nodes and histories come from pools sized by create, so an engine
 * fits one image size and its pools are reused by the next extraction.
 */
#include "Tracking/TextClassification/MserEngine.h"

#include <cstring>
#include <new>

#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
int32_t TextProcessorCount()
{
    using Query = int (*)();
    // The platform returns the function by name, and a null answer counts as one processor, as
    // does a reported count of zero or less.
    auto query = reinterpret_cast<Query>(PLGetExtensionFunction("arignp"));
    const int count = query != nullptr ? query() : 1;
    return count > 0 ? count : 1;
}

namespace
{
// The largest engine made: its pools take about 90 bytes a pixel.
constexpr uint64_t kMaxEngineBytes = 4ull << 30;

// No constructors run on this memory, so a node or history must have its fields written before
// they are read. The flood does this as it takes each entry from its pool.
template<class T>
T* Pool(uint64_t count)
{
    return static_cast<T*>(PLAlignedAlloc(static_cast<size_t>(count * sizeof(T)), 16));
}

// The two passes' state bits: the neighbour bits a pass moves along, its
// next-direction field, its visited bit, its sentinel level and the step
// from a level towards the next one it visits.
struct Descending
{
    // These bits must match what prepare writes: bits 8 to 11 mark brighter neighbours and 12 to
    // 15 darker ones. The direction and visited bits of the two passes lie above these and do not
    // overlap.
    static constexpr int kNeighbourShift = 8, kDirectionShift = 16, kPass = 0, kPolarity = -1;
    static constexpr uint32_t kVisited = 1u << 31;
    // The sentinel lies outside 0 to 255, so a bucket level cannot equal it.
    static constexpr int32_t kSentinel = -1, kStep = -1;
    // The level a history record's neighbour lies delta beyond.
    static bool withinDelta(int32_t level, int32_t delta, int32_t current) { return level - delta < current; }
    // With delta 5 and current level 112, a record at 118 qualifies because 113 >= 112, while one
    // at 115 does not because 110 < 112.
    static bool atOrBeyondDelta(int32_t level, int32_t delta, int32_t current) { return level - delta >= current; }
    // True when at least one grey level was skipped: from 120 to 118 counts, from 120 to 119 does
    // not.
    static bool jumped(int32_t historyLevel, int32_t current) { return historyLevel - 1 > current; }
};

struct Ascending
{
    static constexpr int kNeighbourShift = 12, kDirectionShift = 20, kPass = 1, kPolarity = 1;
    static constexpr uint32_t kVisited = 1u << 27;
    static constexpr int32_t kSentinel = 256, kStep = 1;
    static bool withinDelta(int32_t level, int32_t delta, int32_t current) { return level + delta > current; }
    static bool atOrBeyondDelta(int32_t level, int32_t delta, int32_t current) { return level + delta <= current; }
    static bool jumped(int32_t historyLevel, int32_t current) { return historyLevel + 1 < current; }
};

inline int32_t Grey(uint32_t word)
{
    return static_cast<int32_t>(word & 0xFF);
}

// The joined component is stored in below, which keeps its own level and id. The larger one, or
// top on a tie, supplies the history that continues, and n records its size from before the merge.
void MergeComponents(MserComponent& top, MserComponent& below, MserHistory* n)
{
    const bool topWins = top.size >= below.size;
    MserComponent& winner = topWins ? top : below;
    MserComponent& loser = topWins ? below : top;
    n->level = winner.level;
    n->size = winner.size;
    n->child = n;
    // A winner without history makes n the start of a new chain, and a record whose shortcut is
    // itself ends the backward walk in GrowHistory.
    n->shortcut = winner.history != nullptr ? winner.history->shortcut : n;
    n->stable = winner.history != nullptr ? winner.history->stable : 0;
    // Keeping the larger reported size makes the later diversity test compare against the bigger
    // region already written from either side.
    if (loser.history != nullptr && loser.history->stable > n->stable)
        n->stable = loser.history->stable;
    if (winner.history != nullptr)
        winner.history->child = n;
    // The joined list: the winner's pixels first.
    MserPixelNode* first = winner.first != nullptr ? winner.first : loser.first;
    // The order matters because GrowHistory writes a region as the first h->size nodes of the
    // list. With the winner in front, that prefix is exactly the set of pixels n->size counts.
    MserPixelNode* last = loser.last != nullptr ? loser.last : winner.last;
    if (winner.last != nullptr && loser.first != nullptr)
    {
        winner.last->next = loser.first;
        loser.first->previous = winner.last;
    }
    const float variation = winner.variation;
    const bool rising = winner.rising;
    below.size = top.size + below.size;
    below.first = first;
    below.last = last;
    below.variation = variation;
    below.rising = rising;
    below.history = n;
    below.historyCount += 1;
}

// The grow-history step of component c towards level; false when the pass
// must stop (a limit was reached).
template<class P>
bool GrowHistory(MserEngine& e, MserEngine::Pass& pass, MserComponent& c, int32_t level, int32_t maxRegions)
{
    MserHistory* h = c.history;
    bool stop = false;
    // The candidate is the previous record, not the component's present size, and both area limits
    // are exclusive. A component's first call has no record yet and just makes one.
    if (h != nullptr && h->size > e.minArea && h->size < e.maxArea)
    {
        // shortcut leads to older records and child to newer ones. The first walk goes back until
        // delta is covered or the chain starts, the second comes forward to the newest record
        // still delta away. For descending records at 120, 118 and 115 with delta 5 and c.level
        // 112, it ends at 118.
        MserHistory* s = h->shortcut;
        while (s->shortcut != s && P::withinDelta(s->level, e.delta, c.level))
            s = s->shortcut;
        while (s->child != s && P::atOrBeyondDelta(s->child->level, e.delta, c.level))
            s = s->child;
        h->shortcut = s;
        // This is relative growth over the delta range: from 100 to 130 pixels gives 0.3. Recorded
        // sizes are at least 1, because a component gets a pixel before it is recorded.
        const float v = static_cast<float>(c.size - s->size) / static_cast<float>(s->size);
        const bool rising = c.variation < v || P::jumped(h->level, c.level);
        // A region is reported where the variation turns from not rising to rising, a local
        // minimum. It must also differ enough from the last reported size: 200 pixels after 150
        // gives 50 / 200 = 0.25, which has to exceed minDiversity.
        const bool stable = rising && !c.rising && c.variation < e.maxVariation &&
                            static_cast<float>(h->size - h->stable) / static_cast<float>(h->size) > e.minDiversity;
        // The stability test above needs the old variation and rising flag, so they are replaced
        // only after it.
        c.variation = v;
        c.rising = rising;
        if (stable)
        {
            const int32_t before = pass.coordinatesWritten;
            // Every write stays inside the pass's half of the coordinates.
            if (static_cast<int64_t>(before) + 2ll * h->size > 2ll * e.coordinatesCapacity)
                return false;
            // Later records inherit this size through n->stable, so the next candidate on the
            // chain is measured against this region.
            h->stable = h->size;
            int32_t* out = pass.coordinates + before;
            const MserPixelNode* node = c.first;
            for (int32_t i = 0; i < h->size && node != nullptr; ++i, node = node->next)
            {
                out[2 * i] = node->x;
                out[2 * i + 1] = node->y;
            }
            pass.coordinatesWritten = before + 2 * h->size;
            const int32_t r = pass.regionCount;
            pass.componentIds[r] = c.id;
            pass.creationCounters[r] = pass.componentCounter;
            // The ratio is stored as an integer in ten-thousandths, so 0.25 becomes 2500.
            pass.variation[r] = static_cast<int32_t>(v * 10000);
            pass.polarity[r] = P::kPolarity;
            pass.sizes[r] = h->size;
            pass.regionCount = r + 1;
            stop = static_cast<int64_t>(h->size) + before >= e.coordinatesCapacity || pass.regionCount >= maxRegions;
        }
    }
    // The pool holds two histories per pixel; when it is used up the pass ends here instead of
    // writing past it.
    if (pass.historiesUsed >= 2 * static_cast<int64_t>(e.width) * e.height)
        return false;
    MserHistory* n = &pass.histories[pass.historiesUsed++];
    n->child = n;
    if (h != nullptr)
    {
        h->child = n;
        n->shortcut = h->shortcut;
        n->stable = h->stable;
    }
    else
    {
        n->shortcut = n;
        n->stable = 0;
    }
    // The record takes the level being left, so c.level may change only after this.
    n->level = c.level;
    n->size = c.size;
    c.history = n;
    c.historyCount += 1;
    c.level = level;
    // When a limit was reached, the region just written still counts; only the rest of the pass is
    // dropped.
    return !stop;
}

// This is a depth-first flood with an explicit stack. It moves at once to a neighbour nearer the
// pass's extreme and leaves other neighbours in the bucket of their grey level. When a pixel is
// finished, the nearest non-empty bucket supplies the next one, and a change of level grows or
// merges the top component.
template<class P>
void Flood(MserEngine& e, int32_t maxRegions)
{
    MserEngine::Pass& pass = e.passes[P::kPass];
    uint32_t* first = pass.state + e.stride + 1;
    // Right, down, left, up: the same order as the neighbour bits set by prepare, so one index
    // serves both.
    const int32_t offsets[4] = {1, e.stride, -1, -e.stride};
    // Levels on the stack run strictly towards the pass's extreme, so 256 grey levels and the
    // sentinel fit in the 257 components.
    MserComponent* stack = pass.components;
    int32_t top = 1;
    stack[0] = MserComponent{};
    stack[0].level = P::kSentinel;
    auto open = [&](int32_t level) {
        MserComponent& c = stack[top];
        c = MserComponent{};
        c.level = level;
        // Starting as rising means a new component cannot be reported until its variation has once
        // failed to rise.
        c.rising = true;
        c.id = pass.componentCounter++;
    };
    uint32_t* current = first;
    *current |= P::kVisited;
    open(Grey(*current));
    for (;;)
    {
        // Explore the neighbours, resuming where the pixel left off.
        int32_t direction = static_cast<int32_t>((*current >> P::kDirectionShift) & 7);
        while (direction < 4)
        {
            // A neighbour is marked visited when first seen, not when finished. It is therefore
            // queued or entered once, which keeps the buckets within the sizes prepare gave them.
            uint32_t* neighbour = current + offsets[direction];
            if ((*neighbour & P::kVisited) == 0)
            {
                *neighbour |= P::kVisited;
                if ((*current >> (P::kNeighbourShift + direction)) & 1)
                {
                    // A step towards the pass's extreme: come back later.
                    *current = (*current & ~(7u << P::kDirectionShift)) |
                               (static_cast<uint32_t>(direction + 1) << P::kDirectionShift);
                    *++pass.heads[Grey(*current)] = current;
                    // The pixel left behind stays in its bucket with its next direction saved.
                    // That bucket is not empty until the flood returns, so the level search cannot
                    // pass the component below.
                    ++top;
                    open(Grey(*neighbour));
                    current = neighbour;
                    direction = static_cast<int32_t>((*current >> P::kDirectionShift) & 7);
                    continue;
                }
                *++pass.heads[Grey(*neighbour)] = neighbour;
            }
            ++direction;
        }
        *current = (*current & ~(7u << P::kDirectionShift)) | (4u << P::kDirectionShift);
        // Append the pixel to the top component.
        MserComponent& c = stack[top];
        MserPixelNode* node = &pass.nodes[pass.nodesUsed++];
        // The stride is a power of two, so a mask and a shift split the offset: with stride 16,
        // offset 35 is x = 3, y = 2.
        const int64_t offset = current - first;
        node->x = static_cast<int32_t>(offset & e.mask);
        node->y = static_cast<int32_t>(offset >> e.shift);
        node->next = nullptr;
        node->previous = c.last;
        if (c.last != nullptr)
            c.last->next = node;
        else
            c.first = node;
        c.last = node;
        c.size += 1;
        // The next pixel: this level's bucket, else the nearest level beyond.
        int32_t level = c.level;
        // The slot beneath each bucket's entries holds null, so an empty bucket reads as null
        // without a separate count.
        uint32_t* next = *pass.heads[level];
        while (next == nullptr)
        {
            level += P::kStep;
            // No bucket is left in this direction, so the flood is complete. Components still on
            // the stack get no further stability test.
            if (level < 0 || level > 255)
                return;
            next = *pass.heads[level];
        }
        --pass.heads[level];
        current = next;
        // At an unchanged level the pixel simply joins the top component on the next turn of the
        // loop.
        if (level != stack[top].level)
        {
            if (top > 1 && level == stack[top - 1].level)
            {
                // The top is tested at its last level before it joins the
                // one below: merging alone never tested a component the flood
                // entered down a run of single levels, so of two equal blobs
                // one could be missed, depending on the path into it.
                if (!GrowHistory<P>(e, pass, stack[top], level, maxRegions) ||
                    pass.historiesUsed >= 2 * static_cast<int64_t>(e.width) * e.height)
                    return;
                // Growing the top may have used the last history, which is why the pool is checked
                // again before this one is taken.
                MergeComponents(stack[top], stack[top - 1], &pass.histories[pass.historiesUsed++]);
                --top;
            }
            else if (!GrowHistory<P>(e, pass, stack[top], level, maxRegions))
                return;
        }
    }
}
}

// On success the caller owns the engine and releases it with destroy; on failure *out stays null.
bool MserEngine::create(int32_t width, int32_t height, int32_t delta, int32_t minArea, int32_t maxArea,
                        MserEngine** out, float maxVariation, float minDiversity)
{
    *out = nullptr;
    if (width <= 0 || height <= 0)
        return false;
    auto* e = new (std::nothrow) MserEngine();
    if (e == nullptr)
        return false;
    e->width = width;
    e->height = height;
    e->delta = delta;
    e->minArea = minArea;
    e->maxArea = maxArea;
    e->maxVariation = maxVariation;
    e->minDiversity = minDiversity;
    e->stride = 8;
    e->shift = 3;
    // This leaves room for the width and a border column on each side: width 10 gives 14, and the
    // loop below raises the stride from 8 to 16.
    const int64_t wanted = ((static_cast<int64_t>(width) + 3) / 4 * 4) | 2;
    // The limit on shift keeps the doubling inside 32 bits; a stride that is still too small then
    // fails the size check.
    while (e->stride < wanted && e->shift < 30)
    {
        e->stride <<= 1;
        ++e->shift;
    }
    e->mask = e->stride - 1;
    e->processorCount = TextProcessorCount();
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t words = static_cast<uint64_t>(e->stride) * (static_cast<uint64_t>(height) + 2);
    // With one processor the passes run in turn and share one state buffer and heap, but each
    // still has its own nodes and histories.
    const int passesWithBuffers = e->processorCount >= 2 ? 2 : 1;
    const uint64_t bytes = passesWithBuffers * (words * 4 + (pixels + 256) * sizeof(uint32_t*)) +
                           2 * pixels * (sizeof(MserPixelNode) + 2 * sizeof(MserHistory));
    // The total is checked before the first pool is requested, so an oversized image allocates
    // nothing but the engine object.
    bool ok = e->stride >= wanted && bytes <= kMaxEngineBytes;
    for (int p = 0; ok && p < 2; ++p)
    {
        Pass& pass = e->passes[p];
        if (p < passesWithBuffers)
        {
            pass.state = Pool<uint32_t>(words);
            pass.heap = Pool<uint32_t*>(pixels + 256);
            ok = ok && pass.state != nullptr && pass.heap != nullptr;
        }
        pass.nodes = Pool<MserPixelNode>(pixels);
        pass.histories = Pool<MserHistory>(2 * pixels);
        ok = ok && pass.nodes != nullptr && pass.histories != nullptr;
    }
    if (!ok)
    {
        // Pools obtained before the failure are released along with the engine.
        destroy(e);
        return false;
    }
    *out = e;
    return true;
}

void MserEngine::destroy(MserEngine* engine)
{
    if (engine == nullptr)
        return;
    for (Pass& pass : engine->passes)
    {
        PLAlignedFree(pass.state);
        PLAlignedFree(pass.heap);
        PLAlignedFree(pass.nodes);
        PLAlignedFree(pass.histories);
    }
    delete engine;
}

uint32_t* MserEngine::prepare(uint32_t* state, int32_t stride, uint32_t** heap, uint32_t*** heads,
                              const uint8_t* pixels, int32_t height, int32_t width, int32_t sourceStride)
{
    // All ones sets the visited bits of both passes, so the flood treats the border as already
    // seen and needs no bounds checks.
    std::memset(state, 0xFF, sizeof(uint32_t) * static_cast<size_t>(stride));
    int64_t histogram[256] = {};
    for (int32_t r = 0; r < height; ++r)
    {
        uint32_t* row = state + static_cast<int64_t>(r + 1) * stride;
        const uint8_t* in = pixels + static_cast<int64_t>(r) * sourceStride;
        row[0] = 0xFFFFFFFFu;
        row[width + 1] = 0xFFFFFFFFu;
        for (int32_t c = 0; c < width; ++c)
        {
            const int32_t g = in[c];
            ++histogram[g];
            uint32_t word = static_cast<uint32_t>(g);
            // Right, down, left, up, with -1 where the image ends. Missing and equal neighbours
            // set no bit.
            const int32_t neighbours[4] = {c + 1 < width ? in[c + 1] : -1, r + 1 < height ? in[c + sourceStride] : -1,
                                           c > 0 ? in[c - 1] : -1, r > 0 ? in[c - sourceStride] : -1};
            for (int d = 0; d < 4; ++d)
            {
                if (neighbours[d] < 0 || neighbours[d] == g)
                    continue;
                // For a grey of 100 with 120 to the right and 90 above, bits 8 and 15 are set.
                word |= neighbours[d] > g ? (1u << (8 + d)) : (1u << (12 + d));
            }
            row[c + 1] = word;
        }
    }
    std::memset(state + static_cast<int64_t>(height + 1) * stride, 0xFF, sizeof(uint32_t) * static_cast<size_t>(stride));
    uint32_t** slot = heap;
    // Each bucket gets one slot per pixel of its grey plus the null at its base, pixels + 256 in
    // all. With three pixels of grey 0 and two of grey 1, the buckets for 0, 1 and 2 start at
    // slots 0, 4 and 7.
    for (int32_t v = 0; v < 256; ++v)
    {
        *slot = nullptr;
        heads[v] = slot;
        slot += histogram[v] + 1;
    }
    return state + stride + 1;
}

void MserEngine::floodDescending(MserEngine* engine, int32_t maxRegions)
{
    Flood<Descending>(*engine, maxRegions);
}

void MserEngine::floodAscending(MserEngine* engine, int32_t maxRegions)
{
    Flood<Ascending>(*engine, maxRegions);
}

// This touches passes[1] and leaves passes[0] to the calling thread. MserEngine::run also calls it
// directly when the thread did not start.
void RegionPolarityWorker::run()
{
    MserEngine::Pass& pass = m_Engine->passes[1];
    MserEngine::prepare(pass.state, m_Engine->stride, pass.heap, pass.heads, m_Pixels, m_Height, m_Width,
                        m_SourceStride);
    MserEngine::floodAscending(m_Engine, m_MaxRegions);
}

void MserEngine::run(MserEngine* e, const uint8_t* pixels, int32_t width, int32_t height, int32_t sourceStride,
                     int32_t maxRegions)
{
    Pass& a = e->passes[0];
    Pass& b = e->passes[1];
    if (e->processorCount >= 2 && b.state != nullptr)
    {
        RegionPolarityWorker worker(e, pixels, width, height, sourceStride, maxRegions);
        const bool started = worker.start();
        prepare(a.state, e->stride, a.heap, a.heads, pixels, height, width, sourceStride);
        floodDescending(e, maxRegions);
        // The join has to come before the return: the worker is a local object, and extract reads
        // pass B's region count right after.
        if (started)
            worker.join();
        else
            worker.run();
        return;
    }
    // One thread: pass B shares pass A's buffers, prepared afresh so that
    // nothing an early-stopped pass A left in the buckets reaches it.
    prepare(a.state, e->stride, a.heap, a.heads, pixels, height, width, sourceStride);
    floodDescending(e, maxRegions);
    b.state = a.state;
    b.heap = a.heap;
    prepare(b.state, e->stride, b.heap, b.heads, pixels, height, width, sourceStride);
    floodAscending(e, maxRegions);
    // The buffers were only lent. Clearing the pointers keeps destroy from freeing them twice.
    b.state = nullptr;
    b.heap = nullptr;
}

bool MserEngine::extract(MserEngine* e, const uint8_t* pixels, int32_t width, int32_t height, int32_t sourceStride,
                         int32_t maxRegions, int32_t* counts, int32_t* sizes, int32_t* coordinates,
                         int32_t coordinatesCapacity, int32_t* variation, int32_t* polarity, int32_t* componentIds,
                         int32_t* creationCounters)
{
    // The counts are cleared before the checks, so they read as zero when the call returns false.
    counts[0] = counts[1] = 0;
    if (e == nullptr || pixels == nullptr || width != e->width || height != e->height || sourceStride < width ||
        maxRegions <= 0 || coordinatesCapacity <= 0)
        return false;
    e->coordinatesCapacity = coordinatesCapacity;
    for (int p = 0; p < 2; ++p)
    {
        Pass& pass = e->passes[p];
        const int64_t index = p * static_cast<int64_t>(maxRegions);
        pass.sizes = sizes + index;
        pass.variation = variation + index;
        pass.polarity = polarity + index;
        pass.componentIds = componentIds + index;
        pass.creationCounters = creationCounters + index;
        // Each pixel takes two ints, so with a capacity of 1000 pass B starts at int 2000 of an
        // array of 4000.
        pass.coordinates = coordinates + p * 2ll * coordinatesCapacity;
        pass.regionCount = 0;
        pass.coordinatesWritten = 0;
        pass.nodesUsed = 0;
        pass.historiesUsed = 0;
        // Counters restart at every extraction: nesting is compared within one.
        pass.componentCounter = 0;
    }
    run(e, pixels, width, height, sourceStride, maxRegions);
    counts[0] = e->passes[0].regionCount;
    counts[1] = e->passes[1].regionCount;
    // A pass that stopped at a limit still gives true; the counts tell how many regions were
    // written.
    return true;
}
}
