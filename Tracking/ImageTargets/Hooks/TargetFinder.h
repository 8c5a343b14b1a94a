#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/NodeRequest.h"
#include "Tracking/Services/CloudReco.h"

namespace VRIX
{
class INode;
class IVisualSearch;
class RecoConfigSource;
struct RecoClientParameters;
struct VisualSearchPoint;
}

// The image tracker's control object for cloud recognition: it holds the
// cloud-recognition node's lease under the tracker's client and the camera
// it serves, initialises the node on a worker thread with the application's
// credentials and the "DEFAULT" recognition configuration, starts and stops
// its requests, turns its results into handles and lets a cloud target's
// activation reach the node. The tracker makes one, attaches it when its
// chain is built or the camera changes, hands it every camera record and
// deinitialises it with itself. Nothing is logged: the credentials go to
// the node and nowhere else.
//
// Threads: the initialisation runs on the finder's worker; everything else
// on the caller's (the application's) thread. The worker works on what
// startInit handed it (credentials, configuration) and on the lease and
// camera taken under the lock when it starts. The lock (a leaf before the
// node's and the lease's own locks) guards the lease, the camera, the
// camera record with its pending flag and the configuration; initState and
// initDone are atomics read without it.
namespace VRIX::ImageTargets
{
class CloudTrackableSource;
class TargetSearchResult;
class ScanLineVisualiser;
class TargetFinder;

// What the finder's query images are made from: the size the recognition
// node works at and its pixel format (0x10001100: the camera's own).
struct FinderCameraRecord
{
    int32_t recognitionSize[2] = {0, 0};
    uint32_t recognitionFormat = 0x10001100;
};

// One current search result: the node's result (held) and a cloud-result
// source made for it and the finder.
class SearchResultHandle
{
public:
    SearchResultHandle(TargetSearchResult* result, TargetFinder* finder);
    virtual ~SearchResultHandle();
    SearchResultHandle(const SearchResultHandle&) = delete;
    SearchResultHandle& operator=(const SearchResultHandle&) = delete;

    virtual const char* getTargetName() const;
    virtual const char* getUniqueTargetId() const;
    virtual float getTargetSize() const;
    virtual const CloudTrackableSource* getTrackableSource() const { return m_Source; }
    virtual int32_t getTrackingRating() const;
    virtual const char* getMetaData() const;
    const TargetSearchResult* result() const { return m_Result.get(); }

private:
    SmartPtr<TargetSearchResult> m_Result;
    CloudTrackableSource* m_Source;  // owned
};

class TargetFinder : public CloudTargetActivation
{
public:
    // Init states as getInitState answers them.
    static constexpr int32_t kNotStarted = 0;
    static constexpr int32_t kInitRunning = 1;
    static constexpr int32_t kInitSucceeded = 2;
    static constexpr int32_t kInitNoNetwork = -1;  // the node's initialisation answered -1
    static constexpr int32_t kInitFailed = -2;

    TargetFinder();
    ~TargetFinder() override;
    TargetFinder(const TargetFinder&) = delete;
    TargetFinder& operator=(const TargetFinder&) = delete;

    // 1 and nothing else while the worker runs. Otherwise the two texts
    // (null: empty) and the configuration source's "DEFAULT" record are
    // handed to a new run of the worker: 1 when it started, else 0.
    virtual int32_t startInit(const char* userKey, const char* secretKey);
    // 1 while the worker runs, else the last run's state.
    virtual int32_t getInitState();
    virtual void waitUntilInitFinished();
    // Joins the worker, stops recognition, deinitialises the node and
    // disables it for the client (when attached), then forgets the
    // configuration. False, with nothing changed after the stop, when the
    // node refuses its deinitialisation.
    virtual bool deinit();
    // False unless initialised, attached and the node offers IVisualSearch;
    // the node asked to request, then the lease started for the client.
    virtual bool startRecognition();
    // False unless initialised; true at once when not recognising. The
    // lease stopped, then the node; a node that refuses gets the lease back.
    virtual bool stop();
    // Not owned. Asked by the next startInit.
    virtual void setConfigSource(RecoConfigSource* source);
    // When initialised: the visualiser's colours.
    virtual void setUIScanlineColor(float r, float g, float b);
    virtual void setUIPointColor(float r, float g, float b);
    virtual bool isRequesting();
    // The current handles deleted; the node's update code, and with 2 a
    // handle per result the node holds now. 0 unless initialised, attached
    // and the node offers IVisualSearch.
    virtual int32_t updateSearchResults();
    virtual int32_t getResultCount();
    // Null outside 0..count-1.
    virtual SearchResultHandle* getResult(int32_t index);
    // When initialised: the node's first min(its list, capacity) points
    // copied out; their number. 0 otherwise or for a null array.
    virtual int32_t getFeaturePoints(VisualSearchPoint* out, int32_t capacity);

    // False when the camera node or the lease is missing (nothing kept);
    // else both are kept with the client, and the node is stopped for the
    // client: it runs only while recognition does.
    bool attach(INode* camera, NodeHandle* searchLease, uint32_t client);
    // The lease and the camera forgotten (the tracker left its chain).
    void detach();
    // Kept (a copy; null forgets it). Once initialised the node's input is
    // configured from it at once; until then it waits, marked pending.
    void setCameraRecord(const FinderCameraRecord* record);
    // When initialised: the node's target activation (its blacklist, keyed
    // by the number as the target's version); 1. 0 otherwise.
    int32_t setCloudTargetActive(const KitString& uniqueTargetId, int32_t number, bool active) override;

    ScanLineVisualiser& visualiser() { return *m_Visualiser; }
    bool isRecognizing() const { return m_Recognizing.load(std::memory_order_acquire); }
    INode* cameraNode();
    NodeHandle* searchLease();
    uint32_t client();
    bool isAttached();
    // Null when no record was given (or the last one was null).
    const FinderCameraRecord* cameraRecord();
    bool cameraRecordPending();
    bool initDone() const { return m_InitDone.load(std::memory_order_acquire); }

private:
    class Worker : public KitThread
    {
    public:
        explicit Worker(TargetFinder& owner) : m_Owner(owner) {}
        void run() override { m_Owner.runWorker(); }

    private:
        TargetFinder& m_Owner;
    };
    using ThreadHook = int (*)();

    void runWorker();
    int32_t initialise();
    // Under the lock, with a configuration.
    void configureInput();
    IVisualSearch* searchFace();
    void clearResults();

    // Lock order: the tracker registry's lock (the render hooks run under it)
    // before this one, and this one before the node's and the lease's locks.
    KitMutex m_Lock;
    RecoConfigSource* m_ConfigSource = nullptr;
    SmartPtr<NodeHandle> m_SearchLease;
    uint32_t m_Client = NodeHandleManager::kNoClient;
    SmartPtr<INode> m_Camera;
    KitVector<SearchResultHandle*> m_Results;  // owned
    RecoClientParameters* m_Config = nullptr;      // owned
    FinderCameraRecord m_Record;
    bool m_HasRecord = false;
    bool m_RecordPending = false;
    Worker m_Worker{*this};
    ThreadHook m_AttachHook = nullptr;
    ThreadHook m_DetachHook = nullptr;
    std::atomic<int32_t> m_InitState{kNotStarted};
    std::atomic<bool> m_InitDone{false};
    ScanLineVisualiser* m_Visualiser;  // owned
    std::atomic<bool> m_Recognizing{false};
    KitString m_UserKey;
    KitString m_SecretKey;
};
}
