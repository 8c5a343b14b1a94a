/*
 * Converts tile descriptions to the binary tile layout and back. WriteNavTile merges corners,
 * finds neighbours, makes detail triangles and a BV tree, then writes a 72-byte header followed by
 * vertices, polygons, detail ranges, detail vertices, detail triangles and tree nodes.
 * SwapNavTileBytes and DecodeNavTile step through the same offsets, so a change of a field's width
 * or place has to be made in all three. Sections carry no offsets of their own; each is found from
 * the counts in the header.
 */
#include "tests/support/NavMeshTileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvex::test
{
namespace
{
// Appends the value's bytes in native order without padding. Callers name T outright, as it
// decides the width in the layout.
template<class T>
void Put(std::vector<uint8_t>& out, T value)
{
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

// Gives zero when the value would reach past the end. Copying also avoids an aligned read, which
// the offsets do not promise.
template<class T>
T Get(const std::vector<uint8_t>& in, size_t at)
{
    T value{};
    if (at + sizeof(T) <= in.size())
        std::memcpy(&value, in.data() + at, sizeof(T));
    return value;
}

// Does nothing when the field would reach past the end, so counts larger than the blob cause no
// write outside it.
void Reverse(std::vector<uint8_t>& blob, size_t at, size_t width)
{
    if (at + width <= blob.size())
        std::reverse(blob.begin() + static_cast<long>(at), blob.begin() + static_cast<long>(at + width));
}

// Takes 16 bytes in the blob. An item of 0 or more is a leaf's polygon index; a negative one marks
// an inner node and gives the size of its subtree.
struct Node
{
    uint16_t quantMin[3];
    uint16_t quantMax[3];
    int32_t item;
};

// Median split along the longer horizontal axis; nodes in pre-order.
void BuildTree(std::vector<int>& items, size_t begin, size_t end, const std::vector<std::array<uint16_t, 6>>& boxes,
               std::vector<Node>& nodes)
{
    // The slot is taken before the children are added, so a parent precedes them. It is kept as an
    // index because the vector may move as it grows.
    const size_t at = nodes.size();
    nodes.push_back(Node{});
    // Starts inside out, so the first box replaces all six limits.
    Node box{{0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0}, 0};
    for (size_t i = begin; i < end; ++i)
        for (int k = 0; k < 3; ++k)
        {
            box.quantMin[k] = std::min(box.quantMin[k], boxes[items[i]][k]);
            box.quantMax[k] = std::max(box.quantMax[k], boxes[items[i]][3 + k]);
        }
    // The range must hold at least one item. Two or more always split into two non-empty halves,
    // so the recursion ends here.
    if (end - begin == 1)
    {
        box.item = items[begin];
        nodes[at] = box;
        return;
    }
    // Height plays no part in the split, and a tie goes to x.
    const int axis = box.quantMax[0] - box.quantMin[0] >= box.quantMax[2] - box.quantMin[2] ? 0 : 2;
    // The sum of minimum and maximum is twice the centre, which orders the boxes without a
    // division; it is computed as int, so 16-bit limits cannot overflow.
    std::sort(items.begin() + static_cast<long>(begin), items.begin() + static_cast<long>(end), [&](int a, int b) {
        return boxes[a][axis] + boxes[a][3 + axis] < boxes[b][axis] + boxes[b][3 + axis];
    });
    const size_t middle = begin + (end - begin) / 2;
    BuildTree(items, begin, middle, boxes, nodes);
    BuildTree(items, middle, end, boxes, nodes);
    // Minus the number of nodes in this subtree, itself included, so a search that misses the box
    // can skip that many. Three polygons make 5 nodes, and the root stores -5.
    box.item = -static_cast<int32_t>(nodes.size() - at);
    nodes[at] = box;
}
}

NavTileSpec CellFloorTile(int tx, int tz, float tileSize, float cellSize, const std::function<int(int, int)>& areaOf)
{
    NavTileSpec spec;
    spec.x = tx;
    spec.y = tz;
    spec.tileSize = tileSize;
    spec.bvTree = true;
    // Rounded, because a float quotient can land just below the whole number and would lose a row
    // if cut.
    const int cells = static_cast<int>(std::lround(tileSize / cellSize));
    for (int cz = 0; cz < cells; ++cz)
        for (int cx = 0; cx < cells; ++cx)
        {
            // Cell indices count from the world origin: with 20 cells per tile, cell 3 of tile 2
            // is 43.
            const int gx = tx * cells + cx, gz = tz * cells + cz;
            const int area = areaOf(gx, gz);
            if (area < 0)
                continue;
            // WriteNavTile joins corners and detects tile sides by exact equality, so cell sizes
            // whose multiples are exact in float, such as 0.5, keep neighbouring squares
            // connected.
            const float x0 = gx * cellSize, z0 = gz * cellSize;
            spec.polygons.push_back(NavSquare(x0, z0, x0 + cellSize, z0 + cellSize));
            spec.polygons.back().area = static_cast<uint8_t>(area);
            // One flag bit per area: area 3 gives 8. The mask keeps the shift below 32, so area 35
            // shares that bit.
            spec.polygons.back().flags = 1u << (area & 31);
        }
    return spec;
}

NavTilePolygon NavSquare(float x0, float z0, float x1, float z1, float y)
{
    NavTilePolygon polygon;
    // All squares wind the same way, so two that touch run along their common edge in opposite
    // directions, as the neighbour search requires.
    polygon.vertices = {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}};
    return polygon;
}

std::vector<uint8_t> WriteNavTile(const NavTileSpec& spec)
{
    // The bounds come from the tile's coordinates and not from its polygons, so a partly filled
    // tile still covers its whole square.
    const float minX = spec.x * spec.tileSize, maxX = (spec.x + 1) * spec.tileSize;
    const float minZ = spec.y * spec.tileSize, maxZ = (spec.y + 1) * spec.tileSize;
    std::vector<NavPoint> vertices;
    std::vector<std::vector<uint16_t>> indices;
    for (const NavTilePolygon& polygon : spec.polygons)
    {
        std::vector<uint16_t> own;
        for (const NavPoint& v : polygon.vertices)
        {
            // Corners equal in all three coordinates share one entry, which lets polygons be
            // recognised as neighbours by index. Indices are stored in 16 bits, which limits the
            // number of distinct vertices.
            auto found = std::find(vertices.begin(), vertices.end(), v);
            if (found == vertices.end())
            {
                vertices.push_back(v);
                // Adding may move the vector and invalidate the iterator, so it is set anew.
                found = vertices.end() - 1;
            }
            own.push_back(static_cast<uint16_t>(found - vertices.begin()));
        }
        indices.push_back(own);
    }
    // The height range is the only bound taken from the vertices; a tile without any keeps 0 to 0.
    float minY = 0.0f, maxY = 0.0f;
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        minY = i == 0 ? vertices[i][1] : std::min(minY, vertices[i][1]);
        maxY = i == 0 ? vertices[i][1] : std::max(maxY, vertices[i][1]);
    }
    // Neighbours: a shared edge, else the tile side both ends lie on.
    std::vector<std::array<uint16_t, 6>> neighbours(spec.polygons.size());
    // An entry of 0 means no neighbour, a polygon is stored as its index plus one, and the top bit
    // marks a tile side. Polygons may have at most six corners, the size of each array.
    for (size_t p = 0; p < indices.size(); ++p)
    {
        neighbours[p].fill(0);
        const size_t n = indices[p].size();
        for (size_t e = 0; e < n; ++e)
        {
            // The last edge wraps round to the first corner. A neighbour holds the same edge as b
            // to a.
            const uint16_t a = indices[p][e], b = indices[p][(e + 1) % n];
            for (size_t q = 0; q < indices.size() && neighbours[p][e] == 0; ++q)
            {
                const size_t m = indices[q].size();
                for (size_t f = 0; q != p && f < m; ++f)
                    if (indices[q][f] == b && indices[q][(f + 1) % m] == a)
                        neighbours[p][e] = static_cast<uint16_t>(q + 1);
            }
            if (neighbours[p][e] != 0)
                continue;
            const NavPoint& va = vertices[a];
            const NavPoint& vb = vertices[b];
            // Only edges without a partner in the tile get here. Side codes are 0 for maximum x, 2
            // for maximum z, 4 for minimum x and 6 for minimum z; an edge inside the tile, as
            // beside a hole, stays 0.
            if (va[0] == maxX && vb[0] == maxX)
                neighbours[p][e] = 0x8000 | 0;
            else if (va[2] == maxZ && vb[2] == maxZ)
                neighbours[p][e] = 0x8000 | 2;
            else if (va[0] == minX && vb[0] == minX)
                neighbours[p][e] = 0x8000 | 4;
            else if (va[2] == minZ && vb[2] == minZ)
                neighbours[p][e] = 0x8000 | 6;
        }
    }
    // Detail meshes.
    std::vector<NavPoint> detailVertices;
    std::vector<std::array<uint16_t, 4>> detailTriangles;
    std::vector<std::array<uint32_t, 3>> ranges;  // first vertex, first triangle, counts packed below
    std::vector<std::array<uint16_t, 2>> rangeCounts;
    for (const NavTilePolygon& polygon : spec.polygons)
    {
        // Noted before this polygon's detail is appended, so the starts point at its own first
        // entries.
        ranges.push_back({static_cast<uint32_t>(detailVertices.size()), static_cast<uint32_t>(detailTriangles.size()), 0});
        if (spec.noDetail)
        {
            // An empty range is still recorded, so that range p goes with polygon p.
            rangeCounts.push_back({0, 0});
            continue;
        }
        if (!polygon.detailTriangles.empty())
        {
            detailVertices.insert(detailVertices.end(), polygon.detailVertices.begin(), polygon.detailVertices.end());
            for (const auto& t : polygon.detailTriangles)
                detailTriangles.push_back({t[0], t[1], t[2], 0});
            rangeCounts.push_back({static_cast<uint16_t>(polygon.detailVertices.size()),
                                   static_cast<uint16_t>(polygon.detailTriangles.size())});
            continue;
        }
        // Without detail of its own, a polygon is cut into a fan from corner 0: a square gives (0,
        // 1, 2) and (0, 2, 3). The fan needs no extra vertices, and n - 2 requires at least three
        // corners.
        const uint16_t n = static_cast<uint16_t>(polygon.vertices.size());
        for (uint16_t i = 1; i + 1 < n; ++i)
            detailTriangles.push_back({0, i, static_cast<uint16_t>(i + 1), 0});
        rangeCounts.push_back({0, static_cast<uint16_t>(n - 2)});
    }
    // The BV tree.
    const float bvScale = 1.0f / spec.cellSize;
    std::vector<Node> nodes;
    if (spec.bvTree && !spec.polygons.empty())
    {
        std::vector<std::array<uint16_t, 6>> boxes;
        // Minimums round down and maximums up, so a box never shrinks below its polygon: with
        // cells of 0.5, an offset of 1.2 becomes 2 or 3. Results are held within 16 bits.
        auto quant = [&](float v, float base, bool up) {
            const float q = (v - base) * bvScale;
            const float r = up ? std::ceil(q) : std::floor(q);
            return static_cast<uint16_t>(std::clamp(r, 0.0f, 65535.0f));
        };
        const float base[3] = {minX, minY, minZ};
        for (const NavTilePolygon& polygon : spec.polygons)
        {
            std::array<uint16_t, 6> box{0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0};
            for (const NavPoint& v : polygon.vertices)
                for (int k = 0; k < 3; ++k)
                {
                    box[k] = std::min(box[k], quant(v[k], base[k], false));
                    box[3 + k] = std::max(box[3 + k], quant(v[k], base[k], true));
                }
            boxes.push_back(box);
        }
        // BuildTree reorders this list only; the boxes stay in polygon order, so a leaf's item is
        // still a polygon index.
        std::vector<int> items(spec.polygons.size());
        for (size_t i = 0; i < items.size(); ++i)
            items[i] = static_cast<int>(i);
        BuildTree(items, 0, items.size(), boxes, nodes);
    }

    std::vector<uint8_t> out;
    // This word also reveals the byte order: DecodeNavTile recognises a swapped tile by reading it
    // as 0x56414E44.
    Put<uint32_t>(out, 0x444E4156u);
    Put<int32_t>(out, 16);
    Put<int32_t>(out, spec.x);
    Put<int32_t>(out, spec.y);
    Put<int32_t>(out, spec.reserved);
    Put<int32_t>(out, static_cast<int32_t>(spec.polygons.size()));
    Put<int32_t>(out, static_cast<int32_t>(vertices.size()));
    // The number of detail ranges, equal to the polygon count because each polygon has one.
    Put<int32_t>(out, static_cast<int32_t>(spec.polygons.size()));
    Put<int32_t>(out, static_cast<int32_t>(detailVertices.size()));
    Put<int32_t>(out, static_cast<int32_t>(detailTriangles.size()));
    Put<int32_t>(out, static_cast<int32_t>(nodes.size()));
    for (float v : {minX, minY, minZ, maxX, maxY, maxZ, bvScale})
        Put<float>(out, v);
    for (const NavPoint& v : vertices)
        for (float c : v)
            Put<float>(out, c);
    for (size_t p = 0; p < spec.polygons.size(); ++p)
    {
        // Unused places are written as 0 to keep every polygon at 32 bytes; the corner count at
        // offset 28 tells which are real.
        for (int k = 0; k < 6; ++k)
            Put<uint16_t>(out, k < static_cast<int>(indices[p].size()) ? indices[p][static_cast<size_t>(k)] : 0);
        for (int k = 0; k < 6; ++k)
            Put<uint16_t>(out, neighbours[p][static_cast<size_t>(k)]);
        Put<uint32_t>(out, spec.polygons[p].flags);
        Put<uint8_t>(out, static_cast<uint8_t>(indices[p].size()));
        Put<uint8_t>(out, spec.polygons[p].area);
        // Fills the record up to 32 bytes.
        Put<uint16_t>(out, 0);
    }
    for (size_t p = 0; p < ranges.size(); ++p)
    {
        Put<uint32_t>(out, ranges[p][0]);
        Put<uint32_t>(out, ranges[p][1]);
        Put<uint16_t>(out, rangeCounts[p][0]);
        Put<uint16_t>(out, rangeCounts[p][1]);
    }
    for (const NavPoint& v : detailVertices)
        for (float c : v)
            Put<float>(out, c);
    for (const auto& t : detailTriangles)
        for (uint16_t i : t)
            Put<uint16_t>(out, i);
    for (const Node& node : nodes)
    {
        for (uint16_t q : node.quantMin)
            Put<uint16_t>(out, q);
        for (uint16_t q : node.quantMax)
            Put<uint16_t>(out, q);
        Put<int32_t>(out, node.item);
    }
    // The bytes were just written in native order, so the counts can be read directly.
    if (spec.otherByteOrder)
        SwapNavTileBytes(out, true);
    return out;
}

void SwapNavTileBytes(std::vector<uint8_t>& blob, bool headerIsNative)
{
    if (blob.size() < 72)
        return;
    // The counts are read before anything is reversed, since they give the section lengths. If the
    // header is in the other order, each is turned round in a copy first.
    int32_t counts[6];
    for (int i = 0; i < 6; ++i)
    {
        counts[i] = Get<int32_t>(blob, 20 + 4 * static_cast<size_t>(i));
        if (!headerIsNative)
        {
            std::vector<uint8_t> word(blob.begin() + 20 + 4 * i, blob.begin() + 24 + 4 * i);
            std::reverse(word.begin(), word.end());
            std::memcpy(&counts[i], word.data(), 4);
        }
    }
    // The whole header consists of 4-byte fields, 18 of them.
    for (size_t w = 0; w < 18; ++w)
        Reverse(blob, 4 * w, 4);
    const int32_t polygons = counts[0], vertexCount = counts[1], detailRanges = counts[2],
                  detailVertices = counts[3], detailTriangles = counts[4], bvNodes = counts[5];
    size_t at = 72;
    for (int32_t i = 0; i < 3 * vertexCount; ++i, at += 4)
        Reverse(blob, at, 4);
    // Twelve 2-byte values and the flags are reversed. The corner count and area are single bytes,
    // and the last two bytes are written as zero, so none of these needs it.
    for (int32_t p = 0; p < polygons; ++p, at += 32)
    {
        for (size_t k = 0; k < 12; ++k)
            Reverse(blob, at + 2 * k, 2);
        Reverse(blob, at + 24, 4);
    }
    for (int32_t r = 0; r < detailRanges; ++r, at += 12)
    {
        Reverse(blob, at, 4);
        Reverse(blob, at + 4, 4);
        Reverse(blob, at + 8, 2);
        Reverse(blob, at + 10, 2);
    }
    for (int32_t i = 0; i < 3 * detailVertices; ++i, at += 4)
        Reverse(blob, at, 4);
    for (int32_t i = 0; i < 4 * detailTriangles; ++i, at += 2)
        Reverse(blob, at, 2);
    // The six limits are reversed separately from the 4-byte item at offset 12.
    for (int32_t n = 0; n < bvNodes; ++n, at += 16)
    {
        for (size_t k = 0; k < 6; ++k)
            Reverse(blob, at + 2 * k, 2);
        Reverse(blob, at + 12, 4);
    }
}

DecodedNavTile DecodeNavTile(const std::vector<uint8_t>& original)
{
    DecodedNavTile tile;
    // The swap works on a copy, so the caller's bytes keep their order.
    std::vector<uint8_t> blob = original;
    if (blob.size() < 72)
        return tile;
    if (Get<uint32_t>(blob, 0) == 0x56414E44u)
        SwapNavTileBytes(blob, false);
    if (Get<uint32_t>(blob, 0) != 0x444E4156u || Get<int32_t>(blob, 4) != 16)
        return tile;
    tile.x = Get<int32_t>(blob, 8);
    tile.y = Get<int32_t>(blob, 12);
    tile.reserved = Get<int32_t>(blob, 16);
    const int32_t polygons = Get<int32_t>(blob, 20), vertexCount = Get<int32_t>(blob, 24);
    tile.detailVertexCount = Get<int32_t>(blob, 32);
    tile.detailTriangleCount = Get<int32_t>(blob, 36);
    tile.bvNodeCount = Get<int32_t>(blob, 40);
    // Checked before the loops, in a type wide enough for the products. Only vertices and polygons
    // are covered, as nothing beyond them is read here.
    if (polygons < 0 || vertexCount < 0 || size_t(72) + 12ull * size_t(vertexCount) + 32ull * size_t(polygons) > blob.size())
        return tile;
    size_t at = 72;
    for (int32_t v = 0; v < vertexCount; ++v, at += 12)
        tile.vertices.push_back({Get<float>(blob, at), Get<float>(blob, at + 4), Get<float>(blob, at + 8)});
    for (int32_t p = 0; p < polygons; ++p, at += 32)
    {
        DecodedNavTile::Polygon polygon;
        // A stored count above 6 is cut to the six places a record has.
        const uint8_t count = Get<uint8_t>(blob, at + 28);
        for (size_t k = 0; k < count && k < 6; ++k)
        {
            polygon.vertexIndices.push_back(Get<uint16_t>(blob, at + 2 * k));
            polygon.neighbours.push_back(Get<uint16_t>(blob, at + 12 + 2 * k));
        }
        polygon.flags = Get<uint32_t>(blob, at + 24);
        polygon.area = Get<uint8_t>(blob, at + 29);
        tile.polygons.push_back(polygon);
    }
    // Set only after everything is read. A tile that fails the size check comes back with its
    // header fields filled in but without this mark.
    tile.ok = true;
    return tile;
}
}
