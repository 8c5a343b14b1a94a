#pragma once
#include <cstdarg>
#include <cstdint>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

struct PLLocatedPath;
struct PLLocation;

namespace VRIX
{
// Where a kit path is rooted.
enum StorageType : int32_t
{
    kStorageAuto = 0,      // resources, then the data folder, then media, then absolute
    kStorageFull = 1,      // absolute (or relative to the working folder)
    kStorageResource = 2,  // the application bundle's resources
    kStorageData = 3,      // the kit's data folder
    kStorageMedia = 4,     // the kit's media folder
    kStorageInvalid = 5,   // a placeholder: every file operation refuses it
};

// A path text with its storage type. Copies are deep. A text beginning
// "/sdcard/" always lands in the media folder.
class StoragePath
{
public:
    StoragePath() : m_Type(kStorageAuto) {}
    StoragePath(const char* path, int32_t type) : m_Path(path), m_Type(type) {}
    StoragePath(const KitString& path, int32_t type) : m_Path(path), m_Type(type) {}
    // The first path with the text appended, same type.
    StoragePath(const StoragePath& path, const KitString& text);
    static StoragePath fromString(const KitString& path, int32_t type) { return StoragePath(path, type); }

    void set(const KitString& path, int32_t type);
    // A null text changes nothing.
    void setChars(const char* path, int32_t type);
    void append(const KitString& text) { m_Path.append(text); }
    void appendChars(const char* text);

    int32_t getStorageType() const { return m_Type; }
    void setStorageType(int32_t type) { m_Type = type; }
    KitString getPath() const { return m_Path; }
    const KitString& path() const { return m_Path; }

    // False when both types are non-zero and differ; else the texts decide
    // (so type 0 matches any type).
    bool equals(const StoragePath& other) const;
    // The absolute file-system path (type 0: where the file is found first).
    bool getAbsolutePath(KitString& out) const;

    // Splits at the last slash or backslash.
    void getDirectory(KitString& out, bool withSlash) const;
    void getFileName(KitString& out) const;
    void getExtension(KitString& out) const;
    void getBaseName(KitString& out) const;
    // removeExtension cuts after the file name's last '.' plus keep
    // characters (no '.' in the file name: unchanged); removeFileName
    // after the last separator plus keep (no separator: empty).
    void removeExtension(int32_t keep);
    void removeFileName(int32_t keep);

private:
    KitString m_Path;
    int32_t m_Type;
};

// The platform location of a path: the text and its location descriptor (none
// for an absolute path), and the storage type it resolved to. Type 0 takes
// the first location where the file exists. False for type 5, an unknown
// type or a type-0 path that exists nowhere.
struct ResolvedStoragePath
{
    KitString text;
    int32_t code = 0;  // location code; 0: none
    int32_t type = kStorageInvalid;
};
bool ResolveStoragePath(const StoragePath& path, ResolvedStoragePath& out);

// A readable file: a file of the file system, a memory block, an archive entry.
class KitInputFile
{
public:
    virtual ~KitInputFile() = default;
    virtual bool close() = 0;
    virtual uint64_t size() = 0;
    virtual bool seek(uint64_t offset) = 0;
    virtual uint64_t tell() = 0;
    virtual uint64_t read(void* buffer, uint64_t count) = 0;
    virtual StoragePath name() = 0;
    virtual bool isValid() = 0;
    virtual bool isEOF() = 0;
    static void destroy(KitInputFile* file) { delete file; }
};

// A writable file of the file system; destroying it closes the file.
class KitOutputFile
{
public:
    virtual ~KitOutputFile() = default;
    virtual bool seek(uint64_t offset) = 0;
    virtual uint64_t tell() = 0;
    virtual uint64_t write(const void* data, uint64_t count) = 0;
    virtual uint64_t writeString(const KitString& text) = 0;
    virtual int printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual StoragePath name() = 0;
    static void destroy(KitOutputFile* file) { delete file; }
};

// A set of files the storage manager asks after the file system (the ZIP
// archives).
class Storage
{
public:
    virtual ~Storage() = default;
    virtual KitString name() = 0;
    virtual KitInputFile* openFile(const StoragePath& path, uint32_t flags) = 0;
    virtual KitOutputFile* createFile(const StoragePath&, uint32_t) { return nullptr; }
};

// A readable file over a memory block: a chunked buffer it owns (made empty)
// or a fixed buffer it shares. Named "Memory Mapped File <address>" (type 1).
class KitMemoryFile : public KitInputFile
{
public:
    KitMemoryFile();
    explicit KitMemoryFile(KitMemoryBuffer* buffer);
    // Only the buffer's first length bytes (a signed file's data without
    // its trailer).
    KitMemoryFile(KitMemoryBuffer* buffer, uint64_t length);
    // Takes the other's name and buffer (shared) and rewinds.
    void copyFrom(const KitMemoryFile& other);

    bool close() override { return true; }
    uint64_t size() override;
    // Any offset up to and including the size.
    bool seek(uint64_t offset) override;
    uint64_t tell() override { return m_Position; }
    uint64_t read(void* buffer, uint64_t count) override;
    StoragePath name() override { return m_Name; }
    bool isValid() override { return true; }
    bool isEOF() override { return m_Position == size(); }

    KitChunkedBuffer* chunked() const { return m_Chunked.get(); }
    KitMemoryBuffer* fixed() const { return m_Fixed.get(); }
    void setName(const StoragePath& name) { m_Name = name; }

private:
    SmartPtr<KitChunkedBuffer> m_Chunked;
    SmartPtr<KitMemoryBuffer> m_Fixed;
    uint64_t m_FixedLength = UINT64_MAX;
    uint64_t m_Position = 0;
    StoragePath m_Name;
};

// Opens the kit's files: the file system first, then registered memory files,
// then registered storages. Registries are filled while the kit starts and
// loads data, before graph threads read through them (not locked); what is
// registered is not owned.
class StorageManager
{
public:
    static StorageManager& instance();
    virtual ~StorageManager() = default;

    void registerStorage(Storage* storage);
    void unregisterStorage(Storage* storage);
    Storage* findStorage(const char* name);
    void registerMemoryFile(KitMemoryFile* file);
    void unregisterMemoryFile(KitMemoryFile* file);

    // Flag bit 2 opens in text mode. The trailer (bytes at the end, such as a
    // signature) is hidden from a file-system file's size when smaller than
    // the file. A new file, or null.
    KitInputFile* openFile(const StoragePath& path, uint32_t flags, uint64_t trailer = 0);
    // Flag bit 0 appends, else bit 1 creates or truncates, else the file is
    // updated in place; bit 2 text mode. A type-0 path with bit 1 and not
    // bit 0 is refused (a new file needs a decided place).
    KitOutputFile* createFile(const StoragePath& path, uint32_t flags);
    bool fileExists(const StoragePath& path);
    bool removeFile(const StoragePath& path);
    bool makeDirectory(const StoragePath& path);

private:
    StorageManager() = default;
    KitVector<Storage*> m_Storages;
    KitVector<KitMemoryFile*> m_MemoryFiles;
};

// The table of storage base paths the path resolution builds: an owner, a
// lock guarding the entries, a generation and the entries (not owned: the
// table's end frees its list only).
class StorageBasePathTable
{
public:
    explicit StorageBasePathTable(void* owner = nullptr) : m_Owner(owner) {}
    virtual ~StorageBasePathTable();
    StorageBasePathTable(const StorageBasePathTable&) = delete;
    StorageBasePathTable& operator=(const StorageBasePathTable&) = delete;

    bool add(void* entry);
    uint64_t size();
    void* owner() const { return m_Owner; }

private:
    void* m_Owner;
    KitMutex m_Lock;  // guards m_Generation and m_Entries; a leaf
    int32_t m_Generation = 0;
    KitVector<void*> m_Entries;
};

// The located path of a resolved storage path, for the platform's file
// functions; location is the caller's record the result may point to.
PLLocatedPath ToLocatedPath(const ResolvedStoragePath& resolved, PLLocation& location);
}
