#pragma once
#include <cstdint>

#include "Tracking/Base/KitTime.h"

struct ARImageBuffer_;

// Frames that do not come from the camera (replayed files, images handed in
// memory) published as the camera path publishes them: "camera-image"
// attributes of a grey pyramid from full size down, then one colour image.
namespace VRIX
{
class NodeGraph;
class SharedImage;

// GRAYSCALE, RGB565, RGB888 or NV21 pixels whose rows are stride bytes apart
// (an NV21 frame's chroma rows follow its luma rows at the same stride).
bool IsPublishableFrameFormat(uint32_t format);

// Publishes the frame under the source name: grey levels (5 when a side
// exceeds 640 pixels, else 4, each only while both sides halve exactly),
// then the colour image (NV21 as it is, every other format as RGB565). With
// rotate180, grey, RGB565 and NV21 frames are published turned by 180
// degrees (RGB888 never is). Each image carries the data time as its
// timestamp. False, with nothing published, for an unaccepted format, a
// record smaller than its sizes claim, or no pooled colour image.
bool PublishFrameImages(NodeGraph& graph, const char* sourceName, const ARImageBuffer_& frame, bool rotate180,
                        KitTimestamp creation, KitTimestamp data);

// Publishes one image as a "camera-image" attribute of the source (nothing
// when no attribute can be had).
void PublishCameraImage(NodeGraph& graph, const char* sourceName, SharedImage* image, KitTimestamp creation,
                        KitTimestamp data);
}
