/*
 * Defines the one id text behind each graph-layer type and the table through which an adapter's
 * find() reaches its owner's other interfaces.
 */
#include "Tracking/Graph/KitType.h"

namespace VRIX
{
TypeId BaseType::typeId()
{
    // A named array has an address of its own, which a bare literal need not have, so ids stay
    // distinct.
    static const char name[] = "BaseType";
    return name;
}

VRIX_DEFINE_TYPE(Object, "Object")
VRIX_DEFINE_TYPE(Interface, "Interface")
VRIX_DEFINE_TYPE(IVisionTracker, "IVisionTracker")
VRIX_DEFINE_TYPE(IMotionModel, "IMotionModel")
VRIX_DEFINE_TYPE(IVENMMessageSender, "IVENMMessageSender")
VRIX_DEFINE_TYPE(I3DFeatureSet, "I3DFeatureSet")
VRIX_DEFINE_TYPE(IDataSet, "IDataSet")
VRIX_DEFINE_TYPE(IImageTargetDataSet, "IImageTargetDataSet")
VRIX_DEFINE_TYPE(IMultiTargetDataSet, "IMultiTargetDataSet")
VRIX_DEFINE_TYPE(IVirtualButtonDataSet, "IVirtualButtonDataSet")
VRIX_DEFINE_TYPE(IObjectTargetDataSet, "IObjectTargetDataSet")
VRIX_DEFINE_TYPE(IMultiGraph, "IMultiGraph")
VRIX_DEFINE_TYPE(IRenderer, "IRenderer")
VRIX_DEFINE_TYPE(ITracker, "ITracker")

void InterfaceTable::registerInterface(const char* name, TypeId type, Interface* adapter)
{
    // The type must fit the adapter's real class, since find() casts on this id alone.
    m_Entries.pushBack(Entry{name, type, adapter});
}

bool InterfaceTable::queryInterface(TypeId type, Interface** out) const
{
    for (const Entry& entry : m_Entries)
    {
        if (entry.type == type)
        {
            // A null out makes this a pure presence test.
            if (out != nullptr)
                *out = entry.adapter;
            return true;
        }
    }
    return false;
}

Interface::Interface(KitRefCounted* owner, const InterfaceTable& table) : m_Owner(owner), m_Table(table)
{
    // Attaching does not register the adapter; that takes a separate registerInterface call.
    attachToOwner(owner);
}
}
