/*
 * Saves camera frames to disk as numbered image files, with copying kept apart from file writing.
 * handOver picks one image of a frame, copies its pixels into the NV21 or the RGB565 queue and
 * calls wake; writeNext later takes at most one entry from each queue and writes it as PGM or BMP.
 * Each queue has its own mutex, held for slot access but not during file output. NV21 frames can
 * also be listed in MetaInfo.xml, which finish completes before it resets both queues.
 */
#include "Tracking/Graph/CameraRecording.h"

#include <cstdio>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformImageFiles.h"

namespace VRIX
{
// The slot owns its pixel block, which queueNv21 gets from PLMalloc, so it has to go back through
// PLFree.
CameraRecording::Nv21Slot::~Nv21Slot()
{
    PLFree(bytes);
}

CameraRecording::CameraRecording() = default;

CameraRecording::~CameraRecording()
{
    // Waiting here means the queues and the metadata handle still exist while the writing ends;
    // members are destroyed only after this body.
    stopAndWait();
}

// These values don't affect how frames are stored; they are printed in the CaptureInfo element
// when finish runs, so they must be set before then.
void CameraRecording::setCaptureInfo(int32_t width, int32_t height, int32_t format, float frameRate)
{
    m_Width = width;
    m_Height = height;
    m_Format = format;
    m_FrameRate = frameRate;
}

void CameraRecording::stopAndWait()
{
    setActive(false, false);
    waitFinished();
}

void CameraRecording::onBegin()
{
    // Changes the folder in place, so every later frame and metadata path lands under "Camera/".
    m_WorkingFolder.appendChars("Camera/");
    StorageManager::instance().makeDirectory(m_WorkingFolder);
}

void CameraRecording::queueNv21(const uint8_t* bytes, int32_t width, int32_t height, uint32_t id, int64_t timestamp)
{
    // A full-size luma plane plus interleaved chroma at half that size: 640 x 480 gives 307200 +
    // 153600 = 460800 bytes. Rows are taken as packed, with no padding.
    const int32_t count = width * height + width * height / 2;
    {
        KitLockGuard<KitMutex> guard(m_Nv21.mutex());
        Nv21Slot* slot = m_Nv21.slotForWrite();
        slot->frameId = id;
        slot->timestamp = timestamp;
        // The block is reused while the frame size stays the same. After a failed allocation bytes
        // is null, which forces a new attempt the next time this slot is used.
        if (slot->width != width || slot->height != height || slot->bytes == nullptr)
        {
            PLFree(slot->bytes);
            slot->bytes = static_cast<uint8_t*>(PLMalloc(static_cast<size_t>(count)));
        }
        if (slot->bytes != nullptr)
        {
            std::memcpy(slot->bytes, bytes, static_cast<size_t>(count));
            slot->width = width;
            slot->height = height;
            slot->count = count;
            // Advancing only after a complete copy keeps a slot without pixels from reaching
            // writeNext.
            m_Nv21.advanceWrite();
        }
    }
    wake();
}

bool CameraRecording::handOver(const ARCameraFrame_& frame)
{
    // The number is taken before the formats are checked, so a frame that yields nothing still
    // uses one up and leaves a gap in the file names.
    const uint32_t id = takeFrameNumber();
    const ARImageBuffer_* nv21 = nullptr;
    const ARImageBuffer_* nv12 = nullptr;
    const ARImageBuffer_* rgb565 = nullptr;
    for (uint32_t i = 0; i < frame.imageCount; ++i)
    {
        const ARImageBuffer_* image = frame.images[i];
        if (image == nullptr || image->pixels == nullptr)
            continue;
        if (image->format == kPixelFormatNV21)
            nv21 = image;
        else if (image->format == kPixelFormatNV12)
            nv12 = image;
        else if (image->format == kPixelFormatRGB565)
            rgb565 = image;
    }
    // One image per frame is queued, preferring NV21, then NV12, then RGB565. If a format occurs
    // twice, the later image wins.
    if (nv21 != nullptr)
    {
        queueNv21(static_cast<const uint8_t*>(nv21->pixels), nv21->width, nv21->height, id, frame.timestamp);
        return true;
    }
    if (nv12 != nullptr)
    {
        const size_t size = static_cast<size_t>(nv12->bufferSize);
        const size_t area = static_cast<size_t>(nv12->width) * static_cast<size_t>(nv12->height);
        uint8_t* block = static_cast<uint8_t*>(PLMalloc(size));
        // The swap below touches area * 3 / 2 bytes, so a smaller buffer is refused.
        if (block == nullptr || size < area + area / 2)
        {
            PLFree(block);
            return false;
        }
        std::memcpy(block, nv12->pixels, size);
        // NV12 stores chroma as U,V and NV21 as V,U, so each pair is swapped in the private copy,
        // leaving the camera's pixels untouched. For a 4 x 2 image area is 8, and the pairs at 8-9
        // and 10-11 are exchanged.
        for (size_t i = area; i + 1 < area + area / 2; i += 2)
        {
            const uint8_t u = block[i];
            block[i] = block[i + 1];
            block[i + 1] = u;
        }
        // queueNv21 makes its own copy, so the temporary block can be freed straight afterwards.
        queueNv21(block, nv12->width, nv12->height, id, frame.timestamp);
        PLFree(block);
        return true;
    }
    if (rgb565 != nullptr)
    {
        {
            KitLockGuard<KitMutex> guard(m_Rgb565.mutex());
            Rgb565Slot* slot = m_Rgb565.slotForWrite();
            // The stride is in bytes but the pixels are 16-bit: 1280 bytes become 640 words per
            // row, including any padding.
            const int32_t rowWords = static_cast<int32_t>(rgb565->stride / 2);
            slot->image.copyFrom(static_cast<const uint16_t*>(rgb565->pixels), KitSize{rgb565->width, rgb565->height},
                                 KitSize{rowWords, rgb565->height});
            slot->frameId = id;
            slot->timestamp = frame.timestamp;
            m_Rgb565.advanceWrite();
        }
        wake();
        return true;
    }
    return false;
}

// Returns true if either queue supplied a frame, false when both were empty.
bool CameraRecording::writeNext()
{
    bool wrote = false;
    Nv21Slot* nv21 = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_Nv21.mutex());
        if (!m_Nv21.empty())
            nv21 = m_Nv21.readSlot();
    }
    if (nv21 != nullptr)
    {
        // The metadata file is opened with the first NV21 frame, so a recording with only RGB565
        // frames creates none. A failed open is tried again on the next NV21 frame.
        if (m_WriteMetadata && m_Metadata == nullptr)
        {
            KitString absolute;
            KitString name;
            name.format("%s/MetaInfo.xml", m_WorkingFolder.path().c_str());
            if (StoragePath(name, m_WorkingFolder.getStorageType()).getAbsolutePath(absolute))
            {
                const PLLocatedPath located = {absolute.c_str(), nullptr};
                m_Metadata = PLFileOpen(&located, kPLFileWrite | kPLFileCreate | kPLFileTruncate | kPLFileBinary);
                if (m_Metadata != nullptr)
                    PLFilePrintf(m_Metadata, "%s", "<?xml version='1.0' encoding='UTF-8'?>\n<Sequence>\n  <Frameset>\n");
            }
        }
        char fileName[64];
        // Frame 7 becomes frame_00007.color.pgm.
        std::snprintf(fileName, sizeof(fileName), "frame_%05d.color.pgm", static_cast<int>(nv21->frameId));
        StoragePath path(m_WorkingFolder, KitString(fileName));
        KitString absolute;
        if (path.getAbsolutePath(absolute))
        {
            const ARImageBuffer_ image = {nv21->width,        nv21->height, kPixelFormatNV21, kARImageViewLeft,
                                          nv21->bytes,        static_cast<uint64_t>(nv21->count),
                                          static_cast<uint32_t>(nv21->width)};
            const PLLocatedPath located = {absolute.c_str(), nullptr};
            PLSaveImage(&image, &located, kPLImagePGM, 100);
        }
        if (m_Metadata != nullptr)
            PLFilePrintf(m_Metadata, "    <Frame filename='%s' timestamp='%lld'/>\n", fileName,
                         static_cast<long long>(nv21->timestamp));
        noteWritten(nv21->frameId);
        // The slot is released only now, because its pixels, id and timestamp were read without
        // the lock up to this point.
        KitLockGuard<KitMutex> guard(m_Nv21.mutex());
        m_Nv21.advanceRead();
        wrote = true;
    }
    Rgb565Slot* rgb = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_Rgb565.mutex());
        if (!m_Rgb565.empty())
            rgb = m_Rgb565.readSlot();
    }
    if (rgb != nullptr)
    {
        char fileName[64];
        std::snprintf(fileName, sizeof(fileName), "frame_%05d.color.bmp", static_cast<int>(rgb->frameId));
        writeBmp(StoragePath(m_WorkingFolder, KitString(fileName)), rgb->image, false);
        noteWritten(rgb->frameId);
        KitLockGuard<KitMutex> guard(m_Rgb565.mutex());
        m_Rgb565.advanceRead();
        wrote = true;
    }
    return wrote;
}

void CameraRecording::finish()
{
    if (m_WriteMetadata && m_Metadata != nullptr)
    {
        PLFilePrintf(m_Metadata, "  </Frameset>\n");
        PLFilePrintf(m_Metadata,
                     "  <CaptureInfo\n            frameRate = '%.2f'\n            width = '%d'\n            height = "
                     "'%d'\n            format = '%d'\n            implicitFileNames = 'false'\n            "
                     "fileformat = 'PGM'\n            numberOfFrames = '%lu'/>\n",
                     static_cast<double>(m_FrameRate), m_Width, m_Height, m_Format,
                     static_cast<unsigned long>(currentFrame()));
        PLFilePrintf(m_Metadata, "</Sequence>\n");
        PLFileClose(m_Metadata);
    }
    // Clearing the handle lets a later recording open its own file.
    m_Metadata = nullptr;
    {
        // The inner block drops this lock before the next one is taken, so the two queue mutexes
        // are never held together here.
        KitLockGuard<KitMutex> guard(m_Nv21.mutex());
        m_Nv21.reset();
    }
    KitLockGuard<KitMutex> guard(m_Rgb565.mutex());
    m_Rgb565.reset();
}
}
