#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/CacheReader.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Serialize/TypeRecord.h"
#include "Runtime/Utilities/GUID.h"
#include "Runtime/Utilities/dynamic_array.h"

class FileCacherRead;
class ResourceImage;

// One object of a serialized file's object table.
struct SerializedObjectEntry
{
    int64_t pathID;
    uint32_t byteStart;  // from the file's base offset, the data offset included
    uint32_t byteSize;
    uint32_t typeID;     // key of the type records
    int16_t classID;
    int16_t scriptTypeIndex;  // into the script type references, -1 none
    uint8_t stripped;
};

// A file another file refers to: external reference k is local file ID k + 1.
struct ExternalFileReference
{
    std::string pathName;
    int32_t type = 0;
    GUID guid;
};

// One type of the file: the script identifier, the type hash and the stored
// tree (owned; none in files without trees), and whether the stored tree
// equals the class's current one (-1 not compared yet, 0 equal, 1 different).
// When different: per stored node, 1 where the field's layout is still the
// class's own.
struct SerializedTypeRecord
{
    TypeRecord record;
    int8_t treeMatch = -1;
    dynamic_array<uint8_t> sameLayout = dynamic_array<uint8_t>(kMemSerialization);
};

// Options of a serialized file; every bit also passes to the transfers.
enum SerializedFileOptions : uint32_t
{
    kSerializedFileOpened = 0x100,
    kSerializedFileBigEndian = 0x200,
    // A built-in resource file: no engine-version check, and every object read
    // from it gets all six hide flags.
    kSerializedFileBuiltinResources = 0x1000000,
};

// A serialized file (or a stretch of a container) opened for reading objects:
// its header and metadata are checked and kept in memory, and object data is
// read through a block cache over the file. This program only reads the
// format. No lock of its own: the persistent manager calls it under its main
// lock.
class SerializedFile
{
public:
    enum { kNewestFormatVersion = 15, kResourceImageCount = 3 };
    // The results of Open.
    enum { kOpenRefused = -1, kOpenSucceeded = 0, kOpenTooNew = 1 };

    // Reference count 1; Release destroys it.
    static SerializedFile* Create();
    void Release();

    // Opens path from baseOffset, length bytes (-1: the file's length): the
    // header, then the metadata. 0 success, 1 a format newer than this reader
    // knows, -1 any other refusal. The resource images (any may be null, each
    // made with ORVEX_NEW under kMemResource) are owned by the file from here
    // on, also when opening fails.
    int Open(const std::string& path, ResourceImage* images[kResourceImageCount], size_t cacheSize, int cacheCount,
             uint32_t options, size_t baseOffset, int64_t length);

    // Reads the stored data of one object into object; nothing for a path ID
    // that the file does not hold.
    void ReadObjectData(int64_t pathID, int mode, bool persistent, Object& object);
    // The same for an entry of this file's table (FindObject's), for callers
    // that look the object up once for producing and reading it.
    void ReadObjectData(const SerializedObjectEntry& entry, int mode, bool persistent, Object& object);
    // The table entry of the path ID, or null.
    const SerializedObjectEntry* FindObject(int64_t pathID) const { return FindEntry(pathID); }

    bool HasObject(int64_t pathID) const;
    // The entry's class ID; the path ID must be present.
    int GetClassID(int64_t pathID) const;
    // False when the path ID is absent; else its class ID, its script type
    // reference ((-1, 0) when none) and the file's object memory label.
    bool GetObjectInfo(int64_t pathID, int& classID, LocalIdentifierInFile& scriptReference,
                       MemLabelId& label) const;
    void GetObjectInfo(const SerializedObjectEntry& entry, int& classID, LocalIdentifierInFile& scriptReference,
                       MemLabelId& label) const;
    // Appends, in table order, the path ID of every object of a class with a factory.
    void CollectPathIDs(dynamic_array<int64_t>& out) const;
    const TypeTree* FindTypeTree(int64_t pathID) const;
    SerializedTypeRecord& FindOrAddTypeRecord(int32_t typeID)
    {
        std::pair<const int32_t, SerializedTypeRecord>* last = m_LastType.load(std::memory_order_relaxed);
        if (__builtin_expect(last != nullptr && last->first == typeID, 1))
            return last->second;
        return AddTypeRecord(typeID);
    }
    static bool IsScriptType(int32_t typeID) { return typeID < 0; }

    void AddExternalReference(const ExternalFileReference& reference);
    size_t GetExternalReferenceCount() const { return m_Externals.size(); }
    const ExternalFileReference& GetExternalReference(size_t index) const { return m_Externals[index]; }

    const dynamic_array<SerializedObjectEntry>& GetObjects() const { return m_Objects; }
    const dynamic_array<LocalIdentifierInFile>& GetScriptTypeReferences() const { return m_ScriptTypes; }
    const std::map<int32_t, SerializedTypeRecord>& GetTypeRecords() const { return m_Types; }

    uint32_t GetOptions() const { return m_Options; }
    bool IsBigEndian() const { return m_BigEndian; }
    bool HasTypeTrees() const { return m_HasTypeTrees; }
    int GetTargetPlatform() const { return m_TargetPlatform; }
    int GetFormatVersion() const { return m_FormatVersion; }
    const std::string& GetEngineVersion() const { return m_EngineVersion; }
    MemLabelId GetObjectMemoryLabel() const { return kMemBaseObject; }
    bool IsStream() const { return m_IsStream; }
    void SetIsStream(bool stream) { m_IsStream = stream; }
    // The path the read cache reports (absolute).
    const char* GetPathName() const;
    ResourceImage* GetResourceImage(int slot) const { return m_ResourceImages[slot]; }

    SerializedFile(const SerializedFile&) = delete;
    SerializedFile& operator=(const SerializedFile&) = delete;

private:
    friend class SerializedObjectRun;
    SerializedFile();
    ~SerializedFile();

    int ReadHeader();
    bool ReadMetadata(const uint8_t* data, size_t size);
    bool ExtractScriptTypeReferences();
    void FixClassIDs();
    __attribute__((always_inline)) const SerializedObjectEntry* FindEntry(int64_t pathID) const
    {
        // The entry of the last lookup and the one after it are tried first: in
        // an ascending table an entry holding the path ID whose predecessor holds
        // a smaller one is the one the binary search would find.
        const size_t count = m_Objects.size();
        const SerializedObjectEntry* entries = m_Objects.data();
        const size_t last = m_LastEntry.load(std::memory_order_relaxed);
        if (__builtin_expect(last < count, 1))
        {
            const int64_t here = entries[last].pathID;
            if (here == pathID && (last == 0 || entries[last - 1].pathID < pathID))
                return entries + last;
            if (last + 1 < count && entries[last + 1].pathID == pathID && here < pathID)
            {
                m_LastEntry.store(static_cast<uint32_t>(last + 1), std::memory_order_relaxed);
                return entries + last + 1;
            }
        }
        return SearchEntry(pathID);
    }
    __attribute__((noinline)) const SerializedObjectEntry* SearchEntry(int64_t pathID) const;
    // ReadObjectData's steps off the usual read: the first read of a type
    // with stored trees, the converting and the byte-swapped reads, and the
    // size-mismatch message.
    __attribute__((noinline)) void CompareTypeTrees(SerializedTypeRecord& type, Object& object);
    __attribute__((noinline)) void ReadObjectDataConverted(SerializedTypeRecord& type, size_t start, size_t size,
                                                           TransferInstructionFlags flags, Object& object);
    __attribute__((noinline)) void ReportSizeMismatch(Object& object, size_t consumed, size_t size);
    // FindOrAddTypeRecord for a type that is not the last one found.
    __attribute__((noinline)) SerializedTypeRecord& AddTypeRecord(int32_t typeID);

    std::atomic<int> m_RefCount;
    size_t m_BaseOffset;
    size_t m_Length;
    FileCacherRead* m_Cacher;
    ResourceImage* m_ResourceImages[kResourceImageCount];
    uint32_t m_Options;
    bool m_BigEndian;
    bool m_HasTypeTrees;
    bool m_IsStream;
    int m_TargetPlatform;
    int m_FormatVersion;
    size_t m_DataOffset;
    size_t m_DataEnd;
    std::string m_EngineVersion;
    std::map<int32_t, SerializedTypeRecord> m_Types;
    dynamic_array<SerializedObjectEntry> m_Objects;
    dynamic_array<LocalIdentifierInFile> m_ScriptTypes;
    // Appending never moves the references already there.
    std::deque<ExternalFileReference> m_Externals;
    // Where the last path-ID lookup ended: objects are mostly asked for in
    // file order, and each object is looked up more than once. Any thread may
    // move it; each lookup checks what it finds there.
    mutable std::atomic<uint32_t> m_LastEntry;
    // The type record found last: a file's objects come in runs of one type.
    // Records stay where they are until the file is destroyed.
    std::atomic<std::pair<const int32_t, SerializedTypeRecord>*> m_LastType;
    // The block the last object read ended in, still locked, for the next
    // object read (guarded, like every read, by the caller's serialisation).
    CachedReader::KeptBlock m_KeptBlock;
};
