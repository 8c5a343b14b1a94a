/*
 * Builds one triangulated 2.5D surface, with its wireframe, from the points of a SLAM map. update
 * chooses a working frame, makes vertices in it either from labelled points (collectPoints,
 * classifyPoints, pointVertices) or from a grid of median heights (gridVertices, filterHeights),
 * lets FinishMesh triangulate them over x and y, and then turns the result back into the map's
 * frame and may texture it. The mesh stays locked throughout. The neighbour distance statistics
 * outlive a pass: each classification judges by the values an earlier one left.
 */
#include "Tracking/SLAMReconstruction/MapMeshes/MapPointMesher.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Image/PixelFormatConverter.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeTexture.h"
#include "Tracking/SLAMReconstruction/Texturing/MeshBufferTexturer.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMReconstruction/MapMeshes/DelaunayTriangulation.h"
#include "Tracking/SLAMReconstruction/MapMeshes/PointTrees.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

namespace VRIX
{
namespace
{
constexpr int32_t kGridCells = MapPointMesher::kGridSize * MapPointMesher::kGridSize;

bool Finite3(const float p[3])
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// p' = M^T (p - o).
void ToFrame(const MeshFrame& frame, const float p[3], float out[3])
{
    // The columns of the row-major rotation are the frame's axes, so each output is the offset's
    // dot product with one column. FromFrame undoes this only while the rotation is orthonormal.
    const float d[3] = {p[0] - frame.origin[0], p[1] - frame.origin[1], p[2] - frame.origin[2]};
    const float* m = frame.rotation;
    for (int c = 0; c < 3; ++c)
        out[c] = m[c] * d[0] + m[3 + c] * d[1] + m[6 + c] * d[2];
}

// v = M v' (+ o for a position).
void FromFrame(const MeshFrame& frame, float* v, bool position)
{
    const float* m = frame.rotation;
    // The input is copied because v is overwritten one component at a time while all three are
    // still needed.
    const float in[3] = {v[0], v[1], v[2]};
    for (int r = 0; r < 3; ++r)
        v[r] = m[3 * r] * in[0] + m[3 * r + 1] * in[1] + m[3 * r + 2] * in[2] + (position ? frame.origin[r] : 0.0f);
}

bool IsIdentity(const MeshFrame& frame)
{
    static const MeshFrame identity;
    // Exact comparison is enough: DominantPlaneFrame hands back an untouched default frame when it
    // finds no plane, and update then skips the transform back.
    return std::equal(frame.rotation, frame.rotation + 9, identity.rotation) &&
           std::equal(frame.origin, frame.origin + 3, identity.origin);
}

// Holds the mesh's lock for a scope.
class MeshLock
{
public:
    explicit MeshLock(const MeshBuffer& mesh) : m_Mesh(mesh) { m_Mesh.lock(); }
    ~MeshLock() { m_Mesh.unlock(); }
    // A copy would unlock the same mesh a second time.
    MeshLock(const MeshLock&) = delete;
    MeshLock& operator=(const MeshLock&) = delete;

private:
    const MeshBuffer& m_Mesh;
};
}

MapPointMesher::MapPointMesher(const SLAMConfiguration* settings)
    : m_Settings(settings)
{
    m_Cells.resize(kGridCells);
    m_Heights.resize(kGridCells);
    // The caller's settings are not owned and must outlive the mesher, as later updates read them
    // through this pointer; only the defaults made here are freed with it.
    if (m_Settings == nullptr)
    {
        m_Defaults.reset(new SLAMConfiguration());
        m_Settings = m_Defaults.get();
    }
    std::fill(m_Heights.begin(), m_Heights.end(), kNoHeight);
    // An extent that is no size would put every point in one column (or
    // none): such a setting gets the default square.
    const float extent = m_Settings->meshExtent;
    m_Extent = std::isfinite(extent) && extent > 0.0f ? extent : 10.0f;
    m_CellsPerUnit = static_cast<float>(kGridSize) / m_Extent;
    m_CellSize = 1.0f / m_CellsPerUnit;
    SmartPtr<MeshBuffer> mesh(new MeshBuffer(kMeshId));
    mesh->setScale(m_Extent);
    // The wireframe indexes the surface's vertices.
    mesh->lineTable().shareVertices(&mesh->triangleTable());
    addMesh(mesh.get());
}

MapPointMesher::~MapPointMesher() = default;

bool MapPointMesher::reset()
{
    // Samples and mesh contents go, while the grid keeps its kGridCells columns, which cell
    // lookups index without growing. The heights can stay, since filterHeights rewrites each of
    // them before gridVertices reads it.
    for (int32_t i = 0; i < meshCount(); ++i)
        if (SmartPtr<MeshBuffer> each = mesh(static_cast<uint32_t>(i)))
            each->clear();
    for (int32_t i = 0; i < kGridCells; ++i)
        m_Cells[i].truncate(0);
    return true;
}

MeshFrame MapPointMesher::DominantPlaneFrame(const SLAMMap& map)
{
    MeshFrame frame;
    // Sums are kept in double so that many points, or points far from the origin, do not lose the
    // small offsets that decide the plane.
    double sum[3] = {0, 0, 0};
    uint64_t count = 0;
    map.points.forEach(
        [&](const SmartPtr<MapPoint>& point)
        {
            if (!Finite3(point->position))
                return;
            for (int a = 0; a < 3; ++a)
                sum[a] += point->position[a];
            ++count;
        });
    // Fewer than three points define no plane, so the default frame is returned; the same happens
    // below when the normal has no usable length.
    if (count < 3)
        return frame;
    const double mean[3] = {sum[0] / count, sum[1] / count, sum[2] / count};
    double scatter[9] = {};
    // This pass must skip the same points as the first, or the offsets would be taken from a mean
    // that is not theirs. Points (1,0,0), (-1,0,0), (0,1,0), (0,-1,0) have mean 0 and scatter 2,
    // 2, 0 on the diagonal: no spread along z, which is the plane's normal. The sums are not
    // divided by the count, as scaling changes no direction.
    map.points.forEach(
        [&](const SmartPtr<MapPoint>& point)
        {
            if (!Finite3(point->position))
                return;
            const double d[3] = {point->position[0] - mean[0], point->position[1] - mean[1],
                                 point->position[2] - mean[2]};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    scatter[3 * r + c] += d[r] * d[c];
        });
    float s[9], normal[3];
    for (int i = 0; i < 9; ++i)
        s[i] = static_cast<float>(scatter[i]);
    ScatterPlaneNormal(s, normal);
    const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (!(length > 0.0f) || !std::isfinite(length))
        return frame;
    const float origin[3] = {static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2])};
    float pose[12];
    PoseFromPlane(origin, normal, pose);
    std::copy(pose, pose + 9, frame.rotation);
    std::copy(pose + 9, pose + 12, frame.origin);
    return frame;
}

bool MapPointMesher::update(SLAMMap& map)
{
    // A disabled mesher, or one whose mesh is gone, has nothing to do, and that counts as success.
    if (!isEnabled())
        return true;
    SmartPtr<MeshBuffer> target = meshById(kMeshId);
    if (!target)
        return true;
    // Taken before anything is collected, because the labelled records live in the mesh itself,
    // and held until the revision advances, so that another holder of the lock does not meet a
    // half-built mesh.
    MeshLock locked(*target);
    const MeshFrame frame = m_Settings->meshAlignToPlane != 0 ? DominantPlaneFrame(map) : MeshFrame();
    m_Positions.truncate(0);
    if (m_Settings->meshFromPoints != 0)
    {
        KitVector<LabelledPoint>& records = target->points();
        collectPoints(map, frame, records);
        classifyPoints(records, kNeighbours, m_Extent);
        pointVertices(records, m_Positions);
    }
    else
        gridVertices(map, frame, m_Positions);
    FinishMesh(m_Positions, *target);
    // Only now do the vertices leave the working frame: the triangulation over x and y and the
    // upward normals of FinishMesh both rely on z being the height. Normals are directions, so
    // they turn without the origin. Texturing follows, since the keyframe poses belong to the
    // map's frame.
    if (!IsIdentity(frame))
    {
        MeshChannels& table = target->triangleTable();
        for (uint64_t i = 0; i + 2 < table.positions.size(); i += 3)
            FromFrame(frame, &table.positions[i], true);
        for (uint64_t i = 0; i + 2 < table.normals.size(); i += 3)
            FromFrame(frame, &table.normals[i], false);
    }
    if (m_Settings->meshExportTexture != 0)
        exportTexture(map, *target);
    target->advanceRevision();
    return true;
}

void MapPointMesher::collectPoints(const SLAMMap& map, const MeshFrame& frame, KitVector<LabelledPoint>& records) const
{
    records.truncate(0);
    // Asking for at least the present capacity keeps the request from falling below what an
    // earlier pass reached. Extra points may still push the list past the slot count.
    records.reserve(std::max(records.capacity(), map.points.slotCount()));
    auto add = [&](const MapPoint& point)
    {
        LabelledPoint record;
        float p[3];
        ToFrame(frame, point.position, p);
        record.x = p[0];
        record.y = p[1];
        record.z = p[2];
        // Clamped before the cast, so a count beyond int32 becomes INT32_MAX and not a negative
        // number.
        record.observations = static_cast<int32_t>(std::min<uint64_t>(point.activeObservations, INT32_MAX));
        records.pushBack(record);
    };
    map.points.forEach(
        [&](const SmartPtr<MapPoint>& point)
        {
            if (point->valid != 0)
                add(*point);
        });
    // Points outside the map's table have a stricter entry: they also need at least three active
    // observations.
    for (const SmartPtr<MapPoint>& point : map.extraPoints)
        if (point && point->valid != 0 && point->activeObservations >= 3)
            add(*point);
}

void MapPointMesher::classifyPoints(KitVector<LabelledPoint>& records, int32_t k, float edge)
{
    const float centre[3] = {0, 0, 0};
    // The cube is centred on the working frame's origin. The tree is handed the records'
    // addresses, so the list must not grow or move while the tree is in use; the loop below
    // changes only labels and normals, never the positions the tree was built on.
    PointOctree tree(centre, edge, 20);
    for (const LabelledPoint& record : records)
        tree.insert(&record);
    // Read once before the loop: the whole pass is judged by the earlier statistics, and the new
    // ones are stored only at the end, so the order of the records does not affect the labels.
    const float mean = meanNeighbourDistance;
    const float spread = neighbourDistanceSpread;
    KitVector<NeighbourRef> neighbours;
    KitVector<float> distances;  // each judged record's mean neighbour distance
    distances.reserve(records.size());
    PlaneFitResult fit;
    for (LabelledPoint& record : records)
    {
        record.nx = record.ny = record.nz = 0.0f;
        // No neighbour (outside the cube, or every other point at its
        // place): isolated, and no distance for the statistics.
        if (!tree.nearest(record, k, neighbours) || neighbours.empty())
        {
            record.label = LabelledPoint::kIsolated;
            continue;
        }
        double sum = 0;
        for (const NeighbourRef& each : neighbours)
            sum += each.distance;
        const float meanDistance = static_cast<float>(sum / static_cast<double>(neighbours.size()));
        // Entered before the test below, so records that fail it still shape the next statistics;
        // otherwise the accepted band could not follow a map whose density changes.
        distances.pushBack(meanDistance);
        // The test works both ways, so unusually crowded points are isolated as well as remote
        // ones. With mean 0.10 and spread 0.02, a distance of 0.13 passes, while 0.15 and 0.05 do
        // not.
        if (std::fabs(meanDistance - mean) > 2.0f * spread)
        {
            record.label = LabelledPoint::kIsolated;
            continue;
        }
        float c[3], n[3];
        // A negative answer means no plane was found; the record then counts as off the surface
        // and keeps its zero normal.
        if (FitPlaneRobust(neighbours.data(), static_cast<int32_t>(neighbours.size()), c, n, fit, 3, false, 0) < 0)
        {
            record.label = LabelledPoint::kOffSurface;
            continue;
        }
        double residualSum = 0, squareSum = 0;
        for (const NeighbourRef& each : neighbours)
        {
            const LabelledPoint& q = *each.record;
            const double r = double(n[0]) * (q.x - c[0]) + double(n[1]) * (q.y - c[1]) + double(n[2]) * (q.z - c[2]);
            residualSum += r;
            squareSum += r * r;
        }
        const double count = static_cast<double>(neighbours.size());
        const double meanResidual = residualSum / count;
        const double rms = std::sqrt(squareSum / count);
        const double own =
            double(n[0]) * (record.x - c[0]) + double(n[1]) * (record.y - c[1]) + double(n[2]) * (record.z - c[2]);
        // The record's own distance from the plane is held against the scatter of its neighbours.
        // Neighbour residuals of 0.01, -0.01, 0.01, -0.01 have mean 0 and rms 0.01, so up to about
        // 0.015 is on the surface. Neighbours exactly on the plane give rms 0, where the inclusive
        // comparison still accepts a record that lies on it too. The normal is stored for both
        // labels.
        record.label = std::fabs(own - meanResidual) <= 1.5 * rms ? LabelledPoint::kOnSurface
                                                                   : LabelledPoint::kOffSurface;
        record.nx = n[0];
        record.ny = n[1];
        record.nz = n[2];
    }
    // A pass that judged nothing keeps the statistics it was given: a mean of
    // no distances would fail every point of every later pass.
    if (distances.empty())
        return;
    double sum = 0;
    for (float d : distances)
        sum += d;
    const double mu = sum / static_cast<double>(distances.size());
    double squares = 0;
    for (float d : distances)
        squares += (d - mu) * (d - mu);
    // Mean and population deviation: distances 0.1 and 0.3 give 0.2 and 0.1.
    meanNeighbourDistance = static_cast<float>(mu);
    neighbourDistanceSpread = static_cast<float>(std::sqrt(squares / static_cast<double>(distances.size())));
}

void MapPointMesher::pointVertices(const KitVector<LabelledPoint>& records, KitVector<Vec3F>& positions) const
{
    const float centre[2] = {0, 0};
    // The quadtree works over x and y on the square of side m_Extent, and only records labelled on
    // the surface enter it. It takes their addresses, so records must stay unchanged until the
    // visit is done.
    PointQuadtree tree(centre, m_Extent, 5);
    for (const LabelledPoint& record : records)
        if (record.label == LabelledPoint::kOnSurface)
            tree.insert(&record);
    positions.truncate(0);
    LeafVertexVisitor visitor(positions);
    tree.visit(visitor);
}

bool MapPointMesher::cellOf(float x, float y, int32_t& column, int32_t& row) const
{
    // In double, so that no product is cast outside int's range.
    const double i = std::trunc(double(x) * m_CellsPerUnit + 0.5) + kGridSize / 2;
    const double j = std::trunc(double(y) * m_CellsPerUnit + 0.5) + kGridSize / 2;
    // Written as a negated conjunction so that NaN, which fails every comparison, is turned away
    // along with places off the grid. The casts below therefore see only values from 0 to
    // kGridSize - 1, and column and row are left alone on failure.
    if (!(i >= 0 && i < kGridSize && j >= 0 && j < kGridSize))
        return false;
    column = static_cast<int32_t>(i);
    row = static_cast<int32_t>(j);
    return true;
}

int16_t MapPointMesher::Millimetres(float z)
{
    // The fraction is cut towards zero and the range clamped symmetrically: 1.2345 gives 1234,
    // -1.2345 gives -1234, 40 gives 32767, and -32768 is never returned. NaN would slip past both
    // clamps into the cast, so callers must pass a finite height.
    const double h = double(z) * 1000.0;
    if (h > 32767)
        return 32767;
    if (h < -32767)
        return -32767;
    return static_cast<int16_t>(std::trunc(h));
}

void MapPointMesher::gridVertices(const SLAMMap& map, const MeshFrame& frame, KitVector<Vec3F>& positions)
{
    for (int32_t i = 0; i < kGridCells; ++i)
        m_Cells[i].truncate(0);
    map.points.forEach(
        [&](const SmartPtr<MapPoint>& point)
        {
            if (point->valid == 0)
                return;
            float p[3];
            ToFrame(frame, point->position, p);
            int32_t column = 0, row = 0;
            // The finite test also guards Millimetres, since cellOf looks at x and y alone.
            if (!Finite3(p) || !cellOf(p[0], p[1], column, row))
                return;
            // Mind the order: cellOf fills column then row, but cell takes row then column.
            cell(row, column).pushBack(Millimetres(p[2]));
        });
    filterHeights();
    positions.truncate(0);
    positions.reserve(kGridCells);
    for (int32_t r = 0; r < kGridSize; ++r)
        for (int32_t c = 0; c < kGridSize; ++c)
        {
            const int16_t h = height(r, c);
            if (h == kNoHeight)
                continue;
            // x comes from the column and y from the row, so points move a vertex only in height.
            // Cells without a height are skipped, which means a vertex's index is not its cell
            // number.
            positions.pushBack(Vec3F{{(c + 0.5f - kGridSize / 2) * m_CellSize, (r + 0.5f - kGridSize / 2) * m_CellSize,
                                      h * m_MillimetresToUnits}});
        }
}

void MapPointMesher::filterHeights()
{
    for (int32_t r = 0; r < kGridSize; ++r)
        for (int32_t c = 0; c < kGridSize; ++c)
        {
            int16_t& out = m_Heights[r * kGridSize + c];
            out = kNoHeight;
            // A cell with no sample of its own gets no height even beside full ones, so the
            // surface does not spread past the observed points.
            if (cell(r, c).empty())
                continue;
            m_Neighbourhood.truncate(0);
            for (int32_t dr = -1; dr <= 1; ++dr)
                for (int32_t dc = -1; dc <= 1; ++dc)
                {
                    const int32_t rr = r + dr, cc = c + dc;
                    // Without this test a column of -1 or kGridSize would, in a row-major grid,
                    // reach into another row.
                    if (rr < 0 || rr >= kGridSize || cc < 0 || cc >= kGridSize)
                        continue;
                    for (int16_t sample : cell(rr, cc))
                        m_Neighbourhood.pushBack(sample);
                }
            const uint64_t n = m_Neighbourhood.size();
            // Two samples or fewer, the neighbours' included, are too few for a median to outvote
            // a stray one.
            if (n <= 2)
                continue;
            // For an even count this is the upper of the two middle values: 10, 12, 15, 900 gives
            // 15, and the outlier has no pull. Samples are read from m_Cells and results go to
            // m_Heights, so no cell sees a neighbour's filtered value.
            int16_t* middle = m_Neighbourhood.begin() + n / 2;
            std::nth_element(m_Neighbourhood.begin(), middle, m_Neighbourhood.end());
            out = *middle;
        }
}

void MapPointMesher::FinishMesh(const KitVector<Vec3F>& positions, MeshBuffer& mesh)
{
    MeshChannels& surface = mesh.triangleTable();
    MeshChannels& lines = mesh.lineTable();
    std::vector<float>& out = surface.channel<MeshChannels::kPositions>();
    std::vector<float>& normals = surface.channel<MeshChannels::kNormals>();
    std::vector<uint16_t>& triangles = surface.channel<MeshChannels::kShortIndices>();
    std::vector<uint16_t>& edges = lines.channel<MeshChannels::kShortIndices>();
    out.resize(positions.size() * 3);
    for (uint64_t i = 0; i < positions.size(); ++i)
        std::copy(positions[i].data, positions[i].data + 3, &out[3 * i]);

    // 16-bit indices reach the first kMaxTriangulatedPoints positions; the
    // others stay vertices without triangles.
    KitVector<uint16_t> indices;
    if (positions.size() > kMaxTriangulatedPoints)
    {
        KitVector<Vec3F> indexable;
        indexable.reserve(kMaxTriangulatedPoints);
        for (uint64_t i = 0; i < kMaxTriangulatedPoints; ++i)
            indexable.pushBack(positions[i]);
        TriangulateXY(indexable, indices);
    }
    else
        TriangulateXY(positions, indices);

    edges.clear();
    edges.reserve(indices.size() * 2);
    for (uint64_t t = 0; t + 2 < indices.size(); t += 3)
    {
        const uint16_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // Three segments per triangle: 4, 7, 9 becomes 4-7, 7-9, 9-4. An edge shared by two
        // triangles is listed twice. Segments have no direction, so the swap of corners further
        // down does not matter to them.
        edges.insert(edges.end(), {a, b, b, c, c, a});
    }

    // Zeroed because the faces are added up into it; a vertex that belongs to no triangle keeps
    // this zero normal.
    normals.assign(positions.size() * 3, 0.0f);
    for (uint64_t t = 0; t + 2 < indices.size(); t += 3)
    {
        const float* a = positions[indices[t]].data;
        const float* b = positions[indices[t + 1]].data;
        const float* c = positions[indices[t + 2]].data;
        const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        float f[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const float length = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
        // A triangle without area has no direction of its own and counts as facing straight up.
        if (length == 0.0f)
        {
            f[0] = f[1] = 0.0f;
            f[2] = 1.0f;
        }
        else
        {
            for (float& each : f)
                each /= length;
            // Makes each face look towards +z, with corners and normal changed together so that
            // winding and normal agree. Corners (0,0), (0,1), (1,0) give a cross product of z =
            // -1; swapping the first and third makes it +1.
            if (f[2] < 0.0f)
            {
                std::swap(indices[t], indices[t + 2]);
                for (float& each : f)
                    each = -each;
            }
        }
        for (uint64_t corner = 0; corner < 3; ++corner)
        {
            // Each face adds a unit normal, so small and large triangles weigh the same in a
            // vertex's average.
            float* n = &normals[3 * uint64_t(indices[t + corner])];
            for (int a3 = 0; a3 < 3; ++a3)
                n[a3] += f[a3];
        }
    }
    for (uint64_t i = 0; i < positions.size(); ++i)
    {
        float* n = &normals[3 * i];
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length > 0.0f)
            for (int a = 0; a < 3; ++a)
                n[a] /= length;
    }
    // Copied only after the loop above, which may have swapped corners.
    triangles.assign(indices.begin(), indices.end());
    for (MeshChannels::Channel c : {MeshChannels::kPositions, MeshChannels::kNormals, MeshChannels::kShortIndices})
        surface.raise(c);
    lines.raise(MeshChannels::kShortIndices);
}

void MapPointMesher::exportTexture(const SLAMMap& map, MeshBuffer& mesh) const
{
    KeyframeTextureSet views;
    views.keyframes.reserve(map.keyframes.liveCount());
    map.keyframes.forEach(
        [&](const SmartPtr<Keyframe>& keyframe)
        {
            float cameraToWorld[12];
            keyframe->pose.inverseMatrix(cameraToWorld);
            // The texture export reads RGB565: other colour formats go over in
            // a converted copy; one that cannot be converted is left out, the
            // view then standing on its pyramid alone.
            SmartPtr<SharedImage> colour = keyframe->colourImage;
            if (colour && colour->format() != kPixelFormatRGB565)
                colour = ConvertedToRGB565(ProcessPixelFormatConverter(), *colour);
            KeyframeTexture view = KeyframeTexture::make(keyframe->handle.slot, cameraToWorld,
                                                         keyframe->pyramid.get(), colour.get(), nullptr);
            view.updatePoints(*keyframe);
            // A keyframe with neither image still gets its view, marked as unusable for texturing.
            const bool usable = colour || keyframe->pyramid;
            view.hasImages = usable ? 1 : 0;
            view.useForTexture = usable ? 1 : 0;
            views.keyframes.pushBack(view);
        });
    // The export's answer changes nothing here: an untextured mesh stays as
    // it was built.
    MeshBufferTexturer::texture(views, mesh, calibration(), calibration(), m_Settings->meshTexturePruneThreshold,
                                m_Settings->meshTextureFlags, m_Settings->meshTextureViewAngle,
                                m_Settings->meshTextureDepthTolerance, m_Settings->meshTextureGainLimit);
}

bool CreateMapPointMesher(SLAMMapperBackend& backend, const SLAMConfiguration* settings, MapHandle map,
                          SmartPtr<MeshSource>& holder)
{
    if (holder)
        return false;
    // The smart pointer frees the mesher on return if the back end refuses it, and holder is set
    // only after acceptance, so a failed call leaves it empty and can be repeated. A holder
    // already filled is left as it is.
    SmartPtr<MeshSource> mesher(new MapPointMesher(settings));
    if (!backend.addMeshSource(mesher.get(), map))
        return false;
    holder = mesher;
    return true;
}
}
