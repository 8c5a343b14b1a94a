/*
 * Times engine lighting, culling and projector routines next to hand-written loops over the same
 * input, and one combined culling run next to a fixed busy wait. The scenes live in function-local
 * statics, built on the first request and then shared by both sides of a comparison. Benchmarks
 * fetch their scene before the timing loop starts, so building it is not measured. The targets at
 * the end pair the benchmarks by name and give the factor allowed between them.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDLookup.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/BarycentricCoordinates.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/Projector.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/CullingEngine.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/RecordingGfxDevice.h"

// Barycentric weights of 1 M points against one triangle per point (a
// probe hull's faces), against the same arithmetic written out in the loop;
// and the lightmap-index offset of an additive scene load over 10,000 loaded
// objects (2,000 renderers) against a plain loop resolving the same IDs;
// a camera culling 64 local lights on two workers plus the light lists of
// 1,000 objects of 8 sorted lights, against a 0.5 ms budget, and the light
// lists alone against a plain loop writing the same pointers into the same
// layout. A projector over 1,000 visible renderers on the recording device
// against a plain loop testing the same boxes against the same six planes
// and issuing the same passes and draws.
namespace
{
// The object model, with the managers a camera's culling reads and the job
// system on the two workers the targets are set for; once per run.
void EnsureEngine()
{
    // The comma expression runs the start-up and yields true for the static to store. A
    // function-local static is initialised once, so every scene can call this without knowing who
    // came first.
    static const bool started = (orvex::bench::StartCullingEngine(), true);
    (void)started;
}

constexpr size_t kPoints = 1000000;

// Point i belongs to the triangle in triangles[3 * i] to triangles[3 * i + 2], so the triangle
// vector must stay three times as long as the point vector.
struct Data
{
    std::vector<Vector3f> triangles;  // three per point
    std::vector<Vector3f> points;
    Data()
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
        // The timing loops read points.size() and not kPoints, so they follow the smaller size of
        // a smoke run.
        const size_t count = orvex::bench::IsSmokeRun() ? 1000 : kPoints;
        triangles.resize(count * 3);
        points.resize(count);
        for (Vector3f& v : triangles)
            v = Vector3f(coordinate(random), coordinate(random), coordinate(random));
        for (Vector3f& p : points)
            p = Vector3f(coordinate(random), coordinate(random), coordinate(random));
    }
};

const Data& GetData()
{
    static const Data data;
    return data;
}

void BM_ComputeBarycentricCoordinates1M(benchmark::State& state)
{
    const Data& data = GetData();
    for (auto _ : state)
    {
        float sum = 0;
        for (size_t i = 0; i < data.points.size(); ++i)
        {
            // Just x and y are added up, because the plain loop computes these two weights as
            // well.
            const Vector4f w = ComputeBarycentricCoordinates(&data.triangles[i * 3], data.points[i]);
            sum += w.x + w.y;
        }
        orvex::bench::KeepValue(sum);
    }
}
BENCHMARK(BM_ComputeBarycentricCoordinates1M)->Apply(orvex::bench::Measure<500, 3>);

void BM_InlinedBarycentricArithmetic1M(benchmark::State& state)
{
    const Data& data = GetData();
    for (auto _ : state)
    {
        float sum = 0;
        for (size_t i = 0; i < data.points.size(); ++i)
        {
            const Vector3f* t = &data.triangles[i * 3];
            const Vector3f& p = data.points[i];
            // Two edges from corner 0; their cross product below is the triangle's normal. Each of
            // its components is twice the signed area of the triangle projected along that axis.
            const float e1x = t[1].x - t[0].x, e1y = t[1].y - t[0].y, e1z = t[1].z - t[0].z;
            const float e2x = t[2].x - t[0].x, e2y = t[2].y - t[0].y, e2z = t[2].z - t[0].z;
            const float nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
            const float ax = std::abs(nx), ay = std::abs(ny), az = std::abs(nz);
            // Projects along the axis where the normal is largest, which keeps the divisor d as
            // far from zero as the triangle allows; a and b are the two axes that remain. Dropping
            // y leaves x and z, whose signed area e1x * e2z - e1z * e2x is the negative of ny,
            // hence the minus sign in that branch.
            int a = 0, b = 1;
            float d = nz;
            if (ax >= ay && ax >= az)
                a = 1, b = 2, d = nx;
            else if (ay >= ax && ay >= az)
                a = 0, b = 2, d = -ny;
            // u / d and v / d are the weights of corners 0 and 1. For the corners (0,0,0),
            // (1,0,0), (0,1,0) and the point (0.25, 0.25, 0) the normal is (0,0,1), so d = 1 on x
            // and y. Then u = (-0.75)(-1) - (0.25)(1) = 0.5 and v = (0.25)(1) - (-0.75)(0) = 0.25,
            // which adds 0.75 to the sum.
            const float u = (p[a] - t[1][a]) * (t[1][b] - t[2][b]) - (p[b] - t[1][b]) * (t[1][a] - t[2][a]);
            const float v = (p[a] - t[2][a]) * (t[2][b] - t[0][b]) - (p[b] - t[2][b]) * (t[2][a] - t[0][a]);
            const float k = 1.0f / d;
            sum += u * k + v * k;
        }
        orvex::bench::KeepValue(sum);
    }
}
BENCHMARK(BM_InlinedBarycentricArithmetic1M)->Apply(orvex::bench::Measure<500, 3>);

// Every fifth loaded object a renderer (a placeholder of the legacy particle
// renderer's class), the others game objects; all kept for the run.
struct LoadedScene
{
    // Only the IDs are kept; the objects are not destroyed here, so lookups by ID can keep finding
    // them.
    dynamic_array<InstanceID> ids;
    LoadedScene()
    {
        EnsureEngine();
        const size_t count = orvex::bench::IsSmokeRun() ? 100 : 10000;
        for (size_t i = 0; i < count; ++i)
        {
            const int classID = i % 5 == 0 ? 26 : GameObject::kClassID;
            Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
            // Reached for i = 0, 5, 10 and so on, so a full run sets the 40 values 0, 5, ... 195.
            // The cast is unchecked and relies on class 26 producing a Renderer.
            if (classID == 26)
                static_cast<Renderer*>(object)->SetLightmapIndex(static_cast<int>(i % 200), kLightmapBaked);
            ids.push_back(object->GetInstanceID());
        }
    }
};

const LoadedScene& GetLoadedScene()
{
    static const LoadedScene scene;
    return scene;
}

// Back and forth by one lightmap, so the indices stay where they were.
void BM_OffsetLoadedLightmapIndices10k(benchmark::State& state)
{
    const LoadedScene& scene = GetLoadedScene();
    // The first step goes up: the lowest index the scene sets is 0, and -1 would take it below
    // zero.
    int offset = 1;
    for (auto _ : state)
    {
        OffsetLoadedLightmapIndices(scene.ids, offset);
        offset = -offset;
    }
}
BENCHMARK(BM_OffsetLoadedLightmapIndices10k)->Apply(orvex::bench::Measure<500, 3>);

void BM_ResolveLoadedIDs10k(benchmark::State& state)
{
    const LoadedScene& scene = GetLoadedScene();
    for (auto _ : state)
    {
        size_t renderers = 0;
        for (InstanceID id : scene.ids)
        {
            const InstanceIDMapEntry* entry = FindInstanceIDEntry(id);
            // An ID without an entry, or with an entry whose object is null, adds 0. The checks
            // run left to right, so a null entry is not read.
            renderers += entry != nullptr && entry->object != nullptr && IsDerivedFrom(entry->classID, 25);
        }
        orvex::bench::KeepValue(renderers);
    }
}
BENCHMARK(BM_ResolveLoadedIDs10k)->Apply(orvex::bench::Measure<500, 3>);

// 64 local lights in and around the view of a camera at the origin, and the
// active lights and light lists of 1,000 objects of 8 lights each (sorted by
// importance, as the per-object light jobs leave them).
struct LitScene
{
    // The camera culls again in every pass of the combined benchmark, while active holds the
    // lights found once in the constructor. Entry o owns pairs[8 * o] to pairs[8 * o + 7].
    Camera* camera = nullptr;
    ActiveLights active;
    std::vector<PerObjectLightPair> pairs;
    std::vector<VisibleRendererEntry> entries;
    LitScene()
    {
        EnsureEngine();
        std::mt19937 random(11);
        std::uniform_real_distribution<float> spread(-60.0f, 60.0f), depth(5.0f, 150.0f);
        for (int i = 0; i < 64; ++i)
        {
            GameObject& gameObject = *CreateGameObjectWithComponents("light", "Transform", "Light", nullptr);
            gameObject.GetComponentTransform().SetLocalPosition(Vector3f(spread(random), spread(random), depth(random)));
            Light& light = *gameObject.QueryComponent<Light>();
            // Gives 32 point and 32 spot lights. With depths up to 150 and a range of 15 their
            // reach ends at 165, short of the far clip plane at 200.
            light.SetType(i % 2 == 0 ? kLightPoint : kLightSpot);
            light.SetRange(15.0f);
        }
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 640, 640));
        GameObject& eye = *CreateGameObjectWithComponents("camera", "Transform", "Camera", nullptr);
        camera = eye.QueryComponent<Camera>();
        camera->SetFieldOfView(60.0f);
        camera->SetFarClipPlane(200.0f);
        CameraCullOutput output;
        // Culls once the lights and the camera settings are in place. The pairs below hold
        // positions in the resulting light list, so the two must be used together.
        camera->CullPlain(output);
        active = output.activeLights;
        const int lightCount = static_cast<int>(active.lights.size());
        const size_t objects = 1000;
        entries.resize(objects);
        // Object o takes the lights o, o + 7, o + 14 and so on, wrapped at the light count: with
        // 10 lights, object 3 gets 3, 0, 7, 4, 1, 8, 5, 2. The second value falls from 8 to 1,
        // which keeps the eight in descending order. With no active light the index is -1, which
        // also avoids a remainder by zero.
        for (size_t o = 0; o < objects; ++o)
            for (int k = 0; k < 8; ++k)
                pairs.push_back(PerObjectLightPair{lightCount > 0 ? int32_t((o + size_t(k) * 7) % size_t(lightCount)) : -1,
                                                   8.0f - float(k)});
    }
};

LitScene& GetLitScene()
{
    static LitScene scene;
    return scene;
}

// Collects the lists of all entries in a single buffer. Clearing keeps the capacity, so once a
// first pass has grown the buffer, later passes can reuse its memory.
void BuildLists(LitScene& scene, LightBlockBuffer& bytes)
{
    ForwardLightParams params;
    params.pixelLightCount = 4;
    bytes.clear_keep_capacity();
    for (size_t o = 0; o < scene.entries.size(); ++o)
        BuildObjectLightList(bytes, &scene.pairs[o * 8], 8, scene.active, scene.entries[o], params);
}

void BM_CullLightsAndBuildLists(benchmark::State& state)
{
    LitScene& scene = GetLitScene();
    LightBlockBuffer bytes(kMemTempAlloc);
    size_t lights = 0;
    for (auto _ : state)
    {
        CameraCullOutput output;
        scene.camera->CullPlain(output);
        // Waits for the work behind the fence, so that it is counted and finished before output
        // goes out of scope at the end of the pass.
        SyncFence(output.perObjectLightFence);
        lights = output.activeLights.lights.size();
        // Uses the scene's stored active lights and not the ones just culled, since the pairs
        // index the stored list.
        BuildLists(scene, bytes);
        orvex::bench::KeepValue(bytes.size());
    }
    state.counters["lights"] = static_cast<double>(lights);
}
BENCHMARK(BM_CullLightsAndBuildLists)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_BuildObjectLightLists1000(benchmark::State& state)
{
    LitScene& scene = GetLitScene();
    LightBlockBuffer bytes(kMemTempAlloc);
    for (auto _ : state)
    {
        BuildLists(scene, bytes);
        orvex::bench::KeepValue(bytes.size());
    }
}
BENCHMARK(BM_BuildObjectLightLists1000)->Apply(orvex::bench::Measure<500, 3>);

// The same records, header and pointers, written by a plain loop.
void BM_CopyLightPointers1000(benchmark::State& state)
{
    LitScene& scene = GetLitScene();
    LightBlockBuffer bytes(kMemTempAlloc);
    const int lightCount = static_cast<int>(scene.active.lights.size());
    for (auto _ : state)
    {
        bytes.clear_keep_capacity();
        for (size_t o = 0; o < scene.entries.size(); ++o)
        {
            // The record starts at the old end of the buffer. Growing may move the storage, so the
            // address is taken after the resize and used for this record alone. The new bytes are
            // unset, which is why the header fields are written one by one.
            const size_t at = bytes.size();
            bytes.resize_uninitialized(at + sizeof(ObjectLightList) + 8 * sizeof(const ActiveLight*));
            ObjectLightList& list = *reinterpret_cast<ObjectLightList*>(bytes.data() + at);
            list.mainLight = nullptr;
            list.additiveLightCount = 4;
            list.vertexLightCount = 4;
            list.lastAdditiveLightFade = 1.0f;
            list.lastVertexLightFade = 1.0f;
            for (float& v : list.sh)
                v = 0.0f;
            // The eight pointers follow directly after the header, in the room the resize added
            // beyond sizeof(ObjectLightList).
            const ActiveLight** out = reinterpret_cast<const ActiveLight**>(&list + 1);
            for (int k = 0; k < 8; ++k)
            {
                const int index = scene.pairs[o * 8 + size_t(k)].lightIndex;
                // An index of -1 or past the end of the list becomes a null pointer, so a record
                // keeps its eight slots.
                out[k] = index >= 0 && index < lightCount ? &scene.active.lights[size_t(index)] : nullptr;
            }
        }
        orvex::bench::KeepValue(bytes.size());
    }
}
BENCHMARK(BM_CopyLightPointers1000)->Apply(orvex::bench::Measure<500, 3>);

// A busy wait: the baseline of the absolute budget.
void BM_HalfMillisecond(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(500));
}
// ---- a projector over the camera's visible renderers

// A visible half-unit box that counts its draws.
class CountingBox : public BaseRenderer
{
public:
    CountingBox(int layer, Vector3f centre, PPtr<Orvex::Material> material)
        : BaseRenderer(kRendererMesh), m_Layer(layer), m_Material(material)
    {
        // The box is given no Transform, so its world matrix and bounds are written directly. The
        // dirty flag is cleared afterwards to mark them as current, and the empty
        // UpdateTransformAndBounds leaves them alone.
        TransformInfo& info = GetWritableTransformInfo();
        info.worldMatrix.SetTranslate(centre);
        info.worldAABB = AABB(centre, Vector3f(0.5f, 0.5f, 0.5f));
        ClearTransformDirty();
    }
    // Counts the call and issues no device work, so the timings hold the cost of choosing boxes
    // and setting passes.
    void Render(int, const ChannelAssignments&) override { ++draws; }
    int GetLayer() const override { return m_Layer; }
    int GetMaterialCount() const override { return 1; }
    PPtr<Orvex::Material> GetMaterialID(int) const override { return m_Material; }
    void UpdateTransformAndBounds() override {}
    int draws = 0;

private:
    int m_Layer;
    PPtr<Orvex::Material> m_Material;
};

// The shader and material classes replace their placeholders before the
// engine's classes register.
const bool g_ShaderClassesRegistered = (RegisterScriptingClasses(), RegisterShaderClasses(), true);

struct ProjectedScene
{
    // SetGfxDevice gets the address of this member, so the scene must live as long as the device
    // is in use; the static in GetProjectedScene sees to that.
    orvex::test::RecordingGfxDevice device;
    Projector* projector = nullptr;
    Orvex::Material* material = nullptr;
    std::vector<CountingBox*> boxes;
    CameraCullOutput output;
    ProjectedScene()
    {
        (void)g_ShaderClassesRegistered;
        EnsureEngine();
        device.keepDrawIndices = false;
        device.SetLogging(false);
        SetGfxDevice(&device);
        GameObject& eye = *CreateGameObjectWithComponents("projecting camera", "Transform", "Camera", nullptr);
        GetCameraRegistry()->SetCurrentCamera(eye.QueryComponent<Camera>());
        material = Orvex::Material::CreateMaterialFromShaderText(
            "Shader \"Bench/Projected\" { SubShader { Pass { Color (1,1,1,1) } } }", 0);
        GameObject& holder = *CreateGameObjectWithComponents("projector", "Transform", "Projector", nullptr);
        projector = holder.QueryComponent<Projector>();
        projector->SetMaterial(material);
        // Bit 5 makes the projector skip layer 5. The loop below puts every tenth box there, so
        // 100 of the 1,000 drop out by layer and 900 are left for the frustum test.
        projector->m_IgnoreLayers = BitField(1u << 5);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> spread(-80.0f, 80.0f), depth(-20.0f, 120.0f);
        for (int i = 0; i < 1000; ++i)
        {
            boxes.push_back(new CountingBox(i % 10 == 0 ? 5 : 0, Vector3f(spread(random), spread(random), depth(random)),
                                            PPtr<Orvex::Material>(material)));
            VisibleRendererEntry entry;
            entry.renderer = boxes.back();
            output.visibleEntries.push_back(entry);
        }
    }
};

ProjectedScene& GetProjectedScene()
{
    static ProjectedScene scene;
    return scene;
}

void BM_ProjectorOver1000Renderers(benchmark::State& state)
{
    ProjectedScene& scene = GetProjectedScene();
    for (auto _ : state)
    {
        // Empties the recorded draws so that they do not pile up from pass to pass. The plain loop
        // does this inside its timing too, so both sides pay for it.
        scene.device.draws.clear();
        scene.projector->RenderRenderable(scene.output);
    }
    orvex::bench::KeepValue(scene.boxes[0]->draws);
}
BENCHMARK(BM_ProjectorOver1000Renderers)->Apply(orvex::bench::Measure<500, 3>);

void BM_PlainProjectedDraws1000(benchmark::State& state)
{
    ProjectedScene& scene = GetProjectedScene();
    Plane planes[6];
    // Taken from the projector's own culling matrix, so the plain loop tests against the
    // projector's frustum. The planes are computed once, before the timing.
    ExtractClipPlanes(scene.projector->SetupProjectorMatrices().culling, planes);
    Shader* shader = scene.material->GetShader();
    for (auto _ : state)
    {
        scene.device.draws.clear();
        for (const VisibleRendererEntry& entry : scene.output.visibleEntries)
        {
            BaseRenderer* renderer = entry.renderer;
            // The mask keeps the bit number within 0 to 31. The layer check comes first, so a box
            // on an ignored layer costs no frustum test.
            if (scene.projector->m_IgnoreLayers.IsSet(renderer->GetLayer() & 31) ||
                !IntersectAABBFrustumFull(renderer->GetTransformInfo().worldAABB, planes))
                continue;
            // The pass is set again for each box that gets this far, and a null result skips the
            // draw.
            if (const ChannelAssignments* channels =
                    scene.material->SetPassWithShader(0, shader, GetGlobalShaderState(), 0))
                renderer->Render(0, *channels);
        }
    }
    orvex::bench::KeepValue(scene.boxes[0]->draws);
}
BENCHMARK(BM_PlainProjectedDraws1000)->Apply(orvex::bench::Measure<500, 3>);

BENCHMARK(BM_HalfMillisecond)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

// The factor is the allowed multiple of the baseline's time: at 1.2, a plain loop of 10 ms leaves
// 12 ms for the engine's function. A renamed benchmark has to be renamed here too.
ORVEX_BENCH_TARGET_WITHIN("BM_ComputeBarycentricCoordinates1M", "BM_InlinedBarycentricArithmetic1M", 1.2);
ORVEX_BENCH_TARGET_WITHIN("BM_OffsetLoadedLightmapIndices10k", "BM_ResolveLoadedIDs10k", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ProjectorOver1000Renderers", "BM_PlainProjectedDraws1000", 2.0);
// Against a wait of 500 microseconds, a factor of 1.0 acts as an absolute limit of 0.5 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_CullLightsAndBuildLists", "BM_HalfMillisecond", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BuildObjectLightLists1000", "BM_CopyLightPointers1000", 2.0);
}
