/*
 * Makes a graph the current one, opens a gyroscope device against it, then clears the current
 * graph to show that opening depends on it.
 */
#include <gtest/gtest.h>

#include "Tracking/Api/KitState.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorDevice.h"
#include "Tracking/Platform/PlatformSensors.h"

using namespace VRIX;

// The kit's current graph is the one sensor devices open their nodes in.
TEST(KitNodeGraph, SensorDevicesOpenInTheCurrentGraph)
{
    ASSERT_EQ(PLSensorInit(), 0);
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    SetKitNodeGraph(graph.get());
    EXPECT_EQ(GetKitNodeGraph().get(), graph.get());
    const SensorDeviceInfo info = {kPLSensorGyroscope, 0, 1, nullptr, 0};
    SensorDeviceImpl device(info, "Gyroscope", nullptr);
    // The count is taken before opening, so the check holds whatever a new graph starts with:
    // open() must add exactly one source.
    const uint64_t sources = graph->sourceCount();
    ASSERT_TRUE(device.open());
    EXPECT_EQ(graph->sourceCount(), sources + 1);
    EXPECT_EQ(device.node()->node()->getGraph(), graph.get());
    EXPECT_TRUE(device.close());
    // Without a graph nothing opens.
    SetKitNodeGraph(nullptr);
    EXPECT_EQ(GetKitNodeGraph().get(), nullptr);
    EXPECT_FALSE(device.open());
    graph->tearDown();
    PLSensorDeinit();
}
