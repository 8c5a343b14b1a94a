/*
 * Keeps blocks of events in memory and on disk: events are collected by reference, written to a
 * folder of two files, read back in pieces and joined into the JSON body of a post. A block's
 * first save names it from a time stamp and a hash of its header; a loaded block keeps its
 * folder's name, so a later save goes to the same place. The event list owns one reference per
 * entry, given up in RemoveFirst or Reset. Changes to the events set the dirty flag, and a
 * complete save or load clears it.
 */
#include "Runtime/CloudWebServices/EventBlock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "Runtime/CloudWebServices/CloudInterfaces.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Utilities/SpookyHash.h"

namespace OrvexEngine::CloudWebService
{
namespace
{
uint32_t SystemSeconds()
{
    return static_cast<uint32_t>(std::time(nullptr));
}

std::atomic<uint32_t (*)()> g_Clock{&SystemSeconds};
// The process-wide counter of stamps made in one second (wraps at 65536).
std::atomic<uint16_t> g_StampCounter{0};

std::string Join(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

// Paths of the other file systems ("mem:/", "archive:/") hold no links
// or special files; a local one must be a plain file, so that a planted
// FIFO or folder is not opened.
bool IsPlainFileOrNotLocal(const std::string& path)
{
    if (path.find(":/") != std::string::npos)
        return true;
    struct stat status;
    // lstat looks at the link itself, so a symbolic link is refused even when it leads to a plain
    // file.
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// "(digits)": the flags and where the text begins; false for anything else.
bool ReadFlagsPrefix(const char* line, size_t length, uint32_t& flags, size_t& textStart)
{
    if (length < 3 || line[0] != '(')
        return false;
    uint64_t value = 0;
    size_t at = 1;
    for (; at < length && line[at] >= '0' && line[at] <= '9'; ++at)
    {
        // The range is checked after each digit, so value is at most 4294967295 before the next
        // multiplication and the 64-bit sum cannot overflow, however many digits the line has.
        value = value * 10 + uint64_t(line[at] - '0');
        if (value > UINT32_MAX)
            return false;
    }
    // At least one digit and the closing bracket are needed: "(3)x" gives flags 3 and textStart 3,
    // while "()x" and "(3x" are kept whole by AddLine as text with flags 0.
    if (at == 1 || at >= length || line[at] != ')')
        return false;
    flags = static_cast<uint32_t>(value);
    textStart = at + 1;
    return true;
}
}

void SetEventBlockClock(uint32_t (*clock)())
{
    g_Clock.store(clock != nullptr ? clock : &SystemSeconds);
}

CloudEvent* CloudEvent::Create(const std::string& text, uint32_t flags)
{
    return new CloudEvent(text, flags);
}

void CloudEvent::Release()
{
    // fetch_sub answers the count before the subtraction, so 1 means the last reference. The
    // acquire-release order makes what other threads did with the event before their own release
    // visible ahead of the delete.
    if (m_ReferenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool IsEventBlockName(const std::string& name)
{
    // The first dot must have exactly eight characters after it: in "100000007.0a1b2c3d" it is at
    // 9 and the size is 18. A second dot fails the hexadecimal check below.
    const size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || name.size() != dot + 9)
        return false;
    for (size_t i = 0; i < dot; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    for (size_t i = dot + 1; i < name.size(); ++i)
    {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool DeleteEventBlockFolder(const std::string& root, const std::string& name)
{
    // The name must be a single path component: an empty one would mean the root itself, and ".."
    // or a slash a folder elsewhere.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    const std::string folder = Join(root, name);
    if (folder.find(":/") != std::string::npos)
        return DeletePathRecursive(folder);
    struct stat status;
    // A folder that is already gone counts as deleted.
    if (lstat(folder.c_str(), &status) != 0)
        return errno == ENOENT;
    // A link (or a file) in the folder's place goes itself; nothing it
    // points to is touched.
    if (!S_ISDIR(status.st_mode))
        return unlink(folder.c_str()) == 0;
    // The results are not needed: rmdir removes only an empty folder, so a file that stayed, or
    // another one beside these two, makes the answer false.
    for (const char* file : {"e", "s"})
        unlink(Join(folder, file).c_str());
    return rmdir(folder.c_str()) == 0;
}

void EventBlock::AddEvent(CloudEvent* event)
{
    if (event == nullptr)
        return;
    m_Events.push_back(event);
    if (event->IsFlagged())
        ++m_FlaggedCount;
    m_Dirty = true;
}

// Root folder, owner and slot index are kept. The name is lost, so a caller that still has to
// delete the folder does so first, as FinishCurrent does.
void EventBlock::Reset()
{
    m_Name.clear();
    m_Header.clear();
    for (CloudEvent* event : m_Events)
        event->Release();
    m_Events.clear();
    m_FlaggedCount = 0;
    m_InDispatch = m_Dirty = m_DispatchPending = m_InUse = m_FlushRequested = false;
    m_Stamp = 0;
    m_CreationTime = 0;
    m_Counter = 0;
}

void EventBlock::RemoveFirst(size_t count)
{
    if (m_Events.empty())
        return;
    if (count > m_Events.size())
        count = m_Events.size();
    for (size_t i = 0; i < count; ++i)
    {
        if (m_Events[i]->IsFlagged() && m_FlaggedCount > 0)
            --m_FlaggedCount;
        m_Events[i]->Release();
    }
    m_Events.erase(m_Events.begin(), m_Events.begin() + static_cast<std::ptrdiff_t>(count));
    // The copy on disk still lists the removed events until the next Save.
    m_Dirty = true;
}

bool EventBlock::Save()
{
    // The name is made once and kept even when a write fails, so a later Save rewrites the same
    // folder instead of leaving a second copy of the events.
    if (m_Name.empty())
    {
        if (m_Stamp == 0)
        {
            m_CreationTime = g_Clock.load()();
            m_Counter = g_StampCounter.fetch_add(1);
            // The counter stays below 65536 and so never reaches into the seconds part: second
            // 1000 with counter 7 gives 100000007. The product is formed in 64 bits because it
            // outgrows 32.
            m_Stamp = uint64_t(m_CreationTime) * 100000u + m_Counter;
        }
        // Hash128 takes these two as seeds and overwrites them with the hash. The name uses the
        // low 32 bits of the first, so blocks with equal headers share the suffix and differ by
        // stamp.
        uint64_t first = 0x12345678, second = 0x12345678;
        SpookyHash::Hash128(m_Header.data(), m_Header.size(), &first, &second);
        char name[40];
        std::snprintf(name, sizeof name, "%" PRIu64 ".%08x", m_Stamp, static_cast<uint32_t>(first));
        m_Name = name;
    }
    const std::string folder = Join(m_RootFolder, m_Name);
    if (!IsDirectoryCreated(folder) && !CreateDirectoryWithReport(folder))
        return false;
    if (m_Events.empty())
        return false;
    std::string lines;
    for (const CloudEvent* event : m_Events)
    {
        if (event->GetFlags() != 0)
        {
            // Room for the longest prefix, "(4294967295)": 12 characters and the terminator.
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "(%u)", event->GetFlags());
            lines += prefix;
        }
        lines += event->GetText();
        lines += '\n';
    }
    const std::string events = Join(folder, "e");
    const std::string header = Join(folder, "s");
    SetFileFlags(events, kFileFlagsMask, kFileFlagsMask);
    if (!WriteBytesToFile(lines.data(), lines.size(), events))
        return false;
    SetFileFlags(header, kFileFlagsMask, kFileFlagsMask);
    if (!WriteBytesToFile(m_Header.data(), m_Header.size(), header))
        return false;
    m_Dirty = false;
    return true;
}

void EventBlock::AddLine(const char* line, size_t length)
{
    // An event with flags 0 and no text is saved as a blank line, and so does not come back on
    // loading.
    if (length == 0)
        return;
    uint32_t flags = 0;
    size_t textStart = 0;
    if (!ReadFlagsPrefix(line, length, flags, textStart))
    {
        flags = 0;
        textStart = 0;
    }
    // Create starts the count at 1, and AddEvent takes that reference over.
    AddEvent(CloudEvent::Create(std::string(line + textStart, length - textStart), flags));
}

// When a later piece cannot be read, the events of the earlier ones are already in the block;
// NextFromDisk resets it after a failed Load.
bool EventBlock::ReadEvents(const std::string& path, char* buffer, size_t bufferSize)
{
    if (!IsPlainFileOrNotLocal(path) || buffer == nullptr || bufferSize == 0)
        return false;
    const uint64_t size = GetFileLength(path);
    if (size == 0 || size > kMaximumEventBlockFileBytes)
        return false;
    // One piece of a line carries over into the next read.
    std::string carried;
    // With a buffer of 4 bytes, "ab\ncdef\n" is read as "ab\nc" and "def\n": the first piece gives
    // the event "ab" and carries "c", the second completes "cdef".
    for (uint64_t position = 0; position < size;)
    {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(bufferSize, size - position));
        if (!ReadFromFile(path, buffer, position, piece))
            return false;
        position += piece;
        size_t start = 0;
        for (size_t i = 0; i < piece; ++i)
        {
            if (buffer[i] != '\n')
                continue;
            if (carried.empty())
                AddLine(buffer + start, i - start);
            else
            {
                carried.append(buffer + start, i - start);
                AddLine(carried.data(), carried.size());
                carried.clear();
            }
            start = i + 1;
        }
        carried.append(buffer + start, piece - start);
    }
    // Text after the last line break is no event.
    return true;
}

// Events are added to those the block already holds, so the caller resets it and sets the root
// folder first.
bool EventBlock::Load(const std::string& name, char* buffer, size_t bufferSize)
{
    m_Name = name;
    const std::string folder = Join(m_RootFolder, name);
    // A link in a block folder's place would read (and later delete) what
    // it points to: only a real folder is a block.
    if (folder.find(":/") == std::string::npos)
    {
        struct stat status;
        if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
    }
    if (!ReadEvents(Join(folder, "e"), buffer, bufferSize))
        return false;
    const std::string header = Join(folder, "s");
    const uint64_t headerSize = IsPlainFileOrNotLocal(header) ? GetFileLength(header) : 0;
    if (headerSize == 0 || headerSize > kMaximumEventBlockFileBytes || !ReadStringFromFile(&m_Header, header) ||
        m_Header.empty())
        return false;
    // AddEvent marked the block dirty while the lines were read, though it now matches the disk.
    m_Dirty = false;
    return true;
}

// Header and texts go in unescaped, so they must already be JSON. Three events 1, an empty text
// and 2 under the key "events" give "events":[1,2] and the answer 3, so that RemoveFirst also
// drops the empty one.
uint32_t EventBlock::WriteJSON(std::string& out, uint32_t maximum, const std::string& headerKey,
                               const std::string& eventsKey, uint32_t* flagged) const
{
    const size_t count = std::min<size_t>(maximum, m_Events.size());
    uint32_t flaggedCount = 0;
    out += '{';
    if (!m_Header.empty())
    {
        out += '"';
        out += headerKey;
        out += "\":";
        out += m_Header;
        out += ',';
    }
    out += '"';
    out += eventsKey;
    out += "\":[";
    bool first = true;
    for (size_t i = 0; i < count; ++i)
    {
        const CloudEvent& event = *m_Events[i];
        if (event.IsFlagged())
            ++flaggedCount;
        // first is left as it is, so an empty text at the front causes no leading comma.
        if (event.GetText().empty())
            continue;
        if (!first)
            out += ',';
        out += event.GetText();
        first = false;
    }
    out += "]}";
    if (flagged != nullptr)
        *flagged = flaggedCount;
    return static_cast<uint32_t>(count);
}
}
