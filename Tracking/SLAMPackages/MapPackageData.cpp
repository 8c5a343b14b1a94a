/*
 * Turns an opened package archive into a SLAM map, a relocalisation database entry, or both. The
 * archive class hands out entries by name; the parsed "map.json" is held once and walked by two
 * readers, one filling the map and one filling the entry with features taken in runs from
 * "kf.feat". Both readers take keyframes and points before sightings, since a sighting is joined
 * to them by id. The entry points at the end turn a failed allocation into false, and whatever was
 * filled before a failure stays in the caller's map or entry.
 */
#include "Tracking/SLAMPackages/MapPackageData.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <tinyxml.h>

#include "Tracking/Base/KitChars.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMPackages/Formats/KeyframeFeatures.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/Services/JsonAnswers.h"
#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"

namespace VRIX
{
namespace
{
// ---- the description's values, each read as the JSON type the writer
// gives it: anything else (or nothing) reads as zero, false or empty.

const json_value* Member(const json_value* object, const char* name)
{
    // Null passes through, so calls can be chained: a missing parent makes its children missing
    // too, and no step needs its own check.
    return object != nullptr ? JsonMember(*object, name) : nullptr;
}

uint64_t Length(const json_value* array)
{
    // A missing list counts as an empty one, so a loop over it does not run.
    return array != nullptr && array->type == json_array ? array->u.array.length : 0;
}

const json_value* Element(const json_value* array, uint64_t index)
{
    // The bound comes from Length, so the array part of the union is touched only when the value
    // is an array.
    return index < Length(array) ? array->u.array.values[index] : nullptr;
}

int64_t Int(const json_value* value)
{
    // The type must match exactly: a calibration id written as 2.0 is a real and reads as 0.
    return value != nullptr && value->type == json_integer ? static_cast<int64_t>(value->u.integer) : 0;
}

double Real(const json_value* value)
{
    // A number written without a fraction or exponent is an integer to the parser, so [1, 2.5, 0]
    // reads as 0, 2.5, 0.
    return value != nullptr && value->type == json_double ? value->u.dbl : 0.0;
}

bool Bool(const json_value* value)
{
    return value != nullptr && value->type == json_boolean && value->u.boolean != 0;
}

// A real as a float: beyond its range the nearest finite end (the double
// cannot be narrowed there), NaN as 0.
float Float(double value)
{
    // Tested before the clamp, whose comparisons are all false for NaN and would let it through.
    if (std::isnan(value))
        return 0.0f;
    // 1e300 and infinity both become FLT_MAX.
    return static_cast<float>(std::clamp(value, -double(FLT_MAX), double(FLT_MAX)));
}

float RealAt(const json_value* array, uint64_t index)
{
    // An index past the end gives 0, so short arrays are padded with zeros.
    return Float(Real(Element(array, index)));
}

// The low 32 or 16 bits of an integer (ids are written unsigned).
uint32_t Low32(int64_t value)
{
    // Both -1 and 4294967295 give 0xFFFFFFFF, so an id survives whichever sign it was written
    // with.
    return static_cast<uint32_t>(static_cast<uint64_t>(value));
}
uint16_t Low16(int64_t value)
{
    // 65541 becomes 5, and -1 becomes 0xFFFF, the id the readers below treat as no keyframe.
    return static_cast<uint16_t>(static_cast<uint64_t>(value));
}

// Room for n more elements, growing twofold (features appended run by run
// to one record would otherwise copy the record's list at every run).
template<class T>
bool Grow(KitVector<T>& vector, uint64_t n)
{
    // Only room is made; the size stays as it is. A full list of 100 asked for 3 more reserves
    // 200, not 103.
    const uint64_t wanted = vector.size() + n;
    return vector.capacity() >= wanted || vector.reserve(std::max(wanted, 2 * vector.capacity()));
}

// A stream over bytes it does not own, its size known (the feature file read
// whole from its archive).
class BytesFeatureStream final : public FeatureStream
{
public:
    // The bytes must outlive the stream.
    BytesFeatureStream(const uint8_t* bytes, uint64_t size) : m_Bytes(bytes), m_Size(size) {}
    uint64_t read(void* buffer, uint64_t size) override
    {
        // The position never passes the size, so the subtraction cannot wrap. A read near the end
        // is short, and one at the end gives 0.
        const uint64_t n = std::min(size, m_Size - m_Position);
        if (n != 0)
            std::memcpy(buffer, m_Bytes + m_Position, n);
        m_Position += n;
        return n;
    }
    bool write(const void*, uint64_t) override { return false; }
    int64_t remaining() override { return int64_t(m_Size - m_Position); }

private:
    const uint8_t* m_Bytes;
    uint64_t m_Size;
    uint64_t m_Position = 0;
};

// "map.json" parsed, and the parts of its first map definition.
struct Description
{
    // The pointers below lead into this tree, so they hold only as long as the description does.
    ParsedJson parsed;
    // Size of the text; the record reader derives from it how many records the file may ask for.
    uint64_t bytes = 0;
    const json_value* definition = nullptr;
    const json_value* calibrations = nullptr;
    const json_value* keyframes = nullptr;
    const json_value* points = nullptr;
    const json_value* observations = nullptr;
    bool done = false;

    // Once: the readers of one load share the parse.
    bool read(PackageArchive& archive, const MapPackageLimits& limits)
    {
        // Set only after a full success, so a failed read is tried again by the next caller.
        if (done)
            return true;
        const SmartPtr<KitMemoryBuffer> text = archive.readWhole("map.json", limits.maxEntryBytes);
        if (!text)
            return false;
        bytes = text->size();
        // The parse tree of a written description takes a few times its
        // text; a denser text is refused rather than grown without bound.
        const uint64_t memory = 16 * bytes + (uint64_t(1) << 20);
        // A text of 2 MiB may take 33 MiB of tree at most.
        if (!ParseJsonText(reinterpret_cast<const char*>(text->data()), bytes, memory, parsed))
            return false;
        // Only the first definition is used. If there is none, the lists stay null and the
        // description reads as an empty map, not as a failure.
        definition = Element(Member(parsed.root, "MapDefinition"), 0);
        calibrations = Member(definition, "calibrations");
        keyframes = Member(definition, "keyframes");
        points = Member(definition, "mapPoints");
        observations = Member(definition, "pointObservations");
        done = true;
        return true;
    }
};

// A calibration element's camera model (missing coefficients zero).
void CalibrationOf(const json_value* element, CameraCalibration& out)
{
    // Size is read as integers and the other members as reals, so each must be written in that
    // form or it reads as 0.
    const json_value* size = Member(element, "size");
    const json_value* focal = Member(element, "focalLength");
    const json_value* centre = Member(element, "center");
    const json_value* distortion = Member(element, "distortion");
    float coefficients[8];
    for (uint64_t i = 0; i < 8; ++i)
        coefficients[i] = RealAt(distortion, i);
    // Reset first, so nothing of the caller's earlier camera remains beneath the new parameters.
    out = CameraCalibration();
    out.setParameters({float(Int(Element(size, 0))), float(Int(Element(size, 1)))},
                      {RealAt(focal, 0), RealAt(focal, 1)}, {RealAt(centre, 0), RealAt(centre, 1)}, coefficients);
}

// A keyframe element's world-to-camera pose from its translation and
// rotation vector.
void PoseOf(const json_value* keyframe, float pose[12])
{
    // Six values: translation first, then the rotation vector. The result is laid out the other
    // way round, with the rotation row by row in pose[0..8] and the translation in pose[9..11].
    const json_value* values = Member(keyframe, "pose");
    const float vector[3] = {RealAt(values, 3), RealAt(values, 4), RealAt(values, 5)};
    RotationFromAxisAngle(vector, pose);
    for (uint64_t i = 0; i < 3; ++i)
        pose[9 + i] = RealAt(values, i);
}

const json_value* FirstFrame(const json_value* keyframe)
{
    // Further frames of a keyframe are not looked at.
    return Element(Member(keyframe, "frameData"), 0);
}

int64_t CalibrationValue(const json_value* keyframe)
{
    // Read as a position in the calibration list by the map reader, and as a position or an id by
    // the record reader, depending on its rule. A missing value reads as 0.
    return Int(Element(Member(FirstFrame(keyframe), "calibrationIds"), 0));
}

// The image entries a keyframe may name: JPEG, PNG and PGM by extension.
bool ImageName(const json_value* name)
{
    if (name == nullptr || name->type != json_string)
        return false;
    const char* text = name->u.string.ptr;
    // Later calls take the name as a zero-ended string and would otherwise see a shorter name than
    // the file gives.
    if (std::strlen(text) != name->u.string.length)
        return false;  // a zero inside the name
    // The last dot decides, so "a.png.txt" is refused and "a.txt.png" is taken.
    const char* dot = std::strrchr(text, '.');
    return dot != nullptr && (StringEqualsIgnoreCase(dot + 1, "jpg") || StringEqualsIgnoreCase(dot + 1, "jpeg") ||
                              StringEqualsIgnoreCase(dot + 1, "png") || StringEqualsIgnoreCase(dot + 1, "pgm"));
}

// The normal statuses a point keeps; any other reads as 0.
int32_t KeptStatus(int64_t status)
{
    return (status == 0 || status == 1 || status == 2 || status == 5 || status == 7 || status == 10)
               ? static_cast<int32_t>(status)
               : 0;
}

// Fills a map from the description. It holds references only, so everything passed in must outlive
// it, and it serves one load because its totals are never reset. After a false the map may be
// partly filled.
struct MapReader
{
    PackageArchive& archive;
    const CameraCalibration& defaultCamera;
    const MapPackageLimits& limits;
    int32_t pointWord;
    SLAMMap& map;
    Description& description;
    // Summed over all keyframe images of the load, so the pixel limit bounds the load as a whole
    // and not one image.
    uint64_t decodedPixels = 0;
    // Starts at -1 so that a map without keyframes gets 0 as its next id.
    int32_t largestKeyframeId = -1;

    bool read()
    {
        if (!description.read(archive, limits))
            return false;
        const json_value* definition = description.definition;
        // Counts are compared with the limits before the map is reset, so an oversized description
        // leaves the map untouched.
        const uint64_t keyframes = Length(description.keyframes), points = Length(description.points);
        if (keyframes > limits.maxKeyframes || points > limits.maxPoints ||
            Length(description.observations) > limits.maxObservations)
            return false;
        // Checked in 64 bits before it is narrowed: 2147483648 is refused here, where a cast would
        // make it negative. A missing revision reads as 0.
        const int64_t revision = Int(Member(definition, "revision"));
        if (revision < 0 || revision > INT32_MAX ||
            !SLAMMap::resetForLoad(&map, int32_t(revision), 0, int64_t(points), int32_t(keyframes),
                                   Float(Real(Member(definition, "scaleFactor")))))
            return false;
        // One bad element ends the load; none is skipped.
        for (uint64_t i = 0; i < keyframes; ++i)
            if (!keyframe(Element(description.keyframes, i)))
                return false;
        for (uint64_t i = 0; i < points; ++i)
            if (!point(Element(description.points, i)))
                return false;
        // Needs both lists complete, as a sighting of an unknown point or keyframe refuses the
        // file.
        for (uint64_t i = 0; i < Length(description.observations); ++i)
            if (!observation(Element(description.observations, i)))
                return false;
        // A sighting counts as a view direction, which moves a status of 0
        // to 2: the statuses are the file's, given last.
        for (uint64_t i = 0; i < points; ++i)
        {
            const json_value* element = Element(description.points, i);
            const SmartPtr<MapPoint>& p = map.points.findMapPoint(MapPointHandle::idOnly(Low32(Int(Member(element, "id")))));
            if (p)
                p->status.store(KeptStatus(Int(Member(element, "normalStatus"))), std::memory_order_relaxed);
        }
        KeyframeTable& table = map.keyframes;
        // Ids 0, 3 and 7 give 8 as the next one, so a keyframe added later cannot collide with a
        // loaded one.
        table.setNextId(largestKeyframeId + 1);
        table.setGroup(table.maxGroup());
        // Taken after the sightings, because outliers among them have been switched off by then
        // and must not be in the count. The counters below wait for the same reason.
        map.points.forEach([](const SmartPtr<MapPoint>& p) { p->activeObservationsAtLoad = p->activeObservations; });
        table.recount();
        SLAMMap::refreshLoadCounters(&map);
        return true;
    }

    bool keyframe(const json_value* element)
    {
        // Two ids that differ only above 16 bits become the same id, and the second is refused
        // further down.
        const uint16_t id = Low16(Int(Member(element, "id")));
        const json_value* frame = FirstFrame(element);
        ImagePyramid pyramid(4);
        // An inactive keyframe is added without an image and its file name is not looked at. An
        // active one whose image cannot be read fails the load.
        const bool active = Bool(Member(element, "isActive"));
        if (active && !image(Member(frame, "filename"), pyramid))
            return false;
        // With two calibrations, 0 and 1 pick from the list, while 2 or -1 fall back to the
        // caller's camera. A keyframe that names none reads as 0 and gets the first.
        const int64_t position = CalibrationValue(element);
        CameraCalibration camera;
        if (position >= 0 && uint64_t(position) < Length(description.calibrations))
            CalibrationOf(Element(description.calibrations, uint64_t(position)), camera);
        else
            camera = defaultCamera;
        float pose[12];
        PoseOf(element, pose);
        // The group goes into the high half of the last argument, with 1 in the low half: group 2
        // gives 0x200000001.
        const uint64_t group = uint32_t(static_cast<int32_t>(Int(Member(element, "keyframeGroup"))));
        SmartPtr<Keyframe> keyframe =
            map.keyframes.createAndAdd(active ? &pyramid : nullptr, nullptr, nullptr, nullptr, camera, pose, id, nullptr,
                                       KitTimestamp::fromSeconds(Real(Member(frame, "timeStamp"))), group << 32 | 1);
        // The table refuses a repeated id and the all-ones one.
        if (!keyframe || map.findKeyframe(KeyframeHandle::idOnly(id)) != keyframe.get())
            return false;
        keyframe->flags |= Keyframe::kFlagLoaded;
        largestKeyframeId = std::max<int32_t>(largestKeyframeId, id);
        return true;
    }

    bool image(const json_value* name, ImagePyramid& pyramid)
    {
        if (!ImageName(name))
            return false;
        // Opened by name inside the archive; this function must destroy the file itself.
        KitInputFile* file = archive.open(name->u.string.ptr);
        if (file == nullptr)
            return false;
        ImageBuffer grey;
        const bool read = readImageLumaFile(*file, grey, limits.maxKeyframeImageSide);
        // Destroyed before the result is looked at, so a failed decode does not leak it.
        KitInputFile::destroy(file);
        if (!read)
            return false;
        // Widened before multiplying, so large sides cannot overflow. The pyramid is built only
        // while the running total is within the limit.
        decodedPixels += uint64_t(grey.width()) * uint64_t(grey.height());
        return decodedPixels <= limits.maxKeyframePixels && pyramid.build(grey, true, 16);
    }

    bool point(const json_value* element)
    {
        const uint32_t id = Low32(Int(Member(element, "id")));
        // A missing flag reads as false, so such a point counts as an inlier.
        const uint8_t inlier = Bool(Member(element, "isOutlier")) ? 0 : 1;
        SmartPtr<MapPoint> p = map.points.createPointWithId(id, pointWord, inlier, 1);
        if (!p)
            return false;
        const json_value* position = Member(element, "position");
        const json_value* normal = Member(element, "normal");
        const json_value* average = Member(element, "oriHistAvg");
        // All zeros stands for no average, whether the member is missing or written as zeros.
        float direction[3];
        for (uint64_t i = 0; i < 3; ++i)
        {
            p->position[i] = RealAt(position, i);
            p->normal[i] = RealAt(normal, i);
            direction[i] = RealAt(average, i);
        }
        // The orientation average seeds the normal bins; a point written
        // without one has none to seed.
        if (direction[0] != 0.0f || direction[1] != 0.0f || direction[2] != 0.0f)
            p->addViewDirection(direction);
        // Added last, once its position, normal and bins are filled. The status is still to come:
        // read() sets it after the sightings.
        return map.points.addPoint(p);
    }

    bool observation(const json_value* element)
    {
        // A missing id reads as 0 and so means keyframe 0; only 0xFFFF means none.
        const uint16_t keyframeId = Low16(Int(Member(element, "keyframeId")));
        // Filed under the invalid id: a sighting of no keyframe.
        if (keyframeId == 0xFFFF)
            return true;
        // Looked up in the map itself, so points and keyframes must have been added before.
        MapPoint* p = map.points.findMapPoint(MapPointHandle::idOnly(Low32(Int(Member(element, "mapPtId"))))).get();
        Keyframe* keyframe = map.findKeyframe(KeyframeHandle::idOnly(keyframeId));
        if (p == nullptr || keyframe == nullptr)
            return false;
        const json_value* pixel = Member(element, "posPixel");
        const float image[2] = {RealAt(pixel, 0), RealAt(pixel, 1)};
        const CameraCalibration& camera = keyframe->calibration;
        // From pixels to the plane at depth 1: x = 420 with principal point 320 and focal length
        // 500 gives 0.2. Distortion is not removed here.
        const float normalised[2] = {(image[0] - camera.principalX) / camera.focalX,
                                     (image[1] - camera.principalY) / camera.focalY};
        const ObservationHandle handle =
            p->addObservation(keyframe, image, normalised, Float(Real(Member(element, "invDepth"))));
        // A point's sighting ids are 16-bit: a file naming more than a point
        // holds is refused.
        if (!handle.idValid())
            return false;
        // The link runs both ways. If the keyframe cannot take its half, the point's half is
        // removed again, so neither side refers to a sighting the other lacks.
        if (!keyframe->addObservationEntry(p, handle))
        {
            p->removeObservation(handle);
            return false;
        }
        // Counted as active first; an outlier is then switched off through its point.
        ++keyframe->activeObservations;
        if (Bool(Member(element, "isOutlier")))
            p->setObservationActive(handle, false);
        return true;
    }
};

// Fills a relocalisation entry from the same description. It is more lenient than the map reader
// about sightings, skipping those whose point is unknown, but stricter about cameras, having no
// default to fall back on. After a false the entry may be partly filled.
struct RecordReader
{
    PackageArchive& archive;
    const MapPackageLimits& limits;
    CalibrationRule rule;
    KeyframeDatabaseEntry& entry;
    Description& description;
    // Records reach at most this count (the ids below it).
    uint64_t recordLimit = 0;
    // Filled only when calibrations are looked up by id.
    std::map<int64_t, const json_value*> calibrationsById;
    // Kept in file order, because sightings name their features by position in this list.
    KitVector<FeatureRecord> features;
    // Sorted by id and free of duplicates once readPoints has run; findPoint relies on both.
    KitVector<FeaturePointEntry> points;
    // Features handed out so far, over all sightings.
    uint64_t attached = 0;

    bool read()
    {
        if (!description.read(archive, limits))
            return false;
        // A missing reference point reads as (0, 0, 0).
        const json_value* reference = Member(description.definition, "referencePoint");
        for (uint64_t i = 0; i < 3; ++i)
            entry.centroid[i] = RealAt(reference, i);
        // Every record costs room whether or not the file fills it: the
        // records beyond those the entry has are paid for by the text.
        recordLimit = std::min<uint64_t>(0xFFFF, std::max<uint64_t>(entry.records.size(),
                                                                    description.bytes / limits.descriptionBytesPerRecord));
        if (Length(description.points) > limits.maxPoints ||
            Length(description.observations) > limits.maxObservations)
            return false;
        if (rule == CalibrationRule::ById)
            for (uint64_t i = 0; i < Length(description.calibrations); ++i)
            {
                const json_value* element = Element(description.calibrations, i);
                // If two calibrations share an id, the later one wins.
                calibrationsById[Int(Member(element, "id"))] = element;
            }
        for (uint64_t i = 0; i < Length(description.keyframes); ++i)
            if (!keyframe(Element(description.keyframes, i)))
                return false;
        // Required even when no sighting uses a feature: a package without it fails here.
        const SmartPtr<KitMemoryBuffer> file = archive.readWhole("kf.feat", limits.maxEntryBytes);
        if (!file)
            return false;
        // The stream reads straight from this buffer, which therefore stays alive until the
        // records are parsed.
        BytesFeatureStream stream(file->data(), file->size());
        if (!readFeatureRecords(&stream, features))
            return false;
        // Must come before the sightings, which look their points up in the sorted list.
        readPoints();
        for (uint64_t i = 0; i < Length(description.observations); ++i)
            if (!observation(Element(description.observations, i)))
                return false;
        return true;
    }

    // Makes records[id] exist, since a record's index is its keyframe id. The list may move when
    // it grows, so a reference to a record must be taken after this call, not before.
    bool cover(uint16_t id)
    {
        // If the limit came out as 1000, id 999 is accepted and id 1000 refused before any room is
        // made for it.
        if (id == 0xFFFF || id >= recordLimit)
            return false;
        if (entry.records.size() > id)
            return true;
        // Ids rising one by one would otherwise copy every record at each.
        const uint64_t wanted = uint64_t(id) + 1;
        // With 4 records and id 9, six are added; those for ids 4 to 8 are merely default-made.
        return Grow(entry.records, wanted - entry.records.size()) && entry.records.resize(wanted);
    }

    const json_value* calibration(int64_t value)
    {
        if (rule == CalibrationRule::ById)
        {
            const auto found = calibrationsById.find(value);
            return found != calibrationsById.end() ? found->second : nullptr;
        }
        // A negative position is refused before the cast, which would turn it into a huge index.
        return value >= 0 ? Element(description.calibrations, uint64_t(value)) : nullptr;
    }

    bool keyframe(const json_value* element)
    {
        const uint16_t id = Low16(Int(Member(element, "id")));
        const json_value* camera = calibration(CalibrationValue(element));
        // A keyframe without a known calibration refuses the file, as its intrinsics would be
        // unknown.
        if (camera == nullptr || !cover(id))
            return false;
        // A repeated id writes over the earlier pose and intrinsics; the last one stays.
        DatabaseKeyframe& record = entry.records[id];
        record.inUse = 1;
        record.handle = KeyframeHandle{id, id};
        PoseOf(element, record.pose);
        const json_value* focal = Member(camera, "focalLength");
        const json_value* centre = Member(camera, "center");
        // Order: focal lengths x and y, then the centre x and y.
        const float intrinsics[4] = {RealAt(focal, 0), RealAt(focal, 1), RealAt(centre, 0), RealAt(centre, 1)};
        std::memcpy(record.intrinsics, intrinsics, sizeof(intrinsics));
        // The camera centre -R^T t.
        const float* R = record.pose;
        const float* t = record.pose + 9;
        // Walks down column c of the row-ordered rotation, which is row c of its transpose. With
        // no rotation and t = (1, 2, 3) the centre is (-1, -2, -3).
        for (int32_t c = 0; c < 3; ++c)
            record.centre[c] = -(R[c] * t[0] + R[3 + c] * t[1] + R[6 + c] * t[2]);
        record.hasDirection = 1;
        return true;
    }

    // The points with a position and a normal, by id; the first of an id
    // stays. Sorted once: ids inserted one by one in falling order would
    // shift the whole list at every insertion.
    void readPoints()
    {
        for (uint64_t i = 0; i < Length(description.points); ++i)
        {
            const json_value* element = Element(description.points, i);
            const json_value* position = Member(element, "position");
            const json_value* normal = Member(element, "normal");
            // Exactly three values each, or the point is left out, and its sightings are passed
            // over later. The map reader would take the missing values as zeros instead.
            if (Length(position) != 3 || Length(normal) != 3)
                continue;
            const uint32_t id = Low32(Int(Member(element, "id")));
            FeaturePointEntry e{MapPointHandle{id, id}, {}};
            for (uint64_t k = 0; k < 3; ++k)
            {
                const float p = RealAt(position, k), n = RealAt(normal, k);
                // Copied as raw bytes, so the slots hold the floats' bit patterns: position in
                // slots 0 to 2, normal in 3 to 5.
                std::memcpy(&e.values[k], &p, 4);
                std::memcpy(&e.values[3 + k], &n, 4);
            }
            // Thrown because this function returns nothing; the entry points below catch it and
            // answer false.
            if (!points.pushBack(e))
                throw std::bad_alloc();
        }
        // The sort must be stable: equal ids keep their file order, and that is what lets the
        // first of them win.
        std::stable_sort(points.begin(), points.end(),
                         [](const FeaturePointEntry& a, const FeaturePointEntry& b) { return a.point.id < b.point.id; });
        // Packs the list in place: ids 3, 3, 5, 7, 7 become 3, 5, 7 and kept ends at 3. It never
        // runs ahead of i, so no unread point is overwritten.
        uint64_t kept = 0;
        for (uint64_t i = 0; i < points.size(); ++i)
            if (kept == 0 || points[kept - 1].point.id != points[i].point.id)
                points[kept++] = points[i];
        points.truncate(kept);
        // One past the largest id, so 7 gives 8. An empty list gives 1, and so does a largest id
        // of 0xFFFFFFFF, where adding one would wrap to 0.
        entry.nextPointId = kept != 0 && points[kept - 1].point.id < 0xFFFFFFFFu ? points[kept - 1].point.id + 1 : 1;
    }

    const FeaturePointEntry* findPoint(uint32_t id) const
    {
        // A binary search: finds the first id not below the wanted one, which may be a larger id
        // or the end, hence the check that follows.
        const uint64_t at = LowerBound(points, [id](const FeaturePointEntry& e) { return e.point.id < id; });
        return at < points.size() && points[at].point.id == id ? &points[at] : nullptr;
    }

    bool observation(const json_value* element)
    {
        const FeaturePointEntry* p = findPoint(Low32(Int(Member(element, "mapPtId"))));
        const uint16_t keyframeId = Low16(Int(Member(element, "keyframeId")));
        // Passed over rather than refused, since readPoints may have left the point out on
        // purpose.
        if (p == nullptr || keyframeId == 0xFFFF)
            return true;
        const json_value* reference = Member(element, "descriptorRef");
        // A first position and a length; if missing, both are 0 and the sighting is skipped. With
        // 100 features, [90, 10] passes and [90, 11] does not. The checks subtract instead of
        // adding, so a huge count cannot wrap round them.
        const int64_t first = Int(Element(reference, 0)), count = Int(Element(reference, 1));
        // A run past the feature file refuses it; so does naming a record
        // more often than the file has records (a written file names each
        // once).
        if (first < 0 || count < 0 || uint64_t(first) > features.size() ||
            uint64_t(count) > features.size() - uint64_t(first) || uint64_t(count) > features.size() - attached)
            return false;
        // A sighting without features adds nothing to search.
        if (count == 0)
            return true;
        if (!cover(keyframeId))
            return false;
        // Taken only after cover, which may have moved the records.
        DatabaseKeyframe& record = entry.records[keyframeId];
        KeyframeObservationRecord seen;
        seen.point[0] = seen.point[1] = p->point.id;
        // Read before the push, so it is the index the new sighting is about to get.
        const uint32_t observationIndex = uint32_t(record.observations.size());
        // Room for the whole run is reserved here, so the pushes in the loop below need no further
        // memory.
        if (!record.observations.pushBack(seen) || !Grow(record.features, uint64_t(count)))
            throw std::bad_alloc();
        for (uint64_t i = uint64_t(first); i < uint64_t(first + count); ++i)
        {
            const FeatureRecord& r = features[i];
            DatabaseFeature f;
            std::memcpy(f.descriptor, r.descriptor, sizeof(f.descriptor));
            f.inverseNorm = r.inverseLength;
            // Position and normal are copied into every feature, so a match can be used without
            // looking the point up.
            std::memcpy(f.point, p->values, sizeof(f.point));
            f.pointId = p->point.id;
            f.orientation = static_cast<int16_t>(r.firstAttribute);
            f.keyframe = KeyframeHandle{keyframeId, keyframeId};
            f.featureIndex = -1;
            // The entry must already have its handle when it is read, as every feature stores a
            // copy.
            f.entry = entry.handle;
            f.observation = observationIndex;
            f.flag = 1;
            f.scale = FromFixedAttribute(r.fixedAttribute);
            record.features.pushBack(f);
        }
        // Summed over all sightings, this keeps overlapping runs from multiplying a small feature
        // file into a huge entry.
        attached += uint64_t(count);
        return true;
    }
};
}

PackageArchive::PackageArchive() : m_Zip(new ZipStorage()) {}

PackageArchive::~PackageArchive() = default;

bool PackageArchive::mountFile(const StoragePath& path)
{
    if (!StorageManager::instance().fileExists(path) || !m_Zip->mountArchive(path, ZipStorage::kMountReadOnly))
        return false;
    // Remembered only once the mount has worked; entryCount depends on it.
    m_File.reset(new StoragePath(path));
    return true;
}

PackageDescription::~PackageDescription()
{
    // The set and target pointers lead into this document and end with it.
    DeleteXmlDocument(&m_Document);
}

bool PackageDescription::read(PackageArchive& archive, uint64_t limit)
{
    const SmartPtr<KitMemoryBuffer> info = archive.readWhole("target.info", limit);
    // A missing or oversized entry gives no document, and so the same false as text that does not
    // parse.
    m_Document = info ? LoadXmlFromBuffer(info) : nullptr;
    if (m_Document == nullptr)
        return false;
    // True means only that the XML was parsed. Set and target stay null when their elements are
    // absent, so callers must test them.
    const TiXmlElement* root = m_Document->FirstChildElement("VRIXInfo");
    set = root != nullptr ? root->FirstChildElement("TargetSet") : nullptr;
    target = set != nullptr ? set->FirstChildElement("ObjectTarget") : nullptr;
    return true;
}

uint64_t PackageArchive::entryCount()
{
    // Answers 0 for an archive mounted from bytes, which has no path to list by.
    return m_File ? m_Zip->entryNames(*m_File).size() : 0;
}

bool PackageArchive::mountBytes(KitMemoryBuffer* bytes, uint64_t length, bool verified)
{
    // The archive may be shorter than its buffer, never longer; only the first length bytes are
    // mounted.
    if (bytes == nullptr || length > bytes->size())
        return false;
    const uint32_t flags =
        ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen | (verified ? ZipStorage::kMountVerified : 0);
    return m_Zip->mountArchiveFile(new KitMemoryFile(bytes, length), flags);
}

void PackageArchive::unmount()
{
    m_File.reset();
    // A fresh storage replaces the old one, so the same object can mount another archive
    // afterwards.
    m_Zip.reset(new ZipStorage());
}

KitInputFile* PackageArchive::open(const char* name)
{
    // The caller must give the file back through KitInputFile::destroy; null means it could not be
    // opened.
    return m_Zip->openFile(StoragePath(name, kStorageFull), 0);
}

SmartPtr<KitMemoryBuffer> PackageArchive::readWhole(const char* name, uint64_t limit)
{
    KitInputFile* file = open(name);
    if (file == nullptr)
        return {};
    // Compared with the limit before anything is allocated, so an entry that claims a huge size
    // costs no memory.
    const uint64_t size = file->size();
    SmartPtr<KitMemoryBuffer> buffer;
    if (size <= limit)
    {
        buffer = new KitMemoryBuffer(size, 16);
        uint64_t total = 0;
        while (buffer && total < size)
        {
            // A buffer that did not get its full size reads nothing and is dropped below like a
            // failed read.
            const uint64_t got = buffer->size() == size ? file->read(buffer->data() + total, size - total) : 0;
            // A file that ends early, or reports more than was asked for, drops the whole buffer,
            // so a partial entry is never returned. An entry of size 0 skips the loop and gives an
            // empty buffer, not null.
            if (got == 0 || got > size - total)
                buffer.reset();
            else
                total += got;
        }
    }
    // Reached on every path once the file is open, including the oversized one.
    KitInputFile::destroy(file);
    return buffer;
}

bool ReadPackageMap(PackageArchive& archive, const CameraCalibration& defaultCamera, const MapPackageLimits& limits,
                    int32_t pointWord, SLAMMap& map)
{
    try
    {
        Description description;
        MapReader reader{archive, defaultCamera, limits, pointWord, map, description};
        return reader.read();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool ReadPackageRecords(PackageArchive& archive, const MapPackageLimits& limits, CalibrationRule rule,
                        KeyframeDatabaseEntry& entry)
{
    try
    {
        // Parsed for this call alone; use the combined function below to read map and records from
        // one parse.
        Description description;
        RecordReader reader{archive, limits, rule, entry, description};
        return reader.read();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool ReadPackageMapAndRecords(PackageArchive& archive, const CameraCalibration& defaultCamera,
                              const MapPackageLimits& limits, int32_t pointWord, SLAMMap& map, CalibrationRule rule,
                              const PackageRecordsSink& records)
{
    try
    {
        Description description;
        MapReader reader{archive, defaultCamera, limits, pointWord, map, description};
        if (!reader.read())
            return false;
        // The sink decides where the entry lives and when to fill it, but must call the reader
        // before returning, as it refers to locals here. Running out of memory passes through the
        // sink as an exception to the catch below.
        if (records)
            records([&](KeyframeDatabaseEntry& entry) {
                RecordReader recordReader{archive, limits, rule, entry, description};
                return recordReader.read();
            });
        // True speaks for the map alone: a failed record read is told only to the sink.
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

KeyframeDatabaseEntry* AddPackageEntry(KeyframeDatabase& database, const MapHandle* requested, const char* name,
                                       MapHandle* made)
{
    MapHandle handle = 0;
    if (requested != nullptr)
        handle = *requested;
    else
    {
        // Only handles whose high half is 0 count. With 0x00000003 and 0x00010009 present the
        // largest is 3 and the new number 4; an empty database gives 1.
        uint32_t largest = 0;
        for (uint64_t i = 0; i < database.entryCount(); ++i)
        {
            const MapHandle h = database.entryAt(i)->handle;
            if ((h >> 16) == 0)
                largest = std::max<uint32_t>(largest, h & 0xFFFFu);
        }
        // One more would wrap to 0 in 16 bits.
        if (largest >= 0xFFFF)
            return nullptr;
        handle = MakeMapHandle(uint16_t(largest + 1), 0);
    }
    KeyframeDatabaseEntry* entry = database.createEntry(handle, 0);
    // Nothing has been written to made at this point, so on failure the caller's handle keeps its
    // old value.
    if (entry == nullptr)
        return nullptr;
    entry->name = name != nullptr ? name : "";
    if (made != nullptr)
        *made = entry->handle;
    return entry;
}
}
