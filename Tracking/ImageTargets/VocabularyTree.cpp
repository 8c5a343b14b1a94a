/*
 * Finds features near a query descriptor by walking a tree of nodes down to words, whose postings
 * name features in attached sources. Loading fills nodes and words through a sink, and the
 * built-in load also derives radii, posting pools and packed child rows. Loading drops sources and
 * postings, so both are added afterwards: attach sets a source, insertPosting files a feature
 * under a word. A query first collects the posting lists its walk reaches, then compares their
 * features. The walk and the collected lists live in members, so two queries on one tree must not
 * overlap.
 */
#include "Tracking/ImageTargets/VocabularyTree.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "Platform/ImagePrimitives/KeypointPrimitives.h"
#include "Platform/Prefetch.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMTracking/Hooks/SearchTreeFile.h"

namespace VRIX
{
namespace
{
// Child references are copied from the file's records bit for bit and decoded here with kWordBit,
// so both encodings must agree.
static_assert(VocabularyTree::kWordBit == kSearchTreeLeafBit && kNoWord == kSearchTreeNoLeaf,
              "the tree's references are the file's");
// A posting's 32-bit id is split at bit 20, which leaves 12 bits for the slot: 2^12 = 4096, so
// slots 0 to 4095.
constexpr int32_t kMaxDataSetSlots = 4096;  // what fits above the 20 target bits

using Ranked = detail::VocabularyWalkFrame::Child;

// Stable insertion sort, ascending keys (so equal keys keep the child order).
void SortAscending(Ranked* items, uint32_t n)
{
    for (uint32_t i = 1; i < n; ++i)
    {
        const Ranked item = items[i];
        uint32_t j = i;
        for (; j > 0 && items[j - 1].key > item.key; --j)
            items[j] = items[j - 1];
        items[j] = item;
    }
}

// The query's side of dotProduct36 widened to 16-bit lanes once for all the
// postings it is compared with (bytes 32-35 with four zero lanes); integer
// sums, so the same value as dotProduct36.
struct QueryLanes
{
#if defined(__SSE4_1__)
    explicit QueryLanes(const int8_t* a) : bytes(a)
    {
        // Reads 8 bytes at offsets 0, 8, 16 and 24; the last four go through Tail, so nothing past
        // byte 35 is touched.
        for (int k = 0; k < 4; ++k)
            lanes[k] = _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 8 * k)));
        lanes[4] = _mm_cvtepi8_epi16(Tail(a));
    }

    // Multiplies 16-bit lanes and adds neighbouring products into four 32-bit sums. They cannot
    // overflow: 36 products of at most 128 x 128 = 16384 come to 589824.
    int32_t dot(const int8_t* b) const
    {
        __m128i sum = _mm_madd_epi16(lanes[0], _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))));
        for (int k = 1; k < 4; ++k)
            sum = _mm_add_epi32(sum, _mm_madd_epi16(lanes[k], _mm_cvtepi8_epi16(_mm_loadl_epi64(
                                                                 reinterpret_cast<const __m128i*>(b + 8 * k)))));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(lanes[4], _mm_cvtepi8_epi16(Tail(b))));
        // Folds the four sums into lane 0, halves first and then neighbours: 1, 2, 3, 4 become 4,
        // 6, 4, 6 and then 10 in each lane.
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(sum);
    }

    static __m128i Tail(const int8_t* p)
    {
        int32_t tail;
        std::memcpy(&tail, p + 32, 4);
        return _mm_cvtsi32_si128(tail);
    }

    __m128i lanes[5];
#else
    explicit QueryLanes(const int8_t* a) : bytes(a) {}
    int32_t dot(const int8_t* b) const { return orvex::ipp::dotProduct36(bytes, b); }
#endif
    // Not owned: the descriptor must outlive this object, as the scalar dot reads it on each call.
    const int8_t* bytes;
};

bool IsWord(int32_t reference)
{
    return (static_cast<uint32_t>(reference) & VocabularyTree::kWordBit) != 0;
}

// Clears the marker bit. The result indexes m_Words or m_Nodes, and only IsWord on the same
// reference tells which.
uint32_t Index(int32_t reference)
{
    return static_cast<uint32_t>(reference) & ~VocabularyTree::kWordBit;
}
}

// ---- loading

VocabularyTree::VocabularyTree()
{
    m_BuildTime = -1;
}

// Receives the tree from ReadSearchTree: reserve sizes both arrays, then node and leaf write into
// them by index. Inverse norms are computed here from the descriptors, not taken from the records.
class VocabularyTree::Loader final : public SearchTreeSink
{
public:
    explicit Loader(VocabularyTree& tree) : m_Tree(tree) {}

    bool reserved = false;  // the header passed: the old tree is gone

    bool reserve(uint32_t nodes, uint32_t words) override
    {
        // Set before the clear, so load can tell a failure that left the old tree intact from a
        // later one, including a failed resize below.
        reserved = true;
        m_Tree.clear();
        return m_Tree.m_Nodes.resize(nodes) && m_Tree.m_Words.resize(words);
    }
    void node(uint32_t index, const SearchTreeRecord& record) override
    {
        TreeNode& node = m_Tree.m_Nodes[index];
        std::memcpy(node.descriptor, record.descriptor, kDescriptorBytes);
        node.inverseNorm = DescriptorInverseNorm(node.descriptor);
        node.radius = record.radius;
        node.childCount = record.childCount;
        std::memcpy(node.children, record.children, sizeof node.children);
    }
    void leaf(uint32_t index, const SearchTreeRecord& record) override
    {
        TreeWord& word = m_Tree.m_Words[index];
        std::memcpy(word.descriptor, record.descriptor, kDescriptorBytes);
        word.inverseNorm = DescriptorInverseNorm(word.descriptor);
        word.radius = record.radius;
        // A word starts without a bucket, and insertPosting takes one for its first posting. The
        // zero count keeps collect from using kNoBucket as a pool level.
        word.postingLevel = kNoBucket;
        word.postingBucket = kNoBucket;
        word.postingCount = 0;
    }

private:
    VocabularyTree& m_Tree;
};

// Fills nodes and words only; unlike loadBuiltIn it sets up no pools and packs no children. After
// a failure past the header the tree is left empty, not restored.
bool VocabularyTree::load(KitInputFile* file, bool buffered, bool* versionMismatch)
{
    if (versionMismatch != nullptr)
        *versionMismatch = false;
    if (file == nullptr)
        return false;
    // Node records list their children; a tree the header refuses leaves
    // this one as it was.
    Loader loader(*this);
    if (!ReadSearchTree(file, SearchTreeFormat{kDescriptorBytes, false}, buffered, loader, versionMismatch))
    {
        if (!loader.reserved)
            return false;
        m_Nodes.clear();
        m_Words.clear();
        return false;
    }
    return true;
}

bool VocabularyTree::loadBuiltIn(const uint8_t* bytes, uint64_t size)
{
    if (bytes == nullptr || size == 0)
        return false;
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(size, 16));
    if (buffer->data() == nullptr)
        return false;
    // The file reads from this copy, so the caller's bytes are not needed after the call.
    std::memcpy(buffer->data(), bytes, static_cast<size_t>(size));
    KitMemoryFile file(buffer.get());
    if (!load(&file, true, nullptr))
        return false;
    if (!m_Nodes.empty())
        recomputeRadii();
    setUpPools(16, 2.0f, 1.5f);
    packChildren();
    return true;
}

// ---- set-up after loading

void VocabularyTree::recomputeRadii()
{
    if (m_Nodes.empty())
        return;
    // Pre-order: a node is recomputed before its children, so it sees their
    // radii as read.
    KitVector<uint32_t> stack;
    stack.pushBack(0);
    while (!stack.empty())
    {
        const uint32_t index = stack.back();
        stack.reserve(stack.size() - 1);
        TreeNode& node = m_Nodes[index];
        if (node.childCount == 0)
            continue;
        // The new radius is the root mean square, over the children, of child radius plus distance
        // to the child. Children at 3 and 4 give sqrt((9 + 16) / 2), about 3.54. A childless node
        // keeps the radius it was read with.
        double sum = 0.0;
        for (uint64_t c = 0; c < node.childCount; ++c)
        {
            const int32_t reference = node.children[c];
            const bool word = IsWord(reference);
            const int8_t* descriptor = word ? m_Words[Index(reference)].descriptor : m_Nodes[Index(reference)].descriptor;
            const float norm = word ? m_Words[Index(reference)].inverseNorm : m_Nodes[Index(reference)].inverseNorm;
            const float radius = word ? m_Words[Index(reference)].radius : m_Nodes[Index(reference)].radius;
            const double r = radius + DescriptorDistance(node.descriptor, node.inverseNorm, descriptor, norm);
            sum += r * r;
            if (!word)
                stack.pushBack(Index(reference));
        }
        node.radius = static_cast<float>(std::sqrt(sum / static_cast<double>(node.childCount)));
    }
}

// Level n gets firstCapacity x factor^n, cut to a whole number: 16 and 2 give 16, 32, 64 and so
// on. Capacities must rise with the level, because insertPosting moves a full bucket's postings
// one level up and then appends.
void VocabularyTree::setUpPools(uint32_t firstCapacity, float factor, float growth)
{
    for (int32_t level = 0; level < kLevels; ++level)
        m_Pools[level].setUp(static_cast<uint32_t>(static_cast<float>(firstCapacity) * std::pow(factor, level)),
                             growth);
}

// Copies each node's child descriptors and norms side by side, so the packed walk reads one block
// instead of jumping between nodes and words. The old pointers are reset first: if an allocation
// fails, m_PackedCount stays 0 and query takes the unpacked walk.
void VocabularyTree::packChildren()
{
    m_PackedDescriptors.clear();
    m_PackedNorms.clear();
    m_PackedPointers.clear();
    m_PackedCount = 0;
    for (TreeNode& node : m_Nodes)
    {
        node.packedNorms = nullptr;
        node.packedDescriptors = nullptr;
    }
    if (m_Nodes.empty())
        return;
    // Every node is reachable at most once (the load checked it): at most
    // one block per node, allocated once so the pointers stay put.
    const uint64_t blocks = m_Nodes.size();
    if (!m_PackedDescriptors.resize(blocks * 8 * 48) || !m_PackedNorms.resize(blocks * 8) ||
        !m_PackedPointers.resize(blocks * 8))
        return;
    KitVector<uint32_t> stack;
    stack.pushBack(0);
    while (!stack.empty() && m_PackedCount < blocks)
    {
        const uint32_t index = stack.back();
        stack.reserve(stack.size() - 1);
        TreeNode& node = m_Nodes[index];
        const uint64_t block = m_PackedCount++;
        for (uint64_t c = 0; c < node.childCount; ++c)
        {
            const int32_t reference = node.children[c];
            const bool word = IsWord(reference);
            // A block is 8 rows of 48 bytes, each filled up to kDescriptorBytes. Child 3 of block
            // 2 starts at (2 x 8 + 3) x 48 = 912.
            int8_t* copy = m_PackedDescriptors.data() + (block * 8 + c) * 48;
            std::memcpy(copy, word ? m_Words[Index(reference)].descriptor : m_Nodes[Index(reference)].descriptor,
                        kDescriptorBytes);
            m_PackedNorms[block * 8 + c] =
                word ? m_Words[Index(reference)].inverseNorm : m_Nodes[Index(reference)].inverseNorm;
            m_PackedPointers[block * 8 + c] = copy;
        }
        node.packedNorms = m_PackedNorms.data() + block * 8;
        node.packedDescriptors = m_PackedPointers.data() + block * 8;
        // Pushed in reverse so that the first child node is popped next; its block then directly
        // follows its parent's.
        for (uint64_t c = node.childCount; c-- > 0;)
            if (!IsWord(node.children[c]))
                stack.pushBack(Index(node.children[c]));
    }
}

// ---- searcher operations

bool VocabularyTree::attach(DetectorFeatureStore* source, KitInputFile*, int32_t slot)
{
    // The slot has to fit the upper 12 bits of a posting's id, or locate could not get it back.
    if (slot < 0 || slot >= kMaxDataSetSlots)
        return false;
    KitStopwatch watch;
    watch.start(true);
    watch.stop();
    if (m_Sources.size() < static_cast<uint64_t>(slot) + 1 && !m_Sources.resize(static_cast<uint64_t>(slot) + 1))
        return false;
    // A null source is accepted, and locate then finds nothing for the slot. Attaching to a used
    // slot replaces its source, while postings already filed under it stay and now refer to the
    // new one.
    m_Sources[static_cast<uint64_t>(slot)] = source;
    m_BuildTime = static_cast<int64_t>(watch.elapsedMicroseconds());
    m_Ready = true;
    return true;
}

// Postings hang on the words and packed pointers lead into arrays emptied here, so all of them go
// together with the tree. m_Parameters is left as it is.
void VocabularyTree::clear()
{
    m_Sources.resize(0);
    for (TreeNode& node : m_Nodes)
        node.childCount = 0;
    m_Nodes.clear();
    m_Words.clear();
    for (PostingPool<uint64_t>& pool : m_Pools)
        pool.clear();
    m_PackedDescriptors.clear();
    m_PackedNorms.clear();
    m_PackedPointers.clear();
    m_PackedCount = 0;
}

// Writes one distance per child, in child order; the caller's array must have room for 8. Rows
// come from the packed block if asked for and present, otherwise through the references. Radii
// play no part here.
void VocabularyTree::childDistances(const TreeNode& node, const int8_t* descriptor, float inverseNorm, bool packed,
                                    float* distances) const
{
    const int8_t* rows[8];
    float norms[8];
    const uint64_t count = node.childCount;
    if (packed && node.packedDescriptors != nullptr)
    {
        for (uint64_t c = 0; c < count; ++c)
            rows[c] = node.packedDescriptors[c], norms[c] = node.packedNorms[c];
    }
    else
    {
        for (uint64_t c = 0; c < count; ++c)
        {
            const int32_t reference = node.children[c];
            const bool word = IsWord(reference);
            rows[c] = word ? m_Words[Index(reference)].descriptor : m_Nodes[Index(reference)].descriptor;
            norms[c] = word ? m_Words[Index(reference)].inverseNorm : m_Nodes[Index(reference)].inverseNorm;
        }
    }
    uint64_t c = 0;
    // Seven children make one group of four and three single distances.
    for (; c + 4 <= count; c += 4)
        orvex::ipp::descriptorDistances36x4(descriptor, inverseNorm, rows + c, norms + c, distances + c);
    for (; c < count; ++c)
    {
        const float d = DescriptorDistance(descriptor, inverseNorm, rows[c], norms[c]);
        distances[c] = packed ? std::fabs(d) : d;
    }
}

// Depth-first walk with an explicit stack that gathers posting lists, best branches first. Opening
// a node sorts its children by a key where smaller is better, and each pass takes one child of the
// top frame. A child that fails the limits ends its frame, since those after it rank no better.
// Packed keys are plain distances; unpacked ones also take the child's weighted radius into
// account.
void VocabularyTree::collect(const int8_t* descriptor, float inverseNorm, bool packed)
{
    using Frame = detail::VocabularyWalkFrame;
    const Parameters& p = m_Parameters;
    auto open = [&](uint32_t index, Frame& frame) {
        const TreeNode& node = m_Nodes[index];
        float distances[8];
        childDistances(node, descriptor, inverseNorm, packed, distances);
        frame.count = static_cast<uint32_t>(node.childCount);
        frame.position = 0;
        for (uint32_t c = 0; c < frame.count; ++c)
        {
            float key = distances[c];
            if (!packed)
            {
                // descend: the score, walked from the highest down.
                const int32_t reference = node.children[c];
                const float radius = IsWord(reference) ? m_Words[Index(reference)].radius : m_Nodes[Index(reference)].radius;
                const float base = p.descentMode == 1 ? 0.0f : p.maxDescentDistance;
                // The score is negated so that ascending order puts the highest first. Base 0.5,
                // weight 1, distance 0.6 and radius 0.2 give score 0.1 and key -0.1.
                key = -(base - (distances[c] - p.radiusWeight * radius));
            }
            frame.children[c] = Ranked{key, node.children[c]};
        }
        SortAscending(frame.children, frame.count);
    };
    // The member's storage, kept from query to query: no allocation per query.
    KitVector<Frame>& stack = m_Walk;
    stack.resize(0);
    if (!stack.resize(1))
        return;
    open(0, stack[0]);
    while (!stack.empty())
    {
        Frame& frame = stack.back();
        if (frame.position >= frame.count)
        {
            stack.reserve(stack.size() - 1);
            continue;
        }
        const uint32_t j = frame.position++;
        // A node's best child skips the limits while nothing has been collected, so even a query
        // far from the whole tree follows a path down to a word. A word without postings leaves
        // this exemption in force.
        if (!(j == 0 && m_Collected.empty()))
        {
            bool stop;
            if (packed)
            {
                // The gap to the node's nearest child is judged relative to d: with best 0.2 and d
                // 0.5 the gap is 0.3, so the walk stops here if relativeMargin is below 0.6.
                const float d = frame.children[j].key, best = frame.children[0].key;
                stop = d >= p.maxDescentDistance || (d - best) > p.relativeMargin * d;
            }
            else
            {
                const float s = -frame.children[j].key, best = -frame.children[0].key;
                if (p.descentMode == 1)
                {
                    // The packed test in terms of scores, which are negated distances here: s =
                    // -0.5 and best = -0.2 give -0.3 / -0.5 = 0.6. Requiring m < 0 rules out a
                    // division by zero.
                    const float m = s < best ? s : best;
                    stop = s < -p.maxDescentDistance || (m < 0.0f && (s - best) / m > p.relativeMargin);
                }
                else
                {
                    // The base was maxDescentDistance, so this stops once distance less weighted
                    // radius reaches that limit.
                    stop = s <= 0.0f;
                }
            }
            if (stop)
            {
                frame.position = frame.count;
                continue;
            }
        }
        const int32_t reference = frame.children[j].reference;
        if (IsWord(reference))
        {
            const TreeWord& word = m_Words[Index(reference)];
            if (word.postingCount > 0)
                m_Collected.pushBack(
                    Collected{m_Pools[word.postingLevel].bucket(word.postingBucket), word.postingCount});
        }
        else if (m_Collected.size() < p.maxPostingLists)
        {
            // The list limit only bars further descents; words in frames already open are still
            // added, so the final count can pass maxPostingLists. Growing the stack may move its
            // frames, so the reference frame must not be used after this.
            if (!stack.resize(stack.size() + 1))
                return;
            open(Index(reference), stack.back());
        }
    }
}

// Decodes a posting: the upper 32 bits are the index within a target's list, the lower 32 hold
// slot and target. A lower half of 0x00300005 means slot 3, target 5. Each part is checked against
// the current sizes, so a posting whose feature is out of range gives null.
const DetectorFeature* VocabularyTree::locate(uint64_t posting) const
{
    const uint32_t id = static_cast<uint32_t>(posting), index = static_cast<uint32_t>(posting >> 32);
    const uint32_t slot = id >> 20, target = id & 0xFFFFF;
    if (slot >= m_Sources.size() || m_Sources[slot] == nullptr)
        return nullptr;
    const DetectorFeatureStore& store = *m_Sources[slot];
    if (target >= store.lists.size() || index >= store.lists[target].size())
        return nullptr;
    return &store.lists[target][index];
}

void VocabularyTree::query(const int8_t* descriptor, float inverseNorm, NeighbourList& list, float maxDistance)
{
    // Emptied before any early return, so a tree without sources yields an empty list rather than
    // the last query's.
    list.count = 0;
    if (m_Sources.empty())
        return;
    m_Collected.resize(0);
    // Packed rows serve only descentMode 1, because the other mode's score needs the radii, which
    // are not packed.
    if (!m_Nodes.empty())
        collect(descriptor, inverseNorm, m_Parameters.descentMode == 1 && m_PackedCount > 0);
    const QueryLanes query(descriptor);
    // The postings' features lie anywhere in the sources: a batch of them is
    // located (and their descriptors fetched) before any is compared, so the
    // fetches overlap instead of each comparison waiting on its own. The
    // comparisons keep the postings' order.
    constexpr uint32_t kBatch = 16;
    const DetectorFeature* batch[kBatch];
    for (const Collected& postings : m_Collected)
    {
        // 40 postings are handled as batches of 16, 16 and 8.
        for (uint64_t first = 0; first < postings.count; first += kBatch)
        {
            const uint64_t n = postings.count - first < kBatch ? postings.count - first : kBatch;
            uint32_t located = 0;
            for (uint64_t i = 0; i < n; ++i)
            {
                const DetectorFeature* feature = locate(postings.postings[first + i]);
                if (feature == nullptr)
                    continue;
                // The descriptor and its norm: 40 bytes, across two lines at most.
                orvex::platform::PrefetchRead(feature);
                orvex::platform::PrefetchRead(reinterpret_cast<const uint8_t*>(feature) + offsetof(DetectorFeature, inverseNorm) + 3);
                // Postings that locate rejects leave no gap, so located can be smaller than n.
                batch[located++] = feature;
            }
            for (uint32_t i = 0; i < located; ++i)
            {
                const DetectorFeature* feature = batch[i];
                // DescriptorDistance, the query's lanes widened once.
                const float d = 2.0f - 2.0f * static_cast<float>(query.dot(feature->descriptor)) * inverseNorm *
                                           feature->inverseNorm;
                // A feature at exactly maxDistance is still offered to the list.
                if (d > maxDistance)
                    continue;
                list.insert(feature, d, maxDistance);
            }
        }
    }
}

// Greedy descent to a single word: it takes the nearest child at each level, without radii or
// backtracking, so the result need not be the nearest word of the whole tree. An empty tree or a
// childless node gives kNoWord.
uint32_t VocabularyTree::assignWord(const int8_t* descriptor) const
{
    if (m_Nodes.empty())
        return kNoWord;
    const float inverseNorm = DescriptorInverseNorm(descriptor);
    uint32_t index = 0;
    // Each step goes one level down a tree the load checked: at most N steps.
    for (uint64_t steps = 0; steps <= m_Nodes.size(); ++steps)
    {
        const TreeNode& node = m_Nodes[index];
        if (node.childCount == 0)
            return kNoWord;
        float distances[8];
        childDistances(node, descriptor, inverseNorm, false, distances);
        float best = 1e9f;
        uint64_t chosen = 0;
        // Of equally near children the first wins, so the same descriptor reaches the same word
        // each time.
        for (uint64_t c = 0; c < node.childCount; ++c)
            if (distances[c] < best)
                best = distances[c], chosen = c;
        const int32_t reference = node.children[chosen];
        if (IsWord(reference))
            return Index(reference);
        index = Index(reference);
    }
    return kNoWord;
}

// The pointer leads into a pool bucket and must not be kept across insertPosting, which may move
// the postings to another bucket. A word emptied by removals still returns its bucket, so the
// count has to be read separately.
const uint64_t* VocabularyTree::postings(uint32_t word)
{
    if (word >= m_Words.size() || m_Words[word].postingLevel == kNoBucket)
        return nullptr;
    return m_Pools[m_Words[word].postingLevel].bucket(m_Words[word].postingBucket);
}

// Appends without looking for duplicates; a failure leaves the word's existing postings as they
// were. A full bucket is exchanged for one of the next level, and at the last level the insertion
// is refused.
bool VocabularyTree::insertPosting(uint32_t wordIndex, uint64_t posting)
{
    if (wordIndex >= m_Words.size())
        return false;
    TreeWord& word = m_Words[wordIndex];
    if (word.postingLevel == kNoBucket)
    {
        const uint32_t bucket = m_Pools[0].takeBucket();
        if (bucket == UINT32_MAX)
            return false;
        word.postingLevel = 0;
        word.postingBucket = bucket;
        word.postingCount = 0;
    }
    if (word.postingCount >= m_Pools[word.postingLevel].bucketCapacity())
    {
        if (word.postingLevel + 1 >= static_cast<uint32_t>(kLevels))
            return false;
        PostingPool<uint64_t>& next = m_Pools[word.postingLevel + 1];
        const uint32_t bucket = next.takeBucket();
        if (bucket == UINT32_MAX)
            return false;
        // The new bucket is taken and filled before the old one is given back, so a failed take
        // loses nothing. With room for 16 at level 0, the 17th posting causes the move.
        std::memcpy(next.bucket(bucket), m_Pools[word.postingLevel].bucket(word.postingBucket),
                    sizeof(uint64_t) * word.postingCount);
        m_Pools[word.postingLevel].giveBack(word.postingBucket);
        ++word.postingLevel;
        word.postingBucket = bucket;
    }
    m_Pools[word.postingLevel].bucket(word.postingBucket)[word.postingCount++] = posting;
    return true;
}

// Removes the first match only; a posting that is not in the list changes nothing.
void VocabularyTree::removePosting(uint32_t wordIndex, uint64_t posting)
{
    if (wordIndex >= m_Words.size())
        return;
    TreeWord& word = m_Words[wordIndex];
    if (word.postingLevel == kNoBucket || word.postingCount == 0)
        return;
    uint64_t* bucket = m_Pools[word.postingLevel].bucket(word.postingBucket);
    for (uint32_t i = 0; i < word.postingCount; ++i)
    {
        if (bucket[i] != posting)
            continue;
        // The last posting fills the gap, so order is not kept: removing 7 from 5, 7, 9, 4 leaves
        // 5, 4, 9.
        if (i + 1 < word.postingCount)
            bucket[i] = bucket[word.postingCount - 1];
        // The word keeps its bucket and level even at count 0, and the next insertion reuses them.
        --word.postingCount;
        return;
    }
}
}
