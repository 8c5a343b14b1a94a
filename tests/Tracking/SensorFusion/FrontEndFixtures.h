#pragma once
// Camera frames for the filter's front end: a grey image published into a
// graph of its own as the camera's "camera-image" and taken by a
// CameraFrameData (4 levels), as the update node takes it.
#include <cstdint>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX::SensorFusion::test
{
class FrameFeed
{
public:
    explicit FrameFeed(KitSize size) : m_Graph(NodeGraph::create()), m_Size(size)
    {
        frame.configure("cam", size, 2, 4);
    }
    ~FrameFeed()
    {
        frame.reset();
        m_Graph->tearDown();
    }
    FrameFeed(const FrameFeed&) = delete;
    FrameFeed& operator=(const FrameFeed&) = delete;

    // The image as the next frame: true when the frame took it.
    bool show(const ImageBuffer& image)
    {
        SharedImage* shared = m_Graph->imagePool().acquire(m_Size, m_Size, kPixelFormatGrayscale, 16);
        if (shared == nullptr)
            return false;
        for (int32_t y = 0; y < m_Size.height; ++y)
            std::memcpy(shared->pixels() + int64_t(y) * shared->stride(), image.row(y), size_t(m_Size.width));
        auto* attribute = m_Graph->attributePool().acquire<AttributeImage>();
        attribute->setName("camera-image");
        attribute->setSource("cam");
        m_Time += 33'333'333;
        attribute->setDataTime(KitTimestamp::fromNanoseconds(m_Time));
        attribute->setImage(shared);
        m_Graph->store().publish(attribute);
        return frame.fetch(*m_Graph, frame.lastProcessedTime());
    }

    CameraFrameData frame;

private:
    SmartPtr<NodeGraph> m_Graph;
    KitSize m_Size;
    int64_t m_Time = 0;
};
}
