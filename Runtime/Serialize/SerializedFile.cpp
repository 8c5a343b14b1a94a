/*
 * Opens a serialized file, or a stretch of a larger one, and reads objects out of it. Open sets
 * the bounds, ReadHeader checks the header and loads the metadata, and ReadMetadata parses that
 * into the type, object, script and external tables. Later reads find an object by path ID and
 * pick a reader by byte order and by whether the stored type tree equals the class's current one.
 * SerializedObjectRun keeps one reader going over several objects. The readers pass m_KeptBlock on
 * from one to the next, so one must end before another starts.
 */
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/SerializedObjectRun.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/BoundedByteReader.h"
#include "Runtime/Serialize/FileCacherRead.h"
#include "Runtime/Serialize/ResourceImage.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/TempString.h"

namespace
{
enum
{
    kHeaderSize = 20,
    kRunningTargetPlatform = 9,
    kFileTerrainClass = 218,
    kAllHideFlags = 0x3F,
    // The engine's own objects are described with this flag added.
    kGenerateTreeForComparison = 0x2000,
};

const char kExpectedEngineVersion[] = "5.1.1f1";
const char kDefaultResourcesPath[] = "library/orvex default resources";

// Header words are big-endian whatever byte order the rest of the file uses: bytes 00 00 01 2C
// give 300.
uint32_t BigEndianWord(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

bool EngineVersionMatches(const std::string& version)
{
    // With a line break in the text only the part after it counts, and it must be exactly "2";
    // what stands before it is ignored. Without one the whole text must equal the expected
    // version.
    const size_t newline = version.find('\n');
    if (newline != std::string::npos)
        return version.compare(newline + 1, std::string::npos, "2") == 0;
    return version == kExpectedEngineVersion;
}

bool ReadGUID(BoundedByteReader& reader, GUID& guid)
{
    // Read as four words, not as 16 raw bytes, so that each is brought into native order when the
    // file's order differs. FixClassIDs compares the GUID word by word and relies on this.
    uint32_t words[4];
    for (uint32_t& word : words)
        if (!reader.Read(word))
            return false;
    std::memcpy(guid.m_Data, words, 16);
    return true;
}
}

// ======================================================================
// Life

SerializedFile* SerializedFile::Create()
{
    // The new file starts with one reference, which belongs to the caller and is given up through
    // Release.
    return ORVEX_NEW(SerializedFile, kMemSerialization)();
}

SerializedFile::SerializedFile()
    : m_RefCount(1)
    , m_BaseOffset(0)
    , m_Length(0)
    , m_Cacher(nullptr)
    , m_ResourceImages{nullptr, nullptr, nullptr}
    , m_Options(0)
    , m_BigEndian(false)
    , m_HasTypeTrees(false)
    , m_IsStream(false)
    , m_TargetPlatform(-2)
    , m_FormatVersion(0)
    , m_DataOffset(0)
    , m_DataEnd(0)
    , m_Objects(kMemSerialization)
    , m_ScriptTypes(kMemSerialization)
    , m_LastEntry(0)
    , m_LastType(nullptr)
{
}

SerializedFile::~SerializedFile()
{
    // The kept block came from reads through m_Cacher, so it is released while the cacher still
    // exists.
    m_KeptBlock.Release();
    if (m_Cacher != nullptr)
        ORVEX_DELETE(m_Cacher, kMemFile);
    // Images handed to Open belong to this file from then on, even when Open refuses it, since
    // they are stored before the header is read.
    for (ResourceImage*& image : m_ResourceImages)
        if (image != nullptr)
        {
            ORVEX_DELETE(image, kMemResource);
            image = nullptr;
        }
}

void SerializedFile::Release()
{
    // fetch_sub returns the count before the decrement, so exactly one caller sees 1 and destroys
    // the file. The memory goes back under the label that Create allocated it with.
    if (m_RefCount.fetch_sub(1) == 1)
    {
        this->~SerializedFile();
        FreeWithLabel(this, kMemSerialization);
    }
}

const char* SerializedFile::GetPathName() const
{
    // There is no cacher until Open has been called.
    return m_Cacher != nullptr ? m_Cacher->GetPathName() : "";
}

// ======================================================================
// Opening

int SerializedFile::Open(const std::string& path, ResourceImage* images[kResourceImageCount], size_t cacheSize,
                         int cacheCount, uint32_t options, size_t baseOffset, int64_t length)
{
    m_BaseOffset = baseOffset;
    m_Cacher = ORVEX_NEW(FileCacherRead, kMemFile)(path, cacheSize);
    const size_t fileLength = m_Cacher->GetFileLength();
    // The stretch may not reach past the file, whatever length says.
    size_t limit = fileLength;
    // A negative length, or one beyond the file's end, means the rest of the file. For a file of
    // 1000 bytes and a base of 200, length 300 gives a limit of 500, while length 900 exceeds the
    // remaining 800 and leaves the limit at 1000. The min keeps the subtraction from wrapping when
    // the base lies past the end.
    if (length >= 0 && static_cast<uint64_t>(length) <= fileLength - std::min(fileLength, baseOffset))
        limit = baseOffset + static_cast<size_t>(length);
    // A base at or past the end gives 0, which ReadHeader refuses as too short for a header.
    m_Length = limit > baseOffset ? limit - baseOffset : 0;
    for (int i = 0; i < kResourceImageCount; ++i)
        m_ResourceImages[i] = images != nullptr ? images[i] : nullptr;
    m_Options = options | kSerializedFileOpened;
    m_BigEndian = (m_Options & kSerializedFileBigEndian) != 0;
    (void)cacheCount;  // the file cacher keeps its two blocks
    return ReadHeader();
}

int SerializedFile::ReadHeader()
{
    if (m_Length < kHeaderSize)
        return kOpenRefused;
    uint8_t header[kHeaderSize];
    if (!m_Cacher->DirectRead(header, m_BaseOffset, kHeaderSize))
        return kOpenRefused;
    const uint32_t metadataSize = BigEndianWord(header);
    const uint32_t fileSize = BigEndianWord(header + 4);
    const uint32_t version = BigEndianWord(header + 8);
    const uint32_t dataOffset = BigEndianWord(header + 12);
    if (metadataSize == 0xFFFFFFFFu || version <= 1)
        return kOpenRefused;
    if (version > kNewestFormatVersion)
        return kOpenTooNew;
    m_FormatVersion = static_cast<int>(version);
    // A stretch longer than the stated size is accepted, a shorter one is not. The checks below
    // can therefore compare with fileSize alone.
    if (fileSize > m_Length)
        return kOpenRefused;

    size_t metadataStart;
    size_t metadataLength;
    uint8_t byteOrder;
    if (version < 9)
    {
        // The size includes the byte-order byte, so zero must be refused before 1 is subtracted
        // below.
        if (metadataSize == 0 || metadataSize > fileSize)
            return kOpenRefused;
        // Before version 9 the metadata closes the file. With a file size of 1000 and a metadata
        // size of 200, the byte order is at 800, the metadata fills 801 to 999, and object data
        // must end by 800. Object offsets count from the start of the file.
        const size_t start = fileSize - metadataSize;
        if (!m_Cacher->DirectRead(&byteOrder, m_BaseOffset + start, 1))
            return kOpenRefused;
        metadataStart = start + 1;
        metadataLength = metadataSize - 1;
        m_DataOffset = 0;
        m_DataEnd = start;
    }
    else
    {
        // The metadata must lie inside the file before anything is allocated
        // for it (in 64 bits: a file size below the header's must not wrap).
        if (dataOffset > fileSize || uint64_t(kHeaderSize) + metadataSize > fileSize)
            return kOpenRefused;
        byteOrder = header[16];
        metadataStart = kHeaderSize;
        metadataLength = metadataSize;
        // From version 9 on the metadata follows the header, and object offsets count from
        // dataOffset.
        m_DataOffset = dataOffset;
        m_DataEnd = fileSize;
    }
    if (byteOrder > 1)
        return kOpenRefused;
    m_BigEndian = byteOrder == 1;
    // The option bit is brought into line with the header, whatever the caller passed, because
    // m_Options later becomes part of the transfer flags.
    if (m_BigEndian)
        m_Options |= kSerializedFileBigEndian;
    else
        m_Options &= ~static_cast<uint32_t>(kSerializedFileBigEndian);

    dynamic_array<uint8_t> metadata(kMemTempAlloc);
    metadata.resize_uninitialized(metadataLength);
    if (metadataLength != 0 && !m_Cacher->DirectRead(metadata.data(), m_BaseOffset + metadataStart, metadataLength))
        return kOpenRefused;
    if (!ReadMetadata(metadata.data(), metadata.size()))
        return kOpenRefused;
    // Format versions up to 10 store no script index in the object table, so it is recovered from
    // the objects themselves. This must come before FixClassIDs, which reads the script
    // references.
    if (m_FormatVersion <= 10 && !ExtractScriptTypeReferences())
        return kOpenRefused;
    FixClassIDs();
    return kOpenSucceeded;
}

// Reads the sections in stored order with a single reader. Which fields exist, and how wide they
// are, depends on the format version, so each read must stay in its place or everything after it
// shifts. A false return can leave the tables partly filled; ReadHeader then refuses the file.
bool SerializedFile::ReadMetadata(const uint8_t* data, size_t size)
{
    // Every read is bounded by the buffer's end: one that does not fit
    // refuses the file. Strings end at their zero byte or at the end.
    const uint8_t* cursor = data;
    BoundedByteReader reader(cursor, data + size, m_BigEndian);
    const int version = m_FormatVersion;

    if (version >= 7)
        reader.ReadString(m_EngineVersion);
    if (version >= 8)
    {
        int32_t platform = 0;
        if (!reader.Read(platform))
            return false;
        m_TargetPlatform = platform;
        if (platform != kRunningTargetPlatform)
        {
            LogMessageFormat(kLogModeError, "", __LINE__, 0,
                             "The file can not be loaded because it was created for another build target that is not "
                             "compatible with this platform.\nPlease make sure to build AssetBundles using the build "
                             "target platform that it is used by.\nFile's Build target is: %d\n",
                             platform);
            return false;
        }
    }

    // Type records.
    int32_t typeCount = 0;
    if (version >= 13)
    {
        uint8_t treeFlag = 0;
        // The count is checked against the bytes left, at the least size of a record, before any
        // record is added.
        if (!reader.Read(treeFlag) || !reader.Read(typeCount) || !reader.CountFits(typeCount, 20))
            return false;
        m_HasTypeTrees = treeFlag != 0;
        for (int32_t i = 0; i < typeCount; ++i)
        {
            int32_t typeID = 0;
            if (!reader.Read(typeID))
                return false;
            SerializedTypeRecord& type = FindOrAddTypeRecord(typeID);
            if (!ReadTypeRecord(type.record, version, m_HasTypeTrees, typeID, reader.Cursor(), reader.End(),
                                reader.Swaps()))
                return false;
        }
    }
    else
    {
        if (!reader.Read(typeCount) || !reader.CountFits(typeCount, 12))
            return false;
        // These versions have no flag for trees: every type record carries one, so having any
        // types means having trees.
        m_HasTypeTrees = typeCount > 0;
        for (int32_t i = 0; i < typeCount; ++i)
        {
            int32_t typeID = 0;
            if (!reader.Read(typeID))
                return false;
            SerializedTypeRecord& type = FindOrAddTypeRecord(typeID);
            // A type ID that occurs twice gets the same record again, so the tree of the earlier
            // one is destroyed before the new one takes its place.
            type.record.DestroyTypeTree();
            type.record.classID = typeID;
            type.record.typeTree = ReadNewTypeTree(reader.Cursor(), reader.End(), version, reader.Swaps());
            if (type.record.typeTree == nullptr)
                return false;
        }
    }
    // Versions 7 to 13 have four bytes here that are stepped over to reach the object count.
    if (version >= 7 && version <= 13 && !reader.Skip(4))
        return false;

    // The object table.
    int32_t objectCount = 0;
    // The fewest bytes per entry: path ID 8 (4 before version 14), start, size and type ID 4 each,
    // then two 2-byte fields, which makes 24 or 20. Version 15 adds the stripped byte. Padding is
    // not counted, as the last entry needs none.
    const size_t entrySize = version >= 15 ? 25 : version >= 14 ? 24 : 20;
    if (!reader.Read(objectCount) || !reader.CountFits(objectCount, entrySize))
        return false;
    // Left uninitialized because the loop sets every field of an entry or gives up on the file.
    m_Objects.resize_uninitialized(static_cast<size_t>(objectCount));
    for (int32_t i = 0; i < objectCount; ++i)
    {
        SerializedObjectEntry& entry = m_Objects[static_cast<size_t>(i)];
        if (version >= 14)
        {
            // The 25-byte entries of version 15 end off a 4-byte boundary, so the padding is
            // skipped before each path ID.
            if (!reader.Align4() || !reader.Read(entry.pathID))
                return false;
        }
        else
        {
            int32_t pathID = 0;
            if (!reader.Read(pathID))
                return false;
            entry.pathID = pathID;
        }
        uint16_t classID = 0;
        if (!reader.Read(entry.byteStart) || !reader.Read(entry.byteSize) || !reader.Read(entry.typeID) ||
            !reader.Read(classID))
            return false;
        entry.classID = static_cast<int16_t>(classID);
        entry.scriptTypeIndex = -1;
        entry.stripped = 0;
        // The older entries have two bytes here that are not used. The index stays -1 until
        // ExtractScriptTypeReferences fills it in.
        if (version <= 10)
        {
            if (!reader.Skip(2))
                return false;
        }
        else
        {
            uint16_t scriptIndex = 0;
            if (!reader.Read(scriptIndex))
                return false;
            entry.scriptTypeIndex = static_cast<int16_t>(scriptIndex);
        }
        if (version >= 15 && !reader.Read(entry.stripped))
            return false;
        // Added in 64 bits so that large stored values cannot wrap past the checks. With a data
        // offset of 4096, a start of 100 and a size of 50, the object covers 4196 up to 4246,
        // which must not pass m_DataEnd.
        const uint64_t start = static_cast<uint64_t>(entry.byteStart) + m_DataOffset;
        if (start > 0xFFFFFFFFu || start + entry.byteSize > 0xFFFFFFFFu || start + entry.byteSize > m_DataEnd)
            return false;
        // From here on byteStart counts from the start of the serialized file, and readers add
        // only m_BaseOffset.
        entry.byteStart = static_cast<uint32_t>(start);
    }

    // Script type references.
    if (version >= 11)
    {
        int32_t count = 0;
        if (!reader.Read(count) || !reader.CountFits(count, version >= 14 ? 12 : 8))
            return false;
        m_ScriptTypes.resize_uninitialized(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
        {
            LocalIdentifierInFile& reference = m_ScriptTypes[static_cast<size_t>(i)];
            if (!reader.Read(reference.fileID))
                return false;
            if (version >= 14)
            {
                if (!reader.Align4() || !reader.Read(reference.pathID))
                    return false;
            }
            else
            {
                int32_t pathID = 0;
                if (!reader.Read(pathID))
                    return false;
                reference.pathID = pathID;
            }
        }
        // An index that names no reference stands for none.
        for (SerializedObjectEntry& entry : m_Objects)
            if (entry.scriptTypeIndex >= 0 && static_cast<size_t>(entry.scriptTypeIndex) >= m_ScriptTypes.size())
                entry.scriptTypeIndex = -1;
    }

    // External references.
    int32_t externalCount = 0;
    // Again the fewest bytes per entry: GUID 16, type 4 and the path's zero byte make 21, the
    // extra string of version 6 adds its own zero byte, and before version 5 there is only the
    // path.
    if (!reader.Read(externalCount) || !reader.CountFits(externalCount, version >= 6 ? 22 : version >= 5 ? 21 : 1))
        return false;
    for (int32_t i = 0; i < externalCount; ++i)
    {
        ExternalFileReference reference;
        if (version >= 5)
        {
            if (version >= 6)
            {
                // Read only to move past it; the text is not kept.
                std::string dropped;
                reader.ReadString(dropped);
            }
            if (!ReadGUID(reader, reference.guid) || !reader.Read(reference.type))
                return false;
        }
        reader.ReadString(reference.pathName);
        // The order matters: file ID n of a reference names element n - 1 of this list.
        m_Externals.push_back(std::move(reference));
    }
    if (version >= 5)
    {
        std::string dropped;
        reader.ReadString(dropped);
    }

    // Without type trees the data can only be read in the layout of the running classes, so the
    // engine version has to match. Files with trees can be converted, and built-in resources and
    // files without objects are exempt.
    if (!m_Objects.empty() && !m_HasTypeTrees && (m_Options & kSerializedFileBuiltinResources) == 0 &&
        !EngineVersionMatches(m_EngineVersion))
    {
        LogMessageFormat(kLogModeError, "", __LINE__, 0,
                         "Invalid serialized file version. File: \"%s\". Expected version: 5.1.1f1. Actual version: %s.",
                         GetPathName(), m_EngineVersion.c_str());
        return false;
    }
    return true;
}

namespace
{
// The offset of "m_Script" among the fixed-size fields that open a script
// object's stored tree; -1 when it is not there or a field before it has no
// fixed size.
int64_t ScriptFieldOffset(const TypeTree* tree)
{
    if (tree == nullptr || tree->Root().IsNull())
        return -1;
    int64_t offset = 0;
    for (TypeTreeIterator child = tree->Root().FirstChild(); !child.IsNull(); child = child.NextSibling())
    {
        // A field of variable size puts whatever follows at a different place in each object, so
        // no single offset would serve the type.
        if (child->m_ByteSize == -1)
            return -1;
        if (std::strcmp(child.GetFieldName(), "m_Script") == 0)
            return offset;
        // Mirrors how the data was laid out: a 1-byte field at offset 12 moves the offset to 13,
        // and with the align flag on to 16.
        offset += child->m_ByteSize < 0 ? 0 : child->m_ByteSize;
        if (child->m_MetaFlags & kAlignBytesFlag)
            offset = (offset + 3) & ~static_cast<int64_t>(3);
    }
    return -1;
}
}

// Each script object's data holds its script reference as two 4-byte values, file ID and path ID,
// at the offset of m_Script in the type's stored tree. Equal references share one element of
// m_ScriptTypes, and the object's entry receives its index. One object whose reference cannot be
// read refuses the whole file.
bool SerializedFile::ExtractScriptTypeReferences()
{
    // Each type's offset is found once, and each reference once, however
    // many objects share them.
    std::map<int32_t, int64_t> offsets;
    // Maps a (file ID, path ID) pair to its index in m_ScriptTypes; the two must grow together.
    std::map<std::pair<int32_t, int64_t>, size_t> known;
    for (size_t i = 0; i < m_ScriptTypes.size(); ++i)
        known.emplace(std::make_pair(m_ScriptTypes[i].fileID, m_ScriptTypes[i].pathID), i);
    for (SerializedObjectEntry& entry : m_Objects)
    {
        if (entry.classID != kMonoBehaviourClassID)
            continue;
        const int32_t typeID = static_cast<int32_t>(entry.typeID);
        auto cached = offsets.find(typeID);
        if (cached == offsets.end())
        {
            const auto type = m_Types.find(typeID);
            cached = offsets.emplace(typeID, ScriptFieldOffset(type != m_Types.end() ? type->second.record.typeTree
                                                                                    : nullptr)).first;
        }
        const int64_t offset = cached->second;
        // The reference's 8 bytes must lie inside the object.
        uint8_t bytes[8];
        // With a size of 20 the last valid offset is 12. The signed 64-bit subtraction goes
        // negative for objects under 8 bytes, so those fail as well.
        if (offset < 0 || offset > int64_t(entry.byteSize) - 8 ||
            !m_Cacher->DirectRead(bytes, m_BaseOffset + entry.byteStart + static_cast<size_t>(offset), 8))
        {
            LogMessage("Script extraction failure", 0, "", __LINE__, kLogModeError);
            return false;
        }
        int32_t fileID;
        int32_t pathID;
        std::memcpy(&fileID, bytes, 4);
        std::memcpy(&pathID, bytes + 4, 4);
        // The bytes were copied raw from the file, and each value is swapped by itself; swapping
        // all eight at once would also exchange the two.
        if (m_BigEndian)
        {
            SwapEndianBytes(fileID);
            SwapEndianBytes(pathID);
        }
        // Looks up and inserts in one step. With three references known, a new one is mapped to
        // index 3 and then appended as element 3; a known one changes nothing and yields its old
        // index.
        const auto found = known.emplace(std::make_pair(fileID, int64_t(pathID)), m_ScriptTypes.size());
        if (found.second)
            m_ScriptTypes.push_back(LocalIdentifierInFile{fileID, pathID});
        // More references than an index can name cannot be told apart.
        if (found.first->second > 0x7FFF)
        {
            LogMessage("Script extraction failure", 0, "", __LINE__, kLogModeError);
            return false;
        }
        entry.scriptTypeIndex = static_cast<int16_t>(found.first->second);
    }
    return true;
}

// Replaces class IDs in the loaded object table. The entry's typeID stays as stored, since the
// type records and their trees are still found by it.
void SerializedFile::FixClassIDs()
{
    for (SerializedObjectEntry& entry : m_Objects)
    {
        switch (entry.classID)
        {
        case kMonoBehaviourClassID:
        {
            if (entry.scriptTypeIndex < 0)
                break;
            const LocalIdentifierInFile& script = m_ScriptTypes[static_cast<size_t>(entry.scriptTypeIndex)];
            // File IDs count from 1 into the external list, so 0 and below, or numbers past its
            // end, name no external file.
            if (script.fileID < 1 || script.pathID != 12000 ||
                static_cast<size_t>(script.fileID) > m_Externals.size())
                break;
            const ExternalFileReference& file = m_Externals[static_cast<size_t>(script.fileID) - 1];
            uint32_t words[4];
            std::memcpy(words, file.guid.m_Data, 16);
            // Either sign is enough: the path name or the GUID words.
            if (file.pathName == kDefaultResourcesPath ||
                (words[0] == 0 && words[1] == 0 && words[2] == 14 && words[3] == 0))
            {
                entry.classID = kFileTerrainClass;
                // The entry no longer counts as a script object, so GetObjectInfo reports no
                // script reference for it.
                entry.scriptTypeIndex = -1;
            }
            break;
        }
        // One replacement per entry. None of the new IDs is itself a case here, so running this
        // again would change nothing.
        case 241: entry.classID = 240; break;
        case 243: entry.classID = 273; break;
        case 245: entry.classID = 272; break;
        case 1012: entry.classID = 1011; break;
        default: break;
        }
    }
}

// ======================================================================
// Queries

const SerializedObjectEntry* SerializedFile::SearchEntry(int64_t pathID) const
{
    // A binary search, so m_Objects must be in ascending order of path ID; code that fills the
    // table has to keep that order.
    const auto found = std::lower_bound(m_Objects.begin(), m_Objects.end(), pathID,
                                        [](const SerializedObjectEntry& e, int64_t id) { return e.pathID < id; });
    if (found == m_Objects.end() || found->pathID != pathID)
        return nullptr;
    // Remembers the hit for later lookups. Relaxed order is enough because the value is only an
    // index into a table filled while opening.
    m_LastEntry.store(static_cast<uint32_t>(found - m_Objects.begin()), std::memory_order_relaxed);
    return found;
}

bool SerializedFile::HasObject(int64_t pathID) const
{
    return FindEntry(pathID) != nullptr;
}

int SerializedFile::GetClassID(int64_t pathID) const
{
    const SerializedObjectEntry* entry = FindEntry(pathID);
    // This is the class ID after FixClassIDs, which can differ from the type ID stored with the
    // object.
    return entry != nullptr ? entry->classID : -1;
}

bool SerializedFile::GetObjectInfo(int64_t pathID, int& classID, LocalIdentifierInFile& scriptReference,
                                   MemLabelId& label) const
{
    const SerializedObjectEntry* entry = FindEntry(pathID);
    if (entry == nullptr)
        return false;
    GetObjectInfo(*entry, classID, scriptReference, label);
    return true;
}

void SerializedFile::GetObjectInfo(const SerializedObjectEntry& entry, int& classID,
                                   LocalIdentifierInFile& scriptReference, MemLabelId& label) const
{
    classID = entry.classID;
    // File ID -1 with path ID 0 stands for an object without a script.
    scriptReference = LocalIdentifierInFile{-1, 0};
    if (entry.scriptTypeIndex >= 0 && static_cast<size_t>(entry.scriptTypeIndex) < m_ScriptTypes.size())
        scriptReference = m_ScriptTypes[static_cast<size_t>(entry.scriptTypeIndex)];
    label = GetObjectMemoryLabel();
}

void SerializedFile::CollectPathIDs(dynamic_array<int64_t>& out) const
{
    for (const SerializedObjectEntry& entry : m_Objects)
    {
        // Objects whose class is unknown or has no factory are left out. The others are appended
        // in table order, and what out already holds is kept.
        const ClassInfo* info = FindClassInfo(entry.classID);
        if (info != nullptr && info->factory != nullptr)
            out.push_back(entry.pathID);
    }
}

const TypeTree* SerializedFile::FindTypeTree(int64_t pathID) const
{
    const SerializedObjectEntry* entry = FindEntry(pathID);
    if (entry == nullptr)
        return nullptr;
    // Looked up by the stored type ID, because FixClassIDs may have changed the class ID. The tree
    // remains owned by the record.
    const auto type = m_Types.find(static_cast<int32_t>(entry->typeID));
    return type != m_Types.end() ? type->second.record.typeTree : nullptr;
}

SerializedTypeRecord& SerializedFile::AddTypeRecord(int32_t typeID)
{
    // An existing record is returned untouched. Its address is kept in m_LastType and handed out
    // by reference, so records must not move when further types are added.
    const auto inserted = m_Types.try_emplace(typeID);
    if (inserted.second)
        inserted.first->second.record.classID = typeID;
    m_LastType.store(&*inserted.first, std::memory_order_relaxed);
    return inserted.first->second;
}

void SerializedFile::AddExternalReference(const ExternalFileReference& reference)
{
    m_Externals.push_back(reference);
}

// ======================================================================
// Reading objects

void SerializedFile::ReadObjectData(int64_t pathID, int mode, bool persistent, Object& object)
{
    // An unknown path ID leaves the object as it is, without a message.
    if (const SerializedObjectEntry* entry = FindEntry(pathID))
        ReadObjectData(*entry, mode, persistent, object);
}

void SerializedFile::ReadObjectData(const SerializedObjectEntry& objectEntry, int mode, bool persistent, Object& object)
{
    const SerializedObjectEntry* entry = &objectEntry;
    SerializedTypeRecord& type = FindOrAddTypeRecord(static_cast<int32_t>(entry->typeID));
    // Compared once per type, with the first object whose class ID equals the type ID. Other
    // objects do not trigger it, and a treeMatch still at -1 counts as a difference below when
    // there is a stored tree.
    if (m_HasTypeTrees && type.treeMatch == -1 && object.GetClassID() == static_cast<int32_t>(entry->typeID))
        CompareTypeTrees(type, object);

    TransferInstructionFlags flags = m_Options | kReadWriteFromSerializedFile;
    if (mode == 1)
        flags |= kProduceImmediateTargetsUnread;
    object.SetIsPersistent(persistent);
    const size_t start = m_BaseOffset + entry->byteStart;
    const size_t size = entry->byteSize;
    // The usual object, stored in the class's own layout in a little-endian
    // file, is read here; the other readers have their own out-of-line path.
    if (__builtin_expect((type.record.typeTree != nullptr && type.treeMatch != 0) || m_BigEndian, 0))
        return ReadObjectDataConverted(type, start, size, flags, object);
    StreamReadTransfer reader(flags, object.GetMemoryLabel());
    reader.SetupRead(*m_Cacher, start, size, m_KeptBlock);
    // Set after SetupRead and before the transfer, so that the images are at hand while the object
    // reads its fields.
    for (int i = 0; i < kResourceImageCount; ++i)
        reader.GetCachedReader().resourceImages[i] = m_ResourceImages[i];
    object.VirtualRedirectTransfer(reader);
    // EndRead gives a position in the whole file, hence the subtraction. The layout is the class's
    // own here, so reading too little is as wrong as reading too much.
    const size_t consumed = reader.EndRead() - start;
    if (__builtin_expect(consumed != size, 0))
        ReportSizeMismatch(object, consumed, size);
    if (m_Options & kSerializedFileBuiltinResources)
        object.SetHideFlags(kAllHideFlags);
}

// Works out the transfer flags once for the whole run, by the rule ReadObjectData applies to each
// object. The run refers to the file and must end before it.
SerializedObjectRun::SerializedObjectRun(SerializedFile& file, int mode, bool persistent)
    : m_File(file)
    , m_Persistent(persistent)
    , m_Active(false)
    , m_Flags(file.m_Options | kReadWriteFromSerializedFile | (mode == 1 ? TransferInstructionFlags(kProduceImmediateTargetsUnread) : 0u))
{
}

SerializedObjectRun::~SerializedObjectRun()
{
    EndReader();
}

void SerializedObjectRun::EndReader()
{
    // Harmless when no reader is active, so the destructor, StartReader and ReadConverted can all
    // call it without checking.
    if (!m_Active)
        return;
    // The position returned is of no use here: sizes are compared object by object in FinishRead.
    m_Reader.EndRead();
    m_Active = false;
}

// The run's reader starts on the block that holds the object (the last
// object's block is left for it when the object does not start there).
void SerializedObjectRun::StartReader(size_t start, size_t size)
{
    // The previous reader must end first, so that its block is back with the file when SetupRead
    // takes m_KeptBlock.
    EndReader();
    SerializedFile& file = m_File;
    CachedReader& cache = m_Reader.GetCachedReader();
    m_Reader.SetupRead(*file.m_Cacher, start, size, file.m_KeptBlock);
    // The same cached reader serves object after object, so an image made active by an earlier one
    // must not carry over.
    cache.activeResourceImage = nullptr;
    for (int i = 0; i < SerializedFile::kResourceImageCount; ++i)
        cache.resourceImages[i] = file.m_ResourceImages[i];
    m_Active = true;
}

void SerializedObjectRun::ReadConverted(SerializedTypeRecord& type, size_t start, size_t size, Object& object)
{
    // The other readers start their own, from the block this one leaves.
    EndReader();
    // No reader is active afterwards, so the next object read in the plain layout needs
    // StartReader again.
    m_File.ReadObjectDataConverted(type, start, size, m_Flags, object);
}

void SerializedObjectRun::FinishRead(Object& object, size_t consumed, size_t size)
{
    // The same closing steps as in ReadObjectData, for objects read through the run's own reader.
    if (consumed != size)
        m_File.ReportSizeMismatch(object, consumed, size);
    if (m_File.m_Options & kSerializedFileBuiltinResources)
        object.SetHideFlags(kAllHideFlags);
}

// Sets treeMatch to 0 for equal trees and to 1 otherwise, so the costly comparison is not repeated
// for the type. When the trees differ, it also notes the fields whose layout still agrees, for the
// converting reader to use.
void SerializedFile::CompareTypeTrees(SerializedTypeRecord& type, Object& object)
{
    const TypeTree* stored = type.record.typeTree;
    TypeTree current;
    // The file's options go in too, so that fields they leave out of a transfer are missing from
    // this tree as well.
    GenerateTypeTree(object, current, m_Options | kGenerateTreeForComparison);
    type.treeMatch = stored != nullptr && TypeTreesEqual(stored->Root(), current.Root()) ? 0 : 1;
    if (type.treeMatch == 1 && stored != nullptr)
        FindFieldsOfSameLayout(stored->Root(), current.Root(), type.sameLayout);
}

void SerializedFile::ReadObjectDataConverted(SerializedTypeRecord& type, size_t start, size_t size,
                                             TransferInstructionFlags flags, Object& object)
{
    const TypeTree* stored = type.record.typeTree;
    if (m_BigEndian)
        flags |= kSwapEndianess;
    size_t consumed = 0;
    bool mismatch = false;
    if (stored != nullptr && type.treeMatch != 0)
    {
        // Follows the stored tree instead of the class's layout. Byte order is handled by the flag
        // set above, so this reader serves files of both orders.
        ConvertingReadTransfer reader(stored->Root(), start, size, flags, object.GetMemoryLabel());
        reader.SetupRead(*m_Cacher, m_KeptBlock);
        // Empty when the trees were never compared; the reader then works without that list.
        if (!type.sameLayout.empty())
            reader.SetSameLayoutFields(&type.sameLayout);
        // Fields the stored tree does not have are not filled by the read, so they must hold their
        // reset values beforehand.
        object.Reset();
        object.VirtualRedirectTransfer(reader);
        consumed = reader.EndRead() - start;
        // Reading less than the object's size is normal when stored fields no longer exist in the
        // class; only reading past the end is reported.
        mismatch = consumed > size;
    }
    else
    {
        // Reached for big-endian files whose type has no stored tree or an equal one: the layout
        // is the class's own and only the bytes are swapped, so the size must match exactly.
        SwappedStreamReadTransfer reader(flags, object.GetMemoryLabel());
        reader.SetupRead(*m_Cacher, start, size, m_KeptBlock);
        object.VirtualRedirectTransfer(reader);
        consumed = reader.EndRead() - start;
        mismatch = consumed != size;
    }
    if (mismatch)
        ReportSizeMismatch(object, consumed, size);
    if (m_Options & kSerializedFileBuiltinResources)
        object.SetHideFlags(kAllHideFlags);
}

void SerializedFile::ReportSizeMismatch(Object& object, size_t consumed, size_t size)
{
    // Only logs; the object keeps the values it read. Script objects get their own text, because
    // their layout comes from user code and not from a built-in class.
    if (object.GetClassID() == kMonoBehaviourClassID)
        LogMessageFormat(kLogModeError, "", __LINE__, object.GetInstanceID(),
                         "A script behaviour has a different serialization layout when loading. (Read %d bytes but "
                         "expected %d bytes)\nDid you #ifdef ORVEX_EDITOR a section of your serialized properties "
                         "in any of your scripts?",
                         static_cast<int>(consumed), static_cast<int>(size));
    else
        LogMessageFormat(kLogModeError, "", __LINE__, object.GetInstanceID(),
                         "Mismatched serialization in the builtin class '%s'. (Read %d bytes but expected %d bytes)",
                         object.GetClassName(), static_cast<int>(consumed), static_cast<int>(size));
}
