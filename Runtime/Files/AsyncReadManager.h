#pragma once
#include <cstdint>
#include <string>

#include "Platform/Semaphore.h"

class AsyncReadManagerThreaded;

// One read request, owned by the caller and left untouched until it finished.
struct AsyncReadCommand
{
    enum Status
    {
        kStatusDone = 0,
        kStatusInProgress = 1,
        kStatusFailed = 2,
        kStatusNotRequested = 3,
    };
    enum Command
    {
        kCommandRead = 0,
        kCommandCloseFile = 1,      // close the cached file of this path
        kCommandCloseAllFiles = 2,  // close every cached file
    };

    AsyncReadCommand() = default;
    AsyncReadCommand(const AsyncReadCommand&) = delete;
    AsyncReadCommand& operator=(const AsyncReadCommand&) = delete;

    std::string path;
    void* buffer = nullptr;
    int64_t size = 0;
    int64_t offset = 0;
    int32_t status = kStatusNotRequested;
    int32_t command = kCommandRead;
    bool waiting = false;
    Semaphore semaphore;
};

// Reads byte ranges of files on its own thread, "AsyncReadManager", in queue
// order, keeping the five most recently used files open. A request waited for
// before the thread took it is executed by the waiting caller instead, and so
// is, at once, a read of a file whose last read was fast (its bytes were in
// memory) made while nothing is queued or being read. A read that brings
// fewer bytes than asked fails (status 2). Every request queued before or
// during shutdown is answered; requests after it fail at once.
class AsyncReadManager
{
public:
    AsyncReadManager();
    ~AsyncReadManager();
    AsyncReadManager(const AsyncReadManager&) = delete;
    AsyncReadManager& operator=(const AsyncReadManager&) = delete;

    void Request(AsyncReadCommand& request);
    // Waits until the request finished; returns at once unless it is in progress.
    void SyncRequest(AsyncReadCommand& request);
    // Lets go of the cached file of path (waits for it).
    void CloseCachedFile(const std::string& path);

private:
    AsyncReadManagerThreaded* m_Impl;
};

// The engine's instance, created during start-up and destroyed during shutdown.
void InitializeAsyncReadManager();
void CleanupAsyncReadManager();
AsyncReadManager* GetAsyncReadManager();

// The global forms; without an instance a request fails at once (status 2).
void AsyncReadRequest(AsyncReadCommand& request);
void AsyncReadSyncRequest(AsyncReadCommand& request);
void AsyncReadCloseCachedFile(const std::string& path);
