#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "tests/support/RecordingGfxDevice.h"

namespace orvex::test
{
// The real device behind a client under test: a recording device whose log
// outlives it (the worker destroys its device with the client).
class KeptLogDevice : public RecordingGfxDevice
{
public:
    static std::vector<std::string>& Kept()
    {
        static std::vector<std::string> kept;
        return kept;
    }
    static KeptLogDevice*& Last()
    {
        static KeptLogDevice* last = nullptr;
        return last;
    }
    KeptLogDevice() { Last() = this; }
    ~KeptLogDevice() override
    {
        Kept() = log;
        Last() = nullptr;
    }
    static GfxDevice* Make(GfxDeviceRenderer) { return ORVEX_NEW(KeptLogDevice, kMemGfxDevice)(); }
};

struct ClientDeleter
{
    void operator()(GfxDeviceClient* client) const { ORVEX_DELETE(client, kMemGfxDevice); }
};
typedef std::unique_ptr<GfxDeviceClient, ClientDeleter> ClientPtr;

// Makes clients over KeptLogDevice for the test's lifetime.
class ThreadedClientTest
{
public:
    ThreadedClientTest() { GfxDeviceWorker::SetDeviceFactory(&KeptLogDevice::Make); }
    ~ThreadedClientTest() { GfxDeviceWorker::SetDeviceFactory(nullptr); }

    // flags as CreateClientGfxDevice's; a small ring forces wraps and waits.
    static ClientPtr MakeClient(uint32_t flags, uint32_t ringSize = GfxDeviceClient::kDefaultRingSize)
    {
        const bool threaded = (flags & kClientDeviceThreaded) != 0;
        ClientPtr client(ORVEX_NEW(GfxDeviceClient, kMemGfxDevice)(threaded, false, ringSize));
        if (!client->StartWorker(kGfxRendererNull, threaded && !(flags & kClientDeviceDontStartThread), false))
            return nullptr;
        return client;
    }
    static RecordingGfxDevice& Real(GfxDeviceClient& client)
    {
        return static_cast<RecordingGfxDevice&>(*client.GetRealDevice());
    }
};
} // namespace orvex::test
