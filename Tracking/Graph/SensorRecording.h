#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Graph/RecordingWorker.h"

struct PLFile;

namespace VRIX
{
// The recorder of the sensor nodes: three-component samples with their
// timestamps, queued by the sensor's callback thread and written by the
// recording's own thread into "<working folder>/<file name>" as XML. The
// producer never waits for the file: the queue grows instead of dropping.
class SensorRecording : public RecordingWorker
{
public:
    struct Sample
    {
        float values[3] = {0, 0, 0};
        uint32_t frame = 0;
        int64_t timestamp = -1;
    };

    SensorRecording();
    ~SensorRecording() override;

    // Set by the owning node ("gyroscope.xml", ...); empty at construction.
    void setFileName(const KitString& name) { m_FileName = name; }
    const KitString& fileName() const { return m_FileName; }
    // Producer thread: queues the sample and wakes the writer; always true.
    bool addSample(float x, float y, float z, int64_t timestamp);
    void stopAndWait();

    RecordingRing<Sample>& queue() { return m_Queue; }

protected:
    bool writeNext() override;
    // Writes the trailer and closes an open file, then empties the queue.
    void finish() override;

private:
    void writePiece(const char* format, ...) __attribute__((format(printf, 2, 3)));

    RecordingRing<Sample> m_Queue;
    PLFile* m_File = nullptr;
    KitString m_FileName;
};
}
