#pragma once

#include "Tracking/Base/KitRefCounted.h"

// The kit state's current node graph: the graph the sensor devices open
// their nodes in (and later the trackers' graph). The kit's start-up sets it;
// setting also points the sensor devices at it.
namespace VRIX
{
class NodeGraph;

// Held until replaced; null clears it.
void SetKitNodeGraph(NodeGraph* graph);
SmartPtr<NodeGraph> GetKitNodeGraph();
}
