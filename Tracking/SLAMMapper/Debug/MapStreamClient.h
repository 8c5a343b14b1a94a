#pragma once
// Sends the SLAM state to an outside viewer over TCP as 32-byte records
// (ASCII tags, then big-endian 32-bit values): each published map ("sm",
// its points "p", keyframes "k", "em"), tracked image points with their box
// ("si", "i", "z", "ei") and the camera pose ("c").
//
// Nothing leaves unless the client is connected (to the configured host or
// one given) and streaming is switched on. A record the socket does not
// take ends streaming and closes the socket: a viewer that lost part of a
// record has lost the record boundaries. The send lock (a leaf) is held for
// a whole burst (a map, a set of image points), so that the back end's and
// the tracker's records never interleave.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Image/StreamSocket.h"

namespace VRIX
{
class SLAMMap;
struct SLAMConfiguration;

class MapStreamClient : public KitRefCounted
{
public:
    static constexpr uint64_t kRecordBytes = 32;

    // The host is the configuration's (none without one).
    explicit MapStreamClient(const SLAMConfiguration* configuration = nullptr);
    // Does nothing: connecting is the owner's decision.
    bool start() { return true; }
    // To the configured host; false when there is none or it cannot be
    // reached.
    bool connect();
    bool connect(const char* host);
    void setStreaming(bool enabled) { m_Streaming.store(enabled, std::memory_order_relaxed); }
    bool streaming() const { return m_Streaming.load(std::memory_order_relaxed); }

    // False (nothing sent) while streaming is off or for a null argument.
    bool streamMap(SLAMMap* map);
    // positions: count x, y, z triples; box: minimum then maximum corner,
    // or null.
    bool streamImagePoints(const float* positions, uint64_t count, const float* box);
    // A camera-to-world pose: rotation rows, then the camera centre.
    bool streamCameraPose(const float* pose);

    StreamSocket& socket() { return *m_Socket; }

private:
    class Burst;

    SmartPtr<StreamSocket> m_Socket;
    KitString m_Host;
    std::atomic<bool> m_Streaming{false};
    KitMutex m_SendLock;  // held for a whole burst; a leaf
};
}
