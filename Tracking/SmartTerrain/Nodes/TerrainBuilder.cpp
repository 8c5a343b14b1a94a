/*
 * Keeps a set of terrain surfaces in step with the SLAM map and puts their meshes into the node
 * graph. On the node's worker, process attaches to a mapper if needed, then runs update, build and
 * publish in that order. The steps are joined by the rebuildPending mark on a surface: update sets
 * it, build reads it and publish clears it. In mode 1 detected planes are matched to surfaces and
 * merged into them or start new ones; in mode 0 a single surface comes from setArea and is marked
 * when the map changes. The last accepted map notice is shared state: it filters later notices,
 * picks the snapshot time and stamps the meshes.
 */
#include "Tracking/SmartTerrain/Nodes/TerrainBuilder.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/MeshPublication.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/MapperChoice.h"
#include "Tracking/SmartTerrain/Nodes/AttributePlane.h"
#include "Tracking/SmartTerrain/Terrain/TerrainConstruction.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(TerrainBuilder, "TerrainBuilder")

namespace
{
constexpr float kPi = 3.14159265358979f;
// Plane-to-surface matching.
constexpr uint64_t kSharedIdsForMatch = 3;
// The two distance limits are ratios, not lengths: the offset is divided by the surface origin's
// distance from the map origin, taken as at least kMinimumDistanceScale.
constexpr float kNormalLimit = 0.2f;
constexpr float kInPlaneLimit = 1.0f;
// A fraction of half a turn, so 0.25 stands for 45 degrees.
constexpr float kRotationLimit = 0.25f;
// Equal to the normal and rotation limits added together, so in effect the first surface within
// those limits qualifies and later ones have to beat its sum.
constexpr float kStartingBestScore = 0.45f;
constexpr float kMinimumDistanceScale = 0.5f;
// A surface made from a plane: half the side of its initial square (map
// units) and its unit scale (a map unit is a metre).
constexpr float kPlaneAreaHalfSize = 0.25f;
constexpr float kPlaneUnitScale = 1000.0f;

// Rigid transforms as twelve floats (rotation row by row, translation).
struct Rigid
{
    float r[9];
    float t[3];

    static Rigid of(const float pose[12])
    {
        Rigid out;
        std::copy(pose, pose + 9, out.r);
        std::copy(pose + 9, pose + 12, out.t);
        return out;
    }
    void to(float pose[12]) const
    {
        std::copy(r, r + 9, pose);
        std::copy(t, t + 3, pose + 9);
    }
    // Applies b first, then this transform.
    Rigid operator*(const Rigid& b) const
    {
        Rigid out;
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                out.r[3 * i + j] = r[3 * i] * b.r[j] + r[3 * i + 1] * b.r[3 + j] + r[3 * i + 2] * b.r[6 + j];
            out.t[i] = r[3 * i] * b.t[0] + r[3 * i + 1] * b.t[1] + r[3 * i + 2] * b.t[2] + t[i];
        }
        return out;
    }
    // Uses the transpose as the inverse rotation, which holds only while r is orthonormal.
    Rigid inverse() const
    {
        Rigid out;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out.r[3 * i + j] = r[3 * j + i];
        for (int i = 0; i < 3; ++i)
            out.t[i] = -(out.r[3 * i] * t[0] + out.r[3 * i + 1] * t[1] + out.r[3 * i + 2] * t[2]);
        return out;
    }
};

void Cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The size of the rotation in radians, without its direction, so that it can be compared with
// limits.
float RotationAngle(const float rotation[9])
{
    float axis[3], angle = 0.0f;
    RotationToAxisAngle(rotation, axis, angle);
    return std::fabs(angle);
}

// The rigid logarithm (translation part u, rotation vector w).
void RigidLog(const Rigid& d, float u[3], float w[3])
{
    float axis[3], angle = 0.0f;
    RotationToAxisAngle(d.r, axis, angle);
    for (int i = 0; i < 3; ++i)
        w[i] = axis[i] * angle;
    const float length2 = Dot3(w, w);
    // Half the rotation angle. The closed form below needs h / tan(h): for a quarter turn h is
    // 0.785, tan(h) is 1, and the factor on w x (w x t) becomes (1 - 0.785) / 2.467, about 0.087.
    const float h = std::sqrt(length2) / 2.0f;
    const float tanH = std::tan(h);
    const float ratio = tanH > 0.0f ? h / tanH : 0.0f;
    // Without rotation length2 is zero and the formula would divide by it; the translation is then
    // its own logarithm.
    if (tanH > 0.0f && ratio > 0.0f)
    {
        float wt[3], wwt[3];
        Cross(w, d.t, wt);
        Cross(w, wt, wwt);
        for (int i = 0; i < 3; ++i)
            u[i] = d.t[i] - wt[i] / 2.0f + (1.0f - ratio) / length2 * wwt[i];
    }
    else
        std::copy(d.t, d.t + 3, u);
}

Rigid RigidExp(const float u[3], const float w[3])
{
    float pose[12];
    SE3Exp(u, w, pose);
    return Rigid::of(pose);
}

// The ids as a sorted set.
void SortedSet(const KitVector<uint32_t>& ids, KitVector<uint32_t>& out)
{
    out.assign(ids);
    std::sort(out.begin(), out.end());
    // Unique drops only neighbouring duplicates, so the sort has to come first: 7, 3, 7 becomes 3,
    // 7.
    out.truncate(static_cast<uint64_t>(std::unique(out.begin(), out.end()) - out.begin()));
}

// The set must be sorted for the binary search. Duplicates in ids count each time: 3, 3, 9 against
// the set 3, 5 gives 2.
uint64_t SharedCount(const KitVector<uint32_t>& ids, const KitVector<uint32_t>& set)
{
    uint64_t count = 0;
    for (uint32_t id : ids)
        count += std::binary_search(set.begin(), set.end(), id) ? 1 : 0;
    return count;
}
}

// ---- surfaces

TerrainSurface::TerrainSurface(const TerrainParameters* parameters)
    : construction(new TerrainConstruction(parameters))
{
}

// Defined here, where TerrainConstruction is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
TerrainSurface::~TerrainSurface() = default;

bool SurfaceList::insertById(TerrainSurface* surface)
{
    // Ids compare as unsigned, so the unset id -1 would sort behind the others.
    const uint32_t id = static_cast<uint32_t>(surface->id);
    uint64_t at = 0;
    while (at < entries.size() && entries[at].id < id)
        ++at;
    if (at < entries.size() && entries[at].id == id)
    {
        entries[at].surface = surface;
        return true;
    }
    SurfaceEntry entry;
    entry.id = id;
    entry.surface = surface;
    return entries.insertAt(at, entry);
}

// ---- the core

TerrainBuilderCore::TerrainBuilderCore(const TerrainParameters* parameters) : m_Parameters(parameters) {}

TerrainBuilderCore::~TerrainBuilderCore() = default;

bool TerrainBuilderCore::attachMapperNode(SLAMMapperCore* mapper)
{
    // A null mapper fails here and leaves the present back end attached, whereas a null back end
    // passed to attachBackend detaches it.
    return mapper != nullptr && attachBackend(mapper->backend());
}

bool TerrainBuilderCore::attachBackend(SLAMMapperBackend* backend)
{
    if (backend != m_Backend.get())
    {
        // The reader bit is the old store's: given back there, a new one
        // taken from the new store (the same bit may be another reader's).
        if (m_Backend && m_ClientId != -1)
            m_Backend->mapStore().releaseClient(m_ClientId);
        m_ClientId = -1;
        m_Backend = backend;
    }
    if (!m_Backend)
    {
        m_Attached = false;
        return false;
    }
    // Tried again on later calls while no bit was obtained. The core counts as attached even
    // without a bit; build then works without a snapshot.
    if (m_ClientId == -1)
        m_ClientId = m_Backend->mapStore().registerClient("SmartTerrainBuilder");
    m_Attached = true;
    return true;
}

// The return value tells process whether to call build. In mode 0 that is only after an accepted
// notice, in mode 1 every time, and in other modes never.
bool TerrainBuilderCore::update(NodeGraph& graph)
{
    AttributeStore& store = graph.store();
    SmartPtr<AttributeList> notices =
        store.query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeMapInfo::typeId()),
                    QueryCriterion::ofTime(QueryCriterion::kDataTimeAfter, m_LastMapInfo.modificationTime));
    bool changed = false;
    for (uint64_t i = 0; i < notices->size(); ++i)
    {
        const auto* notice = TypeCast<AttributeMapInfo>(notices->at(i));
        if (notice == nullptr || !notice->source().equals("MapperTriggeredSource"))
            continue;
        const MapInfo& info = *notice->value();
        // Revisions compare as unsigned. With revision 7 accepted last, 8 is taken at once, while
        // a notice of another map or generation with revision 1 is taken only if its modification
        // time is later.
        const bool newer = static_cast<uint32_t>(info.revision) > static_cast<uint32_t>(m_LastMapInfo.revision);
        const bool otherMap = info.id != m_LastMapInfo.id || info.generation != m_LastMapInfo.generation;
        if (newer || (otherMap && m_LastMapInfo.modificationTime < info.modificationTime))
        {
            // Updated inside the loop, so the remaining notices are measured against this one and
            // not against the state before the query.
            m_LastMapInfo = info;
            changed = true;
        }
    }
    if (m_Mode == 0)
    {
        if (changed)
            for (SurfaceEntry& entry : m_Surfaces.entries)
                entry.surface->rebuildPending = true;
        return changed;
    }
    if (m_Mode != 1)
        return false;
    if (changed)
    {
        // Uses the time just accepted above, so planes older than the new map state are left out.
        SmartPtr<AttributeList> planes =
            store.query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePlane::typeId()),
                        QueryCriterion::ofTime(QueryCriterion::kDataTimeAtOrAfter, m_LastMapInfo.modificationTime));
        for (uint64_t i = 0; i < planes->size(); ++i)
        {
            const auto* plane = TypeCast<AttributePlane>(planes->at(i));
            if (plane == nullptr || !plane->source().equals("PlaneDetector"))
                continue;
            if (TerrainSurface* surface = findSurfaceForPlane(*plane))
                mergePlane(*surface, *plane, false);
            else
                createSurfaceFromPlane(*plane);
        }
    }
    // Runs without a new notice too, because a surface can come due through age alone.
    scheduleRebuilds();
    return true;
}

void TerrainBuilderCore::scheduleRebuilds()
{
    const int64_t now = KitTimestamp::now().toNanoseconds();
    for (SurfaceEntry& entry : m_Surfaces.entries)
    {
        TerrainSurface& surface = *entry.surface;
        // Marks start afresh on each call, so only surfaces found due below reach build and
        // publish.
        surface.rebuildPending = false;
        // Nothing was merged since the last scheduled rebuild. A new surface passes this test,
        // since its updateCount is 0 and its builtCount still UINT32_MAX.
        if (surface.updateCount == surface.builtCount)
            continue;
        const double ageMs = double(now - surface.createdTime) / 1e6;
        // With the defaults a surface waits until its sixth update or until it is older than 1000
        // ms. From then on any further update makes it due again.
        if (surface.updateCount > minUpdates || ageMs > maxAgeMs)
        {
            surface.rebuildPending = true;
            surface.builtCount = surface.updateCount;
        }
    }
}

// Leaves the rebuild marks set, because publish picks its surfaces by them.
bool TerrainBuilderCore::build()
{
    if (!m_Attached || !m_Backend || m_Parameters == nullptr || m_Parameters->constructionEnabled == 0)
        return false;
    SLAMMapStore& store = m_Backend->mapStore();
    const int64_t wanted = m_LastMapInfo.modificationTime.toNanoseconds();
    // A store out of reader bits: nothing is pinned with a bit that is not
    // ours, and the passes run without the map.
    const SLAMMapSnapshot* snapshot =
        m_ClientId == -1 ? nullptr : store.acquireSnapshot(mapHandle(), m_ClientId, &wanted);
    bool changed = false;
    for (SurfaceEntry& entry : m_Surfaces.entries)
    {
        TerrainSurface& surface = *entry.surface;
        if (!surface.rebuildPending)
            continue;
        // Only a surface made by setArea in mode 0 has fromArea set; those made from planes take
        // the pass without the map even when a snapshot is pinned. The call stands left of the ||
        // so that it runs even when an earlier surface already changed.
        if (snapshot != nullptr && surface.fromArea)
            changed = surface.construction->update(*snapshot) || changed;
        else
            changed = surface.construction->updateWithoutMap() || changed;
    }
    // The passes read the pinned snapshot, so it is given back only after the last of them.
    if (m_ClientId != -1)
        store.releaseSnapshot(m_ClientId, snapshot, nullptr);
    return changed;
}

uint64_t TerrainBuilderCore::publish(NodeGraph& graph)
{
    uint64_t published = 0;
    for (SurfaceEntry& entry : m_Surfaces.entries)
    {
        TerrainSurface& surface = *entry.surface;
        if (!surface.rebuildPending)
            continue;
        // Cleared before the meshes are looked at, so a surface with nothing to publish does not
        // stay marked.
        surface.rebuildPending = false;
        for (const SmartPtr<MeshBuffer>& mesh : surface.construction->allMeshes)
        {
            const int32_t kind = mesh->id();
            if (kind != 1 && kind != 2 && kind != 4)
                continue;
            MeshStamp stamp;
            stamp.kind = kind;
            stamp.id = surface.id;
            stamp.parentId = surface.id;
            stamp.time = m_LastMapInfo.modificationTime;
            stamp.pose = surface.smoothedPose;
            // Held while the mesh is published and released before the next one, so no two buffers
            // are locked together here.
            KitLockGuard<MeshBuffer> guard(*mesh);
            bool all = true;
            published += PublishLockedMesh(graph, *mesh, stamp, all);
        }
    }
    return published;
}

// In mode 0 the surfaces are replaced by a single new one placed at the area's pose. In other
// modes the surfaces stay as they are and only their initial area changes.
int32_t TerrainBuilderCore::setArea(const SurfaceArea& area)
{
    if (m_Mode == 0)
    {
        m_Surfaces.entries.clear();
        SmartPtr<TerrainSurface> surface(new TerrainSurface(m_Parameters));
        surface->createdTime = KitTimestamp::now().toNanoseconds();
        // Numbering runs on through clear and mode changes, so a new surface does not take over
        // the id of a dropped one.
        surface->id = m_NextSurfaceId++;
        std::copy(area.pose, area.pose + 12, surface->pose);
        std::copy(area.pose, area.pose + 12, surface->smoothedPose);
        // The surface is not marked for rebuilding here; in mode 0 the mark comes with the next
        // accepted map notice.
        surface->updateCount = 0;
        surface->fromArea = true;
        m_Surfaces.insertById(surface.get());
    }
    for (SurfaceEntry& entry : m_Surfaces.entries)
    {
        TerrainSurface& surface = *entry.surface;
        std::copy(area.occluderMin, area.occluderMin + 3, surface.occluderMin);
        std::copy(area.occluderMax, area.occluderMax + 3, surface.occluderMax);
        std::copy(area.pose, area.pose + 12, surface.areaPose);
        surface.unitScale = area.unitScale;
        surface.construction->setInitialArea(surface.occluderMin, surface.occluderMax, surface.areaPose,
                                             surface.unitScale);
    }
    return 1;
}

void TerrainBuilderCore::setMode(int32_t mode)
{
    if (mode == m_Mode)
        return;
    // Surfaces do not carry over between modes. Setting the mode already in force returns above
    // and keeps them.
    clear();
    m_Mode = mode;
}

void TerrainBuilderCore::clear()
{
    // The last map notice and the id counter are kept.
    m_Surfaces.entries.clear();
}

void TerrainBuilderCore::requestReset()
{
    for (SurfaceEntry& entry : m_Surfaces.entries)
        entry.surface->construction->requestReset();
}

// ---- surfaces from planes

TerrainSurface* TerrainBuilderCore::findSurfaceForPlane(const AttributePlane& plane) const
{
    // Shared map elements decide first, and poses are compared only if no surface shares at least
    // three ids with the plane. Null means that the plane belongs to no known surface.
    TerrainSurface* match = nullptr;
    uint64_t best = 0;
    for (const SurfaceEntry& entry : m_Surfaces.entries)
    {
        const TerrainSurface& surface = *entry.surface;
        const uint64_t count = SharedCount(plane.pointIds(), surface.supportPointIds) +
                               SharedCount(plane.lineIds(), surface.supportLineIds);
        // The strict comparison gives ties to the lower id: counts of 2, 4 and 4 select the second
        // surface.
        if (count > best)
        {
            best = count;
            if (count >= kSharedIdsForMatch)
                match = entry.surface.get();
        }
    }
    if (match != nullptr)
        return match;

    const float* p = plane.pose().data;
    float bestSum = kStartingBestScore;
    for (const SurfaceEntry& entry : m_Surfaces.entries)
    {
        const float* s = entry.surface->pose;
        // Rs Rp^T, its columns made orthonormal: the rows of its transpose.
        float transposed[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                transposed[3 * j + i] = s[3 * i] * p[3 * j] + s[3 * i + 1] * p[3 * j + 1] + s[3 * i + 2] * p[3 * j + 2];
        OrthonormalizeRotation(transposed);
        const float rotationTerm = RotationAngle(transposed) / kPi;
        // Makes the tolerance grow with distance from the map origin. A surface 2 units away
        // accepts a normal offset below 0.4, while one at 0.1 units uses the floor of 0.5 and
        // accepts less than 0.1.
        const float scale = std::max(std::sqrt(Dot3(s + 9, s + 9)), kMinimumDistanceScale);
        const float d[3] = {p[9] - s[9], p[10] - s[10], p[11] - s[11]};
        // The surface's axes are the columns of its rotation.
        const float along[3] = {s[0] * d[0] + s[3] * d[1] + s[6] * d[2], s[1] * d[0] + s[4] * d[1] + s[7] * d[2],
                                s[2] * d[0] + s[5] * d[1] + s[8] * d[2]};
        // The offset along the surface's third axis, its normal; the other two components give the
        // offset within the plane.
        const float normalTerm = std::fabs(along[2]) / scale;
        const float inPlaneTerm = std::sqrt(along[0] * along[0] + along[1] * along[1]) / scale;
        // The in-plane offset only has to stay within its limit and does not rank candidates, as a
        // plane's origin may lie elsewhere on the same surface. A turn of 18 degrees gives 0.1,
        // and with a normal term of 0.1 the sum is 0.2, which a later surface must undercut.
        if (normalTerm < kNormalLimit && inPlaneTerm < kInPlaneLimit && rotationTerm < kRotationLimit &&
            rotationTerm + normalTerm < bestSum)
        {
            match = entry.surface.get();
            bestSum = rotationTerm + normalTerm;
        }
    }
    return match;
}

float TerrainBuilderCore::rotationalJitter(const KitVector<Matrix34>& history)
{
    float jitter = 0.0f;
    Rigid previous{};
    // Written as i + 2 < size because the size is unsigned and size - 2 would wrap for a short
    // history. Fewer than four poses give at most one deviation, and so a result of 0.
    for (uint64_t i = 0; i + 2 < history.size(); ++i)
    {
        const Rigid a = Rigid::of(history[i].data);
        const Rigid b = Rigid::of(history[i + 1].data);
        const Rigid c = Rigid::of(history[i + 2].data);
        float u[3], w[3];
        RigidLog(c * a.inverse(), u, w);
        for (int k = 0; k < 3; ++k)
        {
            // Half the logarithm of the motion from a to c leads to the midpoint between them.
            // Under a steady motion b lies exactly there, so steady turning does not count as
            // jitter.
            u[k] /= 2.0f;
            w[k] /= 2.0f;
        }
        Rigid middle = RigidExp(u, w) * a;
        OrthonormalizeRotation(middle.r);
        RigidLog(b * middle.inverse(), u, w);
        const Rigid deviation = RigidExp(u, w);
        // The first deviation has no predecessor to be compared with.
        if (i > 0)
        {
            const Rigid step = deviation * previous.inverse();
            jitter = std::max(jitter, RotationAngle(step.r));
        }
        previous = deviation;
    }
    return jitter;
}

// Returns false when the plane was not taken over; the pose, the support ids and the smoother then
// stay as they were.
bool TerrainBuilderCore::mergePlane(TerrainSurface& surface, const AttributePlane& plane, bool creation)
{
    const int64_t time = plane.dataTime().toNanoseconds();
    // Of planes with the same time, one with fewer ids than the surface already holds is ignored;
    // an equal number goes through.
    if (time == surface.lastPlaneTime && plane.pointIds().size() + plane.lineIds().size() <
                                             surface.supportPointIds.size() + surface.supportLineIds.size())
        return false;
    Matrix34 pose = plane.pose();
    if (creation)
        surface.updateCount = 0;
    else
    {
        // The plane's rotation, with the surface's origin carried onto the
        // plane.
        const float* p = plane.pose().data;
        // The surface keeps its place within the plane and only moves along the normal, so its
        // origin does not jump with the plane's own. With an unrotated plane at (0, 0, 1) and a
        // surface origin at (0.3, 0.2, 0.9), the new origin is (0.3, 0.2, 1).
        const float d[3] = {surface.pose[9] - p[9], surface.pose[10] - p[10], surface.pose[11] - p[11]};
        const float x = p[0] * d[0] + p[3] * d[1] + p[6] * d[2];
        const float y = p[1] * d[0] + p[4] * d[1] + p[7] * d[2];
        for (int i = 0; i < 3; ++i)
            pose.data[9 + i] = p[9 + i] + p[3 * i] * x + p[3 * i + 1] * y;
        // Counted before the jitter test, so a plane turned away there still brings the rebuild
        // closer.
        ++surface.updateCount;
    }
    while (surface.poseHistory.size() >= kPoseHistoryLength)
        surface.poseHistory.erase(0);
    // Added before the test, so rejected poses stay in the history too. As the test takes the
    // largest step in the history, an outlier can hold back merges until newer poses push it out.
    surface.poseHistory.pushBack(pose);
    // The limit is in radians, about 4 degrees.
    if (surface.poseHistory.size() >= 4 && rotationalJitter(surface.poseHistory) > kJitterLimit)
        return false;

    // Both gains fall linearly with the update count and stop at zero. At 10 updates shrink is
    // 0.3, giving 0.35 for translation and 0.21 for rotation; from 34 updates on both are 0.
    const float shrink = smoothingDecay * static_cast<float>(surface.updateCount);
    surface.smoother.translationGain = 0.5f * shrink > 0.5f ? 0.0f : 0.5f - 0.5f * shrink;
    surface.smoother.rotationGain = 0.3f * shrink > 0.3f ? 0.0f : 0.3f - 0.3f * shrink;
    surface.smoother.update(pose.data);
    // The unsmoothed pose is the fallback, replaced below only once all four smoother states hold
    // a value.
    std::copy(pose.data, pose.data + 12, surface.smoothedPose);
    const PoseSmoother& smoother = surface.smoother;
    if (smoother.s1[0] != PoseSmoother::kEmpty && smoother.s2[0] != PoseSmoother::kEmpty &&
        smoother.q1[0] != PoseSmoother::kEmpty && smoother.q2[0] != PoseSmoother::kEmpty)
        smoother.estimate(0.0f, surface.smoothedPose);

    // Later matching and merging work from this unsmoothed pose; the smoothed one is used for
    // publishing.
    std::copy(pose.data, pose.data + 12, surface.pose);
    surface.lastPlaneTime = time;
    // Replaced and not accumulated, so the next plane is matched against the ids of this one
    // alone. Sorting here is what SharedCount relies on.
    SortedSet(plane.pointIds(), surface.supportPointIds);
    SortedSet(plane.lineIds(), surface.supportLineIds);
    return true;
}

TerrainSurface* TerrainBuilderCore::createSurfaceFromPlane(const AttributePlane& plane)
{
    SmartPtr<TerrainSurface> surface(new TerrainSurface(m_Parameters));
    // The age used by scheduleRebuilds therefore counts from the plane's data time.
    surface->createdTime = plane.dataTime().toNanoseconds();
    surface->id = m_NextSurfaceId++;
    // Has to come before the area is set, as it fills the pose copied into areaPose. It cannot be
    // refused here: the support sets are empty and the history holds a single pose.
    mergePlane(*surface, plane, true);
    const float low[3] = {-kPlaneAreaHalfSize, -kPlaneAreaHalfSize, 0.0f};
    const float high[3] = {kPlaneAreaHalfSize, kPlaneAreaHalfSize, 0.0f};
    std::copy(low, low + 3, surface->occluderMin);
    std::copy(high, high + 3, surface->occluderMax);
    std::copy(surface->pose, surface->pose + 12, surface->areaPose);
    surface->unitScale = kPlaneUnitScale;
    surface->construction->setInitialArea(surface->occluderMin, surface->occluderMax, surface->areaPose,
                                          surface->unitScale);
    // The list's reference keeps the surface alive after this function returns. If the list cannot
    // grow, the surface goes with the local pointer.
    if (!m_Surfaces.insertById(surface.get()))
        return nullptr;
    return surface.get();
}

// ---- the node

class TerrainBuilder::Face final : public ITerrain
{
public:
    explicit Face(TerrainBuilder* node) : ITerrain(node, node->interfaces()), m_Node(*node) {}
    int32_t setArea(const SurfaceArea& area) override
    {
        TerrainBuilderCore* core = configurable();
        return core != nullptr ? core->setArea(area) : 0;
    }
    void requestReset() override
    {
        if (TerrainBuilderCore* core = configurable())
            core->requestReset();
    }
    void clear() override
    {
        if (TerrainBuilderCore* core = configurable())
            core->clear();
    }
    void setMode(int32_t mode) override
    {
        if (TerrainBuilderCore* core = configurable())
            core->setMode(mode);
    }

private:
    // Null until the node has joined a graph with a SLAM context, so callers check the result;
    // setArea then reports 0.
    TerrainBuilderCore* configurable()
    {
        assert(m_Node.callerMayConfigure());
        return m_Node.core();
    }
    TerrainBuilder& m_Node;
};

// The face looks up the core on each call, so it can be made before the core exists.
TerrainBuilder::TerrainBuilder() : BaseNode(1, 1, "TerrainBuilder"), m_Face(new Face(this))
{
    registerInterface(ITerrain::interfaceName(), ITerrain::typeId(), m_Face);
}

TerrainBuilder::~TerrainBuilder()
{
    // The worker runs the core: it stops before the core goes.
    stopThread();
    delete m_Face;
}

bool TerrainBuilder::attachToGraph(NodeGraph* graph, const char* group)
{
    BaseNode::attachToGraph(graph, group);
    // The core is made once and kept when the node joins another graph. It points into the
    // holder's configuration, which m_Holder keeps alive. Without a context there is no core, and
    // process does nothing.
    if (!m_Core && graph != nullptr)
    {
        m_Holder = SlamContextOf(graph, getGroup().c_str());
        if (m_Holder)
            m_Core.reset(new TerrainBuilderCore(&m_Holder->configuration().terrain));
    }
    return true;
}

bool TerrainBuilder::callerMayConfigure()
{
    return getPaused() != kNodeRunning || !processingIdle();
}

bool TerrainBuilder::attachToMapper(INode* mapper)
{
    auto* node = mapper != nullptr ? TypeCast<SLAMMapper>(mapper->node()) : nullptr;
    if (!m_Core || node == nullptr || !m_Core->attachMapperNode(node->core()))
        return false;
    // Set only after a successful attach, so a refused node leaves the earlier mapper in place.
    m_Mapper = mapper;
    return true;
}

bool TerrainBuilder::attachToMapper()
{
    // Among several of the group: the first whose tag is 0.
    return AttachToFirstUsableMapper(
        *this, [](INode* candidate) { return candidate->getTag() == 0; },
        [this](INode* candidate) {
            // The core must exist by now; process makes sure of it before calling.
            auto* mapper = TypeCast<SLAMMapper>(candidate->node());
            if (mapper == nullptr || !m_Core->attachMapperNode(mapper->core()))
                return false;
            m_Mapper = candidate;
            return true;
        });
}

void TerrainBuilder::process()
{
    NodeGraph* graph = getGraph();
    if (!m_Core || graph == nullptr)
        return;
    if (!m_Core->attached() && !attachToMapper())
        return;
    if (m_Core->update(*graph))
        m_Core->build();
    // Runs even when build did not, since it only touches marked surfaces. It has to follow build,
    // because it clears the marks that build needs.
    m_Core->publish(*graph);
    markSeen();
}
}
