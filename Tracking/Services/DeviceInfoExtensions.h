#pragma once
#include <cstdint>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Platform/PlatformExtensions.h"

// The ten device-description headers every request of the kit's services
// carries, from the platform's device-information extension functions:
// "X-Vrix-App-Id" (escaped), "X-Vrix-App-Version", "X-Vrix-Device-Id",
// "X-Vrix-Device-Hardware", "X-Vrix-Device-Manufacturer",
// "X-Vrix-Device-Model", "X-Vrix-Os-Type", "X-Vrix-Os-Version",
// "X-Vrix-Os-Kernel-Version", "X-Vrix-Market-Id" (escaped), in that order.
// A value function that fails (or answers more than 256 bytes) gives the
// header an empty value; the header is never left out. Read-only once made:
// any thread.
namespace VRIX
{
class DeviceInfoExtensions
{
public:
    static constexpr int kHeaderCount = 10;
    static constexpr uint32_t kValueBytes = 256;

    // The record of the platform's functions as they are now: none without
    // the "AR_EXT_BX_VRIX" extension; available only when all eleven exist.
    static DeviceInfoExtensions FromPlatform();

    bool available() const { return m_Available; }
    // The ten headers through HttpRequest::setHeader; false (nothing set)
    // for a null request or a record that is not available.
    bool addRequestHeaders(HttpRequest* request) const;
    // The ten headers through the client's add-header operation (a default
    // client over the platform's requests for the call when null); false
    // (nothing added) for a null handle or a record that is not available.
    bool addConnectionHeaders(ARHttpRequest_t* request, HttpConnectionProvider* client) const;
    // The header names and their values now, in order.
    static const char* headerName(int index);
    KitString headerValue(int index) const;

private:
    PLTextQueryFunction m_Values[kHeaderCount] = {};
    PLEscapeUrlFunction m_Escape = nullptr;
    bool m_Available = false;
};

// The process's record, made once (also when two threads ask first at once).
const DeviceInfoExtensions& GetDeviceInfoExtensions();
}
