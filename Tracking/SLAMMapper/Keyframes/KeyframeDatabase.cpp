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
constexpr int32_t kGrid = 17;
constexpr int32_t kCells = 6;
// Ring weights W(along, across) of the orientation, along 1..4, across 0..4.
constexpr int32_t kRingWeight[4][5] = {{0, 0, 14, 10, 7}, {32, 28, 22, 17, 0}, {32, 30, 26, 0, 0}, {32, 31, 0, 0, 0}};

constexpr int32_t RingWeight(int32_t along, int32_t across)
{
    return along >= 1 && along <= 4 && across <= 4 ? kRingWeight[along - 1][across] : 0;
}

// The signed ring weights of GX and GY at each offset of the 9 x 9
// neighbourhood (row dy + 4, column dx + 4).
struct RingTables
{
    int32_t x[9][9];
    int32_t y[9][9];
};

constexpr RingTables MakeRingTables()
{
    RingTables t{};
    for (int32_t dy = -4; dy <= 4; ++dy)
        for (int32_t dx = -4; dx <= 4; ++dx)
        {
            const int32_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
            t.x[dy + 4][dx + 4] = dx == 0 ? 0 : (dx > 0 ? 1 : -1) * RingWeight(ax, ay);
            t.y[dy + 4][dx + 4] = dy == 0 ? 0 : (dy > 0 ? 1 : -1) * RingWeight(ay, ax);
        }
    return t;
}
constexpr RingTables kRing = MakeRingTables();

// The samples' 6 x 6 cell sums less their mean, scaled to signed bytes:
// 0 with the squared norm on success, 1 for samples without contrast.
int32_t DescribeSamples(const int32_t samples[kBlurDSamples], int8_t out[kBlurDBytes], int32_t& squaredNorm)
{
    // Cell c spans grid rows (and columns) c x 17 / 6 to (c + 1) x 17 / 6:
    // every sample lies in one cell, so one pass sums the cells and the total.
    constexpr int32_t kEdges[kCells + 1] = {0, kGrid / kCells, 2 * kGrid / kCells, 3 * kGrid / kCells,
                                            4 * kGrid / kCells, 5 * kGrid / kCells, kGrid};
    int64_t sums[kBlurDBytes] = {};
    int64_t total = 0;
    for (int32_t cy = 0; cy < kCells; ++cy)
        for (int32_t y = kEdges[cy]; y < kEdges[cy + 1]; ++y)
        {
            const int32_t* row = samples + y * kGrid;
            for (int32_t cx = 0; cx < kCells; ++cx)
            {
                int32_t part = 0;
                for (int32_t x = kEdges[cx]; x < kEdges[cx + 1]; ++x)
                    part += row[x];
                sums[cy * kCells + cx] += part;
                total += part;
            }
        }
    int32_t values[kBlurDBytes];
    int32_t largest = 0;
    for (int32_t cy = 0; cy < kCells; ++cy)
        for (int32_t cx = 0; cx < kCells; ++cx)
        {
            const int64_t area = int64_t(kEdges[cy + 1] - kEdges[cy]) * (kEdges[cx + 1] - kEdges[cx]);
            const int32_t v = int32_t((sums[cy * kCells + cx] * kBlurDSamples - total * area) / kBlurDSamples);
            values[cy * kCells + cx] = v;
            largest = std::max(largest, std::abs(v));
        }
    if (largest == 0)
        return 1;
    squaredNorm = 0;
    for (int32_t i = 0; i < kBlurDBytes; ++i)
    {
        out[i] = static_cast<int8_t>(std::lround(127.0 * values[i] / largest));
        squaredNorm += int32_t(out[i]) * out[i];
    }
    return squaredNorm > 0 ? 0 : 1;
}

// 3 x 3 binomial filter, the border rows and columns copied.
void Blur3x3(const ImageBuffer& src, ImageBuffer& dst)
{
    const int32_t w = src.width(), h = src.height();
    for (int32_t y = 0; y < h; ++y)
    {
        const uint8_t* r1 = src.row(y);
        uint8_t* out = dst.row(y);
        if (y == 0 || y == h - 1 || w < 3)
        {
            std::copy(r1, r1 + w, out);
            continue;
        }
        const uint8_t* r0 = src.row(y - 1);
        const uint8_t* r2 = src.row(y + 1);
        out[0] = r1[0];
        out[w - 1] = r1[w - 1];
        for (int32_t x = 1; x < w - 1; ++x)
        {
            const int32_t s = r0[x - 1] + 2 * r0[x] + r0[x + 1] + 2 * (r1[x - 1] + 2 * r1[x] + r1[x + 1]) + r2[x - 1] +
                              2 * r2[x] + r2[x + 1];
            out[x] = static_cast<uint8_t>((s + 8) >> 4);
        }
    }
}

// The two-thirds copy: each 3 x 3 block gives 2 x 2 pixels weighted 9, 3,
// 3, 1 towards its corners; blocks start before size - 2.
void TwoThirds(const ImageBuffer& src, ImageBuffer& dst)
{
    const int32_t w = int32_t(float(src.width()) * 0.6666667f), h = int32_t(float(src.height()) * 0.6666667f);
    if (w <= 0 || h <= 0 || !dst.resize(KitSize{w, h}))
    {
        dst.resize(KitSize{0, 0});
        return;
    }
    for (int32_t r = 0, y = 0; r < src.height() - 2 && y < h; r += 3, y += 2)
    {
        const uint8_t* a0 = src.row(r);
        const uint8_t* a1 = src.row(r + 1);
        const uint8_t* a2 = src.row(r + 2);
        uint8_t* d0 = dst.row(y);
        uint8_t* d1 = y + 1 < h ? dst.row(y + 1) : nullptr;
        for (int32_t c = 0, x = 0; c < src.width() - 2 && x < w; c += 3, x += 2)
        {
            d0[x] = uint8_t((9 * a0[c] + 3 * a0[c + 1] + 3 * a1[c] + a1[c + 1]) >> 4);
            if (x + 1 < w)
                d0[x + 1] = uint8_t((3 * a0[c + 1] + 9 * a0[c + 2] + a1[c + 1] + 3 * a1[c + 2]) >> 4);
            if (d1 == nullptr)
                continue;
            d1[x] = uint8_t((3 * a1[c] + a1[c + 1] + 9 * a2[c] + 3 * a2[c + 1]) >> 4);
            if (x + 1 < w)
                d1[x + 1] = uint8_t((a1[c + 1] + 3 * a1[c + 2] + 3 * a2[c + 1] + 9 * a2[c + 2]) >> 4);
        }
    }
}

bool PositionOnLevel(float u, float v, float scale, const ImageBuffer& level, int32_t& X, int32_t& Y)
{
    const double x = double(u) * scale + 0.5, y = double(v) * scale + 0.5;
    if (!(x > -1e9 && x < 1e9 && y > -1e9 && y < 1e9))
        return false;
    X = int32_t(x);
    Y = int32_t(y);
    return X > kHalf && X < level.width() - kHalf && Y > kHalf && Y < level.height() - kHalf;
}
}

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

void KeyframeDatabaseEntry::resetRecords()
{
    records.clear();
    records.resize(kRecords);
}

KeyframeDatabase::KeyframeDatabase() : m_Detector(new KeyframeCornerDetector), m_Tree(new SearchTree) {}

KeyframeDatabase::~KeyframeDatabase()
{
    for (KeyframeDatabaseEntry* e : m_Entries)
        delete e;
    for (ImageBuffer* image : m_Blurred)
        delete image;
}

bool KeyframeDatabase::init()
{
    return buildTable() && loadSearchTree();
}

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

bool KeyframeDatabase::buildTable()
{
    m_Table.clear();
    if (!m_Table.resize(uint64_t(256) * kBlurDSamples))
        return false;
    for (int32_t i = 0; i < 256; ++i)
    {
        const double a = double(float(i) * 4.0f * 0.006135742f);
        const int64_t c = std::llround(std::cos(a) * 65536.0), s = std::llround(std::sin(a) * 65536.0);
        int64_t rowX = 12 * 65536 - 8 * c + 8 * s, rowY = 12 * 65536 - 8 * c - 8 * s;
        for (int32_t j = 0; j < kGrid; ++j)
        {
            int64_t x = rowX, y = rowY;
            for (int32_t k = 0; k < kGrid; ++k)
            {
                SampleEntry& e = m_Table[uint64_t(i) * kBlurDSamples + j * kGrid + k];
                e.offset = static_cast<int16_t>((y >> 16) * kBlurDPatchSide + (x >> 16));
                e.fx = static_cast<uint8_t>((x >> 8) & 0xFF);
                e.fy = static_cast<uint8_t>((y >> 8) & 0xFF);
                x += c;
                y += s;
            }
            rowX -= s;
            rowY += c;
        }
    }
    return true;
}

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

KeyframeDatabaseEntry* KeyframeDatabase::findEntryByMapNumber(uint16_t number)
{
    for (KeyframeDatabaseEntry* e : m_Entries)
        if (e->mapNumber == number && number != KeyframeDatabaseEntry::kNoMapNumber)
            return e;
    return nullptr;
}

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
    if (m_Search.insertionMode == 1 && m_Tree->hasChildBlocks())
        f.leaf = m_Tree->insertNearest(f.descriptor, f.inverseNorm, posting, nullptr);
    else
        f.leaf = m_Tree->insertScored(f.descriptor, f.inverseNorm, posting, nullptr, m_Search.threshold,
                                      m_Search.radiusWeight);
}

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

int64_t KeyframeDatabase::setMapNumber(MapHandle handle, uint16_t number)
{
    KeyframeDatabaseEntry* e = findEntry(handle);
    if (e == nullptr)
        return -1;
    e->mapNumber = number;
    return e->slot;
}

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
    Blur3x3(image, *copy);
    return *copy;
}

int32_t KeyframeDatabase::tableAngle(int32_t orientation)
{
    int32_t angle = ((orientation > 0 ? 1024 : 0) - orientation + 2) / 4;
    if (angle > 255)
        angle -= 256;
    return angle;
}

bool KeyframeDatabase::patchOrientation(const uint8_t* patch, int16_t& orientation)
{
    // At most 81 x 32 x 255 per sum: 32 bits hold them, 64 their squares.
    int32_t sx = 0, sy = 0;
    for (int32_t dy = 0; dy < 9; ++dy)
    {
        const uint8_t* row = patch + (kHalf - 4 + dy) * kBlurDPatchSide + kHalf - 4;
        for (int32_t dx = 0; dx < 9; ++dx)
        {
            sx += kRing.x[dy][dx] * row[dx];
            sy += kRing.y[dy][dx] * row[dx];
        }
    }
    const int64_t gx = sx, gy = sy;
    if (gx * gx + gy * gy < 9000000)
        return false;
    int32_t r = int32_t(std::atan2(-double(gy), double(gx)) * 162.97946);
    if (r < 0)
        r += 1024;
    orientation = static_cast<int16_t>(std::min(r, 1023));
    return true;
}

bool KeyframeDatabase::describe(const ImageBuffer& image, int32_t X, int32_t Y, int8_t descriptor[kBlurDBytes],
                                float& inverseNorm, int16_t& orientation) const
{
    if (m_Table.empty() || X <= kHalf || Y <= kHalf || X >= image.width() - kHalf || Y >= image.height() - kHalf)
        return false;
    uint8_t patch[kBlurDPatchSide * kBlurDPatchSide + 32] = {};
    for (int32_t r = 0; r < kBlurDPatchSide; ++r)
        std::copy(image.row(Y - kHalf + r) + X - kHalf, image.row(Y - kHalf + r) + X + kHalf + 1,
                  patch + r * kBlurDPatchSide);
    if (!patchOrientation(patch, orientation))
        return false;
    const SampleEntry* table = m_Table.data() + uint64_t(tableAngle(orientation)) * kBlurDSamples;
    int32_t samples[kBlurDSamples];
    int32_t i = 0;
    for (; i < kBlurDSamples; ++i)
    {
        const SampleEntry& e = table[i];
        const uint8_t* p = patch + e.offset;
        const int32_t top = p[0] + (((p[1] - p[0]) * e.fx) >> 8);
        const int32_t bottom = p[25] + (((p[26] - p[25]) * e.fx) >> 8);
        samples[i] = top + (((bottom - top) * e.fy) >> 8);
    }
    int32_t norm = 0;
    if (DescribeSamples(samples, descriptor, norm) != 0)
        return false;
    inverseNorm = 1.0f / std::sqrt(float(norm));
    return true;
}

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
        f.featureIndex = record.features.size() <= 0x7FFF ? static_cast<int16_t>(record.features.size()) : int16_t(-1);
        f.entry = entry.handle;
        f.observation = static_cast<uint32_t>(i);
        f.flag = 1;
        f.scale = scale;
        record.features.pushBack(f);
    }
}

bool KeyframeDatabase::addKeyframe(KeyframeDatabaseEntry& entry, const Keyframe& keyframe, bool withQuarterScale)
{
    if (keyframe.pyramid == nullptr || keyframe.pyramid->levelCount() < 2 || !keyframe.handle.slotValid())
        return false;
    // A live map grows past the table: doubled until the index fits.
    if (keyframe.handle.slot >= entry.records.size())
    {
        uint64_t size = std::max<uint64_t>(entry.records.size(), 1);
        while (size <= keyframe.handle.slot)
            size *= 2;
        if (!entry.records.resize(std::min<uint64_t>(size, KeyframeDatabaseEntry::kMaxRecords)))
            return false;
    }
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
    record.features.reserve(keyframe.observations.size() * (quarter ? 4 : 3));
    // Level 0, its two-thirds copy, level 1, and level 2 when asked.
    const ImageBuffer& level0 = keyframe.pyramid->level(0);
    TwoThirds(level0, m_Scratch);
    const ImageBuffer* images[4] = {&level0, &m_Scratch, &keyframe.pyramid->level(1),
                                    keyframe.pyramid->levelCount() > 2 ? &keyframe.pyramid->level(2) : nullptr};
    const float scales[4] = {1.0f, 2.0f / 3.0f, 0.5f, 0.25f};
    for (int32_t pass = 0; pass < 4; ++pass)
    {
        if (images[pass] == nullptr || (pass == 3 && !withQuarterScale) || images[pass]->width() <= 0)
            continue;
        const ImageBuffer& image = blurred(*images[pass]);
        addFeatures(entry, record, keyframe, image, scales[pass]);
    }
    if (entry.active)
        for (DatabaseFeature& f : record.features)
            post(entry, f);
    return true;
}

bool KeyframeDatabase::removeKeyframe(KeyframeDatabaseEntry& entry, KeyframeHandle keyframe)
{
    if (keyframe.slot >= entry.records.size())
        return false;
    DatabaseKeyframe& record = entry.records[keyframe.slot];
    if (!record.inUse || record.handle != keyframe)
        return false;
    if (entry.active)
        for (const DatabaseFeature& f : record.features)
            unpost(entry, f);
    record = DatabaseKeyframe();
    return true;
}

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
            f.x = corner.x;
            f.y = corner.y;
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
