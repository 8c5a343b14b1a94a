#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SmartTerrain/Nodes/AttributePlane.h"
#include "Tracking/SmartTerrain/Nodes/TerrainBuilder.h"
#include "Tracking/SmartTerrain/Nodes/TerrainModule.h"
#include "Tracking/SmartTerrain/Terrain/PolygonTriangulation.h"
#include "Tracking/SmartTerrain/Terrain/TerrainConstruction.h"
#include "fuzz/SlamFuzzing.h"
#include "tests/support/TrueMapSnapshots.h"

// Terrain construction over a SLAM map pinned as the terrain builder pins
// it, from the input: the terrain block's values (the warm-up's N, cell
// mode, maximum area, threshold, lengths), an initial area (box, pose, unit
// scale), up to 8 keyframes (pose, stamp, intrinsics, a grey pyramid of 0 to
// 4 levels from up to 96 x 72 down, a stored image of any format code and
// any size up to 96 x 72; the pixels seeded textures or the input's own) and
// up to 64 points (every second with a covariance, lines between pairs of
// them); then up to
// 16 steps: passes over the snapshot or without one, resets, new initial
// areas, map scale changes, more keyframes, new block values. Values are
// mostly small and now and then any float. After every step the grid holds
// at most 40,000 cells with a flag and a list each, the frontier lies in it,
// the ground images share one size with their labels, and every mesh's
// triangles and outline name its vertices. Then, from the rest of the input,
// an outline and holes through SimplifyPolyline and TriangulatePolygon (the
// triangles counter-clockwise, their indices and the outline's in range) and
// a grid through findEnclosedHoles (each island closed under its
// 4-neighbours, off the border, the islands disjoint). Last, up to 8 rounds
// of map notices, each with up to 8 plane attributes (pose, outline, point
// and line ids, a time about the notice's), through the terrain builder
// core's update, the passes without a map of the surfaces it marks and its
// publication; now and then a mode or an area: the surfaces stay sorted by
// unique id, their support ids sorted sets, their histories at most 6, and
// every published mesh's indices name its vertices.
namespace
{
using namespace VRIX;
using orvex::test::TrueMapContents;
using orvex::test::TrueMapImage;

using Reader = SlamFuzzValueReader;

// An image's bytes: read from the input (seed 255; 0 past its end, as a
// scene's frames are given), else a seeded texture: noise (sharp), a ramp or
// flat.
std::vector<uint8_t> Texture(Reader& in, size_t count, uint8_t seed)
{
    std::vector<uint8_t> bytes(count);
    if (seed == 255)
    {
        for (uint8_t& b : bytes)
            b = in.byte();
        return bytes;
    }
    uint32_t state = seed * 2654435761u + 7u;
    for (size_t i = 0; i < count; ++i)
    {
        state = state * 1664525u + 1013904223u;
        bytes[i] = seed % 3 == 0 ? static_cast<uint8_t>(state >> 24) : seed % 3 == 1 ? static_cast<uint8_t>(i * 7) : 120;
    }
    return bytes;
}

uint32_t FormatOf(Reader& in)
{
    static const uint32_t kFormats[] = {0,
                                        kPixelFormatGrayscale,
                                        kPixelFormatRGB565,
                                        kPixelFormatRGB888,
                                        kPixelFormatRGB8888,
                                        kPixelFormatNV12,
                                        kPixelFormatNV21};
    const uint8_t choice = in.byte() % 8;
    return choice < 7 ? kFormats[choice] : in.word();
}

orvex::test::TrueMapKeyframe KeyframeOf(Reader& in)
{
    orvex::test::TrueMapKeyframe keyframe;
    for (float& v : keyframe.pose)
        v = in.value();
    keyframe.stamp = static_cast<int32_t>(in.word());
    for (float& v : keyframe.focal)
        v = in.value() * 8.0f;
    for (float& v : keyframe.principal)
        v = in.value();
    const int levels = in.byte() % 5;
    int32_t w = in.byte() % 97, h = in.byte() % 73;
    const uint8_t greySeed = in.byte();
    for (int level = 0; level < levels; ++level, w /= 2, h /= 2)
    {
        TrueMapImage grey;
        grey.format = kPixelFormatGrayscale;
        grey.width = w;
        grey.height = h;
        grey.bytes = Texture(in, static_cast<size_t>(w) * h, greySeed == 255 ? greySeed : static_cast<uint8_t>(greySeed + level));
        keyframe.levels.push_back(grey);
    }
    keyframe.colour.format = FormatOf(in);
    keyframe.colour.width = in.byte() % 97;
    keyframe.colour.height = in.byte() % 73;
    // Four bytes a pixel (every format's most), or from the input as many
    // as the format takes (NV12: one and a half).
    const uint8_t colourSeed = in.byte();
    const uint64_t bits = colourSeed == 255 ? KitPixelFormatBitsPerPixel(keyframe.colour.format) : 32;
    keyframe.colour.bytes =
        Texture(in, static_cast<size_t>(keyframe.colour.width) * keyframe.colour.height * bits / 8, colourSeed);
    return keyframe;
}

struct Area
{
    float low[3], high[3], pose[12], unitScale;
};

Area AreaOf(Reader& in)
{
    Area area;
    for (float& v : area.low)
        v = in.value() / 16.0f;
    for (float& v : area.high)
        v = in.value() / 16.0f;
    for (int i = 0; i < 12; ++i)
        area.pose[i] = in.byte() < 200 ? (i % 4 == 0 ? 1.0f : 0.0f) : in.value();
    area.unitScale = in.byte() < 128 ? 1000.0f : in.value();
    return area;
}

void ParametersOf(Reader& in, TerrainParameters& p)
{
    const uint8_t flags = in.byte();
    p.keyframeCount = 1 + flags % 4;
    p.cellMode = (flags >> 2) & 1;
    p.maximumAreaEnabled = (flags >> 3) & 1;
    p.navMeshEnabled = (flags >> 4) & 1;
    p.observationThreshold = in.value() / 32.0f;
    p.navMeshPadding = in.value();
    for (float& v : p.maximumArea)
        v = in.value() * 64.0f;
    p.spreadLimit = in.value();
}

void Check(const TerrainConstruction& c)
{
    const GridGeometry& g = c.grid;
    const TerrainMap& m = c.map;
    SlamFuzzCheck(g.width >= 0 && g.height >= 0 && g.cellCount() <= kMaxTerrainCells);
    SlamFuzzCheck(m.cellFlags.size() == g.cellCount() && m.cellObservations.size() == g.cellCount());
    for (const FrontierCell& cell : m.frontierCells)
        SlamFuzzCheck(g.contains(cell.x, cell.y));
    for (const ImageBuffer* image : {&m.groundU, &m.groundV, &m.groundCoverage})
        SlamFuzzCheck(image->width() == m.groundLuma.width() && image->height() == m.groundLuma.height());
    SlamFuzzCheck(m.labels.width() == 0 || (m.labels.width() == m.groundLuma.width() && m.labels.height() == m.groundLuma.height()));
    for (const SmartPtr<MeshBuffer>& mesh : c.allMeshes)
    {
        MeshBufferContents contents;
        mesh->read(contents);
        const uint64_t vertices = contents.triangles->positions.size() / 3;
        SlamFuzzCheck(contents.triangles->shortIndices.size() % 3 == 0);
        for (uint16_t i : contents.triangles->shortIndices)
            SlamFuzzCheck(i < vertices);
        for (uint16_t i : contents.lines->shortIndices)
            SlamFuzzCheck(i < vertices);
        for (const MeshPiece& piece : mesh->pieces())
            SlamFuzzCheck(piece.mainChannels->positions.size() == 72 && piece.mainChannels->indices.size() == 36);
    }
}

// An outline and up to three holes over up to 96 vertices of small
// coordinates (eighths, with repeats, so collinear, coincident and touching
// points are common), now and then any float.
void PolygonsOf(Reader& in)
{
    KitVector<Vec3F> vertices;
    const int n = in.byte() % 97;
    for (int i = 0; i < n; ++i)
    {
        const bool wild = in.byte() >= 250;
        const float x = wild ? in.value() : static_cast<float>(in.byte() % 64) / 8.0f;
        const float y = wild ? in.value() : static_cast<float>(in.byte() % 64) / 8.0f;
        vertices.pushBack(Vec3F{{x, y, 1.0f}});
    }
    auto ring = [&](KitVector<uint16_t>& out) {
        const int m = in.byte() % 33;
        for (int i = 0; i < m; ++i)
            out.pushBack(static_cast<uint16_t>(in.byte() % (n + 2)));
    };
    KitVector<uint16_t> outline;
    ring(outline);
    KitVector<Vec2F> points;
    for (const Vec3F& v : vertices)
        points.pushBack(Vec2F{{v.data[0], v.data[1]}});
    KitVector<int32_t> indices, kept;
    for (uint16_t i : outline)
        indices.pushBack(i);
    SimplifyPolyline(indices, points, kept, in.value());
    for (int32_t i : kept)
        SlamFuzzCheck(i >= 0 && static_cast<uint64_t>(i) < points.size());
    KitVector<KitVector<uint16_t>> holes;
    const int holeCount = in.byte() % 4;
    for (int h = 0; h < holeCount; ++h)
    {
        holes.pushBack(KitVector<uint16_t>());
        ring(holes.back());
    }
    KitVector<uint16_t> triangles;
    const uint64_t before = vertices.size();
    if (!TriangulatePolygon(vertices, outline, holes, triangles))
    {
        SlamFuzzCheck(triangles.empty() && vertices.size() == before);
        return;
    }
    SlamFuzzCheck(triangles.size() % 3 == 0);
    for (uint16_t i : triangles)
        SlamFuzzCheck(i < vertices.size());
    for (uint16_t i : outline)
        SlamFuzzCheck(i < vertices.size());
    for (uint64_t t = 0; t < triangles.size(); t += 3)
    {
        const Vec3F &a = vertices[triangles[t]], &b = vertices[triangles[t + 1]], &c = vertices[triangles[t + 2]];
        const double cross =
            (static_cast<double>(b.data[0]) - a.data[0]) * (static_cast<double>(c.data[1]) - a.data[1]) -
            (static_cast<double>(b.data[1]) - a.data[1]) * (static_cast<double>(c.data[0]) - a.data[0]);
        SlamFuzzCheck(cross >= 0);
    }
}

// A grid of up to 64 x 64 cells, its flags from the input's bits.
void GridOf(Reader& in)
{
    GridGeometry geometry;
    geometry.width = in.byte() % 65;
    geometry.height = in.byte() % 65;
    geometry.originX = static_cast<int8_t>(in.byte());
    geometry.originY = static_cast<int8_t>(in.byte());
    TerrainMap map(&geometry);
    map.cellFlags.resize(geometry.cellCount());
    uint8_t bits = 0;
    for (uint64_t i = 0; i < map.cellFlags.size(); ++i)
    {
        if (i % 8 == 0)
            bits = in.byte();
        map.cellFlags[i] = (bits >> (i % 8)) & 1;
    }
    const uint64_t minimum = in.byte() % 4;
    std::vector<int32_t> owner(static_cast<size_t>(geometry.cellCount()), -1);
    const KitVector<KitAlignedVector<GridCell>> islands = map.findEnclosedHoles(minimum);
    for (uint64_t k = 0; k < islands.size(); ++k)
    {
        SlamFuzzCheck(!islands[k].empty() && islands[k].size() >= minimum);
        for (const GridCell& c : islands[k])
        {
            SlamFuzzCheck(geometry.contains(c.x, c.y) && !geometry.onBorder(c.x, c.y) && !map.isTerrain(c.x, c.y));
            int32_t& o = owner[geometry.indexOf(c.x, c.y)];
            SlamFuzzCheck(o < 0);
            o = static_cast<int32_t>(k);
        }
    }
    for (uint64_t k = 0; k < islands.size(); ++k)
        for (const GridCell& c : islands[k])
            for (const GridCell d : {GridCell{1, 0}, GridCell{-1, 0}, GridCell{0, 1}, GridCell{0, -1}})
            {
                const int32_t x = c.x + d.x, y = c.y + d.y;
                SlamFuzzCheck(map.isTerrain(x, y) || owner[geometry.indexOf(x, y)] == static_cast<int32_t>(k));
            }
}

void PlanesOf(Reader& in, TerrainParameters& parameters)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    graph->attributePool().registerFactory(new TypedAttributeFactory<AttributeMapInfo>());
    graph->attributePool().registerFactory(TerrainModule::createAttributeFactory(0));
    TerrainBuilderCore core(&parameters);
    const int rounds = in.byte() % 9;
    for (int r = 0; r < rounds; ++r)
    {
        MapInfo info;
        info.id = in.byte() % 3;
        info.revision = static_cast<int32_t>(in.word());
        info.modificationTime = KitTimestamp::fromNanoseconds(static_cast<int32_t>(in.word()));
        PublishMapInfo(graph->store(), graph->attributePool(), info);
        const int planes = in.byte() % 9;
        for (int p = 0; p < planes; ++p)
        {
            SmartPtr<AttributePlane> plane(graph->attributePool().acquire<AttributePlane>());
            Matrix34 pose;
            for (float& v : pose.data)
                v = in.value();
            plane->setPose(pose);
            KitVector<Vec2F> outline;
            for (int k = in.byte() % 17; k > 0; --k)
                outline.pushBack(Vec2F{{in.value(), in.value()}});
            plane->setOutline(outline);
            KitVector<uint32_t> points, lines;
            for (int k = in.byte() % 33; k > 0; --k)
                points.pushBack(in.byte());
            for (int k = in.byte() % 9; k > 0; --k)
                lines.pushBack(in.byte());
            plane->setPointIds(points);
            plane->setLineIds(lines);
            plane->setSource(in.byte() % 8 == 0 ? "Elsewhere" : "PlaneDetector");
            plane->setDataTime(KitTimestamp::fromNanoseconds(info.modificationTime.toNanoseconds() +
                                                             static_cast<int8_t>(in.byte())));
            graph->store().publish(plane.get());
        }
        const uint8_t control = in.byte();
        if (control % 16 == 1)
            core.setMode(control / 16 % 3);
        else if (control % 16 == 2)
        {
            const Area area = AreaOf(in);
            SurfaceArea surfaceArea;
            std::memcpy(surfaceArea.occluderMin, area.low, sizeof(area.low));
            std::memcpy(surfaceArea.occluderMax, area.high, sizeof(area.high));
            std::memcpy(surfaceArea.pose, area.pose, sizeof(area.pose));
            surfaceArea.unitScale = area.unitScale;
            core.setArea(surfaceArea);
        }
        if (core.update(*graph))
            for (SurfaceEntry& entry : core.surfaces().entries)
                if (entry.surface->rebuildPending)
                    entry.surface->construction->updateWithoutMap();
        core.publish(*graph);
        const KitVector<SurfaceEntry>& entries = core.surfaces().entries;
        for (uint64_t i = 0; i < entries.size(); ++i)
        {
            const TerrainSurface& surface = *entries[i].surface;
            SlamFuzzCheck(entries[i].id == static_cast<uint32_t>(surface.id));
            SlamFuzzCheck(i == 0 || entries[i - 1].id < entries[i].id);
            SlamFuzzCheck(surface.poseHistory.size() <= TerrainBuilderCore::kPoseHistoryLength);
            for (const KitVector<uint32_t>* ids : {&surface.supportPointIds, &surface.supportLineIds})
                for (uint64_t k = 1; k < ids->size(); ++k)
                    SlamFuzzCheck((*ids)[k - 1] < (*ids)[k]);
        }
    }
    SmartPtr<AttributeList> meshes = graph->store().queryByType(AttributeMesh::typeId());
    for (uint64_t i = 0; i < meshes->size(); ++i)
    {
        const auto* mesh = TypeCast<AttributeMesh>(meshes->at(i));
        const KitMesh& data = *mesh->mesh();
        for (int32_t index : data.indices)
            SlamFuzzCheck(index >= 0 && static_cast<uint64_t>(index) < data.vertices.size());
        for (int32_t index : data.secondIndices)
            SlamFuzzCheck(index >= 0 && static_cast<uint64_t>(index) < data.vertices.size());
    }
    graph->tearDown();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size, 64.0f};
    TerrainParameters parameters;
    ParametersOf(in, parameters);
    const Area first = AreaOf(in);
    TrueMapContents map;
    const int keyframes = in.byte() % 9;
    for (int k = 0; k < keyframes; ++k)
        map.keyframes.push_back(KeyframeOf(in));
    const int points = in.byte() % 65;
    for (int i = 0; i < points; ++i)
    {
        orvex::test::TrueMapPoint point;
        point.id = static_cast<uint32_t>(i);
        for (float& v : point.position)
            v = in.value();
        // Every second point carries a covariance made from its own values
        // (no further input, so older seeds keep their meaning).
        if (i % 2 == 0)
        {
            point.uncertainty = 2;
            for (int k = 0; k < 9; ++k)
                point.covariance[k] = point.position[k % 3] / 64.0f;
        }
        map.points.push_back(point);
    }
    // Lines between consecutive points, every third one not valid.
    for (size_t i = 0; i + 1 < map.points.size(); i += 2)
    {
        orvex::test::TrueMapLine line;
        std::memcpy(line.start, map.points[i].position, sizeof(line.start));
        std::memcpy(line.end, map.points[i + 1].position, sizeof(line.end));
        line.valid = (i / 2) % 3 != 0;
        map.lines.push_back(line);
    }
    uint64_t published = in.byte() % (keyframes + 1);
    orvex::test::PinnedTrueMap pinned(map, "SmartTerrainBuilder", published);

    TerrainConstruction construction(&parameters);
    construction.setInitialArea(first.low, first.high, first.pose, first.unitScale);
    Check(construction);
    const int steps = in.byte() % 17;
    for (int s = 0; s < steps && in.at < size; ++s)
    {
        switch (in.byte() % 7)
        {
        case 0:
            if (pinned.snapshot() != nullptr)
                construction.update(*pinned.snapshot());
            break;
        case 1:
            construction.updateWithoutMap();
            break;
        case 2:
            construction.requestReset();
            break;
        case 3:
        {
            const Area area = AreaOf(in);
            construction.setInitialArea(area.low, area.high, area.pose, area.unitScale);
            break;
        }
        case 4:
            if (pinned.rescale(in.value() / 64.0f) && pinned.snapshot() != nullptr)
                construction.update(*pinned.snapshot());
            break;
        case 5:
            published += 1 + in.byte() % 3;
            if (pinned.advance(map, published) && pinned.snapshot() != nullptr)
                construction.update(*pinned.snapshot());
            break;
        default:
            ParametersOf(in, parameters);
            break;
        }
        Check(construction);
    }
    PolygonsOf(in);
    GridOf(in);
    PlanesOf(in, parameters);
    return 0;
}
