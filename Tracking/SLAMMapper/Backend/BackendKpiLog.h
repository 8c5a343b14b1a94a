#pragma once
// The mapper back end's key-performance-indicator log, owned by the SLAM
// mapper's core: it points at the KPI section of the group's configuration
// and holds a line buffer and a file, but nothing writes lines to it yet, so
// its file stays closed. Its owner closes it before letting it go.
//
// m_LineLock -> m_FileLock (the file is opened and closed under the file
// lock, inside the line lock); both are leaves otherwise.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"

namespace VRIX
{
class KitOutputFile;
struct KPISettings;

class BackendKpiLog : public KitRefCounted
{
public:
    static constexpr uint64_t kLineBytes = 4096;

    // settings: the configuration's KPI section (not owned; may be null).
    explicit BackendKpiLog(const KPISettings* settings);
    // Closes the file and frees the buffer.
    ~BackendKpiLog() override;
    BackendKpiLog(const BackendKpiLog&) = delete;
    BackendKpiLog& operator=(const BackendKpiLog&) = delete;

    // Nothing while no file is open.
    void close();
    bool isOpen();
    const KPISettings* settings() const { return m_Settings; }
    uint64_t lineCapacity() const { return m_Line != nullptr ? kLineBytes : 0; }

private:
    const KPISettings* m_Settings;
    KitMutex m_LineLock;  // guards m_Line
    KitMutex m_FileLock;  // guards m_File; inside m_LineLock
    char* m_Line;
    KitOutputFile* m_File = nullptr;
};
}
