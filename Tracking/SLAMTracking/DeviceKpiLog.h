#pragma once
// Key performance indicators of the device kind: each record is a kind and
// two values, stamped with the time since the kit was loaded, written to the
// device KPI file and/or the console under "SLAM_KPI_DEVICE" as the KPI
// settings' outputs say. Nothing happens while the settings disable KPI
// logging; the file is opened (truncated) by the first record that goes to
// it, so a log that never receives a record never makes a file.
//
// The open lock guards only the lazy open: formatting into the line buffer
// and the write are unguarded, so records come from one thread at a time.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"

namespace VRIX
{
class KitOutputFile;
struct KPISettings;

struct DeviceKpiRecord
{
    int32_t kind = 0;
    float value1 = 0.0f;
    float value2 = 0.0f;
};

class DeviceKpiLog : public KitRefCounted
{
public:
    static constexpr int32_t kLineCapacity = 2048;

    // The settings are the group's (not owned; they outlive the log).
    explicit DeviceKpiLog(const KPISettings& settings);
    // Closes the file.
    ~DeviceKpiLog() override;

    // One line "mm:ss.mmm,kind,value1,value2\n" at the time since load.
    virtual void log(const DeviceKpiRecord& record);
    // The same at a given number of seconds since load.
    void logAt(double secondsSinceLoad, const DeviceKpiRecord& record);
    // Opens the device file when none is open (false while disabled or when
    // it cannot be created); true when one is open afterwards.
    bool openFile();
    // Closes the file; the next record opens (and truncates) it again.
    void close();
    bool isOpen() const;
    // The last line formatted (empty before the first).
    const char* lastLine() const { return m_Line; }

private:
    const KPISettings& m_Settings;
    mutable KitMutex m_OpenLock;  // a leaf; guards m_File
    char* m_Line;                 // kLineCapacity bytes
    KitOutputFile* m_File = nullptr;
};
}
