#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// Base of the recorders that write what a source node sees into a folder of
// their own: a writer thread draining queued items until it is stopped. The
// base folder is "/sdcard/Recording/" (absolute) until the owner sets another;
// each recording writes into a working folder made from it.
class RecordingWorker : public KitThread
{
public:
    RecordingWorker();
    // Derived recorders stop and wait in their own destructors (the writer
    // calls their writeNext and finish).
    ~RecordingWorker() override;

    void setBaseFolder(const StoragePath& folder) { m_BaseFolder = folder; }
    const StoragePath& baseFolder() const { return m_BaseFolder; }
    void setWorkingFolder(const StoragePath& folder) { m_WorkingFolder = folder; }
    const StoragePath& workingFolder() const { return m_WorkingFolder; }
    // On (when not active): the working folder is the base folder, unless
    // noSuffix followed by "_<low 32 bits of the epoch milliseconds>/", and
    // always ending in "/"; it is created, the counters reset, the writer
    // started (after the previous one finished), then onBegin. Off (when
    // active): the writer is asked to stop and woken; it writes out what is
    // queued, calls finish and ends. False only when the writer cannot start.
    bool setActive(bool on, bool noSuffix);
    bool isActive() const { return m_Active.load(std::memory_order_acquire); }
    // Returns once the writer of the last recording has finished (at once
    // when none ran).
    void waitFinished();
    // Wakes the writer; a wake-up given while it is busy is kept.
    void wake() { m_WakeUp.set(); }

    // The largest frame number written, and the number given to the next
    // queued item.
    uint32_t lastFrameWritten() const { return m_LastWritten.load(std::memory_order_acquire); }
    uint32_t currentFrame() const { return m_CurrentFrame.load(std::memory_order_acquire); }

protected:
    // One queued item written: true; nothing queued: false.
    virtual bool writeNext() = 0;
    virtual void onBegin() {}
    virtual void finish() {}
    void run() override;
    void noteWritten(uint32_t frame)
    {
        if (frame > m_LastWritten.load(std::memory_order_relaxed))
            m_LastWritten.store(frame, std::memory_order_release);
    }
    // The number for an item queued now; advanced per camera frame.
    uint32_t takeFrameNumber() { return m_CurrentFrame.fetch_add(1, std::memory_order_acq_rel); }

    StoragePath m_WorkingFolder;

private:
    std::atomic<bool> m_Active{false};
    KitAutoResetEvent m_WakeUp;
    std::atomic<uint32_t> m_LastWritten{0};
    std::atomic<uint32_t> m_CurrentFrame{0};
    StoragePath m_BaseFolder;
};

// Slots handed over at the write index and written out at the read index.
// It never drops: when the write index would reach the read index the ring
// grows by 20 positions, inserted between the writer and the reader so the
// unread slots keep their order and the writer gets a fresh one. The ring's
// positions are a prefix of the slot array (80 after a reset), which doubles
// when the ring outgrows it. Indices change under the ring's mutex.
template<class Slot>
class RecordingRing
{
public:
    static constexpr uint64_t kGrowth = 20;
    static constexpr uint64_t kInitialSlots = 80;
    RecordingRing() { reset(); }
    ~RecordingRing() { freeSlots(); }
    RecordingRing(const RecordingRing&) = delete;
    RecordingRing& operator=(const RecordingRing&) = delete;

    KitMutex& mutex() { return m_Mutex; }
    bool empty() const { return m_Read == m_Write; }
    uint64_t ringSize() const { return m_Size; }
    uint64_t readIndex() const { return m_Read; }
    uint64_t writeIndex() const { return m_Write; }
    uint64_t slotCount() const { return m_Slots.size(); }
    uint64_t slotCapacity() const { return m_Slots.capacity(); }
    // The slot made at a position (null when none was made yet).
    const Slot* slotIfMade(uint64_t index) const { return index < m_Slots.size() ? m_Slots[index] : nullptr; }
    // The slot at an index, made on first use.
    Slot* slotAt(uint64_t index)
    {
        if (m_Slots[index] == nullptr)
            m_Slots[index] = new Slot();
        return m_Slots[index];
    }
    Slot* slotForWrite() { return slotAt(m_Write); }
    Slot* readSlot() { return m_Slots[m_Read]; }
    // Under the mutex. False when the ring had to grow and could not: the
    // slot just filled is given back (the writer's position stays), so the
    // unread slots are never overrun.
    bool advanceWrite()
    {
        const uint64_t previous = m_Write;
        m_Write = m_Size == 0 ? m_Write + 1 : (m_Write + 1) % m_Size;
        if (m_Write != m_Read)
            return true;
        const uint64_t grown = m_Size + kGrowth;
        if (grown > m_Slots.size())
        {
            // Twice the count (at least what the ring needs): reserve makes
            // storage of exactly that size, and resize adds null positions.
            uint64_t doubled = m_Slots.size() * 2;
            if (doubled < grown)
                doubled = grown;
            if (!m_Slots.resize(doubled))
            {
                m_Write = previous;
                return false;
            }
        }
        if (m_Read != 0)
        {
            // The unread positions move up by 20, top down; the 20 left
            // behind are fresh, and the writer stays on the first of them.
            for (uint64_t i = m_Size; i > m_Read; --i)
            {
                m_Slots[i + kGrowth - 1] = m_Slots[i - 1];
                m_Slots[i - 1] = nullptr;
            }
            m_Read += kGrowth;
        }
        else
        {
            // The fresh positions are at the end.
            m_Write = m_Size;
        }
        m_Size = grown;
        return true;
    }
    void advanceRead() { m_Read = (m_Read + 1) % m_Size; }
    // Every slot destroyed; back to 80 null positions (the storage kept), a
    // ring of 20.
    void reset()
    {
        freeSlots();
        m_Slots.resize(kInitialSlots);
        m_Size = kGrowth;
        m_Read = m_Write = 0;
    }

private:
    void freeSlots()
    {
        for (Slot*& slot : m_Slots)
        {
            delete slot;
            slot = nullptr;
        }
        m_Slots.reserve(0);
    }
    KitVector<Slot*> m_Slots;
    uint64_t m_Size = kGrowth;
    uint64_t m_Read = 0;
    uint64_t m_Write = 0;
    KitMutex m_Mutex;
};

}
