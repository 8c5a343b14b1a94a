#pragma once
// One image published into a graph's store as a camera publishes its
// frames: a "camera-image" of the named source at the given data time; and
// a rendered grey frame as the shared image a camera delivers.
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Core/ImageBuffer.h"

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

// The buffer's pixels in a new grey shared image (null when it cannot be
// made).
inline VRIX::SmartPtr<VRIX::SharedImage> GreySharedImage(const VRIX::ImageBuffer& buffer)
{
    VRIX::SmartPtr<VRIX::SharedImage> image(VRIX::SharedImage::create(buffer.size(), VRIX::kPixelFormatGrayscale, 16));
    if (!image ||
        !image->copyFromImageBuffer(buffer.pixels(), buffer.size(), VRIX::kPixelFormatGrayscale, buffer.stride()))
        return {};
    return image;
}
}
