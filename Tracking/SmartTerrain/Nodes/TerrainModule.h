#pragma once
#include <cstdint>

// The terrain module's factory table, which the smart-terrain tracker joins
// to the SLAM and sensor-fusion modules' tables for its graph.
namespace VRIX
{
class AttributeFactory;
class NodeFactory;

namespace TerrainModule
{
// 0 "TerrainBuilder", 1 "PlaneDetector"; a factory's class name is the
// class's type id itself.
int32_t nodeFactoryCount();
// A new factory the caller owns; null for an index outside the table.
NodeFactory* createNodeFactory(int32_t index);
// 0 "AttributePlane".
int32_t attributeFactoryCount();
AttributeFactory* createAttributeFactory(int32_t index);
}
}
