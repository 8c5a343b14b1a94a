#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The records of the cloud services' event data: events (each a ready-made
// JSON value), gathered into blocks that are saved as folders on disk and
// posted as JSON documents.
namespace OrvexEngine::CloudWebService
{
// One event, shared by reference count: the last release frees it.
class CloudEvent
{
public:
    static CloudEvent* Create(const std::string& text, uint32_t flags);
    void Retain() { m_ReferenceCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    const std::string& GetText() const { return m_Text; }
    uint32_t GetFlags() const { return m_Flags; }
    // Events whose bit 0 is set are counted as flagged.
    bool IsFlagged() const { return (m_Flags & 1u) != 0; }

private:
    CloudEvent(const std::string& text, uint32_t flags) : m_Text(text), m_Flags(flags) {}
    ~CloudEvent() = default;
    std::string m_Text;
    uint32_t m_Flags;
    std::atomic<int32_t> m_ReferenceCount{1};
};

class EventBlockQueue;

// A block's folder holds two files: "e", one event a line ("(flags)text"
// when the flags are not 0, else the text), and "s", the header. A block
// file larger than this is refused as unloadable.
constexpr uint64_t kMaximumEventBlockFileBytes = 16u << 20;

// Whether name has a block folder's form: decimal digits, a dot and eight
// hexadecimal digits.
bool IsEventBlockName(const std::string& name);
// Deletes a block's folder under root: its "e" and "s" and then the folder
// itself, none of them followed when it is a symbolic link (a link is
// removed, not what it points to). False when the folder is still there.
bool DeleteEventBlockFolder(const std::string& root, const std::string& name);

class EventBlock
{
public:
    EventBlock() = default;
    ~EventBlock() { Reset(); }
    EventBlock(const EventBlock&) = delete;
    EventBlock& operator=(const EventBlock&) = delete;

    // Names the block when it has no name yet (stamp and header hash),
    // makes its folder under the root folder and writes "e" and "s"; false
    // (still dirty) without events or when the folder or a file cannot be
    // written.
    bool Save();
    // Reads the block of folder name under the root folder, reading "e" in
    // pieces of bufferSize bytes; false when a file is missing, empty, above
    // the maximum or unreadable.
    bool Load(const std::string& name, char* buffer, size_t bufferSize);
    // Empties the name, header and events (each released) and clears every
    // flag, the stamp, time and counter.
    void Reset();
    // Releases the first count events (fewer when there are fewer); a block
    // that had events becomes dirty.
    void RemoveFirst(size_t count);
    // Appends the post document of the first maximum events (events with
    // empty text skipped but counted) to out: {"header":H,"events":[...]}
    // under the keys given, the header part left out when the header is
    // empty. Answers the events written; *flagged gets the flagged ones.
    uint32_t WriteJSON(std::string& out, uint32_t maximum, const std::string& headerKey,
                       const std::string& eventsKey, uint32_t* flagged) const;
    // Takes over the caller's reference.
    void AddEvent(CloudEvent* event);

    std::string m_RootFolder;
    std::string m_Name;
    EventBlockQueue* m_Owner = nullptr;
    std::string m_Header;
    std::vector<CloudEvent*> m_Events;
    uint32_t m_FlaggedCount = 0;
    bool m_InDispatch = false;
    bool m_Dirty = false;
    bool m_DispatchPending = false;
    bool m_InUse = false;
    bool m_FlushRequested = false;
    uint64_t m_Stamp = 0;
    uint32_t m_CreationTime = 0;
    uint16_t m_Counter = 0;
    int32_t m_SlotIndex = 0;

private:
    bool ReadEvents(const std::string& path, char* buffer, size_t bufferSize);
    void AddLine(const char* line, size_t length);
};

// The stamp clock of block names, in seconds since 1970 (time(nullptr) by
// default; null restores it). Tests put their own in.
void SetEventBlockClock(uint32_t (*clock)());
}
