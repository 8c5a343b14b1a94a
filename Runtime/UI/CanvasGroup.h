#pragma once
#include "Runtime/BaseClasses/Behaviour.h"

class Transform;

namespace UI
{
// Fades and switches a subtree of the user interface: its alpha multiplies
// into the alpha of every renderer and canvas below it. Class 225,
// registered by the user-interface module. Main thread.
class CanvasGroup : public Behaviour
{
    REGISTER_DERIVED_CLASS(CanvasGroup, Behaviour, 225)
    DECLARE_OBJECT_SERIALIZE()
public:
    CanvasGroup(MemLabelId label, ObjectCreationMode mode);

    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    float GetAlpha() const { return m_Alpha; }
    // Kept in [0, 1] (what CheckConsistency would make of it).
    void SetAlpha(float alpha);
    bool GetIgnoreParentGroups() const { return m_IgnoreParentGroups; }
    void SetIgnoreParentGroups(bool ignore) { m_IgnoreParentGroups = ignore; }
    bool GetInteractable() const { return m_Interactable; }
    bool GetBlocksRaycasts() const { return m_BlocksRaycasts; }

    // "OnCanvasGroupChanged" to the game object and every descendant, when
    // the game object is active.
    void NotifyChildren();

private:
    float m_Alpha;
    bool m_Interactable;
    bool m_BlocksRaycasts;
    bool m_IgnoreParentGroups;
};

// The product of the alphas of the enabled groups from the transform up to,
// not including, stop (to the top when null); a group that ignores its
// parent groups ends the walk, and stopped tells so.
float CalculateGroupAlpha(const Transform& from, const Transform* stop, bool& stopped);
}
