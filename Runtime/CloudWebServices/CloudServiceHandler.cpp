#include "Runtime/CloudWebServices/CloudServiceHandler.h"

#include <atomic>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/CloudWebServices/BlockingWebRequest.h"
#include "Runtime/CloudWebServices/CloudInterfaces.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Utilities/PlatformUtilities.h"

using namespace OrvexEngine::CloudWebService;

IMPLEMENT_REGISTER_CLASS(CloudServiceHandlerBehaviour, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(CloudServiceHandlerBehaviour)

namespace
{
void FreeScriptTarget(WebRequestJob& request)
{
    if (request.scriptTarget != 0)
        ScriptingGCHandleFree(request.scriptTarget);
    request.scriptTarget = 0;
}

// Whether the method takes (string, string, bool, int): the arguments are
// passed by slot, so a method of another shape would read them as something
// else.
bool TakesRequestResult(ScriptingMethodPtr method)
{
    static const int kKinds[] = {mrt::kTypeString, mrt::kTypeString, mrt::kTypeBoolean, mrt::kTypeI4};
    if (method == nullptr || ScriptingMethodGetParamCount(method) != 4)
        return false;
    for (int i = 0; i < 4; ++i)
        if (ScriptingTypeGetKind(ScriptingMethodGetParamType(method, i)) != kKinds[i])
            return false;
    return true;
}

// The finished request's script method, called on the main thread.
void TellScript(const WebRequestJob& request, int32_t contextInstanceID)
{
    ScriptingObjectPtr target = ScriptingGCHandleGetTarget(request.scriptTarget);
    if (target == nullptr)
        return;
    ScriptingInvocation call(target, request.scriptMethod.c_str());
    if (!TakesRequestResult(call.GetMethod()))
    {
        LogMessageFormat(kLogModeError, "", __LINE__, contextInstanceID,
                         "The cloud service request's method %s was not found, or does not take (string, string, "
                         "bool, int)",
                         request.scriptMethod.c_str());
        return;
    }
    call.SetObjectInstanceID(contextInstanceID);
    call.AddString(request.firstResult);
    call.AddString(request.secondResult);
    call.AddBoolean(request.resultFlag);
    call.AddInt(request.statusCode);
    ScriptingObjectPtr exception = nullptr;
    call.InvokeChecked(&exception);
}
}

template<class TransferFunction>
void CloudServiceHandlerBehaviour::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

CloudServiceHandlerBehaviour::CloudServiceHandlerBehaviour(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode)
{
}

CloudServiceHandlerBehaviour::~CloudServiceHandlerBehaviour()
{
    Release();
}

void CloudServiceHandlerBehaviour::CleanupBeforeDelete()
{
    Release();
    if (CloudWebServicesManager* manager = GetCloudWebServicesManagerPtr())
        manager->RemoveHandler(m_Key, this);
    Super::CleanupBeforeDelete();
}

bool CloudServiceHandlerBehaviour::Initialize(const Settings& settings)
{
    if (m_Initialized.load())
        return false;
    m_Key = settings.key;
    m_Strings[0] = settings.postURL;
    m_Strings[1] = settings.archiveFolder;
    m_Strings[3] = settings.cacheFolder;
    m_Configuration.eventsPerPost = settings.eventsPerPost;
    m_Configuration.retryDelays = settings.retryDelays;
    m_Platform = std::make_unique<BlockingWebRequest>(BlockingWebRequest::kDocumentBodyCap,
                                                      BlockingWebRequest::kPostAnswerCap);
    m_Scheduler.Initialize();
    m_Worker.scheduler = &m_Scheduler;
    m_Worker.platform = m_Platform.get();
    m_Worker.lastReachability = 0;
    m_Worker.running = 1;
    m_Dispatcher.configuration = &m_Configuration;
    m_Dispatcher.scheduler = &m_Scheduler;
    m_Dispatcher.worker = &m_Worker;
    m_Dispatcher.archiveFolder = settings.archiveFolder;
    m_Dispatcher.postURL = settings.postURL;
    m_Dispatcher.state = 1;
    m_BlockQueue.folder = settings.archiveFolder;
    m_BlockQueue.header = settings.header;
    m_BlockQueue.flushInterval = settings.flushInterval;
    m_BlockQueue.scheduler = &m_Scheduler;
    m_BlockQueue.listener = &m_Dispatcher;
    m_BlockQueue.state = 1;
    m_Initialized = true;
    if (CloudWebServicesManager* manager = GetCloudWebServicesManagerPtr())
    {
        manager->AddHandler(m_Key, this);
        manager->AddToUpdateList(this);
    }
    // Blocks an earlier run left on disk go first.
    m_Scheduler.ScheduleJob(ICloudJobScheduler::kFileSystemQueue,
                            [](void* dispatcher) { static_cast<DataDispatcher*>(dispatcher)->NextFromDisk(); },
                            &m_Dispatcher);
    return true;
}

bool CloudServiceHandlerBehaviour::QueueRequest(const std::string& url, const std::string& fileName,
                                                const std::string& secondResult, const std::string& etag,
                                                ScriptingObjectPtr scriptTarget, const std::string& scriptMethod)
{
    if (!m_Initialized.load())
        return false;
    auto request = std::make_unique<WebRequestJob>();
    request->listener = this;
    request->url = url;
    if (!etag.empty())
        request->requestHeaders["If-None-Match"] = etag;
    request->retryDelays = &m_Configuration.retryDelays;
    request->firstResult = fileName;
    request->secondResult = secondResult;
    if (scriptTarget != nullptr && !scriptMethod.empty())
        request->scriptTarget = ScriptingGCHandleNew(scriptTarget);
    request->scriptMethod = scriptMethod;
    WebRequestJob& queued = *request;
    m_Pending.push_back(std::move(request));
    if (!m_Worker.Schedule(queued))
    {
        FreeScriptTarget(queued);
        m_Pending.pop_back();
        return false;
    }
    return true;
}

bool CloudServiceHandlerBehaviour::AddEvent(const std::string& text, uint32_t flags)
{
    return m_Initialized.load() && m_BlockQueue.AddEvent(CloudEvent::Create(text, flags));
}

void CloudServiceHandlerBehaviour::RequestFinished(WebRequestJob& request)
{
    request.resultFlag = false;
    if (!request.failed)
    {
        const std::string* tag = FindHeader(request.responseHeaders, "ETag");
        const std::string* asked = FindHeader(request.requestHeaders, "If-None-Match");
        // The same entity tag: the document did not change and is not written.
        if (!(tag != nullptr && asked != nullptr && *tag == *asked) && m_Initialized.load())
        {
            const std::string path = m_Strings[3] + "/" + request.firstResult;
            SetFileFlags(path, kFileFlagsMask, kFileFlagsMask);
            request.resultFlag = WriteBytesToFile(request.responseBody.data(), request.responseBody.size(), path);
        }
    }
    int32_t expected = 0;
    while (!request.done.compare_exchange_weak(expected, 1))
        expected = 0;
}

void CloudServiceHandlerBehaviour::CompletePendingRequests()
{
    for (auto it = m_Pending.begin(); it != m_Pending.end();)
    {
        if ((*it)->done.exchange(0) == 0)
        {
            ++it;
            continue;
        }
        std::unique_ptr<WebRequestJob> request = std::move(*it);
        it = m_Pending.erase(it);
        if (request->scriptTarget != 0)
            TellScript(*request, GetInstanceID());
        FreeScriptTarget(*request);
    }
}

bool CloudServiceHandlerBehaviour::HandlerFrameUpdate()
{
    if (!m_Initialized.load())
        return true;
    CompletePendingRequests();
    m_BlockQueue.UpdateFlushTimer(GetTimeSinceStartup());
    return false;
}

bool CloudServiceHandlerBehaviour::Release()
{
    bool expected = true;
    if (!m_Initialized.compare_exchange_strong(expected, false))
        return false;
    if (CloudWebServicesManager* manager = GetCloudWebServicesManagerPtr())
        manager->RemoveFromUpdateList(this);
    // The workers stop first; shutting the queues down waits for them, so
    // no job runs after this.
    m_Worker.running = 0;
    m_BlockQueue.state = 0;
    m_Dispatcher.state = 0;
    if (m_Platform)
        m_Platform->Cancel();
    m_Scheduler.Shutdown();
    m_Worker.platform = nullptr;
    m_Platform.reset();
    // Requests still pending are dropped without calling scripts.
    for (auto& request : m_Pending)
        FreeScriptTarget(*request);
    m_Pending.clear();
    return true;
}

void RegisterClass_CloudServiceHandlerBehaviour();

void RegisterCloudWebServicesClasses()
{
    ReplacePlaceholderClass(CloudServiceHandlerBehaviour::kClassID, &RegisterClass_CloudServiceHandlerBehaviour);
}
