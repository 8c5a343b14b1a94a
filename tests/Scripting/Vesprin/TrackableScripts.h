/*
 * Registers one managed script class per trackable kind in the test image and hands them out
 * through a single table built on first use. A dispatch table maps the add operations of the
 * behaviour component factory interface onto that table, so a call through the interface attaches
 * the matching class to a game object. Operations without a class here answer null and add
 * nothing.
 */
#pragma once
// The application's trackable behaviour classes in the test scripts' image
// (each constructor runs the kit's, as compiled code does) and a component
// factory that adds them, as the application's factory does.
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "tests/Runtime/Mono/ScriptTestFixture.h"
#include "tests/support/TestImage.h"

namespace vesprin_tests
{
// Ctor is a template argument, not a parameter, so the lambda can name it without a capture. A
// capturing lambda would not convert to a plain function pointer.
template<class T, void (*Ctor)(T*)>
ScriptingClassPtr ScriptSubclass(const char* name)
{
    ScriptingClassPtr made = orvex::test::AddTestClass(script_tests::kScripts, "Game", name, &T::kClassDef, 0);
    orvex::test::AddTestMethodOfShape(made, ".ctor", {}, script_tests::TypeOf(&mrt::kVoidClass),
                                      [](const ScriptingArguments&, ScriptingObjectPtr target, void*) -> ScriptingObjectPtr {
                                          Ctor(static_cast<T*>(target));
                                          // The method is registered as void, so null stands for
                                          // having no result.
                                          return nullptr;
                                      });
    return made;
}

struct TrackableScripts
{
    ScriptingClassPtr imageTarget, multiTarget, cylinderTarget, objectTarget, marker;
};
// The function-local static registers the five classes once, at the first call; later calls get
// the same class pointers and add no second class of the same name.
inline const TrackableScripts& Scripts()
{
    using namespace Vesprin;
    // The entries are positional and share one type, so they must keep the member order of
    // TrackableScripts. Swapping two would still compile and would attach the wrong script.
    static const TrackableScripts scripts = {
        ScriptSubclass<ImageTargetAbstractBehaviour, &ImageTargetAbstractBehaviour::Ctor>("ImageTargetBehaviour"),
        ScriptSubclass<MultiTargetAbstractBehaviour, &MultiTargetAbstractBehaviour::Ctor>("MultiTargetBehaviour"),
        ScriptSubclass<CylinderTargetAbstractBehaviour, &CylinderTargetAbstractBehaviour::Ctor>("CylinderTargetBehaviour"),
        ScriptSubclass<ObjectTargetAbstractBehaviour, &ObjectTargetAbstractBehaviour::Ctor>("ObjectTargetBehaviour"),
        ScriptSubclass<MarkerAbstractBehaviour, &MarkerAbstractBehaviour::Ctor>("MarkerBehaviour"),
    };
    return scripts;
}

// The application's factory: each operation adds its class to the object.
struct SceneFactory : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
// The class pointers exist only at run time, so the template takes the member to read and looks it
// up at each call. AddScriptOf<&TrackableScripts::marker> reads Scripts().marker, for instance.
template<ScriptingClassPtr TrackableScripts::*Member>
mrt::Object* AddScriptOf(mrt::Object*, OrvexEngine::GameObject* gameObject)
{
    return OrvexEngine::GameObject::AddComponentOfClass(gameObject, Scripts().*Member);
}
inline mrt::Object* AddNoScript(mrt::Object*, OrvexEngine::GameObject*)
{
    return nullptr;
}
inline const Vesprin::IBehaviourComponentFactory::Slots kSceneFactorySlots = {
    .AddMaskOutBehaviour = &AddNoScript,
    .AddVirtualButtonBehaviour = &AddNoScript,
    .AddTurnOffBehaviour = &AddNoScript,
    .AddImageTargetBehaviour = &AddScriptOf<&TrackableScripts::imageTarget>,
    .AddMarkerBehaviour = &AddScriptOf<&TrackableScripts::marker>,
    .AddMultiTargetBehaviour = &AddScriptOf<&TrackableScripts::multiTarget>,
    .AddCylinderTargetBehaviour = &AddScriptOf<&TrackableScripts::cylinderTarget>,
    .AddWordBehaviour = &AddNoScript,
    .AddTextRecoBehaviour = &AddNoScript,
    .AddObjectTargetBehaviour = &AddScriptOf<&TrackableScripts::objectTarget>};
// The null pair ends the table, which carries no count.
inline const mrt::DispatchTable kSceneFactoryTables[] = {
    {&Vesprin::IBehaviourComponentFactory::kClassDef, &kSceneFactorySlots}, {nullptr, nullptr}};
inline const mrt::ClassDef* const kSceneFactoryInterfaces[] = {&Vesprin::IBehaviourComponentFactory::kClassDef, nullptr};
inline const mrt::ClassDef SceneFactory::kClassDef = {.nameSpace = "Game",
                                                      .name = "SceneFactory",
                                                      .parent = &mrt::kObjectClass,
                                                      .elementType = mrt::kTypeClass,
                                                      .instanceSize = sizeof(SceneFactory),
                                                      .interfaces = kSceneFactoryInterfaces,
                                                      .dispatchTables = kSceneFactoryTables};
}
