#pragma once
// The natural-feature detector node in a test graph after a camera feed
// ("camera-back"), both unthreaded: a step draws `frame` into the next grey
// camera image and runs the detector on it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/WarpedFrames.h"

namespace orvex::test
{
struct DetectorOnFeed
{
    // Failures are gtest's: a caller's SetUp checks HasFatalFailure().
    void build()
    {
        graph = VRIX::SmartPtr<VRIX::NodeGraph>(MakeTestGraph());
        ASSERT_TRUE(graph->registerFactory(VRIX::MakeNaturalFeatureNodeFactory(0)));
        feeder = std::make_unique<KitCameraFeeder>(
            *graph, "camera-back", VRIX::KitSize{camera.width, camera.height},
            [this](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t) {
                for (int32_t y = 0; y < height; ++y)
                    std::memcpy(pixels + static_cast<int64_t>(y) * stride,
                                frame.pixels.data() + static_cast<size_t>(y) * width, static_cast<size_t>(width));
            });
        detectorNode = VRIX::SmartPtr<VRIX::INode>(graph->createNode("DetectorNFT5", nullptr));
        ASSERT_NE(detectorNode, nullptr);
        ASSERT_TRUE(VRIX::ConnectNodes(feeder->feedNode(), detectorNode.get()));
        detector = static_cast<VRIX::DetectorNFT5*>(detectorNode->node());
        ASSERT_TRUE(detector->configure(nullptr));
        frame = RenderTargets({}, camera, WarpOptions());
    }
    // The camera's calibration published into the graph, as the camera
    // node publishes it.
    void publishCalibration()
    {
        const float size[2] = {static_cast<float>(camera.width), static_cast<float>(camera.height)};
        const float principal[2] = {camera.cx, camera.cy}, focal[2] = {camera.fx, camera.fy}, distortion[4] = {};
        VRIX::publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");
    }
    // After the caller has let go of its data sets and attributes.
    void tearDown()
    {
        detectorNode = nullptr;
        feeder.reset();
        if (graph != nullptr)
            graph->tearDown();
        graph = nullptr;
    }

    VRIX::SmartPtr<VRIX::NodeGraph> graph;
    std::unique_ptr<KitCameraFeeder> feeder;
    VRIX::SmartPtr<VRIX::INode> detectorNode;
    VRIX::DetectorNFT5* detector = nullptr;
    WarpCamera camera;
    GreyFrame frame;
};
}
