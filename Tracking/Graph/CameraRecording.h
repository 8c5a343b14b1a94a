#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Platform/CameraRecords.h"

struct PLFile;

namespace VRIX
{
// A writer thread of its own draining what capture threads hand over: a base
// folder and the working folder of the current recording, a wake-up, the
// active flag and the frame counters.
class RecordingWorker : public KitThread
{
public:
    RecordingWorker();
    ~RecordingWorker() override;

    void setBaseFolder(const StoragePath& folder) { m_BaseFolder = folder; }
    const StoragePath& baseFolder() const { return m_BaseFolder; }
    const StoragePath& workingFolder() const { return m_WorkingFolder; }
    // On: the working folder is the base folder (with "_<milliseconds>/" when
    // asked), created; counters reset; the writer started; onBegin. Off: the
    // writer drains, finishes and ends.
    bool setActive(bool active, bool timeSuffix = false);
    bool isActive() const { return m_Active.load(std::memory_order_acquire); }
    // Returns once the writer has finished (at once when none runs).
    void waitFinished();
    void wake();

    uint32_t highestWritten() const { return m_Highest; }
    uint32_t nextFrameId() const { return m_NextId.load(); }

protected:
    // One item; true when something was written.
    virtual bool writeNext() = 0;
    virtual void onBegin() {}
    virtual void finish() {}
    void run() override;

    StoragePath m_WorkingFolder;
    uint32_t m_Highest = 0;
    std::atomic<uint32_t> m_NextId{0};

private:
    StoragePath m_BaseFolder;
    std::atomic<bool> m_Active{false};
    KitMutex m_WakeLock;
    KitCondition m_WakeUp;
    bool m_WakePending = false;
};

// Slots handed over at the write index and written out at the read index.
// It never drops: when the write index would reach the read index the ring
// grows by 20 slots. Indices change under the ring's mutex.
template<class Slot>
class RecordingRing
{
public:
    static constexpr uint64_t kGrowth = 20;
    RecordingRing() { reset(); }
    ~RecordingRing() { freeSlots(); }
    RecordingRing(const RecordingRing&) = delete;
    RecordingRing& operator=(const RecordingRing&) = delete;

    KitMutex& mutex() { return m_Mutex; }
    bool empty() const { return m_Read == m_Write; }
    uint64_t ringSize() const { return m_Size; }
    // The slot at an index, made on first use.
    Slot* slotAt(uint64_t index)
    {
        if (m_Slots[index] == nullptr)
            m_Slots[index] = new Slot();
        return m_Slots[index];
    }
    Slot* writeSlot() { return slotAt(m_Write); }
    Slot* readSlot() { return m_Slots[m_Read]; }
    // Under the mutex.
    void advanceWrite()
    {
        const uint64_t next = (m_Write + 1) % m_Size;
        if (next != m_Read)
        {
            m_Write = next;
            return;
        }
        if (m_Slots.size() < m_Size + kGrowth)
            m_Slots.reserve(m_Slots.size() * 2 < m_Size + kGrowth ? m_Size + kGrowth : m_Slots.size() * 2);
        m_Slots.resize(m_Size + kGrowth);
        if (m_Read == 0)
        {
            // New slots after the end; the write index moves onto the first.
            m_Write = m_Size;
        }
        else
        {
            // The entries from the read index on move up; the write index
            // moves onto the first of the empty slots left behind.
            for (uint64_t i = m_Size; i-- > m_Read;)
            {
                m_Slots[i + kGrowth] = m_Slots[i];
                m_Slots[i] = nullptr;
            }
            m_Write = m_Read;
            m_Read += kGrowth;
        }
        m_Size += kGrowth;
    }
    void advanceRead() { m_Read = (m_Read + 1) % m_Size; }
    // Back to 80 empty entries, a ring of 20.
    void reset()
    {
        freeSlots();
        m_Slots.resize(80);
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

// Writes the frames a camera node hands over into "<working>/Camera/": NV21
// frames as frame_NNNNN.color.pgm listed in MetaInfo.xml, RGB565 frames as
// frame_NNNNN.color.bmp.
class CameraRecording : public RecordingWorker
{
public:
    struct Nv21Slot
    {
        ~Nv21Slot();
        uint8_t* bytes = nullptr;
        int32_t width = 0;
        int32_t height = 0;
        int32_t count = 0;
        uint32_t frameId = 0;
        int64_t timestamp = -1;
    };
    struct Rgb565Slot
    {
        ImageBuffer16 image;
        uint32_t frameId = 0;
        int64_t timestamp = -1;
    };

    CameraRecording();
    ~CameraRecording() override;

    // The capture description written into the metadata (set together with
    // writing it on).
    void setCaptureInfo(int32_t width, int32_t height, int32_t format, float frameRate);
    void setWriteMetadata(bool write) { m_WriteMetadata = write; }
    // Capture thread: queues the frame's NV21 (else NV12, else RGB565) image;
    // true when something was queued. Every call takes a frame id.
    bool handOver(const ARCameraFrame_& frame);
    void stopAndWait();

    RecordingRing<Nv21Slot>& nv21Ring() { return m_Nv21; }
    RecordingRing<Rgb565Slot>& rgb565Ring() { return m_Rgb565; }

protected:
    bool writeNext() override;
    void onBegin() override;
    void finish() override;

private:
    void queueNv21(const uint8_t* bytes, int32_t width, int32_t height, uint32_t id, int64_t timestamp);

    RecordingRing<Nv21Slot> m_Nv21;
    RecordingRing<Rgb565Slot> m_Rgb565;
    PLFile* m_Metadata = nullptr;
    bool m_WriteMetadata = false;
    int32_t m_Height = 0;
    int32_t m_Width = 0;
    int32_t m_Format = 0;
    float m_FrameRate = 0;
};
}
