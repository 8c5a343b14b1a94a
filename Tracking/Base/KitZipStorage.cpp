#include "Tracking/Base/KitZipStorage.h"

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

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
// A deflated entry's compressed bytes are taken from the archive in blocks
// this large.
constexpr uint64_t kInflateBlock = 256u << 10;
}

// ---- the mounted archive --------------------------------------------------------

struct ZipEntryRecord
{
    KitString name;
    unz64_file_pos position;  // the reader's state at this entry
    uint64_t size;            // uncompressed
    uint32_t crc;
    // Stored, unencrypted, as long as its data: read straight from the
    // archive's bytes.
    bool plain;
    // Deflated, unencrypted: inflated straight from the archive's bytes.
    bool deflated;
    uint64_t compressedSize;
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

    StoragePath path;
    KitVector<ZipEntryRecord> entries;
    KitVector<uint64_t> byName;
    bool selected = false;  // under the storage's lock
    bool verified = false;  // checked whole before mounting: entries' CRCs are not checked again
    zipFile writer = nullptr;
    KitInputFile* kept = nullptr;
    KitMutex readLock;   // reads and cursors through the kept file, one at a time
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

// ---- the inflate cursor of an entry stream ------------------------------------------

// A reader open inside one entry, at the number of bytes inflated so far. A
// stream read at or after it goes on from there; one before it starts again
// from the entry's start. Reaching the entry's end checks its CRC (unless the
// archive was verified whole) and closes the reader. A plain (stored) entry
// is read straight from the archive's bytes: minizip copies stored bytes one
// at a time. A deflated one is inflated here, from blocks of the archive's
// bytes straight into the reader's buffer (minizip inflates through 16 KB
// reads and sums a CRC that a verified archive does not need).
class ZipEntryCursor
{
public:
    explicit ZipEntryCursor(ZipArchive& archive) : m_Archive(archive) {}
    ~ZipEntryCursor()
    {
        close();
        CountedFree(m_Block);
    }

    uint64_t read(uint64_t index, uint64_t position, void* buffer, uint64_t count);
    void close();

private:
    bool open(uint64_t index);
    // Inflates (or copies) count bytes into out (null: dropped); false on an
    // error, or an early end while skipping.
    bool advance(const ZipEntryRecord& entry, uint8_t* out, uint64_t count, uint64_t& done);
    // The same for a deflated entry; false on a damaged stream or a short
    // archive (an end of the stream before count is an early end).
    bool inflateInto(const ZipEntryRecord& entry, uint8_t* out, uint64_t count, uint64_t& done, bool& ended);

    ZipArchive& m_Archive;
    unzFile m_Reader = nullptr;
    KitInputFile* m_File = nullptr;  // the reader's (the archive's kept file, or one opened for it)
    bool m_EntryOpen = false;
    uint64_t m_At = 0;
    uint64_t m_DataStart = 0;  // of a plain or deflated entry's data, in the archive's file
    uint32_t m_Crc = 0;        // of a plain or deflated entry's bytes so far
    z_stream m_Inflate{};
    bool m_Inflating = false;
    uint64_t m_TakenIn = 0;       // compressed bytes taken from the archive
    uint8_t* m_Block = nullptr;   // kInflateBlock bytes, made at the first deflated read
};

void ZipEntryCursor::close()
{
    if (m_Inflating)
        inflateEnd(&m_Inflate);
    m_Inflating = false;
    if (m_Reader == nullptr)
        return;
    if (m_EntryOpen)
        unzCloseCurrentFile(m_Reader);
    unzClose(m_Reader);
    m_Reader = nullptr;
    m_File = nullptr;
    m_EntryOpen = false;
    m_At = 0;
}

bool ZipEntryCursor::open(uint64_t index)
{
    close();
    const bool keep = m_Archive.kept != nullptr;
    m_File = keep ? m_Archive.kept : StorageManager::instance().openFile(m_Archive.path, 0);
    m_Reader = m_File != nullptr ? OpenReader(m_File, keep) : nullptr;
    if (m_Reader == nullptr)
    {
        m_File = nullptr;
        return false;
    }
    m_EntryOpen = unzGoToFilePos64(m_Reader, &m_Archive.entries[index].position) == UNZ_OK &&
                  unzOpenCurrentFile(m_Reader) == UNZ_OK;
    m_DataStart = m_EntryOpen ? unzGetCurrentFileZStreamPos64(m_Reader) : 0;
    m_Crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    const ZipEntryRecord& entry = m_Archive.entries[index];
    if (m_EntryOpen && entry.deflated)
    {
        if (m_Block == nullptr)
            m_Block = static_cast<uint8_t*>(CountedMalloc(kInflateBlock));
        m_Inflate = z_stream{};
        m_Inflating = m_Block != nullptr && inflateInit2(&m_Inflate, -MAX_WBITS) == Z_OK;
        m_TakenIn = 0;
        m_EntryOpen = m_Inflating;
    }
    return m_EntryOpen;
}

bool ZipEntryCursor::inflateInto(const ZipEntryRecord& entry, uint8_t* out, uint64_t count, uint64_t& done,
                                 bool& ended)
{
    uint8_t scratch[kSkipPiece];
    ended = false;
    while (done < count)
    {
        // With every compressed byte taken, inflate may still hold output.
        const uint64_t left = entry.compressedSize - m_TakenIn;
        if (m_Inflate.avail_in == 0 && left > 0)
        {
            const uint64_t take = left < kInflateBlock ? left : kInflateBlock;
            if (!m_File->seek(m_DataStart + m_TakenIn) || m_File->read(m_Block, take) != take)
                return false;
            m_TakenIn += take;
            m_Inflate.next_in = m_Block;
            m_Inflate.avail_in = static_cast<uInt>(take);
        }
        uint8_t* into = out != nullptr ? out + done : scratch;
        const uint64_t room = out != nullptr ? count - done : std::min<uint64_t>(count - done, kSkipPiece);
        m_Inflate.next_out = into;
        m_Inflate.avail_out = static_cast<uInt>(room < kReadPiece ? room : kReadPiece);
        const uInt before = m_Inflate.avail_out;
        const int status = inflate(&m_Inflate, Z_NO_FLUSH);
        const uint64_t got = before - m_Inflate.avail_out;
        if (got > 0 && !m_Archive.verified)
            m_Crc = static_cast<uint32_t>(crc32_z(m_Crc, into, static_cast<size_t>(got)));
        done += got;
        m_At += got;
        if (status == Z_STREAM_END)
        {
            ended = true;
            return true;
        }
        // No progress with room to write: the stream needs bytes it lacks.
        if ((status != Z_OK && status != Z_BUF_ERROR) || (got == 0 && m_Inflate.avail_in == 0 && left == 0))
            return false;
    }
    return true;
}

bool ZipEntryCursor::advance(const ZipEntryRecord& entry, uint8_t* out, uint64_t count, uint64_t& done)
{
    uint8_t scratch[kSkipPiece];
    done = 0;
    if (count == 0)
        return true;
    if (entry.deflated)
    {
        bool ended = false;
        if (!inflateInto(entry, out, count, done, ended))
            return false;
        return !ended || done == count || out != nullptr;  // the entry ended early: what came is the answer
    }
    if (entry.plain && (out != nullptr || m_Archive.verified))
    {
        // Skipped bytes are read only for the CRC; a verified archive's are
        // passed over.
        if (out != nullptr && (!m_File->seek(m_DataStart + m_At) || m_File->read(out, count) != count))
            return false;
        if (out != nullptr && !m_Archive.verified)
            m_Crc = static_cast<uint32_t>(crc32_z(m_Crc, out, static_cast<size_t>(count)));
        done = count;
        m_At += count;
        return true;
    }
    while (done < count)
    {
        const uint64_t limit = out != nullptr ? kReadPiece : kSkipPiece;
        const uint64_t piece = count - done < limit ? count - done : limit;
        uint8_t* into = out != nullptr ? out + done : scratch;
        int got = 0;
        if (entry.plain)
        {
            got = m_File->seek(m_DataStart + m_At) && m_File->read(into, piece) == piece ? static_cast<int>(piece) : -1;
            if (got > 0)
                m_Crc = static_cast<uint32_t>(crc32_z(m_Crc, into, static_cast<size_t>(got)));
        }
        else
            got = unzReadCurrentFile(m_Reader, into, static_cast<unsigned>(piece));
        if (got <= 0)
            return got == 0 && out != nullptr;  // the entry ended early: what came is the answer
        done += static_cast<uint64_t>(got);
        m_At += static_cast<uint64_t>(got);
    }
    return true;
}

uint64_t ZipEntryCursor::read(uint64_t index, uint64_t position, void* buffer, uint64_t count)
{
    const ZipEntryRecord& entry = m_Archive.entries[index];
    const bool keep = m_Archive.kept != nullptr;
    if (keep)
        m_Archive.readLock.lock();
    uint64_t result = 0;
    uint64_t skipped = 0;
    bool ok = (m_EntryOpen && m_At <= position) || open(index);
    ok = ok && advance(entry, nullptr, position - m_At, skipped);
    uint64_t done = 0;
    ok = ok && advance(entry, static_cast<uint8_t*>(buffer), count, done);
    if (ok && m_At >= entry.size)
    {
        // Closing checks minizip's CRC once the whole entry was read; a
        // plain or deflated entry's (read here) is checked here.
        ok = unzCloseCurrentFile(m_Reader) == UNZ_OK &&
             ((!entry.plain && !entry.deflated) || m_Archive.verified || m_Crc == entry.crc);
        m_EntryOpen = false;
        close();
    }
    if (ok)
        result = done;
    else
        close();
    if (keep)
        m_Archive.readLock.unlock();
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
    archive->verified = (flags & kMountVerified) != 0;
    // The count comes from the file: entries are appended as they are read,
    // and the listing stops at the first one that cannot be.
    for (uint64_t i = 0; i < global.number_entry; ++i)
    {
        char name[261] = {};
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(reader, &info, name, 260, nullptr, 0, nullptr, 0) != UNZ_OK ||
            !SizesArePossible(info, archiveSize))
            break;
        ZipEntryRecord record{KitString(name, info.size_filename < 259 ? info.size_filename : 259),
                              {},
                              info.uncompressed_size,
                              static_cast<uint32_t>(info.crc),
                              info.compression_method == 0 && (info.flag & 1) == 0 &&
                                  info.compressed_size == info.uncompressed_size,
                              info.compression_method == Z_DEFLATED && (info.flag & 1) == 0,
                              info.compressed_size};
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

ZipEntryStream::~ZipEntryStream()
{
    close();
}

bool ZipEntryStream::close()
{
    if (!m_Archive)
        return false;
    if (m_Cursor != nullptr)
    {
        // A kept file's readers are touched under its lock only.
        const bool keep = m_Archive->kept != nullptr;
        if (keep)
            m_Archive->readLock.lock();
        delete m_Cursor;
        m_Cursor = nullptr;
        if (keep)
            m_Archive->readLock.unlock();
    }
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
    if (m_Cursor == nullptr)
        m_Cursor = new ZipEntryCursor(*m_Archive);
    const uint64_t left = size() - m_Position;
    ++t_ReadDepth;
    const uint64_t got = m_Cursor->read(m_Entry, m_Position, buffer, count < left ? count : left);
    --t_ReadDepth;
    m_Position += got;
    return got;
}

StoragePath ZipEntryStream::name()
{
    return m_Archive ? StoragePath(m_Archive->entries[m_Entry].name, kStorageFull) : StoragePath();
}
}
