#pragma once
// Builds asset-bundle packages from live objects for tests, benchmarks and
// the demo: the bundle's main serialized file (its AssetBundle object at
// local identifier 1 or 2, then the objects added, path IDs in the order
// added), any further files, and the web-stream container holding them all.
// Building destroys the live objects that were added.
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "tools/PlayerData/SerializedFileWriter.h"
#include "tools/WebStreamWriter/WebStreamWriter.h"

namespace orvex::tools
{
class BundleBuilder
{
public:
    // The package's first entry: "CAB-...", "CustomAssetBundle-..." or
    // "BuildPlayer-..." (or anything, to be refused).
    explicit BundleBuilder(std::string firstEntryName = "CAB-bundle");

    std::string firstEntryName;
    std::string bundleName;                 // m_AssetBundleName
    std::vector<std::string> dependencies;  // m_Dependencies
    bool streamedScenes = false;
    uint32_t runtimeCompatibility = 1;
    int64_t bundleLocalIdentifier = 1;      // 1, 2, or 0 for a package without one
    // The main file's writer: type trees on by default; type hashes, version
    // and the rest may be set on it.
    orvex::tools::SerializedFileWriter writer;
    // Files after the main one (resources, a second serialized file, ...).
    std::vector<WebStreamFile> extraFiles;

    // Adds the object to the main file; answers its path ID (from 3 up).
    int64_t Add(Object& object, int32_t typeID = INT_MIN);
    // A container entry: the asset (added when it is not yet) and its preload
    // range, appended to the preload table. Entries may share a name.
    void AddAsset(const std::string& name, Object& asset, const std::vector<Object*>& preload);
    void SetMainAsset(Object& asset, const std::vector<Object*>& preload);
    // A reference to object is written as one into another package's file,
    // known at run time as "archive:/<entry>/<entry>"; such an object may be
    // part of a preload range.
    void MapExternal(const Object& object, const std::string& otherFirstEntry, int64_t pathID);

    // The main file, then the extra files.
    std::vector<WebStreamFile> BuildFiles();
    WebStreamContainer BuildContainer(const WebStreamWriterOptions& options = WebStreamWriterOptions());

    // The run-time path of a package file.
    static std::string ArchivePath(const std::string& firstEntry, const std::string& fileName);

private:
    struct Entry
    {
        std::string name;
        InstanceID asset;
        int32_t preloadIndex;
        int32_t preloadSize;
    };
    int32_t AppendPreload(const std::vector<Object*>& preload);

    std::vector<std::pair<InstanceID, int64_t>> m_Added;
    std::vector<InstanceID> m_PreloadTable;
    std::vector<Entry> m_Entries;
    Entry m_Main{};
    int64_t m_NextPathID = 3;
};
}
