#pragma once
// The stored keyframe features of a map package: the feature store (one
// record per keyframe id with its features, handle, pose and camera), the
// feature file "kf.feat" (a 6-byte header, then 46-byte records: a
// 36-byte descriptor, its inverse length, two 16-bit attributes around a
// float attribute in 2.14 fixed point, little-endian) and the two-level
// index that groups features by keyframe id and map point before they are
// written, so that each point's sighting names one run of records.
//
// Feature files are outside data: the record count is held to the bytes the
// stream still has, runs of records named by the map description are
// checked against what was read, and keyframe ids beyond the store's limit
// are refused.
#include <cstdint>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
struct KeyframeFeature
{
    int8_t descriptor[36] = {};
    float inverseLength = 0;
    uint16_t firstAttribute = 0;
    float floatAttribute = 0;
    uint16_t secondAttribute = 0;
    // Written to the package's feature file.
    uint8_t stored = 0;
    // The group within the keyframe's: the observed point's id.
    uint32_t groupKey = 0;
    uint32_t pointValues[6] = {};
    MapPointHandle point;
    KeyframeHandle keyframe;
};

struct KeyframeRecord
{
    KitVector<KeyframeFeature> features;
    KeyframeHandle keyframe;
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
    uint8_t flag = 0;
    CameraCalibration camera;
};

// Exactly count records: new ones default, the first ones kept; shrinking
// only lowers the count. False (nothing changed) when room cannot be had.
bool ResizeKeyframeRecords(KitVector<KeyframeRecord>& records, uint64_t count);

// The map's stored features by keyframe id.
struct KeyframeFeatureStore
{
    KitVector<KeyframeRecord> keyframes;
    // Keyframe ids at or above it are refused (each id below it costs a
    // record of its own); the package reader sets its keyframe count.
    uint32_t keyframeLimit = 0xFFFF;
};

// One record of a feature file, its pieces as they are stored.
struct FeatureRecord
{
    int8_t descriptor[36];
    float inverseLength;
    uint16_t firstAttribute;
    int16_t fixedAttribute;  // the float attribute times 16384
    uint16_t secondAttribute;
};

// The 2.14 fixed point of the float attribute: truncated toward zero and
// held to -2 ... 2 - 2^-14 (NaN as 0).
int16_t ToFixedAttribute(float value);
inline float FromFixedAttribute(int16_t value)
{
    return static_cast<float>(value) / 16384.0f;
}

// A stream of the feature helpers: reads answer the bytes read, writes
// whether all were taken; remaining is the bytes still to be read, or -1
// when the stream does not know.
class FeatureStream
{
public:
    virtual ~FeatureStream() = default;
    virtual uint64_t read(void* buffer, uint64_t size) = 0;
    virtual bool write(const void* data, uint64_t size) = 0;
    virtual int64_t remaining() { return -1; }
};

// Bytes in memory (an archive member read whole): reads go from the start,
// writes append; its size is known unless it is made unsized.
class MemoryFeatureStream : public FeatureStream
{
public:
    MemoryFeatureStream() = default;
    MemoryFeatureStream(const uint8_t* data, uint64_t size, bool sized = true);
    uint64_t read(void* buffer, uint64_t size) override;
    bool write(const void* data, uint64_t size) override;
    int64_t remaining() override;

    KitVector<uint8_t> bytes;
    uint64_t position = 0;
    bool sized = true;
};

// Over a kit file (an archive member, a file): reads from the input,
// writes to the output, either may be null.
class KitFileFeatureStream : public FeatureStream
{
public:
    KitFileFeatureStream(KitInputFile* input, KitOutputFile* output) : m_Input(input), m_Output(output) {}
    uint64_t read(void* buffer, uint64_t size) override;
    bool write(const void* data, uint64_t size) override;
    int64_t remaining() override;

private:
    KitInputFile* m_Input;
    KitOutputFile* m_Output;
};

// A map point's entry of the package's point table, sorted by id, then
// slot.
struct FeaturePointEntry
{
    MapPointHandle point;
    uint32_t values[6];
};

// The features of one map point in one keyframe, in the order grouped.
struct FeatureGroup
{
    uint32_t key = 0;
    KitVector<const KeyframeFeature*> features;
};

class FeatureGroupList
{
public:
    // The first group whose key is not below the key.
    uint64_t lowerBound(uint32_t key) const;
    // A full list grows by 16 groups.
    bool insertAt(uint64_t position, const FeatureGroup& group);
    // resize keeps the first groups; copy and assign copy deeply (assign
    // reuses a feature list whose room suffices).
    bool resize(uint64_t count);
    bool copy(const FeatureGroupList& other);
    bool assign(const FeatureGroupList& other);

    KitVector<FeatureGroup> groups;
};

struct FeatureGroupEntry
{
    uint16_t key = 0;
    FeatureGroupList groups;
};

class FeatureGroupIndex
{
public:
    // The group list of the key, a new empty one inserted at its sorted
    // place when absent (a full index grows by 16 entries); null when it
    // cannot grow.
    FeatureGroupList* findOrInsert(uint16_t key);

    KitVector<FeatureGroupEntry> entries;
};

bool writeFeatureHeader(FeatureStream* stream, uint32_t count);
// The group's features as records, in order.
bool writeFeatureGroup(FeatureStream* stream, const FeatureGroup& group);
// Every stored feature of the store into the index by keyframe id, then
// point (its group key); count is the features grouped.
bool groupFeaturesByKey(const KeyframeFeatureStore& store, FeatureGroupIndex& index, uint64_t& count);
// A whole feature file; false (records emptied) for one that ends early or
// claims more records than its bytes hold.
bool readFeatureRecords(FeatureStream* stream, KitVector<FeatureRecord>& records);
// Records first ... first + count - 1 as the features of the point (found
// in the sorted point table) seen by the keyframe; false, nothing added,
// when the point is not in the table, the run is not within the records or
// the keyframe id is invalid or beyond the store's limit.
bool attachFeatureRecords(KeyframeFeatureStore& store, const KitVector<FeatureRecord>& records, uint64_t first,
                          uint64_t count, KeyframeHandle keyframe, MapPointHandle point,
                          const KitVector<FeaturePointEntry>& points);
}
