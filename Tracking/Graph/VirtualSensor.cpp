/*
 * Publishes one image supplied by the caller again on every step. setInput keeps the image record
 * and its time, and process hands both to PublishFrameImages under the node's name. The
 * constructor registers a source interface and an image sequence interface, and the destructor
 * deletes both.
 */
#include "Tracking/Graph/VirtualSensor.h"

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/CameraImages.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(VirtualSensor, "VirtualSensor")

class VirtualSensorFace final : public IImageSequence
{
public:
    explicit VirtualSensorFace(VirtualSensor* node) : IImageSequence(node, node->interfaces()) {}
    bool open(const PLCameraRecord&) override { return true; }
    bool close() override { return true; }
    bool addOutputFormat(int32_t, int32_t, uint32_t) override { return true; }
    bool addOutputFormatScaled(float, float, uint32_t) override { return true; }
    void clearOutputFormats() override {}
    float getAverageFrameTime() override { return 0; }
};

VirtualSensor::VirtualSensor()
    : BaseNode(0, 1, "VirtualSensor"), m_Source(new ISourceNode(this)), m_Sequence(new VirtualSensorFace(this)),
      m_Input{0, 0, kPixelFormatNone, kARImageViewLeft, nullptr, 0, 0}
{
    registerInterface(ISourceNode::interfaceName(), ISourceNode::typeId(), m_Source);
    registerInterface(IImageSequence::interfaceName(), IImageSequence::typeId(), m_Sequence);
}

VirtualSensor::~VirtualSensor()
{
    delete m_Sequence;
    delete m_Source;
}

void VirtualSensor::setInput(const ARImageBuffer_& image, KitTimestamp time)
{
    // Copies the record with its pixel pointer, not the pixels.
    m_Input = image;
    m_Time = time;
}

void VirtualSensor::process()
{
    NodeGraph* graph = getGraph();
    // The one input time fills both time arguments; without a graph or a successful publish,
    // markSeen is not reached.
    if (graph == nullptr || !PublishFrameImages(*graph, getName().c_str(), m_Input, false, m_Time, m_Time))
        return;
    markSeen();
}
}
