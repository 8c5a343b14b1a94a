#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Services/CloudReco.h"

// The cloud-recognition node: the image tracker places it last in its chain
// and hands it to the target finder, which drives it through IVisualSearch.
// Its recognition client is still the stand-in that talks to nothing
// outside; requests, protocol and query images join the node in place.
// IVisionTracker names the camera whose frames it is to query.
namespace VRIX
{
class CloudRecoConfig;
class NodeFactory;

// One entry of a feature-point list.
struct VisualSearchPoint
{
    int32_t x;
    int32_t y;
};

class IVisualSearch : public Interface
{
    VRIX_TYPE(IVisualSearch, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    // 2 once the client runs with the credentials set; -2 without a
    // configuration, -1 when the client refuses.
    virtual int32_t init(const CloudRecoConfig* config) = 0;
    virtual bool deinit() = 0;
    virtual void setCredentials(const KitString& userKey, const KitString& secretKey) = 0;
    virtual bool startRequests() = 0;
    virtual bool stopRequests() = 0;
    virtual bool isRequesting() = 0;
    // The client's status (2: results available).
    virtual int32_t update() = 0;
    virtual int32_t resultCount() = 0;
    // Null outside 0..count-1; valid until the next update.
    virtual const CloudRecoResult* result(int32_t index) = 0;
    virtual int32_t setTargetActive(const KitString& uniqueTargetId, int32_t number, bool active) = 0;
    virtual void setQueryFormat(uint32_t format) = 0;
    // The first entries of the list of the kind (2: the points the scan
    // shows), at most capacity; the number copied. The stand-in has none.
    virtual int32_t featurePoints(VisualSearchPoint* out, int32_t capacity, int32_t kind) = 0;
    // The recognition client behind the node, which the public finder drives.
    virtual CloudRecoClient* client() = 0;

protected:
    using Interface::Interface;
};

// The client, the credentials, the camera's name and the query format are
// used from the application's thread; the lock (a leaf) keeps the texts and
// the format whole for a reader on another.
class VisualSearch : public BaseNode
{
    VRIX_TYPE(VisualSearch, BaseNode)

public:
    VisualSearch();
    ~VisualSearch() override;
    bool configure(const XmlElement*) override { return true; }
    // Nothing to query yet.
    void process() override { markSeen(); }

    CloudRecoClient& recognition() { return m_Client; }
    KitString cameraName();
    void setCameraName(const KitString& name);
    uint32_t queryFormat();
    void setQueryFormat(uint32_t format);
    void setCredentials(const KitString& userKey, const KitString& secretKey);
    bool hasCredentials();
    KitString userKey();
    KitString secretKey();

private:
    class SearchFace;
    class VisionFace;
    SearchFace* m_Search;
    VisionFace* m_Vision;
    CloudRecoClient m_Client;
    KitMutex m_Lock;
    KitString m_Camera;
    KitString m_UserKey;
    KitString m_SecretKey;
    bool m_HasCredentials = false;
    uint32_t m_QueryFormat = 0x10001101;  // grey until told otherwise
};

NodeFactory* MakeVisualSearchNodeFactory();
}
