#include "Runtime/UI/CanvasBatching.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Textures/Texture.h"

namespace UI
{
namespace
{
const uint32_t kBatchChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) |
                                (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0) |
                                (1u << kShaderChannelTexCoord1) | (1u << kShaderChannelTangent);
static_assert(kBatchChannels == 0x9F, "the batch mesh's channel mask");

FastPropertyName& MainTexName()
{
    static FastPropertyName name;
    if (name.index < 0)
        name.Init("_MainTex");
    return name;
}

bool IsValid(const CanvasElement& e)
{
    return e.nestedCanvas || (e.vertexCount != 0 && e.material != 0);
}

bool SameLook(const CanvasElement& a, const CanvasElement& b)
{
    return a.material == b.material && a.texture == b.texture;
}

// A layer of the sort: elements drawn together unless something differently
// drawn overlaps them.
struct ElementLayer
{
    int32_t firstMember;
    int32_t memberCount;  // members are memberIndices[firstMember, +memberCount)
    int32_t greatestOrderIndex;
    Rectf rect;
    bool mixed;
};

// Mixes a cell's coordinates with the process's seed: cell keys come from
// file-controlled positions.
struct CellHash
{
    uint64_t seed;
    size_t operator()(uint64_t key) const
    {
        uint64_t x = key ^ seed;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        x ^= x >> 33;
        return static_cast<size_t>(x);
    }
};

uint64_t ProcessCellSeed()
{
    static const uint64_t seed = [] {
        std::random_device device;
        return (uint64_t(device()) << 32) ^ device();
    }();
    return seed;
}

// The grid's cells, each the head of its list of layers, newest first, in
// one entry array (no allocation per cell). When the placed cells span a
// small rectangle (against the element count) every cell has its own slot;
// otherwise open addressing over seeded hashes.
struct CellTable
{
    bool dense = false;
    int64_t originX = 0, originY = 0, width = 0;

    dynamic_array<uint64_t> keys = dynamic_array<uint64_t>(kMemTempAlloc);
    dynamic_array<int32_t> heads = dynamic_array<int32_t>(kMemTempAlloc);  // -1: empty slot
    // A cell's list entry: the layer and the next (older) entry, side by
    // side, so the walk reads one place per entry.
    struct Entry
    {
        int32_t layer, next;
    };
    dynamic_array<Entry> entries = dynamic_array<Entry>(kMemTempAlloc);
    size_t used = 0;
    CellHash hash{ProcessCellSeed()};

    size_t Slot(uint64_t key) const
    {
        const size_t mask = keys.size() - 1;
        size_t slot = hash(key) & mask;
        while (heads[slot] >= 0 && keys[slot] != key)
            slot = (slot + 1) & mask;
        return slot;
    }
    static uint64_t CellKey(int64_t x, int64_t y) { return uint64_t(x) * 0x9e3779b97f4a7c15ull ^ uint64_t(y); }
    size_t DenseSlot(int64_t x, int64_t y) const { return static_cast<size_t>((y - originY) * width + (x - originX)); }
    int32_t Head(int64_t x, int64_t y) const
    {
        if (dense)
            return heads[DenseSlot(x, y)];
        if (keys.empty())
            return -1;
        return heads[Slot(CellKey(x, y))];
    }
    // Cells [x0, x1] by [y0, y1], each its own slot.
    void MakeDense(int64_t x0, int64_t y0, int64_t columns, int64_t rows, size_t entries)
    {
        dense = true;
        originX = x0;
        originY = y0;
        width = columns;
        heads.resize_initialized(static_cast<size_t>(columns * rows), -1);
        this->entries.reserve(entries);
    }
    void Reserve(size_t cells)
    {
        size_t size = 64;
        while (size < cells * 2)
            size *= 2;
        keys.resize_initialized(size, 0);
        heads.resize_initialized(size, -1);
        entries.reserve(cells);
    }
    void Grow()
    {
        dynamic_array<uint64_t> oldKeys(kMemTempAlloc);
        dynamic_array<int32_t> oldHeads(kMemTempAlloc);
        oldKeys.swap(keys);
        oldHeads.swap(heads);
        const size_t size = std::max<size_t>(64, oldKeys.size() * 2);
        keys.resize_initialized(size, 0);
        heads.resize_initialized(size, -1);
        for (size_t i = 0; i < oldKeys.size(); ++i)
            if (oldHeads[i] >= 0)
            {
                const size_t slot = Slot(oldKeys[i]);
                keys[slot] = oldKeys[i];
                heads[slot] = oldHeads[i];
            }
    }
    void Add(int64_t x, int64_t y, int32_t layerIndex)
    {
        size_t slot;
        if (dense)
            slot = DenseSlot(x, y);
        else
        {
            const uint64_t key = CellKey(x, y);
            if ((used + 1) * 2 > keys.size())
                Grow();
            slot = Slot(key);
            if (heads[slot] < 0)
            {
                keys[slot] = key;
                ++used;
            }
        }
        if (heads[slot] >= 0 && entries[static_cast<size_t>(heads[slot])].layer == layerIndex)
            return;
        entries.push_back(Entry{layerIndex, heads[slot]});
        heads[slot] = static_cast<int32_t>(entries.size()) - 1;
    }
};

struct LayerSort
{
    // Cells a rectangle may cover before it is kept in the wide list.
    enum { kMaxCellsPerRect = 64 };

    const CanvasElement* elements;
    dynamic_array<ElementLayer> layers = dynamic_array<ElementLayer>(kMemTempAlloc);
    dynamic_array<int32_t> memberIndices = dynamic_array<int32_t>(kMemTempAlloc);
    // The older layers found through their members' rectangles: a grid of
    // cells (about two elements wide) lists the layers with a member there;
    // members the grid cannot place (not finite, negative, or very wide)
    // are in the wide list. The search then meets the same first conflict
    // as a scan of every layer, newest first, without visiting the layers
    // that overlap nothing.
    float cell = 0.0f;  // 0: no grid, every search scans
    // Any increasing map of coordinates to cells finds every overlap, as
    // long as the search and the indexing share it: a product, not a
    // division.
    double cellScale = 0.0;
    CellTable grid;
    // Each element's cell range, worked out once (the search and the
    // indexing both take it); unplaced: the grid cannot hold it.
    struct CellBox
    {
        int64_t range[4];
        bool placed;
    };
    dynamic_array<CellBox> boxes = dynamic_array<CellBox>(kMemTempAlloc);
    dynamic_array<int32_t> wide = dynamic_array<int32_t>(kMemTempAlloc);

    bool Conflicts(const ElementLayer& layer, const CanvasElement& e, int position) const
    {
        if (layer.greatestOrderIndex > position || !RectsOverlap(layer.rect, e.rect))
            return false;
        const CanvasElement& first = elements[memberIndices[layer.firstMember]];
        if (!layer.mixed && !e.nestedCanvas && SameLook(first, e))
            return false;
        for (int32_t m = 0; m < layer.memberCount; ++m)
            if (RectsOverlap(elements[memberIndices[layer.firstMember + m]].rect, e.rect))
                return true;
        return false;
    }

    // The cell range of a rectangle; false when the grid cannot hold it.
    bool CellRange(const Rectf& r, int64_t range[4]) const
    {
        if (cell <= 0.0f || !(r.width >= 0.0f) || !(r.height >= 0.0f))
            return false;
        const double limit = 1099511627776.0;  // 2^40 cells either way
        const double scale = cellScale;
        // Cells are counted from -2^40: the shifted value is positive, so
        // truncating it floors it, and rounding the sum keeps the map
        // increasing. One value at a time, each kept in a register (an
        // array of them made every conversion wait on a store).
        const auto toCell = [limit](double value, int64_t& out) {
            if (!(std::fabs(value) < limit))
                return false;
            out = static_cast<int64_t>(value + limit);
            return true;
        };
        int64_t x0, y0, x1, y1;
        // The far edges are the float sums RectsOverlap compares, so that
        // pieces touching only after rounding share a cell.
        if (!toCell(double(r.x) * scale, x0) || !toCell(double(r.y) * scale, y0) ||
            !toCell(double(r.x + r.width) * scale, x1) || !toCell(double(r.y + r.height) * scale, y1))
            return false;
        range[0] = x0;
        range[1] = y0;
        range[2] = x1;
        range[3] = y1;
        return (x1 - x0 + 1) * (y1 - y0 + 1) <= kMaxCellsPerRect;
    }

    void Index(int layer, int position)
    {
        if (cell <= 0.0f)
            return;
        const CellBox& box = boxes[static_cast<size_t>(position)];
        const int64_t* range = box.range;
        if (!box.placed)
        {
            if (wide.empty() || wide.back() != layer)
                wide.push_back(layer);
            return;
        }
        for (int64_t y = range[1]; y <= range[3]; ++y)
            for (int64_t x = range[0]; x <= range[2]; ++x)
                grid.Add(x, y, layer);
    }

    // -1 for an element that is not drawn.
    int Depth(int position) const
    {
        const CanvasElement& e = elements[position];
        if (!IsValid(e))
            return -1;
        int newest = static_cast<int>(layers.size()) - 1;
        if (newest >= 0 && !layers[newest].mixed)
            --newest;
        if (cell <= 0.0f || !boxes[static_cast<size_t>(position)].placed)
        {
            for (int l = newest; l >= 0; --l)
                if (Conflicts(layers[l], e, position))
                    return layers[l].greatestOrderIndex + 1;
            return 0;
        }
        const int64_t* range = boxes[static_cast<size_t>(position)].range;
        // The newest conflicting layer among those with a member that may
        // overlap.
        int best = -1;
        auto consider = [&](int l) {
            // Newer layers first: an older one cannot beat what was found.
            if (l <= best)
                return false;
            if (l <= newest && Conflicts(layers[l], e, position))
                best = l;
            return true;
        };
        for (size_t i = wide.size(); i-- > 0;)
            if (!consider(wide[i]))
                break;
        for (int64_t y = range[1]; y <= range[3]; ++y)
            for (int64_t x = range[0]; x <= range[2]; ++x)
                for (int32_t entry = grid.Head(x, y); entry >= 0; entry = grid.entries[static_cast<size_t>(entry)].next)
                    if (!consider(grid.entries[static_cast<size_t>(entry)].layer))
                        break;
        return best >= 0 ? layers[best].greatestOrderIndex + 1 : 0;
    }

    void AddMember(ElementLayer& layer, int position)
    {
        memberIndices.push_back(position);
        ++layer.memberCount;
        layer.greatestOrderIndex = std::max(layer.greatestOrderIndex, elements[position].orderIndex);
        const Rectf& r = elements[position].rect;
        const float xMin = std::min(layer.rect.x, r.x), yMin = std::min(layer.rect.y, r.y);
        const float xMax = std::max(layer.rect.x + layer.rect.width, r.x + r.width);
        const float yMax = std::max(layer.rect.y + layer.rect.height, r.y + r.height);
        layer.rect = Rectf(xMin, yMin, xMax - xMin, yMax - yMin);
        Index(static_cast<int>(&layer - layers.data()), position);
    }

    // The grid's cell: twice the median element extent (a few huge pieces
    // do not make every cell hold everything); none for short lists. A cell
    // as wide as a piece has nearly every piece straddle two cells each way
    // (four to index and search); twice as wide, a piece of the median size
    // spans 1.5 each way on average, for cells only a little fuller.
    void ChooseCell(int count)
    {
        if (count < 32)
            return;
        dynamic_array<float> extents(kMemTempAlloc);
        extents.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            const float extent = std::max(elements[i].rect.width, elements[i].rect.height);
            if (IsValid(elements[i]) && extent > 0.0f && extent < 1e30f)
                extents.push_back(extent);
        }
        if (extents.empty())
            return;
        std::nth_element(extents.begin(), extents.begin() + extents.size() / 2, extents.end());
        cell = extents[extents.size() / 2] * 2.0f;
        cellScale = 1.0 / double(cell);
        boxes.resize_uninitialized(static_cast<size_t>(count));
        int64_t bounds[4] = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
        for (int i = 0; i < count; ++i)
        {
            CellBox& box = boxes[static_cast<size_t>(i)];
            box.placed = CellRange(elements[i].rect, box.range);
            if (!box.placed)
                continue;
            bounds[0] = std::min(bounds[0], box.range[0]);
            bounds[1] = std::min(bounds[1], box.range[1]);
            bounds[2] = std::max(bounds[2], box.range[2]);
            bounds[3] = std::max(bounds[3], box.range[3]);
        }
        // About four cells a piece.
        const size_t entries = static_cast<size_t>(count) * 4;
        // Ranges are within 2^41 cells, so the spans cannot overflow.
        const int64_t columns = bounds[2] - bounds[0] + 1, rows = bounds[3] - bounds[1] + 1;
        const int64_t denseLimit = std::max<int64_t>(4096, int64_t(count) * 8);
        if (bounds[0] <= bounds[2] && columns <= denseLimit && rows <= denseLimit / columns)
            grid.MakeDense(bounds[0], bounds[1], columns, rows, entries);
        else
            grid.Reserve(entries);
    }
};

// Four floats in one register: GCC's vector extension, SSE here, NEON on the
// phone; lane-wise arithmetic is the scalar arithmetic of each lane.
typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t IntLanes __attribute__((vector_size(16)));
typedef uint8_t ByteLanes __attribute__((vector_size(4)));
const float kInfinity = std::numeric_limits<float>::infinity();

// Each lane clamped to [0, 1] (NaN to 0) and rounded to a byte, the bytes in
// lane order.
uint32_t PackBytes(Lanes value)
{
    const Lanes zero = {0.0f, 0.0f, 0.0f, 0.0f}, one = {1.0f, 1.0f, 1.0f, 1.0f};
    const Lanes low = value > zero ? value : zero;
    const Lanes c = low < one ? low : one;
    // 0.5 to 255.5, so each lane's integer is its byte (and the saturating
    // packs leave it as it is).
    const IntLanes integers = __builtin_convertvector(c * 255.0f + 0.5f, IntLanes);
#if defined(__SSE2__)
    __m128i packed;
    std::memcpy(&packed, &integers, sizeof packed);
    packed = _mm_packs_epi32(packed, packed);
    packed = _mm_packus_epi16(packed, packed);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
#else
    const ByteLanes bytes = __builtin_convertvector(integers, ByteLanes);
    uint32_t word;
    std::memcpy(&word, &bytes, sizeof word);
    return word;
#endif
}
}

// ---- render data

CanvasRenderData::CanvasRenderData() : handles(kMemRenderer), elements(kMemRenderer)
{
    matrix.SetIdentity();
}

void CanvasRenderData::RegisterElement(CanvasRendererHandle& handle)
{
    handle.owner = this;
    handle.elementIndex = static_cast<int32_t>(elements.size());
    handle.handleIndex = static_cast<int32_t>(handles.size());
    elements.push_back(CanvasElement());
    handles.push_back(&handle);
    batchesDirty = true;
    hierarchyDirty = true;
}

void CanvasRenderData::Reset()
{
    for (CanvasRendererHandle* handle : handles)
        if (handle != nullptr && handle->owner == this)
            handle->Reset();
    handles.resize_uninitialized(0);
    elements.resize_uninitialized(0);
}

void CanvasRenderData::Release()
{
    Reset();
    handles.clear();
    elements.clear();
}

CanvasElement* CanvasRenderData::GetElement(const CanvasRendererHandle& handle)
{
    if (handle.owner != this || handle.elementIndex < 0 || static_cast<size_t>(handle.elementIndex) >= elements.size())
        return nullptr;
    return &elements[static_cast<size_t>(handle.elementIndex)];
}

// ---- geometry helpers

Rectf TransformedRect(const Matrix4x4f& matrix, const MinMaxAABB& bounds)
{
    const Vector3f& a = bounds.GetMin();
    const Vector3f& b = bounds.GetMax();
    MinMaxAABB box;
    for (int corner = 0; corner < 8; ++corner)
        box.Encapsulate(matrix.MultiplyPoint3(
            Vector3f((corner & 1) ? b.x : a.x, (corner & 2) ? b.y : a.y, (corner & 4) ? b.z : a.z)));
    return Rectf(box.GetMin().x, box.GetMin().y, box.GetMax().x - box.GetMin().x, box.GetMax().y - box.GetMin().y);
}

bool RectsOverlap(const Rectf& a, const Rectf& b)
{
    return !(a.x > b.x + b.width || a.x + a.width < b.x || a.y > b.y + b.height || a.y + a.height < b.y);
}

// ---- sort and grouping

void SortCanvasElements(const CanvasElement* elements, int count, dynamic_array<const CanvasElement*>& sorted,
                        bool scanEveryLayer)
{
    sorted.resize_uninitialized(0);
    if (count <= 0)
        return;
    LayerSort sort;
    sort.elements = elements;
    if (!scanEveryLayer)
        sort.ChooseCell(count);
    dynamic_array<std::pair<int32_t, int32_t>> order(kMemTempAlloc);  // (depth, position)
    order.reserve(static_cast<size_t>(count));
    int i = 0;
    while (i < count)
    {
        const int depth = sort.Depth(i);
        if (depth < 0)
        {
            ++i;
            continue;
        }
        order.push_back(std::make_pair(depth, i));
        const CanvasElement& head = elements[i];
        sort.layers.push_back(ElementLayer{static_cast<int32_t>(sort.memberIndices.size()), 1, head.orderIndex,
                                           head.rect, false});
        sort.memberIndices.push_back(i);
        sort.Index(static_cast<int>(sort.layers.size()) - 1, i);
        if (head.nestedCanvas)
        {
            // Everything overlaps a placeholder's layer, which takes no one.
            sort.layers.back().rect = Rectf(-1.7014117e38f, -1.7014117e38f, 3.4028235e38f, 3.4028235e38f);
            ++i;
            continue;
        }
        int j = i + 1;
        for (; j < count; ++j)
        {
            ElementLayer& layer = sort.layers.back();
            if (j > i + 1 && layer.mixed && layer.memberCount == kMaxMixedLayerMembers)
                break;
            const CanvasElement& e = elements[j];
            if (!SameLook(e, head) || e.nestedCanvas)
            {
                if (layer.memberCount >= kMaxMixedLayerMembers)
                    break;
                layer.mixed = true;
            }
            const int d = sort.Depth(j);
            if (d < 0)
                continue;
            order.push_back(std::make_pair(d, j));
            sort.AddMember(sort.layers.back(), j);
        }
        i = j;
    }
    // Positions went in increasing, so placing them by depth, in the order
    // they came, is the (depth, position) order. A drawn depth is 0 or one
    // more than a conflicting layer's greatest index, which is at most the
    // element's position: a short range, counted instead of compared (the
    // comparison sort stays for anything else).
    int32_t low = INT32_MAX, high = INT32_MIN;
    for (const auto& entry : order)
    {
        low = std::min(low, entry.first);
        high = std::max(high, entry.first);
    }
    sorted.resize_uninitialized(order.size());
    if (!order.empty() && int64_t(high) - low < int64_t(order.size()) * 2 + 64)
    {
        dynamic_array<int32_t> starts(static_cast<size_t>(int64_t(high) - low + 2), 0, kMemTempAlloc);
        for (const auto& entry : order)
            ++starts[static_cast<size_t>(int64_t(entry.first) - low + 1)];
        for (size_t d = 1; d < starts.size(); ++d)
            starts[d] += starts[d - 1];
        for (const auto& entry : order)
            sorted[static_cast<size_t>(starts[static_cast<size_t>(int64_t(entry.first) - low)]++)] = &elements[entry.second];
    }
    else
    {
        std::sort(order.begin(), order.end());
        for (size_t k = 0; k < order.size(); ++k)
            sorted[k] = &elements[order[k].second];
    }
}

void GroupSubBatches(const dynamic_array<const CanvasElement*>& sorted, dynamic_array<CanvasSubBatch>& subBatches)
{
    subBatches.resize_uninitialized(0);
    subBatches.reserve(sorted.size());
    size_t i = 0;
    while (i < sorted.size())
    {
        CanvasSubBatch run;
        run.firstElement = &sorted[i];
        run.elementCount = 1;
        if (sorted[i]->nestedCanvas)
        {
            subBatches.push_back(run);
            ++i;
            continue;
        }
        run.isDrawRun = true;
        int64_t vertices = sorted[i]->vertexCount;
        size_t j = i + 1;
        while (j < sorted.size() && !sorted[j]->nestedCanvas && SameLook(*sorted[j], *sorted[i]))
            vertices += sorted[j++]->vertexCount;
        run.elementCount = static_cast<int32_t>(j - i);
        // More than a batch can hold is refused by the fill either way.
        run.vertexCount = static_cast<int32_t>(std::min<int64_t>(vertices, INT32_MAX));
        subBatches.push_back(run);
        i = j;
    }
}

// ---- batches

CanvasBatch& GetOrCreateBatch(CanvasBatchMap& batches, uint32_t index)
{
    return batches[index];
}

void EnsureBatchMesh(CanvasBatch& batch)
{
    if (batch.mesh != nullptr)
        return;
    batch.mesh = CreateMeshFromCode(4, kMemRenderer);
    if (batch.mesh == nullptr)
        return;
    batch.mesh->SetHideFlags(61);
    batch.mesh->SetName("BatchedMesh");
}

void ClearCanvasBatches(CanvasBatchMap& batches)
{
    for (auto& entry : batches)
    {
        CanvasBatch& batch = entry.second;
        if (batch.mesh != nullptr)
            DestroySingleObject(batch.mesh);
        batch.mesh = nullptr;
        batch.materialIDs.clear();
        for (ShaderPropertyBlock* block : batch.propertyBlocks)
            delete block;
        batch.propertyBlocks.clear();
    }
}

void FillBatchMesh(CanvasBatch& batch, const CanvasSubBatch* subBatches, int count, float canvasAlpha)
{
    int64_t total = 0;
    for (int j = 0; j < count; ++j)
        total += subBatches[j].vertexCount;
    Mesh* mesh = batch.mesh;
    if (total > kMaxCanvasBatchVertices)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, 0, "Canvas element contains more than %d vertices. This is not supported",
                         int(kMaxCanvasBatchVertices));
    }
    else if (mesh != nullptr && mesh->ResizeVertices(static_cast<uint32_t>(total), kBatchChannels))
    {
        mesh->UnshareMeshData();
        const StrideIterator positions = mesh->GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
        const StrideIterator normals = mesh->GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
        const StrideIterator colors = mesh->GetChannelView(kShaderChannelColor, kChannelFormatColor, 4);
        const StrideIterator uv0 = mesh->GetChannelView(kShaderChannelTexCoord0, kChannelFormatFloat, 2);
        const StrideIterator uv1 = mesh->GetChannelView(kShaderChannelTexCoord1, kChannelFormatFloat, 2);
        const StrideIterator tangents = mesh->GetChannelView(kShaderChannelTangent, kChannelFormatFloat, 4);
        const float alpha = static_cast<float>(static_cast<int>(std::floor(canvasAlpha * 255.0f + 0.5f)) & 0xFF) / 255.0f;
        const bool linear = GetActiveColorSpace() == 1;
        auto toSpace = [linear](float c) { return linear ? GammaToLinearSpace(c) : c; };
        // A colour byte in the active space, as the vertex loop takes it.
        float byteInSpace[256];
        for (int b = 0; b < 256; ++b)
            byteInSpace[b] = toSpace(static_cast<float>(b) / 255.0f);
        // The channels as write cursors; one the mesh lacks writes into a
        // sink, so the vertex loop has no branch per channel.
        alignas(16) uint8_t sink[sizeof(Vector4f)];
        struct Cursor
        {
            uint8_t* at;
            size_t stride;
            void Put(const void* data, size_t size)
            {
                std::memcpy(at, data, size);
                at += stride;
            }
        };
        auto cursor = [&sink](const StrideIterator& view) {
            return view.pointer != nullptr ? Cursor{view.pointer, view.stride} : Cursor{sink, 0};
        };
        Cursor positionOut = cursor(positions), normalOut = cursor(normals), colorOut = cursor(colors),
               uv0Out = cursor(uv0), uv1Out = cursor(uv1), tangentOut = cursor(tangents);
        dynamic_array<MinMaxAABB> runBoxes(static_cast<size_t>(count), MinMaxAABB(), kMemTempAlloc);
        MinMaxAABB batchBox;
        float lastAxis[3] = {}, inverse = 1.0f;
        bool haveAxis = false;
        for (int j = 0; j < count; ++j)
        {
            const CanvasSubBatch& run = subBatches[j];
            // MinMaxAABB::Encapsulate's comparisons, lane by lane.
            Lanes boxMin = {kInfinity, kInfinity, kInfinity, 0.0f}, boxMax = {-kInfinity, -kInfinity, -kInfinity, 0.0f};
            for (int k = 0; run.isDrawRun && k < run.elementCount; ++k)
            {
                const CanvasElement& e = run.Element(k);
                if (e.vertexCount <= 0 || e.vertices == nullptr)
                    continue;
                // The matrix's columns as lanes: each lane adds its products in
                // the order MultiplyPoint3 and MultiplyVector3 do, so the
                // results are theirs to the bit; held in registers, which the
                // byte stores below cannot be assumed to change.
                const float* m = e.matrix.GetPtr();
                const Lanes column0 = {m[0], m[1], m[2], 0.0f}, column1 = {m[4], m[5], m[6], 0.0f},
                            column2 = {m[8], m[9], m[10], 0.0f}, column3 = {m[12], m[13], m[14], 0.0f};
                // Pieces mostly share their x axis: its inverse length is
                // worked out again only when the axis's bytes change.
                if (!haveAxis || std::memcmp(lastAxis, m, sizeof lastAxis) != 0)
                {
                    const float axis = Magnitude(e.matrix.GetAxisX());
                    inverse = axis > 0.000001f ? 1.0f / axis : 1.0f;
                    std::memcpy(lastAxis, m, sizeof lastAxis);
                    haveAxis = true;
                }
                // Tint r, g, b in the active space and the vertex alpha; the
                // alpha lane is divided by 255 after its product, as written
                // for one vertex.
                const Lanes tint = {toSpace(e.color.r), toSpace(e.color.g), toSpace(e.color.b),
                                    e.groupAlpha * alpha * e.color.a};
                const Lanes divisor = {1.0f, 1.0f, 1.0f, 255.0f};
                const UIVertex* vertices = e.vertices;
                const int32_t vertexCount = e.vertexCount;
                // A piece's vertices mostly share their normal, tangent and
                // colour: the same input bytes give the same results, so a
                // vertex repeating the one before it keeps that one's.
                Lanes normal, tangent;
                uint32_t color = 0;
                for (int32_t v = 0; v < vertexCount; ++v)
                {
                    const UIVertex& in = vertices[v];
                    const Lanes position = ((column3 + column0 * in.position.x) + column1 * in.position.y) +
                                           column2 * in.position.z;
                    if (v == 0 || std::memcmp(&in.normal, &vertices[v - 1].normal, sizeof(Vector3f)) != 0 ||
                        std::memcmp(&in.tangent, &vertices[v - 1].tangent, sizeof(Vector4f)) != 0)
                    {
                        normal = ((column0 * in.normal.x + column1 * in.normal.y) + column2 * in.normal.z) * inverse;
                        tangent = ((column0 * in.tangent.x + column1 * in.tangent.y) + column2 * in.tangent.z) * inverse;
                        tangent[3] = in.tangent.w;
                    }
                    if (v == 0 || std::memcmp(&in.color, &vertices[v - 1].color, sizeof(ColorRGBA32)) != 0)
                    {
                        const Lanes channels = {byteInSpace[in.color.r], byteInSpace[in.color.g],
                                                byteInSpace[in.color.b], static_cast<float>(in.color.a)};
                        color = PackBytes(tint * channels / divisor);
                    }
                    positionOut.Put(&position, sizeof(Vector3f));
                    normalOut.Put(&normal, sizeof(Vector3f));
                    colorOut.Put(&color, sizeof(ColorRGBA32));
                    uv0Out.Put(&in.uv0, sizeof(Vector2f));
                    uv1Out.Put(&in.uv1, sizeof(Vector2f));
                    tangentOut.Put(&tangent, sizeof(Vector4f));
                    boxMin = boxMin < position ? boxMin : position;
                    boxMax = boxMax > position ? boxMax : position;
                }
            }
            MinMaxAABB runBox;
            runBox.m_Min = Vector3f(boxMin[0], boxMin[1], boxMin[2]);
            runBox.m_Max = Vector3f(boxMax[0], boxMax[1], boxMax[2]);
            runBoxes[static_cast<size_t>(j)] = runBox;
            if (runBox.IsValid())
                batchBox.Encapsulate(runBox);
        }
        // Two triangles per whole quad of each run, numbered from the batch's
        // first vertex, the runs' lists one after another; an incomplete
        // quad is not drawn.
        dynamic_array<uint32_t> counts(static_cast<size_t>(count), 0u, kMemTempAlloc);
        size_t indexCount = 0;
        for (int j = 0; j < count; ++j)
        {
            counts[static_cast<size_t>(j)] = static_cast<uint32_t>(subBatches[j].vertexCount) / 4 * 6;
            indexCount += counts[static_cast<size_t>(j)];
        }
        dynamic_array<uint16_t> indices(kMemTempAlloc);
        indices.resize_uninitialized(indexCount);
        uint16_t* index = indices.data();
        uint32_t first = 0;
        for (int j = 0; j < count; ++j)
        {
            const uint32_t quads = static_cast<uint32_t>(subBatches[j].vertexCount) / 4;
            for (uint32_t q = 0; q < quads; ++q, index += 6)
            {
                const uint16_t v = static_cast<uint16_t>(first + q * 4);
                index[0] = v;
                index[1] = uint16_t(v + 1);
                index[2] = uint16_t(v + 2);
                index[3] = uint16_t(v + 2);
                index[4] = uint16_t(v + 3);
                index[5] = v;
            }
            first += static_cast<uint32_t>(subBatches[j].vertexCount);
        }
        mesh->SetSubMeshTriangles16(indices.data(), counts.data(), static_cast<uint32_t>(count));
        for (int j = 0; j < count; ++j)
        {
            const MinMaxAABB& box = runBoxes[static_cast<size_t>(j)];
            mesh->GetSubMeshes()[static_cast<size_t>(j)].localAABB =
                box.IsValid() ? AABB(box) : AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
        }
        mesh->SetBounds(batchBox.IsValid() ? AABB(batchBox) : AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)));
        mesh->SetChannelsDirty(kBatchChannels, true);
    }
    batch.materialIDs.resize_initialized(static_cast<size_t>(count), 0);
    for (ShaderPropertyBlock* block : batch.propertyBlocks)
        delete block;
    batch.propertyBlocks.resize_initialized(static_cast<size_t>(count), nullptr);
    batch.nestedFlags.resize_initialized(static_cast<size_t>(count), false);
    // A canvas uses few textures; nothing here makes or destroys objects, so
    // one look-up serves every run of the same ID (a small direct-mapped
    // memo).
    struct TextureLookup
    {
        int32_t id;
        bool looked;
        Texture* texture;
    } lookups[8] = {};
    for (int j = 0; j < count; ++j)
    {
        const CanvasSubBatch& run = subBatches[j];
        batch.nestedFlags[j] = !run.isDrawRun;
        if (!run.isDrawRun)
            continue;
        batch.materialIDs[j] = run.Element(0).material;
        const int32_t textureID = run.Element(0).texture;
        TextureLookup& lookup = lookups[static_cast<uint32_t>(textureID) % 8];
        if (!lookup.looked || lookup.id != textureID)
            lookup = TextureLookup{textureID, true, PPtr<Texture>(textureID).Dereference()};
        Texture* texture = lookup.texture;
        if (texture == nullptr)
            continue;
        ShaderPropertyBlock* block = new ShaderPropertyBlock();
        block->AddTexture(MainTexName().index, texture->GetDimension(), texture->GetTextureID().m_ID);
        batch.propertyBlocks[j] = block;
    }
}

void BuildCanvasBatches(const CanvasElement* elements, int count, CanvasBatchMap& batches, float canvasAlpha)
{
    ClearCanvasBatches(batches);
    dynamic_array<const CanvasElement*> sorted(kMemTempAlloc);
    SortCanvasElements(elements, count, sorted);
    dynamic_array<CanvasSubBatch> subBatches(kMemTempAlloc);
    GroupSubBatches(sorted, subBatches);
    uint32_t index = 0;
    EnsureBatchMesh(GetOrCreateBatch(batches, index));
    // A run that would take a batch past the limit starts the next batch
    // (a run too large for any batch is refused by its fill).
    int64_t sum = 0;
    size_t cut = 0;
    for (size_t i = 0; i < subBatches.size(); ++i)
    {
        if (sum + subBatches[i].vertexCount > kMaxCanvasBatchVertices)
        {
            FillBatchMesh(batches[index], subBatches.data() + cut, static_cast<int>(i - cut), canvasAlpha);
            ++index;
            EnsureBatchMesh(GetOrCreateBatch(batches, index));
            sum = subBatches[i].vertexCount;
            cut = i;
        }
        else
            sum += subBatches[i].vertexCount;
    }
    if (!subBatches.empty())
        FillBatchMesh(batches[index], subBatches.data() + cut, static_cast<int>(subBatches.size() - cut), canvasAlpha);
}
}
