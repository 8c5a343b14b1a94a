/*
 * Allocates the line buffer without throwing and closes the file under both locks, line lock
 * first; close nulls the pointer, so the destructor's call after an owner's own close does
 * nothing.
 */
#include "Tracking/SLAMMapper/Backend/BackendKpiLog.h"

#include <new>

#include "Tracking/Base/KitStorage.h"

namespace VRIX
{
BackendKpiLog::BackendKpiLog(const KPISettings* settings)
    : m_Settings(settings), m_Line(new (std::nothrow) char[kLineBytes])
{
    if (m_Line != nullptr)
        m_Line[0] = '\0';
}

BackendKpiLog::~BackendKpiLog()
{
    close();
    delete[] m_Line;
}

void BackendKpiLog::close()
{
    KitLockGuard<KitMutex> line(m_LineLock);
    KitLockGuard<KitMutex> file(m_FileLock);
    if (m_File != nullptr)
        KitOutputFile::destroy(m_File);
    m_File = nullptr;
}

bool BackendKpiLog::isOpen()
{
    KitLockGuard<KitMutex> file(m_FileLock);
    return m_File != nullptr;
}
}
