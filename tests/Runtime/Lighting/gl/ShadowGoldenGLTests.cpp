// Real-time shadows drawn by the camera registry through the forward loop on
// Mesa (OpenGL ES 3): a textured cube on a plane of another material and
// texture, under a directional light with hard shadows sampled directly (one
// cascade), the same with two soft cascades collected on the screen by the
// built-in collection shader, and under a spot light. Each frame is compared
// with a reference image, and its shadow with the outline projected without
// the renderer: the cube's corners along the light onto the plane, then into
// the camera, in double precision.
#include "tests/Runtime/Lighting/gl/LitGoldenFixture.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/ShadowCasterPass.h"
#include "tests/support/TransferRoundTrip.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

using namespace orvex::test;

// Named: the program builds its sources in one unity batch.
namespace shadow_golden
{
// Renders one small cube-on-plane scene twice per test, with and without the light's shadow, and
// checks the difference against an outline computed by hand. Start prepares the device, caps,
// built-in resources, quality level and target, so it must succeed before MakeScene and
// MakeShadowLight. The first frame goes to the golden comparison, the light's shadow type is then
// set to 0, and ExpectShadowOutline compares both frames. Global state changed by Start is put
// back in TearDown. This initialiser runs the class registrations at static initialisation through
// the comma operator.
const bool g_Registered = (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), true);

// Used for the render target, the window rectangle, the golden comparison and the projection to
// pixels, so these agree. The outline margins are in pixels too, so another size means other
// reference images and margins.
constexpr int kSize = 128;

// Holds no #version line because that has to come first in the source; BaseProgram puts it in
// front. clip repeats gl_Position so that the fragment stage can work out its own screen position.
const char* const kVertex =
    "#ifdef VERTEX\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "uniform mat4 _Object2World;\n"
    "in vec4 _glesVertex;\n"
    "in vec3 _glesNormal;\n"
    "in vec4 _glesMultiTexCoord0;\n"
    "out vec2 uv;\n"
    "out vec3 normal;\n"
    "out vec3 world;\n"
    "out vec4 clip;\n"
    "void main() {\n"
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "  clip = gl_Position;\n"
    "  normal = (_Object2World * vec4(_glesNormal, 0.0)).xyz;\n"
    "  world = (_Object2World * _glesVertex).xyz;\n"
    "  uv = _glesMultiTexCoord0.xy;\n"
    "}\n"
    "#endif\n";

// The base pass: ambient plus the main light times its shadow term: none,
// the map sampled with the light's matrix (native comparison), or the
// collected screen texture.
std::string BaseProgram(const char* keywords, const char* shadow)
{
    // The text keeps the placeholder SAMPLER, which ShaderText must replace before the source can
    // compile. The shadow snippet goes in after atten is set to 1.0, so an empty snippet leaves
    // the light unshadowed. sampler2DShadow gets an explicit precision because GLSL ES 3.00 gives
    // it no default.
    return std::string("SubProgram \"gles3 \" { ") + keywords + " \"!!GLES3\n#version 300 es\n" + kVertex +
           "#ifdef FRAGMENT\n"
           "precision highp float;\n"
           "precision highp sampler2DShadow;\n"
           "in vec2 uv;\n"
           "in vec3 normal;\n"
           "in vec3 world;\n"
           "in vec4 clip;\n"
           "uniform sampler2D _MainTex;\n"
           "uniform vec4 _Color;\n"
           "uniform vec4 _LightColor0;\n"
           "uniform vec4 _WorldSpaceLightPos0;\n"
           "uniform mat4 _World2Shadow;\n"
           "uniform vec4 _LightShadowData;\n"
           "uniform SAMPLER _ShadowMapTexture;\n"
           "out vec4 color;\n"
           "void main() {\n"
           "  vec3 n = normalize(normal);\n"
           "  vec3 albedo = texture(_MainTex, uv).rgb * _Color.rgb;\n"
           "  vec3 l = _WorldSpaceLightPos0.w > 0.0 ? normalize(_WorldSpaceLightPos0.xyz - world) : "
           "_WorldSpaceLightPos0.xyz;\n"
           "  float atten = 1.0;\n" +
           shadow +
           "  color = vec4(albedo * (vec3(0.15) + _LightColor0.rgb * max(0.0, dot(n, l)) * atten), 1.0);\n"
           "}\n"
           "#endif\n"
           "\" } ";
}

// Assembles five programs from the one template: unshadowed, depth map and screen texture for the
// base pass, unshadowed and depth map for the additive pass. Keywords tell the variants of a pass
// apart.
std::string ShaderText()
{
    // Replaces the first match only, which is enough as the template holds the word once. The
    // search is case-sensitive, so the sampler2D names are left alone. Without a match, replace
    // would throw std::out_of_range.
    auto with = [](const char* sampler, std::string program) {
        const std::string key = "SAMPLER";
        program.replace(program.find(key), key.size(), sampler);
        return program;
    };
    const std::string none = with("sampler2D", BaseProgram("", ""));
    // The sampler2DShadow lookup returns the comparison result, 0 for shadowed and 1 for lit, with
    // filtered values between. mix turns that into a factor from _LightShadowData.x to 1: with x =
    // 0.2, a result of 0.5 gives 0.6.
    const std::string depth = with(
        "sampler2DShadow",
        BaseProgram("Keywords { \"SHADOWS_DEPTH\" \"SHADOWS_NATIVE\" }",
                    "  vec4 s = _World2Shadow * vec4(world, 1.0);\n"
                    "  atten = mix(_LightShadowData.x, 1.0, texture(_ShadowMapTexture, s.xyz / s.w));\n"));
    // The division by w happens per fragment, after interpolation, and maps -1..1 to texture
    // coordinates 0..1. The red channel is used as the light factor as it is, with no further mix.
    const std::string screen =
        with("sampler2D", BaseProgram("Keywords { \"SHADOWS_SCREEN\" }",
                                      "  atten = texture(_ShadowMapTexture, clip.xy / clip.w * 0.5 + 0.5).r;\n"));
    // Additive lights: their term alone (no ambient), shadowed for a spot.
    auto additive = [](std::string program) {
        // Must match the template's text exactly, trailing space included. The pass blends One
        // One, so an ambient term left here would be added again for each additive light.
        const std::string ambient = "vec3(0.15) + ";
        program.replace(program.find(ambient), ambient.size(), "");
        return program;
    };
    const std::string addNone = additive(with("sampler2D", BaseProgram("", "")));
    // Behind the spot light w is not positive and the divided coordinates would be meaningless, so
    // those fragments count as lit. There is no range or cone falloff in this program: apart from
    // the shadow, only N.L shapes the light.
    const std::string addSpot = additive(with(
        "sampler2DShadow",
        BaseProgram("Keywords { \"SHADOWS_DEPTH\" \"SHADOWS_NATIVE\" }",
                    "  vec4 s = _World2Shadow * vec4(world, 1.0);\n"
                    "  atten = s.w > 0.0 ? mix(_LightShadowData.x, 1.0, texture(_ShadowMapTexture, s.xyz / s.w)) : 1.0;\n")));
    // The additive pass draws the same geometry with ZWrite Off, and LEqual lets its fragments
    // pass at the depth the base pass wrote. The caster pass is appended to the same SubShader.
    return "Shader \"Test/Shadowed\" { Properties { _MainTex (\"t\", 2D) = \"white\" {}"
           " _Color (\"c\", Color) = (1, 1, 1, 1) } SubShader {"
           " Pass { Tags { \"LightMode\" = \"ForwardBase\" } ZWrite On ZTest LEqual Program \"vp\" { " +
           none + depth + screen +
           "} }"
           " Pass { Tags { \"LightMode\" = \"ForwardAdd\" } Blend One One ZWrite Off ZTest LEqual Program \"vp\" { " +
           addNone + addSpot +
           "} }" +
           ShadowCasterPassText() + " } }";
}

// A cube of side 2 half centred at the origin, outward normals, uv per face.
void BuildCube(Mesh& mesh, float half)
{
    // Corners are not shared between faces, because each face needs its own normal and uv: 6 faces
    // of 4 give 24 vertices and 36 indices.
    std::vector<Vector3f> positions, normals;
    std::vector<Vector2f> uv;
    std::vector<int32_t> triangles;
    for (int axis = 0; axis < 3; ++axis)
        for (float sign : {-1.0f, 1.0f})
        {
            Vector3f n(0, 0, 0), u(0, 0, 0), v(0, 0, 0);
            n[axis] = sign;
            // The next two axes in cyclic order span the face: for axis 0 these are y and z, for
            // axis 2 they are x and y.
            u[(axis + 1) % 3] = 1.0f;
            v[(axis + 2) % 3] = 1.0f;
            // The cyclic order makes cross(u, v) point along the positive axis. Swapping for the
            // negative side keeps cross(u, v) equal to n, so one index list winds the six faces
            // alike relative to their normals.
            if (sign < 0.0f)
                std::swap(u, v);
            const int32_t base = int32_t(positions.size());
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& c : corners)
            {
                // With half 0.5 on the +x face, corner (-1, -1) becomes (1, -1, -1) * 0.5 = (0.5,
                // -0.5, -0.5), with uv (0, 0).
                positions.push_back((n + u * c[0] + v * c[1]) * half);
                normals.push_back(n);
                uv.push_back(Vector2f((c[0] + 1) * 0.5f, (c[1] + 1) * 0.5f));
            }
            for (int32_t i : {0, 2, 1, 0, 3, 2})
                triangles.push_back(base + i);
        }
    BuildMesh(mesh, positions, triangles, normals, uv);
}

void BuildPlane(Mesh& mesh, float half)
{
    // The uv runs to 2 along each side, so a repeating texture is tiled twice over the plane.
    BuildMesh(mesh, {Vector3f(-half, 0, -half), Vector3f(-half, 0, half), Vector3f(half, 0, half), Vector3f(half, 0, -half)},
              {0, 1, 2, 0, 2, 3}, {Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0)},
              {Vector2f(0, 0), Vector2f(0, 2), Vector2f(2, 2), Vector2f(2, 0)});
}

// Serves two spaces: on the ground plane y holds the world z, and after projection both are pixels
// with y down.
struct Point2
{
    double x, y;
};

// The convex hull of the points, counter-clockwise (monotone chain).
std::vector<Point2> Hull(std::vector<Point2> p)
{
    // The chain needs its points ordered by x, then y. The input must not be empty, since p.size()
    // - 1 would wrap; the callers pass at least four points.
    std::sort(p.begin(), p.end(), [](const Point2& a, const Point2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // Room for both chains: a point is written at most once in the lower and once in the upper
    // one.
    std::vector<Point2> h(2 * p.size());
    size_t k = 0;
    // Positive for a left turn from o over a to b: (0,0), (1,0), (1,1) gives 1, while (0,0),
    // (1,0), (2,0) gives 0.
    auto cross = [](const Point2& o, const Point2& a, const Point2& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    for (size_t i = 0; i < p.size(); ++i)
    {
        // Dropping zero turns as well removes collinear points and duplicates, so no edge of the
        // finished polygon has zero length and InsideDistance can divide by its length.
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The upper chain runs back from the last point, which is already stored. t keeps the pops
    // from reaching into the finished lower chain.
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i)
    {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0)
            --k;
        h[k++] = p[i - 1];
    }
    // The upper chain ends on the starting point again, so that repeated entry is cut off.
    h.resize(k - 1);
    return h;
}

// Signed distance of a point into a counter-clockwise convex polygon
// (positive inside).
double InsideDistance(const std::vector<Point2>& hull, const Point2& q)
{
    // Takes the smallest signed distance to the edge lines. Inside, that is the distance to the
    // nearest edge. Outside a corner it understates the distance: for the unit square, (2, 2)
    // gives -1, not -1.41, so such pixels are more readily left unjudged.
    double best = 1e30;
    for (size_t i = 0; i < hull.size(); ++i)
    {
        const Point2& a = hull[i];
        const Point2& b = hull[(i + 1) % hull.size()];
        const double ex = b.x - a.x, ey = b.y - a.y;
        // The cross product divided by the edge length is the distance to the left of the edge. It
        // depends on the same orientation Hull produces; a reversed polygon would flip the sign.
        const double d = (ex * (q.y - a.y) - ey * (q.x - a.x)) / std::sqrt(ex * ex + ey * ey);
        best = std::min(best, d);
    }
    return best;
}

class ShadowGoldenGL : public LitGoldenTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        RegistryGoldenTest::SetUp();
    }
    void TearDown() override
    {
        // The context was given a plain pointer to this object, so it is cleared before the object
        // is destroyed. quality is empty when Start ended early.
        if (quality)
        {
            SetManagerInContext(kQualitySettings, nullptr);
            quality.reset();
        }
        RegistryGoldenTest::TearDown();
        StopUsingBuiltinResourcesFile();
        // Restored only if Start got as far as saving them. The caps are global, so forced values
        // would otherwise reach later tests.
        if (savedCaps)
            GetGraphicsCaps() = *savedCaps;
    }
    // The tests turn a false from here into a skip, whichever step returned it. TearDown still
    // runs then and copes with a partly finished start.
    bool Start(bool screenSpace, int cascades)
    {
        if (StartDevice(kGLES30) == nullptr)
            return false;
        SetGfxDevice(device);
        // Saved after the device is set and before the first change, so TearDown brings back the
        // values that were current for this device.
        savedCaps = GetGraphicsCaps();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.hasScreenSpaceShadows = screenSpace;
        // Only raises the figure: a device that reports more than 512 keeps its own value.
        caps.videoMemoryMB = std::max(caps.videoMemoryMB, 512.0f);
        const std::string path = testing::TempDir() + "shadow_builtins";
        if (!WriteBuiltinResourcesFile(path, orvex::tools::PlayerBuiltinObjects()))
            return false;
        // The file has to be written before it is put in use; the screen-space test takes its
        // collection shader from it.
        UseBuiltinResourcesFile(path);
        quality.emplace();
        SetManagerInContext(kQualitySettings, quality->object);
        (*quality)->GetLevels().assign(1, QualitySettings::GetDefaultLevel(5));
        // The list was just cut to a single level, so index 0 exists and is the one made current
        // below, after its fields are set.
        QualitySettings::QualityLevel& level = (*quality)->GetLevels()[0];
        level.shadows = 2;
        level.shadowCascades = cascades;
        // The farthest plane corner, (5, 0, 5), is about 12 units from the camera at (0, 4, -5),
        // so the whole plane lies within the shadow distance.
        level.shadowDistance = 20.0f;
        level.shadowCascade2Split = 0.25f;
        (*quality)->SetCurrentIndex(0);
        MakeMesh();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, float(kSize), float(kSize)));
        target = &ProduceRenderTarget(kSize);
        return target->Create();
    }
    // Inside the class this method's name hides the type's, hence the qualified return type. Each
    // call parses the shader text anew and gives a separate material.
    Orvex::Material* Material(Texture2D& texture, const ColorRGBAf& color)
    {
        return LitMaterial(ShaderText(), texture, color);
    }
    // The cube (half size 0.5 at (0, 0.5, 0)) on the plane, the camera above
    // and in front.
    Camera& MakeScene()
    {
        Camera& camera = MakeCamera("eye", Vector3f(0.0f, 4.0f, -5.0f));
        // From height 4, a pitch of 35 degrees meets the ground 4 / tan 35 = 5.7 units ahead, at z
        // = 0.7, which puts the cube near the middle of the frame.
        camera.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(0.0f, 35.0f));
        camera.SetClearFlags(Camera::kClearSolidColor);
        camera.SetBackgroundColor(ColorRGBAf(0.1f, 0.1f, 0.15f, 1.0f));
        camera.SetNearClipPlane(0.3f);
        camera.SetFarClipPlane(40.0f);
        camera.SetTargetTexture(target);
        Mesh& plane = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        BuildPlane(plane, 5.0f);
        Mesh& cube = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        BuildCube(cube, 0.5f);
        Texture2D& stripes = MakeTexture(8, [](int x, int) {
            return x % 4 < 2 ? ColorRGBAf(0.95f, 0.9f, 0.8f, 1) : ColorRGBAf(0.8f, 0.85f, 0.95f, 1);
        });
        Texture2D& checker = MakeChecker();
        MakeMeshObject("plane", plane, Material(stripes, ColorRGBAf(1, 1, 1, 1)), Vector3f::zero);
        // Raised by its half size so that its base lies on y = 0. ExpectShadowOutline has these
        // corners written in as numbers, so moving or resizing the cube means changing them there
        // as well.
        MakeMeshObject("cube", cube, Material(checker, ColorRGBAf(1, 0.8f, 0.6f, 1)), Vector3f(0.0f, 0.5f, 0.0f));
        return camera;
    }
    Light& MakeShadowLight(int type, const Vector3f& position, const Quaternionf& rotation, int shadowType)
    {
        Light& light = MakeLight("sun", type, position, 12.0f);
        light.SetColor(ColorRGBAf(0.9f, 0.85f, 0.8f, 1));
        light.SetRenderMode(kLightRenderImportant);
        light.SetShadowType(shadowType);
        light.SetShadowResolution(3);
        light.GetGameObject().GetComponentTransform().SetLocalRotation(rotation);
        // Comes after the setters and the rotation. A test that changes the light's shape later
        // has to call it again, as the spot light test does.
        light.RecomputeDerivedData();
        return light;
    }

    // The frame against the same frame without shadows: pixels well inside
    // the projected outline are darker, pixels well outside it unchanged.
    void ExpectShadowOutline(const Camera& camera, const Light& light, const std::vector<uint8_t>& shadowed,
                             const std::vector<uint8_t>& plain, double margin)
    {
        const Matrix4x4f& w = light.GetWorldMatrix();
        // Elements 8 to 10 of the world matrix are taken as the direction in which the light
        // travels, so y is negative for a light shining down.
        const double dir[3] = {w[8], w[9], w[10]};
        const Vector3f lightPosition = w.GetPosition();
        std::vector<Point2> onPlane;
        for (int i = 0; i < 8; ++i)
        {
            // The bits of i choose the corner: i = 5 is binary 101, giving x = 0.5, y = 0 and z =
            // 0.5.
            const double p[3] = {(i & 1) ? 0.5 : -0.5, (i & 2) ? 1.0 : 0.0, (i & 4) ? 0.5 : -0.5};
            double d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = light.GetType() == kLightDirectional ? dir[c] : p[c] - double(lightPosition[c]);
            // A ray that does not descend never meets the plane ahead of it, and a y near zero
            // would blow up the division below.
            if (d[1] >= -1e-9)
                continue;  // points on the plane (or facing away) stay where they are
            // Solves p.y + t * d.y = 0. For a spot light at (-1.5, 4, 1) and the corner (0.5, 1,
            // -0.5), d is (2, -3, -1.5) and t = 1/3, which lands at x = 1.17, z = -1. Base corners
            // have t = 0.
            const double t = -p[1] / d[1];
            onPlane.push_back(Point2{p[0] + d[0] * t, p[2] + d[2] * t});
        }
        // Adds the cube's base even if corners were skipped above. Repeated points do no harm, as
        // Hull drops them.
        for (int i = 0; i < 4; ++i)
            onPlane.push_back(Point2{(i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5});
        // Into the camera, in pixels with y down.
        Matrix4x4f vp = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
        // The points lie on y = 0, so the matrix column for y is left out. Clip x / w of 0.5
        // becomes pixel 96 of 128; y is flipped because the first row of the frame is the top.
        auto toPixel = [&](double x, double z) {
            double clip[4];
            for (int r = 0; r < 4; ++r)
                clip[r] = double(vp.Get(r, 0)) * x + double(vp.Get(r, 2)) * z + double(vp.Get(r, 3));
            return Point2{(clip[0] / clip[3] + 1.0) * 0.5 * kSize, (1.0 - clip[1] / clip[3]) * 0.5 * kSize};
        };
        std::vector<Point2> projected;
        for (const Point2& p : onPlane)
            projected.push_back(toPixel(p.x, p.y));
        // Projection keeps straight lines straight, so the hull of the projected points is the
        // projected outline, as long as the points are in front of the camera.
        const std::vector<Point2> hull = Hull(projected);
        // The cube itself covers part of the outline: its own footprint
        // seen by the camera is left out.
        std::vector<Point2> cubePixels;
        for (int i = 0; i < 8; ++i)
        {
            const double p[3] = {(i & 1) ? 0.5 : -0.5, (i & 2) ? 1.0 : 0.0, (i & 4) ? 0.5 : -0.5};
            double clip[4];
            for (int r = 0; r < 4; ++r)
                clip[r] = double(vp.Get(r, 0)) * p[0] + double(vp.Get(r, 1)) * p[1] + double(vp.Get(r, 2)) * p[2] +
                          double(vp.Get(r, 3));
            cubePixels.push_back(Point2{(clip[0] / clip[3] + 1.0) * 0.5 * kSize, (1.0 - clip[1] / clip[3]) * 0.5 * kSize});
        }
        const std::vector<Point2> cubeHull = Hull(cubePixels);
        int dark = 0, lit = 0, wrongDark = 0, wrongLit = 0;
        std::string first;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const Point2 centre{x + 0.5, y + 0.5};
                // Also skips a rim of two pixels around the cube, where its edge may mix with the
                // plane behind.
                if (InsideDistance(cubeHull, centre) > -2.0)
                    continue;
                const double inside = InsideDistance(hull, centre);
                const size_t at = (size_t(y) * kSize + x) * 4;
                // Keeps the largest drop over the three channels. Starting from 0 means a pixel
                // that became brighter counts as unchanged.
                int difference = 0;
                for (int c = 0; c < 3; ++c)
                    difference = std::max(difference, int(plain[at + c]) - int(shadowed[at + c]));
                // Pixels within margin of the outline on either side are not judged, because
                // filtering and rasterisation blur the edge there.
                if (inside > margin)
                {
                    ++dark;
                    // The increment runs only for a failing pixel, so every failure is counted but
                    // just the first position goes into the message.
                    if (difference <= 40 && wrongLit++ == 0)
                        first += "lit inside at " + std::to_string(x) + ", " + std::to_string(y) + "; ";
                }
                else if (inside < -margin)
                {
                    // Background pixels count here too; they look the same in both frames.
                    ++lit;
                    if (difference > 2 && wrongDark++ == 0)
                        first += "dark outside at " + std::to_string(x) + ", " + std::to_string(y) + "; ";
                }
            }
        EXPECT_EQ(0, wrongLit) << first;
        EXPECT_EQ(0, wrongDark) << first;
        // Without a minimum count, an outline hidden by the cube or off the screen would pass with
        // nothing compared.
        EXPECT_GT(dark, 20) << "the outline holds pixels";
        EXPECT_GT(lit, 1000);
    }

    // Optional because the object is created in Start, once a device exists, and has to go before
    // the base class tears down.
    std::optional<ScopedObject<QualitySettings>> quality;
    std::optional<GraphicsCaps> savedCaps;
};

TEST_F(ShadowGoldenGL, HardShadowOfOneCascadeSampledDirectly)
{
    if (!Start(false, 1))
        GTEST_SKIP() << "no OpenGL ES 3 device";
    Camera& camera = MakeScene();
    // At a pitch of 40 degrees the cube of height 1 throws a shadow 1 / tan 40 = 1.2 units beyond
    // its base, long enough to show past the cube. The position plays no part in the expected
    // outline of a directional light.
    Light& light = MakeShadowLight(kLightDirectional, Vector3f(0, 5, 0), YawPitch(150.0f, 40.0f), 1);
    const std::vector<uint8_t> shadowed = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("shadow_directional_hard", shadowed, kSize, kSize);
    // Only the shadow type changes between the two frames, so a difference in a pixel comes from
    // the shadow.
    light.SetShadowType(0);
    const std::vector<uint8_t> plain = RenderCamerasAndReadBack(*device, target, kSize);
    // Two pixels and a shadow texel (under a pixel here) either side.
    ExpectShadowOutline(camera, light, shadowed, plain, 3.0);
}

TEST_F(ShadowGoldenGL, SoftShadowOfTwoCascadesCollectedOnTheScreen)
{
    if (!Start(true, 2))
        GTEST_SKIP() << "no OpenGL ES 3 device";
    Camera& camera = MakeScene();
    Light& light = MakeShadowLight(kLightDirectional, Vector3f(0, 5, 0), YawPitch(150.0f, 40.0f), 2);
    // The 5 x 5 filter reaches two texels across the slope.
    light.SetShadowBias(0.2f, 0.4f);
    // Starts after the scene is built, so the count below covers messages from drawing the frame,
    // not from the setup.
    LogCapture log;
    const std::vector<uint8_t> shadowed = RenderCamerasAndReadBack(*device, target, kSize);
    EXPECT_FALSE(log.Contains("could not be loaded from the resource file")) << log.AllText();
    EXPECT_EQ(0u, log.Count()) << log.AllText();
    ExpectMatchesGolden("shadow_directional_soft_cascades", shadowed, kSize, kSize);
    light.SetShadowType(0);
    const std::vector<uint8_t> plain = RenderCamerasAndReadBack(*device, target, kSize);
    // The 5 x 5 filter widens the penumbra by two texels.
    ExpectShadowOutline(camera, light, shadowed, plain, 4.0);
}

TEST_F(ShadowGoldenGL, SpotLightShadow)
{
    if (!Start(false, 1))
        GTEST_SKIP() << "no OpenGL ES 3 device";
    Camera& camera = MakeScene();
    // Rays spread from this position, so the outline is projected from the light to each cube
    // corner instead of along one direction.
    Light& light = MakeShadowLight(kLightSpot, Vector3f(-1.5f, 4.0f, 1.0f), YawPitch(130.0f, 70.0f), 1);
    light.SetSpotAngle(80.0f);
    // The helper computed the derived data before the angle was set, so it is computed again ahead
    // of the first frame.
    light.RecomputeDerivedData();
    const std::vector<uint8_t> shadowed = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("shadow_spot", shadowed, kSize, kSize);
    light.SetShadowType(0);
    const std::vector<uint8_t> plain = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectShadowOutline(camera, light, shadowed, plain, 3.0);
}
}
