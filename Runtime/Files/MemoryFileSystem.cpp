/*
 * Keeps files and directories in memory as one sorted map from key to node and answers the file
 * handler calls from it. Path-based calls turn the path into a key, take m_Mutex and look the node
 * up. Open gives the entry a MemoryFile that shares the node's reference-counted contents, and
 * later reads, writes and seeks go to that object without the map's lock. Close drops that
 * reference and can return the node to idle. Calls that make a file or directory end in NodeMade
 * with the lock still held, which keeps the mount state in step with the map.
 */
#include "Runtime/Files/MemoryFileSystem.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/MemoryFile.h"
#include "Runtime/Files/PathNameUtility.h"

namespace
{
const MemLabelId kMemoryFileLabel = kMemFile;

// The cast is unchecked and relies on Open having put a MemoryFile there. Null means the entry is
// not open, so callers test for it.
MemoryFile* MemoryFileOf(FileEntry& entry)
{
    return static_cast<MemoryFile*>(entry.GetOpenFile());
}

}

MemoryFileSystem::MemoryFileSystem(const char* prefix) : m_Prefix(prefix ? prefix : "")
{
    // The prefix is stored without its final '/', so "mem:/" becomes "mem:"; Enumerate puts the
    // '/' back when it builds absolute paths.
    if (!m_Prefix.empty() && m_Prefix.back() == '/')
        m_Prefix.pop_back();
    // The root's empty key sorts before every other key. Enumerate steps over it and IsEmpty
    // counts it, so it must stay in the map.
    m_Nodes[std::string()] = Node();
}

MemoryFileSystem::~MemoryFileSystem()
{
    // Gives up the map's own references only; contents that an open MemoryFile still refers to
    // live on until it lets go.
    for (auto& item : m_Nodes)
        if (item.second.data)
            item.second.data->Release();
}

std::string MemoryFileSystem::KeyOf(const char* path) const
{
    // With the prefix "mem:", "mem:/Data/A.txt" loses "mem:", then the '/', and ends as
    // "data/a.txt". The prefix is matched before lowering, so its own case matters.
    const char* key = SkipPathPrefix(path ? path : "", m_Prefix.c_str(), m_Prefix.size(), false);
    std::string lowered(key);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

bool MemoryFileSystem::IsInside(const std::string& key, const std::string& directory)
{
    if (directory.empty())
        return !key.empty();
    // The '/' test keeps siblings apart: "ab/c" begins with "a" but is not inside it, while "a/c"
    // is.
    return key.size() > directory.size() && key.compare(0, directory.size(), directory) == 0 &&
           key[directory.size()] == '/';
}

bool MemoryFileSystem::Open(FileEntry& entry, int mode, int flags)
{
    // Refused before the map is touched, so a bad mode cannot create a file.
    if (mode < kFileRead || mode > kFileAppend)
    {
        entry.SetError(-1);
        return false;
    }
    const std::string key = KeyOf(entry.GetPath());
    MemoryFile* file = nullptr;
    {
        MutexLock lock(m_Mutex);
        NodeMap::iterator it = m_Nodes.find(key);
        if (mode == kFileRead)
        {
            // Reading never creates the file and is refused while a writer holds it. Further
            // readers may join, each with its own MemoryFile and position.
            if (it == m_Nodes.end() || it->second.state == kNodeOpenForWriting)
            {
                entry.SetError(-1);
                return false;
            }
            it->second.state = kNodeOpenForReading;
            file = ORVEX_NEW(MemoryFile, kMemoryFileLabel)(it->second.data, kFileRead, kMemoryFileLabel);
        }
        else
        {
            if (it == m_Nodes.end())
            {
                Node node;
                node.data = MultiBlocksMemoryFileData::Create(kMemoryFileLabel);
                it = m_Nodes.emplace(key, node).first;
                NodeMade();
            }
            // Null data marks a directory, which cannot be written. A second writer is refused
            // too, but open readers do not stand in the way.
            if (it->second.data == nullptr || it->second.state == kNodeOpenForWriting)
            {
                entry.SetError(-1);
                return false;
            }
            it->second.state = kNodeOpenForWriting;
            file = ORVEX_NEW(MemoryFile, kMemoryFileLabel)(it->second.data, mode, kMemoryFileLabel);
            // Truncation acts on the shared contents, so readers already open see the file shrink.
            // Append only moves the starting position; other writing modes keep the bytes and
            // start at 0.
            if (mode == kFileWrite)
                file->SetLength(0);
            else if (mode == kFileAppend)
                file->Seek(0, kSeekEnd);
        }
    }
    if (!file->IsValid())
    {
        ORVEX_DELETE(file, kMemoryFileLabel);
        entry.SetError(-1);
        return false;
    }
    // The handlers and the open file are set on success only; a failed Open changes nothing in the
    // entry but its error code.
    entry.SetHandlers(this, this);
    entry.SetOpenFile(file);
    entry.SetError(0);
    return true;
}

// Needs no m_Mutex, because the contents have their own lock. An entry that is not open falls
// through to the base handler, and Read, WriteAt and Write follow the same pattern.
bool MemoryFileSystem::ReadAt(FileEntry& entry, uint64_t position, uint64_t length, void* buffer, uint64_t* outCount)
{
    if (MemoryFile* file = MemoryFileOf(entry))
        return file->ReadAt(position, length, buffer, outCount);
    return FileSystemHandler::ReadAt(entry, position, length, buffer, outCount);
}

bool MemoryFileSystem::Read(FileEntry& entry, uint64_t length, void* buffer, uint64_t* outCount)
{
    if (MemoryFile* file = MemoryFileOf(entry))
        return file->Read(length, buffer, outCount);
    return FileSystemHandler::Read(entry, length, buffer, outCount);
}

bool MemoryFileSystem::WriteAt(FileEntry& entry, uint64_t position, uint64_t length, const void* data,
                               uint64_t* outCount)
{
    if (MemoryFile* file = MemoryFileOf(entry))
        return file->WriteAt(position, length, data, outCount);
    return FileSystemHandler::WriteAt(entry, position, length, data, outCount);
}

bool MemoryFileSystem::Write(FileEntry& entry, uint64_t length, const void* data, uint64_t* outCount)
{
    if (MemoryFile* file = MemoryFileOf(entry))
        return file->Write(length, data, outCount);
    return FileSystemHandler::Write(entry, length, data, outCount);
}

bool MemoryFileSystem::Close(FileEntry& entry)
{
    MemoryFile* file = MemoryFileOf(entry);
    // Closing an entry that is not open counts as success, so a repeated Close returns true.
    if (file == nullptr)
        return true;
    const std::string key = KeyOf(entry.GetPath());
    MutexLock lock(m_Mutex);
    // The file must go before the count is tested below, since its reference would otherwise still
    // be included.
    ORVEX_DELETE(file, kMemoryFileLabel);
    entry.SetOpenFile(nullptr);
    entry.SetError(0);
    NodeMap::iterator it = m_Nodes.find(key);
    // A count of 1 is the map's own reference. With two readers it is 3: the first Close leaves 2
    // and the state stays, the second leaves 1 and makes the node idle. The node may also have
    // been deleted while the file was open, hence the end test.
    if (it != m_Nodes.end() && (it->second.data == nullptr || it->second.data->GetRefCount() == 1))
        it->second.state = kNodeIdle;
    return true;
}

bool MemoryFileSystem::Seek(FileEntry& entry, int64_t offset, int origin)
{
    MemoryFile* file = MemoryFileOf(entry);
    return file && file->Seek(offset, origin);
}

// A result of 0 can mean the start of the file or an entry that is not open.
int64_t MemoryFileSystem::Position(FileEntry& entry)
{
    MemoryFile* file = MemoryFileOf(entry);
    return file ? file->Position() : 0;
}

bool MemoryFileSystem::SetLength(FileEntry& entry, uint64_t length)
{
    MemoryFile* file = MemoryFileOf(entry);
    return file && file->SetLength(length);
}

// Works without opening the file, by asking the node's contents; a missing path or a directory
// gives 0.
uint64_t MemoryFileSystem::Size(FileEntry& entry)
{
    if (MemoryFile* file = MemoryFileOf(entry))
        return file->Size();
    const std::string key = KeyOf(entry.GetPath());
    MutexLock lock(m_Mutex);
    NodeMap::iterator it = m_Nodes.find(key);
    return (it != m_Nodes.end() && it->second.data) ? it->second.data->GetSize() : 0;
}

// Accepts the prefix anywhere in the path, as KeyOf does, while IsAbsolute wants it at the start.
// An empty prefix claims nothing.
bool MemoryFileSystem::ClaimsPath(const char* path)
{
    return path != nullptr && !m_Prefix.empty() && std::strstr(path, m_Prefix.c_str()) != nullptr;
}

// Takes the path as relative: with the prefix "mem:", both "a.txt" and "/a.txt" give "mem:/a.txt".
std::string MemoryFileSystem::ToAbsolute(const char* path)
{
    return AppendPathName(m_Prefix, path ? path : "");
}

bool MemoryFileSystem::IsAbsolute(const char* path)
{
    return path != nullptr && !m_Prefix.empty() && std::strncmp(path, m_Prefix.c_str(), m_Prefix.size()) == 0;
}

// Fills out even when the result is false, which only says that no such node exists. "mem:/a.txt"
// gives "mem:", whose key is empty, so the root answers true.
bool MemoryFileSystem::GetParent(const char* path, std::string& out)
{
    const char* text = path ? path : "";
    const char* slash = std::strrchr(text, '/');
    out = slash ? std::string(text, static_cast<size_t>(slash - text)) : std::string();
    const std::string key = KeyOf(out.c_str());
    MutexLock lock(m_Mutex);
    return m_Nodes.count(key) != 0;
}

bool MemoryFileSystem::IsDirectory(FileEntry& entry)
{
    const std::string key = KeyOf(entry.GetPath());
    MutexLock lock(m_Mutex);
    NodeMap::iterator it = m_Nodes.find(key);
    return it != m_Nodes.end() && it->second.data == nullptr;
}

FileTime MemoryFileSystem::GetModificationTime(FileEntry& entry)
{
    const std::string key = KeyOf(entry.GetPath());
    MutexLock lock(m_Mutex);
    NodeMap::iterator it = m_Nodes.find(key);
    return it != m_Nodes.end() ? it->second.modificationTime : FileTime();
}

bool MemoryFileSystem::IsLocked(FileEntry& entry)
{
    const std::string key = KeyOf(entry.GetPath());
    MutexLock lock(m_Mutex);
    NodeMap::iterator it = m_Nodes.find(key);
    return it != m_Nodes.end() && it->second.data != nullptr && it->second.state == kNodeOpenForWriting;
}

bool MemoryFileSystem::CreateAsFile(FileEntry& entry)
{
    const std::string key = KeyOf(entry.GetPath());
    MutexLock lock(m_Mutex);
    // Anything under the key, file or directory, blocks creation. Test and insert share one lock,
    // so two threads cannot both make it.
    if (m_Nodes.count(key) != 0)
        return false;
    Node node;
    node.data = MultiBlocksMemoryFileData::Create(kMemoryFileLabel);
    // Copying a Node copies a bare pointer without counting, so the reference that came from
    // Create now belongs to the map.
    m_Nodes.emplace(key, node);
    NodeMade();
    return true;
}

bool MemoryFileSystem::CreateAsDirectory(FileEntry& entry)
{
    const std::string key = KeyOf(entry.GetPath());
    MutexLock lock(m_Mutex);
    if (m_Nodes.count(key) != 0)
        return false;
    // A default Node has null data, which is what makes it a directory. Parents are not looked up,
    // so "a/b" can exist without "a".
    m_Nodes.emplace(key, Node());
    NodeMade();
    return true;
}

bool MemoryFileSystem::Delete(FileEntry& entry, bool recursive)
{
    const std::string key = KeyOf(entry.GetPath());
    if (key.empty())
        return false;
    MutexLock lock(m_Mutex);
    NodeMap::iterator it = m_Nodes.find(key);
    if (it == m_Nodes.end())
        return false;
    if (it->second.data != nullptr)
    {
        // Drops the map's reference only; a file still open on these contents can go on using
        // them.
        it->second.data->Release();
        m_Nodes.erase(it);
        return true;
    }
    // The entries inside start at key + "/": names such as "a.txt" sort between
    // "a" and "a/...", so walking on from the directory's own node would stop early.
    NodeMap::iterator inside = m_Nodes.lower_bound(key + "/");
    // Keys inside the directory all begin with key + "/", so in the sorted map they form one
    // unbroken run.
    NodeMap::iterator end = inside;
    while (end != m_Nodes.end() && IsInside(end->first, key))
        ++end;
    // Decided before anything is released, so a refused delete leaves the tree as it was.
    if (!recursive && inside != end)
        return false;
    for (NodeMap::iterator i = inside; i != end; ++i)
        if (i->second.data)
            i->second.data->Release();
    m_Nodes.erase(inside, end);
    m_Nodes.erase(it);
    return true;
}

bool MemoryFileSystem::Reserved32(FileEntry&)
{
    MutexLock lock(m_Mutex);
    return false;
}

bool MemoryFileSystem::Reserved38(FileEntry&)
{
    MutexLock lock(m_Mutex);
    return false;
}

bool MemoryFileSystem::Enumerate(FileEntry& entry, FileInfoList& list, bool recursive, void* userData,
                                 uint32_t flags)
{
    const bool absolute = IsAbsolute(entry.GetPath());
    std::string key = KeyOf(entry.GetPath());
    // A path such as "mem:/data/" gives the key "data/", but the lookup and childStart need
    // "data".
    while (!key.empty() && key.back() == '/')
        key.pop_back();

    MutexLock lock(m_Mutex);
    NodeMap::iterator it = m_Nodes.find(key);
    if (it == m_Nodes.end())
        return false;
    const size_t childStart = key.empty() ? 0 : key.size() + 1;
    it = key.empty() ? std::next(it) : m_Nodes.lower_bound(key + "/");
    for (; it != m_Nodes.end() && IsInside(it->first, key); ++it)
    {
        const std::string& name = it->first;
        // For the key "data", childStart is 5: "data/a.txt" has no '/' from there on and is
        // listed, while "data/sub/b.txt" has one at 8 and is left out.
        if (!recursive && name.find('/', childStart) != std::string::npos)
            continue;
        const std::string path = absolute ? m_Prefix + "/" + name : name;
        if (path.size() > kMaxFilePathLength)
            continue;  // a cut path would name another file
        FileInfo info{};
        std::memcpy(info.path, path.c_str(), path.size() + 1);
        info.isDirectory = it->second.data == nullptr ? 1 : 0;
        info.modificationTime = it->second.modificationTime;
        const size_t lastSlash = name.rfind('/');
        const char* last = name.c_str() + (lastSlash == std::string::npos ? 0 : lastSlash + 1);
        // Leaves out this entry alone; a recursive walk still visits what lies inside a filtered
        // directory.
        if (IsFileInfoFilteredOut(info, last, flags))
            continue;
        list.push_back(info);
    }
    return true;
}

bool MemoryFileSystem::Exists(FileEntry& entry)
{
    const std::string key = KeyOf(entry.GetPath());
    MutexLock lock(m_Mutex);
    return m_Nodes.count(key) != 0;
}

void MemoryFileSystem::SetFileData(const char* path, void* data, uint64_t length, bool takeOwnership)
{
    const std::string key = KeyOf(path);
    MutexLock lock(m_Mutex);
    Node& node = m_Nodes[key];
    // Files open on the old contents hold their own references and keep seeing the old bytes; only
    // later opens get the new block.
    if (node.data)
        node.data->Release();
    node.data = SingleBlockMemoryFileData::Create(kMemoryFileLabel, data, length, takeOwnership);
    NodeMade();
}

bool MemoryFileSystem::CreateFile(const char* path, uint64_t size)
{
    void* block = nullptr;
    // For size 0 the block stays null, and SetFileData makes empty contents from it.
    if (size != 0)
    {
        // Where size_t has 32 bits, the cast below would cut a larger size down to a small block.
        if (size > SIZE_MAX)
            return false;
        block = AllocateWithLabel(static_cast<size_t>(size), 16, kMemoryFileLabel,
                                  kAllocateOptionReturnNullIfOutOfMemory, "", __LINE__);
        if (block == nullptr)
            return false;
    }
    // Ownership passes to the contents, which free the block under the label it was allocated
    // with.
    SetFileData(path, block, size, true);
    return true;
}

bool MemoryFileSystem::IsEmpty()
{
    MutexLock lock(m_Mutex);
    return m_Nodes.size() == 1;
}

// The calling thread's pending mount request, or the end.
static std::vector<pthread_t>::iterator FindOwnMountRequest(std::vector<pthread_t>& requests)
{
    const pthread_t self = pthread_self();
    return std::find_if(requests.begin(), requests.end(),
                        [self](pthread_t requester) { return pthread_equal(requester, self) != 0; });
}

void MemoryFileSystem::NodeMade()
{
    // Only the calling thread's request is used up; those of other threads keep the system
    // mounted.
    const auto request = FindOwnMountRequest(m_MountRequests);
    if (request != m_MountRequests.end())
        m_MountRequests.erase(request);
    if (m_Router != nullptr && !m_Router->IsMounted(this))
        m_Router->Mount(this);
}

void MemoryFileSystem::KeepMounted()
{
    MutexLock lock(m_Mutex);
    // One pending request per thread is enough: a second one before anything
    // is made would otherwise outlive the thing it was asked for.
    if (FindOwnMountRequest(m_MountRequests) == m_MountRequests.end())
        m_MountRequests.push_back(pthread_self());
    if (m_Router != nullptr && !m_Router->IsMounted(this))
        m_Router->Mount(this);
}

bool MemoryFileSystem::DeleteAndUnmountWhenEmpty(FileEntry& entry, bool recursive)
{
    MutexLock lock(m_Mutex);
    // Delete takes m_Mutex again, which works because it is recursive. The outer lock stops
    // another thread from making a node between the delete and the unmount.
    const bool deleted = Delete(entry, recursive);
    if (m_Nodes.size() == 1 && m_MountRequests.empty() && m_Router != nullptr)
        m_Router->Unmount(this);
    return deleted;
}
