/*
 * Collects serialized copies of live objects, raw byte blocks, types and reference tables, and
 * lays them out as one serialized file. Adding an object stores its bytes with instance IDs still
 * in them; the build resolves those through the reference table, so an object may refer to one
 * added after it. A build sorts and places the object data, then writes the metadata that records
 * those positions, and fills in the header last, when the sizes are known. The free functions
 * write bytes and containers to disk, produce main data from temporary managers, and destroy
 * written objects.
 */
#include "tools/PlayerData/SerializedFileWriter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tools/PlayerData/TypeTreeByteSwap.h"
#include "Runtime/Transform/Transform.h"
#include "tools/PlayerData/TypeTreeWriter.h"

namespace orvex::tools
{
namespace
{
// Rounds up by division, so the alignment need not be a power of two; 0 and 1 leave the value
// alone. For example, 21 at alignment 8 gives (21 + 7) / 8 * 8 = 24.
size_t AlignTo(size_t value, size_t alignment)
{
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// Appends values to a vector owned by the caller, swapping them when the file's byte order asks
// for it. It keeps no position of its own, so the metadata code can append tree data directly to
// the same vector between calls. The vector must outlive the sink.
class ByteSink
{
public:
    ByteSink(std::vector<uint8_t>& out, bool swap) : m_Out(out), m_Swap(swap) {}
    template<class T>
    void Put(T value)
    {
        if (m_Swap)
            SwapEndianBytes(value);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
        m_Out.insert(m_Out.end(), bytes, bytes + sizeof(T));
    }
    void PutString(const std::string& text)
    {
        m_Out.insert(m_Out.end(), text.begin(), text.end());
        m_Out.push_back(0);
    }
    // The hash is written as separate 32-bit words, so a swap reverses the bytes inside a word and
    // leaves the order of the words as it is.
    void PutHash(const Hash128& hash)
    {
        for (uint32_t word : hash.hashData.u32)
            Put<uint32_t>(word);
    }
    // Zero bytes to a multiple of 4 counted from the metadata's first byte.
    void Align4() { m_Out.resize(AlignTo(m_Out.size(), 4), 0); }
    size_t Size() const { return m_Out.size(); }

private:
    std::vector<uint8_t>& m_Out;
    bool m_Swap;
};

// Overwrites four bytes that must already exist, most significant first, whatever the host's byte
// order: 0x00000114 becomes 00 00 01 14.
void PutBigEndian(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    out[at] = static_cast<uint8_t>(value >> 24);
    out[at + 1] = static_cast<uint8_t>(value >> 16);
    out[at + 2] = static_cast<uint8_t>(value >> 8);
    out[at + 3] = static_cast<uint8_t>(value);
}

// A type name starting with "PPtr<" is not enough: the first two children must also be the file ID
// and path ID fields, because the patching below relies on that layout. The null checks come
// before the name comparisons that need the child.
bool IsReferenceNode(const TypeTreeIterator& node)
{
    const TypeTreeIterator file = node.FirstChild();
    return std::strncmp(node.GetTypeName(), "PPtr<", 5) == 0 && !file.IsNull() &&
           std::strcmp(file.GetFieldName(), "m_FileID") == 0 && !file.NextSibling().IsNull() &&
           std::strcmp(file.NextSibling().GetFieldName(), "m_PathID") == 0;
}

// Whether a reference lies anywhere in the node's subtree.
bool HoldsReference(const TypeTreeIterator& node)
{
    if (IsReferenceNode(node))
        return true;
    for (TypeTreeIterator child = node.FirstChild(); !child.IsNull(); child = child.NextSibling())
        if (HoldsReference(child))
            return true;
    return false;
}

typedef std::map<InstanceID, std::pair<int32_t, int64_t>> ReferenceTable;

// Rewrites every reference along the tree from the instance ID the writer
// stored to the file's (file ID, path ID).
bool PatchReferences(const TypeTreeIterator& node, uint8_t* data, size_t size, size_t& position,
                     const ReferenceTable& references)
{
    // The position is shared by the whole recursion and counts from the object's first byte, so a
    // node has to advance it by exactly the bytes it occupies, or the nodes after it are read at
    // the wrong place. The data must still be in native byte order here. False means that the tree
    // and the bytes do not fit together.
    const TypeTreeNode& n = node.GetNode();
    const TypeTreeIterator first = node.FirstChild();
    if (IsReferenceNode(node))
    {
        // A reference takes 12 bytes, 4 for the file ID and 8 for the path ID. On entry the
        // instance ID sits in the first 4, and the length does not change, so the rest of the
        // object stays in place.
        if (position + 12 > size)
            return false;
        int32_t instanceID;
        std::memcpy(&instanceID, data + position, 4);
        int32_t fileID = 0;
        int64_t pathID = 0;
        const auto found = references.find(instanceID);
        if (found != references.end())
        {
            fileID = found->second.first;
            pathID = found->second.second;
        }
        std::memcpy(data + position, &fileID, 4);
        std::memcpy(data + position + 4, &pathID, 8);
        position += 12;
    }
    else if (n.m_IsArray)
    {
        // An array node has the count as its first child and the element's layout as the second;
        // the count is stored as 4 bytes ahead of the elements. Three 4-byte elements without
        // references therefore move the position by 4 + 12 = 16.
        if (first.IsNull() || position + 4 > size)
            return false;
        int32_t count;
        std::memcpy(&count, data + position, 4);
        position += 4;
        const TypeTreeIterator element = first.NextSibling();
        if (count < 0 || (count > 0 && element.IsNull()))
            return false;
        // Elements of a fixed size are skipped at once unless they hold references.
        if (count > 0 && element->m_ByteSize >= 0 && (element->m_MetaFlags & 0xC000) == 0 && !HoldsReference(element))
            position += static_cast<size_t>(count) * static_cast<size_t>(element->m_ByteSize);
        else
            for (int32_t i = 0; i < count; ++i)
                if (!PatchReferences(element, data, size, position, references))
                    return false;
    }
    else if (first.IsNull())
        position += static_cast<size_t>(std::max(n.m_ByteSize, 0));
    else
        for (TypeTreeIterator child = first; !child.IsNull(); child = child.NextSibling())
            if (!PatchReferences(child, data, size, position, references))
                return false;
    // Padding follows the node's own content and is measured from the start of the object: an
    // aligned array of five single bytes starting at 0 ends at 9, and the next node begins at 12.
    if (n.m_MetaFlags & kAlignBytesFlag)
        position = AlignTo(position, 4);
    // Plain fields and skipped elements advance the position without looking at the size first, so
    // this check is what catches a run past the end.
    return position <= size;
}
}

SerializedFileWriter::SerializedFileWriter(int version_, bool bigEndian_) : version(version_), bigEndian(bigEndian_)
{
}

// Types keep the order in which they were first mentioned, which is also their order in the
// metadata. The returned reference points into the vector, so another call that appends a type can
// invalidate it.
SerializedFileWriter::Type& SerializedFileWriter::FindOrAddType(int32_t typeID)
{
    for (Type& type : m_Types)
        if (type.typeID == typeID)
            return type;
    m_Types.push_back(Type{typeID, false, TypeTree(), Hash128(), Hash128()});
    return m_Types.back();
}

// Takes a snapshot: later changes to the object do not reach the file, and the object may be
// destroyed once this returns. Its instance ID is entered in the reference table, while the
// references inside its bytes stay unresolved until the build.
void SerializedFileWriter::AddObject(Object& object, int64_t pathID, int32_t typeID, int scriptTypeIndex)
{
    Entry entry{pathID, object.GetClassID(), typeID == INT_MIN ? object.GetClassID() : typeID, scriptTypeIndex, 0,
                false, {}, TypeTree()};
    GenerateTypeTree(object, entry.tree, 0);
    dynamic_array<uint8_t> bytes;
    {
        // The block ends the stream writer and its cacher before the bytes are copied out.
        MemoryCacheWriter cacher(bytes);
        StreamWriteTransfer writer(0);
        writer.SetupWrite(cacher);
        object.VirtualRedirectTransfer(writer);
        writer.CompleteWriting();
    }
    entry.bytes.assign(bytes.begin(), bytes.end());
    // An instance ID of 0 stays out of the table, since otherwise each stored 0 would be written
    // as a reference to this object.
    if (object.GetInstanceID() != 0)
        m_References[object.GetInstanceID()] = std::make_pair(0, pathID);
    Type& type = FindOrAddType(entry.typeID);
    // A tree set beforehand through SetTypeTree counts as present and is kept. The entry holds its
    // own tree as well, because its bytes must be walked by the layout they were written with,
    // even if the type's tree is replaced later.
    if (!type.hasTree)
    {
        type.tree = entry.tree;
        type.hasTree = true;
    }
    m_Entries.push_back(std::move(entry));
}

// The type is registered without a tree, and no instance ID is mapped to this entry; references
// from other objects reach it through MapReference.
void SerializedFileWriter::AddRawObject(int64_t pathID, int32_t classID, std::vector<uint8_t> bytes, int32_t typeID,
                                        int scriptTypeIndex, uint8_t stripped)
{
    Entry entry{pathID, classID, typeID == INT_MIN ? classID : typeID, scriptTypeIndex, stripped, true, std::move(bytes),
                TypeTree()};
    FindOrAddType(entry.typeID);
    m_Entries.push_back(std::move(entry));
}

void SerializedFileWriter::SetTypeTree(int32_t typeID, const TypeTree& tree)
{
    Type& type = FindOrAddType(typeID);
    type.tree = tree;
    type.hasTree = true;
}

// Creates the type if no object has used it yet, so the call alone adds a row to the type table.
// The hashes reach the file from version 13 on, and the script ID just for negative type IDs.
void SerializedFileWriter::SetTypeHash(int32_t typeID, const Hash128& hash, const Hash128& scriptID)
{
    Type& type = FindOrAddType(typeID);
    type.hash = hash;
    type.scriptID = scriptID;
}

// The table is shared with AddObject, and the later call wins for the same instance ID.
void SerializedFileWriter::MapReference(InstanceID instanceID, int32_t fileID, int64_t pathID)
{
    m_References[instanceID] = std::make_pair(fileID, pathID);
}

// The size after appending is the ID, so the first external gets 1. File ID 0 is left for objects
// in this same file, as AddObject maps them.
int32_t SerializedFileWriter::AddExternal(const std::string& pathName, const GUID& guid, int32_t type)
{
    m_Externals.push_back(External{pathName, guid, type});
    return static_cast<int32_t>(m_Externals.size());
}

// Compares the path name alone; an entry found this way keeps the GUID and type it was added with.
int32_t SerializedFileWriter::FindOrAddExternal(const std::string& pathName)
{
    for (size_t i = 0; i < m_Externals.size(); ++i)
        if (m_Externals[i].pathName == pathName)
            return static_cast<int32_t>(i + 1);
    return AddExternal(pathName);
}

// Indices start at 0 here, unlike the file IDs of externals, so the first script reference answers
// 0.
int SerializedFileWriter::AddScriptReference(int32_t fileID, int64_t pathID)
{
    m_ScriptReferences.emplace_back(fileID, pathID);
    return static_cast<int>(m_ScriptReferences.size()) - 1;
}

// Works on a copy, so the entry keeps its instance IDs and a writer can build again after more
// objects or mappings are added. References are patched before the swap, because the patching
// reads native integers; the swap then covers the patched IDs too.
std::vector<uint8_t> SerializedFileWriter::StoredBytes(const Entry& entry) const
{
    std::vector<uint8_t> bytes = entry.bytes;
    if (entry.raw || bytes.empty())
        return bytes;
    size_t position = 0;
    PatchReferences(entry.tree.Root(), bytes.data(), bytes.size(), position, m_References);
    if (bigEndian)
        SwapBytesAlongTypeTree(entry.tree, bytes.data(), bytes.size());
    return bytes;
}

// Writes the type, object, script and external tables in that order, with each version test adding
// or widening fields. The offsets noted in counts are relative to the metadata's first byte; Build
// adds the place where the metadata ends up.
std::vector<uint8_t> SerializedFileWriter::Metadata(const std::vector<std::pair<const Entry*, uint32_t>>& placed,
                                                    Layout& counts) const
{
    std::vector<uint8_t> out;
    ByteSink sink(out, bigEndian);
    if (version >= 7)
        sink.PutString(engineVersion);
    if (version >= 8)
        sink.Put<int32_t>(platform);

    if (version >= 13)
    {
        sink.Put<uint8_t>(typeTrees ? 1 : 0);
        counts.typeCount = out.size();
        sink.Put<int32_t>(static_cast<int32_t>(m_Types.size()));
        for (const Type& type : m_Types)
        {
            sink.Put<int32_t>(type.typeID);
            if (type.typeID < 0)
                sink.PutHash(type.scriptID);
            sink.PutHash(type.hash);
            if (typeTrees)
            {
                // Edits a copy, as the writer is const here. A type without a tree, such as one
                // known from raw objects alone, gets a named root so that its row still has a tree
                // to write.
                TypeTree tree = type.tree;
                if (!type.hasTree)
                {
                    tree.SetTypeName(tree.Root(), "Raw");
                    tree.SetFieldName(tree.Root(), "Base");
                }
                AppendTypeTreeBlob(out, tree, bigEndian);
            }
        }
    }
    else
    {
        counts.typeCount = out.size();
        // These versions have no flag byte for trees, so a file without them stores a count of 0
        // and no type rows.
        sink.Put<int32_t>(typeTrees ? static_cast<int32_t>(m_Types.size()) : 0);
        if (typeTrees)
            for (const Type& type : m_Types)
            {
                sink.Put<int32_t>(type.typeID);
                TypeTree tree = type.tree;
                if (!type.hasTree)
                {
                    tree.SetTypeName(tree.Root(), "Raw");
                    tree.SetFieldName(tree.Root(), "Base");
                }
                AppendTypeTree(out, tree, version, bigEndian);
            }
    }
    if (version >= 7 && version <= 13)
        sink.Put<uint32_t>(0);

    counts.objectTable = out.size();
    sink.Put<int32_t>(static_cast<int32_t>(placed.size()));
    for (const auto& [entry, start] : placed)
    {
        // From version 14 path IDs are 64 bits wide and start at a multiple of 4. In version 15 a
        // row takes 8 + 4 + 4 + 4 + 2 + 2 + 1 = 25 bytes, so 3 bytes of padding come before the
        // next one. Older versions keep just the low 32 bits of the path ID.
        if (version >= 14)
        {
            sink.Align4();
            sink.Put<int64_t>(entry->pathID);
        }
        else
            sink.Put<int32_t>(static_cast<int32_t>(entry->pathID));
        sink.Put<uint32_t>(start);
        // Patching and swapping leave the length unchanged, so this size matches the data that
        // Build places.
        sink.Put<uint32_t>(static_cast<uint32_t>(StoredBytes(*entry).size()));
        sink.Put<uint32_t>(static_cast<uint32_t>(entry->typeID));
        // The class ID is cut to 16 bits, while the type ID above keeps 32 bits and its sign.
        sink.Put<uint16_t>(static_cast<uint16_t>(entry->classID));
        // The index is stored in 16 bits, so the default of -1 appears in the file as 0xFFFF.
        if (version <= 10)
            sink.Put<uint16_t>(0);
        else
            sink.Put<uint16_t>(static_cast<uint16_t>(entry->scriptTypeIndex));
        if (version >= 15)
            sink.Put<uint8_t>(entry->stripped);
    }

    if (version >= 11)
    {
        counts.scriptCount = out.size();
        sink.Put<int32_t>(static_cast<int32_t>(m_ScriptReferences.size()));
        for (const auto& [fileID, pathID] : m_ScriptReferences)
        {
            sink.Put<int32_t>(fileID);
            if (version >= 14)
            {
                sink.Align4();
                sink.Put<int64_t>(pathID);
            }
            else
                sink.Put<int32_t>(static_cast<int32_t>(pathID));
        }
    }

    counts.externalCount = out.size();
    sink.Put<int32_t>(static_cast<int32_t>(m_Externals.size()));
    for (const External& external : m_Externals)
    {
        if (version >= 5)
        {
            if (version >= 6)
                sink.PutString("");
            // The GUID goes out as four words so that a big-endian file swaps it word by word,
            // like the hashes.
            uint32_t words[4];
            std::memcpy(words, external.guid.m_Data, 16);
            for (uint32_t word : words)
                sink.Put<uint32_t>(word);
            sink.Put<int32_t>(external.type);
        }
        sink.PutString(external.pathName);
    }
    if (version >= 5)
        sink.PutString(trailing);
    return out;
}

// The object data is placed first because the metadata stores the start of each object, and the
// metadata's size in turn decides the data offset. Starts therefore have to be relative to that
// offset, which is not known yet when they are written.
std::vector<uint8_t> SerializedFileWriter::Build() const
{
    std::vector<const Entry*> sorted;
    for (const Entry& entry : m_Entries)
        sorted.push_back(&entry);
    // Rows and data follow ascending path IDs, whatever order the objects were added in. Entries
    // with the same path ID keep the order in which they were added.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->pathID < b->pathID; });

    // Object positions relative to the data offset (0 below version 9, where
    // the objects follow the header).
    std::vector<std::vector<uint8_t>> data;
    std::vector<std::pair<const Entry*, uint32_t>> placed;
    size_t cursor = version >= 9 ? 0 : 20;
    for (const Entry* entry : sorted)
    {
        // With objects of 5 and 12 bytes and alignment 8, the starts are 0 and 8 and the data ends
        // at 20. Below version 9 the cursor begins at 20, so the starts are 24 and 32 and the end
        // is 44.
        cursor = AlignTo(cursor, objectAlignment);
        placed.emplace_back(entry, static_cast<uint32_t>(cursor));
        data.push_back(StoredBytes(*entry));
        cursor += data.back().size();
    }
    const size_t dataEnd = cursor;

    m_Layout = Layout();
    Layout counts;
    const std::vector<uint8_t> metadata = Metadata(placed, counts);
    std::vector<uint8_t> out(20, 0);
    size_t dataOffset = 0;
    if (version >= 9)
    {
        out.insert(out.end(), metadata.begin(), metadata.end());
        // Metadata of 75 bytes ends at 95, which puts the data at 96. A multiple of 16 also keeps
        // the default object alignment of 8 valid for positions in the file.
        dataOffset = AlignTo(out.size(), 16);
        // The file gets its full size here, so the copy loop below writes in place and the gaps
        // between objects stay zero.
        out.resize(dataOffset + dataEnd, 0);
        m_Layout.metadataStart = 20;
        m_Layout.metadataSize = metadata.size();
        out[16] = bigEndian ? 1 : 0;
    }
    else
    {
        out.resize(dataEnd, 0);
        // Taken before the byte-order byte is appended, hence the extra 1 to step over it. The
        // stored size on the next line counts that byte too. The data offset stays 0 in this
        // branch, as the object starts are already file positions.
        m_Layout.metadataStart = out.size() + 1;
        m_Layout.metadataSize = metadata.size() + 1;
        out.push_back(bigEndian ? 1 : 0);
        out.insert(out.end(), metadata.begin(), metadata.end());
    }
    for (size_t i = 0; i < placed.size(); ++i)
    {
        const size_t at = dataOffset + placed[i].second;
        std::copy(data[i].begin(), data[i].end(), out.begin() + static_cast<ptrdiff_t>(at));
        // When two entries share a path ID, the layout keeps the position of the later one.
        m_Layout.objectData[placed[i].first->pathID] = at;
    }
    m_Layout.dataOffset = dataOffset;
    m_Layout.typeCount = m_Layout.metadataStart + counts.typeCount;
    m_Layout.objectTable = m_Layout.metadataStart + counts.objectTable;
    // Older versions have no script table, so 0 stands for no such position.
    m_Layout.scriptCount = version >= 11 ? m_Layout.metadataStart + counts.scriptCount : 0;
    m_Layout.externalCount = m_Layout.metadataStart + counts.externalCount;
    // The four header numbers are big-endian even in a little-endian file; the byte-order flag
    // describes the metadata and the object data.
    PutBigEndian(out, 0, static_cast<uint32_t>(m_Layout.metadataSize));
    PutBigEndian(out, 4, static_cast<uint32_t>(out.size()));
    PutBigEndian(out, 8, static_cast<uint32_t>(version));
    PutBigEndian(out, 12, static_cast<uint32_t>(dataOffset));
    return out;
}

bool SerializedFileWriter::WriteTo(const std::string& path) const
{
    return WriteBytesFile(path, Build());
}

bool WriteBytesFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::error_code error;
    const std::filesystem::path file(path);
    // The error code keeps create_directories from throwing. A folder that could not be made shows
    // up as a stream that does not open, and the result is then false.
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<size_t> WriteContainer(const std::string& path, const std::vector<std::vector<uint8_t>>& files,
                                   size_t prefix)
{
    // With the default prefix of 37 the first file starts at 48; if it is 20 bytes long it ends at
    // 68, and the next one starts at 80.
    std::vector<uint8_t> out(prefix, 0xCD);
    std::vector<size_t> offsets;
    for (const std::vector<uint8_t>& file : files)
    {
        out.resize(AlignTo(out.size(), 16), 0xCD);
        offsets.push_back(out.size());
        out.insert(out.end(), file.begin(), file.end());
    }
    // Filler after the last file makes the container longer than its contents, so the end of the
    // container is not the end of that file.
    out.resize(out.size() + 11, 0xCD);
    // An empty result reports a failed write, but an empty list of files gives one as well.
    if (!WriteBytesFile(path, out))
        offsets.clear();
    return offsets;
}

std::vector<int> PreloadedManagerClassIDs()
{
    return {129, 13, 141, 30, 47, 300, 301};
}

std::vector<int> GlobalManagerClassIDs()
{
    std::vector<int> classIDs;
    const ManagerContext& context = GetManagerContext();
    // A table slot holding -1 has no class and is passed over; the others keep the table's order.
    for (int index = 0; index < kGlobalManagerCount; ++index)
        if (context.m_ManagerClassIDs[index] != -1)
            classIDs.push_back(context.m_ManagerClassIDs[index]);
    return classIDs;
}

bool WriteMainData(const std::string& path, std::vector<int> managerClassIDs,
                   const std::function<void(Object& manager)>& configure, const std::vector<Object*>& sceneObjects)
{
    // An empty list selects the defaults, so a file without managers cannot be requested this way.
    if (managerClassIDs.empty())
    {
        managerClassIDs = PreloadedManagerClassIDs();
        managerClassIDs.push_back(78);
        managerClassIDs.push_back(MonoManager::kClassID);
    }
    SerializedFileWriter writer(15, false);
    writer.typeTrees = false;
    std::vector<Object*> managers;
    int64_t pathID = 1;
    for (int classID : managerClassIDs)
    {
        Object* manager = Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
        // A class that cannot be produced uses up no path ID: if the second of three classes
        // fails, the other two get 1 and 2.
        if (manager == nullptr)
            continue;
        managers.push_back(manager);
        // The script manager names the engine's assembly, as a build's does.
        if (classID == MonoManager::kClassID && !IsPlaceholderClass(classID))
            static_cast<MonoManager*>(manager)->SetAssemblyNames({"OrvexEngine.dll"});
        // Runs after the assembly names are set and before the manager is serialized, so the
        // caller can override the defaults and its changes reach the file.
        if (configure)
            configure(*manager);
        writer.AddObject(*manager, pathID++);
    }
    // Path IDs carry on from the managers, so after nine of them the first scene object gets 10.
    // The pointers are dereferenced and must not be null; the objects stay alive for the caller.
    for (Object* object : sceneObjects)
        writer.AddObject(*object, pathID++);
    const bool written = writer.WriteTo(path);
    for (Object* manager : managers)
        DestroySingleObject(manager);
    return written;
}

// Works from instance IDs instead of pointers, because destroying a root can take other listed
// objects with it. Looking up each ID again skips those that are already gone.
void DestroyWrittenObjects(const std::vector<InstanceID>& instanceIDs)
{
    for (InstanceID id : instanceIDs)
        if (Object* object = FindLoadedObject(id))
            if (object->IsDerivedFrom<GameObject>())
            {
                // A game object counts as a root when it has no transform or its transform has no
                // parent. A child whose parent is not in the list is left to the second pass.
                Transform* transform = static_cast<GameObject*>(object)->GetTransformComponent();
                if (transform == nullptr || transform->GetParent() == nullptr)
                    DestroyObjectChecked(object);
            }
    for (InstanceID id : instanceIDs)
        if (Object* object = FindLoadedObject(id))
            DestroySingleObject(object);
}
}
