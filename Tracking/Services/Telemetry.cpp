#include "Tracking/Services/Telemetry.h"

#include "Tracking/Services/Diagnostics.h"
#include "Tracking/Services/RemoteConfig.h"

namespace VRIX
{
namespace
{
TelemetryService* g_Telemetry = nullptr;  // application thread only
}

TelemetryService& TelemetryService::instance()
{
    if (g_Telemetry == nullptr)
        g_Telemetry = new TelemetryService();
    return *g_Telemetry;
}

bool TelemetryService::exists()
{
    return g_Telemetry != nullptr;
}

void TelemetryService::destroy()
{
    if (g_Telemetry == nullptr)
        return;
    g_Telemetry->stop();
    delete g_Telemetry;
    g_Telemetry = nullptr;
}

bool TelemetryService::setConfiguration(const AnalyticsConfig& config)
{
    m_Enabled = config.present != 0;
    return true;
}

bool TelemetryService::start()
{
    if (!m_Enabled)
        return false;
    if (m_Running)
        return true;
    DiagRecorder& recorder = GetDiagRecorder();
    recorder.setActive(true);
    recordDiagStartEvent();
    m_Running = true;
    return true;
}

void TelemetryService::pause()
{
    if (!m_Running)
        return;
    DiagRecorder& recorder = GetDiagRecorder();
    recorder.flush();
    recorder.setActive(false);
    m_Running = false;
}

void TelemetryService::stop()
{
    pause();
}
}
