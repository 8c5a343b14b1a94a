#pragma once
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/CameraNode.h"

// Stands in for the camera with one image held in memory: every step
// publishes it as the camera path does (a grey pyramid, then the colour
// image, all "camera-image" at the input's time). Camera operations through
// IImageSequence are accepted without effect; the image is handed in with
// setInput.
namespace VRIX
{
class VirtualSensor : public BaseNode
{
    VRIX_TYPE(VirtualSensor, BaseNode)

public:
    VirtualSensor();
    ~VirtualSensor() override;

    bool configure(const XmlElement* element) override { return element != nullptr; }
    void process() override;
    bool publicSetThreaded(bool) override { return false; }

    // The image every later step publishes: GRAYSCALE, RGB565, RGB888 or NV21
    // pixels whose rows are stride bytes apart (NV21: the chroma rows follow
    // at the same stride), not owned; they must stay valid until replaced.
    // Read by the steps without a lock: set it between steps.
    void setInput(const ARImageBuffer_& image, KitTimestamp time);
    const ARImageBuffer_& input() const { return m_Input; }

    ISourceNode* sourceInterface() const { return m_Source; }
    IImageSequence* sequenceInterface() const { return m_Sequence; }

private:
    ISourceNode* m_Source;
    IImageSequence* m_Sequence;
    ARImageBuffer_ m_Input;
    KitTimestamp m_Time;
};
}
