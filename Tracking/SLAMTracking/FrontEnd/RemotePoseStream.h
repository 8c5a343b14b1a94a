#pragma once
// Where the SLAM front end sends its camera pose each frame, and the
// initialiser's features while a map starts, for an outside viewer: over the
// map stream client when one is given (nothing leaves unless it streams).
// Called from the front end's thread; the client serialises its own sends.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class MapStreamClient;

class RemotePoseStream : public KitRefCounted
{
public:
    // The client is retained (or null: nothing is sent).
    explicit RemotePoseStream(MapStreamClient* client = nullptr);
    ~RemotePoseStream() override;

    // A camera-to-world pose (rotation rows, then the camera centre).
    virtual void sendPose(const float cameraToWorld[12]);
    // World points (x, y, z each) and a segment, start then end.
    virtual void sendPoints(const KitVector<float>& points, const float start[3], const float end[3]);

private:
    SmartPtr<MapStreamClient> m_Client;
};
}
