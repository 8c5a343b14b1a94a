#pragma once
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/Utilities/LinkedList.h"

// Marks a game object as a group of light probes. The probes themselves live
// in the scene's LightProbes asset; the component only keeps itself in the
// process-wide list of enabled groups (newest first) while enabled and
// active. Main thread.
class LightProbeGroup : public Behaviour
{
    REGISTER_DERIVED_CLASS(LightProbeGroup, Behaviour, 220)
    DECLARE_OBJECT_SERIALIZE()
public:
    LightProbeGroup(MemLabelId label, ObjectCreationMode mode);

    // Moves the group to the front of the list (listed once).
    void AddToManager() override;
    void RemoveFromManager() override;

    bool IsListed() const { return m_Node.IsInList(); }

private:
    // Unlinks itself when destroyed: a group freed while listed leaves no
    // dangling link behind.
    ListNode<LightProbeGroup> m_Node;
};

typedef List<ListNode<LightProbeGroup>> LightProbeGroupList;
LightProbeGroupList& GetLightProbeGroupList();
