#include "Tracking/Services/CloudReco.h"

namespace VRIX
{
bool CloudRecoRecorder::init(const char* accessKey, const char* secretKey)
{
    note("init");
    if (accessKey == nullptr || secretKey == nullptr || !answers.init)
        return false;
    m_HasKeys = true;
    m_Initialised = true;
    return true;
}

int32_t CloudRecoRecorder::getInitState()
{
    note("getInitState");
    return m_Initialised ? answers.initState : 0;
}

int32_t CloudRecoRecorder::waitForInit()
{
    note("waitForInit");
    return m_Initialised ? answers.initState : 0;
}

bool CloudRecoRecorder::deinit()
{
    note("deinit");
    m_Initialised = false;
    m_Requesting = false;
    m_HasKeys = false;
    m_Results.clear();
    return true;
}

bool CloudRecoRecorder::startRecognition()
{
    note("startRecognition");
    if (!m_Initialised || !answers.startRecognition)
        return false;
    m_Requesting = true;
    return true;
}

bool CloudRecoRecorder::stop()
{
    note("stop");
    if (!answers.stop)
        return false;
    m_Requesting = false;
    return true;
}

int32_t CloudRecoRecorder::setCloudTargetActive(const KitString& uniqueTargetId, int32_t number, bool active)
{
    note("setCloudTargetActive");
    if (!m_Initialised)
        return 0;
    m_CloudTargetCalls.pushBack(CloudTargetCall{uniqueTargetId, number, active});
    return answers.setCloudTargetActive;
}

int32_t CloudRecoRecorder::update()
{
    note("update");
    m_Results = answers.results;
    return answers.updateStatus;
}

const CloudRecoResult* CloudRecoRecorder::result(int32_t index) const
{
    return index >= 0 && index < resultCount() ? &m_Results[static_cast<uint64_t>(index)] : nullptr;
}

void CloudRecoRecorder::setConfigurationProvider(void* provider)
{
    note("setConfigurationProvider");
    m_Provider = provider;
}

void CloudRecoRecorder::setUIScanlineColor(float r, float g, float b)
{
    note("setUIScanlineColor");
    m_ScanlineColor[0] = r;
    m_ScanlineColor[1] = g;
    m_ScanlineColor[2] = b;
}

void CloudRecoRecorder::setUIPointColor(float r, float g, float b)
{
    note("setUIPointColor");
    m_PointColor[0] = r;
    m_PointColor[1] = g;
    m_PointColor[2] = b;
}
}
