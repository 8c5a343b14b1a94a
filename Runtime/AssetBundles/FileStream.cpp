/*
 * Unpacks a web stream, a directory followed by file bytes, into a folder while the bytes are
 * still arriving. ProcessData, plain or LZMA, passes windows to Distribute, which collects the
 * directory first, has the subclass create the folder and then writes each window to the entries
 * it overlaps. Finish checks the CRC and commits; the disk-cache kinds then rename their temporary
 * folder into the cache. Steps report failure through m_Error, and a text there keeps Finish from
 * committing. Windows must come in stream order. All LZMA decoders compete for one shared
 * dictionary buffer, guarded by its own mutex.
 */
#include "Runtime/AssetBundles/FileStream.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/AssetBundles/BundleCache.h"
#include "Runtime/AssetBundles/WebStreamHeader.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileSystemHandler.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/MemoryFileSystem.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/CRC32.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/Word.h"

const char* const kWebStreamErrorCantReadDirectory = "Invalid Orvex Web File (Can't read Directory).";

namespace
{
const MemLabelId kFileStreamLabel = kMemFile;
const char kStreamLockFileName[] = "__lock";
const char kStreamInfoFileName[] = "__info";
const char kMemoryPrefix[] = "mem:/";

// Each entry needs at least its NUL and two words.
const uint64_t kSmallestDirectoryEntry = 9;
// The longest directory taken: four decoding windows. Until it is read the
// directory is collected and parsed again with every window, so without a
// bound a name that never ends would grow the buffer with the whole data
// area and make the work quadratic. The system's containers keep their
// directories well within the first window.
const size_t kLongestDirectory = size_t(4) << 18;
// 64 MiB, the most a memory file is created with before its bytes have arrived.
const uint64_t kLargestPresizedFile = uint64_t(64) << 20;
// A request larger than this cannot be a dictionary we would serve.
const size_t kLargestLZMAAllocation = size_t(1) << 30;

// The directory's words have their high byte first: 00 00 01 02 reads as 258. The LZMA header, by
// contrast, is little-endian.
uint32_t ReadBigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// ---- the shared dictionary buffer ----------------------------------------------

Mutex g_SharedDictionaryMutex;
// Allocated at the first request of the shared size and then kept for later decoders, so it
// outlives the stream that caused it.
void* g_SharedDictionary = nullptr;
// True while one decoder holds the buffer; another request of the same size then gets memory of
// its own.
bool g_SharedDictionaryInUse = false;

// Run by the clean-up pass. A buffer still in use is left alone, because its decoder would go on
// writing into it.
void FreeSharedDictionary(void*)
{
    PlainMutexLock lock(g_SharedDictionaryMutex);
    if (g_SharedDictionary && !g_SharedDictionaryInUse)
    {
        FreeWithLabel(g_SharedDictionary, kFileStreamLabel);
        g_SharedDictionary = nullptr;
    }
}
InitCleanupRegistration g_SharedDictionaryRegistration(nullptr, &FreeSharedDictionary, 0);

void* LZMAAllocate(void*, size_t count, size_t size)
{
    // Tests by division, since the product itself could wrap to a small number and yield a block
    // shorter than the decoder believes it has.
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    return AllocateLZMAMemory(count * size);
}

void LZMAFree(void*, void* memory)
{
    FreeLZMAMemory(memory);
}

// A path of the local file system (the cache), as opposed to "mem:/".
bool IsLocalPath(const std::string& path)
{
    return !BeginsWith(path, kMemoryPrefix) && !BeginsWith(path, "archive:/");
}

// Whether a normalised directory name stays inside the extraction folder and
// leaves the folder's own files alone.
bool IsSafeEntryName(const std::string& name)
{
    // The lock and info names are refused only as the whole name, because those two files lie
    // directly in the extraction folder; "sub/__info" is an ordinary entry.
    if (name.empty() || name[0] == '/' || name == kStreamLockFileName || name == kStreamInfoFileName)
        return false;
    size_t begin = 0;
    // Equality is allowed so that an empty last component is visited too: for "a/" the second
    // round starts at 2, the size of the name, compares nothing and leaves the loop.
    while (begin <= name.size())
    {
        size_t end = name.find('/', begin);
        if (end == std::string::npos)
            end = name.size();
        // Compares whole components, so "a/.." is refused while "a/..b" passes.
        if (name.compare(begin, end - begin, "..") == 0)
            return false;
        if (end == name.size())
            break;
        begin = end + 1;
    }
    return true;
}
}

// Everything one decoder needs, kept in one heap object: the stream holds a pointer to the
// allocator next to it, so the object must not be moved or copied while decoding.
struct LZMADecoderState
{
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_allocator allocator = {&LZMAAllocate, &LZMAFree, nullptr};
    lzma_options_lzma options = {};
    // Set only after lzma_raw_decoder succeeded; the destructor calls lzma_end on that condition.
    bool initialised = false;

    ~LZMADecoderState()
    {
        if (initialised)
            lzma_end(&stream);
    }
};

// Serves a request of exactly the shared size from the shared buffer when that is free. Any other
// request, or one that finds the buffer taken or impossible to allocate, falls through to an
// ordinary allocation. Null means failure, and the result must go back through FreeLZMAMemory,
// which can tell the two kinds apart.
void* AllocateLZMAMemory(size_t size)
{
    if (size == kSharedLZMADictionarySize)
    {
        PlainMutexLock lock(g_SharedDictionaryMutex);
        if (!g_SharedDictionaryInUse)
        {
            if (g_SharedDictionary == nullptr)
                g_SharedDictionary = AllocateWithLabel(kSharedLZMADictionarySize, 16, kFileStreamLabel,
                                                       kAllocateOptionReturnNullIfOutOfMemory, "", __LINE__);
            if (g_SharedDictionary)
            {
                g_SharedDictionaryInUse = true;
                return g_SharedDictionary;
            }
        }
    }
    // The dictionary size comes from the stream's header, which can name nearly 4 GiB; such a
    // request gets null here, and the decoder reports an error.
    if (size > kLargestLZMAAllocation)
        return nullptr;
    // A request for zero bytes is raised to one, so that null keeps the single meaning of failure.
    return AllocateWithLabel(size == 0 ? 1 : size, 16, kFileStreamLabel, kAllocateOptionReturnNullIfOutOfMemory, "",
                             __LINE__);
}

void FreeLZMAMemory(void* memory)
{
    if (memory == nullptr)
        return;
    {
        PlainMutexLock lock(g_SharedDictionaryMutex);
        // The shared buffer is recognised by its address and only marked free; the memory stays
        // for the next decoder.
        if (memory == g_SharedDictionary)
        {
            g_SharedDictionaryInUse = false;
            return;
        }
    }
    FreeWithLabel(memory, kFileStreamLabel);
}

bool IsSharedLZMADictionaryInUse()
{
    PlainMutexLock lock(g_SharedDictionaryMutex);
    return g_SharedDictionaryInUse;
}

// Stays true after the last decoder has finished, since only the clean-up pass frees the buffer.
bool SharedLZMADictionaryExists()
{
    PlainMutexLock lock(g_SharedDictionaryMutex);
    return g_SharedDictionary != nullptr;
}

// ---- FileStream -----------------------------------------------------------------------

FileStream::FileStream() = default;

FileStream::~FileStream()
{
    RemoveExtraction();
}

// Takes no lock itself: the caller must hold m_EntryLock. Start and end are offsets in the
// uncompressed data area, end exclusive. The entry's path stays empty until its file is complete.
void FileStream::AddFile(const std::string& name, uint64_t start, uint64_t end)
{
    FileStreamEntry entry;
    entry.name = name;
    entry.start = start;
    entry.end = end;
    m_Entries.push_back(entry);
}

// Forgets earlier entries and parses from the beginning. Both positions start at 4, just behind
// the word that holds the number of entries.
bool FileStream::ReadDirectory(const uint8_t* data, size_t length)
{
    {
        MutexLock lock(m_EntryLock);
        m_Entries.clear();
        m_DirectoryInvalid = false;
        m_DirectoryPosition = 4;
        m_DirectoryEntriesRead = 0;
        m_DirectoryNameScanned = 4;
    }
    return ContinueDirectory(data, length);
}

// Resumes where the last call stopped, so data must be the same bytes from the start of the
// directory, with new ones only appended. After the count, each entry is a name, a NUL, a start
// word and a size word. An entry "a" at position 4 has its NUL at 5, its words at 6 and 10, and
// the next entry begins at 14. Returns true once all entries are read, at once for a count of 0.
bool FileStream::ContinueDirectory(const uint8_t* data, size_t length)
{
    MutexLock lock(m_EntryLock);
    bool ok = false;
    if (length >= 4)
    {
        const uint32_t count = ReadBigEndian32(data);
        while (m_DirectoryEntriesRead < count)
        {
            // The bytes of a name seen already hold no zero: only the new
            // ones are looked at.
            const size_t from = std::max(m_DirectoryPosition, m_DirectoryNameScanned);
            const void* nul = from < length ? std::memchr(data + from, 0, length - from) : nullptr;
            if (nul == nullptr)
            {
                // The name goes on past the data; the next call searches only behind this point.
                m_DirectoryNameScanned = std::max(from, length);
                break;
            }
            const size_t nameEnd = static_cast<const uint8_t*>(nul) - data;
            m_DirectoryNameScanned = nameEnd;
            // The two words have not fully arrived. Nothing is taken over, and as
            // m_DirectoryNameScanned points at the NUL itself, the next call finds it again
            // immediately.
            if (length - nameEnd - 1 < 8)
                break;
            std::string name(reinterpret_cast<const char*>(data + m_DirectoryPosition), nameEnd - m_DirectoryPosition);
            const uint32_t start = ReadBigEndian32(data + nameEnd + 1);
            const uint32_t size = ReadBigEndian32(data + nameEnd + 5);
            // Has to come before normalising and the name check, which look for components between
            // forward slashes only.
            std::replace(name.begin(), name.end(), '\\', '/');
            name = NormalizePath(name, false);
            // The sum is 32 bits wide and can wrap: start 0xFFFFFFF0 with size 0x20 gives end
            // 0x10, which the test below refuses as an end before its start.
            const uint32_t end = start + size;
            // Names from downloaded data: nothing may land outside the
            // extraction folder, and an end below its start is no file.
            if (!IsSafeEntryName(name) || end < start)
            {
                m_DirectoryInvalid = true;
                break;
            }
            AddFile(name, start, end);
            m_DirectoryPosition = nameEnd + 9;
            m_DirectoryNameScanned = m_DirectoryPosition;
            ++m_DirectoryEntriesRead;
        }
        ok = m_DirectoryEntriesRead == count && !m_DirectoryInvalid;
    }
    // An incomplete directory and a refused one get the same text; m_DirectoryInvalid tells them
    // apart, and Distribute uses it to decide whether to go on waiting.
    if (!ok)
        m_Error = kWebStreamErrorCantReadDirectory;
    return ok;
}

// On the local file system the lock is a descriptor with flock, which the system drops when the
// descriptor closes, even if the process dies. Elsewhere it is just a file kept open. At most one
// of the two members is set.
void FileStream::OpenLockFile()
{
    const std::string path = AppendPathName(m_Folder, kStreamLockFileName);
    if (IsLocalPath(path))
    {
        // Held with an exclusive lock, so that the temporary-folder clean-up
        // of another run leaves the folder alone.
        m_LockDescriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_LockDescriptor >= 0)
            flock(m_LockDescriptor, LOCK_EX | LOCK_NB);
        return;
    }
    m_LockFile = new File();
    if (!m_LockFile->Open(path, kFileWrite))
    {
        delete m_LockFile;
        m_LockFile = nullptr;
    }
}

// Closes whichever kind of lock is held and may be called again without effect. An empty folder
// name skips the deletion, since the path would then no longer point into an extraction folder.
void FileStream::CloseLockFile(bool deleteIt)
{
    if (m_LockDescriptor >= 0)
    {
        ::close(m_LockDescriptor);
        m_LockDescriptor = -1;
    }
    if (m_LockFile)
    {
        m_LockFile->Close();
        delete m_LockFile;
        m_LockFile = nullptr;
    }
    if (deleteIt && !m_Folder.empty())
        DeleteFileOrDirectory(AppendPathName(m_Folder, kStreamLockFileName), false);
}

// Only ends the writing; it does not mark the entry as complete. m_CurrentEntry keeps its old
// value, which means something only while m_CurrentFile is set.
void FileStream::CloseCurrentFile()
{
    if (m_CurrentFile)
    {
        m_CurrentFile->Close();
        delete m_CurrentFile;
        m_CurrentFile = nullptr;
    }
    m_CurrentFileName.clear();
}

// Closes the open file and the lock before deleting, then removes the finished files and the
// folder.
void FileStream::RemoveExtraction()
{
    CloseCurrentFile();
    // After a commit to the cache the temporary folder has been renamed away, so the method ends
    // here. That matters because the entry paths then point into the cache, and the loop below
    // would delete the cached files.
    if (m_Folder.empty() || !IsDirectoryCreated(m_Folder))
    {
        CloseLockFile(false);
        return;
    }
    CloseLockFile(true);
    MutexLock lock(m_EntryLock);
    for (FileStreamEntry& entry : m_Entries)
        if (!entry.path.empty())
            DeleteFileOrDirectory(entry.path, false);
    DeleteFileOrDirectory(m_Folder, true);
}

// An expected CRC of 0 means no check was asked for. The running value covers the entries' bytes
// in the order Distribute wrote them, not the directory.
bool FileStream::CheckCRC()
{
    if (m_ExpectedCRC == 0)
        return true;
    const uint32_t computed = CRC32End(m_RunningCRC);
    if (computed == m_ExpectedCRC)
        return true;
    m_Error = Format("CRC Mismatch. Provided %x, calculated %x from downloaded data. Will not load AssetBundle",
                     m_ExpectedCRC, computed);
    return false;
}

// Position is the window's offset in the uncompressed data, counted from the same zero as the
// entries' start and end. Only one output file is open at a time; a file that continues in the
// next window stays open between calls.
void FileStream::Distribute(const uint8_t* window, size_t count, uint64_t position)
{
    // 1. Collect the directory first.
    if (!m_DirectoryRead)
    {
        if (m_DirectoryInvalid)
            return;  // refused for good
        // Cannot wrap, because the buffer is never filled beyond kLongestDirectory.
        const size_t room = kLongestDirectory - m_DirectoryBuffer.size();
        m_DirectoryBuffer.insert(m_DirectoryBuffer.end(), window, window + std::min(count, room));
        const size_t buffered = m_DirectoryBuffer.size();
        if (buffered < 4)
            return;
        // A directory that cannot fit in what has arrived is not parsed again
        // and again; one that cannot fit in the whole data area, or in the
        // longest directory taken, never will.
        const uint64_t smallest = 4 + uint64_t(ReadBigEndian32(m_DirectoryBuffer.data())) * kSmallestDirectoryEntry;
        if (smallest > GetExpectedSize() || smallest > kLongestDirectory)
        {
            m_Error = kWebStreamErrorCantReadDirectory;
            m_DirectoryInvalid = true;
            return;
        }
        if (smallest > buffered)
            return;
        // A directory that is merely unfinished is no error. The text set by ContinueDirectory has
        // to be put back, or ProcessData would see it and end the stream.
        const std::string before = m_Error;
        // Each piece continues the entries where the last one stopped: a
        // directory arriving a few bytes at a time was parsed again from its
        // start at every piece.
        if (!ContinueDirectory(m_DirectoryBuffer.data(), buffered))
        {
            // The buffer is full, so waiting for more would bring nothing new.
            if (buffered == kLongestDirectory)
            {
                m_Error = kWebStreamErrorCantReadDirectory;
                m_DirectoryInvalid = true;
            }
            else if (!m_DirectoryInvalid)
                m_Error = before;
            return;
        }
        {
            // A file ending past the data area could never be completed.
            MutexLock lock(m_EntryLock);
            for (const FileStreamEntry& entry : m_Entries)
                if (entry.end > GetExpectedSize())
                {
                    m_Error = kWebStreamErrorCantReadDirectory;
                    m_DirectoryInvalid = true;
                    return;
                }
        }
        // Set before the folder is created, so a failure there is not followed by a second
        // attempt; the error text left by CreateFolder ends the caller's loop.
        m_DirectoryRead = true;
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        std::vector<uint8_t>().swap(m_DirectoryBuffer);
        if (!CreateFolder())
            return;
        SetFileFlags(m_Folder, 3, 3);
        OpenLockFile();
        if (m_ExpectedCRC != 0)
            m_RunningCRC = CRC32Begin();
    }

    // 2. Walk the entries that overlap [position, position + count).
    const uint64_t windowEnd = position + count;
    // Entries whose part of this window is written; a walk repeated for an
    // entry that had to wait does not write them again.
    std::vector<bool> handled(m_Entries.size(), false);
    // Entries need not be listed in the order of their data, so one pass may not be enough. Say
    // entry 1 covers [50, 150) and is open, entry 0 covers [150, 250), and the window is [100,
    // 300). The first pass skips entry 0, then finishes and closes entry 1; the second writes
    // entry 0.
    bool repeat = true;
    while (repeat)
    {
        repeat = false;
        bool progressed = false;
        for (size_t index = 0; index < m_Entries.size(); ++index)
        {
            FileStreamEntry& entry = m_Entries[index];
            const bool empty = entry.end == entry.start;
            if (!entry.path.empty() || handled[index])
                continue;
            // An empty entry overlaps no window, so it is taken by the first window that reaches
            // its start. With a window [0, 100), an empty entry at 100 is created now, while one
            // with bytes starting at 100 waits for the next window.
            if (empty ? entry.start > windowEnd : (entry.start >= windowEnd || entry.end <= position))
                continue;
            if (m_CurrentFile && m_CurrentEntry != index)
            {
                repeat = true;
                continue;
            }
            const std::string path = AppendPathName(m_Folder, entry.name);
            if (m_CurrentFile == nullptr)
            {
                CreateDirectoryRecursive(DeleteLastPathNameComponent(path));
                // Pre-sized up to a point: the size is the directory's word, and
                // its bytes may never come (a 2.5 GB entry of a tiny download
                // was allocated whole); past it the file grows as they arrive.
                if (PreSizesFiles() &&
                    !CreateMemoryFile(path, std::min<uint64_t>(entry.end - entry.start, kLargestPresizedFile)))
                {
                    m_Error = "Couldn't create cache file in memory!";
                    continue;
                }
                m_CurrentFile = new File();
                if (!m_CurrentFile->Open(path, PreSizesFiles() ? kFileReadWrite : kFileWrite))
                {
                    delete m_CurrentFile;
                    m_CurrentFile = nullptr;
                    m_Error = "Couldn't open the cache file!";
                    continue;
                }
                m_CurrentEntry = index;
                m_CurrentFileName = entry.name;
            }
            const uint64_t length = entry.end - entry.start;
            // Worked through for an entry [100, 300) and windows of 256 bytes: the first has
            // offset 100, file position 0 and n = min(200, 156) = 156. The second, at position
            // 256, has offset 0, file position 156 and n = min(44, 256) = 44, which completes the
            // 200 bytes.
            const uint64_t offset = entry.start > position ? entry.start - position : 0;
            const uint64_t filePosition = position > entry.start ? position - entry.start : 0;
            const uint64_t n = std::min(length - filePosition, uint64_t(count) - std::min<uint64_t>(offset, count));
            progressed = true;
            handled[index] = true;
            if (n != 0)
            {
                if (!m_CurrentFile->WriteAt(filePosition, window + offset, n))
                {
                    m_Error = "Couldn't write to the cache file!";
                    CloseCurrentFile();
                    continue;
                }
                // The disk-cache kinds add the info file to this sum and use it as the size in the
                // cache index.
                m_BytesWritten += static_cast<int32_t>(n);
                if (m_ExpectedCRC != 0)
                    m_RunningCRC = CRC32Update(m_RunningCRC, window + offset, n);
            }
            // Holds at once for an empty entry, which is therefore created and closed in the same
            // step.
            if (filePosition + n >= length)
            {
                CloseCurrentFile();
                MutexLock lock(m_EntryLock);
                // A path that is not empty marks the entry as complete, so it is set only after
                // the file is closed, and under the lock for readers on other threads.
                entry.path = path;
            }
        }
        // No entry could be handled in this pass, for instance because the open file continues in
        // the next window. Another pass would find the same state and the loop would never end.
        if (!progressed)
            break;
    }
}

// ---- memory folders ---------------------------------------------------------------------

void MakeUniqueWebStreamFolder(FileStream& stream, const std::string& prefix, std::string& folder)
{
    // Stays empty when no folder could be made; the callers take that as failure.
    folder.clear();
    FileSystem& fileSystem = GetFileSystem();
    // Has to be mounted before names below "mem:/" can be tested or created.
    if (BeginsWith(prefix, kMemoryPrefix))
        fileSystem.MountMemoryFileSystem();
    std::string component;
    {
        MutexLock lock(stream.GetEntryLock());
        if (!stream.GetEntries().empty())
            component = GetLastPathNameComponent(stream.GetEntries().front().name);
    }
    // Streams fed on different threads choose at once: the free-name test
    // and the folder's creation are one step, or two streams of one bundle
    // could take the same folder. Taken alone (the entry lock above is let go
    // first; nothing is locked inside).
    static Mutex folderChoiceLock;
    PlainMutexLock choosing(folderChoiceLock);
    const auto freeAndMade = [](const std::string& candidate) {
        return !FileExists(candidate) && !IsDirectoryCreated(candidate) && CreateDirectoryRecursive(candidate);
    };
    // A first entry "x/CAB-12" with the prefix "mem:/" gives "mem:/CAB-12". If that is taken, or
    // the name has none of these markers, a numbered folder is used instead.
    if (!component.empty() && (component.find("CAB-") != std::string::npos ||
                               component.find("BuildPlayer-") != std::string::npos ||
                               component.find("CustomAssetBundle-") != std::string::npos))
    {
        const std::string candidate = prefix + component;
        if (freeAndMade(candidate))
        {
            folder = candidate;
            return;
        }
    }
    for (int n = 1; n <= 9999; ++n)
    {
        const std::string candidate = AppendPathName(prefix, Format("OrvexWebStream-%d", n));
        if (freeAndMade(candidate))
        {
            folder = candidate;
            return;
        }
    }
}

// ---- compressed streams ------------------------------------------------------------------------

CompressedFileStream::CompressedFileStream() = default;

CompressedFileStream::~CompressedFileStream()
{
    ReleaseDecoder();
}

// Deleting the state runs lzma_end, which returns the dictionary through LZMAFree, so a shared
// buffer becomes available to other streams. May be called repeatedly. m_DecoderReady stays set,
// so a later ProcessData does not mistake its bytes for a new header.
void CompressedFileStream::ReleaseDecoder()
{
    delete m_Decoder;
    m_Decoder = nullptr;
    if (m_Window)
    {
        FreeWithLabel(m_Window, kFileStreamLabel);
        m_Window = nullptr;
    }
}

// The first call sets up the decoder and must carry the whole header: a shorter piece is an error
// and is not kept for the next call. Later calls may bring pieces of any length.
void CompressedFileStream::ProcessData(const uint8_t* data, size_t length)
{
    if (m_Aborted || !m_Error.empty())
        return;
    if (!m_DecoderReady)
    {
        if (length < kWebStreamLZMAHeaderSize)
        {
            m_Error = Format("Invalid Orvex Web File (LZMA header to short, got %d, needed %d).",
                             static_cast<int>(length), static_cast<int>(kWebStreamLZMAHeaderSize));
            return;
        }
        m_Decoder = new LZMADecoderState();
        lzma_options_lzma& options = m_Decoder->options;
        uint32_t dictionary = uint32_t(data[1]) | (uint32_t(data[2]) << 8) | (uint32_t(data[3]) << 16) |
                              (uint32_t(data[4]) << 24);
        // 4 KiB is the smallest dictionary LZMA works with; smaller values in the header are
        // raised to it.
        if (dictionary < 4096)
            dictionary = 4096;
        const uint32_t expected = uint32_t(data[5]) | (uint32_t(data[6]) << 8) | (uint32_t(data[7]) << 16) |
                                  (uint32_t(data[8]) << 24);
        lzma_ret result = LZMA_OPTIONS_ERROR;
        // The byte packs three values as (pb * 5 + lp) * 9 + lc, at most (4 * 5 + 4) * 9 + 8 =
        // 224. 0x5D, which is 93, gives lc 3, lp 0 and pb 2.
        if (data[0] <= 224)
        {
            unsigned properties = data[0];
            options.lc = properties % 9;
            properties /= 9;
            options.lp = properties % 5;
            options.pb = properties / 5;
            options.dict_size = dictionary;
            // Lets the data finish with an end marker even though its length is given as well.
            options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
            options.ext_size_low = expected;
            options.ext_size_high = 0;
            const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
            // Must be set before the decoder is created, or the dictionary would not come from
            // AllocateLZMAMemory.
            m_Decoder->stream.allocator = &m_Decoder->allocator;
            result = lzma_raw_decoder(&m_Decoder->stream, filters);
        }
        if (result != LZMA_OK)
        {
            m_Error = Format("Invalid Orvex Web File (Couldn't Decode LZMA Header, Error %d, props: "
                             "%02x%02x%02x%02x%02x)",
                             static_cast<int>(result), data[0], data[1], data[2], data[3], data[4]);
            delete m_Decoder;
            m_Decoder = nullptr;
            return;
        }
        m_Decoder->initialised = true;
        m_ExpectedLength = expected;
        m_Window = static_cast<uint8_t*>(AllocateWithLabel(kWindowSize, 16, kFileStreamLabel,
                                                           kAllocateOptionReturnNullIfOutOfMemory, "", __LINE__));
        if (m_Window == nullptr)
        {
            m_Error = "Invalid Orvex Web File (Decompression Failure).";
            ReleaseDecoder();
            return;
        }
        data += kWebStreamLZMAHeaderSize;
        length -= kWebStreamLZMAHeaderSize;
        m_DecoderReady = true;
    }
    // The decoder is gone after a successful Finish; further bytes are ignored.
    if (m_Decoder == nullptr)
        return;

    lzma_stream& stream = m_Decoder->stream;
    while (!m_StreamEnded)
    {
        const uint64_t decoded = m_Decoded.load(std::memory_order_relaxed);
        // The last window is cut to what is still expected, so no more than the announced length
        // is ever written. With windows of 256 KiB, 600 KiB arrive as 256, 256 and 88.
        size_t capacity = kWindowSize;
        if (decoded + kWindowSize > m_ExpectedLength)
            capacity = static_cast<size_t>(m_ExpectedLength - decoded);
        if (capacity == 0)
            return;
        stream.next_in = data;
        stream.avail_in = length;
        stream.next_out = m_Window;
        stream.avail_out = capacity;
        // LZMA_BUF_ERROR only says that no progress was possible, normally because the input is
        // used up, so it does not count as a failure.
        const lzma_ret result = lzma_code(&stream, LZMA_RUN);
        if (result == LZMA_STREAM_END)
            m_StreamEnded = true;
        else if (result != LZMA_OK && result != LZMA_BUF_ERROR)
        {
            m_Error = "Invalid Orvex Web File (Decompression Failure).";
            return;
        }
        const size_t consumed = length - stream.avail_in;
        data += consumed;
        length -= consumed;
        const size_t produced = capacity - stream.avail_out;
        // The decoder can still hold output when the input is used up. Hence the loop ends on a
        // call that yields nothing, not on an empty input.
        if (produced == 0)
            return;
        WriteDecompressed(produced);
        // Advanced only after the write, because WriteDecompressed reads it as the position of the
        // window it hands on.
        m_Decoded.store(decoded + produced, std::memory_order_release);
        if (!m_Error.empty())
            return;  // a failure ends the call: nothing more is decoded for nothing
    }
}

void CompressedFileStream::WriteDecompressed(size_t count)
{
    Distribute(m_Window, count, m_Decoded.load(std::memory_order_relaxed));
}

void CompressedFileStream::Finish()
{
    if (m_Aborted || !m_Error.empty())
        return;
    if (!m_DirectoryRead)
    {
        // Nothing that could be a directory arrived: no files, and no success.
        m_Error = kWebStreamErrorCantReadDirectory;
        return;
    }
    // The CRC comes first, so data with a mismatch is never committed. After a failure the decoder
    // stays until Abort or the destructor releases it.
    if (CheckCRC() && Commit())
        ReleaseDecoder();
}

// The flag makes later calls of ProcessData and Finish return at once. Files already extracted
// stay until the destructor removes them.
void CompressedFileStream::Abort()
{
    m_Aborted = true;
    ReleaseDecoder();
}

CompressedFileStreamMemory::~CompressedFileStreamMemory() = default;

// Distribute calls this once the directory is read, since the folder's name may come from the
// first entry.
bool CompressedFileStreamMemory::CreateFolder()
{
    MakeUniqueWebStreamFolder(*this, kMemoryPrefix, m_Folder);
    if (m_Folder.empty())
    {
        m_Error = "Couldn't create cache directory!";
        return false;
    }
    return true;
}

// ---- the disk-cache kinds ------------------------------------------------------------------------

namespace
{
// Used by both disk-cache kinds. The temporary folder receives the files, and the final name is
// only prepared here. When it fails, folder is left empty, so that RemoveExtraction finds nothing
// to delete.
bool CreateCacheFolder(FileStream& stream, std::string& folder, std::string& error, const std::string& cacheKey,
                       const uint64_t hash[2], uint64_t expectedSize)
{
    BundleCache* cache = GetBundleCacheManager().GetCurrentCache();
    if (cache == nullptr)
    {
        error = "Couldn't create cache directory!";
        return false;
    }
    const std::string final = cache->GetPath(BundleCache::GetFolderName(cacheKey, hash[0], hash[1]), false);
    if (final.empty())
    {
        error = "Couldn't create cache directory!";
        return false;
    }
    // An earlier copy under the same name has to go, as the finished folder will be renamed to
    // exactly this path.
    if (IsDirectoryCreated(final) && !DeleteFileOrDirectory(final, true))
    {
        error = "Couldn't remove existing cached file.";
        return false;
    }
    folder = NewCacheTempFolder();
    // With a limit of 1000 and 700 used, 400 bytes do not fit in the remaining 300, so MakeRoom
    // has to evict older entries first.
    if (cache->GetSizeLimit() - cache->GetBytesUsed() < static_cast<int64_t>(expectedSize) &&
        !cache->MakeRoom(static_cast<int64_t>(expectedSize)))
    {
        // The temporary folder was already made, and once its name is cleared nobody else could
        // remove it.
        if (!folder.empty())
            DeleteFileOrDirectory(folder, true);
        folder.clear();
        error = "Not enough space in cache to write file.";
        return false;
    }
    if (folder.empty() || !CreateDirectoryRecursive(folder))
    {
        folder.clear();
        error = "Couldn't create cache directory!";
        return false;
    }
    return true;
}

// The order matters: the info file is written while the folder is still temporary, then the lock
// file goes, then the folder is renamed, and only then do entries and index refer to the new
// place. A folder thus appears in the cache with its info file and without a lock file.
bool CommitToCache(FileStream& stream, std::string& folder, std::string& error, const std::string& cacheKey,
                   const uint64_t hash[2], int32_t& bytesWritten, std::vector<FileStreamEntry>& entries,
                   RecursiveMutex& entryLock, const std::function<void()>& closeLockFile)
{
    BundleCache* cache = GetBundleCacheManager().GetCurrentCache();
    // Asking for the empty name with create makes the cache folder itself, the parent the rename
    // needs.
    if (cache == nullptr || cache->GetPath("", true).empty())
    {
        error = "Couldn't move cache data into place.";
        return false;
    }
    // The names are copied under the lock so that the file is written without holding it.
    std::vector<std::string> names;
    {
        MutexLock lock(entryLock);
        for (const FileStreamEntry& entry : entries)
            names.push_back(entry.name);
    }
    const size_t infoSize = WriteEntryInfoFile(folder, names);
    if (infoSize == 0)
    {
        error = "Couldn't write cache header file.";
        return false;
    }
    bytesWritten += static_cast<int32_t>(infoSize);
    closeLockFile();
    const std::string final = cache->GetPath(BundleCache::GetFolderName(cacheKey, hash[0], hash[1]), false);
    if (!MoveIntoCache(folder, final))
    {
        error = "Couldn't move cache data into place.";
        return false;
    }
    {
        MutexLock lock(entryLock);
        for (FileStreamEntry& entry : entries)
        {
            // The old paths led into the temporary folder, which no longer exists after the
            // rename.
            entry.path = AppendPathName(final, entry.name);
            SetFileFlags(entry.path, 3, 3);
        }
    }
    PrintConsole("%s cached to %s\n", cacheKey.c_str(), final.c_str());
    // Going through uint32_t prevents sign extension: -1 would become 4294967295 instead of a
    // 64-bit value near 2^64.
    cache->AddToIndex(final, static_cast<uint64_t>(static_cast<uint32_t>(bytesWritten)));
    return true;
}
}

CompressedFileStreamDiskCache::CompressedFileStreamDiskCache(const std::string& cacheKey, uint64_t hashLow,
                                                             uint64_t hashHigh)
    : m_CacheKey(cacheKey), m_Hash{hashLow, hashHigh}
{
}

CompressedFileStreamDiskCache::~CompressedFileStreamDiskCache() = default;

bool CompressedFileStreamDiskCache::CreateFolder()
{
    return CreateCacheFolder(*this, m_Folder, m_Error, m_CacheKey, m_Hash, GetExpectedSize());
}

bool CompressedFileStreamDiskCache::Commit()
{
    return CommitToCache(*this, m_Folder, m_Error, m_CacheKey, m_Hash, m_BytesWritten, m_Entries, m_EntryLock,
                         [this] { CloseLockFile(true); });
}

// ---- plain streams ---------------------------------------------------------------------------------

UncompressedFileStream::~UncompressedFileStream() = default;

void UncompressedFileStream::ProcessData(const uint8_t* data, size_t length)
{
    if (m_Aborted)
        return;
    uint64_t processed = m_Processed.load(std::memory_order_relaxed);
    if (processed > m_ExpectedSize)
    {
        ORVEX_LOG_ERROR_FORMAT("Processing more than expected, %d < %d", static_cast<int>(processed),
                               static_cast<int>(m_ExpectedSize));
        return;
    }
    // Pieces of at most 256 KiB, handed on straight from the caller's bytes.
    while (length > 0)
    {
        const size_t piece = length < kPieceSize ? length : kPieceSize;
        WriteData(data, piece);
        processed += piece;
        // Advanced after WriteData, which takes the old value as the position of this piece.
        m_Processed.store(processed, std::memory_order_release);
        if (!m_Error.empty())
            return;  // a failure ends the call
        data += piece;
        length -= piece;
    }
}

void UncompressedFileStream::WriteData(const uint8_t* data, size_t count)
{
    Distribute(data, count, m_Processed.load(std::memory_order_relaxed));
}

void UncompressedFileStream::Finish()
{
    if (m_Aborted || !m_Error.empty())
        return;
    if (!m_DirectoryRead)
    {
        m_Error = kWebStreamErrorCantReadDirectory;
        return;
    }
    // The result of Commit is not needed, as there is no decoder to release; the disk-cache kind
    // leaves its reason in m_Error.
    if (CheckCRC())
        Commit();
}

bool UncompressedFileStream::CreateFolder()
{
    // Kept because CreateMemoryFile creates the pre-sized files directly in this file system.
    m_MemoryFileSystem = GetFileSystem().MountMemoryFileSystem();
    MakeUniqueWebStreamFolder(*this, kMemoryPrefix, m_Folder);
    if (m_Folder.empty())
    {
        m_Error = "Couldn't create cache directory!";
        return false;
    }
    return true;
}

// Fails as long as no CreateFolder has mounted the memory file system; Distribute then reports the
// error and skips the entry.
bool UncompressedFileStream::CreateMemoryFile(const std::string& path, uint64_t size)
{
    if (m_MemoryFileSystem == nullptr)
        return false;
    return m_MemoryFileSystem->CreateFile(path.c_str(), size);
}

UncompressedFileStreamDiskCache::UncompressedFileStreamDiskCache(const std::string& cacheKey, uint64_t hashLow,
                                                                 uint64_t hashHigh)
    : m_CacheKey(cacheKey), m_Hash{hashLow, hashHigh}
{
}

UncompressedFileStreamDiskCache::~UncompressedFileStreamDiskCache() = default;

// Extracts to a temporary folder on disk, without mounting the memory file system.
bool UncompressedFileStreamDiskCache::CreateFolder()
{
    return CreateCacheFolder(*this, m_Folder, m_Error, m_CacheKey, m_Hash, GetExpectedSize());
}

bool UncompressedFileStreamDiskCache::Commit()
{
    return CommitToCache(*this, m_Folder, m_Error, m_CacheKey, m_Hash, m_BytesWritten, m_Entries, m_EntryLock,
                         [this] { CloseLockFile(true); });
}
