#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitVector.h"

// ZIP archives as a storage of the storage manager ("ZIP"): mounted archives
// serve their entries as input files, found by their exact names, the first
// mounted archive first; the storage also creates archives, adds files to
// them and checks an archive's signature. Reading and writing are minizip's
// (on zlib), reading through adapters over a KitInputFile, so an archive may
// lie anywhere a KitInputFile can. Every failure answers false or null
// without a message.
//
// A mounted archive is counted: entry streams hold it, so a stream read
// after its archive was unmounted still reads (by reopening the archive's
// path) and never meets freed records. Reads through a kept file are
// serialised by the archive's read lock. The storage's archive list is under
// the storage's lock, a leaf: no file is opened while it is held.
// Signatures cover the whole archive, not only its directory: a directory
// binds each entry's data only by a CRC, which chosen bytes keep.
namespace VRIX
{
class ZipArchive;

class ZipStorage : public Storage
{
public:
    static constexpr uint32_t kMountReadOnly = 1;
    static constexpr uint32_t kMountWritable = 2;  // reading and adding files
    static constexpr uint32_t kMountKeepOpen = 4;  // mounting an open file only
    // The archive's bytes were checked whole (a data set's signature over
    // every byte) before mounting: entries' CRCs are not computed again.
    static constexpr uint32_t kMountVerified = 8;

    ZipStorage();
    // Unmounts every archive.
    ~ZipStorage() override;

    KitString name() override { return KitString("ZIP"); }
    // A new ZipEntryStream of the first entry, in mounting order, whose name
    // equals the path's text (the storage type is ignored); null when none.
    KitInputFile* openFile(const StoragePath& path, uint32_t flags) override;

    // Opens the archive through the storage manager and mounts it read-only
    // (flag 1) or writable (flag 2).
    bool mountArchive(const StoragePath& path, uint32_t flags);
    // Mounts an open file, which is handed over: without flag 4 it is deleted
    // once the entries are listed (later reads reopen the archive by the
    // file's name), with it the archive keeps it and reads through it. A
    // damaged directory lists the entries read before the damage.
    bool mountArchiveFile(KitInputFile* file, uint32_t flags);
    // The first archive whose path equals the given one (or the file's name).
    bool unmountArchive(const StoragePath& path);
    bool unmountArchiveFile(KitInputFile* file);
    // A new empty archive at the path's absolute location (an existing file
    // is replaced), mounted writable and made the only selected archive.
    bool createArchive(const StoragePath& path);
    // Clears every selection, then selects each writable archive of the path.
    bool selectArchive(const StoragePath& path);
    // Adds the source file's contents to the first selected archive as an
    // entry named by the source's text (or its file name alone), deflated at
    // level 1, then unmounts and remounts that archive to finalise it.
    bool addFileToSelected(const StoragePath& source, bool nameOnly);
    // True when the signature (its length appended after the ZIP data) over
    // the whole archive before it verifies with the public key
    // (PLVerifySignature), and the archive's end record names a central
    // directory inside it. Entries' data is signed with the directory.
    bool verifyArchiveSignature(const StoragePath& path, const void* signature, uint64_t signatureLength,
                                const void* publicKey, uint64_t keyLength);

    uint64_t archiveCount();
    // The names of a mounted archive's entries in directory order (empty
    // when it is not mounted).
    KitVector<KitString> entryNames(const StoragePath& path);

private:
    bool mount(KitInputFile* file, uint32_t flags);
    bool unmountWhere(const StoragePath& path);
    SmartPtr<ZipArchive> firstSelected();

    KitVector<ZipArchive*> m_Archives;  // each retained
    KitMutex m_Lock;
};

class ZipEntryCursor;

// An archive entry opened for reading. The stream keeps its inflate cursor
// open between reads: reading on from where the last read ended (or after
// it) costs only the bytes read or skipped, reading before it inflates again
// from the entry's start. The read that reaches the entry's end checks its
// CRC (0 when it fails).
class ZipEntryStream final : public KitInputFile
{
public:
    ZipEntryStream(ZipArchive* archive, uint64_t entry);
    ~ZipEntryStream() override;
    ZipEntryStream(const ZipEntryStream&) = delete;
    ZipEntryStream& operator=(const ZipEntryStream&) = delete;

    bool close() override;
    uint64_t size() override;
    // Positions strictly below the size.
    bool seek(uint64_t offset) override;
    uint64_t tell() override { return m_Position; }
    // At most the bytes left before the entry's end; 0 for a failure.
    uint64_t read(void* buffer, uint64_t count) override;
    StoragePath name() override;
    bool isValid() override { return false; }
    bool isEOF() override { return m_Position == size(); }

private:
    SmartPtr<ZipArchive> m_Archive;  // null once closed
    uint64_t m_Entry;
    uint64_t m_Position = 0;
    ZipEntryCursor* m_Cursor = nullptr;  // made by the first read, gone with close
};
}
