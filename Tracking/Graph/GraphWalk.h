#pragma once
#include <cstdint>

#include "Tracking/Graph/BaseNode.h"

namespace VRIX
{
// Chains deeper than this are not walked further: walks never recurse, and
// need no allocation.
constexpr int32_t kMaxChainDepth = 256;

// Visits start and every node behind it along connected output ports, depth
// first in port order, holding a reference to each node on the current path.
// A node reached along two paths is visited twice; a connection leading back
// into the current path (a cycle) is not followed.
template<class Visit>
void WalkChain(BaseNode* start, Visit&& visit)
{
    if (start == nullptr)
        return;
    struct Frame
    {
        SmartPtr<BaseNode> node;
        int32_t nextPort = 0;
    };
    Frame frames[kMaxChainDepth];
    frames[0].node = start;
    int32_t depth = 1;
    visit(start);
    while (depth > 0)
    {
        Frame& top = frames[depth - 1];
        if (top.nextPort >= top.node->outputCount())
        {
            top.node.reset();
            --depth;
            continue;
        }
        InputPort* target = top.node->outputPort(top.nextPort++)->getTarget();
        if (target == nullptr)
            continue;
        BaseNode* successor = target->node();
        bool onPath = false;
        for (int32_t i = 0; i < depth && !onPath; ++i)
            onPath = frames[i].node.get() == successor;
        if (onPath || depth == kMaxChainDepth)
            continue;
        frames[depth].node = successor;
        frames[depth].nextPort = 0;
        ++depth;
        visit(successor);
    }
}
}
