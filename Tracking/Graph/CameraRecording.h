#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Graph/RecordingWorker.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Platform/CameraRecords.h"

struct PLFile;

namespace VRIX
{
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
