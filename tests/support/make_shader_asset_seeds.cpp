// Writes the shader and material assets' seeds of the serialized-file fuzzer
// into a folder (run once; the seeds are kept in fuzz/corpus/serialized_file):
// a shader with a fallback, the name map, a material with saved properties,
// keywords and tags, a program text asset, a compute shader with a kernel and
// a constant buffer, and a variant collection; little-endian with type trees,
// big-endian, and without trees.
#include <cstdio>
#include <string>

#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Shaders/CGProgram.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/SerializedFileWriter.h"

namespace
{
// Produces a default-created object of the class that T::kClassID names, which is what makes the
// static_cast valid. The caller owns the result; main destroys them all at its end.
template<class T>
T* Make()
{
    return static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
}

// Numbers the objects from 1 in array order, so with the array in main base is 1, shader is 2 and
// collection is 7. Reordering that array renumbers the objects in each seed.
bool WriteSeed(const std::string& path, int version, bool bigEndian, bool trees, Object* const* objects, int count)
{
    orvex::test::SerializedFileWriter writer(version, bigEndian);
    writer.typeTrees = trees;
    for (int i = 0; i < count; ++i)
        writer.AddObject(*objects[i], i + 1);
    return writer.WriteTo(path);
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    RegisterScriptingClasses();
    RegisterShaderClasses();
    // The classes are registered before the engine starts, and both steps come before the first
    // Make, which produces objects by class ID.
    orvex::bench::StartObjectModelEngine();
    const std::string folder = argv[1];

    Shader* base = Make<Shader>();
    base->SetScript("Shader \"Seed/Base\" { Properties { _Color (\"c\", Color) = (1, 0, 1, 1) }"
                    " SubShader { Pass { Color [_Color] } } }");
    Shader* shader = Make<Shader>();
    // The link to base is given twice: as a pointer here, and by name in the Fallback line of the
    // script below.
    shader->GetDependencies().push_back(PPtr<Shader>(base));
    shader->SetBaked(true);
    shader->SetScript("Shader \"Seed/Top\" { Properties { _MainTex (\"m\", 2D) = \"white\" {} _Cutoff (\"a\", "
                      "Range(0, 1)) = 0.5 } SubShader { Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } }"
                      " Fallback \"Seed/Base\" }");
    ScriptMapper* mapper = Make<ScriptMapper>();
    // The map is keyed by declared name, so both shaders get their script text before they are
    // added.
    mapper->GetShaders().Add(base, base->GetDeclaredName());
    mapper->GetShaders().Add(shader, shader->GetDeclaredName());
    Orvex::Material* material = Orvex::Material::CreateMaterial(shader, 0);
    material->EnableKeyword("FOG_LINEAR");
    material->SetOwnTag(Prismel::GetShaderTagID("RenderType"), Prismel::GetShaderTagID("Opaque"));
    // _Cutoff is a property of Seed/Top with the default 0.5, so the material stores a differing
    // value. _Tint is not declared by that shader, and its colour is put straight into the saved
    // properties.
    material->SetFloat(FastPropertyName::FromText("_Cutoff"), 0.25f);
    material->GetSavedProperties().m_Colors[FastPropertyName(FastPropertyName::FromText("_Tint"))] =
        ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f);
    CGProgram* program = Make<CGProgram>();
    program->SetScriptText("!!GLES3 void main() {}", false);
    ComputeShader* compute = Make<ComputeShader>();
    ComputeShaderVariant variant;
    variant.targetRenderer = 11;
    variant.targetLevel = 3;
    ComputeShaderKernel kernel;
    kernel.name.Init("CSMain");
    // This one resource, bind point 1, fills the constant buffer, texture and output buffer lists
    // of the kernel. Its name matches the constant buffer described further down.
    ComputeShaderResource resource;
    resource.name.Init("Params");
    resource.bindPoint = 1;
    kernel.cbs.push_back(resource);
    kernel.textures.push_back(resource);
    kernel.builtinSamplers.push_back(ComputeShaderBuiltinSampler{3, 5});
    kernel.outBuffers.push_back(resource);
    const std::string code = "#version 310 es\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
    // Copies the characters without a terminating zero.
    kernel.code.assign(code.begin(), code.end());
    // The nested parts are filled from the inside out: the kernel is complete before it joins the
    // variant, and the variant has its kernel and constant buffer before it joins the compute
    // shader.
    variant.kernels.push_back(kernel);
    ComputeShaderCB cb;
    cb.name.Init("Params");
    cb.byteSize = 16;
    cb.params.push_back(ComputeShaderParam());
    variant.constantBuffers.push_back(cb);
    compute->GetVariants().push_back(variant);
    ShaderVariantCollection* collection = Make<ShaderVariantCollection>();
    ShaderVariantCollection::VariantInfo info;
    // The text holds two keywords, SPOT and _EMISSION, separated by a space.
    ParseShaderKeywords("SPOT _EMISSION", info.keywords);
    info.passType = 4;
    collection->GetShaders()[PPtr<Shader>(shader)].variants.push_back(info);

    // Objects that others point to come first: base before shader, and shader before the mapper,
    // material and collection.
    Object* const objects[] = {base, shader, mapper, material, program, compute, collection};
    const int count = static_cast<int>(sizeof(objects) / sizeof(objects[0]));
    bool ok = WriteSeed(folder + "/shader_assets_v15", 15, false, true, objects, count);
    // The write stands left of the && so that all three files are attempted even after a failure.
    // The objects are the same each time; only byte order and type trees change.
    ok = WriteSeed(folder + "/shader_assets_v15_swapped", 15, true, true, objects, count) && ok;
    ok = WriteSeed(folder + "/shader_assets_v15_no_trees", 15, false, false, objects, count) && ok;
    // Runs backwards, from 6 to 0, so the collection, material and mapper go before the shaders
    // they refer to. CleanupShaders follows once no object is left.
    for (int i = count - 1; i >= 0; --i)
        DestroySingleObject(objects[i]);
    CleanupShaders();
    return ok ? 0 : 1;
}
