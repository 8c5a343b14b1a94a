#pragma once
#include <pthread.h>
#include <map>
#include <string>
#include <vector>

#include "Runtime/Files/FileSystemHandler.h"
#include "Runtime/Threads/Mutex.h"

class FileSystem;
class MemoryFileData;

// Whole files in memory under a path prefix ("mem:/"). Keys are the text after
// the prefix, without leading '/', with ASCII letters in lower case, so names
// ignore case. The root directory (empty key) always exists. One writer at a
// time per file; readers that opened first may overlap with it.
//
// Mounted in a router only while it holds something, and every change of
// that is decided under its own lock: a delete that leaves only the root
// unmounts it there, and making anything mounts it again there, so a folder
// made on one thread while another deletes the last file is never lost. A
// mount asked for by the router holds until the next thing is made. Its lock
// comes before the router's lock of the mounted list.
class MemoryFileSystem : public FileSystemHandler
{
public:
    explicit MemoryFileSystem(const char* prefix);
    ~MemoryFileSystem() override;

    bool Open(FileEntry& entry, int mode, int flags) override;
    bool ReadAt(FileEntry& entry, uint64_t position, uint64_t length, void* buffer, uint64_t* outCount) override;
    bool Read(FileEntry& entry, uint64_t length, void* buffer, uint64_t* outCount) override;
    bool WriteAt(FileEntry& entry, uint64_t position, uint64_t length, const void* data, uint64_t* outCount) override;
    bool Write(FileEntry& entry, uint64_t length, const void* data, uint64_t* outCount) override;
    bool Close(FileEntry& entry) override;
    bool Seek(FileEntry& entry, int64_t offset, int origin) override;
    int64_t Position(FileEntry& entry) override;
    bool SetLength(FileEntry& entry, uint64_t length) override;
    uint64_t Size(FileEntry& entry) override;

    bool ClaimsPath(const char* path) override;
    std::string ToAbsolute(const char* path) override;
    bool IsAbsolute(const char* path) override;
    const char* Name() override { return "Memory"; }
    bool GetParent(const char* path, std::string& out) override;
    bool IsDirectory(FileEntry& entry) override;
    FileTime GetModificationTime(FileEntry& entry) override;
    bool IsLocked(FileEntry& entry) override;
    bool CreateAsFile(FileEntry& entry) override;
    bool CreateAsDirectory(FileEntry& entry) override;
    bool Delete(FileEntry& entry, bool recursive) override;
    bool Reserved32(FileEntry& entry) override;
    bool Enumerate(FileEntry& entry, FileInfoList& list, bool recursive, void* userData, uint32_t flags) override;
    bool Reserved38(FileEntry& entry) override;
    bool Exists(FileEntry& entry) override;

    // Gives the file at path (created when missing) the caller's block as its
    // contents; with takeOwnership the block is freed with them (label "File").
    void SetFileData(const char* path, void* data, uint64_t length, bool takeOwnership);
    // A file of size bytes at path (replacing one that is there), its storage
    // made at once; the bytes are undefined until written. False when the
    // memory cannot be had.
    bool CreateFile(const char* path, uint64_t size);
    // Only the root is left.
    bool IsEmpty();

    // The router that mounts it (set once by the router).
    void SetRouter(FileSystem* router) { m_Router = router; }
    // The router's mount request: mounted until the requesting thread makes
    // its next thing, even when a delete empties it meanwhile. Requests are
    // kept per thread, so what one thread makes never uses up the request of
    // another that is about to make a folder.
    void KeepMounted();
    // Delete, then unmount from the router when only the root is left and no
    // mount request is pending; one decision under the lock.
    bool DeleteAndUnmountWhenEmpty(FileEntry& entry, bool recursive);
    // The key of a path.
    std::string KeyOf(const char* path) const;

private:
    enum NodeState
    {
        kNodeOpenForReading = 1,
        kNodeOpenForWriting = 2,
        kNodeIdle = 8,
    };
    struct Node
    {
        MemoryFileData* data = nullptr;  // null for a directory
        FileTime modificationTime;
        int32_t state = kNodeIdle;
    };
    typedef std::map<std::string, Node> NodeMap;

    // Keys inside the directory key (every key for the root).
    static bool IsInside(const std::string& key, const std::string& directory);
    // Under the lock, after a node was made: it is mounted (again), and the
    // making thread's mount request is used up.
    void NodeMade();

    NodeMap m_Nodes;
    FileSystem* m_Router = nullptr;
    // One entry per pending mount request, by requesting thread.
    std::vector<pthread_t> m_MountRequests;
    RecursiveMutex m_Mutex;
    std::string m_Prefix;
};
