#pragma once
// Writes serialized files for the tools and the tests (the engine only reads
// them), in format versions 2 to 15 and either byte order:
//
//   header   20 big-endian bytes: metadata size, file size, format version and
//            data offset, then the byte-order byte at 16 (versions 9 and up)
//            and three zero bytes;
//   layout   versions 9 and up: the metadata at 20 and the objects from the
//            data offset; below 9: the objects after the header and the
//            metadata at the end, starting with the byte-order byte, which
//            counts in the metadata size;
//   metadata in the file's byte order, with the fields of each version.
//
// Objects are taken from live objects: their bytes come from the stream
// writer, their trees from the type-tree backend, and every persistent
// reference they hold is written as the (file ID, path ID) that the writer's
// reference table gives its instance ID (an object added to the file maps to
// (0, its path ID); unknown IDs to (0, 0)). Big-endian files swap every
// primitive along the tree. Raw objects take their bytes exactly as given, for
// damaged data.
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/GUID.h"
#include "Runtime/Utilities/Hash128.h"

namespace orvex::tools
{
class SerializedFileWriter
{
public:
    explicit SerializedFileWriter(int version = 15, bool bigEndian = false);

    int version;
    bool bigEndian;
    // Types carry their stored trees (for versions below 13: any type at all).
    bool typeTrees = true;
    std::string engineVersion = "5.1.1f1";
    int32_t platform = 9;
    std::string trailing;
    // Alignment of every object's data in the file.
    uint32_t objectAlignment = 8;

    // The object as stored under pathID. typeID defaults to the class ID; a
    // script type index other than -1 goes into the entry (versions 11 up).
    void AddObject(Object& object, int64_t pathID, int32_t typeID = INT_MIN, int scriptTypeIndex = -1);
    // An entry whose data is exactly bytes (no references resolved, no swap).
    void AddRawObject(int64_t pathID, int32_t classID, std::vector<uint8_t> bytes, int32_t typeID = INT_MIN,
                      int scriptTypeIndex = -1, uint8_t stripped = 0);
    // The tree stored for a type, replacing the one taken from its first object
    // (to store data of another layout, write it with the matching object).
    void SetTypeTree(int32_t typeID, const TypeTree& tree);
    void SetTypeHash(int32_t typeID, const Hash128& hash, const Hash128& scriptID = Hash128());
    // A reference to instanceID is written as (fileID, pathID).
    void MapReference(InstanceID instanceID, int32_t fileID, int64_t pathID);
    // Appends an external reference; answers its local file ID (count so far).
    int32_t AddExternal(const std::string& pathName, const GUID& guid = GUID(), int32_t type = 0);
    // The local file ID of the path's external reference, appended when new.
    int32_t FindOrAddExternal(const std::string& pathName);
    // Appends a script type reference; answers its index.
    int AddScriptReference(int32_t fileID, int64_t pathID);

    std::vector<uint8_t> Build() const;
    // Build() into a file (parent folders created); false on failure.
    bool WriteTo(const std::string& path) const;

    // Offsets inside Build() of the last build, for tests that damage fields.
    struct Layout
    {
        size_t metadataStart = 0;  // first byte of the metadata proper
        size_t metadataSize = 0;   // as stored in the header
        size_t dataOffset = 0;
        size_t typeCount = 0;      // the counts of the metadata's tables
        size_t objectTable = 0;    // the object count
        size_t scriptCount = 0;    // (versions 11 and up)
        size_t externalCount = 0;
        std::map<int64_t, size_t> objectData;  // path ID -> first byte of its data
    };
    const Layout& GetLayout() const { return m_Layout; }

private:
    struct Type
    {
        int32_t typeID;
        bool hasTree;
        TypeTree tree;
        Hash128 hash;
        Hash128 scriptID;
    };
    struct Entry
    {
        int64_t pathID;
        int32_t classID;
        int32_t typeID;
        int scriptTypeIndex;
        uint8_t stripped;
        bool raw;
        std::vector<uint8_t> bytes;  // native order, references as instance IDs (unless raw)
        TypeTree tree;               // the object's own layout (unless raw)
    };
    struct External
    {
        std::string pathName;
        GUID guid;
        int32_t type;
    };

    Type& FindOrAddType(int32_t typeID);
    std::vector<uint8_t> StoredBytes(const Entry& entry) const;
    // The metadata; the offsets of its counts from its first byte go into counts.
    std::vector<uint8_t> Metadata(const std::vector<std::pair<const Entry*, uint32_t>>& placed, Layout& counts) const;

    std::vector<Type> m_Types;
    std::vector<Entry> m_Entries;
    std::map<InstanceID, std::pair<int32_t, int64_t>> m_References;
    std::vector<External> m_Externals;
    std::vector<std::pair<int32_t, int64_t>> m_ScriptReferences;
    mutable Layout m_Layout;
};

// Destroys the objects written into a file: root game objects first, which
// take their components and children with them, then whatever is left.
void DestroyWrittenObjects(const std::vector<InstanceID>& instanceIDs);

// Writes bytes to a file (parent folders created).
bool WriteBytesFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A container: the files back to back after a prefix of filler bytes, each
// starting at a multiple of 16; answers the base offset of each.
std::vector<size_t> WriteContainer(const std::string& path, const std::vector<std::vector<uint8_t>>& files,
                                   size_t prefix = 37);

// The global managers preloaded from the main data, in their preload order:
// player settings, input, build settings, graphics settings, quality settings,
// run-time initialisation and cloud services.
std::vector<int> PreloadedManagerClassIDs();
// Every global manager a built player's main data holds: the registered
// classes of the manager table's global entries (the player makes one it
// does not find from code, and says so).
std::vector<int> GlobalManagerClassIDs();
// A format-15 "mainData" without type trees holding one manager of each class
// (defaults: the seven preloaded ones, the tag manager and the script manager,
// which names the engine's assembly "OrvexEngine.dll"), path IDs from 1 in
// the order given. The managers are made for writing (and adjusted by
// configure, when given) and destroyed again. The first scene's objects
// (sceneObjects, the caller's) follow the managers.
bool WriteMainData(const std::string& path, std::vector<int> managerClassIDs = {},
                   const std::function<void(Object& manager)>& configure = {},
                   const std::vector<Object*>& sceneObjects = {});
}
