#pragma once
#include <cstdint>
#include <vector>

// A point of an outline: its position, and while simplifying its vertex
// normal, turn (+1 or -1), the cost accumulated from removed neighbours, the
// cost of removing it (-1: may not be removed) and how far removing it moves
// its neighbours.
struct OutlinePoint
{
    float x = 0.0f;
    float y = 0.0f;
    float normalX = 0.0f;
    float normalY = 0.0f;
    int32_t turn = 0;
    float accumulatedCost = 0.0f;
    float removalCost = 0.0f;
    float moveDistance = 0.0f;
};

// One closed polygon (the last point joins the first) in pixel-corner
// coordinates of the block: '+' around a solid region (positive shoelace
// area), '-' around a hole.
struct OutlinePath
{
    std::vector<OutlinePoint> points;
    int32_t width = 0;
    int32_t height = 0;
    int32_t sign = '+';
    float area = 0.0f;
    int32_t tracedPoints = 0;                     // points of the traced contour
    float bounds[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // min x, min y, max x, max y, inside the block
    std::vector<OutlinePoint> savedPoints;        // the grown points before simplification
};

// Turns a block of RGBA pixels into closed polygons around its solid pixels
// (alpha above a tolerance) and, optionally, their holes: the solid region is
// dilated, its contours traced on the pixel-corner grid, pre-simplified,
// pushed outwards and simplified to a point budget by removing the points
// whose removal adds the least area (never cutting into the solid side and
// never making a path cross itself), then clipped to the grown bounds and
// rounded. Reports nothing; an empty block gives no paths. One thread per
// generator.
class SpriteOutlineGenerator
{
public:
    // How the simplifier finds the cheapest point and tests crossings: by
    // scanning every point and edge (the reference form, quadratic), or
    // through a heap of costs and a grid of edges (the same points removed
    // in the same order).
    enum class Search
    {
        Plain,
        Indexed
    };
    explicit SpriteOutlineGenerator(Search search = Search::Indexed) : m_Search(search) {}

    // pixels: w x h RGBA pixels, rows of increasing y. Only the lowest bit of
    // holeDetection counts. tolerance in [0, 1] is the share of points to
    // remove; a negative one is chosen from the area and drops small holes.
    // offset pushes every outline along its normals, away from the solid
    // side. Earlier paths are discarded.
    void Generate(const uint8_t* pixels, int w, int h, uint32_t alphaTolerance, int holeDetection, uint32_t extrude,
                  float tolerance, float offset);

    const std::vector<OutlinePath>& GetPaths() const { return m_Paths; }
    std::vector<OutlinePath>& GetPaths() { return m_Paths; }

private:
    Search m_Search;
    std::vector<OutlinePath> m_Paths;
};
