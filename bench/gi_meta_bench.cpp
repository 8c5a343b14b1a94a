// The GI albedo render on Mesa: a 64 x 64 system of 20 renderers (quads of a
// meta-pass material tiling its lightmap rectangle) rendered at twice its
// size, read back, downsampled and dilated as a scene load rasterises it,
// against 10 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GI/GIMetaPass.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/GLESBench.h"
#include "bench/support/ObjectModelEngine.h"
#include "bench/support/RenderingEngine.h"
#include "tests/support/MeshWriter.h"

namespace
{
// Times RenderGIAlbedo over a scene that MetaBench builds once, then holds the result against a
// spin of fixed length measured with the same settings. Set-up failures travel as text in the
// scene's error member, which the benchmark turns into a skip. The timed loop passes the same
// objects and the same output buffer on each turn, so scene building stays out of the figure.
constexpr int kSystemSize = 64;
constexpr int kRenderers = 20;

// Each vertex at its first uv set through the dynamic lightmap scale-offset;
// the albedo is _Color.
const char* const kMetaShader = R"(Shader "Bench/Meta" {
Properties { _Color ("Color", Color) = (1,1,1,1) }
SubShader { Pass { Tags { "LightMode" = "META" } Cull Off ZTest Always ZWrite Off
  Program "vp" { SubProgram "gles " { "!!GLES
#ifdef VERTEX
uniform mat4 glstate_matrix_mvp;
uniform vec4 orvex_DynamicLightmapST;
attribute vec4 _glesVertex;
attribute vec4 _glesMultiTexCoord0;
void main() {
  vec2 p = _glesMultiTexCoord0.xy * orvex_DynamicLightmapST.xy + orvex_DynamicLightmapST.zw;
  gl_Position = glstate_matrix_mvp * vec4(p, 0.0, 1.0) + 0.0 * _glesVertex;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform vec4 _Color;
void main() { gl_FragColor = vec4(_Color.rgb, 1.0); }
#endif
" } } } } })";

struct MetaBench
{
    std::vector<GIMetaObject> objects;
    // Four bytes a pixel at the system's own size, 64 x 64 x 4 = 16384, not at the doubled size of
    // the render.
    std::vector<uint8_t> albedo = std::vector<uint8_t>(size_t(kSystemSize) * kSystemSize * 4);
    std::string error;

    // The engine and the device come up before any mesh, material or game object is made. An early
    // return leaves objects empty or short, so error must be looked at before they are used.
    MetaBench()
    {
        orvex::bench::StartRenderingEngine();
        if (orvex::bench::StartGLESDevice(error) == nullptr)
            return;
        Mesh& quad = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        // The uv set runs over the whole unit square, so a scale-offset maps it exactly onto its
        // tile; the shader multiplies the positions by zero.
        orvex::test::BuildMesh(quad, {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)},
                               {0, 1, 2, 0, 2, 3},
                               {Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1)},
                               {Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1)});
        // Five columns by four rows of tiles, each of its own material.
        for (int i = 0; i < kRenderers; ++i)
        {
            Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(kMetaShader, 0);
            if (!material->GetShader()->IsSupported())
            {
                error = "meta shader not supported";
                return;
            }
            // Red rises and blue falls with the index: tile 5 gets (0.25, 0.5, 0.75).
            material->SetColor(FastPropertyName::FromText("_Color"),
                               ColorRGBAf(float(i) / kRenderers, 0.5f, 1.0f - float(i) / kRenderers, 1.0f));
            GameObject& go = *CreateGameObjectWithComponents("tile", "Transform", nullptr);
            static_cast<MeshFilter*>(AddComponent(go, MeshFilter::kClassID))->SetSharedMesh(PPtr<Mesh>(&quad));
            MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
            // The slot has to exist before material 0 is put in it.
            renderer.SetMaterialCount(1);
            renderer.SetMaterial(material, 0);
            GIMetaObject object;
            object.instanceID = renderer.GetInstanceID();
            // Scale in xy, offset in zw. Tile 7 is column 2, row 1: offset (0.4, 0.25), covering
            // 0.4 to 0.6 across and 0.25 to 0.5 up. Tile 19 ends at (1, 1), so no gap is left.
            object.lightmapST = Vector4f(0.2f, 0.25f, 0.2f * float(i % 5), 0.25f * float(i / 5));
            objects.push_back(object);
        }
    }
};

// After the loop, the alpha of the first and last pixels is read from the last render. They lie in
// opposite corner tiles, and the shader writes alpha 1, hence 255.
void BM_RenderGIAlbedo64x64With20Renderers(benchmark::State& state)
{
    // Static because the library may call this function several times, for trial runs and
    // repetitions.
    static MetaBench bench;
    if (!bench.error.empty())
    {
        state.SkipWithError(bench.error.c_str());
        return;
    }
    for (auto _ : state)
        if (!RenderGIAlbedo(2 * kSystemSize, 2 * kSystemSize, bench.objects.data(), bench.objects.size(),
                            bench.albedo.data(), 1, 1, kGIMetaAlbedo, true, nullptr))
        {
            // The library requires the loop to be left once a skip is reported.
            state.SkipWithError("albedo not rendered");
            return;
        }
    // The tiles cover the system: a figure of an empty render would mislead.
    if (bench.albedo[3] != 255 || bench.albedo.back() != 255)
        state.SkipWithError("albedo left empty");
}
BENCHMARK(BM_RenderGIAlbedo64x64With20Renderers)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_TenMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(10));
}
BENCHMARK(BM_TenMilliseconds)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);
}

// The names are matched as text, so renaming either function means changing it here too.
ORVEX_BENCH_TARGET_WITHIN("BM_RenderGIAlbedo64x64With20Renderers", "BM_TenMilliseconds", 1.0);
