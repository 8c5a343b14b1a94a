#pragma once
#include "Platform/RakNet/RakNetTypes.h"

namespace orvex::raknet
{
class RakPeerInterface;

// What a plug-in does with a packet offered to it.
enum PluginReceiveResult
{
    // Consumed: the peer frees it and goes on to the next packet.
    RR_STOP_PROCESSING_AND_DEALLOCATE,
    // Not the plug-in's: offered to the next plug-in, then to the caller.
    RR_CONTINUE_PROCESSING,
    // Kept by the plug-in, which gives it back with DeallocatePacket.
    RR_STOP_PROCESSING,
};

// A plug-in attached to a peer: told when it is attached and detached,
// updated on every receive call, and offered every packet first. All of it
// runs on the thread that calls the peer's receive, never the network thread.
class PluginInterface
{
public:
    virtual ~PluginInterface() = default;
    virtual void OnAttach(RakPeerInterface* peer) { (void)peer; }
    virtual void OnDetach(RakPeerInterface* peer) { (void)peer; }
    virtual void Update(RakPeerInterface* peer) { (void)peer; }
    virtual PluginReceiveResult OnReceive(RakPeerInterface* peer, Packet* packet)
    {
        (void)peer;
        (void)packet;
        return RR_CONTINUE_PROCESSING;
    }
    virtual void OnShutdown(RakPeerInterface* peer) { (void)peer; }
};
}
