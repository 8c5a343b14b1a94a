#include "Tracking/Base/KitStorage.h"

#include <cstdio>
#include <cstring>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Files/PlatformFiles.h"

namespace VRIX
{
// ---- StoragePath ---------------------------------------------------------------

StoragePath::StoragePath(const StoragePath& path, const KitString& text) : m_Path(path.m_Path), m_Type(path.m_Type)
{
    m_Path.append(text);
}

void StoragePath::set(const KitString& path, int32_t type)
{
    m_Path = path;
    m_Type = type;
}

void StoragePath::setChars(const char* path, int32_t type)
{
    if (path == nullptr)
        return;
    m_Path = path;
    m_Type = type;
}

void StoragePath::appendChars(const char* text)
{
    if (text != nullptr)
        m_Path.append(text, std::strlen(text));
}

bool StoragePath::equals(const StoragePath& other) const
{
    if (m_Type != 0 && other.m_Type != 0 && m_Type != other.m_Type)
        return false;
    return m_Path.equals(other.m_Path);
}

namespace
{
int64_t LastSeparator(const KitString& text)
{
    const char* chars = text.c_str();
    for (int64_t i = static_cast<int64_t>(text.length()) - 1; i >= 0; --i)
    {
        if (chars[i] == '/' || chars[i] == '\\')
            return i;
    }
    return -1;
}

PLLocation LocationOf(int32_t type)
{
    switch (type)
    {
    case kStorageResource:
        return PLLocation{kPLLocationResource, -1};
    case kStorageData:
        return PLLocation{kPLLocationData, -1};
    default:
        return PLLocation{kPLLocationMedia, -1};
    }
}
}

void StoragePath::getDirectory(KitString& out, bool withSlash) const
{
    const int64_t separator = LastSeparator(m_Path);
    if (separator < 0)
    {
        out = "";
        return;
    }
    out = m_Path.substr(0, separator);
    if (withSlash)
        out.append("/", 1);
}

void StoragePath::getFileName(KitString& out) const
{
    const int64_t separator = LastSeparator(m_Path);
    out = separator < 0 ? m_Path : m_Path.substr(static_cast<uint64_t>(separator + 1));
}

void StoragePath::getExtension(KitString& out) const
{
    const int64_t dot = m_Path.rfind('.');
    out = dot < 0 ? KitString() : m_Path.substr(static_cast<uint64_t>(dot + 1));
}

void StoragePath::getBaseName(KitString& out) const
{
    KitString name;
    getFileName(name);
    const int64_t dot = name.rfind('.');
    out = dot < 0 ? name : name.substr(0, dot);
}

void StoragePath::removeExtension(int32_t keep)
{
    // Only the file name's extension: a dot in a folder name is not one.
    const int64_t dot = m_Path.rfind('.');
    if (dot >= 0 && dot > LastSeparator(m_Path))
        m_Path = m_Path.substr(0, dot + keep);
}

void StoragePath::removeFileName(int32_t keep)
{
    const int64_t separator = LastSeparator(m_Path);
    m_Path = separator < 0 ? KitString() : m_Path.substr(0, separator + keep);
}

PLLocatedPath ToLocatedPath(const ResolvedStoragePath& resolved, PLLocation& location)
{
    if (resolved.code == 0)
        return PLLocatedPath{resolved.text.c_str(), nullptr};
    location = PLLocation{resolved.code, -1};
    return PLLocatedPath{resolved.text.c_str(), &location};
}

bool ResolveStoragePath(const StoragePath& path, ResolvedStoragePath& out)
{
    out.text = path.path();
    out.code = 0;
    out.type = path.getStorageType();
    switch (path.getStorageType())
    {
    case kStorageFull:
        return true;
    case kStorageResource:
    case kStorageData:
    case kStorageMedia:
        out.code = LocationOf(path.getStorageType()).code;
        return true;
    case kStorageAuto:
        for (int32_t type : {kStorageResource, kStorageData, kStorageMedia})
        {
            PLLocation location = LocationOf(type);
            const PLLocatedPath located{path.path().c_str(), &location};
            if (PLFileExists(&located) == 1)
            {
                out.code = location.code;
                out.type = type;
                return true;
            }
        }
        {
            const PLLocatedPath located{path.path().c_str(), nullptr};
            if (PLFileExists(&located) == 1)
            {
                out.type = kStorageFull;
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

bool StoragePath::getAbsolutePath(KitString& out) const
{
    ResolvedStoragePath resolved;
    if (!ResolveStoragePath(*this, resolved))
        return false;
    PLLocation location;
    const PLLocatedPath located = ToLocatedPath(resolved, location);
    char buffer[kPLPathMax + 1];
    uint32_t size = sizeof(buffer);
    if (PLResolvePath(&located, buffer, &size) != 0)
        return false;
    out = buffer;
    return true;
}

// ---- file-system files -------------------------------------------------------------

namespace
{
class FileSystemInputFile final : public KitInputFile
{
public:
    FileSystemInputFile(PLFile* file, uint64_t size, const StoragePath& name)
        : m_File(file), m_Size(size), m_Name(name)
    {
    }
    ~FileSystemInputFile() override { close(); }

    bool close() override
    {
        if (m_File == nullptr)
            return false;
        PLFileClose(m_File);
        m_File = nullptr;
        return true;
    }
    uint64_t size() override { return m_File != nullptr ? m_Size : 0; }
    bool seek(uint64_t offset) override
    {
        if (m_File == nullptr)
            return false;
        if (offset < m_Size)
            return PLFileSeek(m_File, static_cast<int64_t>(offset), 0) == 0;
        return PLFileSeek(m_File, 0, 2) == 0;
    }
    uint64_t tell() override
    {
        uint64_t position = 0;
        if (m_File == nullptr || PLFileTell(m_File, &position) != 0)
            return 0;
        return position;
    }
    uint64_t read(void* buffer, uint64_t count) override
    {
        if (m_File == nullptr || count == 0)
            return 0;
        return PLFileRead(m_File, buffer, 1, static_cast<size_t>(count));
    }
    StoragePath name() override { return m_File != nullptr ? m_Name : StoragePath(); }
    bool isValid() override { return true; }
    bool isEOF() override { return m_File == nullptr || PLFileIsEOF(m_File) == 1; }

private:
    PLFile* m_File;
    uint64_t m_Size;
    StoragePath m_Name;
};

class FileSystemOutputFile final : public KitOutputFile
{
public:
    FileSystemOutputFile(PLFile* file, const StoragePath& name) : m_File(file), m_Name(name) {}
    ~FileSystemOutputFile() override { PLFileClose(m_File); }

    bool seek(uint64_t offset) override { return PLFileSeek(m_File, static_cast<int64_t>(offset), 0) == 0; }
    uint64_t tell() override
    {
        uint64_t position = 0;
        return PLFileTell(m_File, &position) == 0 ? position : 0;
    }
    uint64_t write(const void* data, uint64_t count) override
    {
        return count == 0 ? 0 : PLFileWrite(m_File, data, 1, static_cast<size_t>(count));
    }
    uint64_t writeString(const KitString& text) override { return write(text.c_str(), text.length()); }
    int printf(const char* format, ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        const int written = PLFileVPrintf(m_File, format, arguments);
        va_end(arguments);
        return written;
    }
    StoragePath name() override { return m_Name; }

private:
    PLFile* m_File;
    StoragePath m_Name;
};
}

// ---- KitMemoryFile ------------------------------------------------------------------

namespace
{
StoragePath MemoryFileName(const void* address)
{
    char text[64];
    std::snprintf(text, sizeof(text), "Memory Mapped File %p", address);
    return StoragePath(text, kStorageFull);
}
}

KitMemoryFile::KitMemoryFile() : m_Chunked(new KitChunkedBuffer())
{
    m_Name = MemoryFileName(m_Chunked.get());
}

KitMemoryFile::KitMemoryFile(KitMemoryBuffer* buffer) : m_Fixed(buffer)
{
    m_Name = MemoryFileName(buffer);
}

KitMemoryFile::KitMemoryFile(KitMemoryBuffer* buffer, uint64_t length) : KitMemoryFile(buffer)
{
    m_FixedLength = length;
}

void KitMemoryFile::copyFrom(const KitMemoryFile& other)
{
    m_Name = other.m_Name;
    m_Fixed = other.m_Fixed;
    m_FixedLength = other.m_FixedLength;
    // A chunked memory file is shared as well (the original text shares only
    // a fixed buffer, so a registered chunked file opened empty); reads place
    // the shared buffer's cursor first.
    m_Chunked = other.m_Chunked;
    m_Position = 0;
}

uint64_t KitMemoryFile::size()
{
    if (m_Fixed)
        return m_Fixed->size() < m_FixedLength ? m_Fixed->size() : m_FixedLength;
    return m_Chunked ? m_Chunked->size() : 0;
}

bool KitMemoryFile::seek(uint64_t offset)
{
    if (offset > size())
        return false;
    m_Position = offset;
    return true;
}

uint64_t KitMemoryFile::read(void* buffer, uint64_t count)
{
    const uint64_t total = size();
    if (buffer == nullptr || m_Position >= total)
        return 0;
    const uint64_t n = count < total - m_Position ? count : total - m_Position;
    uint64_t copied = 0;
    if (m_Fixed)
    {
        std::memcpy(buffer, m_Fixed->data() + m_Position, static_cast<size_t>(n));
        copied = n;
    }
    else if (m_Chunked && m_Chunked->seek(m_Position))
    {
        copied = m_Chunked->read(buffer, n);
    }
    m_Position += copied;
    return copied;
}

// ---- StorageManager ------------------------------------------------------------------

StorageManager& StorageManager::instance()
{
    static StorageManager* manager = new StorageManager();
    return *manager;
}

namespace
{
template<class T>
void RemoveFirst(KitVector<T*>& list, T* item)
{
    for (uint64_t i = 0; i < list.size(); ++i)
    {
        if (list[i] == item)
        {
            list.erase(i);
            return;
        }
    }
}
}

void StorageManager::registerStorage(Storage* storage)
{
    m_Storages.pushBack(storage);
}

void StorageManager::unregisterStorage(Storage* storage)
{
    RemoveFirst(m_Storages, storage);
}

Storage* StorageManager::findStorage(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (Storage* storage : m_Storages)
    {
        if (storage->name().equals(name))
            return storage;
    }
    return nullptr;
}

void StorageManager::registerMemoryFile(KitMemoryFile* file)
{
    m_MemoryFiles.pushBack(file);
}

void StorageManager::unregisterMemoryFile(KitMemoryFile* file)
{
    RemoveFirst(m_MemoryFiles, file);
}

KitInputFile* StorageManager::openFile(const StoragePath& path, uint32_t flags, uint64_t trailer)
{
    ResolvedStoragePath resolved;
    if (ResolveStoragePath(path, resolved))
    {
        PLLocation location;
        const PLLocatedPath located = ToLocatedPath(resolved, location);
        PLFile* file = PLFileOpen(&located, (flags & 4) != 0 ? 0x41 : 0x21);
        if (file != nullptr)
        {
            uint64_t fileSize = 0;
            if (PLFileSeek(file, 0, 2) != 0 || PLFileTell(file, &fileSize) != 0 || PLFileSeek(file, 0, 0) != 0)
            {
                PLFileClose(file);
                PLGetLastError();
                return nullptr;
            }
            const uint64_t logical = trailer < fileSize ? fileSize - trailer : fileSize;
            return new FileSystemInputFile(file, logical, StoragePath(path.path(), resolved.type));
        }
        PLGetLastError();
    }
    if (path.getStorageType() == kStorageInvalid)
        return nullptr;
    for (KitMemoryFile* memory : m_MemoryFiles)
    {
        if (memory->name().equals(path))
        {
            KitMemoryFile* copy = new KitMemoryFile(nullptr);
            copy->copyFrom(*memory);
            return copy;
        }
    }
    for (Storage* storage : m_Storages)
    {
        if (KitInputFile* file = storage->openFile(path, flags))
            return file;
    }
    return nullptr;
}

KitOutputFile* StorageManager::createFile(const StoragePath& path, uint32_t flags)
{
    if (path.getStorageType() == kStorageAuto && (flags & 2) != 0 && (flags & 1) == 0)
        return nullptr;
    ResolvedStoragePath resolved;
    if (!ResolveStoragePath(path, resolved))
        return nullptr;
    uint32_t mode = (flags & 1) != 0 ? 0x0C : (flags & 2) != 0 ? 0x1A : 0x03;
    mode |= (flags & 4) != 0 ? 0x40 : 0x20;
    PLLocation location;
    const PLLocatedPath located = ToLocatedPath(resolved, location);
    PLFile* file = PLFileOpen(&located, mode);
    if (file == nullptr)
        return nullptr;
    return new FileSystemOutputFile(file, path);
}

bool StorageManager::fileExists(const StoragePath& path)
{
    ResolvedStoragePath resolved;
    if (!ResolveStoragePath(path, resolved))
        return false;
    PLLocation location;
    const PLLocatedPath located = ToLocatedPath(resolved, location);
    return PLFileExists(&located) == 1;
}

bool StorageManager::removeFile(const StoragePath& path)
{
    ResolvedStoragePath resolved;
    if (!ResolveStoragePath(path, resolved))
        return false;
    PLLocation location;
    const PLLocatedPath located = ToLocatedPath(resolved, location);
    return PLFileRemove(&located) == 0;
}

bool StorageManager::makeDirectory(const StoragePath& path)
{
    ResolvedStoragePath resolved;
    if (!ResolveStoragePath(path, resolved))
        return false;
    PLLocation location;
    const PLLocatedPath located = ToLocatedPath(resolved, location);
    return PLMakeDirectory(&located) == 0;
}

StorageBasePathTable::~StorageBasePathTable()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Entries.clear();  // the entries are not the table's
}

bool StorageBasePathTable::add(void* entry)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    ++m_Generation;
    return m_Entries.pushBack(entry);
}

uint64_t StorageBasePathTable::size()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Entries.size();
}
}
