/*
 * Ties objects in serialized files to instance IDs and opens those files on demand. A path is
 * turned into a file index without regard to case; the index selects the open file, its list of
 * destroyed path IDs and its two reference tables. The remapper pairs a file index and path ID
 * with an instance ID. Closing a file keeps its index and IDs, so it can be opened again under the
 * same ones. Lookups by path hold the main lock, since they may grow the tables.
 * InitPersistentManager must run before GetPersistentManager, which dereferences the singleton.
 */
#include "Runtime/Serialize/PersistentManager.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/ResourceImage.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Utilities/Word.h"

namespace
{
enum
{
    kFileCacheBlockSize = 7168,
    kCacheBlockCount = 2,
    kReservedStoredInstanceIDs = 10000,
};

std::string ToLowerAscii(const std::string& text)
{
    std::string lower(text);
    // Only A to Z change, so the bytes of non-ASCII UTF-8 characters pass through and the result
    // does not depend on the locale.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool IsBuiltinResourcesPath(const std::string& pathName)
{
    return StrICmp(pathName.c_str(), "library/orvex default resources") == 0 ||
           StrICmp(pathName.c_str(), "library/orvex editor resources") == 0;
}
}

// ======================================================================
// Progress

void LoadProgress::Step()
{
    // Capping at the total keeps extra steps from passing the weight. With total 4 and weight 0.5,
    // the first step reports 0.125. A zero total reports 1 instead of dividing by zero.
    done = std::min(done + 1.0f, total);
    if (progress != nullptr)
        *progress = total == 0.0f ? 1.0f : done * weight / total;
}

// ======================================================================
// The remapper

bool SerializedObjectRemapper::FindKey(InstanceID instanceID, SerializedObjectKey& key) const
{
    // IDs in the preallocated range are computed, not stored: with base 1000, ID 1006 means path
    // ID 3 of that file. The range is tested first, so it wins over a stored pair. File index -1
    // means that no range is set.
    if (m_PreallocatedFileIndex != -1 && instanceID >= m_PreallocatedBase && instanceID <= m_PreallocatedEnd)
    {
        key = SerializedObjectKey{m_PreallocatedFileIndex, (static_cast<int64_t>(instanceID) - m_PreallocatedBase) / 2};
        return true;
    }
    const auto found = m_IDToKey.find(instanceID);
    if (found == m_IDToKey.end())
    {
        // The key is overwritten on failure too; its file index of -1 is what FindOrAddInstanceID
        // answers with 0.
        key = SerializedObjectKey{-1, 0};
        return false;
    }
    key = found->second;
    return true;
}

InstanceID SerializedObjectRemapper::FindOrAddInstanceID(const SerializedObjectKey& key)
{
    if (key.serializedFileIndex == -1)
        return 0;
    const auto found = m_KeyToID.find(key);
    if (found != m_KeyToID.end())
        return found->second;
    // No ID is left: the object gets none (and is not loaded).
    if (m_HighestInstanceID > kMaxStoredInstanceID - 2)
        return 0;
    // Stored IDs go up in steps of two, like the preallocated ones: after 10000 come 10002 and
    // 10004. Removing entries does not lower this mark, so a forgotten ID is not handed out again
    // by it.
    m_HighestInstanceID += 2;
    // The two maps are inverses of each other. Additions and removals must touch both, or one
    // direction would still find an entry the other has lost.
    m_KeyToID.emplace(key, m_HighestInstanceID);
    m_IDToKey.emplace(m_HighestInstanceID, key);
    return m_HighestInstanceID;
}

void SerializedObjectRemapper::RemoveFile(int32_t fileIndex)
{
    // Keys are ordered by file index and then path ID, so the entries of one file form a single
    // run that begins at the lowest possible path ID.
    const auto first = m_KeyToID.lower_bound(SerializedObjectKey{fileIndex, INT64_MIN});
    auto last = first;
    while (last != m_KeyToID.end() && last->first.serializedFileIndex == fileIndex)
    {
        // The ID side goes first, while the key entry that names the ID still exists; the whole
        // run is erased after the loop.
        m_IDToKey.erase(last->second);
        ++last;
    }
    m_KeyToID.erase(first, last);
}

void SerializedObjectRemapper::RemoveInstanceID(InstanceID instanceID)
{
    const auto found = m_IDToKey.find(instanceID);
    // An ID known only through the preallocated range has no stored pair, so removing it changes
    // nothing and FindKey still resolves it.
    if (found == m_IDToKey.end())
        return;
    m_KeyToID.erase(found->second);
    m_IDToKey.erase(found);
}

// Looks objects up in the object registry, so the caller holds the registry lock, as
// CollectLoadedInstanceIDsOfFile does.
void SerializedObjectRemapper::CollectLoadedInstanceIDs(int32_t fileIndex, std::set<InstanceID>& out) const
{
    for (auto it = m_KeyToID.lower_bound(SerializedObjectKey{fileIndex, INT64_MIN});
         it != m_KeyToID.end() && it->first.serializedFileIndex == fileIndex; ++it)
        if (FindLoadedObject(it->second) != nullptr)
            out.insert(it->second);
}

void SerializedObjectRemapper::SetPreallocatedRange(InstanceID base, InstanceID end, int32_t fileIndex)
{
    m_PreallocatedBase = base;
    m_PreallocatedEnd = end;
    m_PreallocatedFileIndex = fileIndex;
    // Base 1000 and end 1010 give a last path ID of 5; -1 marks a range that is switched off.
    m_PreallocatedLastPathID = fileIndex != -1 ? (static_cast<int64_t>(end) - base) / 2 : -1;
}

// ======================================================================
// The manager: file table and files

bool PersistentManager::CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    // Spellings that differ only in case count as the same key in a container ordered by this.
    return StrICmp(a.c_str(), b.c_str()) < 0;
}

ExternalFileReference PersistentManager::GetFileReferenceAt(int fileIndex) const
{
    ExternalFileReference reference;
    reference.pathName = GetPathNameAt(fileIndex);
    return reference;
}

// These arrays share the file index as subscript and must grow together. FindOrAddPathName calls
// this once for a new name, which keeps them as long as the name table.
void PersistentManager::AddFileIndex()
{
    m_Streams.emplace_back();
    m_GlobalToLocal.emplace_back();
    m_LocalToGlobal.emplace_back();
}

// Needs a table sorted by key, which SetInTable maintains. -1 means absent and cannot be confused
// with a result, because stored values are file indices or local numbers from 0 up.
int32_t PersistentManager::FindInTable(const LocalFileTable& table, int32_t key)
{
    const auto found = std::lower_bound(table.begin(), table.end(), key,
                                        [](const std::pair<int32_t, int32_t>& e, int32_t k) { return e.first < k; });
    return found != table.end() && found->first == key ? found->second : -1;
}

void PersistentManager::SetInTable(LocalFileTable& table, int32_t key, int32_t value)
{
    // Inserting at the lower bound keeps the table sorted for the binary searches; a key already
    // there has its value replaced, so no key occurs twice.
    const auto found = std::lower_bound(table.begin(), table.end(), key,
                                        [](const std::pair<int32_t, int32_t>& e, int32_t k) { return e.first < k; });
    if (found != table.end() && found->first == key)
        found->second = value;
    else
        table.insert(found, std::make_pair(key, value));
}

// With freeDestroyedList false, the list of destroyed path IDs survives the closing, and those
// objects stay hidden when the file is opened again.
void PersistentManager::ReleaseEntry(StreamEntry& entry, bool freeDestroyedList)
{
    if (freeDestroyedList && entry.destroyedPathIDs != nullptr)
    {
        ORVEX_DELETE(entry.destroyedPathIDs, kMemSerialization);
        entry.destroyedPathIDs = nullptr;
    }
    if (entry.file != nullptr)
    {
        entry.file->Release();
        entry.file = nullptr;
    }
}

// A destroyed object can still be present in its file. Lookups ask here as well as the file, so
// that it counts as gone.
bool PersistentManager::IsDestroyed(const StreamEntry& entry, int64_t pathID) const
{
    if (entry.destroyedPathIDs == nullptr)
        return false;
    const dynamic_array<int64_t>& destroyed = *entry.destroyedPathIDs;
    return std::find(destroyed.begin(), destroyed.end(), pathID) != destroyed.end();
}

void PersistentManager::BuildLocalFileTables(int fileIndex)
{
    SerializedFile* file = m_Streams[static_cast<size_t>(fileIndex)].file;
    // Local number 0 is the file itself and external reference k gets k + 1. If file 5 has file 9
    // as its first reference, 9 maps to 1 and 5 maps to 0, and the other table holds the reverse.
    // Referenced files get an index here but are not opened.
    for (size_t k = 0; k < file->GetExternalReferenceCount(); ++k)
    {
        const int global = FindOrAddFileReference(file->GetExternalReference(k), true);
        // The tables may have grown while the reference was added.
        SetInTable(m_GlobalToLocal[static_cast<size_t>(fileIndex)], global, static_cast<int32_t>(k + 1));
        SetInTable(m_LocalToGlobal[static_cast<size_t>(fileIndex)], static_cast<int32_t>(k + 1), global);
    }
    // Written after the loop, so a file that lists itself among its references still maps to 0.
    SetInTable(m_GlobalToLocal[static_cast<size_t>(fileIndex)], fileIndex, 0);
    SetInTable(m_LocalToGlobal[static_cast<size_t>(fileIndex)], 0, fileIndex);
}

void PersistentManager::ClearLocalFileTables(int fileIndex)
{
    m_GlobalToLocal[static_cast<size_t>(fileIndex)].clear();
    m_LocalToGlobal[static_cast<size_t>(fileIndex)].clear();
}

// Call with the main lock held and a valid index. The entry is returned even when nothing could be
// opened, so callers must test its file for null. A path without a file leaves loadStatus as it
// was.
PersistentManager::StreamEntry& PersistentManager::GetOrOpenFile(int fileIndex)
{
    StreamEntry& entry = m_Streams[static_cast<size_t>(fileIndex)];
    if (entry.file != nullptr)
        return entry;
    const std::string pathName = GetPathNameAt(fileIndex);
    if (pathName.empty())
        return entry;
    const std::string filePath = RemapPath(pathName);
    if (!FileExists(filePath))
        return entry;
    const uint32_t options = IsBuiltinResourcesPath(pathName) ? 0x1000000u : 0u;

    // Companion files: "resG" and "res" are read into memory, "resS" streams.
    static const char* const kExtensions[SerializedFile::kResourceImageCount] = {"resG", "res", "resS"};
    ResourceImage* images[SerializedFile::kResourceImageCount] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < SerializedFile::kResourceImageCount; ++i)
    {
        const std::string companion = AppendPathNameExtension(filePath, kExtensions[i]);
        // A missing companion is no error; its slot just stays null.
        if (FileExists(companion))
            images[i] = ORVEX_NEW(ResourceImage, kMemResource)(companion, i == 2);
    }
    SerializedFile* file = SerializedFile::Create();
    entry.loadStatus = file->Open(filePath, images, kFileCacheBlockSize, m_CacheBlockCount, options, 0, -1);
    // Opening may have added file indices: the entry is found again.
    StreamEntry& opened = m_Streams[static_cast<size_t>(fileIndex)];
    // The status is kept in the entry for GetLoadErrorText. Because the file stays null, the next
    // call tries to open it again.
    if (opened.loadStatus != 0)
    {
        file->Release();
        return opened;
    }
    opened.file = file;
    BuildLocalFileTables(fileIndex);
    return m_Streams[static_cast<size_t>(fileIndex)];
}

// No reference is added for the caller, so the pointer is good only until the file is closed by
// CloseStream or UnloadUnusedFiles.
SerializedFile* PersistentManager::GetFile(const std::string& path)
{
    MutexLock lock(m_MainLock);
    const int index = FindOrAddPathName(path, true);
    return index == -1 ? nullptr : GetOrOpenFile(index).file;
}

bool PersistentManager::IsFileOpen(const std::string& path)
{
    MutexLock lock(m_MainLock);
    const int index = FindOrAddPathName(path, false);
    return index != -1 && m_Streams[static_cast<size_t>(index)].file != nullptr;
}

void PersistentManager::SetPathRemap(const std::string& path, const std::string& replacement)
{
    if (replacement.empty())
    {
        m_PathRemaps.erase(path);
        return;
    }
    m_PathRemaps.emplace(path, replacement);
}

std::string PersistentManager::RemapPath(const std::string& path) const
{
    const auto found = m_PathRemaps.find(path);
    // A replacement is used exactly as it was registered; other paths are made absolute.
    return found != m_PathRemaps.end() ? found->second : PathToAbsolutePath(path);
}

bool PersistentManager::OpenStream(const std::string& pathName, const std::string& filePath, uint32_t options,
                                   size_t baseOffset, int64_t length)
{
    MutexLock lock(m_MainLock);
    const int index = FindOrAddPathName(pathName, true);
    if (index == -1)
        return false;
    // A file that GetOrOpenFile opened on demand blocks this as well, not just an earlier stream.
    if (m_Streams[static_cast<size_t>(index)].file != nullptr)
    {
        LogMessage("Tryng to load a stream which is already loaded.", 0, "", __LINE__, kLogModeError);
        return false;
    }
    if (!FileExists(filePath))
        return false;
    SerializedFile* file = SerializedFile::Create();
    // The caller supplies the file path, so remaps are not applied, and no companion files are
    // looked for.
    const int status = file->Open(filePath, nullptr, kFileCacheBlockSize, m_CacheBlockCount, options, baseOffset, length);
    StreamEntry& entry = m_Streams[static_cast<size_t>(index)];
    entry.loadStatus = status;
    if (status != 0)
    {
        file->Release();
        entry.file = nullptr;
        return false;
    }
    // The mark keeps UnloadUnusedFiles from closing the file. GetOrOpenFile could not restore it
    // faithfully, as it works from the path name and knows nothing of the file path, offset and
    // length given here.
    file->SetIsStream(true);
    entry.file = file;
    BuildLocalFileTables(index);
    // Taken inside the main lock, in the same order as in CloseStream; reversing it in one place
    // could deadlock.
    MutexLock names(m_StreamNameLock);
    m_StreamNames.insert(pathName);
    return true;
}

void PersistentManager::CloseStream(const std::string& pathName, bool freeDestroyedList)
{
    MutexLock lock(m_MainLock);
    const int index = FindOrAddPathName(pathName, false);
    if (index == -1)
        return;
    StreamEntry& entry = m_Streams[static_cast<size_t>(index)];
    if (entry.file == nullptr)
        return;
    ReleaseEntry(entry, freeDestroyedList);
    // Local numbers belong to the external list of the open file, so they go with it and are
    // rebuilt at the next opening.
    ClearLocalFileTables(index);
    MutexLock names(m_StreamNameLock);
    m_StreamNames.erase(pathName);
}

bool PersistentManager::IsStreamRegistered(const std::string& pathName)
{
    // Taking just the name lock lets this answer while another thread holds the main lock for a
    // long load.
    MutexLock names(m_StreamNameLock);
    return m_StreamNames.count(pathName) != 0;
}

void PersistentManager::UnloadUnusedFiles()
{
    MutexLock lock(m_MainLock);
    int closed = 0;
    int open = 0;
    for (size_t i = 0; i < m_Streams.size(); ++i)
    {
        StreamEntry& entry = m_Streams[i];
        if (entry.file == nullptr)
            continue;
        // A file with destroyed objects stays open, because releasing it below also frees that
        // list, and the objects would be found again after reopening.
        if (entry.file->IsStream() || (entry.destroyedPathIDs != nullptr && !entry.destroyedPathIDs->empty()))
        {
            ++open;
            continue;
        }
        ReleaseEntry(entry, true);
        ClearLocalFileTables(static_cast<int>(i));
        ++closed;
    }
    PrintConsole("Unloading %d Unused Serialized files (Serialized files now loaded: %d)\n", closed, open);
}

std::string PersistentManager::GetLoadErrorText(const std::string& path)
{
    int status = -1;
    {
        // It runs on the loading thread and may add a path and open its file:
        // the tables change only under the main lock.
        MutexLock lock(m_MainLock);
        const int index = FindOrAddPathName(path, true);
        if (index != -1)
            status = GetOrOpenFile(index).loadStatus;
    }
    // An empty string means the file is open or its last recorded status is 0; status 1 has its
    // own message and other values share the general one.
    if (status == 0)
        return std::string();
    // snprintf cuts the message at 2047 characters, so a very long path is shortened rather than
    // written past the buffer.
    char text[2048];
    if (status == 1)
        snprintf(text, sizeof(text),
                 "Failed to load '%s' because its serialized file version is higher than what this version of Orvex "
                 "supports.",
                 path.c_str());
    else
        snprintf(text, sizeof(text), "Unknown error occurred while loading '%s'.", path.c_str());
    return text;
}

// ======================================================================
// Instance IDs

bool PersistentManager::InstanceIDToKey(InstanceID instanceID, SerializedObjectKey& key)
{
    MutexLock lock(m_MainLock);
    return m_Remapper.FindKey(instanceID, key);
}

InstanceID PersistentManager::GetInstanceIDForPath(const std::string& path, int64_t pathID)
{
    MutexLock lock(m_MainLock);
    // The path gets a file index if it is new, but the file is not opened and the path ID is not
    // checked here. Having an ID therefore does not prove that the object exists.
    const int index = FindOrAddPathName(path, true);
    return m_Remapper.GetOrCreateInstanceID(SerializedObjectKey{index, pathID});
}

int PersistentManager::GetSerializedClassID(InstanceID instanceID)
{
    MutexLock lock(m_MainLock);
    SerializedObjectKey key;
    if (!m_Remapper.FindKey(instanceID, key))
        return -1;
    SerializedFile* file = FindFileHoldingObject(key.serializedFileIndex, key.pathID);
    return file != nullptr ? file->GetClassID(key.pathID) : -1;
}

int PersistentManager::GetSerializedClassIDForPath(const std::string& path, int64_t pathID)
{
    MutexLock lock(m_MainLock);
    const int index = FindOrAddPathName(path, true);
    SerializedFile* file = FindFileHoldingObject(index, pathID);
    return file != nullptr ? file->GetClassID(pathID) : -1;
}

// Shared by the class ID and availability queries, which hold the main lock. A null answer covers
// a bad index, a file that does not open, an object not in it and a destroyed one.
SerializedFile* PersistentManager::FindFileHoldingObject(int fileIndex, int64_t pathID)
{
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= m_Streams.size())
        return nullptr;
    StreamEntry& entry = GetOrOpenFile(fileIndex);
    if (entry.file == nullptr || !entry.file->HasObject(pathID) || IsDestroyed(entry, pathID))
        return nullptr;
    return entry.file;
}

void PersistentManager::CollectPathIDsOfFile(const std::string& path, dynamic_array<int64_t>& out)
{
    MutexLock lock(m_MainLock);
    const int index = FindOrAddPathName(path, true);
    if (index == -1)
        return;
    StreamEntry& entry = GetOrOpenFile(index);
    if (entry.file == nullptr)
        return;
    dynamic_array<int64_t> all(kMemTempAlloc);
    entry.file->CollectPathIDs(all);
    for (int64_t pathID : all)
        if (!IsDestroyed(entry, pathID))
            out.push_back(pathID);
}

void PersistentManager::CollectObjectsOfFile(const std::string& path, dynamic_array<int64_t>& pathIDs,
                                             dynamic_array<int>& classIDs)
{
    // CollectPathIDsOfFile and GetFile take this lock again, so it has to be recursive. Holding it
    // across both keeps the file from being closed between listing the objects and asking for
    // their classes.
    MutexLock lock(m_MainLock);
    // Earlier entries of pathIDs are kept and get no class ID here, so the two arrays line up only
    // if they had equal lengths on entry.
    const size_t first = pathIDs.size();
    CollectPathIDsOfFile(path, pathIDs);
    SerializedFile* file = GetFile(path);
    for (size_t i = first; i < pathIDs.size(); ++i)
        classIDs.push_back(file != nullptr ? file->GetClassID(pathIDs[i]) : -1);
}

void PersistentManager::CollectLoadedInstanceIDsOfFile(const std::string& path, std::set<InstanceID>& out)
{
    MutexLock lock(m_MainLock);
    const int index = FindOrAddPathName(path, false);
    if (index == -1)
        return;
    // The registry lock is taken inside the main lock; keep that order to avoid a deadlock.
    LockObjectRegistry();
    m_Remapper.CollectLoadedInstanceIDs(index, out);
    UnlockObjectRegistry();
}

bool PersistentManager::ForgetFileInstanceIDs(const std::string& path)
{
    MutexLock lock(m_MainLock);
    const int index = FindOrAddPathName(path, false);
    if (index == -1)
        return false;
    // The file index and any open file remain. Objects of this file get new instance IDs when they
    // are next asked for, so IDs kept elsewhere no longer resolve through the stored pairs.
    m_Remapper.RemoveFile(index);
    return true;
}

bool PersistentManager::IsObjectAvailableOnDisk(InstanceID instanceID)
{
    MutexLock lock(m_MainLock);
    SerializedObjectKey key;
    if (!m_Remapper.FindKey(instanceID, key))
        return false;
    SerializedFile* file = FindFileHoldingObject(key.serializedFileIndex, key.pathID);
    if (file == nullptr)
        return false;
    const ClassInfo* info = FindClassInfo(file->GetClassID(key.pathID));
    // An abstract class cannot be instantiated, so an object of one counts as unavailable even
    // though the file holds it.
    return info != nullptr && !info->isAbstract;
}

void PersistentManager::DetachObjectFromFile(InstanceID instanceID, bool destroying)
{
    Object* object = FindLoadedObject(instanceID);
    // A loaded object that is not persistent has no tie to cut. One that is not loaded carries on,
    // since its ID may still be mapped.
    if (object != nullptr && !object->IsPersistent())
        return;
    MutexLock lock(m_MainLock);
    if (destroying)
    {
        SerializedObjectKey key;
        if (m_Remapper.FindKey(instanceID, key) && key.serializedFileIndex >= 0 &&
            static_cast<size_t>(key.serializedFileIndex) < m_Streams.size())
        {
            // The file is opened if need be, and the path ID is recorded so that lookups stop
            // finding the object. When not destroying, nothing is recorded and the object can
            // still be found in its file.
            StreamEntry& entry = GetOrOpenFile(key.serializedFileIndex);
            if (entry.file != nullptr)
            {
                if (entry.destroyedPathIDs == nullptr)
                    entry.destroyedPathIDs = ORVEX_NEW(dynamic_array<int64_t>, kMemSerialization)(kMemSerialization);
                entry.destroyedPathIDs->push_back(key.pathID);
            }
        }
    }
    // Must follow the lookup above, because the key can no longer be found from a stored pair once
    // it is removed.
    m_Remapper.RemoveInstanceID(instanceID);
    if (object != nullptr)
        object->SetIsPersistent(false);
}

InstanceID PersistentManager::ExternalIdentifierToInstanceID(int fileIndex, const LocalIdentifierInFile& identifier)
{
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= m_LocalToGlobal.size())
        return 0;
    // The fileID is a local number, meaningful only within this file. If its table maps 0 to 5 and
    // 1 to 9, fileID 1 leads to file index 9; a number missing from the table gives instance ID 0.
    const int32_t global = FindInTable(m_LocalToGlobal[static_cast<size_t>(fileIndex)], identifier.fileID);
    if (global == -1)
        return 0;
    return m_Remapper.GetOrCreateInstanceID(SerializedObjectKey{global, identifier.pathID});
}

LocalIdentifierInFile PersistentManager::InstanceIDToLocalIdentifier(InstanceID instanceID)
{
    SerializedObjectKey key;
    const int written = m_ActiveWriteFileIndex;
    // Without a file being written there is no table to name the file in.
    if (instanceID == 0 || written < 0 || static_cast<size_t>(written) >= m_Streams.size() ||
        m_Streams[static_cast<size_t>(written)].file == nullptr || !m_Remapper.FindKey(instanceID, key))
        return LocalIdentifierInFile{0, 0};
    int32_t local = FindInTable(m_GlobalToLocal[static_cast<size_t>(written)], key.serializedFileIndex);
    if (local == -1)
    {
        SerializedFile* file = m_Streams[static_cast<size_t>(written)].file;
        // The reference is appended, so the new count is its local number: with two already
        // present it becomes 3. Both tables record it, and later references to the same file reuse
        // 3 instead of adding another entry.
        file->AddExternalReference(GetFileReferenceAt(key.serializedFileIndex));
        local = static_cast<int32_t>(file->GetExternalReferenceCount());
        SetInTable(m_GlobalToLocal[static_cast<size_t>(written)], key.serializedFileIndex, local);
        SetInTable(m_LocalToGlobal[static_cast<size_t>(written)], local, key.serializedFileIndex);
    }
    return LocalIdentifierInFile{local, key.pathID};
}

void PersistentManager::ReserveInstanceIDRanges()
{
    // Raises the mark to 10000 so that stored IDs begin at 10002, and leaves a higher mark alone,
    // since lowering it would hand out IDs already in use.
    if (m_Remapper.GetHighestInstanceID() < kReservedStoredInstanceIDs)
        m_Remapper.SetHighestInstanceID(kReservedStoredInstanceIDs);
    ReserveRuntimeInstanceIDs();
}

// ======================================================================
// The path-name table

PathNamePersistentManager::PathNamePersistentManager(int cacheBlockCount) : PersistentManager(cacheBlockCount)
{
}

PathNamePersistentManager::~PathNamePersistentManager()
{
}

int PathNamePersistentManager::FindOrAddFileReference(const ExternalFileReference& reference, bool create)
{
    const std::string path = reference.pathName;
    return FindOrAddPathName(path, create);
}

int PathNamePersistentManager::FindOrAddPathName(const std::string& path, bool create)
{
    // Only the lookup key is lower-cased. Two spellings that differ in ASCII case share one index,
    // while m_PathNames keeps the first spelling for opening the file.
    const std::string lower = ToLowerAscii(path);
    const auto found = m_PathToIndex.find(lower);
    if (found != m_PathToIndex.end())
        return found->second;
    if (!create)
        return -1;
    // The old length is the new index, so names are only appended; removing one would shift the
    // indices that the remapper and tables hold.
    const int index = static_cast<int>(m_PathNames.size());
    m_PathToIndex.emplace(lower, index);
    m_PathNames.push_back(path);
    AddFileIndex();
    return index;
}

std::string PathNamePersistentManager::GetPathNameAt(int fileIndex) const
{
    // An index out of range gives an empty name, which GetOrOpenFile takes as nothing to open.
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= m_PathNames.size())
        return std::string();
    return m_PathNames[static_cast<size_t>(fileIndex)];
}

// ======================================================================
// The singleton

namespace detail
{
PersistentManager* g_PersistentManager = nullptr;
}
using detail::g_PersistentManager;

void InitPersistentManager()
{
    // A repeated call keeps the existing manager, and with it the IDs already handed out.
    if (g_PersistentManager == nullptr)
        g_PersistentManager = ORVEX_NEW(PathNamePersistentManager, kMemSerialization)(kCacheBlockCount);
}

PersistentManager& GetPersistentManager()
{
    return *g_PersistentManager;
}

void CleanupPersistentManager()
{
    PersistentManager* manager = g_PersistentManager;
    // Cleared before the deletion so the global never points at a manager being destroyed, and so
    // a later InitPersistentManager can create a new one.
    g_PersistentManager = nullptr;
    if (manager != nullptr)
        ORVEX_DELETE(manager, kMemSerialization);
    // Runs after the manager and its destructor are done, and also when there was no manager.
    CleanupAsyncReadManager();
}
