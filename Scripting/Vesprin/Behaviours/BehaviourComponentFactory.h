#pragma once
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/OrvexEngine/Components.h"

// The only way the kit adds its components at run time: the application
// installs a factory that adds its concrete classes; until it does, the
// null factory adds nothing. For now the trackable behaviours' operations.
namespace Vesprin
{
struct IBehaviourComponentFactory
{
    struct Slots
    {
        mrt::Object* (*AddImageTargetBehaviour)(mrt::Object* self, OrvexEngine::GameObject* gameObject);
        mrt::Object* (*AddMultiTargetBehaviour)(mrt::Object* self, OrvexEngine::GameObject* gameObject);
        mrt::Object* (*AddCylinderTargetBehaviour)(mrt::Object* self, OrvexEngine::GameObject* gameObject);
        mrt::Object* (*AddObjectTargetBehaviour)(mrt::Object* self, OrvexEngine::GameObject* gameObject);
        mrt::Object* (*AddMarkerBehaviour)(mrt::Object* self, OrvexEngine::GameObject* gameObject);
    };
    static const mrt::ClassDef kClassDef;
};

struct NullBehaviourComponentFactory : mrt::Object
{
    static const mrt::ClassDef kClassDef;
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
