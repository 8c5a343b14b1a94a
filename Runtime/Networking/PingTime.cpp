/*
 * Measures the round trip of one ICMP echo on a thread of its own and hands the result back
 * through a reference-counted record. PingThreadEntry opens a socket through the replaceable
 * opener, connects it, sends the request and waits for the answer. Each way out of the thread
 * releases its reference exactly once. Failures before the wait leave the record at -1 and not
 * done, while a failed receive stores -1 as done.
 */
#include "Runtime/Networking/PingTime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Networking/LocalAddresses.h"

namespace
{
std::atomic<PingSocketOpener> g_Opener{&OpenPingSocket};

// The system's error text after the message, as perror prints it.
void PrintError(const char* message)
{
    // Reads errno, so callers print before they call close, which could overwrite it.
    PrintConsole("%s: %s\n", message, std::strerror(errno));
}

// A raw socket hands over the IP header too, and every ICMP message the
// host receives: skip the header and keep waiting past anything but an
// echo reply, within the same time-out.
ssize_t ReceiveReply(int socketHandle, bool raw, uint8_t* buffer, size_t size)
{
    if (!raw)
        return recv(socketHandle, buffer, size, 0);
    for (;;)
    {
        uint8_t datagram[128];
        const ssize_t got = recv(socketHandle, datagram, sizeof datagram, 0);
        if (got <= 0)
            return got;
        // The low four bits of the first byte give the IP header's length in 32-bit words: 0x45
        // means 5 * 4 = 20 bytes.
        const size_t header = size_t(datagram[0] & 0x0F) * 4;
        // The length test comes before the type byte is read, so that byte lies inside what was
        // received; ICMP type 0 is an echo reply.
        if (header < 20 || size_t(got) <= header || datagram[header] != 0)
            continue;
        const size_t payload = std::min(size, size_t(got) - header);
        std::memcpy(buffer, datagram + header, payload);
        return static_cast<ssize_t>(payload);
    }
}
}

PingTime* PingTime::Create(const std::string& ip)
{
    return new PingTime(ip);
}

void PingTime::Release()
{
    // fetch_sub answers the count before the subtraction, so 1 marks the last holder. The caller
    // must not touch the record afterwards.
    if (m_ReferenceCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
        delete this;
}

std::string PingTime::GetIP() const
{
    PlainMutexLock lock(m_Mutex);
    return m_IP;
}

int PingTime::GetTime() const
{
    PlainMutexLock lock(m_Mutex);
    return m_Time;
}

bool PingTime::IsDone() const
{
    PlainMutexLock lock(m_Mutex);
    return m_IsDone != 0;
}

void PingTime::SetResult(int time, bool isDone)
{
    // Both fields change under one lock, so a reader that sees IsDone true gets the matching time
    // from GetTime.
    PlainMutexLock lock(m_Mutex);
    m_Time = time;
    m_IsDone = isDone ? 1 : 0;
}

int OpenPingSocket(bool* raw)
{
    *raw = false;
    int handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (handle >= 0)
        return handle;
    // The second socket call overwrites errno; restoring it makes the caller report why the
    // datagram socket was refused.
    const int datagramError = errno;
    handle = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (handle >= 0)
    {
        *raw = true;
        return handle;
    }
    errno = datagramError;
    return -1;
}

PingSocketOpener SetPingSocketOpener(PingSocketOpener opener)
{
    // Answers the opener that was in place, so it can be put back later; null selects
    // OpenPingSocket.
    return g_Opener.exchange(opener != nullptr ? opener : &OpenPingSocket);
}

void* PingThreadEntry(void* argument)
{
    PingTime* record = static_cast<PingTime*>(argument);
    record->SetResult(-1, false);
    const std::string ip = record->GetIP();
    in_addr target{};
    if (ip.empty())
    {
        ORVEX_LOG_ERROR_FORMAT("No IP present in PingTime structure.");
        record->Release();
        return nullptr;
    }
    bool raw = false;
    const int handle = g_Opener.load()(&raw);
    if (handle < 0)
    {
        PrintError("Ping: Error creating socket");
        record->Release();
        return nullptr;
    }
    // Without this limit of one second a lost reply would block the thread in recv and keep its
    // reference held.
    timeval timeout{1, 0};
    if (setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
    {
        PrintError("Ping: Error setting socket options");
        close(handle);
        record->Release();
        return nullptr;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const bool parsed = inet_pton(AF_INET, ip.c_str(), &target) == 1;
    // inet_pton answers 0 for malformed text without setting errno, so the printed reason is set
    // here. Host names end up here too, as only dotted IPv4 parses.
    if (!parsed)
        errno = EINVAL;
    address.sin_addr = target;
    if (!parsed || connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        PrintError("Ping: Error during connect");
        close(handle);
        record->Release();
        return nullptr;
    }
    uint8_t packet[kEchoRequestBytes];
    BuildEchoRequest(packet);
    const orvex::raknet::Time start = orvex::raknet::GetTime();
    // The cast keeps the comparison signed: against a plain size_t, a result of -1 would convert
    // to a huge value and pass as sent.
    if (send(handle, packet, sizeof packet, 0) < static_cast<ssize_t>(sizeof packet))
    {
        PrintError("Ping: Error sending ICMP packet");
        close(handle);
        record->Release();
        return nullptr;
    }
    uint8_t reply[kEchoRequestBytes];
    const ssize_t got = ReceiveReply(handle, raw, reply, sizeof reply);
    int result = -1;
    if (got < 0)
        PrintError("Ping: Error receiving ICMP packet response. Possibly a timeout.");
    else if (got == 0)
    {
        PrintConsole("Ping: Nothing to receive\n");
        close(handle);
        record->Release();
        return nullptr;
    }
    else
        result = static_cast<int>(orvex::raknet::GetTime() - start);
    if (close(handle) != 0)
        PrintError("Ping: Error closing socket");
    // Stored before the release, which may free the record.
    record->SetResult(result, true);
    record->Release();
    return nullptr;
}
