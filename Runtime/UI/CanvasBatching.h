#pragma once
#include <cstdint>
#include <map>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;
class ShaderPropertyBlock;

namespace UI
{
// The 60-byte vertex renderers supply: the one text layout writes.
typedef TextRenderingPrivate::UIVertex UIVertex;

struct CanvasRenderData;

// The link between a renderer and one element of a canvas's render data.
struct CanvasRendererHandle
{
    CanvasRenderData* owner = nullptr;
    int32_t elementIndex = -1;
    int32_t handleIndex = -1;
    int32_t absoluteDepth = -1;

    void Reset() { *this = CanvasRendererHandle(); }
};

// One renderer piece (or mask push or pop, or nested-canvas placeholder) of
// a canvas, in hierarchy order.
struct CanvasElement
{
    enum Kind { kNormal = 0, kMaskPush = 1, kMaskPop = 2 };

    int32_t material = 0;
    int32_t texture = 0;
    int32_t orderIndex = 0;
    Matrix4x4f matrix;
    MinMaxAABB localBounds;
    Rectf rect{0.0f, 0.0f, 0.0f, 0.0f};
    ColorRGBAf color{1.0f, 1.0f, 1.0f, 1.0f};
    float groupAlpha = 1.0f;
    // The renderer's array, not owned: reset with the handles before the
    // array goes.
    const UIVertex* vertices = nullptr;
    int32_t vertexCount = 0;
    int32_t kind = kNormal;
    bool nestedCanvas = false;
};

// A canvas's element list and the handles that own its elements.
struct CanvasRenderData
{
    // The root canvas's world-to-local matrix.
    Matrix4x4f matrix;
    dynamic_array<CanvasRendererHandle*> handles;
    dynamic_array<CanvasElement> elements;
    bool batchesDirty = false;
    bool hierarchyDirty = false;

    CanvasRenderData();
    ~CanvasRenderData() { Release(); }
    CanvasRenderData(const CanvasRenderData&) = delete;
    CanvasRenderData& operator=(const CanvasRenderData&) = delete;

    void RegisterElement(CanvasRendererHandle& handle);
    // Every handle still pointing here is reset; the counts go to 0.
    void Reset();
    // Reset, then the arrays are freed.
    void Release();
    // The handle's element, or null when it has none here.
    CanvasElement* GetElement(const CanvasRendererHandle& handle);
};

// One batch mesh with its sub-batches' materials, blocks and kinds.
struct CanvasBatch
{
    dynamic_array<int32_t> materialIDs;
    dynamic_array<ShaderPropertyBlock*> propertyBlocks;
    Mesh* mesh = nullptr;
    dynamic_array<bool> nestedFlags;

    int GetSubBatchCount() const { return static_cast<int>(materialIDs.size()); }
};
typedef std::map<uint32_t, CanvasBatch> CanvasBatchMap;

// A run of equal material and texture (or one placeholder) in the sorted
// list.
struct CanvasSubBatch
{
    int32_t vertexCount = 0;
    // Into the sorted list.
    const CanvasElement* const* firstElement = nullptr;
    int32_t elementCount = 0;

    const CanvasElement& Element(int k) const { return *firstElement[k]; }
    bool isDrawRun = false;
};

enum { kMaxCanvasBatchVertices = 65535, kMaxMixedLayerMembers = 8 };

// The drawing order: valid elements sorted by depth, then position (pieces
// that overlap differently drawn earlier work come after all of it). Longer
// lists find conflicts through a grid of the layers' members;
// scanEveryLayer visits every older layer instead (the same order, for
// comparisons).
void SortCanvasElements(const CanvasElement* elements, int count, dynamic_array<const CanvasElement*>& sorted,
                        bool scanEveryLayer = false);
void GroupSubBatches(const dynamic_array<const CanvasElement*>& sorted, dynamic_array<CanvasSubBatch>& subBatches);
// Sub-batches fill one batch mesh (the vertex limit logs and leaves it
// empty).
void FillBatchMesh(CanvasBatch& batch, const CanvasSubBatch* subBatches, int count, float canvasAlpha);
// The whole rebuild: clear, sort, group, cut at the vertex limit, fill.
void BuildCanvasBatches(const CanvasElement* elements, int count, CanvasBatchMap& batches, float canvasAlpha);
// Meshes and blocks go; the records stay.
void ClearCanvasBatches(CanvasBatchMap& batches);
CanvasBatch& GetOrCreateBatch(CanvasBatchMap& batches, uint32_t index);
void EnsureBatchMesh(CanvasBatch& batch);

// The box of a local box's 8 corners through an affine matrix, as x and y.
Rectf TransformedRect(const Matrix4x4f& matrix, const MinMaxAABB& bounds);
// Two rectangles overlap, touching edges included.
bool RectsOverlap(const Rectf& a, const Rectf& b);
}
