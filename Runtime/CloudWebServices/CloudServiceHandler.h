#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/CloudWebServices/CloudJobScheduler.h"
#include "Runtime/CloudWebServices/CloudWebServicesManager.h"
#include "Runtime/CloudWebServices/DataDispatcher.h"
#include "Runtime/Mono/ScriptingTypes.h"

class BlockingWebRequest;

// One cloud service connection: its configuration, the two worker queues,
// the event block queue with its dispatcher, the web worker they share and
// the web requests whose results go back to scripts on the main thread in
// a later frame. Three threads touch it: the main thread (frame update,
// release, script calls), the disk worker and the web worker; a pending
// request is handed over through its done flag alone.
class CloudServiceHandlerBehaviour : public Behaviour,
                                     public OrvexEngine::CloudWebService::IWebRequestJobListener,
                                     public ICloudServiceHandler
{
    REGISTER_DERIVED_CLASS(CloudServiceHandlerBehaviour, Behaviour, 302)
    DECLARE_OBJECT_SERIALIZE()
public:
    CloudServiceHandlerBehaviour(MemLabelId label, ObjectCreationMode mode);
    ~CloudServiceHandlerBehaviour() override;

    void CleanupBeforeDelete() override;
    void Reset() override {}
    void AddToManager() override {}
    void RemoveFromManager() override {}

    // What the handler is started with.
    struct Settings
    {
        int32_t key = 0;
        std::string postURL;
        // Blocks being filled and left by earlier runs.
        std::string archiveFolder;
        // Fetched documents are written here.
        std::string cacheFolder;
        std::string header;
        uint32_t eventsPerPost = 1;
        int32_t flushInterval = 0;
        std::vector<uint32_t> retryDelays;
    };
    // Registers the handler under its key, starts the queues and the
    // workers, and sends the blocks a run left on disk; false when running.
    bool Initialize(const Settings& settings);
    // Fetches url into fileName under the cache folder ("If-None-Match" sent
    // when etag is not empty); the script target's method (string, string,
    // bool, int) hears (fileName, secondResult, whether it was written,
    // status) in a later frame through the scripting bridge. A null target
    // or empty method: nobody is told.
    bool QueueRequest(const std::string& url, const std::string& fileName, const std::string& secondResult,
                      const std::string& etag, ScriptingObjectPtr scriptTarget, const std::string& scriptMethod);
    // Appends a JSON value to the current block.
    bool AddEvent(const std::string& text, uint32_t flags);

    bool Release() override;
    bool HandlerFrameUpdate() override;
    // A handler request ended (web worker's thread).
    void RequestFinished(OrvexEngine::CloudWebService::WebRequestJob& request) override;

    bool IsInitialized() const { return m_Initialized.load(); }
    size_t GetPendingCount() const { return m_Pending.size(); }
    OrvexEngine::CloudWebService::DataDispatcher& GetDispatcher() { return m_Dispatcher; }
    OrvexEngine::CloudWebService::EventBlockQueue& GetBlockQueue() { return m_BlockQueue; }

private:
    void CompletePendingRequests();

    int32_t m_Key = 0;
    std::string m_Strings[5];
    OrvexEngine::CloudWebService::DispatchConfiguration m_Configuration;
    CloudJobScheduler m_Scheduler;
    OrvexEngine::CloudWebService::EventBlockQueue m_BlockQueue;
    OrvexEngine::CloudWebService::DataDispatcher m_Dispatcher;
    OrvexEngine::CloudWebService::WebRequestWorker m_Worker;
    std::map<std::string, std::string> m_StringMap;
    std::unique_ptr<BlockingWebRequest> m_Platform;
    std::atomic<bool> m_Initialized{false};
    std::list<std::unique_ptr<OrvexEngine::CloudWebService::WebRequestJob>> m_Pending;
};

// Puts the handler's class in place of its placeholder; before the engine
// registers its classes.
void RegisterCloudWebServicesClasses();
