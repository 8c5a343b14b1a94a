#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
mrt::Object* AddNothing(mrt::Object*, OrvexEngine::GameObject*)
{
    return nullptr;
}
const IBehaviourComponentFactory::Slots kNullSlots = {&AddNothing, &AddNothing, &AddNothing, &AddNothing,
                                                      &AddNothing};
const mrt::DispatchTable kNullTables[] = {{&IBehaviourComponentFactory::kClassDef, &kNullSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kNullInterfaces[] = {&IBehaviourComponentFactory::kClassDef, nullptr};
const mrt::FieldDef kFactoryStatics[] = {MRT_STATIC_FIELD(BehaviourComponentFactory::Statics, sInstance)};

}

const mrt::ClassDef IBehaviourComponentFactory::kClassDef =
    RefClass("IBehaviourComponentFactory", {.parent = nullptr, .flags = kInterface});
const mrt::ClassDef NullBehaviourComponentFactory::kClassDef =
    RefClass("NullBehaviourComponentFactory", {.instanceSize = sizeof(NullBehaviourComponentFactory),
                                               .interfaces = kNullInterfaces,
                                               .dispatchTables = kNullTables});
const mrt::ClassDef BehaviourComponentFactory::kClassDef =
    RefClass("BehaviourComponentFactory", {.fields = kFactoryStatics, .fieldCount = MRT_COUNT(kFactoryStatics),
                                           .staticsSize = sizeof(BehaviourComponentFactory::Statics)});

BehaviourComponentFactory::Statics& BehaviourComponentFactory::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

mrt::Object* BehaviourComponentFactory::get_Instance()
{
    Statics& statics = GetStatics();
    if (statics.sInstance == nullptr)
        statics.sInstance = mrt::ObjectNew(&NullBehaviourComponentFactory::kClassDef);
    return statics.sInstance;
}

void BehaviourComponentFactory::set_Instance(mrt::Object* factory)
{
    GetStatics().sInstance = factory;
}
}
