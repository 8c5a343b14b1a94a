#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Runtime/Networking/PingTime.h"
#include "tests/support/LogCapture.h"

namespace
{
int RefuseSocket(bool*)
{
    errno = EACCES;
    return -1;
}

// A UDP socket: the loopback refuses the request's port, so the receive
// fails as a time-out would (an address that stays silent would take the
// test off the loopback).
int SilentPingSocket(bool* raw)
{
    *raw = false;
    return socket(AF_INET, SOCK_DGRAM, 0);
}

struct PingOpener
{
    PingSocketOpener previous;
    explicit PingOpener(PingSocketOpener opener) : previous(SetPingSocketOpener(opener)) {}
    ~PingOpener() { SetPingSocketOpener(previous); }
};

// Runs the thread body here on a record the test also holds.
void PingHere(PingTime* record)
{
    record->Retain();
    PingThreadEntry(record);
}
}

// The ways a ping ends without a time: each leaves -1, says so on the
// console, and sets is-done only for a failed receive.
TEST(Ping, FailuresLeaveNoTime)
{
    struct Case
    {
        const char* ip;
        PingSocketOpener opener;
        const char* printed;
        bool done;
    };
    const Case cases[] = {
        {"", nullptr, "No IP present in PingTime structure.", false},
        {"127.0.0.1", &RefuseSocket, "Ping: Error creating socket: Permission denied", false},
        {"not an address", &SilentPingSocket, "Ping: Error during connect", false},
        {"127.0.0.1", &SilentPingSocket, "Ping: Error receiving ICMP packet response. Possibly a timeout.", true},
    };
    for (const Case& c : cases)
    {
        PingOpener opener(c.opener);
        orvex::test::LogCapture log;
        PingTime* record = PingTime::Create(c.ip);
        PingHere(record);
        EXPECT_TRUE(log.Contains(c.printed)) << c.ip << ": " << log.AllText();
        EXPECT_EQ(-1, record->GetTime()) << c.printed;
        EXPECT_EQ(c.done, record->IsDone()) << c.printed;
        record->Release();
    }
}

// A real echo to the loopback, where this process may open an ICMP socket.
TEST(Ping, LoopbackAnswers)
{
    bool raw = false;
    const int probe = OpenPingSocket(&raw);
    if (probe < 0)
        GTEST_SKIP() << "no ICMP socket for this process: " << std::strerror(errno);
    close(probe);
    PingTime* record = PingTime::Create("127.0.0.1");
    PingHere(record);
    EXPECT_TRUE(record->IsDone());
    EXPECT_GE(record->GetTime(), 0);
    EXPECT_LT(record->GetTime(), 1000);
    record->Release();
}
