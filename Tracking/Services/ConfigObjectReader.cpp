#include "Tracking/Services/ConfigObjectReader.h"

namespace VRIX
{
int32_t ConfigObjectReader::prepare(uint32_t kind, uint32_t stage)
{
    if (m_Source == nullptr)
        return 1;
    return m_Source->loadDocuments(kind, stage, m_Documents);
}

bool ConfigObjectReader::hasNext() const
{
    return m_Source != nullptr && m_Factory != nullptr &&
           (m_NextDocument < m_Documents.size() || !m_Queue.empty());
}

bool ConfigObjectReader::next(ConfigObject& out)
{
    if (m_Queue.empty())
    {
        if (m_Source == nullptr || m_Factory == nullptr || m_NextDocument >= m_Documents.size())
            return false;
        // The document is the reader's to drop once read.
        const ConfigDocument document = std::move(m_Documents[m_NextDocument]);
        m_Documents[m_NextDocument++] = ConfigDocument();
        ConfigRecords records;
        if (!ProcessConfigDocument(*m_Factory, document, records))
            return false;
        for (const SmartPtr<DeviceProfile>& profile : records.profiles)
        {
            ConfigObject object;
            object.profile = profile;
            m_Queue.pushBack(object);
        }
        for (const AnalyticsConfig& analytics : records.analytics)
        {
            ConfigObject object;
            object.isAnalytics = true;
            object.analytics = analytics;
            m_Queue.pushBack(object);
        }
        for (const SmartPtr<CloudRecoConfig>& recognition : records.recognition)
        {
            ConfigObject object;
            object.recognition = recognition;
            m_Queue.pushBack(object);
        }
        if (m_Queue.empty())
            return false;
    }
    out = m_Queue.back();
    m_Queue.erase(m_Queue.size() - 1);
    return true;
}
}
