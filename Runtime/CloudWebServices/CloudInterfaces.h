#pragma once
#include <cstdint>

// The interfaces between a cloud service handler, its job scheduler, its
// web requests and its event data.
namespace OrvexEngine::CloudWebService
{
// The file flags (SetFileFlags' mask and value) of the files the services write.
constexpr uint32_t kFileFlagsMask = 10;

struct WebRequestJob;
class EventBlock;

class ICloudJobScheduler
{
public:
    enum QueueIndex
    {
        kFileSystemQueue = 0,
        kWebQueue = 1,
    };
    typedef void JobFunction(void* data);

    virtual bool Initialize() = 0;
    virtual bool Shutdown() = 0;
    virtual bool ScheduleJob(int queue, JobFunction* function, void* data) = 0;
    virtual ~ICloudJobScheduler() = default;
};

// Told when a web request ended (on the web queue's thread).
class IWebRequestJobListener
{
public:
    virtual void RequestFinished(WebRequestJob& request) = 0;
    virtual ~IWebRequestJobListener() = default;
};

// Told of the blocks an event block queue fills and finishes.
class IDataProducerListener
{
public:
    virtual void BlockStarted(EventBlock& block) = 0;
    virtual void BlockReady(EventBlock& block) = 0;
    virtual ~IDataProducerListener() = default;
};
}
