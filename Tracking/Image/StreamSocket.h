#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"

namespace VRIX
{
// A small TCP client for streaming debug data to a host: it connects to a
// named host on the port setting ("4096" unless set), switches to
// non-blocking mode and writes whole blocks. One owner thread uses it.
class StreamSocket : public KitRefCounted
{
public:
    static constexpr int32_t kDefaultSendWaitMilliseconds = 2000;

    StreamSocket() = default;
    // Closes a descriptor it still has.
    ~StreamSocket() override;

    // A new IPv4 stream socket (an earlier one is closed first), the host
    // resolved, a connection to its first address, non-blocking mode. False
    // at the first step that fails; a socket whose lookup or connection
    // failed keeps its descriptor until close or destruction.
    virtual bool connect(const char* host);
    // Writes the whole block: partial writes are continued, and while the
    // socket would block it waits for room, at most the send wait in all.
    // False without a descriptor, on an error (a closed peer among them,
    // without a signal) or when the wait runs out.
    virtual bool send(const void* data, uint64_t length);
    // False when there is no descriptor; else closes it.
    virtual bool close();

    // The port as decimal text, converted when connecting.
    void setPort(const char* port) { m_Port = port != nullptr ? port : "4096"; }
    const KitString& port() const { return m_Port; }
    void setSendWait(int32_t milliseconds) { m_SendWaitMs = milliseconds; }
    int32_t descriptor() const { return m_Descriptor; }

private:
    int32_t m_Descriptor = -1;
    KitString m_Port{"4096"};
    int32_t m_SendWaitMs = kDefaultSendWaitMilliseconds;
};
}
