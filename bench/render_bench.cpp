// A frame of 1,000 mesh renderers (10 meshes of 200-500 triangles, two
// textured materials, one directional light) rendered by the camera registry
// through the forward loop on the OpenGL ES device over Mesa into a 256 x 256
// render texture, to glFinish; against a bare GL loop drawing the same meshes
// (the same vertex and index data, program text, textures and matrices) into
// a framebuffer of the same size, grouped by material and mesh as a plain
// program would, to glFinish.
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/BareGL.h"
#include "bench/support/GLESBench.h"
#include "bench/support/ObjectModelEngine.h"
#include "bench/support/RenderingEngine.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"

namespace
{
// Both the engine's render texture and the bare framebuffer take this edge length. Covered pixel
// counts can only be compared while the two sizes stay equal.
constexpr int kSize = 256;
constexpr int kRendererCount = 1000;
constexpr int kMeshCount = 10;
// With 1,000 renderers, 40 columns give 25 rows. The start offsets and steps of the grid in
// MakeEngineScene are chosen for these counts, so a change here shifts the grid off centre.
constexpr int kColumns = 40;
constexpr float kPi = 3.14159265358979f;

// The pass's stages; the engine's shader holds them in one text split by
// VERTEX and FRAGMENT, the bare loop compiles them as they stand.
const char* const kVertexStage =
    "varying vec2 uv;\n"
    "varying vec3 normal;\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "uniform mat4 _Object2World;\n"
    "attribute vec4 _glesVertex;\n"
    "attribute vec3 _glesNormal;\n"
    "attribute vec4 _glesMultiTexCoord0;\n"
    "void main() {\n"
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "  normal = (_Object2World * vec4(_glesNormal, 0.0)).xyz;\n"
    "  uv = _glesMultiTexCoord0.xy;\n"
    "}\n";
// Only the w of orvex_SHAr is read, as a flat ambient factor for all three channels. That is why
// the bare loop can pass zeros for x, y and z.
const char* const kFragmentStage =
    "precision highp float;\n"
    "varying vec2 uv;\n"
    "varying vec3 normal;\n"
    "uniform sampler2D _MainTex;\n"
    "uniform vec4 _Color;\n"
    "uniform vec4 _LightColor0;\n"
    "uniform vec4 _WorldSpaceLightPos0;\n"
    "uniform vec4 orvex_SHAr;\n"
    "void main() {\n"
    "  float ndotl = max(0.0, dot(normalize(normal), _WorldSpaceLightPos0.xyz));\n"
    "  vec3 albedo = texture2D(_MainTex, uv).rgb * _Color.rgb;\n"
    "  gl_FragColor = vec4(albedo * _LightColor0.rgb * ndotl + albedo * orvex_SHAr.w, _Color.a);\n"
    "}\n";

std::string ShaderText()
{
    // Appended to one string: GCC 12 misreads the inlined copies of a chain
    // of temporaries (operator+) as out-of-bounds.
    std::string text("Shader \"Bench/LitTextured\" { Properties { _MainTex (\"t\", 2D) = \"white\" {} "
                     "_Color (\"c\", Color) = (1, 1, 1, 1) } SubShader { Pass { Tags { \"LightMode\" = "
                     "\"ForwardBase\" } Cull Off ZWrite On ZTest LEqual Program \"vp\" { SubProgram \"gles \" { "
                     "\"!!GLES\n#ifdef VERTEX\n");
    // The stages go in unchanged between the markers, so the engine and the bare loop compile the
    // same GLSL. An edit to either stage reaches both sides.
    text.append(kVertexStage).append("#endif\n#ifdef FRAGMENT\n").append(kFragmentStage);
    text.append("#endif\n\" } } } } }");
    return text;
}

// A sphere of rings x segments quads (2 x rings x segments triangles) with
// normals and uv.
struct SphereData
{
    // The three vertex arrays run in parallel: entry v of each belongs to the same vertex. The
    // triangles index into them, three entries per triangle.
    std::vector<Vector3f> positions, normals;
    std::vector<Vector2f> uv;
    std::vector<int32_t> triangles;
};

// Builds (rings + 1) x (segments + 1) vertices, since the last column repeats the first one's
// positions with u = 1 to close the texture seam. For 10 rings and 10 segments that is 121
// vertices and 200 triangles. The count includes the zero-area triangles at the two poles, where a
// whole row of vertices falls on one point. Both arguments must be above zero because they are
// divisors.
SphereData MakeSphere(int rings, int segments, float radius)
{
    SphereData data;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s)
        {
            // theta runs from 0 at the +Y pole to pi at the -Y pole, and phi makes one full turn
            // around Y. The resulting n has unit length, so it serves as the normal and, scaled by
            // the radius, as the position.
            const float theta = kPi * float(r) / float(rings), phi = 2 * kPi * float(s) / float(segments);
            const Vector3f n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            data.positions.push_back(n * radius);
            data.normals.push_back(n);
            data.uv.push_back(Vector2f(float(s) / float(segments), float(r) / float(rings)));
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s)
        {
            // A row holds segments + 1 vertices, so b lies directly below a on the next ring. With
            // 10 segments, r = 1 and s = 2 give a = 13 and b = 24, and the quad becomes the
            // triangles 13, 24, 14 and 14, 24, 25.
            const int32_t a = r * (segments + 1) + s, b = a + segments + 1;
            for (int32_t i : {a, b, a + 1, a + 1, b, b + 1})
                data.triangles.push_back(i);
        }
    return data;
}

// An RGBA checker of two colours, size x size texels of cells x cells.
std::vector<ColorRGBAf> Checker(int size, int cells, const ColorRGBAf& a, const ColorRGBAf& b)
{
    // Integer division maps a texel to its cell, and the parity of the cell's column plus row
    // picks the colour. With size 16 and 4 cells, x = 5, y = 0 falls in column 1, row 0; the sum
    // is odd, so it takes b.
    std::vector<ColorRGBAf> colors(size_t(size * size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            colors[size_t(y * size + x)] = ((x * cells / size + y * cells / size) % 2 == 0) ? a : b;
    return colors;
}

// The texels of material m's texture: an 8 x 8 checker of single texels, or
// a 16 x 16 one of 4 x 4 cells.
int TextureSize(int m)
{
    // These sizes must equal the first argument of the Checker calls in TextureColors. Both
    // texture uploads take their dimensions from here and their texels from there.
    return m == 0 ? 8 : 16;
}
std::vector<ColorRGBAf> TextureColors(int m)
{
    return m == 0 ? Checker(8, 8, ColorRGBAf(1, 1, 1, 1), ColorRGBAf(0.25f, 0.45f, 0.9f, 1))
                  : Checker(16, 4, ColorRGBAf(0.9f, 0.3f, 0.2f, 1), ColorRGBAf(0.95f, 0.9f, 0.4f, 1));
}

// One draw of the bare loop, mirroring one engine renderer. The mesh and material are indices into
// the arrays of BareScene, and the world matrix is copied from the renderer's transform.
struct Placement
{
    int mesh, material;
    Matrix4x4f world;
};

// The GL objects and draw list of the bare loop.
struct BareScene
{
    // MakeEngineScene fills the meshes, textures, tints, light direction and draws; MakeBareScene
    // adds the framebuffer, the program and its uniform locations. BareFrame needs both to have
    // finished.
    GLuint framebuffer = 0, color = 0, depth = 0, program = 0;
    GLuint vertexBuffers[kMeshCount] = {}, indexBuffers[kMeshCount] = {};
    GLsizei indexCounts[kMeshCount] = {};
    GLuint textures[2] = {};
    ColorRGBAf tints[2];
    // A location of -1 is what GL reports for a uniform that is not active, and glUniform calls on
    // it are silently ignored.
    GLint mvpAt = -1, worldAt = -1, textureAt = -1, colorAt = -1, lightColorAt = -1, lightDirectionAt = -1,
          ambientAt = -1;
    // World-space direction from the surface towards the light, as the fragment stage's dot
    // product with the normal expects.
    Vector3f toLight;
    // Sorted by material, then mesh.
    std::vector<Placement> draws;
    // Set by CheckFramesAgree from the engine camera after that camera has rendered. BareFrame
    // must not be used for a comparison before then.
    Matrix4x4f viewProjection;
};

// Holds the one scene in its two forms, engine objects and plain GL objects built from the same
// data. Construction builds the engine form first, as it also produces most of the bare one.
// CheckFramesAgree then renders each once, and only after that are EngineFrame and BareFrame ready
// to be timed.
struct RenderBench
{
    GfxDeviceGLES* device = nullptr;
    RenderTexture* target = nullptr;
    Camera* camera = nullptr;
    BareScene bare;
    // Counters of the single engine frame drawn by CheckFramesAgree, not sums over the timed
    // iterations.
    GfxDeviceStats engineStats;
    // Empty while all is well. Once a step has written a message it stays, and Ready then skips
    // both benchmarks with that text.
    std::string error;

    RenderBench()
    {
        orvex::bench::StartRenderingEngine();
        SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        if (GetCameraRegistry() == nullptr)
            CreateCameraRegistry();
        device = orvex::bench::StartGLESDevice(error);
        if (device == nullptr)
            return;
        // The engine scene comes first because it fills the bare draw list and creates the bare
        // meshes and textures. After a failure there, the bare framebuffer and program are not
        // attempted.
        MakeEngineScene();
        if (error.empty())
            MakeBareScene();
    }

    void MakeEngineScene()
    {
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kSize, kSize));
        target = static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
        target->SetWidth(kSize);
        target->SetHeight(kSize);
        target->SetDepthFormat(2);
        target->OnAfterLoad(0);
        if (!target->Create())
        {
            error = "no render texture";
            return;
        }
        GameObject& eye = *CreateGameObjectWithComponents("eye", "Transform", nullptr);
        Camera& camera = *static_cast<Camera*>(AddComponent(eye, Camera::kClassID));
        camera.SetClearFlags(Camera::kClearSolidColor);
        // The same colour is written out in BareFrame's glClearColor and, as bytes, in Covered.
        // All three must change together, or the coverage comparison counts background as
        // geometry.
        camera.SetBackgroundColor(ColorRGBAf(0.1f, 0.1f, 0.15f, 1.0f));
        camera.SetFarClipPlane(100.0f);
        camera.SetTargetTexture(target);
        // The 0.15 matches the w that BareFrame passes for orvex_SHAr. The light colour below is
        // likewise repeated there as literals, so both frames do the same shading.
        GetRenderSettings().SetFlatAmbient(ColorRGBAf(0.15f, 0.15f, 0.15f, 1.0f));

        GameObject& sunObject = *CreateGameObjectWithComponents("sun", "Transform", nullptr);
        Light& sun = *static_cast<Light*>(AddComponent(sunObject, Light::kClassID));
        sun.SetType(kLightDirectional);
        sun.SetColor(ColorRGBAf(1.0f, 0.95f, 0.85f, 1.0f));
        const Quaternionf sunRotation = AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.5f) *
                                        AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.7f);
        sunObject.GetComponentTransform().SetLocalRotation(sunRotation);
        sun.RecomputeDerivedData();
        // The light shines along its local +Z axis. Rotating that axis and negating it gives the
        // direction towards the light that the shader wants.
        bare.toLight = -RotateVectorByQuat(sunRotation, Vector3f(0, 0, 1));

        // Captures the log from before the shaders are parsed, so that a failure can carry the
        // parser's own messages in the error text.
        orvex::test::LogCapture parseLog;
        Orvex::Material* materials[2];
        const ColorRGBAf tints[2] = {ColorRGBAf(1, 1, 1, 1), ColorRGBAf(1.0f, 0.8f, 0.6f, 1)};
        for (int m = 0; m < 2; ++m)
        {
            materials[m] = Orvex::Material::CreateMaterialFromShaderText(ShaderText(), 0);
            if (!materials[m]->GetShader()->IsSupported())
            {
                error = "shader not supported: " + parseLog.AllText();
                return;
            }
            Texture2D& texture =
                *static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
            const int size = TextureSize(m);
            texture.InitTexture(size, size, kTexFormatRGBA32);
            const std::vector<ColorRGBAf> colors = TextureColors(m);
            texture.SetPixels(0, 0, size, size, int64_t(colors.size()), colors.data());
            // Matches the GL_NEAREST filters of the bare texture, so that neither side pays for
            // filtering the other does not do.
            texture.SetFilterMode(kTexFilterNearest);
            texture.UpdateImageData();
            materials[m]->SetTexture(FastPropertyName::FromText("_MainTex"), &texture);
            materials[m]->SetColor(FastPropertyName::FromText("_Color"), tints[m]);
            bare.tints[m] = tints[m];
            bare.textures[m] = MakeBareTexture(m);
        }

        // Ten spheres of 200 to 500 triangles.
        Mesh* meshes[kMeshCount];
        for (int k = 0; k < kMeshCount; ++k)
        {
            // The segment count grows from 10 to 25 by integer steps, and each sphere has 20
            // triangles per segment. For k = 4, 60 / 9 gives 6, so 16 segments and 320 triangles.
            // kMeshCount must be at least 2, or the divisor is zero.
            const SphereData data = MakeSphere(10, 10 + k * 15 / (kMeshCount - 1), 0.22f);
            meshes[k] = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
            orvex::test::BuildMesh(*meshes[k], data.positions, data.triangles, data.normals, data.uv);
            MakeBareMesh(k, data);
        }

        // 40 x 25 renderers filling the view at a depth of 20, meshes and
        // materials mixed.
        for (int i = 0; i < kRendererCount; ++i)
        {
            // Columns span x from -9.75 to 9.75 and rows span y from -9.6 to 9.6, centred on the
            // axis. The spheres are 0.44 across and the closest spacing is 0.5, so neighbours do
            // not touch.
            const int column = i % kColumns, row = i / kColumns;
            const Vector3f position(-9.75f + 0.5f * float(column), -9.6f + 0.8f * float(row), 20.0f);
            // As 7 and 10 share no factor, ten renderers in a row use ten different meshes: 0, 7,
            // 4, 1 and so on. The material changes every three renderers. Creation order is thus a
            // poor draw order, and the engine has to do its own grouping.
            const Placement placement{(i * 7) % kMeshCount, (i / 3) % 2, Matrix4x4f()};
            GameObject& go = *CreateGameObjectWithComponents("node", "Transform", nullptr);
            Transform& transform = go.GetComponentTransform();
            transform.SetLocalPosition(position);
            transform.SetLocalRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.01f * float(i)));
            MeshFilter& filter = *static_cast<MeshFilter*>(AddComponent(go, MeshFilter::kClassID));
            filter.SetSharedMesh(PPtr<Mesh>(meshes[placement.mesh]));
            MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
            renderer.SetMaterialCount(1);
            renderer.SetMaterial(materials[placement.material], 0);
            bare.draws.push_back(placement);
            // Read only after position and rotation are set, so the bare draw uses exactly the
            // matrix of the engine's object.
            bare.draws.back().world = transform.GetLocalToWorldMatrix();
        }
        UpdateAllRenderers();
        // After sorting, the 1,000 draws form 20 runs, one for each pair of material and mesh.
        // BareFrame then binds a texture twice and sets up buffers 20 times per frame.
        std::stable_sort(bare.draws.begin(), bare.draws.end(), [](const Placement& a, const Placement& b) {
            return a.material != b.material ? a.material < b.material : a.mesh < b.mesh;
        });
        // The local reference hides the member of the same name, hence the explicit this. The
        // member stays null when an earlier step returned with an error.
        this->camera = &camera;
    }

    // The mesh's vertices interleaved (position, normal, uv) and its 16-bit
    // indices, in buffers of their own.
    void MakeBareMesh(int k, const SphereData& data)
    {
        std::vector<float> interleaved;
        for (size_t v = 0; v < data.positions.size(); ++v)
        {
            const Vector3f& p = data.positions[v];
            const Vector3f& n = data.normals[v];
            // Eight floats make a 32-byte vertex, with the normal at byte 12 and the uv at byte
            // 24. BareFrame's attribute pointers repeat this stride and these offsets.
            interleaved.insert(interleaved.end(), {p.x, p.y, p.z, n.x, n.y, n.z, data.uv[v].x, data.uv[v].y});
        }
        // Narrowing to 16 bits loses nothing here: the largest sphere has 11 x 26 = 286 vertices.
        // A mesh of more than 65,536 vertices would wrap its indices.
        std::vector<uint16_t> indices(data.triangles.begin(), data.triangles.end());
        glGenBuffers(1, &bare.vertexBuffers[k]);
        glBindBuffer(GL_ARRAY_BUFFER, bare.vertexBuffers[k]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(interleaved.size() * sizeof(float)), interleaved.data(), GL_STATIC_DRAW);
        glGenBuffers(1, &bare.indexBuffers[k]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, bare.indexBuffers[k]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
        bare.indexCounts[k] = GLsizei(indices.size());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }

    // Material m's texels as RGBA8, sampled without filtering.
    static GLuint MakeBareTexture(int m)
    {
        const int size = TextureSize(m);
        std::vector<uint8_t> texels;
        for (const ColorRGBAf& c : TextureColors(m))
            for (float channel : {c.r, c.g, c.b, c.a})
                texels.push_back(uint8_t(std::lround(channel * 255.0f)));
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        // Only level 0 is uploaded, while GL's default minifying filter expects mipmaps. Without
        // this line the texture would be incomplete and would not sample its texels.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        return texture;
    }

    void MakeBareScene()
    {
        glGenTextures(1, &bare.color);
        glBindTexture(GL_TEXTURE_2D, bare.color);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &bare.depth);
        glBindRenderbuffer(GL_RENDERBUFFER, bare.depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kSize, kSize);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &bare.framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, bare.framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, bare.color, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, bare.depth);
        // The status is that of the bound framebuffer, so it is read before the default one is
        // bound again.
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const GLuint vertex = orvex::bench::CompileBareStage(GL_VERTEX_SHADER, kVertexStage);
        const GLuint fragment = orvex::bench::CompileBareStage(GL_FRAGMENT_SHADER, kFragmentStage);
        if (!complete || vertex == 0 || fragment == 0)
        {
            error = "bare GL set-up failed";
            return;
        }
        // The slots 0, 2 and 3 are the ones BareFrame enables and points into the vertex buffers;
        // the two places must agree.
        bare.program = orvex::bench::LinkBareProgram(
            vertex, fragment, {{0, "_glesVertex"}, {2, "_glesNormal"}, {3, "_glesMultiTexCoord0"}});
        if (bare.program == 0)
        {
            error = "bare GL program did not link";
            return;
        }
        bare.mvpAt = glGetUniformLocation(bare.program, "glstate_matrix_mvp");
        bare.worldAt = glGetUniformLocation(bare.program, "_Object2World");
        bare.textureAt = glGetUniformLocation(bare.program, "_MainTex");
        bare.colorAt = glGetUniformLocation(bare.program, "_Color");
        bare.lightColorAt = glGetUniformLocation(bare.program, "_LightColor0");
        bare.lightDirectionAt = glGetUniformLocation(bare.program, "_WorldSpaceLightPos0");
        bare.ambientAt = glGetUniformLocation(bare.program, "orvex_SHAr");
        // The calls above changed GL bindings behind the device's back, so the state it remembers
        // can no longer be relied on.
        device->InvalidateState();
    }

    // glFinish waits until the drawing is done, so the time covers the rendering and not just the
    // issuing of commands. BareFrame ends the same way.
    void EngineFrame()
    {
        GetCameraRegistry()->RenderOffscreenCameras();
        glFinish();
    }

    // What a plain program sets each frame: the target, its clear, the
    // pass's fixed state and per-frame values once; then per material its
    // texture and colour, per mesh its buffers and layout, per object its
    // matrices and the draw.
    void BareFrame()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, bare.framebuffer);
        glViewport(0, 0, kSize, kSize);
        // The scissor test and the depth and colour masks also limit glClear. They are therefore
        // put in a known state before the clear, whatever the engine left behind.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0.1f, 0.1f, 0.15f, 1.0f);
        glClearDepthf(1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(bare.program);
        glUniform4f(bare.lightColorAt, 1.0f, 0.95f, 0.85f, 1.0f);
        glUniform4f(bare.lightDirectionAt, bare.toLight.x, bare.toLight.y, bare.toLight.z, 0.0f);
        glUniform4f(bare.ambientAt, 0, 0, 0, 0.15f);
        glUniform1i(bare.textureAt, 0);
        glActiveTexture(GL_TEXTURE0);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(2);
        glEnableVertexAttribArray(3);
        // No index equals -1, so the first draw sets both the material and the mesh.
        int material = -1, mesh = -1;
        for (const Placement& draw : bare.draws)
        {
            if (draw.material != material)
            {
                material = draw.material;
                glBindTexture(GL_TEXTURE_2D, bare.textures[material]);
                const ColorRGBAf& tint = bare.tints[material];
                glUniform4f(bare.colorAt, tint.r, tint.g, tint.b, tint.a);
            }
            if (draw.mesh != mesh)
            {
                mesh = draw.mesh;
                // glVertexAttribPointer records the array buffer bound at the time of the call, so
                // the bind must come before the pointers.
                glBindBuffer(GL_ARRAY_BUFFER, bare.vertexBuffers[mesh]);
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, bare.indexBuffers[mesh]);
                glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(0));
                glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(12));
                glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
            }
            // Computed inside the timed frame, as a program with moving objects would have to do
            // for each draw.
            const Matrix4x4f mvp = bare.viewProjection * draw.world;
            glUniformMatrix4fv(bare.mvpAt, 1, GL_FALSE, mvp.GetPtr());
            glUniformMatrix4fv(bare.worldAt, 1, GL_FALSE, draw.world.GetPtr());
            glDrawElements(GL_TRIANGLES, bare.indexCounts[mesh], GL_UNSIGNED_SHORT, nullptr);
        }
        glFinish();
    }

    // Pixels of the engine's target and of the bare framebuffer that are not
    // the clear colour: the two frames cover the same area.
    static int Covered(const std::vector<uint8_t>& pixels)
    {
        int covered = 0;
        // The clear colour 0.1, 0.1, 0.15 is about 26, 26, 38 in bytes, and a difference of 2 per
        // channel is allowed for rounding. A red of 28 can still be background, while 29 makes the
        // pixel covered.
        for (size_t p = 0; p + 3 < pixels.size(); p += 4)
            covered += (std::abs(pixels[p] - 26) > 2 || std::abs(pixels[p + 1] - 26) > 2 ||
                        std::abs(pixels[p + 2] - 38) > 2)
                           ? 1
                           : 0;
        return covered;
    }
    // Besides comparing the frames, this supplies the bare loop's view-projection matrix and the
    // engine's statistics, so it has to run before either benchmark is timed.
    void CheckFramesAgree()
    {
        std::vector<uint8_t> engine(size_t(kSize) * kSize * 4), plain(engine.size());
        // Reset just before the frame, so the statistics copied after it describe that frame
        // alone.
        device->GetFrameStats().ResetCounters();
        EngineFrame();
        engineStats = device->GetFrameStats();
        // The camera's matrices as its render left them.
        bare.viewProjection = camera->GetProjectionMatrix() * camera->GetWorldToCameraMatrix();
        // The read works on the active target, so the engine's texture is made active and the
        // pending switch applied before ReadPixels.
        RenderTexture::SetActive(target);
        device->GetRenderTargetState().ApplyPendingTargets();
        const bool read = device->ReadPixels(0, 0, kSize, kSize, engine.data());
        RenderTexture::SetActive(nullptr);
        BareFrame();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // BareFrame leaves its framebuffer bound, and this reads from it. The default one is bound
        // again only afterwards.
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, plain.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        device->InvalidateState();
        const int engineCovered = Covered(engine), plainCovered = Covered(plain);
        // Of 65,536 pixels the engine must cover at least 13,107, which rules out two empty frames
        // agreeing. The two counts may differ by at most 1,310. Only counts are compared, so the
        // row order of the two reads does not matter.
        if (!read || engineCovered < kSize * kSize / 5 || std::abs(engineCovered - plainCovered) > kSize * kSize / 50)
            error = "the frames differ: " + std::to_string(engineCovered) + " and " + std::to_string(plainCovered) +
                    " pixels covered";
    }
};

// Builds the scene on the first call and shares it between both benchmarks, however often the
// library calls them. On failure it has already marked the state as skipped, and the caller must
// return on null.
RenderBench* Ready(benchmark::State& state)
{
    static RenderBench bench;
    static bool checked = false;
    // After a failed construction the device or camera may be null, so the check is not run.
    if (!checked && bench.error.empty())
    {
        bench.CheckFramesAgree();
        checked = true;
    }
    if (bench.error.empty())
        return &bench;
    state.SkipWithError(bench.error.c_str());
    return nullptr;
}

void BM_RenderThousandMeshRenderers(benchmark::State& state)
{
    RenderBench* bench = Ready(state);
    if (bench == nullptr)
        return;
    // The bare loop may have run last on the context.
    bench->device->InvalidateState();
    for (auto _ : state)
        bench->EngineFrame();
    // These describe one frame, taken from the check, so they do not grow with the number of
    // iterations.
    state.counters["draws"] = bench->engineStats.drawCalls;
    state.counters["batches"] = bench->engineStats.batches;
    state.counters["dynamic batches"] = bench->engineStats.dynamicBatches;
    state.counters["triangles"] = bench->engineStats.primitives;
}
BENCHMARK(BM_RenderThousandMeshRenderers)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<1500, 5>);

// Needs no state reset beforehand, because BareFrame sets the GL state it depends on at the start
// of each frame.
void BM_BareGLThousandDraws(benchmark::State& state)
{
    RenderBench* bench = Ready(state);
    if (bench == nullptr)
        return;
    for (auto _ : state)
        bench->BareFrame();
    // Outside the timed loop, so handing the context back to the engine is not measured.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    bench->device->InvalidateState();
    state.counters["draws"] = double(bench->bare.draws.size());
    // Sums one frame's triangles. Each mesh is drawn 100 times and the ten spheres have 3,440
    // triangles together, which gives 344,000.
    double triangles = 0;
    for (const Placement& draw : bench->bare.draws)
        triangles += bench->bare.indexCounts[draw.mesh] / 3;
    state.counters["triangles"] = triangles;
}
BENCHMARK(BM_BareGLThousandDraws)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<1500, 5>);
}

// The benchmarks are named here by strings, so renaming either function means changing this line
// too.
ORVEX_BENCH_TARGET_WITHIN("BM_RenderThousandMeshRenderers", "BM_BareGLThousandDraws", 1.5);
