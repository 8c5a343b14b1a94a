/*
 * Draws a queue of render nodes with forward lighting. RenderForward has BuildForwardPassList turn
 * the queue into a ForwardPassList: a light block per drawable node, the shadow-casting lights
 * with the bounds of their receivers, and the usable passes in drawing order. It then gets a
 * shadow map for every recorded light, and last walks the sorted entries, setting up lights,
 * shadows and probes and handing the geometry to a batcher. Entries refer to nodes by index and
 * nodes to light blocks by byte offset, so queue and list must stay unchanged during the walk.
 * Much of the code is a fast opaque sort that has to give the same order as CompareForwardOpaque.
 */
#include "Runtime/Camera/ForwardRenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Camera/RenderNodeOrder.h"
#include "Runtime/Camera/VertexLitRenderLoop.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/DrawSetup.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/ShadowCollection.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// Works per component on the corners of the box, so the light's receiver bounds can only grow.
void GrowBounds(ForwardShadowedLight& light, const AABB& bounds)
{
    const Vector3f low = bounds.GetCenter() - bounds.GetExtent();
    const Vector3f high = bounds.GetCenter() + bounds.GetExtent();
    light.receiverMin = Vector3f(std::min(light.receiverMin.x, low.x), std::min(light.receiverMin.y, low.y),
                                 std::min(light.receiverMin.z, low.z));
    light.receiverMax = Vector3f(std::max(light.receiverMax.x, high.x), std::max(light.receiverMax.y, high.y),
                                 std::max(light.receiverMax.z, high.z));
}

// The callers read light->light without another test once this has returned true.
bool CastsShadows(const ActiveLight* light)
{
    return light != nullptr && light->light != nullptr && light->light->GetShadows().m_Type != 0;
}

// A light is recognised by the address of its ActiveLight, so those objects must outlive the list.
// A light already recorded just grows its bounds; a new one is first tested for reaching into the
// shadow distance, except a directional light, which has no range.
void AddShadowReceiverBounds(const AABB& bounds, const ActiveLight& light, const Matrix4x4f& worldToCamera,
                             dynamic_array<ForwardShadowedLight>& others, float shadowDistance)
{
    for (ForwardShadowedLight& other : others)
        if (other.activeLight == &light)
        {
            GrowBounds(other, bounds);
            return;
        }
    if (light.light->GetType() != kLightDirectional)
    {
        const Vector3f& p = light.light->GetWorldPosition();
        // The camera looks along negative z, so -z is the light's depth. At depth 60 with range 10
        // the nearest lit point is at 50; a shadow distance of 40 does not reach it and the light
        // is left out.
        const float z = worldToCamera[2] * p.x + worldToCamera[6] * p.y + worldToCamera[10] * p.z + worldToCamera[14];
        if (shadowDistance < -z - light.light->GetRange())
            return;
    }
    ForwardShadowedLight added;
    added.activeLight = &light;
    GrowBounds(added, bounds);
    others.push_back(added);
}

// Not for a node whose offset is UINT32_MAX; such nodes get no pass entries. The reference points
// into the byte buffer and holds only until the next block is appended, which may move the buffer.
const ObjectLightList& BlockOf(const ForwardPassList& list, uint32_t node)
{
    return *reinterpret_cast<const ObjectLightList*>(list.lightBlocks.data() + list.lightOffsets[node]);
}

// Equal counts are established first, so that the byte compare below covers the same number of
// pointers on both sides. The order of the lights counts as well. The probe coefficients are left
// out, since RenderForward compares those for every entry on its own.
bool SameLights(const ObjectLightList& a, const ObjectLightList& b)
{
    if (a.mainLight != b.mainLight || a.additiveLightCount != b.additiveLightCount ||
        a.vertexLightCount != b.vertexLightCount)
        return false;
    if (std::fabs(a.lastAdditiveLightFade - b.lastAdditiveLightFade) > 1e-6f ||
        std::fabs(a.lastVertexLightFade - b.lastVertexLightFade) > 1e-6f)
        return false;
    const int count = a.additiveLightCount + a.vertexLightCount;
    return std::memcmp(a.GetLights(), b.GetLights(), sizeof(const ActiveLight*) * size_t(count)) == 0;
}
}

namespace
{
// In line in the pass list's walk, which tests every pass of every node.
inline bool PassUsable(uint32_t optionsMask, const Prismel::Pass& pass, bool lightmapped, bool rgbmLightmaps,
                       bool vertexLit, bool hasAdditiveLights)
{
    if (vertexLit)
        return IsVertexPassUsable(optionsMask, pass, lightmapped, rgbmLightmaps);
    // The requirement is a bit that the options mask must contain: with the option off, 1 & ~0 is
    // not 0 and the pass is refused.
    const uint32_t required = pass.requiresSoftVegetation ? 1u : 0u;
    if ((required & ~optionsMask) != 0)
        return false;
    // An additive pass is drawn once per additive light, so for a node without such lights it
    // would be an entry that draws nothing.
    const int mode = pass.lightMode;
    return mode == kPassAlways || mode == kPassForwardBase || (mode == kPassForwardAdd && hasAdditiveLights);
}

// Between the shared keys: the whole lightmap word, static batches in
// descending order, then shader and material.
inline int ForwardMiddleKeys(const RenderNode& a, const RenderNode& b)
{
    if (const int order = KeyOrder(a.lightmapIndices, b.lightmapIndices))
        return order;
    // The swapped arguments make this key descend, which puts nodes of a positive static batch
    // before those with index 0, which belong to none.
    if (const int order = KeyOrder(b.staticBatchIndex, a.staticBatchIndex))
        return order;
    if (const int order = KeyOrder(NodeShaderID(a), NodeShaderID(b)))
        return order;
    return KeyOrder(NodeMaterialID(a), NodeMaterialID(b));
}
}

bool IsForwardPassUsable(uint32_t optionsMask, const Prismel::Pass& pass, bool lightmapped, bool rgbmLightmaps,
                         bool vertexLit, bool hasAdditiveLights)
{
    return PassUsable(optionsMask, pass, lightmapped, rgbmLightmaps, vertexLit, hasAdditiveLights);
}

// SortOpaqueRecords reproduces this order with packed integers. A key changed here or in
// ForwardMiddleKeys has to change in MakeOpaqueRecord and in the group keys too, or the result
// would depend on the size of the queue.
bool CompareForwardOpaque(const ForwardPassEntry& ea, const ForwardPassEntry& eb, const RenderNode* nodes)
{
    return ComparePassesOpaque(ea, eb, nodes, ForwardMiddleKeys);
}

bool CompareForwardTransparent(const ForwardPassEntry& ea, const ForwardPassEntry& eb, const RenderNode* nodes)
{
    return ComparePassesTransparent(ea, eb, nodes, ForwardMiddleKeys);
}

namespace
{
// An unsigned value that orders like the float (negative values reversed).
uint32_t OrderedFloatBits(float value)
{
    // Setting the sign bit lifts positive values above negative ones, and inverting a negative
    // value makes the larger magnitude the smaller number: -1 becomes 0x407FFFFF, 1 becomes
    // 0xBF800000 and 2 becomes 0xC0000000. The copy through memcpy avoids reading a float through
    // an integer pointer.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Flipping the sign bit keeps signed order under an unsigned compare: -1 becomes 0x7FFFFFFF and 0
// becomes 0x80000000.
uint32_t BiasedID(InstanceID id)
{
    return static_cast<uint32_t>(id) ^ 0x80000000u;
}

// The opaque order with its keys computed once: each record carries the
// first four keys (sorting key, queue, first pass, coarse distance) in one
// word, and in a second the rank of its node's lightmap, static batch,
// shader and material among the queue's nodes, its pass index and its
// distance; exact distance ties fall through to the sorting order and the
// node index. The result is the order of CompareForwardOpaque.
struct OpaqueSortRecord
{
    // From the top: 32 bits sorting key, 16 bits queue, then bit 8, set for every pass but the
    // node's first, and the coarse distance below it. The fields must not overlap, so the coarse
    // distance has to stay under 0x100.
    uint64_t key;
    // From the top: 24 bits group rank, 8 bits pass index, 32 bits distance. The distance bits are
    // inverted, so a larger sort distance comes first.
    uint64_t tie;
    ForwardPassEntry entry;
    uint32_t sortingOrder;
};

// The smallest and largest of each key over a list of records, and whether
// its entries come in node order.
struct OpaqueKeyRange
{
    // The limits start crossed over, so the first record sets both ends. SortOpaqueRecords needs
    // the ranges to see how few bits each key can be packed into.
    uint64_t keyLow = ~uint64_t(0), keyHigh = 0, tieLow = ~uint64_t(0), tieHigh = 0;
    uint32_t orderLow = 0xFFFF, orderHigh = 0;
    uint32_t lastNode = 0;
    bool nodeOrder = true;

    void Add(const OpaqueSortRecord& r)
    {
        keyLow = std::min(keyLow, r.key);
        keyHigh = std::max(keyHigh, r.key);
        tieLow = std::min(tieLow, r.tie);
        tieHigh = std::max(tieHigh, r.tie);
        orderLow = std::min(orderLow, r.sortingOrder);
        orderHigh = std::max(orderHigh, r.sortingOrder);
        // Equal indices are allowed, because the passes of one node stand next to each other.
        nodeOrder = nodeOrder && r.entry.nodeIndex >= lastNode;
        lastNode = r.entry.nodeIndex;
    }
};

// The record of an entry, its group rank 0 (SortOpaqueRecords adds the
// ranks when the nodes are not all of one group).
inline OpaqueSortRecord MakeOpaqueRecord(const ForwardPassEntry& entry, const RenderNode& node)
{
    OpaqueSortRecord r;
    // The queue is signed; flipping its top bit makes it compare correctly as unsigned. Queue 2000
    // becomes 34768 and queue -1 becomes 32767, below every queue from 0 up.
    const uint64_t queue = uint64_t(static_cast<uint16_t>(node.renderQueue ^ int16_t(-32768)));
    r.key = (uint64_t(node.sortingKey) << 32) | (queue << 16) | (entry.IsFirstPass() ? 0u : 0x100u) |
            CoarseDistanceBits(node.sortDistance);
    // (-0 and +0 differ in the coarse bits already, so the exact distance
    // never has to tell them apart.)
    r.tie = (uint64_t(entry.GetPassIndex()) << 32) | ~OrderedFloatBits(node.sortDistance);
    r.entry = entry;
    r.sortingOrder = node.sortingOrder;
    return r;
}

// Whether two nodes share lightmap, static batch, shader and material.
inline bool SameOpaqueGroup(const RenderNode& a, const RenderNode& b)
{
    // Comparing the pointers first spares the ID lookups in the usual case; differing pointers may
    // still carry equal IDs, and the order goes by the IDs.
    return a.lightmapIndices == b.lightmapIndices && a.staticBatchIndex == b.staticBatchIndex &&
           (a.shader == b.shader || NodeShaderID(a) == NodeShaderID(b)) &&
           (a.material == b.material || NodeMaterialID(a) == NodeMaterialID(b));
}
// Two words that compare like ForwardMiddleKeys, and the node to which the rank found by sorting
// is written back.
struct OpaqueGroupKey
{
    uint64_t lightmapAndBatch;  // lightmap indices ascending, static batch index descending
    uint64_t shaderAndMaterial;
    uint32_t node;
};
// The number of bits needed to hold the value: 1 for 1, 8 for 255, 9 for 256. Zero is handled
// apart because the builtin is undefined for it.
int BitWidth(uint64_t value)
{
    return value == 0 ? 0 : 64 - __builtin_clzll(value);
}

// Stable sort of the words on their bits [low, low + kPasses * digitBits),
// digit by digit (no compare to mispredict). Returns the buffer holding the
// result.
template<int kPasses>
uint64_t* RadixSortWords(uint64_t* data, uint64_t* scratch, size_t count, int low, int digitBits)
{
    // The digits of all passes are counted in a single read of the data. That holds because a pass
    // only reorders the words, so the counts of the later digits stay true. There must be at least
    // one word, since data[0] is read below.
    const size_t buckets = size_t(1) << digitBits;
    const uint64_t mask = buckets - 1;
    dynamic_array<uint32_t> histogram(kMemTempAlloc);
    histogram.resize_initialized(buckets * kPasses, 0u);
    uint32_t* counts = histogram.data();
    for (size_t i = 0; i < count; ++i)
    {
        uint64_t word = data[i] >> low;
        for (int p = 0; p < kPasses; ++p, word >>= digitBits)
            ++counts[size_t(p) * buckets + (word & mask)];
    }
    for (int p = 0; p < kPasses; ++p)
    {
        uint32_t* offsets = counts + size_t(p) * buckets;
        const int shift = low + p * digitBits;
        // A digit all words share moves nothing.
        if (offsets[(data[0] >> shift) & mask] == count)
            continue;
        // Turns counts into start positions: 3, 0, 2 becomes 0, 3, 3. Each word then takes the
        // next free place of its bucket in reading order, which keeps the sort stable, and without
        // that the earlier digits would be lost.
        uint32_t sum = 0;
        for (size_t b = 0; b < buckets; ++b)
        {
            const uint32_t n = offsets[b];
            offsets[b] = sum;
            sum += n;
        }
        for (size_t i = 0; i < count; ++i)
        {
            const uint64_t word = data[i];
            scratch[offsets[(word >> shift) & mask]++] = word;
        }
        // The output of this pass is the input of the next. Skipped passes do not swap, so the
        // result may end in either buffer and the caller has to use the returned pointer.
        std::swap(data, scratch);
    }
    return data;
}

// Digits of at most kRadixDigitBits bits, as few passes as that allows.
const int kRadixDigitBits = 11;
// The bits are spread evenly over the passes: 22 bits take two passes of 11, 23 bits take three of
// 8. With 0 bits all keys are equal and the data is already in order. Even 64 bits need just six
// passes, so the default case covers whatever is left.
uint64_t* RadixSortWords(uint64_t* data, uint64_t* scratch, size_t count, int low, int bits)
{
    const int passes = (bits + kRadixDigitBits - 1) / kRadixDigitBits;
    const int digitBits = passes == 0 ? 0 : (bits + passes - 1) / passes;
    switch (passes)
    {
    case 0:
        return data;
    case 1:
        return RadixSortWords<1>(data, scratch, count, low, digitBits);
    case 2:
        return RadixSortWords<2>(data, scratch, count, low, digitBits);
    case 3:
        return RadixSortWords<3>(data, scratch, count, low, digitBits);
    case 4:
        return RadixSortWords<4>(data, scratch, count, low, digitBits);
    case 5:
        return RadixSortWords<5>(data, scratch, count, low, digitBits);
    default:
        return RadixSortWords<6>(data, scratch, count, low, digitBits);
    }
}
}

namespace
{
// Sorts the records of a list (one per entry, rank 0, made in list order) and
// writes their entries back in that order. Fewer than 2^24 nodes.
void SortOpaqueRecords(dynamic_array<ForwardPassEntry>& passes, dynamic_array<OpaqueSortRecord>& records,
                       const RenderNode* nodes, size_t nodeCount, bool oneGroup)
{
    // Record i must belong to entry i of the passes. The steps are: rank the groups, measure the
    // ranges, then sort either packed words or, if these do not fit, the records themselves.
    const size_t count = records.size();
    if (count < 2)
        return;
    OpaqueKeyRange range;
    // Ranks of the nodes' groups: one group (the usual single-material
    // queue) needs none. Ranks stay below 2^24.
    if (!oneGroup)
    {
        // Lightmap, static batch, shader and material together need 128 bits. Sorting the nodes by
        // them once and numbering the distinct combinations replaces them by a rank that fits into
        // 24 bits and compares the same way.
        dynamic_array<uint32_t> groupRank(kMemTempAlloc);
        groupRank.resize_uninitialized(nodeCount);
        dynamic_array<OpaqueGroupKey> groups(kMemTempAlloc);
        groups.resize_uninitialized(nodeCount);
        for (size_t n = 0; n < nodeCount; ++n)
        {
            const RenderNode& node = nodes[n];
            OpaqueGroupKey& group = groups[n];
            // The inverted batch index makes that half descend. The inversion is done on 32 bits
            // and widened with zeros, so it leaves the lightmap half alone.
            group.lightmapAndBatch = (uint64_t(node.lightmapIndices) << 32) | ~BiasedID(node.staticBatchIndex);
            group.shaderAndMaterial = (uint64_t(BiasedID(NodeShaderID(node))) << 32) | BiasedID(NodeMaterialID(node));
            group.node = static_cast<uint32_t>(n);
        }
        std::sort(groups.begin(), groups.end(), [](const OpaqueGroupKey& a, const OpaqueGroupKey& b) {
            if (a.lightmapAndBatch != b.lightmapAndBatch)
                return a.lightmapAndBatch < b.lightmapAndBatch;
            return a.shaderAndMaterial < b.shaderAndMaterial;
        });
        // Nodes with equal keys share a rank, so it does not matter in which order the sort left
        // them; their later keys decide.
        uint32_t rank = 0;
        for (size_t i = 0; i < nodeCount; ++i)
        {
            if (i > 0 && (groups[i].lightmapAndBatch != groups[i - 1].lightmapAndBatch ||
                          groups[i].shaderAndMaterial != groups[i - 1].shaderAndMaterial))
                ++rank;
            groupRank[groups[i].node] = rank;
        }
        // The rank is OR-ed in, which is right because the records were made with zeros there.
        // With one group the rank would be 0 throughout and can be left out.
        for (OpaqueSortRecord& r : records)
            r.tie |= uint64_t(groupRank[r.entry.nodeIndex]) << 40;
    }
    // Has to follow the ranking, which changes the tie words.
    for (const OpaqueSortRecord& r : records)
        range.Add(r);

    const int keyBits = BitWidth(range.keyHigh - range.keyLow);
    const int tieBits = BitWidth(range.tieHigh - range.tieLow);
    const int orderBits = BitWidth(range.orderHigh - range.orderLow);
    // The largest position is count - 1: 1000 entries need 10 bits.
    const int indexBits = BitWidth(count - 1);
    const int packedBits = keyBits + tieBits + orderBits;
    // The packed form holds an entry's position and not its node index, so it gives the right
    // final tie-break only for a list in node order. It also needs all fields in one word: 20 + 33
    // + 0 + 10 = 63 bits fit, but 3 more distance bits would not.
    if (!range.nodeOrder || packedBits + indexBits > 64)
    {
        std::sort(records.begin(), records.end(), [](const OpaqueSortRecord& a, const OpaqueSortRecord& b) {
            if (a.key != b.key)
                return a.key < b.key;
            if (a.tie != b.tie)
                return a.tie < b.tie;
            // Descending, like the inverted order value of the packed form. Both forms must agree,
            // since the data alone decides which one runs.
            if (a.sortingOrder != b.sortingOrder)
                return a.sortingOrder > b.sortingOrder;
            return a.entry.nodeIndex < b.entry.nodeIndex;
        });
        for (size_t i = 0; i < count; ++i)
            passes[i] = records[i].entry;
        return;
    }

    // Entries in node order: one word each, the two words and the sorting
    // order (each less its smallest value, in as many bits as its range
    // needs) above the entry's position. The words are unique and ascend in
    // the order above, the position standing for the node index (a node's
    // entries differ in pass index).
    dynamic_array<uint64_t> words(kMemTempAlloc);
    // The second half is the scratch space of the radix sort.
    words.resize_uninitialized(count * 2);
    uint64_t* data = words.data();
    for (size_t i = 0; i < count; ++i)
    {
        const OpaqueSortRecord& r = records[i];
        const uint64_t order = range.orderHigh - r.sortingOrder;  // descending
        // Every shift is below 64: there are at least two entries, so
        // indexBits >= 1 and packedBits <= 63.
        const uint64_t packed =
            ((r.key - range.keyLow) << (tieBits + orderBits)) | ((r.tie - range.tieLow) << orderBits) | order;
        // Example with 2 tie bits, no order bits and 2 index bits: key 105 over a smallest key of
        // 100 and a tie 1 above the smallest give 5 * 4 + 1 = 21, and position 3 makes the word 21
        // * 4 + 3 = 87.
        data[i] = (packed << indexBits) | i;
    }
    // The radix sort keeps the positions' order among equal keys, so it
    // sorts the key bits only; short lists compare.
    const uint64_t* sorted = data;
    if (count < 64)
        std::sort(data, data + count);
    else
        sorted = RadixSortWords(data, data + count, count, indexBits, packedBits);
    // The low bits of a sorted word name the record it came from. The records themselves were not
    // moved, so reading them while the passes are overwritten is sound.
    const uint64_t indexMask = (uint64_t(1) << indexBits) - 1;
    for (size_t i = 0; i < count; ++i)
        passes[i] = records[static_cast<size_t>(sorted[i] & indexMask)].entry;
}
}

// Group ranks have 24 bits in the tie word, so a queue at or above this limit is sorted with the
// plain comparison instead. The entries may come in any order; SortOpaqueRecords notices when they
// are not in node order.
void SortForwardOpaque(dynamic_array<ForwardPassEntry>& passes, const RenderNode* nodes, size_t nodeCount)
{
    if (nodeCount >= 0xFFFFFFu)
    {
        std::sort(passes.begin(), passes.end(), [nodes](const ForwardPassEntry& a, const ForwardPassEntry& b) {
            return CompareForwardOpaque(a, b, nodes);
        });
        return;
    }
    bool oneGroup = true;
    for (size_t n = 1; n < nodeCount && oneGroup; ++n)
        oneGroup = SameOpaqueGroup(nodes[n], nodes[0]);
    dynamic_array<OpaqueSortRecord> records(kMemTempAlloc);
    records.resize_uninitialized(passes.size());
    for (size_t i = 0; i < passes.size(); ++i)
        records[i] = MakeOpaqueRecord(passes[i], nodes[passes[i].nodeIndex]);
    SortOpaqueRecords(passes, records, nodes, nodeCount, oneGroup);
}

// Handles the nodes one by one: choose a subshader, append a light block, collect shadow
// receivers, append the usable passes; the sort comes last. It also writes the chosen subshader
// into the queue, where RenderForward reads it back, so the queue is an output as well.
void BuildForwardPassList(const RenderLoop& loop, RenderNodeQueue& queue, bool opaque, const ActiveLights& activeLights,
                          ForwardPassList& out)
{
    const Camera& camera = loop.GetCamera();
    CameraCullOutput* output = loop.GetCullOutput();
    const QualitySettings* quality = GetQualitySettingsPtr();
    const int pixelLightCount = quality != nullptr ? quality->GetCurrent().pixelLightCount : 4;
    const float shadowDistance = camera.GetShadowDistance();
    const uint32_t optionsMask = IsSoftVegetationEnabled() ? 1u : 0u;
    const ShadowCullData* shadowData = loop.GetShadowCullData();
    // A transparent queue records no shadowed lights this way, and RenderForward then draws it
    // without received shadows.
    out.computeShadows = opaque && camera.IsDepthTextureSupported() && shadowData != nullptr;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool rgbmLightmaps = caps.shaderLevel >= 30 && caps.hasRGBMLightmaps;

    const size_t nodeCount = queue.size();
    out.lightOffsets.clear_keep_capacity();
    out.lightOffsets.resize_uninitialized(nodeCount);
    out.lightBlocks.clear_keep_capacity();
    // An estimate that spares reallocations; larger blocks still fit, since the buffer grows as
    // they are appended.
    out.lightBlocks.reserve(nodeCount * 160);
    out.passes.clear_keep_capacity();
    out.passes.reserve(nodeCount);
    ForwardLightParams params;
    params.pixelLightCount = pixelLightCount;
    params.ambientProbe = &GetRenderSettings().GetAmbientProbe();

    // The per-object light lists are written behind this fence; GetObjectLights below must not
    // read them before it is passed.
    if (output != nullptr)
        SyncFence(output->perObjectLightFence);

    // The opaque order's records are made as the entries are, while their
    // nodes are at hand.
    const bool opaqueRecords = opaque && nodeCount < 0xFFFFFFu;
    dynamic_array<OpaqueSortRecord> records(kMemTempAlloc);
    if (opaqueRecords)
        records.reserve(nodeCount);
    bool oneGroup = true;

    for (size_t n = 0; n < nodeCount; ++n)
    {
        RenderNode& node = queue[n];
        // Stays for nodes that the checks below skip. They add no pass entries, so nothing looks
        // up their block.
        out.lightOffsets[n] = UINT32_MAX;
        // Nodes that are skipped later take part too, because the ranking in the sort runs over
        // the whole queue.
        if (opaqueRecords && oneGroup && n > 0)
            oneGroup = SameOpaqueGroup(node, queue[0]);
        const bool lightmapped = (node.lightmapIndices & 0xFFFF) < kLightmapIndexNotLightmapped;
        const Prismel::RuntimeShader* runtime = node.shader != nullptr ? node.shader->GetRuntimeShader() : nullptr;
        if (runtime == nullptr)
            continue;
        int subShader = node.GetSubShaderIndex();
        bool vertexLit = false;
        if (subShader == RenderNode::kSubShaderNotChosen)
        {
            // A node without a choice gets the shader's active subshader. If the shader has none,
            // the subshader of the vertex-lit path for lightmapped or unlightmapped nodes is
            // taken, and the passes are then judged by the vertex rules.
            subShader = runtime->subshaders.empty() ? -1 : runtime->activeSubShader;
            if (subShader < 0)
            {
                const int path = lightmapped ? int(Prismel::kRenderPathVertexLitLightmaps) : int(Prismel::kRenderPathVertexLit);
                subShader = runtime->pathSubShader[path];
                vertexLit = true;
            }
        }
        if (subShader < 0 || static_cast<size_t>(subShader) >= runtime->subshaders.size())
            continue;
        node.SetSubShaderIndex(subShader);
        const Prismel::SubShader& sub = *runtime->subshaders[static_cast<size_t>(subShader)];

        // Additive lights are ruled out when the subshader has no pass that could draw them.
        params.flags = (lightmapped ? uint32_t(kForwardLightLightmapped) : 0u) |
                       (vertexLit ? uint32_t(kForwardLightVertexLit) : 0u) |
                       (!vertexLit && !sub.hasForwardAddPass ? uint32_t(kForwardLightNoAdditive) : 0u);
        // Taken before BuildObjectLightList appends, so it is the start of the new block.
        out.lightOffsets[n] = static_cast<uint32_t>(out.lightBlocks.size());
        const PerObjectLightPair* lights = nullptr;
        int lightCount = 0;
        if (output != nullptr)
            output->GetObjectLights(node.visibleEntry, lights, lightCount);
        const int additiveLights =
            BuildObjectLightList(out.lightBlocks, lights, lightCount, activeLights, *node.visibleEntry, params);
        // Fetched after the append, which may have moved the buffer, and used only up to the next
        // node.
        const ObjectLightList& block = BlockOf(out, static_cast<uint32_t>(n));

        // The visible entry is read only when shadows are computed.
        if (out.computeShadows && node.visibleEntry->renderer->GetReceiveShadows() &&
            IsWithinShadowDistance(*shadowData, node.visibleEntry->transformInfo.worldAABB))
        {
            const AABB& bounds = node.visibleEntry->transformInfo.worldAABB;
            if (CastsShadows(block.mainLight))
            {
                // The first shadow-casting main light met takes the main slot. A node lit by
                // another main light adds its bounds to that light's own record, so each map is
                // fitted to the receivers of its light.
                if (out.mainShadowLight.activeLight == nullptr)
                    out.mainShadowLight.activeLight = block.mainLight;
                if (out.mainShadowLight.activeLight == block.mainLight)
                    GrowBounds(out.mainShadowLight, bounds);
                else
                    AddShadowReceiverBounds(bounds, *block.mainLight, loop.GetWorldToCamera(), out.otherShadowLights,
                                            shadowDistance);
            }
            // The additive lights need maps only if the subshader's additive pass uses shadows.
            // The light in the main slot is passed over, as it has a record already.
            if (sub.forwardAddShadows)
                for (int i = 0; i < block.additiveLightCount; ++i)
                {
                    const ActiveLight* light = block.GetLights()[i];
                    if (CastsShadows(light) && light->shadowsInView && light != out.mainShadowLight.activeLight)
                        AddShadowReceiverBounds(bounds, *light, loop.GetWorldToCamera(), out.otherShadowLights,
                                                shadowDistance);
                }
        }

        // One walk: the first 256 passes append their entries, and the
        // count of usable passes (which goes on past them) marks them after.
        const bool hasAdditive = additiveLights > 0;
        const size_t firstEntry = out.passes.size();
        const size_t passCount = sub.passes.size();
        int usable = 0;
        // A pass index has 8 bits in an entry, so passes from 256 on are not drawn but still
        // count. With passes 10 and 300 usable the node gets one entry, marked as having several
        // passes.
        for (size_t p = 0; p < passCount && (p < 256 || usable < 2); ++p)
        {
            const Prismel::Pass& pass = *sub.passes[p];
            if (!PassUsable(optionsMask, pass, lightmapped, rgbmLightmaps, vertexLit, hasAdditive))
                continue;
            ++usable;
            if (p >= 256)
                continue;
            // Bits 0 to 7 hold the pass index and bits 8 to 15 the light mode; the flag bits are
            // added on top.
            uint32_t data = static_cast<uint32_t>(p) | (static_cast<uint32_t>(pass.lightMode & 0xFF) << 8);
            if (usable == 1)
                data |= ForwardPassEntry::kFirstPassBit;
            out.passes.push_back(ForwardPassEntry{static_cast<uint32_t>(n), data});
        }
        if (usable >= 2)
            for (size_t i = firstEntry; i < out.passes.size(); ++i)
                out.passes[i].data |= ForwardPassEntry::kSeveralPassesBit;
        if (opaqueRecords && out.passes.size() > firstEntry)
        {
            // Done after the marking above, because a record holds a copy of its entry and the
            // sort writes that copy back. The pointers are taken after the resize, which may move
            // the records.
            const size_t added = out.passes.size() - firstEntry;
            const size_t base = records.size();
            records.resize_uninitialized(base + added, true);
            OpaqueSortRecord* made = records.data() + base;
            const ForwardPassEntry* entries = out.passes.data() + firstEntry;
            for (size_t i = 0; i < added; ++i)
                made[i] = MakeOpaqueRecord(entries[i], node);
        }
    }

    const RenderNode* nodes = queue.data();
    // The second case is for a queue too long for records, which SortForwardOpaque then sorts by
    // comparison.
    if (opaqueRecords)
        SortOpaqueRecords(out.passes, records, nodes, nodeCount, oneGroup);
    else if (opaque)
        SortForwardOpaque(out.passes, nodes, nodeCount);
    else
        std::sort(out.passes.begin(), out.passes.end(), [nodes](const ForwardPassEntry& a, const ForwardPassEntry& b) {
            return CompareForwardTransparent(a, b, nodes);
        });
}

namespace
{
// What the receivers of a shadowed light sample: its matrix, map (or the
// collected screen texture), fade and offsets.
void SetShadowSamplingParams(const ForwardShadowedLight& record, const Camera& camera, float fadeDistance,
                             bool noFade, GlobalShaderState& state)
{
    // The record must have a texture, since its size is read below; FindShadowedLight hands out no
    // record without one.
    const Light& light = *record.activeLight->light;
    SetShaderMatrix("_World2Shadow", record.shadowMatrix);
    state.globalProperties.SetTexture(FastPropertyName::FromText("_ShadowMapTexture"), record.shadowTexture);
    if (light.GetType() == kLightPoint)
    {
        const Vector3f p = light.GetWorldPosition();
        const float range = light.GetRange();
        // The fourth component is the inverse of the range, with 0 standing in for a range of 0.
        SetShaderVector("_LightPositionRange", Vector4f(p.x, p.y, p.z, range != 0.0f ? 1.0f / range : 0.0f));
    }
    Vector4f fade;
    ComputeShadowFade(camera, fade, light.GetShadows().m_Strength, fadeDistance, fadeDistance);
    SetShaderVector("orvex_LightmapFade", fade);
    SetShaderVector("_LightShadowData", noFade ? Vector4f(fade.x, fade.y, 0.0f, 0.0f) : fade);
    // Half a texel in texture coordinates, about 0.00049 for a width of 1024. The four offsets are
    // the corners of a square one texel wide around the sample point.
    const float u = 0.5f / float(std::max(record.shadowTexture->GetDataWidth(), 1));
    const float v = 0.5f / float(std::max(record.shadowTexture->GetDataHeight(), 1));
    SetShaderVector("_ShadowOffsets0", Vector4f(-u, -v, 0.0f, 0.0f));
    SetShaderVector("_ShadowOffsets1", Vector4f(u, -v, 0.0f, 0.0f));
    SetShaderVector("_ShadowOffsets2", Vector4f(-u, v, 0.0f, 0.0f));
    SetShaderVector("_ShadowOffsets3", Vector4f(u, v, 0.0f, 0.0f));
}

// A quality setting of 1 overrides the light's own type. A light of type 0 would be raised to 1 as
// well, but CastsShadows keeps such lights out of the records.
int ShadowTypeOf(const Light& light)
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr && quality->GetCurrent().shadows == 1 ? 1 : light.GetShadows().m_Type;
}

// The keywords a receiver of the light samples with.
void SetReceiverKeywords(const ForwardShadowedLight& record, GlobalShaderState& state)
{
    // Unlike PrepareShadow, which renders with the collected flag off, a receiver has to know
    // whether it samples the map or the screen texture.
    const Light& light = *record.activeLight->light;
    SetShadowKeywords(state, light.GetType(), ShadowTypeOf(light), record.collected, SoftShadowsPossible());
}

// The light's map from the camera's cache, else rendered for its receivers
// (and, for a directional light on a device that collects, resolved on the
// screen); a new one goes into the cache.
void PrepareShadow(RenderLoop& loop, ForwardShadowedLight& record, float fadeDistance, GlobalShaderState& state)
{
    GfxDevice& device = GetGfxDevice();
    Camera& camera = loop.GetCamera();
    const ActiveLight& active = *record.activeLight;
    const Light& light = *active.light;
    const int shadowType = ShadowTypeOf(light);
    SetShadowKeywords(state, light.GetType(), shadowType, false, SoftShadowsPossible());
    device.SetViewMatrix(camera.GetWorldToCameraMatrix());
    // The record starts out without a map. If nothing below supplies one it stays null, and
    // FindShadowedLight treats the light as unshadowed.
    record.shadowTexture = nullptr;
    record.releaseAfterLoop = false;
    record.collected = false;
    CameraShadowMapCache* cache = loop.GetShadowMapCache();
    const CameraShadowMapCache::Record* cached = cache != nullptr ? cache->Find(light.GetInstanceID()) : nullptr;
    const bool stereo = camera.IsStereoActive();
    bool rendered = false;
    if (cached != nullptr)
    {
        // All that receivers sample with has to come from the cache together; the matrices and the
        // state belong to this very texture.
        record.shadowTexture = cached->texture;
        record.shadowMatrix = cached->shadowMatrix;
        record.shadowState = cached->shadowState;
        std::copy(cached->cascadeMatrices, cached->cascadeMatrices + 4, record.cascadeMatrices);
        record.collected = cached->collected;
    }
    else if (const ShadowCullData* cullData = loop.GetShadowCullData())
    {
        // Gives the box some thickness even when the receivers are flat, such as a single ground
        // plane.
        const Vector3f grow(0.01f, 0.01f, 0.01f);
        const MinMaxAABB receivers(record.receiverMin - grow, record.receiverMax + grow);
        record.shadowTexture =
            RenderShadowMap(active, *cullData, receivers, state, record.shadowState, record.cascadeMatrices);
        record.shadowMatrix = record.cascadeMatrices[0];
        rendered = record.shadowTexture != nullptr;
    }
    // A map is resolved on the screen right after it was rendered. In stereo a cached map is
    // resolved as well, because there the resolved texture is not stored.
    if (GetGraphicsCaps().hasScreenSpaceShadows && record.shadowTexture != nullptr &&
        light.GetType() == kLightDirectional && (rendered || stereo) && !record.collected)
    {
        // Rendering the map changed the device, so the camera's setup is put back first. The
        // sampling values must follow before the collecting step, which reads the map through
        // them.
        camera.PrepareDeviceForRender(state, 0);
        SetShadowSamplingParams(record, camera, fadeDistance, false, state);
        SetCascadeShaderValues(record.cascadeMatrices, record.shadowState, state);
        SetupPixelLight(light, 1.0f);
        // The screen texture takes the place of the map in the record. If collecting fails the
        // pointer is null and the light goes unshadowed.
        record.shadowTexture = CollectScreenSpaceShadows(camera, light, record.shadowTexture, shadowType, state);
        record.collected = record.shadowTexture != nullptr;
        record.releaseAfterLoop = stereo;
    }
    else
        SetShadowsOff(state);
    // Only what was made here goes in. Stereo results stay out of the cache, and RenderForward
    // releases the collected ones itself.
    if (cached == nullptr && record.shadowTexture != nullptr && !stereo && cache != nullptr)
    {
        CameraShadowMapCache::Record stored;
        stored.light = light.GetInstanceID();
        stored.texture = record.shadowTexture;
        stored.shadowMatrix = record.shadowMatrix;
        stored.shadowState = record.shadowState;
        std::copy(record.cascadeMatrices, record.cascadeMatrices + 4, stored.cascadeMatrices);
        stored.collected = record.collected;
        cache->Insert(stored);
    }
}

// Null means drawing the light without shadows, whether it was not recorded or its map could not
// be made.
const ForwardShadowedLight* FindShadowedLight(const ForwardPassList& list, const ActiveLight* light)
{
    if (light == nullptr)
        return nullptr;
    if (list.mainShadowLight.activeLight == light)
        return list.mainShadowLight.shadowTexture != nullptr ? &list.mainShadowLight : nullptr;
    for (const ForwardShadowedLight& other : list.otherShadowLights)
        if (other.activeLight == light)
            return other.shadowTexture != nullptr ? &other : nullptr;
    return nullptr;
}
}

// The steps depend on each other: the list names the shadowed lights, their maps must exist before
// the first receiver is drawn, and rendering them disturbs the device, so the camera is prepared
// again before the queue is walked. Without a device or cull output nothing is drawn.
void RenderForward(RenderLoop& loop, RenderNodeQueue& queue, bool opaque, bool noBatchingAcrossNodes,
                   const ActiveLights& activeLights, bool clearFirst)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    CameraCullOutput* output = loop.GetCullOutput();
    if (devicePtr == nullptr || output == nullptr)
        return;
    GfxDevice& device = *devicePtr;
    GlobalShaderState& state = GetGlobalShaderState();

    ForwardPassList list;
    BuildForwardPassList(loop, queue, opaque, activeLights, list);

    SetShadowsOff(state);
    SavedScissor scissor;
    // Kept for the end of the function, since the light rectangles of additive passes change the
    // scissor.
    scissor.enabled = device.IsScissorEnabled();
    scissor.rect = device.GetScissorRect();
    Camera& camera = loop.GetCamera();
    float fadeDistance = 0.0f, fadeRadius = 0.0f;
    // This call also fills fadeDistance, so it has to precede the shadow preparation that reads
    // it.
    SetShaderVector("orvex_ShadowFadeCenterAndType", GetShadowFadeCenterAndType(camera, fadeDistance, fadeRadius));
    const bool anyShadows = list.mainShadowLight.activeLight != nullptr || !list.otherShadowLights.empty();
    if (list.mainShadowLight.activeLight != nullptr)
        PrepareShadow(loop, list.mainShadowLight, fadeDistance, state);
    for (ForwardShadowedLight& other : list.otherShadowLights)
        PrepareShadow(loop, other, fadeDistance, state);
    if (anyShadows)
    {
        camera.PrepareDeviceForRender(state, 0);
        SetShadowsOff(state);
    }
    // Differs from anyShadows, which tells that lights were recorded: here at least one must
    // really have a map. Otherwise the per-renderer shadow tests are skipped.
    const bool shadowsExist = FindShadowedLight(list, list.mainShadowLight.activeLight) != nullptr ||
                              std::any_of(list.otherShadowLights.begin(), list.otherShadowLights.end(),
                                          [](const ForwardShadowedLight& l) { return l.shadowTexture != nullptr; });

    SetupLightmapDecodeValues(GetLightmapSettingsPtr());
    BeginQueueDrawing(loop, opaque, clearFirst);

    DrawBatcher batcher(device, state);
    ObjectProbeState probes(batcher);
    ObjectReflectionState reflections(batcher);
    ObjectLightmapState lightmaps(batcher);
    const ReflectionProbeBlend defaultReflection = GetCameraDefaultReflectionRecord();
    QueueCallbackWalk walk(loop, *output);
    const Rectf targetRect = loop.GetTargetRect();
    const float zeroSH[ObjectProbeState::kCoefficientCount] = {};

    PassStateKey lastKey;
    const ObjectLightList* lastBlock = nullptr;
    int lastLightMode = -1;
    int lastPassIndex = -1;
    bool lastReceives = false;
    bool haveLast = false;
    const ChannelAssignments* lastApplied = nullptr;
    const Matrix4x4f identity;

    for (const ForwardPassEntry& entry : list.passes)
    {
        const RenderNode& node = queue[entry.nodeIndex];
        const VisibleRendererEntry& visible = *node.visibleEntry;
        BaseRenderer* renderer = visible.renderer;
        const ObjectLightList& block = BlockOf(list, entry.nodeIndex);
        const int lightMode = entry.GetLightMode();
        const int passIndex = entry.GetPassIndex();
        // Pending draws are flushed before whatever runs between queues. A true result voids the
        // remembered state, so the next entry is set up in full.
        if (walk.Step(node.renderQueue, [&batcher] { batcher.Flush(); }))
            haveLast = false;

        // The cull data can be dereferenced because a map exists only if the list was built with
        // that data present.
        const bool receivesShadows = shadowsExist && renderer->GetReceiveShadows() &&
                                     IsWithinShadowDistance(*loop.GetShadowCullData(),
                                                            visible.transformInfo.worldAABB);
        // Applies to nodes outside static batches: a node drawn in several passes is not merged
        // with its neighbours.
        const bool forceFlush = node.staticBatchIndex == 0 && (entry.HasSeveralPasses() || noBatchingAcrossNodes);

        const PassStateKey key = PassStateKey::FromNode(node);
        bool lightsChanged = true;
        // An entry reuses the state of the one before only if everything that enters the setup
        // matches. Additive passes are excluded, as they change lights within one entry.
        if (lightMode != kPassForwardAdd && haveLast && !PassStateKey::Differs(key, lastKey) &&
            SameLights(block, *lastBlock) && lightMode == lastLightMode && passIndex == lastPassIndex &&
            receivesShadows == lastReceives)
        {
            if (forceFlush || node.shader->GetDisableBatching(visible.lodFade))
                batcher.Flush();
            lightsChanged = false;
        }
        else
        {
            // The queued geometry belongs to the old state, so it is drawn before any of that
            // state changes.
            batcher.Flush();
            lastKey = key;
            lastBlock = &block;
            lastLightMode = lightMode;
            lastPassIndex = passIndex;
            lastReceives = receivesShadows;
            haveLast = true;
            SetObjectLODFade(device, state, visible.lodFade);
        }

        lightmaps.Apply(*renderer, node.lightmapIndices, node.staticBatchIndex);
        // Only the forward base pass gets the node's probe coefficients; other passes get zeros so
        // that values left by an earlier node do not light them. The comparisons avoid applying
        // equal values again.
        if (lightMode == kPassForwardBase)
        {
            if (!probes.Equals(block.sh))
                probes.Apply(block.sh);
        }
        else if (!probes.IsZero())
            probes.Apply(zeroSH);
        reflections.ApplyIfChanged(
            RendererReflectionProbeData(*renderer, visible.transformInfo.worldAABB, defaultReflection));

        const int subShader = node.GetSubShaderIndex();
        if (lightMode == kPassForwardAdd)
        {
            for (int i = 0; i < block.additiveLightCount; ++i)
            {
                const ActiveLight* light = block.GetLights()[i];
                if (light == nullptr || light->light == nullptr)
                    continue;
                // Only the last light of the list carries a fade: three lights with a last fade of
                // 0.3 are drawn at 1, 1 and 0.3.
                const float fade = i == block.additiveLightCount - 1 ? block.lastAdditiveLightFade : 1.0f;
                SetupPixelLight(*light->light, fade);
                const bool local = light->light->GetType() != kLightDirectional;
                SavedScissor saved;
                // A light with a range is clipped to its rectangle on the screen; a directional
                // light reaches everywhere and needs none.
                if (local)
                    saved = SetLightScissor(light->screenRect, targetRect);
                const ForwardShadowedLight* shadowed = receivesShadows ? FindShadowedLight(list, light) : nullptr;
                if (shadowed != nullptr)
                {
                    SetShadowSamplingParams(*shadowed, camera, fadeDistance, false, state);
                    SetReceiverKeywords(*shadowed, state);
                }
                // Set after the light and its shadow keywords, since the global state passed here
                // carries them into the pass.
                const ChannelAssignments* pass = node.material->SetPassWithShader(passIndex, node.shader, state, subShader);
                if (pass != nullptr)
                    batcher.DrawUnbatched(renderer, visible, node.subMesh, pass);
                // The next light may have no map and must not be drawn with this light's shadow
                // keywords.
                if (shadowed != nullptr)
                    SetShadowsOff(state);
                if (local)
                    ClearLightScissor(saved);
            }
            // The device now holds an additive pass, so the pointer remembered from an earlier
            // entry no longer describes it.
            lastApplied = nullptr;
            continue;
        }

        if (lightsChanged)
        {
            // Both kinds of lights share one array, the vertex lights after the additive ones.
            const ActiveLight* const* vertexLights = block.GetLights() + block.additiveLightCount;
            switch (lightMode)
            {
            case kPassVertex:
            case kPassVertexLM:
            case kPassVertexLMRGBM:
                device.SetWorldMatrix(identity);
                SetupLightmaps(GetLightmapSettingsPtr(), node.lightmapIndices);
                SetupDeviceLights(block.vertexLightCount, vertexLights);
                break;
            case kPassForwardBase:
                device.SetWorldMatrix(identity);
                SetupMainLightAndVertexLights(block);
                SetupLightmaps(GetLightmapSettingsPtr(), node.lightmapIndices);
                if (receivesShadows)
                    if (const ForwardShadowedLight* shadowed = FindShadowedLight(list, block.mainLight))
                    {
                        SetShadowSamplingParams(*shadowed, camera, fadeDistance, false, state);
                        // Only directional lights have their cascade matrices set here; other
                        // lights do with the single shadow matrix.
                        if (shadowed->activeLight->light->GetType() == kLightDirectional)
                            SetCascadeShaderValues(shadowed->cascadeMatrices, shadowed->shadowState, state);
                        SetReceiverKeywords(*shadowed, state);
                    }
                break;
            default:
                // The remaining usable passes are drawn unlit by device lights; a count of 0
                // clears those of an earlier vertex pass.
                SetupDeviceLights(0, vertexLights);
                SetupLightmaps(GetLightmapSettingsPtr(), node.lightmapIndices);
                break;
            }
        }
        // The same pass with the same lights as the entry before: the
        // device already has it.
        const ChannelAssignments* pass =
            lightsChanged || lastApplied == nullptr
                ? node.material->SetPassWithShader(passIndex, node.shader, state, subShader)
                : lastApplied;
        lastApplied = pass;
        if (pass != nullptr)
            batcher.Add(renderer, visible, node.subMesh, pass);
        // Also done when the light had no map, so that the next entry starts its setup with
        // shadows off.
        if (lightMode == kPassForwardBase)
            SetShadowsOff(state);
    }

    // Draws what is still queued while its state is in place; the lines below change shadows and
    // scissor.
    batcher.Flush();
    SetShadowsOff(state);
    ClearLightScissor(scissor);
    EndQueueDrawing(loop, walk, opaque);
    // Done after the last flush because the queued draws still sampled these textures. Cached maps
    // are not marked for release and stay with the cache.
    if (camera.IsStereoActive())
        if (TempBufferManager* pool = GetTempBufferManager())
        {
            if (list.mainShadowLight.releaseAfterLoop)
                pool->ReleaseTempBuffer(list.mainShadowLight.shadowTexture);
            for (ForwardShadowedLight& other : list.otherShadowLights)
                if (other.releaseAfterLoop)
                    pool->ReleaseTempBuffer(other.shadowTexture);
        }
}
