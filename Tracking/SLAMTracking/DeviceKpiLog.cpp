/*
 * Formats one text line per record and sends it to the file, the console or both. The log call
 * supplies the time and hands over to logAt, which fills the shared line buffer, has openFile
 * create the file if needed, and then writes. After close the next record bound for the file
 * creates it anew.
 */
#include "Tracking/SLAMTracking/DeviceKpiLog.h"

#include <cstdio>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/SLAMTracking/FrontEnd/FrontEndKPILogger.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
DeviceKpiLog::DeviceKpiLog(const KPISettings& settings) : m_Settings(settings), m_Line(new char[kLineCapacity])
{
    m_Line[0] = '\0';
}

DeviceKpiLog::~DeviceKpiLog()
{
    close();
    delete[] m_Line;
}

void DeviceKpiLog::log(const DeviceKpiRecord& record)
{
    // Tested here as well as in logAt, so a disabled log does not read the clock.
    if (m_Settings.enabled == 0)
        return;
    logAt(KitTimestamp::now().secondsSinceLoad(), record);
}

void DeviceKpiLog::logAt(double secondsSinceLoad, const DeviceKpiRecord& record)
{
    if (m_Settings.enabled == 0)
        return;
    char stamp[32];
    FrontEndKPILogger::formatTimeStamp(secondsSinceLoad, stamp);
    // Kind 3 with values 1.5 and 2 gives the stamp, then ",3,1.500000,2.000000". The text is cut
    // at the capacity and still terminated, so strlen below stays in bounds.
    std::snprintf(m_Line, kLineCapacity, "%s,%d,%f,%f\n", stamp, record.kind, static_cast<double>(record.value1),
                  static_cast<double>(record.value2));
    if ((m_Settings.outputBits & KPISettings::kToFiles) != 0)
    {
        // A record the file cannot take goes nowhere, the console included.
        if (!openFile())
            return;
        m_File->write(m_Line, std::strlen(m_Line));
    }
    if ((m_Settings.outputBits & KPISettings::kToConsole) != 0)
        PLLog(kPLLogInfo, "SLAM_KPI_DEVICE", "%s", m_Line);
}

bool DeviceKpiLog::openFile()
{
    if (m_Settings.enabled == 0)
        return false;
    KitLockGuard<KitMutex> guard(m_OpenLock);
    if (m_File == nullptr)
        m_File = StorageManager::instance().createFile(m_Settings.deviceFile, 2);
    return m_File != nullptr;
}

void DeviceKpiLog::close()
{
    KitLockGuard<KitMutex> guard(m_OpenLock);
    if (m_File != nullptr)
        KitOutputFile::destroy(m_File);
    // Without this, isOpen would answer true and openFile would keep the destroyed file.
    m_File = nullptr;
}

bool DeviceKpiLog::isOpen() const
{
    KitLockGuard<KitMutex> guard(m_OpenLock);
    return m_File != nullptr;
}
}
