#include "Tracking/Graph/SensorRecording.h"

#include <cstdarg>
#include <cstdio>

#include "Tracking/Platform/Files/PlatformFiles.h"

namespace VRIX
{
SensorRecording::SensorRecording() = default;

SensorRecording::~SensorRecording()
{
    stopAndWait();
    finish();
}

void SensorRecording::stopAndWait()
{
    setActive(false, false);
    waitFinished();
}

bool SensorRecording::addSample(float x, float y, float z, int64_t timestamp)
{
    {
        KitLockGuard<KitMutex> guard(m_Queue.mutex());
        Sample* slot = m_Queue.slotForWrite();
        slot->values[0] = x;
        slot->values[1] = y;
        slot->values[2] = z;
        slot->frame = currentFrame();
        slot->timestamp = timestamp;
        m_Queue.advanceWrite();
    }
    wake();
    return true;
}

// Written in pieces of at most 256 bytes, as the file's readers expect lines.
void SensorRecording::writePiece(const char* format, ...)
{
    char piece[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(piece, sizeof(piece), format, arguments);
    va_end(arguments);
    if (length > 0)
        PLFileWrite(m_File, piece, 1, length < static_cast<int>(sizeof(piece)) ? static_cast<size_t>(length)
                                                                                  : sizeof(piece) - 1);
}

bool SensorRecording::writeNext()
{
    Sample sample;
    {
        KitLockGuard<KitMutex> guard(m_Queue.mutex());
        if (m_Queue.empty() || m_Queue.readSlot() == nullptr)
            return false;
        sample = *m_Queue.readSlot();
    }
    if (m_File == nullptr)
    {
        // The text as given: a path beginning "/sdcard/" goes to the media
        // folder, any other is used unchanged.
        KitString path;
        path.format("%s/%s", m_WorkingFolder.path().c_str(), m_FileName.c_str());
        const PLLocatedPath located = {path.c_str(), nullptr};
        m_File = PLFileOpen(&located, kPLFileWrite | kPLFileCreate | kPLFileTruncate | kPLFileText);
        if (m_File != nullptr)
            writePiece("%s", "<?xml version='1.0' encoding='UTF-8'?>\n<Sequence>\n  <Dataset>\n");
    }
    // The values are quoted, so the file is well-formed XML.
    if (m_File != nullptr)
        writePiece("    <Data x='%f' y='%f' z='%f' timestamp='%lld'/>\n", static_cast<double>(sample.values[0]),
                   static_cast<double>(sample.values[1]), static_cast<double>(sample.values[2]),
                   static_cast<long long>(sample.timestamp));
    noteWritten(sample.frame);
    KitLockGuard<KitMutex> guard(m_Queue.mutex());
    m_Queue.advanceRead();
    return true;
}

void SensorRecording::finish()
{
    if (m_File != nullptr)
    {
        writePiece("%s", "  </Dataset>\n</Sequence>\n");
        PLFileClose(m_File);
        m_File = nullptr;
    }
    KitLockGuard<KitMutex> guard(m_Queue.mutex());
    m_Queue.reset();
}
}
