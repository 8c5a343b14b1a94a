#pragma once
// Camera frames for the kit's frame consumers (CameraFrameData and what
// stands on it): a graph of unthreaded nodes, a source followed by a feed
// node that publishes one grey "camera-image" per step at a fixed frame
// interval, its pixels drawn by a function of the frame number.
#include <cstring>
#include <functional>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "tests/support/KitGraphFixtures.h"

namespace orvex::test
{
class CameraFeedNode : public CountingNode
{
public:
    KIT_TEST_TYPE(CameraFeedNode, CountingNode, "CameraFeedNode")

    // Draws frame n into pixels (rows stride bytes apart).
    using Draw = std::function<void(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t frame)>;

    CameraFeedNode() : CountingNode("CameraFeed")
    {
        onProcess = [this](CountingNode&) { publishFrame(); };
    }

    const char* sourceName = "camera";
    VRIX::KitSize size{640, 480};
    int64_t frameInterval = 33'333'333;  // nanoseconds
    int64_t frames = 0;
    Draw draw;

private:
    void publishFrame()
    {
        VRIX::NodeGraph* graph = getGraph();
        VRIX::SmartPtr<VRIX::SharedImage> image(graph->imagePool().acquire(size, size, VRIX::kPixelFormatGrayscale, 16));
        if (!image)
            return;
        if (draw)
            draw(image->pixels(), size.width, size.height, image->stride(), frames);
        else
            std::memset(image->pixels(), 0, static_cast<size_t>(image->stride()) * static_cast<size_t>(size.height));
        ++frames;
        auto* attribute = graph->attributePool().acquire<VRIX::AttributeImage>();
        attribute->setName("camera-image");
        attribute->setSource(sourceName);
        attribute->setDataTime(VRIX::KitTimestamp::fromNanoseconds(frames * frameInterval));
        attribute->setImage(image.get());
        graph->store().publish(attribute);
    }
};

// The graph's chain source -> CameraFeed; step() publishes the next frame
// on this thread.
class KitCameraFeeder
{
public:
    KitCameraFeeder(VRIX::NodeGraph& graph, const char* sourceName, VRIX::KitSize size, CameraFeedNode::Draw draw)
    {
        graph.registerFactory(new VRIX::TypedNodeFactory<CameraFeedNode>("CameraFeed"));
        m_Chain = BuildChain(graph, {"CameraFeed"}, false);
        m_Node = NodeOf<CameraFeedNode>(m_Chain.nodes[0].get());
        m_Node->sourceName = sourceName;
        m_Node->size = size;
        m_Node->draw = std::move(draw);
    }
    void step() const { m_Chain.step(); }
    CameraFeedNode& node() const { return *m_Node; }
    // The feed node's INode: later nodes connect behind it.
    VRIX::INode* feedNode() const { return m_Chain.nodes[0].get(); }

private:
    Chain m_Chain;
    CameraFeedNode* m_Node = nullptr;
};
}
