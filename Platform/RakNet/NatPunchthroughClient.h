#pragma once
#include <cstdint>

#include "Platform/RakNet/PluginInterface.h"
#include "Platform/RakNet/RakNetTypes.h"

// NAT punch-through, our own encoding over a facilitator both peers are
// connected to:
// - the initiator sends kNatPunchthroughRequest and the target's GUID (64
//   bits, network order) to the facilitator;
// - the facilitator answers 69 and the GUID when the target is not
//   connected to it, else tells each side the other's address with
//   kNatConnectAt: the address (its IPv4 complemented, then the port), the
//   other side's GUID and one bit, 1 for the initiator;
// - each side's plug-in then opens its path (on loopback nothing stands in
//   the way: the path is open at once) and hands the caller 74 from the
//   other side's address, with a byte 1 for the initiator, 0 for the target.
// A kNatConnectAt from anyone but a facilitator this plug-in asked, or one
// cut short, is dropped.
namespace orvex::raknet
{
enum NatMessageId : uint8_t
{
    ID_NAT_PUNCHTHROUGH_REQUEST = 66,
    ID_NAT_CONNECT_AT = 67,
};

class NatPunchthroughClient : public PluginInterface
{
public:
    void OnAttach(RakPeerInterface* peer) override { m_Peer = peer; }
    void OnDetach(RakPeerInterface* peer) override;
    PluginReceiveResult OnReceive(RakPeerInterface* peer, Packet* packet) override;
    RakPeerInterface* GetPeer() const { return m_Peer; }

    // Asks the facilitator for a path to the peer with the GUID; false when
    // not attached or the facilitator is not connected.
    bool OpenNAT(RakNetGUID target, SystemAddress facilitator);

private:
    RakPeerInterface* m_Peer = nullptr;
    // The facilitator whose answers are taken; a target side takes them
    // from the facilitator it is connected to.
    SystemAddress m_Facilitator;
};
}
