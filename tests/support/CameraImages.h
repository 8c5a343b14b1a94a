#pragma once
// One image published into a graph's store as a camera publishes its
// frames: a "camera-image" of the named source at the given data time.
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"

namespace orvex::test
{
inline void PublishCameraImage(VRIX::NodeGraph& graph, VRIX::SharedImage* image, VRIX::KitTimestamp t,
                               const char* source = "camera")
{
    VRIX::SmartPtr<VRIX::AttributeImage> attribute(graph.attributePool().acquire<VRIX::AttributeImage>());
    attribute->setName("camera-image");
    attribute->setSource(source);
    attribute->setDataTime(t);
    attribute->setImage(image);
    graph.store().publish(attribute.get());
}
}
