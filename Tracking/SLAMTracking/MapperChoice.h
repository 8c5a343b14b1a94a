#pragma once
// Which of its graph's SLAMMapper nodes a SLAM node attaches to: the only
// one, else the only one of the node's group; with several in the group
// the tracker and the coupler take the first running one that accepts, the
// relocator the last running one.
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Graph/BaseNode.h"

namespace VRIX
{
// The graph's nodes with the mapper interface into found, those of the
// node's group into group; false when the node has no graph or none was
// found.
bool FindMappers(const BaseNode& node, KitVector<SmartPtr<INode>>& found, KitVector<INode*>& group);

// take(INode*) attaches and answers whether it did; among several of the
// group only those usable(INode*) calls usable are tried.
template<class Usable, class Take>
bool AttachToFirstUsableMapper(const BaseNode& node, Usable usable, Take take)
{
    KitVector<SmartPtr<INode>> found;
    KitVector<INode*> group;
    if (!FindMappers(node, found, group))
        return false;
    if (found.size() == 1)
        return take(found[0].get());
    if (group.size() == 1)
        return take(group[0]);
    for (INode* candidate : group)
        if (usable(candidate) && take(candidate))
            return true;
    return false;
}

// Among several of the group, the first running one that accepts.
template<class Take>
bool AttachToFirstMapper(const BaseNode& node, Take take)
{
    return AttachToFirstUsableMapper(
        node, [](INode* candidate) { return candidate->getPaused() == kNodeRunning; }, take);
}
}
