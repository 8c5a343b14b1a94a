/*
 * Turns an index into a newly allocated, typed factory, so that a caller can walk from zero up to
 * each count and collect the SLAM node classes and the one attribute class.
 */
#include "Tracking/SLAMTracking/SLAMModule.h"

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"

namespace VRIX
{
namespace
{
template<class Node>
NodeFactory* FactoryOf()
{
    return new TypedNodeFactory<Node>(Node::typeId());
}
}

int32_t SLAMModule::nodeFactoryCount()
{
    // Must agree with the cases in createNodeFactory(): indexes 0 to 5 give a factory, while 6
    // reaches the default and gives null.
    return 6;
}

NodeFactory* SLAMModule::createNodeFactory(int32_t index)
{
    switch (index)
    {
    case 0:
        return FactoryOf<SLAMTracker>();
    case 1:
        return FactoryOf<SLAMMapper>();
    case 2:
        return FactoryOf<Relocator>();
    case 3:
        return FactoryOf<SLAMCoupler>();
    case 4:
        return FactoryOf<SLAMController>();
    case 5:
        return FactoryOf<SLAMMapperTriggeredSource>();
    default:
        return nullptr;
    }
}

int32_t SLAMModule::attributeFactoryCount()
{
    return 1;
}

AttributeFactory* SLAMModule::createAttributeFactory(int32_t index)
{
    return index == 0 ? new TypedAttributeFactory<AttributeMapInfo>() : nullptr;
}
}
