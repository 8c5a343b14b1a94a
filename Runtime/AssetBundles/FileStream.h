#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Threads/Mutex.h"

class File;
class MemoryFileSystem;

// One file of a web-stream container's directory.
struct FileStreamEntry
{
    std::string name;   // as normalised
    std::string path;   // the extracted file; empty until all its bytes are written
    uint64_t end = 0;
    uint64_t start = 0;
};

// Kinds answered by FileStream::GetKind.
enum FileStreamKind
{
    kFileStreamCompressedMemory = 0,
    kFileStreamCompressedDiskCache = 1,
    kFileStreamUncompressedMemory = 2,
    kFileStreamUncompressedDiskCache = 3,
};

// Error texts of containers and their streams.
extern const char* const kWebStreamErrorCantReadDirectory;

// Receives the data area of a web-stream container in pieces, decodes it when
// it is compressed, reads the directory at its start and writes each file
// into an extraction folder while the data arrives. Used by one working
// thread at a time; the entry list is changed only under the entry lock.
class FileStream
{
public:
    FileStream();
    virtual ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    virtual void ProcessData(const uint8_t* data, size_t length) = 0;
    virtual void Finish() = 0;
    virtual void Abort() = 0;
    virtual int GetKind() const = 0;
    virtual uint64_t GetExpectedSize() const = 0;
    // The position of the next byte to arrive; advanced only after the bytes
    // before it are in their files (read from the main thread).
    virtual uint64_t GetProcessedSize() const = 0;
    virtual void AddFile(const std::string& name, uint64_t start, uint64_t end);

    // Reads the directory from the start of the decoded data area. False with
    // the error text "Invalid Orvex Web File (Can't read Directory)." when it is
    // cut short (the entries read so far stay) or when it can never be valid
    // (IsDirectoryInvalid then answers true).
    bool ReadDirectory(const uint8_t* data, size_t length);
    // The same over a longer copy of the bytes the last call had: the entries
    // go on from where it stopped, and the bytes it looked at are not looked
    // at again.
    bool ContinueDirectory(const uint8_t* data, size_t length);
    bool IsDirectoryInvalid() const { return m_DirectoryInvalid; }

    std::vector<FileStreamEntry>& GetEntries() { return m_Entries; }
    RecursiveMutex& GetEntryLock() { return m_EntryLock; }
    const std::string& GetError() const { return m_Error; }
    void SetExpectedCRC(uint32_t crc) { m_ExpectedCRC = crc; }
    uint32_t GetExpectedCRC() const { return m_ExpectedCRC; }
    const std::string& GetFolder() const { return m_Folder; }

protected:
    // The extraction steps shared by every kind.
    virtual bool CreateFolder() = 0;
    // Plain memory streams make each file at its full size before writing it.
    virtual bool CreateMemoryFile(const std::string& path, uint64_t size) { return true; }
    virtual bool Commit() { return true; }
    virtual bool PreSizesFiles() const { return false; }

    // Hands one run of decoded bytes, at data-area position, to the directory
    // and the files.
    void Distribute(const uint8_t* window, size_t count, uint64_t position);
    // The CRC check of Finish: true when no CRC was asked for or it matches.
    bool CheckCRC();
    // Closes the open files and removes an uncommitted extraction folder.
    void RemoveExtraction();
    void CloseCurrentFile();
    void OpenLockFile();
    void CloseLockFile(bool deleteIt);

    std::vector<FileStreamEntry> m_Entries;
    RecursiveMutex m_EntryLock;
    std::string m_Error;
    uint32_t m_ExpectedCRC = 0;
    uint32_t m_RunningCRC = 0;

    std::string m_Folder;
    File* m_CurrentFile = nullptr;
    size_t m_CurrentEntry = 0;  // entry whose file is open
    std::string m_CurrentFileName;
    File* m_LockFile = nullptr;
    int m_LockDescriptor = -1;  // local lock files hold an exclusive lock
    int32_t m_BytesWritten = 0;
    std::vector<uint8_t> m_DirectoryBuffer;
    size_t m_DirectoryPosition = 4;      // the next entry's first byte
    uint32_t m_DirectoryEntriesRead = 0;
    size_t m_DirectoryNameScanned = 4;   // the next entry's name has no zero before this
    bool m_DirectoryRead = false;
    bool m_DirectoryInvalid = false;
    bool m_Aborted = false;
};

struct LZMADecoderState;

// An "OrvexWeb" data area: the LZMA header, then one LZMA stream decoded in
// 256 KiB windows.
class CompressedFileStream : public FileStream
{
public:
    static constexpr size_t kWindowSize = 0x40000;

    CompressedFileStream();
    ~CompressedFileStream() override;

    void ProcessData(const uint8_t* data, size_t length) override;
    void Finish() override;
    void Abort() override;
    uint64_t GetExpectedSize() const override { return m_ExpectedLength; }
    uint64_t GetProcessedSize() const override { return m_Decoded.load(std::memory_order_acquire); }

protected:
    virtual void WriteDecompressed(size_t count);
    void ReleaseDecoder();

    LZMADecoderState* m_Decoder = nullptr;
    bool m_DecoderReady = false;
    bool m_StreamEnded = false;
    uint64_t m_ExpectedLength = 0;
    std::atomic<uint64_t> m_Decoded{0};
    uint8_t* m_Window = nullptr;
};

class CompressedFileStreamMemory : public CompressedFileStream
{
public:
    CompressedFileStreamMemory() = default;
    ~CompressedFileStreamMemory() override;
    int GetKind() const override { return kFileStreamCompressedMemory; }

protected:
    bool CreateFolder() override;
};

class CompressedFileStreamDiskCache : public CompressedFileStreamMemory
{
public:
    CompressedFileStreamDiskCache(const std::string& cacheKey, uint64_t hashLow, uint64_t hashHigh);
    ~CompressedFileStreamDiskCache() override;
    int GetKind() const override { return kFileStreamCompressedDiskCache; }

protected:
    bool CreateFolder() override;
    bool Commit() override;

    std::string m_CacheKey;
    uint64_t m_Hash[2];
};

// An "OrvexRaw" data area: the decoded data area itself.
class UncompressedFileStream : public FileStream
{
public:
    static constexpr size_t kPieceSize = 0x40000;

    UncompressedFileStream() = default;
    ~UncompressedFileStream() override;

    void ProcessData(const uint8_t* data, size_t length) override;
    void Finish() override;
    void Abort() override { m_Aborted = true; }
    int GetKind() const override { return kFileStreamUncompressedMemory; }
    uint64_t GetExpectedSize() const override { return m_ExpectedSize; }
    uint64_t GetProcessedSize() const override { return m_Processed.load(std::memory_order_acquire); }
    void SetExpectedSize(uint64_t size) { m_ExpectedSize = size; }

protected:
    virtual void WriteData(const uint8_t* data, size_t count);
    bool CreateFolder() override;
    bool CreateMemoryFile(const std::string& path, uint64_t size) override;
    bool PreSizesFiles() const override { return true; }

    uint64_t m_ExpectedSize = 0;
    std::atomic<uint64_t> m_Processed{0};
    MemoryFileSystem* m_MemoryFileSystem = nullptr;
};

class UncompressedFileStreamDiskCache : public UncompressedFileStream
{
public:
    UncompressedFileStreamDiskCache(const std::string& cacheKey, uint64_t hashLow, uint64_t hashHigh);
    ~UncompressedFileStreamDiskCache() override;
    int GetKind() const override { return kFileStreamUncompressedDiskCache; }

protected:
    bool CreateFolder() override;
    bool Commit() override;
    bool CreateMemoryFile(const std::string&, uint64_t) override { return true; }
    bool PreSizesFiles() const override { return false; }

    std::string m_CacheKey;
    uint64_t m_Hash[2];
};

// Names and creates the memory extraction folder of stream under prefix; the
// folder text stays empty when none could be made.
void MakeUniqueWebStreamFolder(FileStream& stream, const std::string& prefix, std::string& folder);

// The LZMA decoder's allocation functions. A request of exactly 8 MiB (an
// 8 MiB dictionary) is served from one process-wide buffer while that is
// free; every other request gets its own allocation.
void* AllocateLZMAMemory(size_t size);
void FreeLZMAMemory(void* memory);
const size_t kSharedLZMADictionarySize = 0x800000;
// Whether the shared buffer exists and is handed out (tests).
bool IsSharedLZMADictionaryInUse();
bool SharedLZMADictionaryExists();
