#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"

// The telemetry service as the kit's lifecycle drives it: the analytics
// configuration that enables it, and running,
// pausing and stopping the diagnostics recorder it records through. The
// upload and the log storage join it in place.
namespace VRIX
{
struct AnalyticsConfig;

// Made on first use, deleted at the kit's deinit. Application thread only;
// the recorder it switches is shared with every recording thread through
// its atomic flag.
class TelemetryService
{
public:
    static TelemetryService& instance();
    static bool exists();
    // Stops the service when it runs, then deletes it.
    static void destroy();


    // Takes the configuration: the service is enabled when the
    // configuration is present. True when it took one.
    bool setConfiguration(const AnalyticsConfig& config);
    bool isEnabled() const { return m_Enabled; }
    // Enabled: the recorder records, from a fresh file. False when disabled.
    bool start();
    bool isRunning() const { return m_Running; }
    // The recorder hands over what it holds and stops recording; start
    // resumes.
    void pause();
    void stop();

private:
    TelemetryService() = default;

    bool m_Enabled = false;
    bool m_Running = false;
};
}
