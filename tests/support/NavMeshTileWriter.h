#pragma once
#include <functional>
// Navigation tile blobs in the stored format, written from convex polygons
// (given in the mesh's winding, seen from above: the inside lies where
// (vi.z - vj.z)(p.x - vj.x) >= (vi.x - vj.x)(p.z - vj.z) for each edge vj-vi).
// Vertices are shared by position; edges two polygons share become internal
// neighbours, edges on the tile's bounds border markers facing that side.
// Each polygon gets a fan of detail triangles over its own vertices unless
// it names its own detail mesh; a BV tree (median splits, quantised by
// 1 / cellSize) on request. The blob is written in either byte order.
#include <array>
#include <cstdint>
#include <vector>

namespace orvex::test
{
typedef std::array<float, 3> NavPoint;

struct NavTilePolygon
{
    std::vector<NavPoint> vertices;
    uint8_t area = 0;
    uint32_t flags = 1;
    // A detail mesh of its own: extra vertices and triangles whose indices
    // name the polygon's vertices first, then these.
    std::vector<NavPoint> detailVertices;
    std::vector<std::array<uint16_t, 3>> detailTriangles;
};

struct NavTileSpec
{
    int32_t x = 0;
    int32_t y = 0;
    float tileSize = 10.0f;
    float cellSize = 0.1f;
    std::vector<NavTilePolygon> polygons;
    bool bvTree = false;
    bool otherByteOrder = false;
    // Polygons with no detail triangles at all (nearest queries pass them over).
    bool noDetail = false;
    int32_t reserved = 0;
};

std::vector<uint8_t> WriteNavTile(const NavTileSpec& spec);
// Tile (tx, tz) of a floor of square cells at height 0, with a BV tree: one
// polygon per cell whose area, areaOf(cx, cz) by the cell's index from the
// origin, is not negative (flags 1 << area).
NavTileSpec CellFloorTile(int tx, int tz, float tileSize, float cellSize, const std::function<int(int, int)>& areaOf);
// A polygon of the tile grid: the square [x0, x1] x [z0, z1] at height y.
NavTilePolygon NavSquare(float x0, float z0, float x1, float z1, float y = 0.0f);
// The blob's every field in the other byte order (the writer's own swap).
void SwapNavTileBytes(std::vector<uint8_t>& blob, bool headerIsNative);

// What a blob holds, read back by the writer's own decoder (either byte order).
struct DecodedNavTile
{
    bool ok = false;
    int32_t x = 0, y = 0, reserved = 0;
    std::vector<NavPoint> vertices;
    struct Polygon
    {
        std::vector<uint16_t> vertexIndices;
        std::vector<uint16_t> neighbours;
        uint32_t flags = 0;
        uint8_t area = 0;
    };
    std::vector<Polygon> polygons;
    int32_t detailVertexCount = 0, detailTriangleCount = 0, bvNodeCount = 0;
};
DecodedNavTile DecodeNavTile(const std::vector<uint8_t>& blob);
}
