#include "Tracking/Services/RemoteConfig.h"

namespace VRIX
{
namespace
{
RemoteConfigClient* g_Client = nullptr;
}

RemoteConfigClient& RemoteConfigClient::instance()
{
    if (g_Client == nullptr)
        g_Client = new RemoteConfigClient();
    return *g_Client;
}

void RemoteConfigClient::destroy()
{
    delete g_Client;
    g_Client = nullptr;
}

bool RemoteConfigClient::exists()
{
    return g_Client != nullptr;
}

RemoteConfigClient::RemoteConfigClient() = default;

bool RemoteConfigClient::fetch(SmartPtr<DeviceProfile>& profile, AnalyticsConfig& analytics, bool refresh)
{
    ++m_Fetches;
    if (refresh)
        ++m_Refreshes;
    profile = answers.profile ? answers.profile : SmartPtr<DeviceProfile>(new DeviceProfile());
    analytics = answers.analytics;
    return answers.profile && answers.fromDocument;
}

void RemoteConfigClient::cancelRequests()
{
    ++m_Cancels;
}

void RemoteConfigClient::shutdown()
{
    cancelRequests();
}
}
