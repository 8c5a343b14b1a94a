/*
 * Writes a tracked map as a package and reads such packages back. A save builds two zip archives,
 * one inside the other: the inner one holds keyframe images, the map's JSON and its feature
 * records, the outer one a preview, frames, an XML description and the inner archive. Entries pass
 * through temporary files in a folder beside the target, and the finished draft is renamed over
 * the target as the last step. A load checks the description, takes the frames, then reads the
 * inner archive from memory and commits the map after an integrity check. The setters hold state
 * that a following save or load uses.
 */
#include "Tracking/SLAMPackages/MapPackage.h"

#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMPackages/Formats/KeyframeFeatures.h"
#include "Tracking/SLAMPackages/Formats/SLAMMapTextFormat.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "Tracking/SLAMPackages/FixedDecimals.h"
#include "Tracking/SLAMPackages/MapPackageFormats.h"
#include "Tracking/SLAMPackages/MapPackageV2.h"

namespace VRIX
{
namespace
{
constexpr int32_t kJpegQuality = 85;
constexpr uint32_t kGreyFormat = 0x10001101;
constexpr uint32_t kRgb565Format = 0x10001102;
constexpr uint32_t kRgb888Format = 0x10001103;

// A text grown by printf-style pieces (a failed allocation throws, and the
// save that made it answers false).
class Text
{
public:
    // Formats into a stack buffer first and takes the heap only for long pieces. The attribute
    // counts the hidden object pointer as argument 1, so the format is argument 2 and its values
    // start at 3.
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char local[512];
        va_list arguments;
        va_start(arguments, format);
        va_list again;
        // The first formatting pass uses up its argument list, so a second pass over the same
        // values needs a copy taken beforehand. Each path out of the method must end both lists.
        va_copy(again, arguments);
        const int length = std::vsnprintf(local, sizeof(local), format, arguments);
        va_end(arguments);
        // A negative length is a formatting error. It is thrown as a failed allocation so that the
        // one catch in save turns it into a false answer, instead of a description with a piece
        // left out.
        if (length < 0)
        {
            va_end(again);
            throw std::bad_alloc();
        }
        // The returned length leaves out the closing zero: a piece of 511 characters fits the 512
        // bytes, one of 512 was cut and is formatted again.
        if (size_t(length) < sizeof(local))
            m_Text.append(local, size_t(length));
        else
        {
            // One character more than the text, for the zero that the formatter writes; the append
            // below leaves that zero out.
            std::string longer(size_t(length) + 1, '\0');
            std::vsnprintf(longer.data(), longer.size(), format, again);
            m_Text.append(longer.data(), size_t(length));
        }
        va_end(again);
    }
    void raw(const char* text) { m_Text.append(text); }
    // "%f" of the value (JSON has no NaN or infinity: those as 0). From
    // 1e18 on, %f's whole part would pass the 2^63 the description's JSON
    // reader takes, and the package would not read back: there "%.8e",
    // which gives the same float back.
    void fixed(float value)
    {
        // Below 1e18 the longest text has a sign, 18 whole digits, the point and six decimals, 26
        // characters, so 64 bytes leave ample room.
        char digits[64];
        if (std::fabs(value) >= 1e18f && std::isfinite(value))
        {
            const int length = std::snprintf(digits, sizeof(digits), "%.8e", double(value));
            m_Text.append(digits, size_t(length));
            return;
        }
        // NaN fails the comparison above and infinity fails the finiteness test, so both arrive
        // here and become 0.
        m_Text.append(digits, FormatFixed6(std::isfinite(value) ? value : 0.0f, digits));
    }
    // "[ %f, %f, ... ]".
    void fixedList(const float* values, int32_t count)
    {
        raw("[ ");
        for (int32_t i = 0; i < count; ++i)
        {
            if (i > 0)
                raw(", ");
            fixed(values[i]);
        }
        raw(" ]");
    }
    void number(uint64_t value)
    {
        // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
        // end pointer is used without a check for an error.
        char digits[24];
        m_Text.append(digits, size_t(std::to_chars(digits, digits + sizeof(digits), value).ptr - digits));
    }
    void reserve(uint64_t bytes) { m_Text.reserve(bytes); }
    bool endsWithNewline() const { return !m_Text.empty() && m_Text.back() == '\n'; }
    const std::string& text() const { return m_Text; }

private:
    std::string m_Text;
};

// JSON has no NaN or infinity: such a value is written as 0, so that the
// description stays readable.
double Written(float value)
{
    return std::isfinite(value) ? double(value) : 0.0;
}

// ---- the files of one save

// A folder made for one save beside its package, with the files written in
// it; everything in it and the folder go with the object.
class SaveFolder
{
public:
    // Files go before the folder, because a directory normally has to be empty before it can be
    // removed. The existence test is needed since entries already added to an archive, and a draft
    // already renamed to its target, are no longer here.
    ~SaveFolder()
    {
        StorageManager& storage = StorageManager::instance();
        for (const std::string& file : m_Files)
            if (storage.fileExists(path(file)))
                storage.removeFile(path(file));
        if (!m_Folder.empty())
            storage.removeFile(StoragePath(m_Folder.c_str(), kStorageFull));
    }

    // A new folder (never one that exists) in the directory.
    bool make(const std::string& directory)
    {
        // Shared by all saves of the process. With the process id it keeps the names of parallel
        // saves apart; relaxed order is enough because only the distinctness of the numbers
        // matters.
        static std::atomic<uint32_t> counter{0};
        for (int32_t attempt = 0; attempt < 64; ++attempt)
        {
            char name[64];
            // With process id 4210 and counter 0, the directory "/maps" gives
            // "/maps/.map-package-save-4210-0". If that folder cannot be made, for example because
            // one of that name is left over, the next round tries the next number.
            std::snprintf(name, sizeof(name), "/.map-package-save-%ld-%u", long(::getpid()),
                          counter.fetch_add(1, std::memory_order_relaxed));
            const std::string folder = directory + name;
            if (StorageManager::instance().makeDirectory(StoragePath(folder.c_str(), kStorageFull)))
            {
                m_Folder = folder;
                return true;
            }
        }
        return false;
    }

    // The path of a file of the folder, taken out with it.
    StoragePath file(const std::string& name)
    {
        // The name is recorded before anything is written, so a file that is only partly written
        // when a step fails is still removed by the destructor.
        m_Files.push_back(name);
        return path(name);
    }
    StoragePath path(const std::string& name) const { return StoragePath((m_Folder + "/" + name).c_str(), kStorageFull); }
    const std::string& folder() const { return m_Folder; }

private:
    std::string m_Folder;
    std::vector<std::string> m_Files;
};

// The bytes as a file, which must then hold exactly them (a full disk shows
// only when the file is closed).
bool WriteFileBytes(const StoragePath& path, const void* bytes, uint64_t size)
{
    StorageManager& storage = StorageManager::instance();
    KitOutputFile* file = storage.createFile(path, 2);
    if (file == nullptr)
        return false;
    // An empty entry skips the write, so the bytes may then be null; the file is still created,
    // with size 0.
    const bool written = size == 0 || file->write(bytes, size) == size;
    // Destroyed before the check below, so that the size is taken from the closed file and not
    // from one with data still waiting in a buffer.
    KitOutputFile::destroy(file);
    // The file is opened again to compare its size alone; the content is not read back.
    KitInputFile* check = written ? storage.openFile(path, 0) : nullptr;
    const bool whole = check != nullptr && check->size() == size;
    if (check != nullptr)
        KitInputFile::destroy(check);
    return whole;
}

// Writes the file, adds it to the selected archive under its name and
// deletes it.
template<class Write>
bool AddEntry(ZipStorage& zip, SaveFolder& folder, const std::string& name, Write write)
{
    // A failing step stops the chain and leaves the file to the folder's destructor. On success
    // the file goes at once, so that the folder does not fill up with a second copy of what the
    // archive holds.
    const StoragePath path = folder.file(name);
    return write(path) && zip.addFileToSelected(path, true) && StorageManager::instance().removeFile(path);
}

bool AddBytes(ZipStorage& zip, SaveFolder& folder, const std::string& name, const void* bytes, uint64_t size)
{
    return AddEntry(zip, folder, name, [&](const StoragePath& path) { return WriteFileBytes(path, bytes, size); });
}

// A keyframe's image as the package keeps it: its colour image when the
// encoder takes its format, else its pyramid's level 0. Null for a keyframe
// with neither.
enum class ImageSource
{
    None,
    Colour,
    Level0,
};

// Only the three formats that WriteKeyframeImage can encode count as colour. A colour image in
// another format falls through to the pyramid, and a keyframe with no usable pyramid level either
// is still saved, marked as having no image.
ImageSource ImageSourceOf(const Keyframe& keyframe)
{
    if (const SharedImage* colour = keyframe.colourImage.get(); colour != nullptr && colour->pixels() != nullptr &&
                                                               (colour->format() == kGreyFormat ||
                                                                colour->format() == kRgb565Format ||
                                                                colour->format() == kRgb888Format))
        return ImageSource::Colour;
    if (keyframe.pyramid && keyframe.pyramid->levelCount() > 0 && keyframe.pyramid->level(0).width() > 0)
        return ImageSource::Level0;
    return ImageSource::None;
}

// The source must come from ImageSourceOf for the same keyframe and must not be None: the colour
// image and the pyramid are used here without another null test.
bool WriteKeyframeImage(const Keyframe& keyframe, ImageSource source, const StoragePath& path)
{
    if (source == ImageSource::Level0)
        return saveJpeg(path, keyframe.pyramid->level(0), kJpegQuality);
    SharedImage& colour = *keyframe.colourImage;
    const KitSize size = colour.size();
    switch (colour.format())
    {
    case kGreyFormat:
        return saveJpeg(path, ImageBuffer(colour.pixels(), size, colour.stride()), kJpegQuality);
    case kRgb565Format:
        return saveJpeg(path, ImageBuffer16(reinterpret_cast<uint16_t*>(colour.pixels()), size, colour.stride()),
                        kJpegQuality);
    // ImageSourceOf lets just three formats through as colour, and two are handled above, so this
    // case is the 24-bit one. A format newly admitted there needs its own case here.
    default:
        return saveJpeg(path, ImageBuffer24(reinterpret_cast<Pixel24*>(colour.pixels()), size, colour.stride()),
                        kJpegQuality);
    }
}

// Four digits are a minimum width, not a limit: id 7 gives "kf_0007.jpg" and id 12345 gives
// "kf_12345.jpg". The same name serves as the archive entry and as the filename in the JSON, so
// both must come from here.
std::string KeyframeImageName(uint16_t id)
{
    char name[32];
    std::snprintf(name, sizeof(name), "%s_%04u", "kf", unsigned(id));
    return std::string(name) + ".jpg";
}

// ---- the relocalisation entry's features

struct EntryFeatures
{
    float reference[3] = {0, 0, 0};
    KeyframeFeatureStore store;
    FeatureGroupIndex index;
};

// Every keyframe's group list made with room for all its groups before any
// is filled: a full list grows by 16 groups and copies each group's feature
// list at every step, and a full index copies every list.
bool ReserveGroups(const KeyframeFeatureStore& store, FeatureGroupIndex& index)
{
    // Pairs of keyframe id and point id, one per stored feature. Sorted and made unique they are
    // exactly the groups to come: (3,10), (3,10), (3,12), (5,10) leave three pairs, so keyframe 3
    // gets room for two groups and keyframe 5 for one.
    std::vector<std::pair<uint16_t, uint32_t>> keys;
    for (const KeyframeRecord& record : store.keyframes)
        for (const KeyframeFeature& feature : record.features)
            if (feature.stored != 0)
                keys.emplace_back(feature.keyframe.id, feature.groupKey);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // The lists first (in key order, each appended), then their room.
    for (uint64_t i = 0; i < keys.size(); ++i)
        if ((i == 0 || keys[i].first != keys[i - 1].first) && index.findOrInsert(keys[i].first) == nullptr)
            return false;
    for (uint64_t i = 0, end = 0; i < keys.size(); i = end)
    {
        // Moves the end to the first pair of the next keyframe, so end - i is the number of groups
        // of this one.
        for (end = i; end < keys.size() && keys[end].first == keys[i].first;)
            ++end;
        // The loop above has already made this list, so the lookup finds it and its result is used
        // without a null test.
        if (!index.findOrInsert(keys[i].first)->groups.reserve(end - i))
            return false;
    }
    return true;
}

// The features of the map's entry (found by the map's handle, or by the map
// it was given for), copied under the database's lock and grouped by
// keyframe id and point. No entry: none.
bool CopyEntryFeatures(MapRelocaliser& engine, SLAMMap& map, EntryFeatures& out)
{
    {
        KeyframeDatabase& database = engine.database();
        // Held for the enclosing block alone, which copies everything needed; the slower sorting
        // and grouping run after the lock is released.
        KitLockGuard<KitMutex> guard(database.lock());
        KeyframeDatabaseEntry* entry = database.findEntry(map.handle());
        if (entry == nullptr)
            entry = database.findEntryByMapNumber(map.id());
        // A map without an entry is not a failure: the save goes on with a zero reference point
        // and no features, and each sighting then names an empty run.
        if (entry == nullptr)
            return true;
        std::memcpy(out.reference, entry->centroid, sizeof(out.reference));
        // Records in use are counted first so that the list gets its final size at once. The copy
        // loop applies the same test under the same lock, so k stays below that size.
        uint64_t used = 0;
        for (const DatabaseKeyframe& record : entry->records)
            used += record.inUse ? 1 : 0;
        if (!out.store.keyframes.resize(used))
            return false;
        uint64_t k = 0;
        for (const DatabaseKeyframe& record : entry->records)
        {
            if (!record.inUse)
                continue;
            KeyframeRecord& copy = out.store.keyframes[k++];
            copy.keyframe = record.handle;
            // Room for every feature of the record, including those skipped below, so the pushes
            // have no need to grow the list.
            if (!copy.features.reserve(record.features.size()))
                return false;
            for (const DatabaseFeature& f : record.features)
            {
                if (f.flag == 0)
                    continue;
                KeyframeFeature feature;
                std::memcpy(feature.descriptor, f.descriptor, sizeof(feature.descriptor));
                feature.inverseLength = f.inverseNorm;
                feature.firstAttribute = static_cast<uint16_t>(f.orientation);
                feature.floatAttribute = f.scale;
                // The database keeps no search-tree leaf: the low half of
                // -1, none.
                feature.secondAttribute = 0xFFFF;
                feature.stored = 1;
                // The point id is the group key, so that all features a keyframe has for one point
                // end up in one group, which is what FindGroup later asks for.
                feature.groupKey = f.pointId;
                feature.point = MapPointHandle::idOnly(f.pointId);
                feature.keyframe = f.keyframe;
                copy.features.pushBack(feature);
            }
        }
    }
    uint64_t count = 0;
    // The room has to be made before the grouping fills the lists; the other way round the costly
    // growth steps would already have happened.
    return ReserveGroups(out.store, out.index) && groupFeaturesByKey(out.store, out.index, count);
}

// Two binary searches, first for the keyframe's list and then for the point's group in it. Both
// give the first key not below the one wanted, so equality is tested each time: with keyframes 3
// and 7, a search for 5 lands on 7 and answers null.
const FeatureGroup* FindGroup(const FeatureGroupIndex& index, uint16_t keyframe, uint32_t point)
{
    const uint64_t at = LowerBound(index.entries, [keyframe](const FeatureGroupEntry& e) { return e.key < keyframe; });
    if (at == index.entries.size() || index.entries[at].key != keyframe)
        return nullptr;
    const FeatureGroupList& groups = index.entries[at].groups;
    const uint64_t g = groups.lowerBound(point);
    return g < groups.groups.size() && groups.groups[g].key == point ? &groups.groups[g] : nullptr;
}

// ---- "map.json" with its keyframe images, then "kf.feat"

bool WriteMapData(ZipStorage& zip, SaveFolder& folder, SLAMMap& map, const KitVector<MapPackage::KeyframeRef>& keyframes,
                  const EntryFeatures& features, int32_t revision)
{
    // A save records the map's counters as saved before it writes.
    SLAMMap::refreshLoadCounters(&map);
    Text json;
    // Room for the whole text at once (the layout's bytes per item).
    uint64_t sightings = 0;
    map.points.forEach([&](const SmartPtr<MapPoint>& p) { sightings += p->observations.liveCount(); });
    // An estimate of capacity, not a limit: a longer text still grows. Ten keyframes, 1000 point
    // slots and 5000 sightings reserve 1024 + 9000 + 480000 + 2000000 = 2490024 bytes.
    json.reserve(1024 + 900 * keyframes.size() + 480 * map.points.slotCount() + 400 * sightings);
    json.add("{   \"version\": \"%i.%i\",\n", 1, 0);
    json.add("    \"MapDefinition\": [\n");
    json.add("        {   \"revision\": %i,\n", revision);
    json.add("            \"referencePoint\": [ %f, %f, %f ],\n", Written(features.reference[0]),
             Written(features.reference[1]), Written(features.reference[2]));
    // The scale is written relative to the map's base scale, so a map whose scale equals its base
    // gets 1.000000.
    json.add("            \"scaleFactor\": %f,\n", Written(map.scale() / map.baseScale()));
    json.add("            \"units\": \"mm\",\n");
    json.add("            \"processingStatus\": \"clean\",\n");
    json.add("            \"descriptorsFile\": \"kf.feat\",\n");
    // Left without a comma or line end on purpose of the syntax: each optional section below
    // starts with its own comma, so that the text stays valid JSON whether or not the map has
    // keyframes or points.
    json.add("            \"description\": \"\"");
    if (!keyframes.empty())
    {
        json.add(",\n            \"calibrations\": [\n");
        for (uint64_t i = 0; i < keyframes.size(); ++i)
        {
            // Each keyframe writes its own calibration, even when several share the same values.
            // The keyframe loop below relies on this list having the same order.
            const CameraCalibration& c = keyframes[i].keyframe->calibration;
            // A calibration's id is its place in the list, which is what a
            // keyframe names: the readers' two rules (by place, by id) then
            // both find the keyframe's own camera, whatever its id.
            json.add("%s                {   \"id\": %llu,\n", i > 0 ? ",\n" : "", (unsigned long long)i);
            json.add("\t\t\t\t\t\"type\": \"rgb\",\n");
            json.add("\t\t\t\t\t\"size\": [ %i, %i ],\n", int(c.width), int(c.height));
            json.add("\t\t\t\t\t\"focalLength\": [ %f, %f ],\n", Written(c.focalX), Written(c.focalY));
            json.add("\t\t\t\t\t\"center\": [ %f, %f ],\n", Written(c.principalX), Written(c.principalY));
            json.add("\t\t\t\t\t\"distortion\": [ %f, %f, %f, %f, %f, %f, %f, %f ]\n", Written(c.distortion[0]),
                     Written(c.distortion[1]), Written(c.distortion[2]), Written(c.distortion[3]),
                     Written(c.distortion[4]), Written(c.distortion[5]), Written(c.distortion[6]),
                     Written(c.distortion[7]));
            json.add("                }");
        }
        json.add("\n\t\t\t]");
        json.add(",\n            \"keyframes\": [\n");
        for (uint64_t i = 0; i < keyframes.size(); ++i)
        {
            const Keyframe& k = *keyframes[i].keyframe;
            const uint16_t id = keyframes[i].handle.id;
            const std::string image = KeyframeImageName(id);
            const ImageSource source = ImageSourceOf(k);
            const bool hasImage = source != ImageSource::None;
            // The image goes into the archive while the JSON text is still being built, so a
            // failed image ends the save before any description of it is stored.
            if (hasImage && !AddEntry(zip, folder, image, [&](const StoragePath& path) {
                    return WriteKeyframeImage(k, source, path);
                }))
                return false;
            float axis[3], angle = 0;
            // The rotation is stored as its axis multiplied by its angle, three numbers after the
            // translation. An angle of 0 therefore gives three zeros, whatever axis comes with it.
            RotationToAxisAngle(k.pose.rotation, axis, angle);
            json.add("%s                {   \"id\": %u,\n", i > 0 ? ",\n" : "", unsigned(id));
            json.add("\t\t\t\t\t\"pose\": [ %f, %f, %f, %f, %f, %f ],\n", Written(k.pose.translation[0]),
                     Written(k.pose.translation[1]), Written(k.pose.translation[2]), Written(axis[0] * angle),
                     Written(axis[1] * angle), Written(axis[2] * angle));
            json.add("\t\t\t\t\t\"keyframeGroup\": %i,\n", k.group);
            // A keyframe without pixels is written without its image, so
            // that the package still reads.
            json.add("\t\t\t\t\t\"isActive\": %s,\n", hasImage ? "true" : "false");
            json.add("                    \"frameData\": [\n");
            json.add("\t\t\t\t\t\t{   \"id\": 0,\n");
            json.add("\t\t\t\t\t\t    \"calibrationIds\": [ %llu ],\n", (unsigned long long)i);
            json.add("\t\t\t\t\t\t    \"timeStamp\": %f,\n", k.timestamp.toSeconds());
            // The name is written even for a keyframe without an image. The isActive value of
            // false above is then what tells that the archive has no such entry.
            json.add("\t\t\t\t\t\t    \"filename\": \"%s\"\n", image.c_str());
            json.add("\t\t\t\t\t\t}\n");
            json.add("                    ]\n");
            json.add("                }");
        }
        json.add("\n            ]");
    }
    // Points at groups inside the features' index, in the order their runs are named in the JSON.
    // The index must stay unchanged until the records have been written from this list.
    KitVector<const FeatureGroup*> written;
    // Counts features, not bytes: the place in "kf.feat" at which the next sighting's run begins.
    uint64_t offset = 0;
    if (map.points.slotCount() > 0)
    {
        json.add(",\n\t\t\t\"mapPoints\": [\n");
        // Invalid points are skipped, so a position in the map cannot tell whether a comma is due;
        // this flag marks the first item actually written.
        bool first = true;
        map.points.forEach([&](const SmartPtr<MapPoint>& p) {
            if (p->valid == 0)
                return;
            float normal[3];
            const int32_t status = WrittenPointNormal(*p, normal);
            float average[3];
            p->binNormal(average);
            // Points and sightings are most of the text: written piece by
            // piece, each number as "%i" or "%f" gives it.
            json.raw(first ? "                {\t\"id\": " : ",\n                {\t\"id\": ");
            json.number(p->handle.id);
            json.raw(",\n\t\t\t\t\t\"position\": ");
            json.fixedList(p->position, 3);
            json.raw(",\n\t\t\t\t\t\"normal\": ");
            json.fixedList(normal, 3);
            json.raw(",\n\t\t\t\t\t\"oriHistAvg\": ");
            json.fixedList(average, 3);
            json.raw(",\n\t\t\t\t\t\"isOutlier\": false,\n\t\t\t\t\t\"normalStatus\": ");
            json.add("%i", status);
            json.raw("\n                }");
            first = false;
        });
        json.add("\n\t\t\t]");
        json.add(",\n\t\t\t\"pointObservations\": [\n");
        first = true;
        bool ok = true;
        map.points.forEach([&](const SmartPtr<MapPoint>& p) {
            // The same test as in the point list above, so that no sighting names a point id that
            // was left out there.
            if (p->valid == 0)
                return;
            p->observations.forEach([&](const Observation* o) {
                // Every sighting is written: one whose pair has no features
                // names an empty run (its keyframe and point stay linked).
                const uint16_t keyframeId = o->keyframe ? o->keyframe->handle.id : uint16_t(0xFFFF);
                // A sighting without a keyframe is looked up under id 0xFFFF, the same id that is
                // written for it.
                const FeatureGroup* group = FindGroup(features.index, keyframeId, p->handle.id);
                const uint64_t count = group != nullptr ? group->features.size() : 0;
                json.raw(first ? "\t\t\t\t{\t\"mapPtId\": " : ",\n\t\t\t\t{\t\"mapPtId\": ");
                json.number(p->handle.id);
                json.raw(",\n\t\t\t\t\t\"keyframeId\": ");
                json.number(keyframeId);
                json.raw(",\n\t\t\t\t\t\"frameId\": 0,\n\t\t\t\t\t\"descriptorRef\": [ ");
                // Start and length of the run in features. Sightings with 3, 0 and 2 features get
                // [0, 3], [3, 0] and [3, 2], and the total ends at 5.
                json.number(offset);
                json.raw(", ");
                json.number(count);
                json.raw(" ],\n\t\t\t\t\t\"posPixel\": ");
                json.fixedList(o->image, 2);
                json.raw(",\n\t\t\t\t\t\"normal\": ");
                json.fixedList(o->bearing, 3);
                json.raw(",\n\t\t\t\t\t\"invDepth\": ");
                json.fixed(o->value);
                // The sighting's outlier mark, which the readers restore.
                json.raw(o->active != 0 ? ",\n\t\t\t\t\t\"isOutlier\": false\n\t\t\t\t}"
                                        : ",\n\t\t\t\t\t\"isOutlier\": true\n\t\t\t\t}");
                first = false;
                // The list and the offset must advance together, or later runs would name the
                // wrong records. A failed push cannot leave the iteration, so it is kept in the
                // flag, which stops further pushes and is tested after the loop.
                if (group != nullptr)
                    ok = ok && written.pushBack(group);
                offset += count;
            });
        });
        if (!ok)
            return false;
        json.add("\n\t\t\t]\n");
    }
    // The point sections end with a line break of their own; a text that stops after the keyframes
    // or the description does not.
    if (!json.endsWithNewline())
        json.add("\n");
    json.add("        }\n\t]\n}\n");
    // The header takes the number of features as 32 bits. A larger total is refused here instead
    // of being cut by the conversion below.
    if (offset > 0xFFFFFFFFu)
        return false;
    MemoryFeatureStream records;
    if (!writeFeatureHeader(&records, uint32_t(offset)))
        return false;
    for (const FeatureGroup* group : written)
        writeFeatureGroup(&records, *group);
    // The header is 6 bytes and each feature 46, so 5 features must give 236 bytes. This one
    // comparison covers all the group writes above, whose results are not looked at singly, and
    // also keeps the runs in the JSON in step with the records.
    if (records.bytes.size() != 6 + 46 * offset)
        return false;
    return AddBytes(zip, folder, "map.json", json.text().data(), json.text().size()) &&
           AddBytes(zip, folder, "kf.feat", records.bytes.data(), records.bytes.size());
}

std::string TargetInfoText(const int32_t version[3], const float box[6], const KitVector<KitByteArray>* frames)
{
    KitString saved;
    FormatLocalTime(saved);
    Text xml;
    xml.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    xml.add("<VRIXInfo xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:noNamespaceSchemaLocation=\"VRIX_Dataset_info.xsd\">\n");
    xml.add("  <TargetSet version=\"%i.%i\">\n", 3, 4);
    xml.add("    <ObjectTarget version=\"2.0\" ");
    xml.add("captureAppVersion=\"%i.%i.%i\" ", version[0], version[1], version[2]);
    xml.add("lastSaved=\"%s\" ", saved.c_str());
    // The attribute holds the last frame's index, not the number of frames: 12 frames give 11, and
    // FrameCountOf adds the one back. Without frames it has to be absent, because 0 would mean one
    // frame.
    if (frames != nullptr && !frames->empty())
        xml.add("maxFrameId='%u' ", unsigned(frames->size() - 1));
    xml.add("bbox=\"%.1f %.1f %.1f %.1f %.1f %.1f\" ", double(box[0]), double(box[1]), double(box[2]), double(box[3]),
            double(box[4]), double(box[5]));
    // One space before the close, as the package's line gives it.
    xml.add("/>\n");
    xml.add("  </TargetSet>\n");
    xml.add("</VRIXInfo>\n");
    return xml.text();
}

// The directory and file name of a package path (the directory "." when it
// names none); false for a path that ends in a separator.
bool SplitPackagePath(const std::string& path, std::string& directory, std::string& name)
{
    const size_t separator = path.find_last_of("/\\");
    // Either slash separates. "maps/a.zip" gives "maps" and "a.zip", "a.zip" gives "." and
    // "/a.zip" gives "/"; "maps/" leaves an empty name and is refused.
    directory = separator == std::string::npos ? "." : separator == 0 ? "/" : path.substr(0, separator);
    name = separator == std::string::npos ? path : path.substr(separator + 1);
    return !name.empty();
}

// "maxFrameId" as the frame count it gives: decimal digits only, at most
// the limit; false otherwise.
bool FrameCountOf(const char* text, uint32_t limit, int32_t& count)
{
    uint64_t value = 0;
    if (text[0] == '\0')
        return false;
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + uint64_t(*c - '0');
        // Tested after each digit, so the value cannot overflow however long the text is: before a
        // step it is at most a 32-bit limit, and ten times that plus 9 fits easily in 64 bits.
        if (value > limit)
            return false;
    }
    // The text names the highest index, so "0" means one frame and "11" means twelve.
    count = int32_t(value) + 1;
    return true;
}
}

// Needed before a save, which takes the features from this engine's database and answers false
// without one. Loading records uses the engine given to setRecordsTarget instead.
bool MapPackage::setRelocalisationEngine(MapRelocaliser* engine)
{
    m_Engine = engine;
    return true;
}

bool MapPackage::setPreviewImage(const ImageBuffer24& image)
{
    // Handing in the object's own preview changes nothing, so the image is not asked to assign
    // itself from itself.
    if (&image != &m_Preview)
        m_Preview.assign(image, 16);
    return true;
}

// Keeps the minimum corner in the first three places and the maximum in the last three, the order
// in which the description's bbox attribute lists them.
bool MapPackage::setBoundingBox(const float minimum[3], const float maximum[3])
{
    std::memcpy(m_Box, minimum, 3 * sizeof(float));
    std::memcpy(m_Box + 3, maximum, 3 * sizeof(float));
    return true;
}

// Keeps the pointer alone, so the list must outlive the save or load that uses it. A save reads
// the frames from it, while a load appends the package's frames to it. A completed save, or a load
// that went on to read frames, lets go of it, so it has to be set again for the next one.
bool MapPackage::setFrames(KitVector<KitByteArray>* frames)
{
    m_Frames = frames;
    return true;
}

bool MapPackage::setCaptureAppVersion(int32_t major, int32_t minor, int32_t patch)
{
    m_AppVersion[0] = major;
    m_AppVersion[1] = minor;
    m_AppVersion[2] = patch;
    return true;
}

// With an engine set, load also fills that engine with the package's relocalisation records; with
// null it reads the map alone. The handle is the one requested for the new entry.
void MapPackage::setRecordsTarget(MapRelocaliser* engine, MapHandle requested)
{
    m_RecordsEngine = engine;
    m_RecordsHandle = requested;
}

bool MapPackage::setRevision(int32_t revision)
{
    m_Revision = revision;
    return true;
}

// Works inward out: the map data archive is finished first and then becomes an entry of the
// package draft. The last two arguments have no effect here.
bool MapPackage::save(const char* path, SLAMMap* map, bool, int32_t)
{
    if (path == nullptr || map == nullptr || m_Engine == nullptr)
        return false;
    try
    {
        std::string directory, name;
        KitString absolute;
        // The absolute target is worked out before anything is created, so a path that cannot be
        // used leaves nothing behind.
        if (!SplitPackagePath(path, directory, name) ||
            !StoragePath(path, kStorageFull).getAbsolutePath(absolute))
            return false;
        SaveFolder folder;
        // The folder lies in the target's own directory, so that the rename at the end stays
        // within one directory and need not copy across file systems.
        if (!folder.make(directory))
            return false;
        // Declared after the folder and therefore destroyed before it, while the archive files
        // still exist.
        ZipStorage zip;

        EntryFeatures features;
        KitVector<KeyframeRef> keyframes;
        if (!CopyEntryFeatures(*m_Engine, *map, features) || !keyframes.reserve(map->keyframes.liveCount()))
            return false;
        // This list fixes one order for the whole save: calibrations, keyframes and the places by
        // which a keyframe names its calibration all follow it.
        map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { keyframes.pushBack(KeyframeRef{k.get(), k->handle}); });

        // The map data archive.
        const StoragePath data = folder.file("mapdata.bin");
        // The inner archive has to be unmounted before it is added to the package, since a zip
        // file is complete only once the directory at its end is written.
        if (!zip.createArchive(data) || !WriteMapData(zip, folder, *map, keyframes, features, m_Revision) ||
            !zip.unmountArchive(data))
            return false;

        // The package: preview, frames, description, map data.
        const StoragePath draft = folder.file("package.draft");
        if (!zip.createArchive(draft))
            return false;
        const bool previewed = AddEntry(zip, folder, "preview.jpg", [&](const StoragePath& file) {
            if (m_Preview.width() > 0 && m_Preview.height() > 0)
                return saveJpeg(file, m_Preview, kJpegQuality);
            // A package saved without a preview gets one black pixel.
            ImageBuffer24 black;
            return black.createFilled(KitSize{1, 1}, Pixel24{{0, 0, 0}}) && saveJpeg(file, black, kJpegQuality);
        });
        if (!previewed)
            return false;
        if (m_Frames != nullptr)
            for (uint64_t i = 0; i < m_Frames->size(); ++i)
            {
                char frame[32];
                // Index 0 gives "fr_0000.jpg". mountPackage builds the same names from the frame
                // count, so the two patterns must change together. The bytes are stored as given,
                // without encoding them again.
                std::snprintf(frame, sizeof(frame), "fr_%04lu.jpg", static_cast<unsigned long>(i));
                const KitByteArray& bytes = (*m_Frames)[i];
                if (!AddBytes(zip, folder, frame, bytes.data(), bytes.size()))
                {
                    // A frame that cannot be added also lets go of the caller's list; a further
                    // save has frames only after another setFrames.
                    m_Frames = nullptr;
                    m_FrameCount = -1;
                    return false;
                }
            }
        // Built while the frame list is still set, because the number of frames goes into the
        // text.
        const std::string info = TargetInfoText(m_AppVersion, m_Box, m_Frames);
        if (!AddBytes(zip, folder, "target.info", info.data(), info.size()) || !zip.addFileToSelected(data, true) ||
            !StorageManager::instance().removeFile(data) || !zip.unmountArchive(draft))
            return false;

        // The finished package takes the place of the path in one step.
        KitString drafted;
        if (!draft.getAbsolutePath(drafted))
            return false;
        const PLLocatedPath from{drafted.c_str(), nullptr}, to{absolute.c_str(), nullptr};
        // Zero means success. Until this call a package already at the path has not been touched,
        // so a save that fails earlier leaves it as it was.
        if (PLFileRename(&from, &to) != 0)
            return false;
        m_Frames = nullptr;
        m_FrameCount = -1;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        // The folder object has been destroyed by the time control gets here, so the temporary
        // files are removed on this way out too.
        return false;
    }
}

// The part of a load that deals with the outer archive: it checks the description, appends the
// frames if a list is set, and hands back the map data as bytes in memory, so that the outer
// archive can be unmounted before the inner one is read.
bool MapPackage::mountPackage(const char* path, PackageArchive& archive, SmartPtr<KitMemoryBuffer>& data)
{
    if (!archive.mountFile(StoragePath(path, kStorageFull)))
        return false;
    // The preview is opened but not read.
    if (KitInputFile* preview = archive.open("preview.jpg"))
        KitInputFile::destroy(preview);
    bool described;
    {
        // The elements belong to the parsed description, so all that is needed from them is taken
        // inside this block; the document is released before the frames are read.
        PackageDescription description;
        if (!description.read(archive, limits.maxEntryBytes))
            return false;
        const TiXmlElement* set = description.set;
        const TiXmlElement* target = description.target;
        // Both version attributes must be present, but their values are not compared with
        // anything.
        described = set != nullptr && set->Attribute("version") != nullptr && target != nullptr &&
                    target->Attribute("version") != nullptr;
        // Stays -1 when the package states no frames, which keeps the frame reading below from
        // running.
        m_FrameCount = -1;
        if (described && target->Attribute("maxFrameId") != nullptr)
            described = FrameCountOf(target->Attribute("maxFrameId"), limits.maxFrameId, m_FrameCount);
    }
    if (!described)
        return false;

    if (m_FrameCount >= 1 && m_Frames != nullptr)
    {
        KitVector<KitByteArray>& frames = *m_Frames;
        const uint64_t before = frames.size();
        uint64_t total = 0;
        // Frames are added after those already in the list. The old length is kept so that a
        // failure can cut the list back to it.
        bool read = frames.reserve(before + uint64_t(m_FrameCount));
        for (int32_t i = 0; read && i < m_FrameCount; ++i)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "fr_%04u.jpg", unsigned(i));
            // Each frame within what the frames have left.
            const uint64_t left = limits.maxFrameBytes - total;
            // The smaller of two limits applies. With 100 bytes for all frames and 60 for an
            // entry, a first frame of 50 leaves 50, so the second may have at most 50 and not 60.
            const SmartPtr<KitMemoryBuffer> frame =
                archive.readWhole(name, left < limits.maxEntryBytes ? left : limits.maxEntryBytes);
            read = frame && frames.pushBack(KitByteArray(frame->data(), frame->size()));
            // The size is taken only after a successful read, because a failed one may have left
            // no buffer to ask.
            total += read ? frame->size() : 0;
        }
        // A load that fails here leaves the caller's list as it was.
        if (!read)
            frames.truncate(before);
        m_Frames = nullptr;
        m_FrameCount = -1;
        if (!read)
            return false;
    }
    data = archive.readWhole("mapdata.bin", limits.maxEntryBytes);
    archive.unmount();
    return bool(data);
}

bool MapPackage::load(const char* path, const char* name, const CameraCalibration& defaultCamera, SLAMMap* map)
{
    if (path == nullptr || map == nullptr)
        return false;
    try
    {
        m_Name = name != nullptr ? name : "";
        m_RecordsLoaded = false;
        PackageArchive archive, inner;
        SmartPtr<KitMemoryBuffer> data;
        if (!mountPackage(path, archive, data) || !inner.mountBytes(data.get(), data->size(), false))
            return false;
        // Without an engine for the records only the map is read. The commit comes last, so that
        // it is reached only by a map that was read completely and passed the integrity check.
        if (m_RecordsEngine == nullptr)
            return ReadPackageMap(inner, defaultCamera, limits, pointWord, *map) && SLAMMap::checkIntegrity(map) &&
                   SLAMMap::commit(map);
        // The records of the same read, into the engine (a part-way read
        // takes its half-filled entry away again).
        const PackageRecordsSink records = [&](const PackageRecordsReader& read) {
            // The calls nest: the package reader hands over a function that reads the records, the
            // engine's loadMap is given this loader, and the loader makes an entry and has that
            // function fill it.
            const MapRelocaliser::MapLoader loader = [&](KeyframeDatabase& database, MapHandle& loaded) {
                MapHandle made = 0;
                KeyframeDatabaseEntry* entry = AddPackageEntry(database, &m_RecordsHandle, m_Name.c_str(), &made);
                const bool filled = entry != nullptr && read(*entry);
                if (!filled && entry != nullptr)
                    database.removeEntry(made);
                loaded = made;
                return filled;
            };
            // True only when the engine both loaded and activated the records. The callback
            // returns nothing, so this flag is where the outcome for the engine can be seen.
            m_RecordsLoaded =
                m_RecordsEngine->loadMap(loader, m_Name) && m_RecordsEngine->activateMap(m_RecordsHandle);
        };
        const bool loaded =
            ReadPackageMapAndRecords(inner, defaultCamera, limits, pointWord, *map, CalibrationRule::ByPosition,
                                     records) &&
            SLAMMap::checkIntegrity(map) && SLAMMap::commit(map);
        // A map that did not load keeps no records either.
        if (!loaded && m_RecordsLoaded)
        {
            // Undoes the two engine steps in reverse order, deactivating before removing, and
            // clears the flag so that it does not claim records that are gone.
            m_RecordsEngine->deactivateMap(m_RecordsHandle);
            m_RecordsEngine->removeMap(m_RecordsHandle);
            m_RecordsLoaded = false;
        }
        return loaded;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// Reads the relocalisation records alone into a database entry, without building a map. The
// description and the frames are not looked at, so the package needs no more than a readable
// "mapdata.bin" with its records.
bool MapPackage::loadRecords(const char* path, const char* name, KeyframeDatabase* database,
                             const MapHandle* requested, MapHandle* made)
{
    if (path == nullptr || database == nullptr)
        return false;
    try
    {
        KeyframeDatabaseEntry* entry = AddPackageEntry(*database, requested, name, made);
        if (entry == nullptr)
            return false;
        PackageArchive archive, inner;
        if (!archive.mountFile(StoragePath(path, kStorageFull)))
            return false;
        const SmartPtr<KitMemoryBuffer> data = archive.readWhole("mapdata.bin", limits.maxEntryBytes);
        // The map data is already in its own buffer, so the outer archive can be closed before the
        // inner one is mounted from those bytes.
        archive.unmount();
        return data && inner.mountBytes(data.get(), data->size(), false) &&
               ReadPackageRecords(inner, limits, CalibrationRule::ByPosition, *entry);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool MapPackage::dump(const char* pattern, SLAMMap* map)
{
    return WriteMapDump(pattern, map);
}

// Has to run before either format is asked for by number. Number 1 makes a MapPackageV2 and number
// 2 a MapPackage, so the numbers must not be read off the class names.
void InstallMapPackageFormats()
{
    MapFileFormat::registerMaker(1, [](KitRefCounted* owner) -> MapFileFormat* { return new MapPackageV2(owner); });
    MapFileFormat::registerMaker(2, [](KitRefCounted* owner) -> MapFileFormat* { return new MapPackage(owner); });
}
}
