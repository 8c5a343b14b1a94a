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
    if (g_Client == nullptr)
        return;
    g_Client->shutdown();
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
    m_CloudRequestOutstanding = false;
}

void RemoteConfigClient::requestCloudDocument(const KitString& accessKey)
{
    if (m_CloudRequestOutstanding)
        return;
    CloudRequest request;
    request.accessKey = accessKey;
    request.version = answers.cloudDocument ? answers.cloudDocumentVersion : 0;
    request.parameter = answers.cloudDocument ? answers.cloudRequestParameter : 10000;
    if (m_CloudRequests.pushBack(request))
        m_CloudRequestOutstanding = true;
}

bool RemoteConfigClient::answerCloudRequest()
{
    if (!m_CloudRequestOutstanding)
        return false;
    m_CloudRequestOutstanding = false;
    if (answers.cloudAnswer)
        answers.cloudDocument = answers.cloudAnswer;
    return true;
}

CloudRecoConfigEntry CloudRecoConfigProvider::getConfiguration(const char* name)
{
    m_Client.requestCloudDocument(m_AccessKey);
    const CloudRecoConfig* document = m_Client.answers.cloudDocument.get();
    const CloudRecoConfigEntry* found = document != nullptr && name != nullptr ? document->entry(name) : nullptr;
    return found != nullptr ? *found : CloudRecoConfigEntry();
}

void RemoteConfigClient::shutdown()
{
    cancelRequests();
}
}
