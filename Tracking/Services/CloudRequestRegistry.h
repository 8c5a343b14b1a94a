#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"

// The cloud-recognition client's sent and unfinished query requests, kept
// once for the process so that an answer finds its request by the handle the
// transport reports it under, and a client finds its own requests again.
// The registry owns no request and reads only its two leading members.
namespace VRIX
{
// What the registry reads of a request: its owner (the client that sent it)
// and its key (the transport's handle of the answer).
struct CloudQueryRequest
{
    const void* owner;
    const void* key;
};

class CloudRequestRegistry
{
public:
    // Made on first use, never destroyed.
    static CloudRequestRegistry& instance();

    // Under the request's key: a request already there is replaced.
    void add(CloudQueryRequest* request);
    // The request, now removed; null when it is not registered.
    CloudQueryRequest* remove(const CloudQueryRequest* request);
    // The first request (by key) of the owner, now removed; with a null
    // owner the one of the smallest key. Null when none.
    CloudQueryRequest* takeByOwner(const void* owner);
    uint64_t size();

private:
    CloudRequestRegistry() = default;

    struct Entry
    {
        const void* key;
        CloudQueryRequest* request;
    };
    // Ascending by key (address order), one entry per key.
    KitVector<Entry> m_Entries;
    // Every operation holds it; a leaf (nothing is called under it).
    KitMutex m_Lock;
};
}
