#pragma once
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/OrvexEngine/Components.h"

// The only way the kit adds its components at run time: the application
// installs a factory that adds its concrete classes; until it does, the
// null factory adds nothing. The text-recognition operation answers a
// plain object until that behaviour exists.
namespace Vesprin
{
struct IBehaviourComponentFactory
{
    using Add = mrt::Object* (*)(mrt::Object* self, OrvexEngine::GameObject* gameObject);
    // The interface's slot order.
    struct Slots
    {
        Add AddMaskOutBehaviour;
        Add AddVirtualButtonBehaviour;
        Add AddTurnOffBehaviour;
        Add AddImageTargetBehaviour;
        Add AddMarkerBehaviour;
        Add AddMultiTargetBehaviour;
        Add AddCylinderTargetBehaviour;
        Add AddWordBehaviour;
        Add AddTextRecoBehaviour;
        Add AddObjectTargetBehaviour;
    };
    static const mrt::ClassDef kClassDef;
};

struct NullBehaviourComponentFactory : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};

// Marks the method of a component-factory starter that installs a factory.
struct FactorySetter : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};

// A placeholder's look: every material of the object's renderer replaced by
// the one mask material.
struct MaskOutAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    OrvexEngine::Object* maskMaterial;  // Material
    static const mrt::ClassDef kClassDef;
    // What the concrete behaviour's Start does; an object without a
    // renderer is left alone.
    static void ApplyMask(MaskOutAbstractBehaviour* self);
};

// A placeholder's geometry, left out of the drawing at run time.
struct TurnOffAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    static const mrt::ClassDef kClassDef;
    // What the concrete behaviour's Awake does.
    static void TurnOff(TurnOffAbstractBehaviour* self);
};

struct BehaviourComponentFactory
{
    struct Statics
    {
        mrt::Object* sInstance;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    // The factory in use; a new null factory when none is set (unguarded).
    static mrt::Object* get_Instance();
    static void set_Instance(mrt::Object* factory);
    static const IBehaviourComponentFactory::Slots& Of(mrt::Object* factory)
    {
        return mrt::Slots<IBehaviourComponentFactory::Slots>(factory, &IBehaviourComponentFactory::kClassDef);
    }
};
}
