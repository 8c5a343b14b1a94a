/*
 * Loads a map from an XML description and a keyword text file, and writes a readable dump of a
 * map. load finds the folder and data file name, then passes the lines through LineReader and
 * SplitFields to Reader, which acts on the first field. Reader gathers header values and
 * calibrations, and the first point, keyframe or observation record uses the header values to
 * reset the map once, so header lines must come earlier; points and keyframes must likewise
 * precede the observations that name them. finish settles the tables' counters after the last
 * line. The dump uses none of this state.
 */
#include "Tracking/SLAMPackages/Formats/SLAMMapTextFormat.h"

#include <tinyxml.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMPackages/Formats/MapContainers.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"

namespace VRIX
{
namespace
{
constexpr int kLineCapacity = 256;  // a line is read 255 characters at a time
constexpr int kMaxFields = 256;

// The data file's lines as a 256-byte line reader sees them: at most 255
// characters, the rest of a longer line read as a line of its own.
class LineReader
{
public:
    explicit LineReader(KitInputFile& file) : m_File(file) {}

    // The next piece (zero-terminated), false at the end of the file.
    bool next(char (&line)[kLineCapacity])
    {
        int length = 0;
        while (length < kLineCapacity - 1)
        {
            // Running out of data ends the piece but keeps what was gathered, so a last line
            // without a newline is still returned.
            if (m_Position == m_Filled && !fill())
                break;
            const char c = m_Buffer[m_Position++];
            line[length++] = c;
            if (c == '\n')
                break;
        }
        line[length] = '\0';
        // Even a blank line has its newline in the piece, so a length of 0 can only mean that no
        // data was left.
        return length > 0;
    }

private:
    bool fill()
    {
        m_Filled = m_File.read(m_Buffer, sizeof(m_Buffer));
        m_Position = 0;
        return m_Filled > 0 && m_Filled <= sizeof(m_Buffer);
    }

    KitInputFile& m_File;
    char m_Buffer[65536];
    uint64_t m_Position = 0;
    uint64_t m_Filled = 0;
};

// Splits a line in place: a run of commas, then of spaces, before each
// field; a field ends at a space or comma, which goes with it.
int SplitFields(char* line, char* fields[kMaxFields])
{
    // Cutting at the first carriage return or newline handles both line endings and keeps them out
    // of the last field.
    for (char* p = line; *p != '\0'; ++p)
        if (*p == '\r' || *p == '\n')
        {
            *p = '\0';
            break;
        }
    int count = 0;
    char* p = line;
    // A 255-character piece holds at most 128 fields, as each but the last needs a separator, so
    // lines from LineReader stay below this limit.
    while (count < kMaxFields)
    {
        // The order matters: "1, 2" gives two fields, but a comma after a run of spaces starts an
        // empty one, so "a  ,b" with two spaces gives "a", "" and "b".
        while (*p == ',')
            ++p;
        while (*p == ' ')
            ++p;
        if (*p == '\0')
            break;
        fields[count++] = p;
        while (*p != '\0' && *p != ' ' && *p != ',')
            ++p;
        if (*p == '\0')
            break;
        *p++ = '\0';
    }
    return count;
}

// As C's atoi reads, saturating where it would overflow.
int32_t ReadInt(const char* text)
{
    errno = 0;
    // strtoll itself saturates at the ends of long long, so the two comparisons also cover digits
    // too many for 64 bits. "3000000000" gives 2147483647, "3.7" gives 3 and text without a number
    // gives 0.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// As C's atof reads, taken to a float: beyond its range the nearest finite
// end, and no number (NaN included) 0.
float ReadReal(const char* text)
{
    // Overflow comes back from strtod as an infinity, which the range tests below turn into the
    // finite end, so callers get neither an infinity nor NaN.
    const double value = std::strtod(text, nullptr);
    if (std::isnan(value))
        return 0.0f;
    if (value > FLT_MAX)
        return FLT_MAX;
    if (value < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(value);
}

// A bare file name: no separator, not "." or "..", not empty.
bool BareName(const char* name)
{
    // Both separators are refused on every platform, so a name joined to the folder cannot lead
    // out of it.
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr;
}

// The state of one load. It holds references to the format, map and default camera, so it must not
// outlive the call to load. The record handlers skip a line with too few fields and report failure
// only for conditions that must end the whole load.
struct Reader
{
    SLAMMapTextFormat& format;
    SLAMMap& map;
    const CameraCalibration& defaultCamera;
    std::string folder;  // ends with its separator
    uint64_t fileSize = 0;

    int32_t revision = 0;
    float scale = 1.0f;
    int32_t extraPoints = 0;
    int32_t depthAttributes = 0;
    int32_t storedCount = 0;
    int32_t keyframeCount = 0;
    bool resetDone = false;
    int32_t largestKeyframeId = -1;
    uint64_t decodedPixels = 0;
    CalibrationTable calibrations;

    void resetOnce()
    {
        if (resetDone)
            return;
        // The extra points are empty entries: a count beyond the data's
        // bytes is no map's, and is held to it.
        const int64_t cap = fileSize < uint64_t(INT32_MAX) ? int64_t(fileSize) : int64_t(INT32_MAX);
        // For a data file of 5000 bytes, a claimed 1000000 extra points become 5000; a smaller or
        // negative count passes unchanged.
        const int32_t extra = extraPoints > cap ? int32_t(cap) : extraPoints;
        // The flag takes the call's result, so after a false the next record that needs the map
        // tries the reset again.
        resetDone = SLAMMap::resetForLoad(&map, revision, extra, storedCount, keyframeCount, scale);
    }

    // false ends the load.
    bool line(int n, char* f[])
    {
        // The caller passes at least two fields, which is why f[1] is read below without a check;
        // keywords that need more test n themselves.
        const char* keyword = f[0];
        if (std::strcmp(keyword, "MapRevision") == 0)
            revision = ReadInt(f[1]);
        else if (std::strcmp(keyword, "MapScale") == 0)
            scale = ReadReal(f[1]);
        else if (std::strcmp(keyword, "MapPointsInfo") == 0)
        {
            // A shorter line leaves the three values as they were, rather than setting only some
            // of them.
            if (n >= 4)
            {
                extraPoints = ReadInt(f[1]);
                depthAttributes = ReadInt(f[2]);
                storedCount = ReadInt(f[3]);
            }
        }
        else if (std::strcmp(keyword, "KeyframesInfo") == 0)
            keyframeCount = ReadInt(f[1]);
        else if (std::strcmp(keyword, "KeyframeCalibration") == 0)
            calibration(n, f);
        else if (std::strcmp(keyword, "MapPoint") == 0)
            point(n, f);
        else if (std::strcmp(keyword, "Keyframe") == 0)
            return keyframe(n, f);
        else if (std::strcmp(keyword, "Observation") == 0)
            return observation(n, f);
        else if (std::strcmp(keyword, "MapLine") == 0)
            mapLine(n, f);
        else if (std::strcmp(keyword, "LineSegment") == 0)
            segment(n, f);
        else if (std::strcmp(keyword, "MapLineObs") == 0)
            return lineObservation(n, f);
        // Unrecognised keywords also end here, so they are ignored and do not fail the load.
        return true;
    }

    void calibration(int n, char* f[])
    {
        if (n < 8)
            return;
        float coefficients[8] = {};
        // Only 5 or 8 coefficients are accepted, from lines of 13 or 16 fields. With another
        // count, such as 14, all eight stay zero.
        if (n == 13 || n == 16)
            for (int k = 0; k < n - 8; ++k)
                coefficients[k] = ReadReal(f[8 + k]);
        // The id is cut to 16 bits just as keyframe does with its own, so both lines arrive at the
        // same key: 65537 becomes 1 in each.
        CameraCalibration* record = calibrations.findOrInsert(static_cast<uint16_t>(ReadInt(f[1])));
        if (record == nullptr)
            return;
        *record = CameraCalibration();
        record->setParameters({ReadReal(f[2]), ReadReal(f[3])}, {ReadReal(f[4]), ReadReal(f[5])},
                              {ReadReal(f[6]), ReadReal(f[7])}, coefficients);
    }

    void point(int n, char* f[])
    {
        // Depth attributes are fields 14-19 when present: a line between
        // holds part of them, undefined.
        if (n < 14 || (depthAttributes != 0 && n > 14 && n < 20))
            return;
        resetOnce();
        const uint32_t id = static_cast<uint32_t>(ReadInt(f[1]));
        SmartPtr<MapPoint> point = map.points.createPointWithId(
            id, (format.firstFlagOption != 0 || ReadInt(f[9]) != 0) ? 1 : 0, ReadInt(f[8]) != 0 ? 1 : 0, 1);
        if (!point)
            return;
        for (int i = 0; i < 3; ++i)
        {
            point->position[i] = ReadReal(f[2 + i]);
            point->normal[i] = ReadReal(f[5 + i]);
        }
        const float direction[3] = {ReadReal(f[11]), ReadReal(f[12]), ReadReal(f[13])};
        point->addViewDirection(direction);
        // Only the listed values are taken over; a 3, a 4 or an 11 in the file becomes 0.
        const int32_t status = ReadInt(f[10]);
        point->status = (status == 0 || status == 1 || status == 2 || status == 5 || status == 7 || status == 10)
                            ? status
                            : 0;
        // The field check at the top leaves at least 20 fields here, so f[19] exists. A line of
        // exactly 14 fields is a point without depth even when the header announces depth
        // attributes.
        if (n > 14 && depthAttributes != 0)
        {
            point->depthSampled = 1;
            for (int i = 0; i < 3; ++i)
            {
                point->depthPoint[i] = ReadReal(f[14 + i]);
                point->depthNormal[i] = ReadReal(f[17 + i]);
            }
        }
        // A second point of an id already held is refused by the table.
        map.points.addPoint(point);
    }

    bool keyframe(int n, char* f[])
    {
        if (n < 12)
            return true;
        resetOnce();
        ImagePyramid pyramid(4);
        // A bad name or an unreadable image does not fail the load: the keyframe is still created,
        // with the pyramid left unbuilt.
        if (ReadInt(f[11]) != 0)
        {
            ImageBuffer image;
            if (BareName(f[10]) && readImage(f[10], image))
            {
                // This total runs over all keyframes of the load, and the factors are widened
                // before the multiplication so it cannot wrap at 32 bits. Reaching the limit
                // exactly is still accepted.
                decodedPixels += uint64_t(image.width()) * uint64_t(image.height());
                if (decodedPixels > format.limits.maxKeyframePixels)
                    return false;
                pyramid.build(image, true, 16);
            }
        }
        // The line gives the translation first (fields 2 to 4) and the rotation vector after it (5
        // to 7), while pose holds the rotation in entries 0 to 8 and the translation in 9 to 11.
        const float vector[3] = {ReadReal(f[5]), ReadReal(f[6]), ReadReal(f[7])};
        float pose[12];
        RotationFromAxisAngle(vector, pose);
        for (int i = 0; i < 3; ++i)
            pose[9 + i] = ReadReal(f[2 + i]);
        const uint16_t id = static_cast<uint16_t>(ReadInt(f[1]));
        // The largest id is tracked because finish derives the next free id from it, whatever
        // order the keyframes come in.
        if (int32_t(id) > largestKeyframeId)
            largestKeyframeId = id;
        // Only calibrations read so far are found, so a KeyframeCalibration line has to precede
        // its keyframe; otherwise the default camera is used.
        const CameraCalibration* calibration = calibrations.find(id);
        // The time is read as a double and not through ReadReal: near 1000000 seconds neighbouring
        // floats are 0.0625 s apart, too coarse for frame times.
        SmartPtr<Keyframe> keyframe = map.keyframes.createAndAdd(
            &pyramid, nullptr, nullptr, nullptr, calibration != nullptr ? *calibration : defaultCamera, pose, id,
            nullptr, KitTimestamp::fromSeconds(std::strtod(f[9], nullptr)), 1);
        if (!keyframe)
            return false;
        keyframe->flags |= Keyframe::kFlagLoaded;
        return true;
    }

    bool readImage(const char* name, ImageBuffer& image)
    {
        const std::string path = folder + "/" + name;
        KitInputFile* file = StorageManager::instance().openFile(StoragePath(path.c_str(), kStorageFull), 0, 0);
        if (file == nullptr)
            return false;
        const bool ok = readImageGrayFile(*file, image, format.limits.maxKeyframeImageSide);
        KitInputFile::destroy(file);
        return ok;
    }

    bool observation(int n, char* f[])
    {
        if (n < 12)
            return true;
        resetOnce();
        const uint16_t keyframeId = static_cast<uint16_t>(ReadInt(f[2]));
        // A field of -1 or 65535 becomes 0xFFFF, and the line is skipped. Any other id must name a
        // keyframe already in the map, or the load fails below.
        if (keyframeId == 0xFFFF)
            return true;
        MapPoint* point = map.points.findMapPoint(MapPointHandle::idOnly(static_cast<uint32_t>(ReadInt(f[1])))).get();
        Keyframe* keyframe = map.findKeyframe(KeyframeHandle::idOnly(keyframeId));
        if (point == nullptr || keyframe == nullptr)
            return false;
        const float image[2] = {ReadReal(f[3]), ReadReal(f[4])};
        const float normalised[2] = {ReadReal(f[5]), ReadReal(f[6])};
        const ObservationHandle handle = point->addObservation(keyframe, image, normalised, ReadReal(f[11]));
        // A point's observation ids are 16-bit: one seen more often than
        // they name keeps what it has.
        if (!handle.idValid())
            return true;
        // The sighting is recorded on both sides or on neither: when the keyframe refuses its
        // entry, the one just added to the point is taken out again.
        if (!keyframe->addObservationEntry(point, handle))
        {
            point->removeObservation(handle);
            return true;
        }
        ++keyframe->activeObservations;
        if (ReadInt(f[10]) == 0)
            point->setObservationActive(handle, false);
        return true;
    }

    void mapLine(int n, char* f[])
    {
        // Line records do not call resetOnce, so they rely on an earlier point, keyframe or
        // observation record having prepared the map.
        if (n < 15)
            return;
        // The two flags come from fields 14 and 13 in that order, the reverse of their place in
        // the line.
        SmartPtr<MapLine> line = map.lines.createLineNumbered(static_cast<uint32_t>(ReadInt(f[1])),
                                                              ReadInt(f[14]) != 0 ? 1 : 0, ReadInt(f[13]) != 0 ? 1 : 0);
        if (!line)
            return;
        const float origin[3] = {ReadReal(f[2]), ReadReal(f[3]), ReadReal(f[4])};
        const float direction[3] = {ReadReal(f[5]), ReadReal(f[6]), ReadReal(f[7])};
        line->geometry.set(origin, direction, true);
        line->geometry.setRange(ReadReal(f[8]), ReadReal(f[9]));
        for (int i = 0; i < 3; ++i)
            line->viewOffset[i] = ReadReal(f[10 + i]);
        map.lines.addLine(line);
    }

    void segment(int n, char* f[])
    {
        if (n < 12)
            return;
        Keyframe* keyframe = map.findKeyframe(KeyframeHandle::idOnly(static_cast<uint16_t>(ReadInt(f[1]))));
        // A segment of no keyframe has no pose to be set to.
        if (keyframe == nullptr || calibrations.size() == 0)
            return;
        const float start[2] = {ReadReal(f[3]), ReadReal(f[4])};
        const float end[2] = {ReadReal(f[5]), ReadReal(f[6])};
        const float third[2] = {ReadReal(f[7]), ReadReal(f[8])};
        SmartPtr<LineSegmentFeature> feature(new LineSegmentFeature(start, end, third));
        for (int i = 0; i < 3; ++i)
            feature->vector[i] = ReadReal(f[9 + i]);
        feature->segmentId = static_cast<uint16_t>(ReadInt(f[2]));
        feature->reference = 0;
        feature->kind = 1;
        feature->weight = 0.0f;
        const CameraCalibration* camera = calibrations.findOrInsert(0);
        if (camera != nullptr)
            keyframe->addLineSegment(feature.get(), *camera);
    }

    bool lineObservation(int n, char* f[])
    {
        if (n < 4)
            return true;
        const uint16_t keyframeId = static_cast<uint16_t>(ReadInt(f[2]));
        if (keyframeId == 0xFFFF)
            return true;
        Keyframe* keyframe = map.findKeyframe(KeyframeHandle::idOnly(keyframeId));
        if (keyframe == nullptr)
            return false;
        // A missing keyframe has ended the load above, whereas a missing line only drops this one
        // sighting.
        MapLine* line = map.lines.findLine(MapLineHandle::idOnly(static_cast<uint32_t>(ReadInt(f[1])))).get();
        // A keyframe without segments has nothing the line was seen as.
        if (line == nullptr || keyframe->lineSegments.empty())
            return true;
        const uint16_t segmentId = static_cast<uint16_t>(ReadInt(f[3]));
        // The first segment is the fallback when no id matches: with segments 4 and 7, a record
        // naming 9 is tied to 4. When an id occurs twice, the first match wins.
        LineSegment* record = keyframe->lineSegments[0];
        for (LineSegment* candidate : keyframe->lineSegments)
            if (candidate->feature && candidate->feature->segmentId == segmentId)
            {
                record = candidate;
                break;
            }
        line->addObservation(keyframe, record, 0.0f);
        return true;
    }

    bool finish()
    {
        KeyframeTable& table = map.keyframes;
        // Ids 3 and 7 give 8 as the next id; a map without keyframes gives 0, because the largest
        // id starts at -1.
        table.setNextId(largestKeyframeId + 1);
        table.setGroup(table.maxGroup());
        // This waits until all lines are in, because every observation line may still change the
        // point it names.
        map.points.forEach([](const SmartPtr<MapPoint>& point) {
            point->activeObservationsAtLoad = point->activeObservations;
        });
        return SLAMMap::snapshotCountsAfterBuilding(&map);
    }
};

// A dump name pattern takes the revision and nothing else: one integer
// conversion (flags, width, precision allowed) besides "%%".
bool RevisionPattern(const char* pattern)
{
    // The pattern becomes a snprintf format with a single int argument, so a second conversion, a
    // "*" width or "%s" would read an argument that was never passed. "map_%04d.txt" is accepted,
    // "%d_%d" is refused, and so is "%ld", whose length modifier does not match an int.
    int conversions = 0;
    for (const char* p = pattern; *p != '\0'; ++p)
    {
        if (*p != '%')
            continue;
        if (*++p == '%')
            continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
            ++p;
        while ((*p >= '0' && *p <= '9') || *p == '.')
            ++p;
        // A lone "%" at the end leaves p on the terminator, which is refused here before the loop
        // could step past it.
        if (*p != 'd' && *p != 'i' && *p != 'u' && *p != 'x' && *p != 'X' && *p != 'o')
            return false;
        ++conversions;
    }
    return conversions <= 1;
}

// The description's folder with its separator, and its data file's name.
bool ReadDescription(const char* path, std::string& folder, std::string& dataFile)
{
    TiXmlDocument* document = LoadXmlDocument(StoragePath(path, kStorageFull), 0);
    if (document == nullptr)
        return false;
    bool ok = false;
    const TiXmlElement* root = document->FirstChildElement("SLAMMap");
    if (root != nullptr)
    {
        const TiXmlElement* revision = root->FirstChildElement("Revision");
        const TiXmlElement* data = root->FirstChildElement("DataFile");
        const char* name = data != nullptr ? data->Attribute("value") : nullptr;
        // Revision must be present with a value, but the value is not used: the map's revision
        // comes from the data file's MapRevision line.
        if (revision != nullptr && revision->Attribute("value") != nullptr && name != nullptr && BareName(name))
        {
            // The string takes a copy, needed because name points into the document that is
            // deleted below.
            dataFile = name;
            ok = true;
        }
    }
    DeleteXmlDocument(&document);
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* last = slash > backslash ? slash : backslash;
    // The later of the two separators counts and is kept: "maps/a.xml" gives "maps/". A path
    // without one gives an empty folder.
    folder.assign(path, last != nullptr ? static_cast<size_t>(last - path + 1) : 0);
    return ok;
}
}

bool SLAMMapTextFormat::load(const char* path, const char* /*name*/, const CameraCalibration& defaultCamera,
                             SLAMMap* map)
{
    if (path == nullptr || map == nullptr)
        return false;
    // Strings and new can run out of memory anywhere below; the handler reports that as an
    // ordinary failed load.
    try
    {
        Reader reader{*this, *map, defaultCamera, {}, 0};
        std::string dataFile;
        if (!ReadDescription(path, reader.folder, dataFile))
            return false;
        // This has to come before the folder loses its separator, since the data file's name is
        // appended to it directly.
        KitInputFile* file =
            StorageManager::instance().openFile(StoragePath((reader.folder + dataFile).c_str(), kStorageFull), 0, 0);
        if (file == nullptr)
            return false;
        reader.fileSize = file->size();
        // The folder of images is the description's, without its separator
        // (an image's path adds one).
        if (!reader.folder.empty())
            reader.folder.pop_back();
        else
            reader.folder = ".";
        LineReader lines(*file);
        char line[kLineCapacity];
        char* fields[kMaxFields];
        bool ok = true;
        while (ok && lines.next(line))
        {
            if (line[0] == '#')
                continue;
            const int n = SplitFields(line, fields);
            if (n >= 2)
                ok = reader.line(n, fields);
        }
        KitInputFile::destroy(file);
        // Nothing is undone on failure: the map keeps whatever earlier lines put into it, so the
        // caller should not use it after a false.
        return ok && reader.finish();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

int32_t WrittenPointNormal(const MapPoint& point, float normal[3])
{
    // The status is read once and returned, so the caller prints the same value that chose the
    // normal even if it changes meanwhile.
    const int32_t status = point.status.load(std::memory_order_relaxed);
    if (status == 1 || status == 2)
        point.binNormal(normal);
    else
        std::memcpy(normal, point.normal, sizeof(point.normal));
    return status;
}

bool SLAMMapTextFormat::dump(const char* pattern, SLAMMap* map)
{
    return WriteMapDump(pattern, map);
}

bool WriteMapDump(const char* pattern, SLAMMap* map)
{
    if (pattern == nullptr || map == nullptr)
        return false;
    // The dump is a save of the map's counters too (before any refusal).
    SLAMMap::refreshLoadCounters(map);
    if (!RevisionPattern(pattern))
        return false;
    char name[kMaxDumpPath + 1];
    const int length = std::snprintf(name, sizeof(name), pattern, map->revision());
    // snprintf returns the length the full name would have, so a name that was cut is recognised
    // here and never opened.
    if (length < 0 || length > kMaxDumpPath)
        return false;
    std::FILE* file = std::fopen(name, "w");
    if (file == nullptr)
        return false;
    std::fprintf(file, "Map revision: %d\n", map->revision());
    // The printed numbers count entries in the order of the walk; they are not the keyframes' ids.
    // The same goes for the points below.
    unsigned long camera = 0;
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        const KeyframePose& pose = keyframe->pose;
        float axis[3], angle = 0;
        RotationToAxisAngle(pose.rotation, axis, angle);
        std::fprintf(file, "Camera: %lu\n", camera++);
        std::fprintf(file, "Translation: %0.4f  %0.4f  %0.4f\n", pose.translation[0], pose.translation[1],
                     pose.translation[2]);
        // Axis times angle gives a rotation vector in radians: a quarter turn about z prints
        // 0.0000  0.0000  1.5708.
        std::fprintf(file, "Rotation: %0.4f  %0.4f  %0.4f\n", axis[0] * angle, axis[1] * angle, axis[2] * angle);
    });
    int counter = 0;
    map->points.forEach([&](const SmartPtr<MapPoint>& point) {
        float normal[3];
        const int32_t status = WrittenPointNormal(*point, normal);
        std::fprintf(file, "Point: %d   ", counter++);
        std::fprintf(file, "Coordinates: %0.4f  %0.4f  %0.4f     ", point->position[0], point->position[1],
                     point->position[2]);
        // The status is reduced to 0 or 1: of the values a text load can store, 5, 7 and 10 print
        // 1, while 0, 1 and 2 print 0.
        std::fprintf(file, "Normal: %0.4f  %0.4f  %0.4f;  status = %d\n", normal[0], normal[1], normal[2],
                     status > 4 ? 1 : 0);
    });
    // Closing writes out what is still buffered, so a disk that fills up at that point is reported
    // as a failure.
    return std::fclose(file) == 0;
}
}
