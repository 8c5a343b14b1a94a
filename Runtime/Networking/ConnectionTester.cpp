/*
 * Runs one reachability test at a time as a small state machine driven by Update. Start opens the
 * private peer and connects; the tester's acceptance, seen in Update, triggers StartTest, which
 * sends the request for the chosen mode. Later packets, the time-out or a call to ReachedUs settle
 * m_Status. A positive m_TestMode marks a test in progress, and EndTest clears it, after which
 * Update only returns the stored status.
 */
#include "Runtime/Networking/ConnectionTester.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/NatTypeDetectionClient.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Networking/NetworkManager.h"

using namespace orvex::raknet;

namespace
{
// First byte of the request that StartTest sends; the answer below comes back in the same
// position.
constexpr uint8_t kTestRequest = 253;
constexpr uint8_t kPublicAddressAnswer = 254;

// NAT classes 0-4 as statuses.
constexpr int32_t kStatusOfNatClass[5] = {2, 7, 8, 5, 6};
}

ConnectionTester::ConnectionTester(const SystemAddress& tester)
    : m_Peer(std::make_unique<RakPeerInterface>()),
      m_Detection(std::make_unique<NatTypeDetectionClient>()),
      m_TesterAddress(tester)
{
    m_Peer->AttachPlugin(m_Detection.get());
}

ConnectionTester::~ConnectionTester()
{
    // The peer holds a plain pointer to the plugin, so the plugin is detached before it is freed;
    // the peer itself outlives both steps.
    m_Peer->DetachPlugin(m_Detection.get());
    m_Detection.reset();
    m_Peer->Shutdown(0);
}

bool ConnectionTester::Start(int testMode, NetworkManager& manager)
{
    m_TestMode = testMode;
    // A result left from an earlier test must not be taken for this one's, so status and clock
    // start afresh.
    m_Status = kUndetermined;
    m_StartTime = NetworkServicesTime();
    if (!m_Peer->IsActive())
    {
        // Port 0 lets the system pick a free port, which keeps this peer off the game's own port.
        SocketDescriptor socket(0, nullptr);
        if (!m_Peer->Startup(1, 30, &socket, 1))
            return false;
    }
    const std::string host = m_TesterAddress.ToString(false);
    // With a connection still open no acceptance packet will arrive to start the test, so it is
    // started here.
    if (m_Peer->IsConnected(m_TesterAddress))
    {
        StartTest(manager);
        return true;
    }
    return m_Peer->Connect(host.c_str(), m_TesterAddress.port, nullptr, 0, 0, 12, 500);
}

void ConnectionTester::StartTest(NetworkManager& manager)
{
    if (m_TestMode == 1)
    {
        manager.NetInfoLog(0, "Starting NAT connection test.");
        m_Detection->DetectNATType(m_TesterAddress);
        return;
    }
    BitStream request;
    // The port travels as four bytes, high byte first: for port 25000 the packet is 253, 0, 0,
    // 0x61, 0xA8.
    request.WriteNetworkOrder(kTestRequest);
    request.WriteNetworkOrder(static_cast<uint32_t>(manager.GetPort()));
    m_Peer->Send(&request, HIGH_PRIORITY, RELIABLE, 0, m_TesterAddress, false);
    manager.NetInfoLog(0, "Connection Tester requesting test on external IP and port %d", manager.GetPort());
}

void ConnectionTester::EndTest()
{
    // Leaves m_Status alone, so the result remains readable through GetStatus and Update until the
    // next Start.
    m_TestMode = 0;
    m_Peer->Shutdown(200);
}

void ConnectionTester::ReachedUs()
{
    m_Status = kPublicAddressReachable;
    EndTest();
}

int32_t ConnectionTester::Update(NetworkManager& manager)
{
    // Checked before the peer's state, so a test whose peer is no longer active still runs out.
    // Exactly 60 seconds is still in time.
    if (m_TestMode > 0 && NetworkServicesTime() - m_StartTime > kTimeoutSeconds)
    {
        LogMessage("Timeout during connection test", 0, "", 0, kLogModeLog);
        m_TestMode = 0;
        m_Status = kFailed;
        return kFailed;
    }
    if (!m_Peer->IsActive() || m_TestMode <= 0)
        return m_Status;
    while (Packet* packet = m_Peer->Receive())
    {
        // The answer is read before the packet goes back: ending the test
        // shuts the peer down.
        const uint8_t identifier = packet->length > 0 ? packet->data[0] : 0;
        // A packet of one byte also leaves natClass at 0, which is a valid class; this flag tells
        // the two apart.
        const bool hasClass = packet->length > 1;
        const uint8_t natClass = hasClass ? packet->data[1] : 0;
        const std::string sender = packet->systemAddress.ToString();
        m_Peer->DeallocatePacket(packet);
        bool ends = false;
        switch (identifier)
        {
            case ID_CONNECTION_REQUEST_ACCEPTED: StartTest(manager); break;
            case ID_ALREADY_CONNECTED:
                manager.NetInfoLog(0, "Already connected to connection tester, attempting to trigger new test.");
                StartTest(manager);
                break;
            case ID_CONNECTION_ATTEMPT_FAILED:
                manager.NetInfoLog(0, "Failed to connect to connection tester at %s", sender.c_str());
                ends = true;
                break;
            case ID_NO_FREE_INCOMING_CONNECTIONS:
                manager.NetErrorLog(0, "The connection tester is not accepting new connections, test finished.");
                ends = true;
                break;
            case ID_DISCONNECTION_NOTIFICATION:
                manager.NetInfoLog(0, "Disconnected from connection tester.");
                ends = true;
                break;
            case ID_CONNECTION_LOST:
                manager.NetErrorLog(0, "Lost connection to connection tester.");
                ends = true;
                break;
            case ID_CONNECTION_BANNED:
                manager.NetInfoLog(0, "The connection tester has banned this connection.");
                ends = true;
                break;
            case ID_NAT_TYPE_DETECTION_RESULT:
                // A class the answer does not hold, or one past 4, is no answer.
                if (hasClass && natClass < 5)
                    m_Status = kStatusOfNatClass[natClass];
                else
                {
                    m_Status = kFailed;
                    manager.NetErrorLog(0, "Connection Tester returned invalid NAT type.");
                }
                EndTest();
                return m_Status;
            case kPublicAddressAnswer:
                // This answer covers only the negative outcome; the positive one comes through
                // ReachedUs.
                m_Status = kPublicAddressUnreachable;
                EndTest();
                return m_Status;
            default:
                // An unknown message does not end the test: the loop goes on to the next packet.
                manager.NetInfoLog(0, "Received invalid message type %d from connection tester at %s", identifier,
                                   sender.c_str());
                break;
        }
        // Every case that sets ends is a lost or refused connection, and all share the status
        // kFailed.
        if (ends)
        {
            m_Status = kFailed;
            EndTest();
            return m_Status;
        }
    }
    return m_Status;
}
