#pragma once
#include <cstdint>
#include <memory>

#include "Platform/RakNet/RakNetTypes.h"

namespace orvex::raknet
{
class NatTypeDetectionClient;
class RakPeerInterface;
}
class NetworkManager;

// Asks an outside connection tester how reachable this peer is, over a peer
// of its own: a NAT-type test (mode 1: the tester reports the NAT class) or
// a public-address test (other positive modes: the tester connects back to
// the game port, or answers 254 when it cannot). Main thread only.
class ConnectionTester
{
public:
    // Status values.
    enum : int32_t
    {
        kFailed = -2,
        kUndetermined = -1,
        kPublicAddressReachable = 2,
        kPublicAddressUnreachable = 3,
    };
    static constexpr double kTimeoutSeconds = 60.0;

    explicit ConnectionTester(const orvex::raknet::SystemAddress& tester);
    ~ConnectionTester();

    // Starts the tester's peer and connects it to the tester: the test
    // starts when the tester accepts. False when the request cannot leave.
    bool Start(int testMode, NetworkManager& manager);
    // Once a frame: the tester's answers, the time-out; the status.
    int32_t Update(NetworkManager& manager);
    // The tester reached the game port (its 17 on the game peer).
    void ReachedUs();
    int32_t GetStatus() const { return m_Status; }
    int32_t GetTestMode() const { return m_TestMode; }
    const orvex::raknet::SystemAddress& GetAddress() const { return m_TesterAddress; }
    orvex::raknet::RakPeerInterface& GetPeer() { return *m_Peer; }

private:
    void StartTest(NetworkManager& manager);
    void EndTest();

    int32_t m_Status = kUndetermined;
    int32_t m_TestMode = 0;
    std::unique_ptr<orvex::raknet::RakPeerInterface> m_Peer;
    std::unique_ptr<orvex::raknet::NatTypeDetectionClient> m_Detection;
    orvex::raknet::SystemAddress m_TesterAddress;
    double m_StartTime = 0.0;
};
