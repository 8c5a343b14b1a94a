#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Platform/Folders.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "Tracking/Services/AnalyticsConfig.h"
#include "Tracking/Services/Diagnostics.h"

namespace orvex::test
{
// Diagnostics running as the kit's start-up runs them (applyConfig, then
// loadCatalogue). With a folder of its own, the kit's data folder is a
// temporary folder of the session's for its length (programs without test
// folders); otherwise the diagnostics files of the data folder in use (the
// test process's) are removed before and after. The default limits keep a
// test's records in one file and send nothing.
class DiagSession
{
public:
    static VRIX::AnalyticsConfig Roomy()
    {
        VRIX::AnalyticsConfig config;
        config.version = 1;
        config.maxLogSize = 1 << 30;
        config.minUploadSize = 1 << 30;
        config.maxUploadInterval = 1 << 30;
        return config;
    }

    explicit DiagSession(const VRIX::AnalyticsConfig& config = Roomy(), bool ownFolder = true, bool start = true)
        : m_OwnFolder(ownFolder)
    {
        const char* previous = GetCachesPath();
        m_PreviousCaches = previous != nullptr ? previous : "";
        if (m_OwnFolder)
        {
            char folder[] = "/tmp/vrix_diag_XXXXXX";
            if (mkdtemp(folder) != nullptr)
                m_Root = folder;
            SetCachesPath(m_Root.c_str());
        }
        else
            m_Root = m_PreviousCaches;
        PLCreateDataFolders();
        RemoveDiagFiles();
        if (start)
        {
            m_Started = VRIX::GetDiagRecorder().applyConfig(&config);
            m_Started = VRIX::GetDiagRecorder().loadCatalogue() && m_Started;
        }
    }
    ~DiagSession()
    {
        VRIX::GetDiagRecorder().stop();
        VRIX::DestroyDiagRecorder();
        if (!m_OwnFolder)
        {
            RemoveDiagFiles();
            return;
        }
        SetCachesPath(m_PreviousCaches.empty() ? nullptr : m_PreviousCaches.c_str());
        std::error_code ignored;
        if (!m_Root.empty())
            std::filesystem::remove_all(m_Root, ignored);
    }
    DiagSession(const DiagSession&) = delete;
    DiagSession& operator=(const DiagSession&) = delete;

    bool started() const { return m_Started; }
    // The kit's data folder, ending in '/'.
    std::string dataFolder() const { return m_Root + "/VRIX/"; }

    void RemoveDiagFiles() const
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dataFolder(), ignored))
            if (entry.path().filename().string().rfind("diag-", 0) == 0)
                std::filesystem::remove(entry.path(), ignored);
    }

private:
    bool m_OwnFolder;
    std::string m_PreviousCaches;
    std::string m_Root;
    bool m_Started = false;
};
}
