#pragma once
// The ITracker and IRenderer adapters the SLAM tracker and the coupler
// share: started while the node is ready, stopped at once, no data sets;
// the render calls recorded (begin, the two rectangles, the second with its
// first two values swapped, draw only once begun since the last draw) and
// forwarded to the node's render hooks.
#include <cstdint>
#include <cstring>

#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"

namespace VRIX
{
template<class Node>
class SLAMNodeTrackerFace : public ITracker
{
public:
    explicit SLAMNodeTrackerFace(Node* node) : ITracker(node, node->interfaces()), m_Node(*node) {}
    bool start() override { return m_Node.isTrackerReady(); }
    bool stop() override { return true; }
    void activate(void*) override {}

private:
    Node& m_Node;
};

template<class Node>
class SLAMNodeRendererFace : public SLAMTrackerRenderer
{
public:
    explicit SLAMNodeRendererFace(Node* node) : SLAMTrackerRenderer(node, node->interfaces()), m_Node(*node) {}
    void begin(void* argument) override
    {
        m_Node.prepareRender(argument, nullptr);
        m_Prepared = true;
    }
    void setFirstRect(int32_t a, int32_t b, int32_t c, int32_t d) override
    {
        const int32_t rect[4] = {a, b, c, d};
        std::memcpy(m_FirstRect, rect, sizeof(rect));
        m_FirstRectSet = true;
    }
    void setSecondRect(int32_t a, int32_t b, int32_t c, int32_t d) override
    {
        const int32_t rect[4] = {b, a, c, d};
        std::memcpy(m_SecondRect, rect, sizeof(rect));
        m_SecondRectSet = true;
    }
    bool draw() override
    {
        if (!m_Prepared)
            return false;
        m_Node.render(m_SecondRectSet, m_SecondRect, m_FirstRectSet, m_FirstRect);
        m_Prepared = false;
        return true;
    }
    void idle() override {}
    void finish() override { m_Node.finishRender(); }
    void releaseResources() override { m_Node.releaseRender(); }

private:
    Node& m_Node;
};
}
