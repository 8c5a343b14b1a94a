// A tracking graph node's configuration element from bytes: byte 0 picks
// the node class (the graph layer's cameras, image and sensor sequences,
// motion sensors and models, and the natural-feature detector and tracker),
// the rest is the XML, parsed through the kit's guarded loader. The node is
// made in a graph, configured with the document's root (or none), configured
// again, run for a few passes, and the graph torn down. Whatever the
// element says, nothing faults, and a node the element refused still runs
// and goes.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/Media/Capture.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/PlatformSensors.h"

namespace
{
const char* const kClasses[] = {
    "Camera",        "ImageSequence", "SensorSequence", "Accelerometer",
    "Gyroscope",     "StepDetector",  "AmbientLightSensor", "VirtualSensor",
    "MotionModelGyroscopeIntegration", "MotionModelGyroscopePrediction", "MotionModelGyroscopeUpdate",
    "SourceNode",    "Reporter",      "MultiGraph",     "DetectorNFT5",
    "DuridazAZO5",
};
constexpr size_t kClassCount = sizeof(kClasses) / sizeof(kClasses[0]);

// A phone with a back and a front camera on the capture stand-in, and the
// platform layer's cameras and sensors started as the kit's start-up starts
// them.
bool StartPlatform()
{
    orvex::media::SetVideoCaptureDevices(
        {std::make_shared<orvex::media::CaptureDevice>("Back", orvex::media::CaptureDevicePosition::kBack),
         std::make_shared<orvex::media::CaptureDevice>("Front", orvex::media::CaptureDevicePosition::kFront)});
    PLInstallPlatformHooks();
    return PLCaptureSizeRegistryInit() == 0 && PLCameraInit() == 0 && PLSensorInit() == 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    if (size < 1)
        return 0;
    static const bool started = StartPlatform();
    if (!started)
        __builtin_trap();
    TiXmlDocument* document = ParseXmlText(reinterpret_cast<const char*>(data + 1), size - 1);
    const XmlElement* element = document != nullptr ? document->RootElement() : nullptr;

    SmartPtr<NodeGraph> graph(NodeGraph::create());
    for (int32_t kind = 0; kind < NaturalFeatureNodeKindCount(); ++kind)
        graph->registerFactory(MakeNaturalFeatureNodeFactory(kind));
    const char* name = kClasses[data[0] % kClassCount];
    INode* node = graph->createNode(name, nullptr);
    if (node == nullptr)
        __builtin_trap();
    SmartPtr<INode> held(node);
    node->configure(element);
    node->configure(element);
    for (int pass = 0; pass < 3; ++pass)
        node->node()->process();
    node->stop();
    node->node()->stopChain();
    held = nullptr;
    graph->tearDown();
    DeleteXmlDocument(&document);
    return 0;
}
