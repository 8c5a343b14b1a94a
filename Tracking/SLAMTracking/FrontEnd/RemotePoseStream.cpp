/*
 * Passes the front end's pose and points on to the map stream client, and does nothing without
 * one.
 */
#include "Tracking/SLAMTracking/FrontEnd/RemotePoseStream.h"

#include "Tracking/SLAMMapper/Debug/MapStreamClient.h"

namespace VRIX
{
RemotePoseStream::RemotePoseStream(MapStreamClient* client) : m_Client(client) {}

RemotePoseStream::~RemotePoseStream() = default;

void RemotePoseStream::sendPose(const float cameraToWorld[12])
{
    if (m_Client)
        m_Client->streamCameraPose(cameraToWorld);
}

void RemotePoseStream::sendPoints(const KitVector<float>& points, const float start[3], const float end[3])
{
    if (!m_Client)
        return;
    const float segment[6] = {start[0], start[1], start[2], end[0], end[1], end[2]};
    // The flat array counts three floats to a point, so 9 floats are sent as 3 points.
    m_Client->streamImagePoints(points.data(), points.size() / 3, segment);
}
}
