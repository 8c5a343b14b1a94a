/*
 * Keeps one counted reference to the current node graph behind a lock, and installs
 * GetKitNodeGraph as the provider through which the sensor devices reach it.
 */
#include "Tracking/Api/KitState.h"

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorDevice.h"

namespace VRIX
{
namespace
{
// A leaf lock; the graph is released outside it.
KitMutex& GraphLock()
{
    static KitMutex* lock = new KitMutex();
    return *lock;
}
SmartPtr<NodeGraph>& CurrentGraph()
{
    static SmartPtr<NodeGraph>* graph = new SmartPtr<NodeGraph>();
    return *graph;
}
}

void SetKitNodeGraph(NodeGraph* graph)
{
    SmartPtr<NodeGraph> replacement(graph);
    {
        KitLockGuard<KitMutex> guard(GraphLock());
        // After the swap, replacement holds the old graph and drops it on return, once the guard's
        // scope has closed.
        CurrentGraph().swap(replacement);
    }
    SetKitGraphProvider(&GetKitNodeGraph);
}

SmartPtr<NodeGraph> GetKitNodeGraph()
{
    KitLockGuard<KitMutex> guard(GraphLock());
    return CurrentGraph();
}
}
