// The full set of node classes once the geometry area has installed its
// motion model: fifteen factories in their fixed order, each offered once.
#include <gtest/gtest.h>

#include "Tracking/Geometry/Graph/MotionModelConstantVelocity.h"
#include "Tracking/Graph/NodeGraph.h"

using namespace VRIX;

TEST(NodeFactories, FifteenClassesAndASecondPassTakesNone)
{
    InstallGeometryGraphNodes();
    SmartPtr<NodeGraph> graph(new NodeGraph());
    EXPECT_EQ(RegisterNodeFactories(*graph), 15);
    // The second pass refuses (and destroys) every offered factory.
    EXPECT_EQ(RegisterNodeFactories(*graph), 0);

    const char* classes[] = {"Camera",         "ImageSequence",
                             "VirtualSensor",  "Reporter",
                             "MotionModelConstantVelocity", "MultiGraph",
                             "SourceNode",     "SensorSequence",
                             "Accelerometer",  "Gyroscope",
                             "MotionModelGyroscopeIntegration", "MotionModelGyroscopePrediction",
                             "MotionModelGyroscopeUpdate", "StepDetector",
                             "AmbientLightSensor"};
    for (const char* name : classes)
    {
        SmartPtr<INode> node(graph->createNode(name, "tests"));
        ASSERT_TRUE(node) << name;
        EXPECT_STREQ(node->getClassName().c_str(), name);
        EXPECT_STREQ(node->node()->typeName(), name);  // the class's own type text
        EXPECT_STREQ(node->getGroupName().c_str(), "tests");
    }
    EXPECT_EQ(graph->createNode("Unregistered", nullptr), nullptr);
    graph->tearDown();
}
