#include "Tracking/SLAMMapper/Backend/KeyframeRemover.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "Platform/Prefetch.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Backend/MapCommandObserver.h"

namespace VRIX
{
MapperTaskSchedule KeyframeRemover::defaultSchedule()
{
    return MapperTaskSchedule::of(5, 1000, {1.0f, 15.0f, 9.0f, 0.03f, 1.0f}, 2);
}

KeyframeRemover::KeyframeRemover(SLAMMapStore* store, const SLAMConfiguration& configuration)
    : MapperTask(kName, kTaskId, store, defaultSchedule()),
      m_Settings(&configuration.keyframeRemover),
      m_Distances(&configuration.keyframeRemover)
{
    if (store != nullptr)
        store->addMapListener(this);
}

KeyframeRemover::~KeyframeRemover()
{
    for (const Entry& entry : m_Records)
        delete entry.record;
}

RemoverMapRecord* KeyframeRemover::findMapRecord(uint16_t mapId)
{
    KitLockGuard<KitMutex> guard(m_RecordLock);
    const uint64_t at = LowerBound(m_Records, [mapId](const Entry& e) { return e.mapId < mapId; });
    return at < m_Records.size() && m_Records[at].mapId == mapId ? m_Records[at].record : nullptr;
}

RemoverMapRecord* KeyframeRemover::mapRecord(MapHandle handle)
{
    const uint16_t id = uint16_t(handle & 0xFFFFu);
    if (RemoverMapRecord* found = findMapRecord(id))
        return found;
    // The hub is asked outside the record lock, which stays a leaf.
    uint16_t slot = kNoSlot;
    SmartPtr<SLAMMapListenerHub> hub = owner() != nullptr ? owner()->getMapListenerHub(id)
                                                          : SmartPtr<SLAMMapListenerHub>();
    if (hub)
    {
        slot = hub->takeProblemSlot();
        if (slot == kNoSlot)
            hub->removeListener(this);
    }
    RemoverMapRecord* record = new RemoverMapRecord;
    record->problemSlot = slot;
    KitLockGuard<KitMutex> guard(m_RecordLock);
    const uint64_t at = LowerBound(m_Records, [id](const Entry& e) { return e.mapId < id; });
    // Maps change on one thread, so no other record of the id came in
    // meanwhile; were one there, it stays the map's.
    if (at < m_Records.size() && m_Records[at].mapId == id)
    {
        delete record;
        return m_Records[at].record;
    }
    if (!m_Records.insertAt(at, Entry{id, record}))
    {
        delete record;
        return nullptr;
    }
    return record;
}

KeyframeRemovalRecord* KeyframeRemover::keyframeRecord(RemoverMapRecord& record, const Keyframe& keyframe)
{
    if (record.problemSlot >= 4)
        return nullptr;
    return record.keyframeRecords.record(keyframe.problemIndices[record.problemSlot]);
}

void KeyframeRemover::releaseRecord(RemoverMapRecord& record, Keyframe& keyframe)
{
    if (record.problemSlot >= 4)
        return;
    int32_t& index = keyframe.problemIndices[record.problemSlot];
    if (index != KeyframeRecordPool::kNone)
        record.keyframeRecords.release(index);
    index = KeyframeRecordPool::kNone;
}

void KeyframeRemover::onKeyframeAdded(SLAMMap* map, KeyframeHandle handle)
{
    if (map == nullptr)
        return;
    Keyframe* keyframe = map->findKeyframe(handle);
    if (keyframe == nullptr)
        return;
    RemoverMapRecord* record = mapRecord(map->handle());
    if (record == nullptr || record->problemSlot >= 4)
        return;
    keyframe->problemIndices[record->problemSlot] = record->keyframeRecords.take();
}

void KeyframeRemover::onKeyframeRemoved(SLAMMap* map, KeyframeHandle handle)
{
    if (map == nullptr)
        return;
    Keyframe* keyframe = map->findKeyframe(handle);
    // A map the task never met holds no records of it.
    RemoverMapRecord* record = keyframe != nullptr ? findMapRecord(map->id()) : nullptr;
    if (record != nullptr)
        releaseRecord(*record, *keyframe);
}

void KeyframeRemover::onMapDestroyed(SLAMMap* map)
{
    RemoverMapRecord* record = map != nullptr ? findMapRecord(map->id()) : nullptr;
    if (record == nullptr)
        return;
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) { releaseRecord(*record, *keyframe); });
}

int32_t KeyframeRemover::run(MapHandle handle, void* sink)
{
    // A map the store does not hold gets no record (it would hold no slot).
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    RemoverMapRecord* record = map != nullptr ? mapRecord(handle) : nullptr;
    // Without a slot the map's keyframes carry no records of the task.
    if (record == nullptr || record->problemSlot >= 4 ||
        uint64_t(map->keyframes.liveCount()) <= m_Settings->minKeyframes)
        return 0;
    record->runTime = 0;
    record->status = RemoverMapRecord::kStatusNew;
    record->keyframeRecords.forEachInUse([](KeyframeRemovalRecord& r) { r.shared = r.needed = 0; });
    auto* observer = static_cast<MapCommandObserver*>(sink);
    int32_t (KeyframeRemover::*const phases[2])(SLAMMap&, RemoverMapRecord&) = {&KeyframeRemover::markCandidates,
                                                                              &KeyframeRemover::countViews};
    for (auto phase : phases)
    {
        record->phaseStopwatch.start();
        const int32_t aborted = (this->*phase)(*map, *record);
        record->phaseStopwatch.stop();
        record->runTime += record->phaseStopwatch.elapsedSeconds();
        if (aborted != 0)
        {
            record->status = RemoverMapRecord::kStatusAborted;
            if (observer != nullptr)
                observer->reportKeyframeRemoval(record);
            return 1;
        }
    }
    record->phaseStopwatch.start();
    removeOne(*map, *record);
    record->phaseStopwatch.stop();
    record->runTime += record->phaseStopwatch.elapsedSeconds();
    record->status = RemoverMapRecord::kStatusCompleted;
    if (observer != nullptr)
        observer->reportKeyframeRemoval(record);
    ++map->info().structuralChanges;
    return 0;
}

namespace
{
constexpr uint64_t kEntriesPerLine = 64 / sizeof(KeyframeObservation);
constexpr uint64_t kListAhead = 32 * kEntriesPerLine;
}

int32_t KeyframeRemover::markCandidates(SLAMMap& map, RemoverMapRecord& record)
{
    record.keyframeRecords.forEachInUse([](KeyframeRemovalRecord& r) { r.candidate = false; });
    uint64_t newest = 0;
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        if (k->handle.id > newest)
            newest = k->handle.id;
    });
    const KeyframeRemoverSettings& s = *m_Settings;
    bool aborted = false;
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        if (aborted || (aborted = abortRequested()))
            return;
        KeyframeRemovalRecord* r = keyframeRecord(record, *k);
        // (protectedRecent + id > newest, without the sum's overflow.)
        if (r == nullptr || newest - k->handle.id < s.protectedRecent || k->observations.size() < s.minObservations)
            return;
        uint64_t weak = 0, critical = 0;
        const KeyframeObservation* entries = k->observations.data();
        const uint64_t count = k->observations.size();
        for (uint64_t i = 0; i < count; ++i)
        {
            // The list is read in order, each line asked for 32 lines
            // ahead (the points' fields mostly sit in the cache already:
            // a keyframe shares most of its points with the last one).
            if (i % kEntriesPerLine == 0)
                orvex::platform::PrefetchRead(&entries[i + kListAhead < count ? i + kListAhead : count - 1]);
            const MapPoint* point = entries[i].point;
            if (point == nullptr || point->valid == 0)
                continue;
            weak += point->activeObservations <= s.weakPointLimit;
            critical += point->activeObservations <= s.criticalPointLimit;
        }
        r->candidate = weak <= s.maxWeakPoints && critical == 0;
    });
    return aborted ? 1 : 0;
}

bool KeyframeRemover::tableKeyframes(SLAMMap& map, RemoverMapRecord& record)
{
    const uint64_t slots = map.keyframes.slotCount();
    if (!m_Keyframes.resize(slots))
        return false;
    m_KeyframeSlots = slots;
    for (uint64_t slot = 0; slot < slots; ++slot)
    {
        const Keyframe* keyframe = map.keyframes.at(slot).get();
        KeyframeViews& entry = m_Keyframes[slot];
        entry = KeyframeViews{keyframe, keyframe != nullptr ? keyframeRecord(record, *keyframe) : nullptr, 0, 0};
    }
    return true;
}

uint32_t KeyframeRemover::keyframeEntry(const Keyframe& keyframe, RemoverMapRecord& record)
{
    const uint16_t slot = keyframe.handle.slot;
    if (slot < m_KeyframeSlots && m_Keyframes[slot].keyframe == &keyframe)
        return slot;
    // A keyframe the map's table does not hold at its slot (none in a sound
    // map): its own entry, counted as the map's keyframes are.
    const KeyframeViews entry{&keyframe, keyframeRecord(record, keyframe), 0, 0};
    if (m_Keyframes.size() >= kNoEntry || !m_Keyframes.pushBack(entry))
        return kNoEntry;
    return uint32_t(m_Keyframes.size() - 1);
}

bool KeyframeRemover::growViews(uint64_t count)
{
    if (count <= m_DistanceList.size())
        return true;
    const uint64_t room = count > 2 * m_DistanceList.size() ? count : 2 * m_DistanceList.size();
    return count < 0xFFFFFFFFu && m_ViewKeyframes.resize(room) && m_DistanceList.resize(room) &&
           m_DirectionList.resize(room) && m_ViewCells.resize(room) && m_ViewBins.resize(room) && m_EntryList.resize(room);
}

void KeyframeRemover::flushCounts(uint64_t first)
{
    for (uint64_t i = first; i < m_Keyframes.size(); ++i)
    {
        KeyframeViews& entry = m_Keyframes[i];
        if (entry.record != nullptr)
        {
            entry.record->shared += entry.shared;
            entry.record->needed += entry.needed;
        }
        entry.shared = entry.needed = 0;
    }
    m_Keyframes.truncate(m_KeyframeSlots);
}

namespace
{
// The first and last lines of the point's slot array (ten slots span two).
void PrefetchSlots(const MapPoint& point)
{
    const ObservationTable& table = point.observations;
    const uint64_t slots = table.slotCount();
    if (slots > 0)
    {
        orvex::platform::PrefetchRead(&table.at(0));
        orvex::platform::PrefetchRead(&table.at(slots - 1));
    }
}

// The lines that hold the two fields the gathering reads of each
// observation (its flag and keyframe, which may lie past the line of the
// record's start, or straddle two).
void PrefetchObservations(const MapPoint& point)
{
    const ObservationTable& table = point.observations;
    const uint64_t slots = table.slotCount();
    for (uint64_t slot = 0; slot < slots; ++slot)
    {
        // (As a number: an empty slot's null has no fields to point at.)
        const uintptr_t observation = reinterpret_cast<uintptr_t>(table.at(slot));
        orvex::platform::PrefetchRead(reinterpret_cast<const void*>(observation + offsetof(Observation, active)));
        orvex::platform::PrefetchRead(reinterpret_cast<const void*>(observation + offsetof(Observation, keyframe) +
                                                                sizeof(Observation::keyframe) - 1));
    }
}

// A point's views, up to kLaneViews of them, counted in vector lanes: each
// view's key is its cell in the low byte and its bin in the high byte of a
// 16-bit lane (views 0-7 in one vector, 8-15 in another), and every view
// adds one to the byte lanes that hold its own cell or bin, so that each
// ends with the count the histogram would give that cell or bin (no chain
// of increments through memory). Lanes past the views hold 0xFF, which is
// no cell and no bin.
using Keys8 = uint16_t __attribute__((vector_size(16)));
using Bytes16 = int8_t __attribute__((vector_size(16)));
constexpr uint32_t kLaneViews = 16;

Bytes16 SameBytes(Keys8 a, Keys8 b)
{
    return reinterpret_cast<Bytes16>(reinterpret_cast<Bytes16>(a) == reinterpret_cast<Bytes16>(b));
}

// shared[i] is 0xFFFF when view i's cell count is above directionLimit and
// its bin count above distanceLimit (a limit above 126 is past any count).
void SharedLanes(const int32_t* cells, const int32_t* bins, uint32_t n, uint64_t directionLimit,
                 uint64_t distanceLimit, uint16_t* shared)
{
    // (The padding stored whole first: a loop over the lanes past the views
    // became a call to memset.)
    uint16_t keys[kLaneViews];
    const Keys8 none = Keys8{} + uint16_t(0xFFFFu);
    std::memcpy(keys, &none, sizeof(none));
    std::memcpy(keys + 8, &none, sizeof(none));
    for (uint32_t i = 0; i < n; ++i)
        keys[i] = uint16_t(uint32_t(cells[i]) | uint32_t(bins[i]) << 8);
    Keys8 first, last;
    std::memcpy(&first, keys, sizeof(first));
    std::memcpy(&last, keys + 8, sizeof(last));
    // (Subtracting a lane's all-ones match adds one.)
    Bytes16 firstCounts = {}, lastCounts = {};
    for (uint32_t j = 0; j < n; ++j)
    {
        const Keys8 key = Keys8{} + keys[j];
        firstCounts -= SameBytes(first, key);
        lastCounts -= SameBytes(last, key);
    }
    const uint16_t directionByte = uint16_t(directionLimit < 127 ? directionLimit : 127);
    const uint16_t distanceByte = uint16_t(distanceLimit < 127 ? distanceLimit : 127);
    const Bytes16 limits = reinterpret_cast<Bytes16>(Keys8{} + uint16_t(directionByte | distanceByte << 8));
    const Keys8 firstShared = reinterpret_cast<Keys8>(firstCounts > limits);
    const Keys8 lastShared = reinterpret_cast<Keys8>(lastCounts > limits);
    std::memcpy(shared, &firstShared, sizeof(firstShared));
    std::memcpy(shared + 8, &lastShared, sizeof(lastShared));
}
}

int32_t KeyframeRemover::countPoint(const MapPoint& point, RemoverMapRecord& record)
{
    if (point.valid == 0)
        return 0;
    const bool weak = point.activeObservations < m_Settings->weakPointLimit;
    // Gathering, doing no more per observation than a plain pass computing
    // the directions. Room for every slot of the point's table, so that the
    // loop below writes without checks. (A plain loop over the slots:
    // through forEach the counter and lists would live in memory.)
    const ObservationTable& observations = point.observations;
    const uint64_t slots = observations.slotCount();
    if (!growViews(slots))
        return 1;
    const Keyframe** keyframes = m_ViewKeyframes.data();
    float* distances = m_DistanceList.data();
    ViewDirection* directions = m_DirectionList.data();
    uint32_t n = 0;
    const float X[3] = {point.position[0], point.position[1], point.position[2]};
    // The slots read through a pointer of our own: the stores below might
    // otherwise be taken to change the table, which would be read again
    // for every slot.
    Observation* const* items = slots > 0 ? &observations.at(0) : nullptr;
    for (uint64_t slot = 0; slot < slots; ++slot)
    {
        const Observation* o = items[slot];
        if (o == nullptr)
            continue;
        const Keyframe* keyframe = o->keyframe.get();
        if (o->active == 0 || keyframe == nullptr)
            continue;
        keyframes[n] = keyframe;
        if (!weak)
        {
            const float* C = keyframe->pose.centre;
            const float v[3] = {C[0] - X[0], C[1] - X[1], C[2] - X[2]};
            const float d = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // A camera at the point, or a position that is not finite, has
            // no distance or direction to share.
            if (!(d > 0.0f) || !std::isfinite(d))
                continue;
            distances[n] = d;
            directions[n] = ViewDirection{{v[0] / d, v[1] / d, v[2] / d}};
        }
        ++n;
    }
    // Counting. The views' keyframe entries (a keyframe the map's table does
    // not hold at its slot, none in a sound map, gets one of its own).
    uint32_t* entries = m_EntryList.data();
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint16_t slot = keyframes[i]->handle.slot;
        entries[i] = slot < m_KeyframeSlots && m_Keyframes[slot].keyframe == keyframes[i]
                         ? slot
                         : keyframeEntry(*keyframes[i], record);
    }
    KeyframeViews* table = m_Keyframes.data();
    if (weak)
    {
        for (uint32_t i = 0; i < n; ++i)
            if (entries[i] != kNoEntry)
                ++table[entries[i]].needed;
        return 0;
    }
    int32_t* cells = m_ViewCells.data();
    ViewDirectionHistogram::cellsOf(directions, n, cells);
    const bool windowOfOne = m_Distances.firstOffset() == 0 && m_Distances.lastOffset() == 0;
    if (windowOfOne && n <= kLaneViews)
    {
        int32_t* bins = m_ViewBins.data();
        m_Distances.binsOf(distances, n, bins);
        uint16_t shared[kLaneViews];
        SharedLanes(cells, bins, n, m_Settings->directionShareLimit, m_Settings->distanceShareLimit, shared);
        for (uint32_t i = 0; i < n; ++i)
            if (entries[i] != kNoEntry)
            {
                KeyframeViews& entry = table[entries[i]];
                entry.shared += shared[i] == 0xFFFFu ? 1 : 0;
                entry.needed += shared[i] == 0xFFFFu ? 0 : 1;
            }
        return 0;
    }
    const double distanceLimit = double(m_Settings->distanceShareLimit);
    const double directionLimit = double(m_Settings->directionShareLimit);
    if (windowOfOne)
    {
        // The histograms' counts and shares in the point's own loops: a
        // window of one bin shares its bin's count (capped at 1000 as the
        // histogram's least is).
        int32_t* bins = m_ViewBins.data();
        m_Distances.binsOf(distances, n, bins);
        for (uint32_t i = 0; i < n; ++i)
        {
            ++m_CellCounts[cells[i]];
            ++m_BinCounts[bins[i]];
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            const int32_t near = m_BinCounts[bins[i]];
            const bool shared = double(float(m_CellCounts[cells[i]])) > directionLimit &&
                                double(float(near < 1000 ? near : 1000)) > distanceLimit;
            if (entries[i] != kNoEntry)
            {
                KeyframeViews& entry = table[entries[i]];
                entry.shared += shared ? 1 : 0;
                entry.needed += shared ? 0 : 1;
            }
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            m_CellCounts[cells[i]] = 0;
            m_BinCounts[bins[i]] = 0;
        }
        return 0;
    }
    m_Distances.fill(distances, n);
    m_Directions.fillCells(cells, n);
    for (uint32_t i = 0; i < n; ++i)
    {
        if (entries[i] == kNoEntry)
            continue;
        KeyframeViews& entry = table[entries[i]];
        const bool shared =
            double(m_Directions.share(i)) > directionLimit && double(m_Distances.share(i)) > distanceLimit;
        entry.shared += shared ? 1 : 0;
        entry.needed += shared ? 0 : 1;
    }
    return 0;
}

int32_t KeyframeRemover::advance(const MapPoint* arriving, RemoverMapRecord& record)
{
    // The records a point's count reads are asked for in stages as later
    // points arrive: its own first 256 bytes (the fields the gathering reads)
    // on arrival, its slot array kSlotsAt arrivals later, its observations
    // at kObservationsAt, and it is counted at kCountAt. A steady pipeline:
    // each point's work overlaps the memory the next ones wait for.
    const uint64_t at = m_Step++;
    if (arriving != nullptr)
    {
        m_Pending[at % kPending] = arriving;
        for (uint64_t offset = 0; offset < 256 && offset < sizeof(MapPoint); offset += 64)
            orvex::platform::PrefetchRead(reinterpret_cast<const char*>(arriving) + offset);
        m_Arrived = at + 1;
    }
    if (at >= kSlotsAt && at - kSlotsAt < m_Arrived)
        PrefetchSlots(*m_Pending[(at - kSlotsAt) % kPending]);
    if (at >= kObservationsAt && at - kObservationsAt < m_Arrived)
        PrefetchObservations(*m_Pending[(at - kObservationsAt) % kPending]);
    if (at < kCountAt || at - kCountAt >= m_Arrived)
        return 0;
    if (abortRequested())
        return 1;
    const uint64_t counted = at - kCountAt;
    if (countPoint(*m_Pending[counted % kPending], record) != 0)
        return 1;
    // The entries of keyframes outside the map's table are dropped now and
    // then, so that they cannot pile up.
    if (counted % kFlushEvery == kFlushEvery - 1 && m_Keyframes.size() > m_KeyframeSlots)
        flushCounts(m_KeyframeSlots);
    return 0;
}

int32_t KeyframeRemover::countViews(SLAMMap& map, RemoverMapRecord& record)
{
    m_Keyframes.truncate(0);
    m_KeyframeSlots = 0;
    m_Arrived = m_Step = 0;
    // Without the table no view can be counted; the run then ends as
    // aborted, removing nothing on counts it could not make.
    if (!tableKeyframes(map, record))
        return 1;
    int32_t aborted = 0;
    map.points.forEach([&](const SmartPtr<MapPoint>& p) {
        if (aborted == 0)
            aborted = advance(p.get(), record);
    });
    // The last points, through the pipeline's later stages. An abort leaves
    // the counts of the points before.
    for (uint64_t step = 0; step < kCountAt && aborted == 0; ++step)
        aborted = advance(nullptr, record);
    m_Arrived = m_Step = 0;
    flushCounts(0);
    return aborted;
}

bool KeyframeRemover::removeOne(SLAMMap& map, RemoverMapRecord& record)
{
    const KeyframeRemoverSettings& s = *m_Settings;
    Keyframe* best = nullptr;
    float bestScore = 65535.0f;
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        const KeyframeRemovalRecord* r = keyframeRecord(record, *k);
        if (r == nullptr || !r->candidate)
            return;
        const double n = double(k->activeObservations);
        if (!(double(r->needed) < std::floor(n * double(s.maxNeededRatio)) &&
              double(r->shared) > std::floor(n * double(s.minSharedRatio))))
            return;
        float score = float(r->needed);
        if (s.weighByTexture != 0)
            score *= k->pyramid && k->pyramid->levelCount() > 0 ? KeyframeTextureMeasure(k->pyramid->level(0)) : 0.0f;
        if (score < bestScore && k->handle.id != 0)
        {
            best = k.get();
            bestScore = score;
        }
    });
    return best != nullptr && map.keyframes.remove(best->handle);
}

KeyframeRemover* registerKeyframeRemover(SLAMMapperBackend& backend, const SLAMConfiguration& configuration)
{
    SmartPtr<KeyframeRemover> task(new KeyframeRemover(&backend.mapStore(), configuration));
    if (!backend.addHeldTask(task.get(), task.get()))
        return nullptr;
    return task.get();
}
}
