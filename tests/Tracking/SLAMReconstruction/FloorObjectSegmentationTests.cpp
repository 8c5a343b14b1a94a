// The floor and object segmentation on meshes built from true geometry: a
// table top sampled on a 1 cm grid, boxes standing on it (their bottom
// rings are table vertices), a box floating 5 cm above it and a small
// planar patch beside it; and the graph helpers on small graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"

using namespace VRIX;

namespace
{
constexpr float kStep = 0.01f;
constexpr int32_t kColumns = 60;  // the table: x in [0, 0.6]
constexpr int32_t kRows = 40;     // y in [0, 0.4]

struct Scene
{
    TexturedMesh mesh;
    uint64_t tableTriangles = 0;
    uint64_t tableVertices = 0;

    int32_t add(float x, float y, float z)
    {
        mesh.positions().pushBack(MeshPosition{x, y, z});
        return static_cast<int32_t>(mesh.positions().size() - 1);
    }
    void triangle(int32_t a, int32_t b, int32_t c) { mesh.triangles().pushBack(MeshTriangle{{a, b, c}}); }
    // A grid of (columns + 1) x (rows + 1) vertices at height z; its first
    // vertex index.
    int32_t grid(float x0, float y0, float z, int32_t columns, int32_t rows)
    {
        const int32_t first = static_cast<int32_t>(mesh.positions().size());
        for (int32_t j = 0; j <= rows; ++j)
            for (int32_t i = 0; i <= columns; ++i)
                add(x0 + kStep * i, y0 + kStep * j, z);
        for (int32_t j = 0; j < rows; ++j)
            for (int32_t i = 0; i < columns; ++i)
            {
                const int32_t a = first + j * (columns + 1) + i, b = a + 1, c = a + columns + 1, d = c + 1;
                triangle(a, b, d);
                triangle(a, d, c);
            }
        return first;
    }
    int32_t table(int32_t i, int32_t j) const { return j * (kColumns + 1) + i; }
    // A box over table cells [i0, i1] x [j0, j1] of the given height; its
    // bottom ring is the table's own vertices when standing, else a ring of
    // its own at the lift, closed by a floor of its own.
    void box(int32_t i0, int32_t j0, int32_t i1, int32_t j1, float height, float lift)
    {
        std::vector<std::pair<int32_t, int32_t>> ring;
        for (int32_t i = i0; i < i1; ++i)
            ring.push_back({i, j0});
        for (int32_t j = j0; j < j1; ++j)
            ring.push_back({i1, j});
        for (int32_t i = i1; i > i0; --i)
            ring.push_back({i, j1});
        for (int32_t j = j1; j > j0; --j)
            ring.push_back({i0, j});
        std::vector<int32_t> bottom, top;
        for (const auto& [i, j] : ring)
        {
            bottom.push_back(lift == 0.0f ? table(i, j) : add(kStep * i, kStep * j, lift));
            top.push_back(add(kStep * i, kStep * j, lift + height));
        }
        const float cx = kStep * (i0 + i1) / 2, cy = kStep * (j0 + j1) / 2;
        const int32_t topCentre = add(cx, cy, lift + height);
        const int32_t bottomCentre = lift == 0.0f ? -1 : add(cx, cy, lift);
        const size_t n = ring.size();
        for (size_t k = 0; k < n; ++k)
        {
            const size_t l = (k + 1) % n;
            triangle(bottom[k], bottom[l], top[l]);
            triangle(bottom[k], top[l], top[k]);
            triangle(top[k], top[l], topCentre);
            if (bottomCentre >= 0)
                triangle(bottom[l], bottom[k], bottomCentre);
        }
    }
};

// The table with two standing boxes, a floating one and a patch beside it.
void TableTop(Scene& scene)
{
    scene.grid(0, 0, 0, kColumns, kRows);
    scene.tableTriangles = scene.mesh.triangles().size();
    scene.tableVertices = scene.mesh.positions().size();
    scene.box(5, 5, 15, 15, 0.12f, 0.0f);
    scene.box(35, 10, 45, 30, 0.08f, 0.0f);
    scene.box(20, 25, 28, 33, 0.06f, 0.05f);
    scene.grid(0.75f, 0.1f, 0.0f, 4, 4);
}

CameraCalibration DepthCamera()
{
    CameraCalibration camera;
    const float coefficients[8] = {};
    camera.setParameters({64, 48}, {60, 60}, {32, 24}, coefficients);
    return camera;
}

std::vector<std::string> PartNames(const TexturedMesh& mesh)
{
    std::vector<std::string> names;
    for (const MeshGroup& group : mesh.groups())
        names.push_back(group.name.c_str());
    return names;
}

// The triangles of part p (to the next part's first, or the end).
uint64_t PartEnd(const TexturedMesh& mesh, uint64_t p)
{
    return p + 1 < mesh.groups().size() ? mesh.groups()[p + 1].firstTriangle : mesh.triangles().size();
}

float BorderDistance(const MeshPosition& p)
{
    const float x1 = kStep * kColumns, y1 = kStep * kRows;
    return std::min({std::fabs(p.x), std::fabs(p.x - x1), std::fabs(p.y), std::fabs(p.y - y1)});
}
}

TEST(FloorObjectSegmentation, TheTableIsTheFloorAndTheStandingBoxesAreTheObjects)
{
    Scene scene;
    TableTop(scene);
    for (bool floorPart : {false, true})
    {
        SCOPED_TRACE(floorPart ? "with the floor part" : "without");
        FloorObjectSegmentation segmenter;
        segmenter.configure(DepthCamera(), floorPart, 0, 0, -1, 0);
        EXPECT_EQ(segmenter.segment(scene.mesh, false), 1);
        const float* plane = segmenter.plane();
        EXPECT_NEAR(std::fabs(plane[2]), 1.0f, 1e-4f);
        EXPECT_NEAR(plane[3], 0.0f, 1e-3f);
        const TexturedMesh& result = segmenter.result();
        const std::vector<std::string> expected = floorPart ? std::vector<std::string>{"floor", "object_00", "object_01"}
                                                            : std::vector<std::string>{"object_00", "object_01"};
        ASSERT_EQ(PartNames(result), expected);
        // Every object triangle reaches above the table; the floating box
        // (lifted 5 cm, 6 cm tall) is in none: no vertex of any part lies
        // between 2.5 and 10.5 cm over the floating box's footprint.
        const uint64_t firstObject = floorPart ? 1 : 0;
        for (uint64_t p = firstObject; p < result.groups().size(); ++p)
        {
            float top = 0;
            for (uint64_t t = result.groups()[p].firstTriangle; t < PartEnd(result, p); ++t)
                for (int32_t v : result.triangles()[t].v)
                {
                    const MeshPosition& q = result.positions()[static_cast<uint64_t>(v)];
                    top = std::max(top, q.z);
                    EXPECT_FALSE(q.x > 0.19f && q.x < 0.29f && q.y > 0.24f && q.y < 0.34f && q.z > 0.03f);
                }
            // Objects come in descending order of their highest vertex: the
            // box made last first.
            EXPECT_NEAR(top, p == firstObject ? 0.08f : 0.12f, 1e-5f);
        }
        if (floorPart)
        {
            // The floor part is the table's triangles, all on the plane.
            EXPECT_EQ(PartEnd(result, 0) - result.groups()[0].firstTriangle, scene.tableTriangles);
            EXPECT_EQ(result.groups()[0].firstTriangle, 0u);
        }
        // The outline: closed edges along the table's border, each end
        // within one grid cell of it, around the whole table.
        std::vector<uint16_t> edges(segmenter.evidenceEdges().begin(), segmenter.evidenceEdges().end());
        edges.insert(edges.end(), segmenter.otherEdges().begin(), segmenter.otherEdges().end());
        ASSERT_GE(edges.size(), 8u);
        float low[2] = {1, 1}, high[2] = {-1, -1};
        for (uint16_t v : edges)
        {
            ASSERT_LT(v, result.positions().size());
            const MeshPosition& q = result.positions()[v];
            EXPECT_LE(BorderDistance(q), kStep + 1e-5f);
            low[0] = std::min(low[0], q.x), low[1] = std::min(low[1], q.y);
            high[0] = std::max(high[0], q.x), high[1] = std::max(high[1], q.y);
        }
        EXPECT_NEAR(low[0], 0.0f, kStep);
        EXPECT_NEAR(low[1], 0.0f, kStep);
        EXPECT_NEAR(high[0], kStep * kColumns, kStep);
        EXPECT_NEAR(high[1], kStep * kRows, kStep);
        // Without the floor part only the outline and the objects remain.
        if (!floorPart)
            EXPECT_LT(result.positions().size(), scene.tableVertices);
        else
            EXPECT_GE(result.positions().size(), scene.tableVertices);
    }
}

TEST(FloorObjectSegmentation, EdgeCasesOfTheFloorAndThePlane)
{
    const CameraCalibration camera = DepthCamera();
    {
        SCOPED_TRACE("a mesh on the plane alone: one floor, no objects, only outline vertices kept");
        Scene flat;
        flat.grid(0, 0, 0, 20, 10);
        FloorObjectSegmentation segmenter;
        segmenter.configure(camera, false, 0, 0, -1, 0);
        segmenter.segment(flat.mesh, false);
        EXPECT_TRUE(segmenter.result().groups().empty());
        EXPECT_TRUE(segmenter.result().triangles().empty());
        std::set<uint16_t> outline(segmenter.evidenceEdges().begin(), segmenter.evidenceEdges().end());
        outline.insert(segmenter.otherEdges().begin(), segmenter.otherEdges().end());
        EXPECT_EQ(outline.size(), segmenter.result().positions().size());
        EXPECT_TRUE(segmenter.outlineIndices().empty());
    }
    {
        SCOPED_TRACE("two equal patches: the one first in component order (higher vertices) is the floor");
        Scene two;
        two.grid(0, 0, 0, 5, 5);
        two.grid(0.3f, 0, 0, 5, 5);
        FloorObjectSegmentation segmenter;
        segmenter.configure(camera, true, 0, 0, -1, 0);
        segmenter.segment(two.mesh, false);
        ASSERT_EQ(PartNames(segmenter.result()), std::vector<std::string>{"floor"});
        for (const MeshPosition& p : segmenter.result().positions())
            EXPECT_GE(p.x, 0.3f - 1e-5f);
    }
    {
        SCOPED_TRACE("the plane is kept until configure or a refit");
        Scene low, high;
        low.grid(0, 0, 0, 10, 10);
        high.grid(0, 0, 0.5f, 10, 10);
        FloorObjectSegmentation segmenter;
        segmenter.configure(camera, true, 0, 0, -1, 0);
        segmenter.segment(low.mesh, false);
        const float d = segmenter.plane()[3];
        segmenter.segment(high.mesh, false);
        EXPECT_EQ(segmenter.plane()[3], d);
        // Every vertex lies off the kept plane: no floor, an empty result.
        EXPECT_TRUE(segmenter.result().positions().empty());
        segmenter.segment(high.mesh, true);
        EXPECT_NEAR(std::fabs(segmenter.plane()[3]), 0.5f, 1e-3f);
        EXPECT_EQ(PartNames(segmenter.result()), std::vector<std::string>{"floor"});
    }
    {
        SCOPED_TRACE("too few points to fit: the plane stays unset and the result empty");
        Scene tiny;
        tiny.add(0, 0, 0);
        tiny.add(1, 0, 0);
        FloorObjectSegmentation segmenter;
        segmenter.configure(camera, true, 0, 0, -1, 0);
        EXPECT_EQ(segmenter.segment(tiny.mesh, false), 1);
        EXPECT_TRUE(segmenter.result().positions().empty());
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(segmenter.plane()[c], 0.0f);
    }
}

TEST(FloorObjectSegmentation, GraphHelpers)
{
    // Two triangles sharing an edge, an isolated vertex 4, a pair 5-6.
    Scene scene;
    for (int i = 0; i < 7; ++i)
        scene.add(static_cast<float>(i), 0, 0);
    scene.triangle(0, 1, 2);
    scene.triangle(2, 1, 3);
    scene.triangle(5, 6, 6);
    const AdjacencyLists adjacency = BuildVertexAdjacency(scene.mesh);
    const std::vector<std::vector<int32_t>> expected = {{1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2}, {}, {6}, {5, 6}};
    ASSERT_EQ(adjacency.size(), expected.size());
    for (uint64_t v = 0; v < expected.size(); ++v)
        EXPECT_EQ(std::vector<int32_t>(adjacency[v].begin(), adjacency[v].end()), expected[v]) << v;

    AdjacencyLists components = FindConnectedComponents(adjacency, true);
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(std::vector<int32_t>(components[0].begin(), components[0].end()), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(std::vector<int32_t>(components[1].begin(), components[1].end()), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(FindConnectedComponents(adjacency, false).size(), 3u);

    KitVector<float> labels;
    for (float l : {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, -0.2f, 0.0f})
        labels.pushBack(l);
    const AdjacencyLists planar = SelectAdjacencyPlanar(adjacency, labels);
    EXPECT_EQ(std::vector<int32_t>(planar[1].begin(), planar[1].end()), (std::vector<int32_t>{0, 3}));
    EXPECT_TRUE(planar[2].empty());
    const AdjacencyLists raised = SelectAdjacencyRaised(adjacency, labels);
    EXPECT_EQ(std::vector<int32_t>(raised[2].begin(), raised[2].end()), (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(std::vector<int32_t>(raised[1].begin(), raised[1].end()), (std::vector<int32_t>{2}));
    EXPECT_TRUE(raised[5].empty());

    // A long chain is collected without recursion.
    AdjacencyLists chain;
    chain.resize(200000);
    for (int32_t v = 0; v + 1 < 200000; ++v)
    {
        chain[static_cast<uint64_t>(v)].pushBack(v + 1);
        chain[static_cast<uint64_t>(v) + 1].pushBack(v);
    }
    KitVector<uint8_t> visited;
    visited.resize(chain.size());
    std::fill(visited.begin(), visited.end(), uint8_t{0});
    EXPECT_EQ(CollectComponent(chain, 0, visited).size(), 200000u);

    // Proximity: the lower piece's vertices inside the higher one's box.
    KitVector<MeshPosition> positions;
    AdjacencyLists pieces;
    pieces.resize(3);
    const float points[][3] = {{0, 0, 0}, {0.1f, 0.05f, 0}, {0.1f, 0.1f, 0}, {0.05f, 0.05f, 0},  // piece 0
                               {0.02f, 0.02f, 0}, {0.2f, 0.2f, 0},                             // piece 1
                               {5, 5, 5}, {6, 6, 6}};                                          // piece 2
    for (uint64_t i = 0; i < 8; ++i)
    {
        positions.pushBack(MeshPosition{points[i][0], points[i][1], points[i][2]});
        pieces[i < 4 ? 0 : i < 6 ? 1 : 2].pushBack(static_cast<int32_t>(i));
    }
    const AdjacencyLists graph = BuildComponentProximityGraph(pieces, positions, 0.0001f);
    EXPECT_EQ(std::vector<int32_t>(graph[0].begin(), graph[0].end()), (std::vector<int32_t>{1}));
    EXPECT_EQ(std::vector<int32_t>(graph[1].begin(), graph[1].end()), (std::vector<int32_t>{0}));
    EXPECT_TRUE(graph[2].empty());
}
