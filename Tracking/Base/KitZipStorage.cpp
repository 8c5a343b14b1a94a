#include "Tracking/Base/KitZipStorage.h"

#include <unzip.h>
#include <zip.h>

#include <algorithm>
#include <cstring>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"

namespace VRIX
{
namespace
{
// ---- the unzip reader's input over a KitInputFile ------------------------------

// The adapters keep the position themselves, so every kind of input file is
// read alike (seeking to the end moves to the size, whatever the file's own
// seek would do there).
struct ReaderStream
{
    KitInputFile* file;
    uint64_t position;
};

voidpf OpenAdapter(voidpf, const void* stream, int)
{
    return const_cast<void*>(stream);
}

uLong ReadAdapter(voidpf, voidpf opaque, void* buffer, uLong size)
{
    ReaderStream* stream = static_cast<ReaderStream*>(opaque);
    if (size == 0)
        return 0;
    if (stream->file->tell() != stream->position && !stream->file->seek(stream->position))
        return 0;
    if (stream->file->read(buffer, size) != size)
        return 0;
    stream->position += size;
    return size;
}

uLong WriteAdapter(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T TellAdapter(voidpf, voidpf opaque)
{
    return static_cast<ReaderStream*>(opaque)->position;
}

long SeekAdapter(voidpf, voidpf opaque, ZPOS64_T offset, int origin)
{
    ReaderStream* stream = static_cast<ReaderStream*>(opaque);
    const uint64_t size = stream->file->size();
    switch (origin)
    {
    case ZLIB_FILEFUNC_SEEK_SET:
        if (offset >= size)
            return -1;
        stream->position = offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
        if (stream->position > size || offset >= size - stream->position)
            return -1;
        stream->position += offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_END:
        stream->position = size;
        return 0;
    default:
        return -1;
    }
}

// Closing a reader deletes its input file, unless the archive keeps it.
int CloseOwnedAdapter(voidpf, voidpf opaque)
{
    ReaderStream* stream = static_cast<ReaderStream*>(opaque);
    if (stream != nullptr)
        KitInputFile::destroy(stream->file);
    delete stream;
    return 0;
}

int CloseKeptAdapter(voidpf, voidpf opaque)
{
    delete static_cast<ReaderStream*>(opaque);
    return 0;
}

int ErrorAdapter(voidpf, voidpf)
{
    return 0;
}

zlib_filefunc64_def Adapters(bool kept)
{
    zlib_filefunc64_def functions;
    functions.zopen64_file = OpenAdapter;
    functions.zread_file = ReadAdapter;
    functions.zwrite_file = WriteAdapter;
    functions.ztell64_file = TellAdapter;
    functions.zseek64_file = SeekAdapter;
    functions.zclose_file = kept ? CloseKeptAdapter : CloseOwnedAdapter;
    functions.zerror_file = ErrorAdapter;
    functions.opaque = nullptr;
    return functions;
}

// A reader on the file; the file goes with the reader unless kept (also when
// opening fails).
unzFile OpenReader(KitInputFile* file, bool kept)
{
    zlib_filefunc64_def functions = Adapters(kept);
    return unzOpen2_64(new ReaderStream{file, 0}, &functions);
}

// What an entry of the method can really hold, given its compressed bytes
// (deflate expands at most 1032 times).
bool SizesArePossible(const unz_file_info64& info, uint64_t archiveSize)
{
    if (info.compressed_size > archiveSize)
        return false;
    if (info.compression_method == 0)
        return info.uncompressed_size <= info.compressed_size;
    return info.uncompressed_size <= info.compressed_size * 1032 + 1032;
}

// Archives inside archives reopen their outer archive for every read; a chain
// that leads back into itself ends here.
thread_local int t_ReadDepth = 0;
constexpr int kMaxReadDepth = 8;

constexpr uint64_t kSkipPiece = 1024;
constexpr uint64_t kReadPiece = 1u << 30;
}

// ---- the mounted archive --------------------------------------------------------

struct ZipEntryRecord
{
    KitString name;
    unz64_file_pos position;  // the reader's state at this entry
    uint64_t size;            // uncompressed
};

class ZipArchive : public KitRefCounted
{
public:
    explicit ZipArchive(const StoragePath& path) : path(path) {}
    ~ZipArchive() override
    {
        closeWriter();
        KitInputFile::destroy(kept);
    }

    void closeWriter()
    {
        if (writer != nullptr)
            zipClose(writer, nullptr);
        writer = nullptr;
    }

    // Entries sorted by name (then directory order) for the lookups.
    void buildIndex()
    {
        byName.resize(entries.size());
        for (uint64_t i = 0; i < entries.size(); ++i)
            byName[i] = i;
        std::stable_sort(byName.begin(), byName.end(), [this](uint64_t a, uint64_t b) {
            return compare(entries[a].name, entries[b].name.c_str(), entries[b].name.length()) < 0;
        });
    }

    // The first entry in directory order with exactly this name; -1 when none.
    int64_t find(const char* name, uint64_t length) const
    {
        uint64_t low = 0;
        uint64_t high = byName.size();
        while (low < high)
        {
            const uint64_t middle = low + (high - low) / 2;
            if (compare(entries[byName[middle]].name, name, length) < 0)
                low = middle + 1;
            else
                high = middle;
        }
        if (low < byName.size() && compare(entries[byName[low]].name, name, length) == 0)
            return static_cast<int64_t>(byName[low]);
        return -1;
    }

    uint64_t read(uint64_t index, uint64_t position, void* buffer, uint64_t count);

    StoragePath path;
    KitVector<ZipEntryRecord> entries;
    KitVector<uint64_t> byName;
    bool selected = false;  // under the storage's lock
    zipFile writer = nullptr;
    KitInputFile* kept = nullptr;
    KitMutex readLock;   // reads through the kept file, one at a time
    KitMutex writeLock;  // additions through the writer

private:
    static int compare(const KitString& a, const char* b, uint64_t bLength)
    {
        const uint64_t shorter = a.length() < bLength ? a.length() : bLength;
        const int order = shorter == 0 ? 0 : std::memcmp(a.c_str(), b, static_cast<size_t>(shorter));
        if (order != 0)
            return order;
        return a.length() < bLength ? -1 : a.length() > bLength ? 1 : 0;
    }
};

uint64_t ZipArchive::read(uint64_t index, uint64_t position, void* buffer, uint64_t count)
{
    const bool keep = kept != nullptr;
    if (keep)
        readLock.lock();
    KitInputFile* file = keep ? kept : StorageManager::instance().openFile(path, 0);
    uint64_t result = 0;
    unzFile reader = file != nullptr ? OpenReader(file, keep) : nullptr;
    if (reader != nullptr)
    {
        if (unzGoToFilePos64(reader, &entries[index].position) == UNZ_OK && unzOpenCurrentFile(reader) == UNZ_OK)
        {
            uint8_t scratch[kSkipPiece];
            bool ok = true;
            for (uint64_t skipped = 0; ok && skipped < position;)
            {
                const uint64_t piece = position - skipped < kSkipPiece ? position - skipped : kSkipPiece;
                const int got = unzReadCurrentFile(reader, scratch, static_cast<unsigned>(piece));
                ok = got > 0;
                skipped += ok ? static_cast<uint64_t>(got) : 0;
            }
            uint64_t done = 0;
            while (ok && done < count)
            {
                const uint64_t piece = count - done < kReadPiece ? count - done : kReadPiece;
                const int got = unzReadCurrentFile(reader, static_cast<uint8_t*>(buffer) + done, static_cast<unsigned>(piece));
                if (got < 0)
                    ok = false;
                if (got <= 0)
                    break;
                done += static_cast<uint64_t>(got);
            }
            // Closing checks the CRC once the whole entry was read.
            const bool closed = unzCloseCurrentFile(reader) == UNZ_OK;
            if (ok && closed)
                result = done;
        }
        unzClose(reader);
    }
    if (keep)
        readLock.unlock();
    return result;
}

// ---- the storage ----------------------------------------------------------------

ZipStorage::ZipStorage() = default;

ZipStorage::~ZipStorage()
{
    KitVector<ZipArchive*> archives;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        archives.swap(m_Archives);
    }
    for (ZipArchive* archive : archives)
    {
        archive->closeWriter();
        ReleaseReference(archive);
    }
}

KitInputFile* ZipStorage::openFile(const StoragePath& path, uint32_t)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (ZipArchive* archive : m_Archives)
    {
        const int64_t entry = archive->find(path.path().c_str(), path.path().length());
        if (entry >= 0)
            return new ZipEntryStream(archive, static_cast<uint64_t>(entry));
    }
    return nullptr;
}

bool ZipStorage::mountArchive(const StoragePath& path, uint32_t flags)
{
    if ((flags & (kMountReadOnly | kMountWritable)) == 0)
        return false;
    KitInputFile* file = StorageManager::instance().openFile(path, 0);
    return file != nullptr && mount(file, flags & (kMountReadOnly | kMountWritable));
}

bool ZipStorage::mountArchiveFile(KitInputFile* file, uint32_t flags)
{
    return mount(file, flags);
}

bool ZipStorage::mount(KitInputFile* file, uint32_t flags)
{
    if (file == nullptr)
        return false;
    const bool writable = (flags & kMountWritable) != 0;
    const bool keep = (flags & kMountKeepOpen) != 0;
    if (!writable && (flags & kMountReadOnly) == 0)
    {
        KitInputFile::destroy(file);
        return false;
    }
    SmartPtr<ZipArchive> archive(new ZipArchive(file->name()));
    const uint64_t archiveSize = file->size();
    unzFile reader = OpenReader(file, keep);
    unz_global_info64 global;
    if (reader == nullptr || unzGetGlobalInfo64(reader, &global) != UNZ_OK)
    {
        if (reader != nullptr)
            unzClose(reader);
        if (keep)
            KitInputFile::destroy(file);
        return false;
    }
    if (keep)
        archive->kept = file;
    // The count comes from the file: entries are appended as they are read,
    // and the listing stops at the first one that cannot be.
    for (uint64_t i = 0; i < global.number_entry; ++i)
    {
        char name[261] = {};
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(reader, &info, name, 260, nullptr, 0, nullptr, 0) != UNZ_OK ||
            !SizesArePossible(info, archiveSize))
            break;
        ZipEntryRecord record{KitString(name, info.size_filename < 259 ? info.size_filename : 259), {},
                              info.uncompressed_size};
        if (unzGetFilePos64(reader, &record.position) != UNZ_OK || !archive->entries.pushBack(record))
            break;
        if (unzGoToNextFile(reader) != UNZ_OK)
            break;
    }
    unzClose(reader);
    archive->buildIndex();
    if (writable)
    {
        KitString absolute;
        if (!archive->path.getAbsolutePath(absolute))
            return false;
        archive->writer = zipOpen64(absolute.c_str(), APPEND_STATUS_ADDINZIP);
        if (archive->writer == nullptr)
            return false;
    }
    KitLockGuard<KitMutex> guard(m_Lock);
    archive->retain();
    if (!m_Archives.pushBack(archive.get()))
    {
        archive->release();
        return false;
    }
    return true;
}

bool ZipStorage::unmountWhere(const StoragePath& path)
{
    ZipArchive* found = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        for (uint64_t i = 0; i < m_Archives.size(); ++i)
        {
            if (m_Archives[i]->path.equals(path))
            {
                found = m_Archives[i];
                m_Archives.erase(i);
                break;
            }
        }
    }
    if (found == nullptr)
        return false;
    {
        // Finalises the archive on disk; streams still open keep its entries.
        KitLockGuard<KitMutex> write(found->writeLock);
        found->closeWriter();
    }
    ReleaseReference(found);
    return true;
}

bool ZipStorage::unmountArchive(const StoragePath& path)
{
    return unmountWhere(path);
}

bool ZipStorage::unmountArchiveFile(KitInputFile* file)
{
    return file != nullptr && unmountWhere(file->name());
}

bool ZipStorage::createArchive(const StoragePath& path)
{
    KitString absolute;
    if (!path.getAbsolutePath(absolute) &&
        !(path.getStorageType() == kStorageAuto && StoragePath(path.path(), kStorageFull).getAbsolutePath(absolute)))
        return false;
    zipFile writer = zipOpen64(absolute.c_str(), APPEND_STATUS_CREATE);
    if (writer == nullptr)
        return false;
    ZipArchive* archive = new ZipArchive(path);
    archive->retain();
    archive->writer = writer;
    archive->selected = true;
    KitLockGuard<KitMutex> guard(m_Lock);
    for (ZipArchive* other : m_Archives)
        other->selected = false;
    if (!m_Archives.pushBack(archive))
    {
        ReleaseReference(archive);
        return false;
    }
    return true;
}

bool ZipStorage::selectArchive(const StoragePath& path)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    bool selected = false;
    for (ZipArchive* archive : m_Archives)
    {
        archive->selected = archive->writer != nullptr && archive->path.equals(path);
        selected = selected || archive->selected;
    }
    return selected;
}

SmartPtr<ZipArchive> ZipStorage::firstSelected()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (ZipArchive* archive : m_Archives)
        if (archive->selected)
            return SmartPtr<ZipArchive>(archive);
    return SmartPtr<ZipArchive>();
}

bool ZipStorage::addFileToSelected(const StoragePath& source, bool nameOnly)
{
    SmartPtr<ZipArchive> archive = firstSelected();
    if (!archive)
        return false;
    KitInputFile* file = StorageManager::instance().openFile(source, 0);
    if (file == nullptr)
        return false;
    const uint64_t size = file->size();
    uint8_t* contents = size > SIZE_MAX ? nullptr : static_cast<uint8_t*>(CountedMalloc(static_cast<size_t>(size)));
    const bool read = size == 0 || (contents != nullptr && file->read(contents, size) == size);
    KitInputFile::destroy(file);
    if (!read)
    {
        CountedFree(contents);
        return false;
    }
    KitString name;
    if (nameOnly)
        source.getFileName(name);
    else
        name = source.path();
    bool added = false;
    {
        KitLockGuard<KitMutex> write(archive->writeLock);
        zip_fileinfo info = {};
        if (archive->writer != nullptr &&
            zipOpenNewFileInZip64(archive->writer, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1,
                                  size >= 0xFFFFFFFFu ? 1 : 0) == ZIP_OK)
        {
            added = true;
            for (uint64_t done = 0; added && done < size;)
            {
                const uint64_t piece = size - done < kReadPiece ? size - done : kReadPiece;
                added = zipWriteInFileInZip(archive->writer, contents + done, static_cast<unsigned>(piece)) == ZIP_OK;
                done += piece;
            }
            added = zipCloseFileInZip(archive->writer) == ZIP_OK && added;
        }
    }
    CountedFree(contents);
    if (!added)
        return false;
    // Unmounting finalises the directory; the archive comes back writable
    // and selected.
    const StoragePath path = archive->path;
    archive.reset();
    unmountWhere(path);
    mountArchive(path, kMountWritable);
    KitLockGuard<KitMutex> guard(m_Lock);
    for (ZipArchive* other : m_Archives)
        if (other->writer != nullptr && other->path.equals(path))
            other->selected = true;
    return true;
}

bool ZipStorage::verifyArchiveSignature(const StoragePath& path, const void* signature, uint64_t signatureLength,
                                        const void* publicKey, uint64_t keyLength)
{
    if (signature == nullptr || signatureLength == 0 || publicKey == nullptr || keyLength == 0)
        return false;
    // The signature's bytes are hidden from the end of the file, whatever
    // kind of file it is.
    KitInputFile* file = StorageManager::instance().openFile(path, 0);
    if (file == nullptr)
        return false;
    const uint64_t fileSize = file->size();
    bool verified = false;
    uint8_t* tail = nullptr;
    uint8_t* signedBytes = nullptr;
    if (signatureLength < fileSize)
    {
        const uint64_t logical = fileSize - signatureLength;
        // The end record (22 bytes and a comment of at most 65,535) lies in the tail.
        const uint64_t window = logical < 65535 + 22 ? logical : 65535 + 22;
        tail = static_cast<uint8_t*>(CountedMalloc(static_cast<size_t>(window)));
        int64_t record = -1;
        if (tail != nullptr && window >= 22 && file->seek(logical - window) && file->read(tail, window) == window)
        {
            for (int64_t at = static_cast<int64_t>(window) - 22; at >= 0; --at)
                if (tail[at] == 0x50 && tail[at + 1] == 0x4B && tail[at + 2] == 0x05 && tail[at + 3] == 0x06)
                {
                    record = at;
                    break;
                }
        }
        if (record >= 0)
        {
            auto u32 = [&](int64_t at) {
                return static_cast<uint64_t>(tail[at]) | static_cast<uint64_t>(tail[at + 1]) << 8 |
                       static_cast<uint64_t>(tail[at + 2]) << 16 | static_cast<uint64_t>(tail[at + 3]) << 24;
            };
            const uint64_t directorySize = u32(record + 12);
            const uint64_t directoryStart = u32(record + 16);
            // The signature covers every byte before it: each entry's data
            // and local header as well as the directory, so an entry
            // rewritten with bytes that keep its CRC no longer verifies.
            if (directoryStart + directorySize <= logical && directoryStart < logical && logical <= SIZE_MAX)
            {
                signedBytes = static_cast<uint8_t*>(CountedMalloc(static_cast<size_t>(logical)));
                verified = signedBytes != nullptr && file->seek(0) && file->read(signedBytes, logical) == logical &&
                           PLVerifySignature(signedBytes, logical, signature, signatureLength, publicKey, keyLength);
            }
        }
    }
    CountedFree(signedBytes);
    CountedFree(tail);
    KitInputFile::destroy(file);
    return verified;
}

uint64_t ZipStorage::archiveCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Archives.size();
}

KitVector<KitString> ZipStorage::entryNames(const StoragePath& path)
{
    KitVector<KitString> names;
    KitLockGuard<KitMutex> guard(m_Lock);
    for (ZipArchive* archive : m_Archives)
    {
        if (archive->path.equals(path))
        {
            for (const ZipEntryRecord& entry : archive->entries)
                names.pushBack(entry.name);
            break;
        }
    }
    return names;
}

// ---- entry streams ----------------------------------------------------------------

ZipEntryStream::ZipEntryStream(ZipArchive* archive, uint64_t entry) : m_Archive(archive), m_Entry(entry) {}

ZipEntryStream::~ZipEntryStream() = default;

bool ZipEntryStream::close()
{
    if (!m_Archive)
        return false;
    m_Archive.reset();
    m_Position = 0;
    return true;
}

uint64_t ZipEntryStream::size()
{
    return m_Archive ? m_Archive->entries[m_Entry].size : 0;
}

bool ZipEntryStream::seek(uint64_t offset)
{
    if (!m_Archive || offset >= size())
        return false;
    m_Position = offset;
    return true;
}

uint64_t ZipEntryStream::read(void* buffer, uint64_t count)
{
    if (!m_Archive || buffer == nullptr || m_Position >= size() || t_ReadDepth >= kMaxReadDepth)
        return 0;
    const uint64_t left = size() - m_Position;
    ++t_ReadDepth;
    const uint64_t got = m_Archive->read(m_Entry, m_Position, buffer, count < left ? count : left);
    --t_ReadDepth;
    m_Position += got;
    return got;
}

StoragePath ZipEntryStream::name()
{
    return m_Archive ? StoragePath(m_Archive->entries[m_Entry].name, kStorageFull) : StoragePath();
}
}
