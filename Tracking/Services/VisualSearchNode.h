#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/ImageTargets/CloudSupport/CloudSearchRecords.h"
#include "Tracking/ImageTargets/CloudSupport/CloudRecoClient.h"
#include "Tracking/Services/CloudReco.h"
#include "Tracking/Image/Graph/SceneEvaluator.h"
#include "Tracking/Services/VisualSearchQueryThread.h"

// The cloud-recognition node: the image tracker places it last in its chain
// and hands it to the target finder, which drives it through IVisualSearch.
// Its per-frame step judges the scene and sends still views as queries
// through its query thread and recognition client (CloudRecoClient), whose
// answers become its results and statuses; it keeps the state a recognition
// run reports (running, a request in flight, the received and the new
// results, the target cache and blacklist, the pending status and the
// scene's feature points). The recording stand-in the public finder drives
// without a chain is its CloudRecoRecorder. IVisionTracker names the camera
// whose frames it is to query.
namespace VRIX
{
struct RecoClientParameters;
class HttpConnectionProvider;
class NodeFactory;
class CloudRecoQuery;

// One entry of a feature-point list.
struct VisualSearchPoint
{
    int32_t x;
    int32_t y;
};

// The node's update codes beside the error statuses of a failed query (-3
// no network, -4 the query could not be sent, -5 the camera view stayed of
// poor quality, and the service's own).
enum VisualSearchUpdate : int32_t
{
    kVisualSearchResponded = 0,  // a response without new results
    kVisualSearchNothing = 1,    // no response since the last poll
    kVisualSearchResults = 2     // new results to read
};

class IVisualSearch : public Interface
{
    VRIX_TYPE(IVisualSearch, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    // The recognition operations, in their table order.
    // 0 once initialised with the parameters (a copy is kept): a client of
    // the name they give ("DEFAULT") configured with their address, time-out,
    // a 262,144-byte body limit and the keys, its ping answered or given up
    // after 10 s (its outcome does not count); -1 when the network reports
    // no connection; -2 without parameters, for another name, or when the
    // client's request token cannot be built.
    virtual int32_t init(const RecoClientParameters* parameters) = 0;
    // Recognition stopped; the parameters, the protocol handler, both
    // result lists, the cache, the result filter and the status dropped. True.
    virtual bool deinit() = 0;
    // Kept, and handed to the protocol handler.
    virtual void setKeys(const KitString& accessKey, const KitString& secretKey) = 0;
    // Clears the status and runs; false before init.
    virtual bool startRecognition() = 0;
    // Ends the request in flight and drops both result lists. True.
    virtual bool stopRecognition() = 0;
    virtual bool isRecognitionRunning() = 0;
    // The poll: a pending error's status; after a response 2 when it
    // brought results the filter keeps (they become the new results), else
    // 0; 1 when nothing came. The status is cleared.
    virtual int32_t updateResults() = 0;
    virtual int32_t resultCount() = 0;
    // The new result at the index (a new reference), null outside.
    virtual SmartPtr<ImageTargets::TargetSearchResult> result(int32_t index) = 0;
    // add: the target's filter entry set to the value; else removed.
    virtual void setResultFilter(const KitString& targetId, int32_t value, bool add) = 0;
    // The running query's settings value; nothing while no query runs.
    virtual void setQueryValue(int32_t value) = 0;
    // The frame's feature points (level-0 pixels) replace the list's; true
    // when there are any.
    virtual bool framePoints(KitVector<VisualSearchPoint>& out) = 0;
    // As IVisionTracker's camera name.
    virtual void setCameraName(const KitString& name) = 0;

    // Beyond the table.
    // Whether a query is in flight.
    virtual bool isRequesting() = 0;
    // The pixel format of the query images.
    virtual void setQueryPixelFormat(uint32_t format) = 0;
    // The recognition client behind the node, which the public finder drives.
    virtual CloudRecoRecorder* client() = 0;

protected:
    using Interface::Interface;
};

// The node's recognised targets (the last ten, in insertion order, one per
// target id) and its blacklist (by target id in byte order), with the
// snapshot of both that queries are sent with, rebuilt only after either
// changed. Its lock is a leaf, taken alone.
class CloudRecoTargetCache
{
public:
    static constexpr uint64_t kResults = 10;

    // add: the id's entry set to the timestamp; else removed.
    void setBlacklisted(const KitString& targetId, int32_t timestamp, bool add);
    // Whether the blacklist holds the result's id with a timestamp not below
    // the result's.
    bool hides(const ImageTargets::TargetSearchResult& result);
    // Replaces a cached result of the same id; the oldest goes past ten.
    void put(const SmartPtr<ImageTargets::TargetSearchResult>& result);
    SmartPtr<ImageTargets::TargetSearchResult> find(const KitString& targetId);
    SmartPtr<BlacklistSnapshot> snapshot();
    // Blacklist, snapshot and results.
    void clear();
    uint64_t size();

private:
    KitMutex m_Lock;
    bool m_Dirty = false;
    ImageTargets::ResultFilter m_Blacklist;
    SmartPtr<BlacklistSnapshot> m_Snapshot;
    ImageTargets::SearchResultList m_Results;
};

// Used from the application's thread (the interfaces) and the thread a
// response arrives on. Locks, in this order: the results lock (both result
// lists, the request in flight, the query periods, the response handling),
// then the status lock (running, the response and error flags, the status,
// the query value, the recognition client and the transport it is given);
// the text lock (the credentials, the camera's name and sizes, the query
// format, the feature points) and the target cache's lock are leaves. The
// client is deleted (its cancelAll waits for completions, which take the
// results lock) holding none of them.
class VisualSearch : public BaseNode
{
    VRIX_TYPE(VisualSearch, BaseNode)

public:
    // Results the cache keeps at most.
    static constexpr uint64_t kCachedResults = CloudRecoTargetCache::kResults;

    VisualSearch();
    ~VisualSearch() override;
    bool configure(const XmlElement*) override { return true; }
    // The per-frame step on the node's worker thread: the scene judged, and
    // a still scene's newest fitting camera image queried when the period
    // or a new scene allows and no query is out; a view of poor quality for
    // longer than the parameters' time-out becomes the status -5.
    void process() override;
    // The judgement the queries are paced by (tests set its clock before
    // the first frame).
    SceneEvaluator& sceneEvaluator() { return m_Scene; }

    CloudRecoRecorder& recognition() { return m_Client; }
    KitString cameraName();
    void setCameraName(const KitString& name);
    uint32_t queryFormat();
    void setQueryFormat(uint32_t format);
    void setCredentials(const KitString& userKey, const KitString& secretKey);
    bool hasCredentials();
    KitString userKey();
    KitString secretKey();
    bool isInitialised();
    bool isRunning();
    // The running query's settings value (0 until one is set).
    int32_t queryValue();
    // The size asked for through IVisionTracker ({-1, -1} until then).
    KitSize requestedSize();
    // The size the node's camera mode names before any other: fixed by the
    // first size asked for, or set here ({-1, -1} until then).
    void setInitialImageSize(int32_t width, int32_t height);
    KitSize initialImageSize();
    // The recognition client's name after an initialisation; empty without one.
    KitString protocolName();
    // The transport later recognition clients use (not owned; null: each
    // client makes its own default one).
    void setHttpClient(HttpConnectionProvider* client);
    // The recognition client made by init (null before and after deinit).
    CloudRecoClient* service();

    // The scene's feature points as getScenePoints answers them (the frame
    // step sets them from its judgement).
    void setScenePoints(const KitVector<VisualSearchPoint>& points);
    uint64_t cachedResultCount();
    CloudRecoTargetCache& targetCache() { return m_Targets; }

    // The client's report of a completed query (code and query, now the
    // node's), on the HTTP thread: code 0 turns the matches with target data
    // into results (received and cached), a first match without data but
    // with confidence into its cached result; another code becomes the
    // pending status (the service's texts logged).
    void handleResponse(int32_t code, CloudRecoQuery* query);
    // Where the client reports (the node's own listener).
    CloudRecoListener* responseListener();
    // The period between queries of a still scene, milliseconds.
    double queryPeriod();
    // A query of the image (of a still scene; new: the scene changed since
    // the last) handed to the query thread with the blacklist snapshot and
    // the next query number: false before init or while an image is
    // pending. The period is then the maximum after a new scene, else grows
    // by the increment.
    bool submitImage(AttributeImage* image, bool newScene);
    // Whether a query is still awaited; a query the thread could not send
    // ends it and becomes the status -4, reported once.
    bool awaitingAnswer();
    int32_t queryNumber();

private:
    // The adapters (Tracking/ImageTargets/CloudSupport/VisualSearchAdapters.cpp).
    class SearchFace;
    class VisionFace;
    class ResponseListener;
    static IVisualSearch* makeSearchFace(VisualSearch* node);
    static IVisionTracker* makeVisionFace(VisualSearch* node);
    int32_t init(const RecoClientParameters* parameters);
    void deinit();
    void setQueryValue(int32_t value);
    bool setRequestedSize(int32_t width, int32_t height);
    bool setCalibration(const CameraCalibration* calibration);
    bool imageFormats(KitVector<ImageFormatRecord>& out);
    bool startRecognition();
    void stopRecognition();
    bool isRequesting();
    int32_t update();
    int32_t resultCount();
    SmartPtr<ImageTargets::TargetSearchResult> result(int32_t index);
    // On the worker thread: the settings and restart other threads asked for.
    void applySceneSettings();
    // The newest camera image of the query settings' source and format not
    // older than the time, the one of the width nearest the parameters'.
    SmartPtr<AttributeImage> findQueryImage(int64_t earliestNanoseconds, int32_t imageSize);
    void setResultFilter(const KitString& targetId, int32_t value, bool add);
    void scenePoints(KitVector<VisualSearchPoint>& out);

    ResponseListener* m_Listener;
    IVisualSearch* m_Search;
    IVisionTracker* m_Vision;
    CloudRecoRecorder m_Client;
    KitMutex m_Lock;  // the text lock
    KitString m_Camera;
    KitString m_UserKey;
    KitString m_SecretKey;
    bool m_HasCredentials = false;
    uint32_t m_QueryFormat = 0x10001101;  // grey until told otherwise
    int32_t m_Requested[2] = {-1, -1};
    int32_t m_CameraSize[2] = {-1, -1};
    int32_t m_Initial[2] = {-1, -1};
    bool m_SizeAsked = false;
    KitVector<VisualSearchPoint> m_ScenePoints;

    KitMutex m_ResultsLock;
    ImageTargets::SearchResultList m_Received;
    ImageTargets::SearchResultList m_New;
    bool m_InFlight = false;
    double m_Period = 10000.0;  // the current query period (ms)
    double m_MaxPeriod = 100000.0;  // the parameters' (ms)
    double m_PeriodIncrement = 1.0;
    int32_t m_QueryNumber = 0;
    KitTimestamp m_LastQueryTime;
    VisualSearchQueryThread m_Thread;

    // The worker thread's alone; what other threads set for it waits under
    // the text lock until its next step.
    SceneEvaluator m_Scene{80};
    NodeGraph* m_SceneGraph = nullptr;
    bool m_SceneSettingsChanged = false;  // under the text lock
    bool m_SceneRestart = false;          // under the text lock

    KitMutex m_StatusLock;
    RecoClientParameters* m_Parameters = nullptr;  // owned: a copy of init's
    CloudRecoClient* m_Service = nullptr;  // owned, from init to deinit
    HttpConnectionProvider* m_HttpClient = nullptr;
    bool m_Initialised = false;
    bool m_Running = false;
    bool m_ResponseProcessed = false;
    bool m_ErrorPending = false;
    int32_t m_Status = 0;
    int32_t m_QueryValue = 0;  // the running query's

    CloudRecoTargetCache m_Targets;
};

NodeFactory* MakeVisualSearchNodeFactory();
}
