#pragma once
#include <cstdint>
#include <string>

class FileEntry;
class FileAccessor;

// A file opened through the router: owns one entry and one accessor and tracks
// the position after the last read or write.
class File
{
public:
    // Flag of Open: try up to five times, 0.2 s apart.
    static constexpr int kRetryOpen = 2;

    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open(const FileEntry& entry, int mode, int flags = 0);
    bool Open(const std::string& path, int mode, int flags = 0);
    // Logs "Closing file <path>" when the close fails; closed either way.
    bool Close();
    bool IsOpen() const { return m_Entry != nullptr && m_Accessor != nullptr; }

    // Bytes read.
    uint64_t ReadAt(uint64_t position, void* buffer, uint64_t length);
    uint64_t Read(void* buffer, uint64_t length);
    // True when every byte was written.
    bool WriteAt(uint64_t position, const void* buffer, uint64_t length);
    bool Write(const void* buffer, uint64_t length);

    int64_t GetPosition() const { return m_Position; }
    uint64_t GetFileLength();
    const char* GetPath() const;

private:
    FileEntry* m_Entry;
    FileAccessor* m_Accessor;
    int64_t m_Position;
};
