#include "Tracking/Graph/RecordingWorker.h"

#include "Tracking/Base/KitTime.h"

namespace VRIX
{
RecordingWorker::RecordingWorker() : KitThread(0), m_BaseFolder("/sdcard/Recording/", kStorageFull) {}

RecordingWorker::~RecordingWorker()
{
    setActive(false, false);
    waitFinished();
}

bool RecordingWorker::setActive(bool on, bool noSuffix)
{
    if (!on)
    {
        if (isActive())
        {
            requestStop();
            wake();
            m_Active.store(false, std::memory_order_release);
        }
        return true;
    }
    if (isActive())
        return true;
    // The writer of the previous recording gives its folder and file back first.
    waitFinished();
    KitString folder = m_BaseFolder.path();
    if (!noSuffix)
    {
        KitString suffix;
        suffix.format("_%u/", static_cast<uint32_t>(GetEpochMilliseconds()));
        folder.append(suffix);
    }
    else if (folder.empty() || folder.c_str()[folder.length() - 1] != '/')
        folder.append("/", 1);
    m_WorkingFolder = StoragePath(folder, m_BaseFolder.getStorageType());
    StorageManager::instance().makeDirectory(m_WorkingFolder);
    m_LastWritten.store(0, std::memory_order_release);
    m_CurrentFrame.store(0, std::memory_order_release);
    // Begun before the writer and the producers see the recording active: the
    // writer reads the working folder that onBegin may extend.
    onBegin();
    m_Active.store(true, std::memory_order_release);
    wake();
    if (!start())
    {
        m_Active.store(false, std::memory_order_release);
        return false;
    }
    wake();
    return true;
}

void RecordingWorker::waitFinished()
{
    join();
}

void RecordingWorker::run()
{
    // A full queue is written out even after the stop request.
    for (;;)
    {
        if (writeNext())
            continue;
        if (isStopRequested())
            break;
        if (isActive())
            m_WakeUp.wait();
    }
    finish();
}
}
