/*
 * Finds one target's map inside a signed data set and feeds it to the shared package readers. Two
 * archives are nested: readTarget mounts the checked outer one, turns the target's name into an id
 * through "config.info" and returns that id's entry as a buffer. Both load and loadRecords then
 * mount this buffer as a second archive, the first filling a map and the second a database entry.
 * Null arguments, a failed step and a failed allocation are answered with false.
 */
#include "Tracking/SLAMPackages/MapPackageV2.h"

#include <tinyxml.h>

#include <cstring>
#include <new>
#include <string>

#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMPackages/Formats/SLAMMapTextFormat.h"

namespace VRIX
{
namespace
{
// The "targetId" of the first child of "TargetSet" named name (whatever
// the element), empty when that child has none or no child has the name.
std::string TargetIdOf(const TiXmlDocument& document, const char* name)
{
    const TiXmlElement* root = document.FirstChildElement("VRIXInfo");
    const TiXmlElement* set = root != nullptr ? root->FirstChildElement("TargetSet") : nullptr;
    // A set without a "version" attribute is treated like a missing one, whatever targets it
    // lists.
    if (set == nullptr || set->Attribute("version") == nullptr)
        return std::string();
    for (const TiXmlElement* child = set->FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
    {
        const char* named = child->Attribute("name");
        // The first child with the name decides: if it has no "targetId" the answer is empty, and
        // a later child of the same name is not tried.
        if (named == nullptr || std::strcmp(named, name) != 0)
            continue;
        const char* id = child->Attribute("targetId");
        return id != nullptr ? std::string(id) : std::string();
    }
    return std::string();
}
}

SmartPtr<KitMemoryBuffer> MapPackageV2::readTarget(const char* path, const char* name)
{
    DataSetFiles files;
    if (CheckDataFile(StoragePath(path, kStorageFull), files, limits.maxDataFileBytes) != DataSetCheck::Verified)
        return {};
    PackageArchive archive;
    // Only the first archiveLength() bytes are mounted, the part the signature covers, which is
    // why the entries can be passed as verified.
    if (!archive.mountBytes(files.bytes(), files.archiveLength(), true))
        return {};
    const SmartPtr<KitMemoryBuffer> config = archive.readWhole("config.info", limits.maxEntryBytes);
    TiXmlDocument* document = config ? LoadXmlFromBuffer(config) : nullptr;
    if (document == nullptr)
        return {};
    // The id is copied into a string because the attribute's text belongs to the document, which
    // is deleted next.
    const std::string id = TargetIdOf(*document, name);
    DeleteXmlDocument(&document);
    if (id.empty())
        return {};
    return archive.readWhole((id + ".bin").c_str(), limits.maxEntryBytes);
}

bool MapPackageV2::load(const char* path, const char* name, const CameraCalibration& defaultCamera, SLAMMap* map)
{
    if (path == nullptr || name == nullptr || map == nullptr)
        return false;
    try
    {
        m_Name = name;
        const SmartPtr<KitMemoryBuffer> data = readTarget(path, name);
        // The target's bytes lie inside the signed ones.
        PackageArchive inner;
        // The order matters: commit is reached only when every entry was read and the integrity
        // check passed. After a failure the map may hold part of the data.
        return data && inner.mountBytes(data.get(), data->size(), true) &&
               ReadPackageMap(inner, defaultCamera, limits, pointWord, *map) && SLAMMap::checkIntegrity(map) &&
               SLAMMap::commit(map);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool MapPackageV2::loadRecords(const char* path, const char* name, KeyframeDatabase* database,
                               const MapHandle* requested, MapHandle* made)
{
    if (path == nullptr || name == nullptr || database == nullptr)
        return false;
    try
    {
        // The entry is made before the data set is opened, so when a later step fails it stays in
        // the database.
        KeyframeDatabaseEntry* entry = AddPackageEntry(*database, requested, name, made);
        if (entry == nullptr)
            return false;
        const SmartPtr<KitMemoryBuffer> data = readTarget(path, name);
        PackageArchive inner;
        return data && inner.mountBytes(data.get(), data->size(), true) &&
               ReadPackageRecords(inner, limits, CalibrationRule::ById, *entry);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool MapPackageV2::dump(const char* pattern, SLAMMap* map)
{
    return WriteMapDump(pattern, map);
}
}
