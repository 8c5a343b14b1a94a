#pragma once
#include <cstdint>

#include "Platform/RakNet/PluginInterface.h"
#include "Platform/RakNet/RakNetTypes.h"

// NAT-type detection against a connection tester, our own encoding: the
// plug-in asks over its peer's connection to the tester with
// ID_NAT_TYPE_DETECTION_REQUEST; the tester answers 108 and one byte, the
// NAT class (0-4), which reaches the caller as it came.
namespace orvex::raknet
{
enum NatTypeMessageId : uint8_t
{
    ID_NAT_TYPE_DETECTION_REQUEST = 107,
    ID_NAT_TYPE_DETECTION_RESULT = 108,
};

class NatTypeDetectionClient : public PluginInterface
{
public:
    void OnAttach(RakPeerInterface* peer) override { m_Peer = peer; }
    void OnDetach(RakPeerInterface* peer) override
    {
        if (peer == m_Peer)
            m_Peer = nullptr;
    }
    // False when not attached or the tester is not connected.
    bool DetectNATType(SystemAddress tester);

private:
    RakPeerInterface* m_Peer = nullptr;
};
}
