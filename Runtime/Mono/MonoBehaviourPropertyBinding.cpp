/*
 * Lets animation curves read and switch the enabled state of script components. ParseAttributeName
 * accepts the one property name, values then pass through BehaviourOf to reach the component, and
 * initialisation hands one shared object to the animation module.
 */
#include "Runtime/Mono/MonoBehaviourPropertyBinding.h"

#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

namespace
{
// Main thread only: made and freed with the class.
MonoBehaviourPropertyBinding* s_Binding = nullptr;

MonoBehaviour* BehaviourOf(const CurveTarget& bound)
{
    Object* target = bound.owner;
    return target != nullptr && target->IsDerivedFrom<MonoBehaviour>() ? static_cast<MonoBehaviour*>(target)
                                                                         : nullptr;
}
}

float MonoBehaviourPropertyBinding::GetFloatValue(const CurveTarget& bound) const
{
    // A missing target or one of another class reads 0.0, the same as a disabled behaviour.
    const MonoBehaviour* behaviour = BehaviourOf(bound);
    return behaviour != nullptr && behaviour->GetEnabled() ? 1.0f : 0.0f;
}

void MonoBehaviourPropertyBinding::SetFloatValue(const CurveTarget& bound, float value) const
{
    if (MonoBehaviour* behaviour = BehaviourOf(bound))
        behaviour->SetEnabled(value > 0.001f || value < -0.001f);
}

bool MonoBehaviourPropertyBinding::ParseAttributeName(const std::string& name, bool isObjectReferenceCurve,
                                                      GenericBinding&) const
{
    return !isObjectReferenceCurve && name == "m_Enabled";
}

void InitializeMonoBehaviourPropertyBinding()
{
    IAnimation* animation = GetIAnimation();
    // A second call finds s_Binding set and neither makes nor registers another object.
    if (animation == nullptr || s_Binding != nullptr)
        return;
    s_Binding = new MonoBehaviourPropertyBinding();
    animation->RegisterAnimationBinding(MonoBehaviour::kClassID, kBindMonoBehaviourProperty, s_Binding);
}

void CleanupMonoBehaviourPropertyBinding()
{
    delete s_Binding;
    // Cleared so that a later initialisation makes a new object instead of stopping at its check.
    s_Binding = nullptr;
}
