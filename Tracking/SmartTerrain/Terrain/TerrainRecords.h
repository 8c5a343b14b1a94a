#pragma once
// The records the terrain stages pass around: a cell's observations (the
// votes of the keyframes that saw it) in a list per cell, the frontier cells
// where the walkable region stopped growing, the plane-frame points and
// oriented boxes of props, and a prop itself with its images and colour
// model.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SmartTerrain/Terrain/GridGeometry.h"
#include "Tracking/SmartTerrain/Terrain/SurfaceColourModel.h"
#include "Tracking/TextClassification/Hooks/PolygonOverlap.h"

namespace VRIX
{
// One keyframe's judgement of one cell: whether its window was seen whole
// (valid), whether the cell test has counted it as agreeing (accepted), and
// the window's surface probability.
class CellObservation : public KitRefCounted
{
public:
    // Not valid, not accepted, probability 0, the colour model (if any)
    // reset.
    virtual void reset();

    uint8_t valid = 0;
    uint8_t accepted = 0;
    SmartPtr<SurfaceColourModel> colourModel;  // empty in this stage
    float surfaceProbability = 0.0f;
};

// A cell's votes: its rejection count (votes against it) and its
// observations, oldest first, in a circular doubly linked list behind a
// sentinel made with the first observation (an empty list holds no node, so
// a grid's cells cost no allocation until they are observed). Copies are
// deep: the nodes are copied, the observations shared.
class CellObservationList
{
public:
    CellObservationList() = default;
    CellObservationList(const CellObservationList& other);
    CellObservationList& operator=(const CellObservationList& other);
    ~CellObservationList() { clear(); }

    bool empty() const { return m_Sentinel == nullptr || m_Sentinel->next == m_Sentinel; }
    uint64_t size() const;
    // Appends at the tail (one more reference).
    void append(const SmartPtr<CellObservation>& observation);
    // Every observation released, the nodes freed.
    void clear();
    // Exchanges the lists (the counts stay where they are).
    void swapList(CellObservationList& other) noexcept
    {
        Node* held = m_Sentinel;
        m_Sentinel = other.m_Sentinel;
        other.m_Sentinel = held;
    }
    // f(CellObservation&) for each observation, oldest first; f answers
    // false to stop.
    template<class F>
    void forEach(F f) const
    {
        if (m_Sentinel == nullptr)
            return;
        for (Node* n = m_Sentinel->next; n != m_Sentinel; n = n->next)
            if (!f(*n->observation))
                return;
    }

    uint16_t rejections = 0;

private:
    struct Node
    {
        Node* next;
        Node* previous;
        SmartPtr<CellObservation> observation;
    };
    Node* m_Sentinel = nullptr;
};

// A cell where the walkable region stopped: the prop that owns it (0 none,
// k + 1 prop k of the terrain map's props), its coordinates and what the
// outline tracing keeps of it.
struct FrontierCell
{
    int32_t owner = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint16_t traceCount = 0;
    KitVector<Vec2F> samplePoints;
    KitVector<uint16_t> outlineIndices;
};

// A map point or the midpoint of a map line, in the plane frame.
struct PlanePoint
{
    int32_t id = 0;
    float position[3] = {0, 0, 0};
    uint32_t values[3] = {0, 0, 0};  // carried through unchanged
    uint64_t value = 0;              // carried through unchanged
    uint8_t valid = 0;
    uint8_t candidate = 0;
    uint8_t fromMapPoint = 0;
    uint8_t fromMapLine = 0;
    uint64_t strikes = 0;
};

// A prop's oriented box in the plane frame, its seven floats (the values
// the public Obb3D hands out): centre, half extents and the rotation about
// z.
struct PropBox
{
    float centre[3] = {0, 0, 0};
    float halfExtents[3] = {0, 0, 0};
    float rotation = 0.0f;
};

// A convex polygon and its orientation: counter-clockwise clear (the
// orientation byte 0) puts the inside where every edge's cross product
// (B - A) x (P - A) is at most 0.
using Polygon2F = ConvexPolygon;

// One prop standing on the ground: its points, cells and box, and what the
// surface segmentation keeps of it (its window in the ground images, crops
// of them and its mask). Copies copy every list and image and share the
// colour model.
struct TerrainProp
{
    TerrainProp() : colourModel(new SurfaceColourModel()) {}

    int32_t id = -1;
    KitVector<PlanePoint> points;
    KitAlignedVector<GridCell> regionCells;
    KitAlignedVector<GridCell> footprint;
    uint8_t hasRegion = 0;
    PropBox box;
    Polygon2F outline;
    int32_t age = 0;
    SmartPtr<SurfaceColourModel> colourModel;
    int32_t imageWindow[4] = {0, 0, 0, 0};  // minimum x, minimum y, maximum x, maximum y
    ImageBuffer propLuma;
    ImageBuffer propU;
    ImageBuffer propV;
    ImageBuffer propMask;  // 255 prop, 0 not, 128 undecided
    ImageBuffer32 colourImage;
};

// A prop's box as one segmentation call sees it: its polygon in ground
// pixels and its index among the props.
struct PropImageHull
{
    Polygon2F polygon;
    uint64_t prop = 0;
};
}
