#pragma once
#include <cstdint>

// The SLAM module's factory table: the six SLAM node classes and the
// map-info attribute class, by index, for a tracker that runs SLAM to append
// to its other modules' tables (the SLAM module last).
namespace VRIX
{
class AttributeFactory;
class NodeFactory;

namespace SLAMModule
{
// 0 "SLAMTracker", 1 "SLAMMapper", 2 "Relocator", 3 "SLAMCoupler",
// 4 "SLAMController", 5 "SLAMMapperTriggeredSource". A factory's class name
// is the class's type id itself.
int32_t nodeFactoryCount();
// A new factory the caller owns; null for an index outside the table.
NodeFactory* createNodeFactory(int32_t index);
// 0 "AttributeMapInfo", the map information the triggered source publishes.
int32_t attributeFactoryCount();
AttributeFactory* createAttributeFactory(int32_t index);
}
}
