/*
 * Sends the detection request to a connected tester over the attached peer; the result says
 * whether the send was taken, not the NAT class.
 */
#include "Platform/RakNet/NatTypeDetectionClient.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/RakPeerInterface.h"

namespace orvex::raknet
{
bool NatTypeDetectionClient::DetectNATType(SystemAddress tester)
{
    if (m_Peer == nullptr || !m_Peer->IsConnected(tester))
        return false;
    BitStream out;
    out.WriteNetworkOrder<uint8_t>(ID_NAT_TYPE_DETECTION_REQUEST);
    return m_Peer->Send(&out, HIGH_PRIORITY, RELIABLE_ORDERED, 0, tester, false);
}
}
