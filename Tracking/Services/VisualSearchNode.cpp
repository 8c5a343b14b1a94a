#include "Tracking/Services/VisualSearchNode.h"

#include "Tracking/Graph/NodeGraph.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(IVisualSearch, "IVisualSearch")
VRIX_DEFINE_TYPE(VisualSearch, "VisualSearch")

class VisualSearch::SearchFace final : public IVisualSearch
{
public:
    explicit SearchFace(VisualSearch* node) : IVisualSearch(node, node->interfaces()), m_Node(*node) {}
    int32_t init(const CloudRecoConfig* config) override
    {
        if (config == nullptr)
            return -2;
        const KitString user = m_Node.userKey();
        const KitString secret = m_Node.secretKey();
        return m_Node.hasCredentials() && m_Node.m_Client.init(user.c_str(), secret.c_str()) ? 2 : -1;
    }
    bool deinit() override { return m_Node.m_Client.deinit(); }
    void setCredentials(const KitString& userKey, const KitString& secretKey) override
    {
        m_Node.setCredentials(userKey, secretKey);
    }
    bool startRequests() override { return m_Node.m_Client.startRecognition(); }
    bool stopRequests() override { return m_Node.m_Client.stop(); }
    bool isRequesting() override { return m_Node.m_Client.isRequesting(); }
    int32_t update() override { return m_Node.m_Client.update(); }
    int32_t resultCount() override { return m_Node.m_Client.resultCount(); }
    const CloudRecoResult* result(int32_t index) override { return m_Node.m_Client.result(index); }
    int32_t setTargetActive(const KitString& uniqueTargetId, int32_t number, bool active) override
    {
        return m_Node.m_Client.setCloudTargetActive(uniqueTargetId, number, active);
    }
    void setQueryFormat(uint32_t format) override { m_Node.setQueryFormat(format); }
    int32_t featurePoints(VisualSearchPoint*, int32_t, int32_t) override { return 0; }
    CloudRecoClient* client() override { return &m_Node.m_Client; }

private:
    VisualSearch& m_Node;
};

class VisualSearch::VisionFace final : public IVisionTracker
{
public:
    explicit VisionFace(VisualSearch* node) : IVisionTracker(node, node->interfaces()), m_Node(*node) {}
    void setCameraName(const KitString& name) override { m_Node.setCameraName(name); }
    KitString getCameraName() override { return m_Node.cameraName(); }
    // No query images yet: nothing to calibrate, size or ask the camera for.
    bool setCalibration(const CameraCalibration*) override { return true; }
    bool setImageSize(int32_t, int32_t) override { return true; }
    bool getImageFormats(KitVector<ImageFormatRecord>& out) override
    {
        out.clear();
        return true;
    }

private:
    VisualSearch& m_Node;
};

VisualSearch::VisualSearch()
    : BaseNode(1, 1, "VisualSearch"), m_Search(new SearchFace(this)), m_Vision(new VisionFace(this))
{
    registerInterface(IVisualSearch::interfaceName(), IVisualSearch::typeId(), m_Search);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_Vision);
}

VisualSearch::~VisualSearch()
{
    delete m_Search;
    delete m_Vision;
}

KitString VisualSearch::cameraName()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Camera;
}

void VisualSearch::setCameraName(const KitString& name)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Camera = name;
}

uint32_t VisualSearch::queryFormat()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_QueryFormat;
}

void VisualSearch::setQueryFormat(uint32_t format)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_QueryFormat = format;
}

void VisualSearch::setCredentials(const KitString& userKey, const KitString& secretKey)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_UserKey = userKey;
    m_SecretKey = secretKey;
    m_HasCredentials = true;
}

bool VisualSearch::hasCredentials()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_HasCredentials;
}

KitString VisualSearch::userKey()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_UserKey;
}

KitString VisualSearch::secretKey()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_SecretKey;
}

NodeFactory* MakeVisualSearchNodeFactory()
{
    return new TypedNodeFactory<VisualSearch>("VisualSearch");
}
}
