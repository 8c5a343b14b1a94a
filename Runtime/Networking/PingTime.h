#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "Runtime/Threads/Mutex.h"

// One ping request, shared by its creator, the manager's queue and the ping
// thread: each holds a reference and the last release frees it. The thread
// writes time and isDone, the creator reads them, both under the mutex;
// the record's mutex is a leaf lock (nothing else is taken inside it).
class PingTime
{
public:
    // Made with one reference, the creator's.
    static PingTime* Create(const std::string& ip);
    void Retain() { m_ReferenceCount.fetch_add(1, std::memory_order_seq_cst); }
    // Frees the record when this was the last reference.
    void Release();

    std::string GetIP() const;
    int GetTime() const;
    bool IsDone() const;
    void SetResult(int time, bool isDone);

private:
    explicit PingTime(const std::string& ip) : m_IP(ip) {}
    ~PingTime() = default;

    int32_t m_Time = -1;
    int32_t m_IsDone = 0;
    std::string m_IP;
    std::atomic<int32_t> m_ReferenceCount{1};
    mutable Mutex m_Mutex;
};

// How the ping thread gets its socket: an ICMP datagram socket, else a raw
// ICMP one where the process may open it (answers -1 when neither opens;
// *raw tells the reader to skip the IP header and take echo replies only).
// Tests put their own in.
typedef int (*PingSocketOpener)(bool* raw);
int OpenPingSocket(bool* raw);
PingSocketOpener SetPingSocketOpener(PingSocketOpener opener);

// The ping thread's entry (the argument is a PingTime whose reference it
// takes over): one echo request, a 1-second wait for the reply, the result
// stored, the reference released. Answers null.
void* PingThreadEntry(void* record);
