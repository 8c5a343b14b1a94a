#pragma once
// What a worker thread did, millisecond by millisecond, in four bits each
// (13 waiting, else the busy code up to 14), written as one binary file:
// the name with its zero, the 32-bit little-endian size, the codes. One
// thread marks it (no lock); it does nothing until enabled.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class ActivityTimeline : public KitRefCounted
{
public:
    static constexpr uint8_t kWaiting = 13;
    static constexpr uint8_t kBusyMost = 14;

    // Clears a code buffer covering every millisecond up to the limit,
    // starts the clock now and enables marks; false (still disabled) for a
    // negative limit or a buffer that cannot be had.
    bool enable(const char* name, int32_t timeLimitSeconds);
    // Millisecond now - start, rounded; ignored when disabled or past the
    // limit.
    void mark(bool waiting);
    // The same at a given time with the busy code given (mark reads the
    // clock once and asks the processor's busy code).
    void markAt(KitTimestamp when, bool waiting, uint32_t busyCode);
    bool write(const StoragePath& path);
    // What its owners do when they go: written only when it recorded past
    // its first second and a path is given; true when the file was written
    // whole.
    bool save(const StoragePath& path);

    bool enabled() const { return m_Enabled; }
    int32_t longestTime() const { return m_LongestTime; }
    // The code of a millisecond (0 beyond the buffer).
    uint8_t codeAt(int32_t millisecond) const;
    KitTimestamp startTime() const { return m_StartTime; }

private:
    KitVector<uint8_t> m_Codes;
    KitTimestamp m_StartTime;
    KitString m_Name;
    bool m_Enabled = false;
    int32_t m_TimeLimit = 0;
    int32_t m_LongestTime = 0;
};
}
