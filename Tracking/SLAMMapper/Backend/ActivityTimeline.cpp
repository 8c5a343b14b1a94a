/*
 * Keeps one four-bit code per millisecond, two to a byte, in a buffer whose size is fixed when
 * recording is enabled. mark reads the clock and hands over to markAt, which turns the time into a
 * millisecond index and replaces that half byte; codeAt reads it back with the same split, even
 * milliseconds in the low half and odd ones in the high half. Nothing is stored before enable
 * succeeds. save is a gate in front of write, which can also be called directly.
 */
#include "Tracking/SLAMMapper/Backend/ActivityTimeline.h"

#include <cstring>

#include "Tracking/SLAMMap/ScaleLevels.h"

namespace VRIX
{
bool ActivityTimeline::enable(const char* name, int32_t timeLimitSeconds)
{
    if (timeLimitSeconds < 0)
        return false;
    // Two codes per byte make 500 bytes a second, and the extra byte holds the limit's own
    // millisecond: 2 seconds give 1001 bytes, and millisecond 2000 lands in byte 1000.
    const uint64_t size = uint64_t(timeLimitSeconds) * 500 + 1;
    KitVector<uint8_t> codes;
    if (!codes.resize(size))
        return false;
    // Swapped in only once the allocation has succeeded, so a refused call leaves an earlier
    // recording and its clock untouched.
    m_Codes.swap(codes);
    m_Name = KitString(name != nullptr ? name : "");
    m_TimeLimit = timeLimitSeconds;
    m_LongestTime = 0;
    m_StartTime = KitTimestamp::now();
    m_Enabled = true;
    return true;
}

void ActivityTimeline::mark(bool waiting)
{
    if (m_Enabled)
        markAt(KitTimestamp::now(), waiting, waiting ? 0u : static_cast<uint32_t>(ProcessorBusyCode()));
}

void ActivityTimeline::markAt(KitTimestamp when, bool waiting, uint32_t busyCode)
{
    if (!m_Enabled)
        return;
    const float elapsed = float(double(when.toNanoseconds() - m_StartTime.toNanoseconds()) * 1e-9);
    if (elapsed > float(m_TimeLimit) || elapsed < 0)
        return;
    const int32_t t = static_cast<int32_t>(elapsed * 1000.0f + 0.5f);
    const uint64_t at = uint64_t(t) / 2;
    // The limit's last millisecond may round past the buffer's end.
    if (at >= m_Codes.size())
        return;
    if (t > m_LongestTime)
        m_LongestTime = t;
    const uint32_t code = waiting ? kWaiting : busyCode > kBusyMost ? kBusyMost : busyCode;
    uint8_t& byte = m_Codes[at];
    // The other half byte is kept, and a later mark in the same millisecond replaces the earlier
    // one. Waiting at 7 ms puts 13 into the high half of byte 3.
    byte = (t & 1) != 0 ? uint8_t((byte & 0x0F) | (code << 4)) : uint8_t((byte & 0xF0) | code);
}

uint8_t ActivityTimeline::codeAt(int32_t millisecond) const
{
    if (millisecond < 0 || uint64_t(millisecond) / 2 >= m_Codes.size())
        return 0;
    const uint8_t byte = m_Codes[uint64_t(millisecond) / 2];
    return (millisecond & 1) != 0 ? uint8_t(byte >> 4) : uint8_t(byte & 0x0F);
}

bool ActivityTimeline::write(const StoragePath& path)
{
    KitOutputFile* file = StorageManager::instance().createFile(path, 2);
    if (file == nullptr)
        return false;
    const uint32_t size = static_cast<uint32_t>(m_Codes.size());
    // Shifts fix the byte order whatever the host's is: 1001 is written as E9 03 00 00.
    const uint8_t sizeBytes[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    const uint64_t nameBytes = m_Name.length() + 1;
    const bool ok = file->write(m_Name.c_str(), nameBytes) == nameBytes && file->write(sizeBytes, 4) == 4 &&
                    (m_Codes.empty() || file->write(m_Codes.data(), m_Codes.size()) == m_Codes.size());
    KitOutputFile::destroy(file);
    return ok;
}

bool ActivityTimeline::save(const StoragePath& path)
{
    // The integer division makes 999 ms count as 0 seconds, so 1000 is the first value that is
    // saved.
    if (m_LongestTime / 1000 <= 0 || path.path().empty())
        return false;
    return write(path);
}
}
