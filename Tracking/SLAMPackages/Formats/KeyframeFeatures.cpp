/*
 * Moves keyframe features between the in-memory store and the 46-byte records of a feature file.
 * For writing, groupFeaturesByKey sorts pointers to the stored features by keyframe and point,
 * then the header and each group go out through a FeatureStream. For reading, readFeatureRecords
 * fills one flat list, and attachFeatureRecords copies runs of it into the store under the
 * keyframe and point each run belongs to. The index borrows the store's features, so the store
 * must stay unchanged while the index is in use.
 */
#include "Tracking/SLAMPackages/Formats/KeyframeFeatures.h"

#include <cmath>
#include <cstring>

namespace VRIX
{
namespace
{
// 36 descriptor bytes, 4 for the inverse length and 2 for each of the three attributes.
constexpr uint64_t kRecordBytes = 46;
// Records read per call: a stream of unknown size grows the list this much
// at a time, so a count the bytes do not back costs no more than one block.
constexpr uint64_t kRecordsPerRead = 1024;

void PutU16(uint8_t* out, uint16_t v)
{
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
}
uint16_t GetU16(const uint8_t* in)
{
    return uint16_t(in[0] | (in[1] << 8));
}

// Fields are placed byte by byte at fixed offsets, so neither struct padding nor the machine's
// byte order reaches the file. Decode must mirror these offsets.
void Encode(const KeyframeFeature& feature, uint8_t out[kRecordBytes])
{
    std::memcpy(out, feature.descriptor, 36);
    uint32_t bits;
    std::memcpy(&bits, &feature.inverseLength, 4);
    for (int i = 0; i < 4; ++i)
        out[36 + i] = uint8_t(bits >> (8 * i));
    PutU16(out + 40, feature.firstAttribute);
    // The cast keeps the two's complement bits, so -1 is stored as 0xFFFF and Decode's cast back
    // restores it.
    PutU16(out + 42, static_cast<uint16_t>(ToFixedAttribute(feature.floatAttribute)));
    PutU16(out + 44, feature.secondAttribute);
}

void Decode(const uint8_t* in, FeatureRecord& record)
{
    std::memcpy(record.descriptor, in, 36);
    const uint32_t bits = uint32_t(in[36]) | (uint32_t(in[37]) << 8) | (uint32_t(in[38]) << 16) |
                          (uint32_t(in[39]) << 24);
    std::memcpy(&record.inverseLength, &bits, 4);
    record.firstAttribute = GetU16(in + 40);
    record.fixedAttribute = static_cast<int16_t>(GetU16(in + 42));
    record.secondAttribute = GetU16(in + 44);
}

// Room for n more elements, doubling (a file read or written block by
// block grows in logarithmically many steps).
template<class T>
bool ReserveDoubling(KitVector<T>& vector, uint64_t n)
{
    // With 100 elements in a full vector of 100, one more asks for 200. A request beyond twice the
    // capacity gets exactly what it needs.
    const uint64_t wanted = vector.size() + n;
    return vector.capacity() >= wanted || vector.reserve(wanted > 2 * vector.capacity() ? wanted : 2 * vector.capacity());
}

// The point table's order: id first, then slot.
bool Before(const MapPointHandle& a, const MapPointHandle& b)
{
    return a.id != b.id ? a.id < b.id : a.slot < b.slot;
}
}

bool ResizeKeyframeRecords(KitVector<KeyframeRecord>& records, uint64_t count)
{
    // Shrinking takes its own path so that it needs no new memory and cannot fail.
    if (count < records.size())
    {
        records.truncate(count);
        return true;
    }
    return records.resize(count);
}

int16_t ToFixedAttribute(float value)
{
    if (std::isnan(value))
        return 0;
    // 1.5 becomes 24576, while 2.0 gives 32768 and is held to 32767. The limits are tested before
    // the cast because converting an out-of-range double to an integer is undefined; they also
    // catch the infinities.
    const double scaled = std::trunc(double(value) * 16384.0);
    if (scaled >= 32767.0)
        return 32767;
    if (scaled <= -32768.0)
        return -32768;
    return static_cast<int16_t>(scaled);
}

MemoryFeatureStream::MemoryFeatureStream(const uint8_t* data, uint64_t size, bool sized) : sized(sized)
{
    write(data, size);
}

uint64_t MemoryFeatureStream::read(void* buffer, uint64_t size)
{
    // The position advances by at most what is left, so this subtraction does not wrap. A read
    // past the end is cut short, and at the end it answers 0.
    const uint64_t left = bytes.size() - position, n = size < left ? size : left;
    if (n != 0)
        std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    return n;
}

bool MemoryFeatureStream::write(const void* data, uint64_t size)
{
    if (size == 0)
        return true;
    if (!ReserveDoubling(bytes, size))
        return false;
    uint8_t* into = bytes.appendUninitialised(size);
    if (into == nullptr)
        return false;
    std::memcpy(into, data, size);
    return true;
}

int64_t MemoryFeatureStream::remaining()
{
    // The -1 of an unsized stream makes readFeatureRecords skip its up-front size check and find a
    // short file block by block.
    return sized ? int64_t(bytes.size() - position) : -1;
}

uint64_t KitFileFeatureStream::read(void* buffer, uint64_t size)
{
    return m_Input != nullptr ? m_Input->read(buffer, size) : 0;
}

bool KitFileFeatureStream::write(const void* data, uint64_t size)
{
    // A partial write counts as a failure.
    return m_Output != nullptr && m_Output->write(data, size) == size;
}

int64_t KitFileFeatureStream::remaining()
{
    if (m_Input == nullptr)
        return 0;
    const uint64_t size = m_Input->size(), at = m_Input->tell();
    // A position past the end, or a remainder too large for the signed result, is reported as
    // unknown rather than as a wrapped number.
    return at <= size && size - at <= uint64_t(INT64_MAX) ? int64_t(size - at) : -1;
}

uint64_t FeatureGroupList::lowerBound(uint32_t key) const
{
    // A binary search, so the groups must stay in ascending key order.
    return LowerBound(groups, [key](const FeatureGroup& g) { return g.key < key; });
}

// Does not check the order itself: pass the position lowerBound gave for the group's key, with no
// change to the list in between.
bool FeatureGroupList::insertAt(uint64_t position, const FeatureGroup& group)
{
    return groups.insertAt(position, group);
}

bool FeatureGroupList::resize(uint64_t count)
{
    return count < groups.size() ? (groups.truncate(count), true) : groups.resize(count);
}

bool FeatureGroupList::copy(const FeatureGroupList& other)
{
    return groups.assign(other.groups);
}

// Copies the pointers to the features, not the features. A failure part way leaves the groups
// already handled overwritten.
bool FeatureGroupList::assign(const FeatureGroupList& other)
{
    const uint64_t n = other.groups.size();
    if (!resize(n))
        return false;
    for (uint64_t i = 0; i < n; ++i)
    {
        FeatureGroup& mine = groups[i];
        const FeatureGroup& theirs = other.groups[i];
        mine.key = theirs.key;
        // The list's storage is kept when it holds the other's features.
        if (mine.features.capacity() < theirs.features.size())
        {
            if (!mine.features.assign(theirs.features))
                return false;
            continue;
        }
        // Emptied without giving up its room, so the appends below fit in the capacity tested
        // above.
        mine.features.truncate(0);
        for (const KeyframeFeature* feature : theirs.features)
            mine.features.pushBack(feature);
    }
    return true;
}

FeatureGroupList* FeatureGroupIndex::findOrInsert(uint16_t key)
{
    const uint64_t at = LowerBound(entries, [key](const FeatureGroupEntry& e) { return e.key < key; });
    // The search gives the first entry not below the key, which may be a larger one, so equality
    // is tested separately.
    if (at < entries.size() && entries[at].key == key)
        return &entries[at].groups;
    FeatureGroupEntry entry;
    entry.key = key;
    if (!entries.insertAt(at, entry))
        return nullptr;
    // Points into the entries themselves. A later insertion can move them, so fetch the list again
    // after each one.
    return &entries[at].groups;
}

bool writeFeatureHeader(FeatureStream* stream, uint32_t count)
{
    if (stream == nullptr)
        return false;
    // The count goes out low byte first: 300 is written as 2C 01 00 00. It must equal the number
    // of records that follow, since the reader relies on it to know how many to take.
    const uint8_t header[6] = {1, 0, uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
    return stream->write(header, sizeof(header));
}

bool writeFeatureGroup(FeatureStream* stream, const FeatureGroup& group)
{
    if (stream == nullptr)
        return false;
    uint8_t record[kRecordBytes];
    for (const KeyframeFeature* feature : group.features)
    {
        Encode(*feature, record);
        stream->write(record, sizeof(record));
    }
    return true;
}

bool groupFeaturesByKey(const KeyframeFeatureStore& store, FeatureGroupIndex& index, uint64_t& count)
{
    count = 0;
    for (const KeyframeRecord& record : store.keyframes)
        for (const KeyframeFeature& feature : record.features)
        {
            // Features not marked for the file are left out of both the groups and the count.
            if (feature.stored == 0)
                continue;
            FeatureGroupList* list = index.findOrInsert(feature.keyframe.id);
            if (list == nullptr)
                continue;
            // A feature joins its point's group if there is one; otherwise an empty group is
            // inserted at the same position, which keeps the list sorted and lets the append below
            // use the same index.
            uint64_t at = list->lowerBound(feature.groupKey);
            if (at == list->groups.size() || list->groups[at].key != feature.groupKey)
            {
                FeatureGroup group;
                group.key = feature.groupKey;
                if (!list->insertAt(at, group))
                    continue;
            }
            if (list->groups[at].features.pushBack(&feature))
                ++count;
        }
    return true;
}

bool readFeatureRecords(FeatureStream* stream, KitVector<FeatureRecord>& records)
{
    records.truncate(0);
    if (stream == nullptr)
        return false;
    uint8_t header[6];
    if (stream->read(header, 1) != 1 || stream->read(header + 1, 1) != 1 || stream->read(header + 2, 4) != 4)
        return false;
    // Widened to 64 bits before shifting, so a high top byte does not reach a sign bit and the
    // later multiplication by 46 cannot overflow even for the largest 32-bit count.
    const uint64_t count = uint64_t(header[2]) | (uint64_t(header[3]) << 8) | (uint64_t(header[4]) << 16) |
                           (uint64_t(header[5]) << 24);
    const int64_t remaining = stream->remaining();
    if (remaining >= 0)
    {
        // Known size: the records must all be there.
        if (count * kRecordBytes > uint64_t(remaining) || !records.reserve(count))
            return false;
    }
    uint8_t block[kRecordsPerRead * kRecordBytes];
    for (uint64_t done = 0; done < count;)
    {
        // 2500 records are read as 1024, 1024 and 452.
        const uint64_t n = count - done < kRecordsPerRead ? count - done : kRecordsPerRead;
        if (stream->read(block, n * kRecordBytes) != n * kRecordBytes)
        {
            records.clear();
            return false;
        }
        // Grown as read when the stream's size is unknown.
        if (!ReserveDoubling(records, n))
        {
            records.clear();
            return false;
        }
        // The new elements hold no values until the decoding loop below fills every one of them.
        FeatureRecord* into = records.appendUninitialised(n);
        if (into == nullptr)
        {
            records.clear();
            return false;
        }
        for (uint64_t i = 0; i < n; ++i)
            Decode(block + i * kRecordBytes, into[i]);
        done += n;
    }
    return true;
}

bool attachFeatureRecords(KeyframeFeatureStore& store, const KitVector<FeatureRecord>& records, uint64_t first,
                          uint64_t count, KeyframeHandle keyframe, MapPointHandle point,
                          const KitVector<FeaturePointEntry>& points)
{
    // The table must be sorted by the same order as Before, or the search can miss a point that is
    // present.
    const uint64_t at = LowerBound(points, [&](const FeaturePointEntry& e) { return Before(e.point, point); });
    if (at == points.size() || points[at].point != point)
        return false;
    // Written as a subtraction because first + count could wrap. With 10 records, a run of 3 from
    // 8 is refused since only 2 are left.
    if (first > records.size() || count > records.size() - first)
        return false;
    if (!keyframe.idValid() || keyframe.id >= store.keyframeLimit)
        return false;
    // Records are indexed by keyframe id, so a gap is filled with default ones: id 5 in an empty
    // store creates six.
    if (store.keyframes.size() <= keyframe.id && !ResizeKeyframeRecords(store.keyframes, uint64_t(keyframe.id) + 1))
        return false;
    KitVector<KeyframeFeature>& list = store.keyframes[keyframe.id].features;
    // Runs attached one by one to a keyframe: its list grows twofold.
    if (!ReserveDoubling(list, count))
        return false;
    for (uint64_t i = first; i < first + count; ++i)
    {
        const FeatureRecord& record = records[i];
        KeyframeFeature feature;
        std::memcpy(feature.descriptor, record.descriptor, 36);
        feature.inverseLength = record.inverseLength;
        feature.firstAttribute = record.firstAttribute;
        // Each 16-bit value divided by 16384 is exact in a float, so writing the feature again
        // gives the same stored number.
        feature.floatAttribute = FromFixedAttribute(record.fixedAttribute);
        feature.secondAttribute = record.secondAttribute;
        // Together with the group key below, this lets groupFeaturesByKey pick the feature up
        // again when the store is written.
        feature.stored = 1;
        feature.groupKey = point.id;
        std::memcpy(feature.pointValues, points[at].values, sizeof(feature.pointValues));
        feature.point = point;
        feature.keyframe = keyframe;
        list.pushBack(feature);
    }
    return true;
}
}
