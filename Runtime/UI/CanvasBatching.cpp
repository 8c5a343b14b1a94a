#include "Runtime/UI/CanvasBatching.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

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

struct LayerSort
{
    const CanvasElement* elements;
    dynamic_array<ElementLayer> layers = dynamic_array<ElementLayer>(kMemTempAlloc);
    dynamic_array<int32_t> memberIndices = dynamic_array<int32_t>(kMemTempAlloc);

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

    // -1 for an element that is not drawn.
    int Depth(int position) const
    {
        const CanvasElement& e = elements[position];
        if (!IsValid(e))
            return -1;
        int newest = static_cast<int>(layers.size()) - 1;
        if (newest >= 0 && !layers[newest].mixed)
            --newest;
        for (int l = newest; l >= 0; --l)
            if (Conflicts(layers[l], e, position))
                return layers[l].greatestOrderIndex + 1;
        return 0;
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
    }
};

uint8_t ToByte(float value)
{
    // NaN clamps to 0 (std::clamp would pass it through).
    const float c = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    return static_cast<uint8_t>(c * 255.0f + 0.5f);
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

void SortCanvasElements(const CanvasElement* elements, int count, dynamic_array<const CanvasElement*>& sorted)
{
    sorted.resize_uninitialized(0);
    if (count <= 0)
        return;
    LayerSort sort;
    sort.elements = elements;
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
    std::sort(order.begin(), order.end());
    sorted.reserve(order.size());
    for (const auto& entry : order)
        sorted.push_back(&elements[entry.second]);
}

void GroupSubBatches(const dynamic_array<const CanvasElement*>& sorted, dynamic_array<CanvasSubBatch>& subBatches)
{
    subBatches.resize_uninitialized(0);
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
        mesh->SetSubMeshCount(static_cast<uint32_t>(count), false);
        const StrideIterator positions = mesh->GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
        const StrideIterator normals = mesh->GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
        const StrideIterator colors = mesh->GetChannelView(kShaderChannelColor, kChannelFormatColor, 4);
        const StrideIterator uv0 = mesh->GetChannelView(kShaderChannelTexCoord0, kChannelFormatFloat, 2);
        const StrideIterator uv1 = mesh->GetChannelView(kShaderChannelTexCoord1, kChannelFormatFloat, 2);
        const StrideIterator tangents = mesh->GetChannelView(kShaderChannelTangent, kChannelFormatFloat, 4);
        const float alpha = static_cast<float>(static_cast<int>(std::floor(canvasAlpha * 255.0f + 0.5f)) & 0xFF) / 255.0f;
        const bool linear = GetActiveColorSpace() == 1;
        auto toSpace = [linear](float c) { return linear ? GammaToLinearSpace(c) : c; };
        dynamic_array<MinMaxAABB> runBoxes(static_cast<size_t>(count), MinMaxAABB(), kMemTempAlloc);
        auto put = [](const StrideIterator& view, size_t slot, const void* data, size_t size) {
            if (view.pointer != nullptr)
                std::memcpy(view.pointer + slot * view.stride, data, size);
        };
        MinMaxAABB batchBox;
        size_t slot = 0;
        for (int j = 0; j < count; ++j)
        {
            const CanvasSubBatch& run = subBatches[j];
            MinMaxAABB runBox;
            for (int k = 0; run.isDrawRun && k < run.elementCount; ++k)
            {
                const CanvasElement& e = run.Element(k);
                if (e.vertexCount <= 0 || e.vertices == nullptr)
                    continue;
                const Matrix4x4f& m = e.matrix;
                const float axis = Magnitude(m.GetAxisX());
                const float inverse = axis > 0.000001f ? 1.0f / axis : 1.0f;
                const ColorRGBAf c(toSpace(e.color.r), toSpace(e.color.g), toSpace(e.color.b), e.color.a);
                const float vertexAlpha = e.groupAlpha * alpha * c.a;
                for (int32_t v = 0; v < e.vertexCount; ++v, ++slot)
                {
                    const UIVertex& in = e.vertices[v];
                    const Vector3f position = m.MultiplyPoint3(in.position);
                    const Vector3f normal = m.MultiplyVector3(in.normal) * inverse;
                    const Vector3f t = m.MultiplyVector3(Vector3f(in.tangent.x, in.tangent.y, in.tangent.z)) * inverse;
                    const Vector4f tangent(t.x, t.y, t.z, in.tangent.w);
                    const ColorRGBA32 color(ToByte(c.r * toSpace(in.color.r / 255.0f)),
                                            ToByte(c.g * toSpace(in.color.g / 255.0f)),
                                            ToByte(c.b * toSpace(in.color.b / 255.0f)),
                                            ToByte(vertexAlpha * in.color.a / 255.0f));
                    put(positions, slot, &position, sizeof(Vector3f));
                    put(normals, slot, &normal, sizeof(Vector3f));
                    put(colors, slot, &color, sizeof(ColorRGBA32));
                    put(uv0, slot, &in.uv0, sizeof(Vector2f));
                    put(uv1, slot, &in.uv1, sizeof(Vector2f));
                    put(tangents, slot, &tangent, sizeof(Vector4f));
                    runBox.Encapsulate(position);
                }
            }
            runBoxes[static_cast<size_t>(j)] = runBox;
            if (runBox.IsValid())
                batchBox.Encapsulate(runBox);
        }
        // Two triangles per whole quad of each run, numbered from the batch's
        // first vertex; an incomplete quad is not drawn.
        dynamic_array<uint16_t> indices(kMemTempAlloc);
        uint32_t first = 0;
        for (int j = 0; j < count; ++j)
        {
            const uint32_t quads = static_cast<uint32_t>(subBatches[j].vertexCount) / 4;
            indices.resize_uninitialized(static_cast<size_t>(quads) * 6);
            for (uint32_t q = 0; q < quads; ++q)
            {
                const uint16_t v = static_cast<uint16_t>(first + q * 4);
                uint16_t* out = &indices[static_cast<size_t>(q) * 6];
                out[0] = v;
                out[1] = static_cast<uint16_t>(v + 1);
                out[2] = static_cast<uint16_t>(v + 2);
                out[3] = static_cast<uint16_t>(v + 2);
                out[4] = static_cast<uint16_t>(v + 3);
                out[5] = v;
            }
            mesh->SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), static_cast<uint32_t>(j),
                             kPrimitiveTriangles, Mesh::kIndices16Bit | Mesh::kIndicesNoBounds);
            first += static_cast<uint32_t>(subBatches[j].vertexCount);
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
    for (int j = 0; j < count; ++j)
    {
        const CanvasSubBatch& run = subBatches[j];
        batch.nestedFlags[j] = !run.isDrawRun;
        if (!run.isDrawRun)
            continue;
        batch.materialIDs[j] = run.Element(0).material;
        Texture* texture = PPtr<Texture>(run.Element(0).texture).Dereference();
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
