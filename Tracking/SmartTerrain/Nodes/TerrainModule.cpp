/*
 * Lets a caller walk the module's factories by index, from 0 up to the matching count.
 */
#include "Tracking/SmartTerrain/Nodes/TerrainModule.h"

#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SmartTerrain/Nodes/AttributePlane.h"
#include "Tracking/SmartTerrain/Nodes/PlaneDetector.h"
#include "Tracking/SmartTerrain/Nodes/TerrainBuilder.h"

namespace VRIX
{
int32_t TerrainModule::nodeFactoryCount()
{
    // Has to grow with the switch below, or a caller that loops up to this count never reaches the
    // added case.
    return 2;
}

NodeFactory* TerrainModule::createNodeFactory(int32_t index)
{
    switch (index)
    {
    case 0:
        return new TypedNodeFactory<TerrainBuilder>(TerrainBuilder::typeId());
    case 1:
        return new TypedNodeFactory<PlaneDetector>(PlaneDetector::typeId());
    default:
        return nullptr;
    }
}

int32_t TerrainModule::attributeFactoryCount()
{
    return 1;
}

AttributeFactory* TerrainModule::createAttributeFactory(int32_t index)
{
    return index == 0 ? CreateAttributePlaneFactory() : nullptr;
}
}
