/*
 * Keeps descriptors of map points per map entry and per keyframe, and makes them findable by
 * posting them in a search tree. Keyframe insertion describes each sighted point at several image
 * scales and stores the features in the record at the keyframe's slot. Features are posted only
 * while their entry is active: activation posts what is stored, deactivation takes it out, and
 * keyframe changes in an active entry update the tree at once. A query describes a new image's
 * corners in the same way, and a posting is led back to its feature through map handle, keyframe
 * handle and feature index. Insertion and query share image buffers without a lock here, so calls
 * must not overlap.
 */
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"

#include <algorithm>
#include <cmath>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
namespace
{
constexpr int32_t kHalf = kBlurDPatchSide / 2;  // 12

// Scales a full-size image position to a level and rounds it to the nearest pixel, accepting it
// only where a whole descriptor patch fits. With u = 101 and scale 0.5 the sum is 51.0, so X is
// 51; on a level 100 wide, X may run from 13 to 87.
bool PositionOnLevel(float u, float v, float scale, const ImageBuffer& level, int32_t& X, int32_t& Y)
{
    const double x = double(u) * scale + 0.5, y = double(v) * scale + 0.5;
    // The range test comes before the casts because converting an out-of-range double to int32_t
    // is undefined. It is written as a negated conjunction so that NaN, which fails every
    // comparison, is refused too.
    if (!(x > -1e9 && x < 1e9 && y > -1e9 && y < 1e9))
        return false;
    X = int32_t(x);
    Y = int32_t(y);
    return X > kHalf && X < level.width() - kHalf && Y > kHalf && Y < level.height() - kHalf;
}
}

// Squared Euclidean distance of the two descriptors after scaling to unit length: |a|² + |b|² -
// 2ab becomes 2 - 2cos. Equal directions give 0, orthogonal ones 2 and opposite ones 4, up to
// rounding, with no square root needed.
float BlurDDistance(const int8_t* a, float inverseNormA, const int8_t* b, float inverseNormB)
{
    int32_t dot = 0;
    for (int32_t i = 0; i < kBlurDBytes; ++i)
        dot += int32_t(a[i]) * b[i];
    return 2.0f - 2.0f * float(dot) * inverseNormA * inverseNormB;
}

bool KeyframeDatabaseEntry::anyRecordInUse() const
{
    for (const DatabaseKeyframe& r : records)
        if (r.inUse)
            return true;
    return false;
}

// Cleared before the resize so that no old record survives in the slots that are kept.
void KeyframeDatabaseEntry::resetRecords()
{
    records.clear();
    records.resize(kRecords);
}

KeyframeDatabase::KeyframeDatabase() : m_Detector(new KeyframeCornerDetector), m_Tree(new SearchTree) {}

// Entries and blur buffers are held by raw pointer and owned here, so entry pointers handed out
// end with the database.
KeyframeDatabase::~KeyframeDatabase()
{
    for (KeyframeDatabaseEntry* e : m_Entries)
        delete e;
    for (ImageBuffer* image : m_Blurred)
        delete image;
}

bool KeyframeDatabase::init()
{
    return m_Describer.buildTable() && loadSearchTree();
}

// Refused while an entry is active, because its postings live in the tree being replaced.
// Forgetting the leaves makes the next activation search the new tree for each feature.
bool KeyframeDatabase::loadSearchTree()
{
    for (const KeyframeDatabaseEntry* e : m_Entries)
        if (e->active)
            return false;
    // A loaded tree's leaves mean nothing to features posted in another.
    for (KeyframeDatabaseEntry* e : m_Entries)
        for (DatabaseKeyframe& record : e->records)
            for (DatabaseFeature& f : record.features)
                f.leaf = -1;
    return m_Tree->loadBuiltIn();
}

// Null for a handle already present or when memory for the records or the list runs out. The slot
// is the entry's index in the list, which the postings carry as a shortcut.
KeyframeDatabaseEntry* KeyframeDatabase::createEntry(MapHandle handle, uint32_t data)
{
    if (findEntry(handle) != nullptr)
        return nullptr;
    auto* entry = new KeyframeDatabaseEntry;
    entry->handle = handle;
    entry->data = data;
    entry->resetRecords();
    entry->slot = int64_t(m_Entries.size());
    if (entry->records.size() != KeyframeDatabaseEntry::kRecords || !m_Entries.pushBack(entry))
    {
        delete entry;
        return nullptr;
    }
    return entry;
}

// Takes the number after the highest handle whose upper 16 bits are zero; gaps below it are not
// filled. Handles 0, 5 and 0x10002 give 6, an empty database gives 0, and once 0xFFFF is taken the
// answer is null.
KeyframeDatabaseEntry* KeyframeDatabase::addEntryWithNewHandle(uint32_t data)
{
    int64_t highest = -1;
    for (const KeyframeDatabaseEntry* e : m_Entries)
        if ((e->handle >> 16) == 0)
            highest = std::max<int64_t>(highest, int64_t(e->handle & 0xFFFF));
    if (highest >= 0xFFFF)
        return nullptr;
    return createEntry(MapHandle(highest + 1), data);
}

KeyframeDatabaseEntry* KeyframeDatabase::findEntry(MapHandle handle)
{
    for (KeyframeDatabaseEntry* e : m_Entries)
        if (e->handle == handle)
            return e;
    return nullptr;
}

// The "no number" value never matches, so entries without a number are not found by it. If two
// entries carry the same number, the earlier in the list is returned.
KeyframeDatabaseEntry* KeyframeDatabase::findEntryByMapNumber(uint16_t number)
{
    for (KeyframeDatabaseEntry* e : m_Entries)
        if (e->mapNumber == number && number != KeyframeDatabaseEntry::kNoMapNumber)
            return e;
    return nullptr;
}

// False for an unknown handle and also when the entry is already in the wanted state, so features
// are never posted twice by repeated calls. The feature index is renewed on activation, since it
// must equal the position in the record for a posting to lead back to the feature.
bool KeyframeDatabase::setActive(MapHandle handle, bool active)
{
    KeyframeDatabaseEntry* e = findEntry(handle);
    if (e == nullptr || e->active == active)
        return false;
    for (DatabaseKeyframe& record : e->records)
        for (uint64_t i = 0; i < record.features.size(); ++i)
        {
            DatabaseFeature& f = record.features[i];
            if (active)
            {
                // Positions past the index's 16 bits are not posted.
                f.featureIndex = i <= 0x7FFF ? static_cast<int16_t>(i) : int16_t(-1);
                f.entry = e->handle;
                post(*e, f);
            }
            else
                unpost(*e, f);
        }
    e->active = active;
    return true;
}

// Puts a feature into the tree. The first time, the tree picks the leaf and the feature remembers
// it; later activations add the posting to that leaf directly, without a new search.
void KeyframeDatabase::post(const KeyframeDatabaseEntry& entry, DatabaseFeature& f)
{
    if (f.featureIndex < 0)
        return;
    SearchTreePosting posting;
    posting.keyframe = f.keyframe;
    posting.featureIndex = f.featureIndex;
    posting.map = entry.handle;
    posting.entrySlot = static_cast<int32_t>(entry.slot);
    if (f.leaf >= 0 && uint64_t(f.leaf) < m_Tree->leafCount())
    {
        // A full leaf drops the posting; the feature keeps its leaf.
        m_Tree->addPosting(uint32_t(f.leaf), posting);
        return;
    }
    // The nearest-child descent needs the tree's child blocks; without them mode 1 falls back to
    // the scored insertion.
    if (m_Search.insertionMode == 1 && m_Tree->hasChildBlocks())
        f.leaf = m_Tree->insertNearest(f.descriptor, f.inverseNorm, posting, nullptr);
    else
        f.leaf = m_Tree->insertScored(f.descriptor, f.inverseNorm, posting, nullptr, m_Search.threshold,
                                      m_Search.radiusWeight);
}

// The leaf stays in the feature, so a later activation can reuse it. The key carries no entry
// slot, because the slot may have changed since posting when an earlier entry was removed.
void KeyframeDatabase::unpost(const KeyframeDatabaseEntry& entry, const DatabaseFeature& f)
{
    if (f.leaf < 0 || f.featureIndex < 0)
        return;
    SearchTreePosting key;
    key.keyframe = f.keyframe;
    key.featureIndex = f.featureIndex;
    key.map = entry.handle;
    m_Tree->removePosting(uint32_t(f.leaf), key);
}

// Leads a posting back to its feature, or null when the entry is gone or inactive, the record now
// holds another keyframe, or the index is out of range; recordOut is then left untouched. The
// pointers go into the entry's own vectors, so they must not be kept across adding or removing
// keyframes.
const DatabaseFeature* KeyframeDatabase::postedFeature(const SearchTreePosting& posting,
                                                       const DatabaseKeyframe** recordOut)
{
    // The slot is the quick way; a removed entry moves the later ones down.
    KeyframeDatabaseEntry* e = posting.entrySlot >= 0 && uint64_t(posting.entrySlot) < m_Entries.size() &&
                                       m_Entries[uint64_t(posting.entrySlot)]->handle == posting.map
                                   ? m_Entries[uint64_t(posting.entrySlot)]
                                   : findEntry(posting.map);
    if (e == nullptr || !e->active || posting.keyframe.slot >= e->records.size() || posting.featureIndex < 0)
        return nullptr;
    const DatabaseKeyframe& record = e->records[posting.keyframe.slot];
    if (!record.inUse || record.handle != posting.keyframe || uint64_t(posting.featureIndex) >= record.features.size())
        return nullptr;
    const DatabaseFeature& f = record.features[uint64_t(posting.featureIndex)];
    if (recordOut != nullptr)
        *recordOut = &record;
    return &f;
}

bool KeyframeDatabase::isActive(MapHandle handle)
{
    KeyframeDatabaseEntry* e = findEntry(handle);
    return e != nullptr && e->active;
}

// An active entry is refused, as its postings would stay in the tree with nothing to lead to;
// deactivate it first. Later entries move down one place and get their slots renewed to match.
bool KeyframeDatabase::removeEntry(MapHandle handle)
{
    for (uint64_t i = 0; i < m_Entries.size(); ++i)
        if (m_Entries[i]->handle == handle)
        {
            if (m_Entries[i]->active)
                return false;
            delete m_Entries[i];
            m_Entries.erase(i);
            for (uint64_t j = i; j < m_Entries.size(); ++j)
                m_Entries[j]->slot = int64_t(j);
            return true;
        }
    return false;
}

// Empties the records only; handle, data, map number and description stay. As with removal, the
// entry must be inactive so that no posting outlives its feature.
bool KeyframeDatabase::clearEntry(MapHandle handle)
{
    KeyframeDatabaseEntry* e = findEntry(handle);
    if (e == nullptr || e->active)
        return false;
    e->resetRecords();
    return true;
}

uint64_t KeyframeDatabase::activeCount() const
{
    uint64_t n = 0;
    for (const KeyframeDatabaseEntry* e : m_Entries)
        n += e->active ? 1 : 0;
    return n;
}

// Returns the entry's slot, or -1 for an unknown handle. The slot is valid only until an entry
// before it is removed.
int64_t KeyframeDatabase::setMapNumber(MapHandle handle, uint16_t number)
{
    KeyframeDatabaseEntry* e = findEntry(handle);
    if (e == nullptr)
        return -1;
    e->mapNumber = number;
    return e->slot;
}

// Clears only when the entry still carries the given number, so a late call for an old number does
// not wipe a newer one.
void KeyframeDatabase::clearMapNumber(MapHandle handle, uint16_t number)
{
    KeyframeDatabaseEntry* e = findEntry(handle);
    if (e != nullptr && e->mapNumber == number)
        e->mapNumber = KeyframeDatabaseEntry::kNoMapNumber;
}

bool KeyframeDatabase::setDescription(MapHandle handle, const KitString& text)
{
    KeyframeDatabaseEntry* e = findEntry(handle);
    if (e == nullptr)
        return false;
    e->description = text;
    return true;
}

// Keeps one buffer per image size and smooths into it, so repeated frames of the same size
// allocate nothing. The result is overwritten by the next call with an image of that size and must
// be used before then. When no buffer can be made, a shared empty image is returned.
const ImageBuffer& KeyframeDatabase::blurred(const ImageBuffer& image)
{
    ImageBuffer* copy = nullptr;
    for (ImageBuffer* b : m_Blurred)
        if (b->width() == image.width() && b->height() == image.height())
            copy = b;
    if (copy == nullptr)
    {
        copy = new ImageBuffer;
        if (!copy->resize(KitSize{image.width(), image.height()}) || !m_Blurred.pushBack(copy))
        {
            delete copy;
            static const ImageBuffer kEmpty;
            return kEmpty;
        }
    }
    BlurDSmooth(image, *copy);
    return *copy;
}

bool KeyframeDatabase::describe(const ImageBuffer& image, int32_t X, int32_t Y, int8_t descriptor[kBlurDBytes],
                                float& inverseNorm, int16_t& orientation) const
{
    return m_Describer.describe(image, X, Y, descriptor, inverseNorm, orientation);
}

// Describes the keyframe's valid, finite map points at one scale and appends them to the record.
// Points without a sighting in this keyframe, too near the border or refused by the describer are
// skipped, so the feature count is often below the observation count.
void KeyframeDatabase::addFeatures(const KeyframeDatabaseEntry& entry, DatabaseKeyframe& record,
                                   const Keyframe& keyframe, const ImageBuffer& image, float scale)
{
    for (uint64_t i = 0; i < keyframe.observations.size(); ++i)
    {
        const MapPoint* point = keyframe.observations[i].point;
        if (point == nullptr || !point->valid || !std::isfinite(point->position[0]) ||
            !std::isfinite(point->position[1]) || !std::isfinite(point->position[2]))
            continue;
        const Observation* seen = const_cast<MapPoint*>(point)->findObservation(keyframe.handle);
        int32_t X = 0, Y = 0;
        if (seen == nullptr || !PositionOnLevel(seen->image[0], seen->image[1], scale, image, X, Y))
            continue;
        DatabaseFeature f;
        if (!describe(image, X, Y, f.descriptor, f.inverseNorm, f.orientation))
            continue;
        std::copy(point->position, point->position + 3, f.point);
        f.pointId = point->handle.id;
        f.keyframe = keyframe.handle;
        // Counts on across the scales, as all passes append to the same list. Index 32767 is the
        // last that fits; features after it get -1, are stored, but never posted.
        f.featureIndex = record.features.size() <= 0x7FFF ? static_cast<int16_t>(record.features.size()) : int16_t(-1);
        f.entry = entry.handle;
        f.observation = static_cast<uint32_t>(i);
        f.flag = 1;
        f.scale = scale;
        record.features.pushBack(f);
    }
}

// Fills the record at the keyframe's slot. False without a second pyramid level or a valid slot,
// when the table cannot grow, or when the record already has features: overwriting those would
// leave their postings in the tree, so the keyframe must be removed first.
bool KeyframeDatabase::addKeyframe(KeyframeDatabaseEntry& entry, const Keyframe& keyframe, bool withQuarterScale)
{
    if (keyframe.pyramid == nullptr || keyframe.pyramid->levelCount() < 2 || !keyframe.handle.slotValid())
        return false;
    // A live map grows past the table: doubled until the index fits.
    if (keyframe.handle.slot >= entry.records.size())
    {
        uint64_t size = std::max<uint64_t>(entry.records.size(), 1);
        // With 1000 records and slot 2500 the size goes to 2000, then 4000.
        while (size <= keyframe.handle.slot)
            size *= 2;
        if (!entry.records.resize(std::min<uint64_t>(size, KeyframeDatabaseEntry::kMaxRecords)))
            return false;
    }
    // The reference is taken only after the resize, which may move the records.
    DatabaseKeyframe& record = entry.records[keyframe.handle.slot];
    if (!record.features.empty())
        return false;
    record.inUse = 1;
    record.handle = keyframe.handle;
    keyframe.pose.matrix(record.pose);
    record.intrinsics[0] = keyframe.calibration.focalX;
    record.intrinsics[1] = keyframe.calibration.focalY;
    record.intrinsics[2] = keyframe.calibration.principalX;
    record.intrinsics[3] = keyframe.calibration.principalY;
    std::copy(keyframe.pose.centre, keyframe.pose.centre + 3, record.centre);
    record.hasDirection = 1;
    record.observations.clear();
    record.observations.reserve(keyframe.observations.size());
    for (const KeyframeObservation& observed : keyframe.observations)
    {
        // One record is written per observation, also for one without a point, so that a feature's
        // observation number indexes this list as well as the keyframe's own.
        KeyframeObservationRecord o;
        o.active = 0;
        if (const MapPoint* point = observed.point)
        {
            o.point[0] = point->handle.slot;
            o.point[1] = point->handle.id;
            const Observation* seen = const_cast<MapPoint*>(point)->findObservation(keyframe.handle);
            o.active = seen != nullptr ? seen->active : 0;
        }
        record.observations.pushBack(o);
    }
    // Up to one feature per observation and scale.
    const bool quarter = withQuarterScale && keyframe.pyramid->levelCount() > 2;
    // 200 observations reserve room for 600 features, or 800 with the quarter scale.
    record.features.reserve(keyframe.observations.size() * (quarter ? 4 : 3));
    // Level 0, its two-thirds copy, level 1, and level 2 when asked.
    const ImageBuffer& level0 = keyframe.pyramid->level(0);
    BlurDTwoThirds(level0, m_Scratch);
    const ImageBuffer* images[4] = {&level0, &m_Scratch, &keyframe.pyramid->level(1),
                                    keyframe.pyramid->levelCount() > 2 ? &keyframe.pyramid->level(2) : nullptr};
    const float scales[4] = {1.0f, 2.0f / 3.0f, 0.5f, 0.25f};
    for (int32_t pass = 0; pass < 4; ++pass)
    {
        if (images[pass] == nullptr || (pass == 3 && !withQuarterScale) || images[pass]->width() <= 0)
            continue;
        // Each pass is finished with its blurred image before the next one asks for another, which
        // may reuse the same buffer.
        const ImageBuffer& image = blurred(*images[pass]);
        addFeatures(entry, record, keyframe, image, scales[pass]);
    }
    // An inactive entry's features wait in the record until activation posts them.
    if (entry.active)
        for (DatabaseFeature& f : record.features)
            post(entry, f);
    return true;
}

// The whole handle is compared, not just the slot, so an outdated handle cannot remove a keyframe
// that has since taken the slot.
bool KeyframeDatabase::removeKeyframe(KeyframeDatabaseEntry& entry, KeyframeHandle keyframe)
{
    if (keyframe.slot >= entry.records.size())
        return false;
    DatabaseKeyframe& record = entry.records[keyframe.slot];
    if (!record.inUse || record.handle != keyframe)
        return false;
    // The postings must go before the record is reset, since their leaves and indices are read
    // from its features.
    if (entry.active)
        for (const DatabaseFeature& f : record.features)
            unpost(entry, f);
    record = DatabaseKeyframe();
    return true;
}

// Detects corners once and describes each of them on several levels, appending to what the caller
// already has in the list. False for too few levels or a failed detection; true even when no
// corner could be described.
bool KeyframeDatabase::query(const ImagePyramid& pyramid, const CameraCalibration& calibration,
                             KitVector<BlurDFeature>& out, bool withQuarterScale)
{
    if (pyramid.levelCount() < 2)
        return false;
    ExtractionTimings timings = {};
    if (!m_Detector->detect(pyramid, timings))
        return false;
    const KitVector<Vec2>& corners = m_Detector->keypoints();
    // Up to one feature per corner and level.
    const int32_t first = withQuarterScale && pyramid.levelCount() > 2 ? 2 : 1;
    out.reserve(std::min<uint64_t>(kMaxQueries, out.size() + corners.size() * uint64_t(first + 1)));
    // Runs from the coarsest level to the finest, so when the limit is reached it is finer-level
    // features that are left out. Features already in the list count towards the limit.
    for (int32_t level = first; level >= 0; --level)
    {
        const ImageBuffer& image = blurred(pyramid.level(level));
        const float scale = 1.0f / float(1 << level);
        for (const Vec2& corner : corners)
        {
            if (out.size() >= kMaxQueries)
                return true;
            int32_t X = 0, Y = 0;
            if (!PositionOnLevel(corner.x, corner.y, scale, image, X, Y))
                continue;
            BlurDFeature f;
            if (!describe(image, X, Y, f.descriptor, f.inverseNorm, f.orientation))
                continue;
            // The position stays in full-size pixels whatever the level; the scale tells where it
            // was described.
            f.x = corner.x;
            f.y = corner.y;
            // Pixel to normalised camera coordinates, then undistorted: with principal x 320 and
            // focal length 500, x = 420 gives 0.2 before the distortion is removed.
            const Vec2 n = calibration.undistort({(corner.x - calibration.principalX) * calibration.invFocalX,
                                                  (corner.y - calibration.principalY) * calibration.invFocalY});
            f.nx = n.x;
            f.ny = n.y;
            f.index = int64_t(out.size());
            f.scale = scale;
            out.pushBack(f);
        }
    }
    return true;
}
}
