/*
 * Collects a graph's mapper nodes and picks out those of the asking node's group.
 */
#include "Tracking/SLAMTracking/MapperChoice.h"

#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"

namespace VRIX
{
bool FindMappers(const BaseNode& node, KitVector<SmartPtr<INode>>& found, KitVector<INode*>& group)
{
    NodeGraph* graph = node.getGraph();
    if (graph == nullptr)
        return false;
    graph->findNodesWithInterface(ISLAMMapper::typeId(), found);
    for (const SmartPtr<INode>& candidate : found)
        if (candidate->getGroupName().equals(node.getGroup()))
            group.pushBack(candidate.get());
    // True even with an empty group, because a sole mapper outside the group can still be chosen.
    return !found.empty();
}
}
