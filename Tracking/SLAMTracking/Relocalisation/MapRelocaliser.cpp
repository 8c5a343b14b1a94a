/*
 * Estimates the camera pose within stored maps from the features of one frame. The features are
 * matched against the database, the matches are grouped by map, optionally filtered by a centroid
 * vote and by duplicate removal, and each group that is large enough goes to a PROSAC solver,
 * which yields at most one pose per map. Stored maps are filled by a loader or from a live map,
 * and back-end hooks keep them in step afterwards. The database lock is held for a whole
 * relocalisation because matches refer to database features that the hooks may change. Calibration
 * has to be set before a frame is accepted.
 */
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
namespace
{
constexpr float kMatchThreshold = 0.125f;
// Depth steps per match and also the layers of the vote grid; step k votes in layer k, so both
// uses must stay equal.
constexpr int32_t kSegments = 4;
constexpr float kTwoPi = 6.28318530718f;
constexpr float kPi = 3.14159265359f;

// The correspondence dump is shared by every relocaliser of the process.
struct CorrespondenceDump
{
    KitMutex lock;  // a leaf: taken under a database lock, never the other way
    KitOutputFile* file = nullptr;
    KitString folder;

    // The caller holds the lock. Clearing the pointer makes a second call harmless and tells
    // dump() to open a file again.
    void close()
    {
        if (file != nullptr)
            KitOutputFile::destroy(file);
        file = nullptr;
    }
};

CorrespondenceDump& Dump()
{
    static CorrespondenceDump dump;
    return dump;
}

// Generation first, then id, both unsigned 16-bit.
bool MapKeyLess(MapHandle a, MapHandle b)
{
    const uint16_t ga = uint16_t(a >> 16), gb = uint16_t(b >> 16);
    return ga != gb ? ga < gb : uint16_t(a & 0xFFFF) < uint16_t(b & 0xFFFF);
}

// Brings an angle into one turn starting at zero. fmod keeps the sign of its input, so a negative
// remainder is lifted by a turn: -1 becomes about 5.283.
float WrapAngle(float a)
{
    a = std::fmod(a, kTwoPi);
    return a < 0.0f ? a + kTwoPi : a;
}

// Projects a map point into a keyframe's image in pixels. The pose is a row-major rotation in
// elements 0 to 8 followed by the translation in 9 to 11; the intrinsics are the two focal
// lengths, then the image centre.
bool Project(const DatabaseKeyframe& r, const float p[3], float& u, float& v)
{
    const float* R = r.pose;
    const float z = R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + R[11];
    // Only the magnitude of the depth is tested, to keep the division bounded; a negative depth
    // passes. Written as a negation so that NaN is turned away too.
    if (!(std::fabs(z) > 1e-9f))
        return false;
    u = (R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + R[9]) / z * r.intrinsics[0] + r.intrinsics[2];
    v = (R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + R[10]) / z * r.intrinsics[1] + r.intrinsics[3];
    return std::isfinite(u) && std::isfinite(v);
}
}

MapRelocaliser::MapRelocaliser(const SLAMConfiguration& configuration)
    : m_Settings(configuration.relocalisation), m_Database(new KeyframeDatabase)
{
    m_Queries.reserve(KeyframeDatabase::kMaxQueries);
    m_Matches.reserve(4096);
    m_ScratchMatches.reserve(2048);
    // These run values are set once here; solve() resets only the nested settings for each frame.
    m_Solver.runConfidence = 0.99f;
    m_Solver.runOutlierRatio = 0.5f;
    m_Solver.runSampleSize = 3;
    m_Solver.runMinSamples = 20;
    m_Solver.runMaxSamples = 500;
    m_Solver.settings = ProsacSettings();
    m_Database->init();
}

MapRelocaliser::~MapRelocaliser()
{
    {
        // The dump belongs to the process, so this closes it for other relocalisers too; their
        // next dump() finds no file and opens one. The inner scope releases its lock before the
        // database is deleted.
        CorrespondenceDump& dump = Dump();
        KitLockGuard<KitMutex> guard(dump.lock);
        dump.close();
    }
    delete m_Database;
}

void MapRelocaliser::setCalibration(const CameraCalibration& calibration)
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    m_Calibration = calibration;
    // Until this is set, refused() turns frames away.
    m_HasCalibration = true;
}

// ---- entries

bool MapRelocaliser::loadMap(const MapLoader& loader, const KitString& description)
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    MapHandle loaded = 0;
    // The loader works on the database with the lock held and reports the handle it loaded. If
    // setting the description then fails, the call returns false although the loader has already
    // succeeded.
    if (!loader || !loader(*m_Database, loaded))
        return false;
    return m_Database->setDescription(loaded, description);
}

bool MapRelocaliser::addMap(MapHandle handle, uint32_t data, const KitString& name)
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    KeyframeDatabaseEntry* entry = m_Database->createEntry(handle, data);
    if (entry == nullptr)
        return false;
    entry->name = name;
    return true;
}

bool MapRelocaliser::clearMap(MapHandle handle)
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    if (m_Database->findEntry(handle) == nullptr)
        return false;
    // Deactivation comes first, so the map leaves the search index while its records are still
    // there.
    m_Database->deactivate(handle);
    return m_Database->clearEntry(handle);
}

// Recomputes what relocalisation needs from the map as a whole: the point id bound that solve()
// passes to the solver and the centroid that centroidSegments() projects.
void MapRelocaliser::refreshSummary(KeyframeDatabaseEntry& entry, SLAMMap& map)
{
    uint32_t largest = 0;
    bool any = false;
    map.points.forEach([&](const SmartPtr<MapPoint>& p) {
        largest = std::max(largest, p->handle.id);
        any = true;
    });
    // One above the largest id, so ids 3 and 9 give 10. An empty map gives 1, as does the largest
    // 32-bit id, where adding one would wrap to 0.
    entry.nextPointId = any && largest < 0xFFFFFFFFu ? largest + 1 : 1;
    double sums[3];
    map.points.sums(sums);
    const uint32_t valid = map.points.validCount();
    // With no valid points the centroid is the origin, which avoids dividing by zero.
    for (int32_t i = 0; i < 3; ++i)
        entry.centroid[i] = valid > 0 ? float(sums[i] / valid) : 0.0f;
}

bool MapRelocaliser::updateMapFromSLAMMap(MapHandle handle, uint32_t data, SLAMMap& map)
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    KeyframeDatabaseEntry* entry = m_Database->findEntry(handle);
    if (entry == nullptr)
        return false;
    entry->data = data;
    // Taken out of the index, refilled, posted again.
    const bool wasActive = entry->active;
    if (wasActive)
        m_Database->deactivate(handle);
    // Old records go before the refill, so keyframes that have left the map do not linger beside
    // the new ones.
    if (entry->anyRecordInUse())
        m_Database->clearEntry(handle);
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        // The coarse switch given here is the one used when a frame is queried, so stored features
        // and frame features are made under the same setting.
        m_Database->addKeyframe(*entry, *keyframe, m_Settings.coarseLevel != 0);
    });
    refreshSummary(*entry, map);
    // Activated again only if it was active on entry; an inactive map is refreshed but stays out
    // of the search.
    if (wasActive)
        m_Database->activate(handle);
    return true;
}

uint64_t MapRelocaliser::activeMapCount()
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    return m_Database->activeCount();
}

void MapRelocaliser::activeMapNames(KitVector<TaggedByteArray>& out)
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    out.clear();
    for (uint64_t i = 0; i < m_Database->entryCount(); ++i)
    {
        const KeyframeDatabaseEntry& e = *m_Database->entryAt(i);
        // The tag is the upper half of the handle, the part MapKeyLess() compares first.
        if (e.active)
            out.pushBack(TaggedByteArray(e.name, uint16_t(e.handle >> 16)));
    }
}

KitString MapRelocaliser::mapName(MapHandle handle)
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    const KeyframeDatabaseEntry* e = m_Database->findEntry(handle);
    // An unknown handle gives this fixed name, so a caller cannot tell it from a map that really
    // bears it.
    return e != nullptr ? e->name : KitString("SLAMMap");
}

KitString MapRelocaliser::mapDescription(MapHandle handle)
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    const KeyframeDatabaseEntry* e = m_Database->findEntry(handle);
    return e != nullptr ? e->description : KitString("");
}

int64_t MapRelocaliser::setMapNumber(MapHandle handle, uint16_t number)
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    return m_Database->setMapNumber(handle, number);
}

void MapRelocaliser::clearMapNumber(MapHandle handle, uint16_t number)
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    m_Database->clearMapNumber(handle, number);
}

// ---- hooks (the back end's thread, the map held)

void MapRelocaliser::resynchronise(KeyframeDatabaseEntry& entry, SLAMMap& map)
{
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        const KeyframeHandle h = keyframe->handle;
        // A keyframe whose slot lies beyond the record table cannot be stored and is passed over.
        if (h.slot >= entry.records.size())
            return;
        const DatabaseKeyframe& r = entry.records[h.slot];
        if (r.inUse && r.handle == h)
            return;
        // The slot was reused by another keyframe; the old record has to go before the new one can
        // take its place.
        if (r.inUse)
            m_Database->removeKeyframe(entry, r.handle);
        m_Database->addKeyframe(entry, *keyframe, m_Settings.coarseLevel != 0);
        refreshSummary(entry, map);
    });
    for (DatabaseKeyframe& r : entry.records)
        if (r.inUse && !map.hasKeyframe(r.handle))
            m_Database->removeKeyframe(entry, r.handle);
}

// Runs f on the entry bound to the live map's id, with the database lock held throughout because
// the entry may only be used under it. A null map or one without an entry is ignored, so the hooks
// may be called for maps that were never stored.
template<class F>
void MapRelocaliser::withMapEntry(SLAMMap* map, F f)
{
    if (map == nullptr)
        return;
    KitLockGuard<KitMutex> guard(m_Database->lock());
    if (KeyframeDatabaseEntry* entry = m_Database->findEntryByMapNumber(map->id()))
        f(*entry);
}

void MapRelocaliser::onKeyframeAdded(SLAMMap* map, KeyframeHandle keyframe)
{
    withMapEntry(map, [&](KeyframeDatabaseEntry& entry) {
        bool present = false;
        for (const DatabaseKeyframe& r : entry.records)
            present = present || (r.inUse && r.handle.id == keyframe.id);
        // A missing keyframe triggers a full comparison rather than a single addition, so
        // keyframes missed earlier are picked up as well.
        if (!present || !entry.anyRecordInUse())
            resynchronise(entry, *map);
    });
}

void MapRelocaliser::onKeyframeRemoved(SLAMMap* map, KeyframeHandle keyframe)
{
    withMapEntry(map, [&](KeyframeDatabaseEntry& entry) {
        for (DatabaseKeyframe& r : entry.records)
            if (r.inUse && r.handle.id == keyframe.id)
            {
                m_Database->removeKeyframe(entry, r.handle);
                // Leaves after the first hit, so the record just removed is not looked at again.
                return;
            }
    });
}

void MapRelocaliser::onPointActiveChanged(SLAMMap* map, MapPointHandle point, int32_t active)
{
    withMapEntry(map, [&](KeyframeDatabaseEntry& entry) {
        // A point can be seen from many keyframes, so the flag is changed in each record that
        // observes it.
        for (DatabaseKeyframe& r : entry.records)
            for (KeyframeObservationRecord& o : r.observations)
                if (o.point[0] == point.slot && o.point[1] == point.id)
                    o.active = uint8_t(active != 0);
    });
}

// Changes the flag in one keyframe only, unlike onPointActiveChanged(). The live map tells which
// keyframe owns the observation, and the matching record is then found by slot.
void MapRelocaliser::onObservationActiveChanged(SLAMMap* map, MapPointHandle point, ObservationHandle observation,
                                                int32_t active)
{
    if (map == nullptr)
        return;
    // The keyframe of the observation, from the point's own record.
    const SmartPtr<MapPoint>& live = map->points.findMapPoint(point);
    if (!live)
        return;
    KeyframeHandle keyframe;
    live->observations.forEach([&](Observation* o) {
        // The validity test makes the first hit stick, as forEach goes on through the remaining
        // observations.
        if (!keyframe.valid() && o->handle == observation && o->keyframe)
            keyframe = o->keyframe->handle;
    });
    if (!keyframe.valid())
        return;
    withMapEntry(map, [&](KeyframeDatabaseEntry& entry) {
        if (keyframe.slot >= entry.records.size())
            return;
        DatabaseKeyframe& r = entry.records[keyframe.slot];
        // The slot may by now hold another keyframe, whose observations must not be altered.
        if (!r.inUse || r.handle != keyframe)
            return;
        for (KeyframeObservationRecord& o : r.observations)
            if (o.point[0] == point.slot && o.point[1] == point.id)
            {
                o.active = uint8_t(active != 0);
                return;
            }
    });
}

// ---- relocalisation

bool MapRelocaliser::refused() const
{
    // Dumping is accepted only without voting and pruning, so the groups written out are those
    // group() built from the matches, before any filtering.
    return !m_HasCalibration || (m_Settings.dumpSwitch != 0 && (m_Settings.voteSwitch != 0 || m_Settings.pruneSwitch != 0 ||
                                                                m_Settings.extraSwitch != 0 || m_Settings.solverSwitchB != 0));
}

bool MapRelocaliser::relocalise(const ImagePyramid& frame)
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    // Cleared before the refusal test, so a frame that is turned away does not leave the previous
    // frame's results behind.
    m_Results.clear();
    m_Groups.clear();
    if (refused())
        return false;
    m_Queries.truncate(0);
    if (frame.levelCount() < 1)
        return false;
    m_Database->query(frame, m_Calibration, m_Queries, m_Settings.coarseLevel != 0);
    return search(frame.level(0).width(), frame.level(0).height());
}

bool MapRelocaliser::relocaliseFeatures(const KitVector<BlurDFeature>& queries, int32_t width, int32_t height)
{
    KitLockGuard<KitMutex> guard(m_Database->lock());
    m_Results.clear();
    m_Groups.clear();
    if (refused())
        return false;
    m_Queries.truncate(0);
    for (uint64_t i = 0; i < queries.size() && i < KeyframeDatabase::kMaxQueries; ++i)
    {
        m_Queries.pushBack(queries[i]);
        // Renumbered to the position in m_Queries: the index serves as the feature id in duplicate
        // removal and in the solver, whose id space is the number of queries. The caller's own
        // index is dropped.
        m_Queries.back().index = int64_t(i);
    }
    return search(width, height);
}

// Runs the stages after feature extraction. With voting on, vote() also does the pruning if that
// is enabled; without it, pruning happens here or the groups go straight to the solver.
bool MapRelocaliser::search(int32_t width, int32_t height)
{
    if (!match())
        return false;
    group();
    if (m_Settings.voteSwitch != 0)
    {
        if (!vote(width, height))
        {
            // Clears the groups so that groupMatchCount() reports nothing for a frame whose vote
            // failed.
            m_Groups.clear();
            return false;
        }
        return solve();
    }
    if (m_Settings.pruneSwitch == 0)
        return solve();
    bool kept = false;
    for (MatchGroup& g : m_Groups)
        if (!g.matches.empty())
            kept = prune(g) || kept;
    if (!kept)
        return false;
    // Must follow duplicate removal, which can shrink a group below the minimum.
    emptySmallGroups();
    return solve();
}

// Matches each query and keeps the best matches apart from the extra ones, which only vote() uses
// later. The result is true when the frame as a whole has at least 25 best matches, counted over
// all maps together.
bool MapRelocaliser::match()
{
    m_Matches.truncate(0);
    m_SecondMatches.truncate(0);
    if (m_Settings.matchSwitch == 0 || m_Queries.empty())
        return false;
    // The tree's leaves near each query; the linear search over every
    // active feature without a tree, or when asked for.
    const bool indexed = m_UseIndex && m_Database->tree().nodeCount() != 0;
    // The linear search does not depend on the query, so its lists are built once and reused; the
    // tree search refills them for each query inside the loop.
    if (!indexed)
    {
        m_Lists.truncate(0);
        KMeansTree::searchDatabase(*m_Database, m_Lists);
    }
    for (const BlurDFeature& q : m_Queries)
    {
        if (indexed)
            KMeansTree::searchIndex(*m_Database, q, m_Lists, m_Leaves);
        m_Extras.truncate(0);
        CollectBestMatches(q, m_Lists, m_Matches, &m_Extras, kMatchThreshold);
        for (const DescriptorMatch& extra : m_Extras)
            m_SecondMatches.pushBack(extra);
    }
    return m_Matches.size() > 24;
}

// Splits the matches by map into groups kept in MapKeyLess() order. Within a group the matches
// keep the order in which they were found.
void MapRelocaliser::group()
{
    m_Groups.clear();
    for (const DescriptorMatch& m : m_Matches)
    {
        const MapHandle key = m.feature->entry;
        MatchGroup* g = std::lower_bound(m_Groups.begin(), m_Groups.end(), key,
                                         [](const MatchGroup& a, MapHandle k) { return MapKeyLess(a.key, k); });
        if (g == m_Groups.end() || g->key != key)
        {
            // The position is taken as an index before inserting, because insertion may move the
            // storage and leave g dangling; g is then set again.
            const uint64_t at = uint64_t(g - m_Groups.begin());
            MatchGroup fresh;
            fresh.key = key;
            if (!m_Groups.insertAt(at, fresh))
                continue;
            g = &m_Groups[at];
        }
        g->matches.pushBack(m);
    }
}

// Leaves one match per point and query feature, in ascending distance. The shared pair set is
// scratch and is refilled for each group.
bool MapRelocaliser::prune(MatchGroup& g)
{
    RemoveDuplicatePairs(g.matches, m_Pairs);
    return !g.matches.empty();
}

// Empties groups that have fewer matches than solve() accepts. They are emptied and not erased
// because vote() uses the group's index for its grid and its peak as well.
void MapRelocaliser::emptySmallGroups()
{
    // With a minimum of 12, groups of fewer than 15 matches are emptied. The 64-bit sum cannot
    // overflow.
    const int64_t least = int64_t(m_Settings.minCorrespondences) + 3;
    if (least < 1)
        return;
    for (MatchGroup& g : m_Groups)
        if (int64_t(g.matches.size()) < least)
            g.matches.truncate(0);
}

// Predicts where the map's centroid would appear in the frame if the match is right. The
// keyframe's offset from centroid to feature is turned by the difference in feature orientation
// and scaled by the ratio of scales and focal lengths; as depth is uncertain, n segments cover
// different distances along that line. Returns how many were written: with sample negative out
// needs n rows, otherwise one row receives just that step.
int32_t MapRelocaliser::centroidSegments(const DescriptorMatch& m, int32_t n, int32_t sample, float out[][4])
{
    const DatabaseFeature& f = *m.feature;
    if (!f.flag)
        return 0;
    const KeyframeDatabaseEntry* entry = m_Database->findEntry(f.entry);
    // The record table has 512 records; a larger index names none.
    if (entry == nullptr || f.keyframe.slot >= entry->records.size())
        return 0;
    const DatabaseKeyframe& r = entry->records[f.keyframe.slot];
    float ux, vx, uc, vc;
    // Without both projections, or with the two at the same pixel, there is no direction to
    // transfer.
    if (!r.inUse || !Project(r, f.point, ux, vx) || !Project(r, entry->centroid, uc, vc) || (ux == uc && vx == vc))
        return 0;
    const float du = ux - uc, dv = vx - vc;
    // The vertical difference is negated because image rows grow downwards while the angle is
    // measured anticlockwise; sy below turns the sign back.
    const float a = WrapAngle(std::atan2(-dv, du) + kPi / 2.0f);
    const float d = std::sqrt(du * du + dv * dv);
    // Under 5 pixels the direction is mostly noise. The other two tests protect the divisions
    // below.
    if (d < 5.0f || !(r.intrinsics[0] != 0.0f) || !(m.query->scale > 0.0f))
        return 0;
    const float rotated = WrapAngle(a - float(f.orientation) * kTwoPi / 1024.0f);
    // Orientations are in 1024ths of a turn. The quarter turn added to a is taken off again, so
    // equal orientations give back the keyframe's own direction.
    const float theta = rotated + float(m.query->orientation) * kTwoPi / 1024.0f - kPi / 2.0f;
    const float z = m_Calibration.focalX * f.scale / m.query->scale / r.intrinsics[0];
    const float cx = std::cos(theta), sy = -std::sin(theta);
    int32_t made = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        if (sample >= 0 && i != sample)
            continue;
        // Negative because the offset points from centroid to feature and is walked backwards from
        // the feature. For d * z = 100 and n = 4 the first step spans 45 to 96.25 pixels, the
        // second starts at 78.75 and the last ends at 220; the factors 0.9 and 1.1 make neighbours
        // overlap.
        const float from = -d * z * 0.9f * (0.5f + 1.5f * float(i) / float(n));
        const float to = -d * z * 1.1f * (0.5f + 1.5f * float(i + 1) / float(n));
        out[made][0] = m.query->x + cx * from;
        out[made][1] = m.query->y + sy * from;
        out[made][2] = m.query->x + cx * to;
        out[made][3] = m.query->y + sy * to;
        ++made;
    }
    return made;
}

// Tells whether a match's centroid segment, at the peak's depth step, passes within one cell of
// the peak. The peak must be a real one with a vote above zero: a layer of -1 would ask for all
// steps, while the buffer holds one.
bool MapRelocaliser::consistent(const DescriptorMatch& m, const KeyframeVoteGrid& grid,
                                const KeyframeVoteGrid::Peak& peak)
{
    float s[1][4];
    if (centroidSegments(m, kSegments, peak.layer, s) != 1)
        return false;
    float a[2] = {s[0][0], s[0][1]}, b[2] = {s[0][2], s[0][3]};
    const float rect[4] = {0.0f, float(grid.width() - 1), 0.0f, float(grid.height() - 1)};
    // After clipping the coordinates are not negative, so the integer casts below round down to
    // the right cell.
    if (!ClipSegment(rect, a, b))
        return false;
    const float cw = grid.cellWidth(), ch = float(grid.height()) / float(grid.rows());
    if (!(cw > 0.0f) || !(ch > 0.0f))
        return false;
    // Ordered left to right, so that the column loop and the interpolation can count upwards.
    if (a[0] > b[0])
    {
        std::swap(a[0], b[0]);
        std::swap(a[1], b[1]);
    }
    const int32_t c0 = int32_t(a[0] / cw), c1 = int32_t(b[0] / cw);
    for (int32_t c = c0; c <= c1; ++c)
    {
        if (std::abs(c - peak.column) >= 2)
            continue;
        // The rows the segment crosses within this column.
        const float x0 = std::max(a[0], float(c) * cw), x1 = std::min(b[0], float(c + 1) * cw);
        const float dx = b[0] - a[0];
        // Heights where the segment enters and leaves this column. With 40-pixel cells, (250, 150)
        // to (330, 210) leaves column 6 at x = 280, y = 172.5, thus covering rows 3 and 4, which
        // is close enough to a peak at row 5, column 7. A vertical segment uses its two ends.
        const float y0 = dx > 0.0f ? a[1] + (b[1] - a[1]) * (x0 - a[0]) / dx : a[1];
        const float y1 = dx > 0.0f ? a[1] + (b[1] - a[1]) * (x1 - a[0]) / dx : b[1];
        const int32_t r0 = int32_t(std::min(y0, y1) / ch), r1 = int32_t(std::max(y0, y1) / ch);
        if (r0 <= peak.row + 1 && r1 >= peak.row - 1)
            return true;
    }
    return false;
}

// Finds for each map the image cell where most matches place its centroid, then uses that peak to
// admit extra matches and to move the agreeing ones to the front. Returns false only when there
// are no matches or the grid cannot be set up; a group without a peak keeps its matches and still
// reaches the solver.
bool MapRelocaliser::vote(int32_t width, int32_t height)
{
    uint64_t total = 0, withMatches = 0;
    for (const MatchGroup& g : m_Groups)
    {
        total += g.matches.size();
        withMatches += g.matches.empty() ? 0 : 1;
    }
    if (total == 0 || withMatches == 0)
        return false;
    // Done before voting, so that groups too small to solve cast no votes.
    emptySmallGroups();
    KeyframeVoteGrid grid;
    if (!grid.init(m_Groups.size(), width, height, 16, 12, kSegments))
        return false;
    float segments[kSegments][4];
    for (uint64_t gi = 0; gi < m_Groups.size(); ++gi)
    {
        const MatchGroup& g = m_Groups[gi];
        if (g.matches.empty() || m_Database->findEntry(g.key) == nullptr)
            continue;
        grid.entry(gi).key.identifier = int64_t(g.key);
        for (uint64_t i = 0; i < g.matches.size(); ++i)
        {
            const int32_t n = centroidSegments(g.matches[i], kSegments, -1, segments);
            for (int32_t k = 0; k < n; ++k)
            {
                const float* s = segments[k];
                // Converting a float outside the integer range is undefined, so far-off ends are
                // dropped first; NaN fails the comparison as well.
                if (!(std::fabs(s[0]) < 1e7f && std::fabs(s[1]) < 1e7f && std::fabs(s[2]) < 1e7f &&
                      std::fabs(s[3]) < 1e7f))
                    continue;
                // With weight 1, a layer's total is the number of distinct matches that voted
                // there.
                grid.voteSegment(gi, {int32_t(s[0]), int32_t(s[1])}, {int32_t(s[2]), int32_t(s[3])}, k, int32_t(i),
                                 1.0f);
            }
        }
    }
    KitVector<KeyframeVoteGrid::Peak> peaks;
    grid.peaks(float(m_Settings.voteThreshold), peaks);
    emptySmallGroups();
    for (uint64_t gi = 0; gi < m_Groups.size(); ++gi)
    {
        MatchGroup& g = m_Groups[gi];
        if (g.matches.empty() || !(peaks[gi].vote > 0.0f))
            continue;
        // Second-choice matches come in only if they belong to this map and agree with its peak,
        // so repeated structure can contribute without flooding the group.
        for (const DescriptorMatch& extra : m_SecondMatches)
            if (extra.feature->entry == g.key && consistent(extra, grid, peaks[gi]))
                g.matches.pushBack(extra);
    }
    // Runs after the extras are added, since they may repeat a pair already in the group. The
    // match indices stored in the grid no longer apply afterwards, but only the peaks are used
    // from here on.
    if (m_Settings.pruneSwitch != 0)
    {
        for (MatchGroup& g : m_Groups)
            if (!g.matches.empty())
                prune(g);
        emptySmallGroups();
    }
    for (uint64_t gi = 0; gi < m_Groups.size(); ++gi)
    {
        MatchGroup& g = m_Groups[gi];
        if (g.matches.empty() || !(peaks[gi].vote > 0.0f))
            continue;
        m_ScratchMatches.truncate(0);
        KitVector<DescriptorMatch> others;
        // A stable split: agreeing matches first, then the rest, each part in its former order.
        // Nothing is dropped, and solve() passes the matches on in this order.
        for (const DescriptorMatch& m : g.matches)
            (consistent(m, grid, peaks[gi]) ? m_ScratchMatches : others).pushBack(m);
        for (const DescriptorMatch& m : others)
            m_ScratchMatches.pushBack(m);
        std::swap(g.matches, m_ScratchMatches);
    }
    return true;
}

// Solves each group on its own and stores the poses by map. A group that fails is skipped without
// affecting the others, and the result is true when at least one map has a pose.
bool MapRelocaliser::solve()
{
    const float focal = std::max(m_Calibration.focalX, m_Calibration.focalY);
    ProsacSettings& p = m_Solver.settings;
    p = ProsacSettings();
    // Observations are in normalised image coordinates, so 5 pixels are divided by the focal
    // length: 500 gives 0.01. Without a positive focal length the default stays.
    p.inlierThreshold = focal > 0.0f ? 5.0f / focal : p.inlierThreshold;
    p.minImageDistance = p.inlierThreshold;
    p.confidence = 0.98f;
    p.initialOutlierRatio = m_Settings.solverValueA;
    // Negative settings are raised to 0 first, as the unsigned conversion would turn them into
    // huge counts.
    p.minIterations = uint64_t(std::max(m_Settings.solverValueB, 0));
    p.maxIterations = uint64_t(std::max(m_Settings.solverValueC, 0));
    p.minInliers = uint64_t(std::max(m_Settings.minCorrespondences, 0));
    const bool dumping = m_Settings.dumpSwitch != 0;
    const int64_t least = int64_t(m_Settings.minCorrespondences) + 3;
    for (const MatchGroup& g : m_Groups)
    {
        const KeyframeDatabaseEntry* entry = m_Database->findEntry(g.key);
        if (entry == nullptr)
            continue;
        const uint64_t m = g.matches.size();
        m_Correspondences.clear();
        m_Correspondences.resize(m);
        for (uint64_t i = 0; i < m; ++i)
        {
            const DescriptorMatch& match = g.matches[i];
            const DatabaseFeature& f = *match.feature;
            PoseCorrespondence& c = m_Correspondences[i];
            c = PoseCorrespondence{};
            std::copy(f.point, f.point + 3, c.point);
            c.observed[0] = match.query->nx;
            c.observed[1] = match.query->ny;
            // Higher means closer: distance 0.125 gives 1050 - 64 = 986, and the clamp at 4 sets
            // the floor at -998.
            c.quality = 1050 - int32_t(std::clamp(match.distance, 0.0f, 4.0f) * 512.0f);
            c.normalValid = 0;
            if (!dumping && f.keyframe.slot < entry->records.size() && entry->records[f.keyframe.slot].hasDirection)
            {
                const float* centre = entry->records[f.keyframe.slot].centre;
                // The unit vector from the point to the keyframe's camera centre stands in for a
                // surface normal. A zero or non-finite length would spoil the division, so
                // normalValid then stays 0.
                const float d[3] = {centre[0] - f.point[0], centre[1] - f.point[1], centre[2] - f.point[2]};
                const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                if (length > 0.0f && std::isfinite(length))
                {
                    for (int32_t k = 0; k < 3; ++k)
                        c.normal[k] = d[k] / length;
                    c.normalValid = 1;
                }
            }
            c.pointId = f.pointId;
            c.featureId = uint64_t(match.query->index);
        }
        p.window = (m_Settings.solverSwitchA != 0 || dumping) ? m : 40;
        // Leaves room for the ids from 0 up to and including nextPointId.
        p.pointIdSpace = uint64_t(entry->nextPointId) + 1;
        p.featureIdSpace = m_Queries.size();
        p.unique = m_Settings.solverSwitchB != 0;
        float pose[12];
        bool solved = false;
        // Below the minimum the solver is not called and solved stays false; emptied groups pass
        // this way with m = 0.
        if (int64_t(m) >= least)
            solved = m_Solver.estimate(m_Correspondences.data(), m, pose, solverPoolSize(m));
        // A pose with a non-finite element counts as unsolved. The test of solved in the loop
        // condition keeps pose from being read when nothing was written to it.
        for (int32_t k = 0; k < 12 && solved; ++k)
            solved = std::isfinite(pose[k]);
        // Failures are dumped too. It has to happen before the next group is estimated, because
        // the inliers are read from the solver.
        if (dumping)
            dump(g, solved);
        if (!solved)
            continue;
        RelocalisationResult* r = std::lower_bound(m_Results.begin(), m_Results.end(), g.key,
                                                   [](const RelocalisationResult& a, MapHandle k) {
                                                       return MapKeyLess(a.map, k);
                                                   });
        if (r == m_Results.end() || r->map != g.key)
        {
            const uint64_t at = uint64_t(r - m_Results.begin());
            RelocalisationResult fresh;
            fresh.map = g.key;
            fresh.data = entry->data;
            // Without room for the result this map's pose is dropped and the other groups
            // continue.
            if (!m_Results.insertAt(at, fresh))
                continue;
            r = &m_Results[at];
        }
        std::copy(pose, pose + 12, r->pose);
    }
    return !m_Results.empty();
}

// Appends one block per group: a header with the solved flag, inlier count and match count, then
// one line per match holding its inlier flag, ids, scaled feature size and distance.
void MapRelocaliser::dump(const MatchGroup& g, bool solved)
{
    const uint64_t m = g.matches.size();
    m_InlierFlags.clear();
    m_InlierFlags.resize(m);
    uint64_t inliers = 0;
    // An unsolved group keeps all flags at 0, as the solver's inliers would not describe it.
    if (solved)
        for (uint32_t i : m_Solver.inliers())
            if (i < m)
            {
                m_InlierFlags[i] = 1;
                ++inliers;
            }
    CorrespondenceDump& d = Dump();
    KitLockGuard<KitMutex> guard(d.lock);
    // A changed folder closes the old file and starts one in the new place. If opening fails, the
    // pointer stays null and the next call tries again.
    if (d.file == nullptr || !(d.folder == m_Settings.dumpFolder))
    {
        d.close();
        d.folder = m_Settings.dumpFolder;
        KitString path = m_Settings.dumpFolder;
        path.append(KitString("/correspondences.txt"));
        d.file = StorageManager::instance().createFile(StoragePath(path, kStorageFull), 2);
    }
    if (d.file == nullptr)
        return;
    d.file->printf("PruningFrame: %u\t%u\t%u\n", solved ? 1u : 0u, unsigned(inliers), unsigned(m));
    for (uint64_t i = 0; i < m; ++i)
    {
        const DescriptorMatch& match = g.matches[i];
        const DatabaseFeature& f = *match.feature;
        // The query index is cut to its low 32 bits to fit the format, and the scale is written as
        // a whole number of 1/16384 units.
        d.file->printf("%u\t%u\t%u\t%u\t%u\t%u\t%f\n", unsigned(m_InlierFlags[i]), unsigned(g.key),
                       unsigned(f.pointId), unsigned(f.keyframe.id), unsigned(uint64_t(match.query->index) & 0xFFFFFFFFu),
                       unsigned(std::lround(double(f.scale) * 16384.0)), double(match.distance));
    }
}

uint64_t MapRelocaliser::groupMatchCount(MapHandle map) const
{
    // Gives the size after voting and pruning, so a group emptied for being too small reports 0,
    // just like a map without matches.
    for (const MatchGroup& g : m_Groups)
        if (g.key == map)
            return g.matches.size();
    return 0;
}
}
