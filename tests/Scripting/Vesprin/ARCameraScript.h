#pragma once
// And the project's shader name map with the built-in diffuse shader, as a
// player's data carries it: the AR camera's start makes its clear material
// on "Diffuse".
//
// The application's AR camera class in the test scripts' image: a subclass
// of the kit's AR camera behaviour whose constructor runs the kit's, as
// compiled code does.
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/BuiltinCameraShaders.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "tests/Runtime/Mono/ScriptTestFixture.h"
#include "tests/support/TestImage.h"

namespace vesprin_tests
{
inline ScriptingClassPtr ARCameraScriptClass()
{
    using B = Vesprin::VRIXAbstractBehaviour;
    static const ScriptingClassPtr klass = [] {
        ScriptingClassPtr made = orvex::test::AddTestClass(script_tests::kScripts, "Game", "ARCamera", &B::kClassDef, 0);
        orvex::test::AddTestMethodOfShape(
            made, ".ctor", {}, script_tests::TypeOf(&mrt::kVoidClass),
            [](const ScriptingArguments&, ScriptingObjectPtr target, void*) -> ScriptingObjectPtr {
                B::Ctor(static_cast<B*>(target));
                return nullptr;
            });
        return made;
    }();
    return klass;
}

inline void UseDiffuseShaderMap()
{
    ScriptingObjectPtr material = ScriptingObjectNew(script_tests::EngineClass("Material"));
    OrvexEngine::Material::Internal_CreateWithString(static_cast<OrvexEngine::Material*>(material),
                                                     mrt::StringNew(GetDiffuseShaderText()));
    Shader* diffuse = static_cast<Orvex::Material*>(ScriptingObjectGetCachedPtr(material))->GetShader();
    ASSERT_NE(diffuse, nullptr);
    auto* mapper = static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
    mapper->GetShaders().Add(diffuse, diffuse->GetDeclaredName());
    SetManagerInContext(kScriptMapper, mapper);
}
inline void StopUsingDiffuseShaderMap()
{
    SetManagerInContext(kScriptMapper, nullptr);
}
}
