#include "Platform/RakNet/NatPunchthroughClient.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakPeerInterface.h"

namespace orvex::raknet
{
void NatPunchthroughClient::OnDetach(RakPeerInterface* peer)
{
    if (peer == m_Peer)
        m_Peer = nullptr;
}

bool NatPunchthroughClient::OpenNAT(RakNetGUID target, SystemAddress facilitator)
{
    if (m_Peer == nullptr || !m_Peer->IsConnected(facilitator))
        return false;
    m_Facilitator = facilitator;
    BitStream out;
    out.WriteNetworkOrder<uint8_t>(ID_NAT_PUNCHTHROUGH_REQUEST);
    out.WriteNetworkOrder(target.g);
    return m_Peer->Send(&out, HIGH_PRIORITY, RELIABLE_ORDERED, 0, facilitator, false);
}

PluginReceiveResult NatPunchthroughClient::OnReceive(RakPeerInterface* peer, Packet* packet)
{
    if (packet->length == 0 || packet->data[0] != ID_NAT_CONNECT_AT)
        return RR_CONTINUE_PROCESSING;
    // The target side has asked nothing: it believes the facilitator it is
    // connected to with a GUID, which only a facilitator tells it.
    if (packet->systemAddress != m_Facilitator && !peer->IsConnected(packet->systemAddress))
        return RR_STOP_PROCESSING_AND_DEALLOCATE;
    BitStream in(packet->data, packet->length);
    in.SetReadOffset(8);
    SystemAddress other;
    uint64_t guid = 0;
    uint8_t initiator = 0;
    if (!ReadWireAddress(in, other) || !in.ReadNetworkOrder(guid) || !in.ReadBits(&initiator, 1, true))
        return RR_STOP_PROCESSING_AND_DEALLOCATE;
    // The path is open: the caller hears 74 from the other side, in place
    // of this message (the packet's bytes are the peer's, two suffice).
    packet->systemAddress = other;
    packet->guid.g = guid;
    packet->data[0] = ID_NAT_PUNCHTHROUGH_SUCCEEDED;
    packet->data[1] = initiator;
    packet->length = 2;
    packet->bitSize = 16;
    return RR_CONTINUE_PROCESSING;
}
}
