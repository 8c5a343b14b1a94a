#include <gtest/gtest.h>

#include <array>
#include <string>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/HideExcessAreaBehaviour.h"
#include "Scripting/Vesprin/Behaviours/TextureRenderer.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"

// The mattes around the background plane of a scaled-down scene, and the
// off-screen camera that renders one texture; on real engine cameras over
// the scripted kit.
namespace vesprin_tests
{
namespace
{
using Mattes = Vesprin::HideExcessAreaAbstractBehaviour;
using Plane = Vesprin::BackgroundPlaneAbstractBehaviour;
using OrvexEngine::Vector3;
using Vesprin::TextureRenderer;

ScriptingClassPtr MattesScriptClass()
{
    static const ScriptingClassPtr klass =
        orvex::test::AddTestClass(script_tests::kScripts, "Game", "Mattes", &Mattes::kClassDef, 0);
    return klass;
}
ScriptingClassPtr MattesPlaneScriptClass()
{
    static const ScriptingClassPtr klass =
        orvex::test::AddTestClass(script_tests::kScripts, "Game", "MattesPlane", &Plane::kClassDef, 0);
    return klass;
}

OrvexEngine::Transform* TransformOf(OrvexEngine::GameObject* object)
{
    return OrvexEngine::GameObject::get_transform(object);
}
std::string NameOf(OrvexEngine::GameObject* object)
{
    return mrt::StringToUtf8(OrvexEngine::Object::get_name(object));
}
void ExpectNear(Vector3 actual, Vector3 expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

// The AR camera, its video camera (1024 x 768) with the mattes component and
// the background plane under it, fitted by the plane's own placement to a
// kit background of the scaled view's size.
class VesprinMattes : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        behaviour = MakeARCamera();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 1024, 768));
        SurfaceUtilities().SetSurfaceOrientation(OrvexEngine::ScreenOrientation::LandscapeLeft);
        video = &orvex::test::MakeCamera("VideoCamera");
        video->GetGameObject().QueryComponent<::Transform>()->SetParent(
            arCamera->GetGameObject().QueryComponent<::Transform>());
        ::GameObject& planeObject =
            orvex::test::MakeGameObject("BackgroundPlane", video->GetGameObject().QueryComponent<::Transform>());
        plane = static_cast<Plane*>(AddScript(planeObject, MattesPlaneScriptClass()).GetInstance());
        Plane::Ctor(plane);
        Plane::Start(plane);
        OrvexEngine::GameObject::set_layer(OrvexEngine::Component::get_gameObject(plane), 8);
        mattes = static_cast<Mattes*>(AddScript(video->GetGameObject(), MattesScriptClass()).GetInstance());
        mattes->matteShader = OrvexEngine::Shader::Find(mrt::StringNew("Diffuse"));
    }
    void TearDown() override
    {
        SurfaceUtilities().SetSurfaceOrientation(OrvexEngine::ScreenOrientation::Unknown);
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 128, 128));
        ArSceneTest::TearDown();
    }
    struct SurfaceUtilities
    {
        void SetSurfaceOrientation(OrvexEngine::ScreenOrientation o) { Vesprin::SurfaceUtilities::SetSurfaceOrientation(o); }
    };
    // The plane placed for a background of scale x the view.
    void FitPlane(float scale)
    {
        plane->mTextureInfo = {{1024, 1024}, {1024, 768}};
        fake->videoBackground.size = {int32_t(1024 * scale), int32_t(768 * scale)};
        Plane::PositionVideoMesh(plane);
    }
    OrvexEngine::Camera* VideoCamera() const
    {
        return static_cast<OrvexEngine::Camera*>(GetScriptingWrapper(video));
    }

    B* behaviour = nullptr;
    ::Camera* video = nullptr;
    Plane* plane = nullptr;
    Mattes* mattes = nullptr;
};

TEST_F(VesprinMattes, AFullSizedSceneHasNoMattes)
{
    behaviour->mSceneScaleFactor = 1;
    Mattes::Start(mattes);
    EXPECT_NE(mattes->mOnVRIXStarted, nullptr);
    FitPlane(1);
    Mattes::OnVRIXStarted(mattes);
    Mattes::Update(mattes);
    EXPECT_FALSE(mattes->mSceneIsScaledDown);
    EXPECT_EQ(mattes->mLeftPlane, nullptr);
    EXPECT_EQ(mattes->mBottomPlane, nullptr);
}

TEST_F(VesprinMattes, WithoutAnARCameraTheMattesReportIt)
{
    OrvexEngine::Object::Destroy(OrvexEngine::Component::get_gameObject(behaviour));
    Frame();
    orvex::test::LogCapture log;
    auto* alone = static_cast<Mattes*>(
        AddScript(orvex::test::MakeGameObject("Alone"), MattesScriptClass()).GetInstance());
    Mattes::Start(alone);
    EXPECT_EQ(log.CountContaining("Failed to get an object of VRIXBehaviour"), 1u);
    EXPECT_EQ(alone->mOnVRIXStarted, nullptr);
    Mattes::OnDestroy(alone);  // nothing to unregister
}

// At half scale the plane covers the middle half of the view each way: the
// side mattes take a quarter of the width each over the whole height, the
// top and bottom ones a quarter of the height between them, all just in
// front of the near plane.
TEST_F(VesprinMattes, AHalfSizedSceneIsFramedByFourMattesRecomputedOnlyOnChange)
{
    behaviour->mSceneScaleFactor = 0.5f;
    Mattes::Start(mattes);
    FitPlane(0.5f);
    Mattes::OnVRIXStarted(mattes);
    ASSERT_TRUE(mattes->mSceneIsScaledDown);
    OrvexEngine::GameObject* all[] = {mattes->mLeftPlane, mattes->mRightPlane, mattes->mTopPlane, mattes->mBottomPlane};
    const char* names[] = {"LeftPlane", "RightPlane", "TopPlane", "BottomPlane"};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(OrvexEngine::Object::op_Implicit(all[i]));
        EXPECT_EQ(NameOf(all[i]), names[i]);
        EXPECT_EQ(OrvexEngine::Transform::get_parent(TransformOf(all[i])),
                  OrvexEngine::Component::get_transform(static_cast<OrvexEngine::Component*>(mattes)));
        EXPECT_EQ(OrvexEngine::GameObject::get_layer(all[i]), 8);
        auto* renderer = static_cast<OrvexEngine::Renderer*>(
            OrvexEngine::GameObject::GetComponentOfClass(all[i], script_tests::EngineClass("Renderer")));
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(OrvexEngine::Material::get_shader(OrvexEngine::Renderer::get_material(renderer)), mattes->matteShader);
    }

    Mattes::Update(mattes);
    OrvexEngine::Camera* camera = VideoCamera();
    const float d = OrvexEngine::Camera::get_nearClipPlane(camera) + 0.01f;
    const float h = d / OrvexEngine::Camera::get_projectionMatrix(camera).Get(5);
    const float w = h * 1024.0f / 768.0f;
    const struct
    {
        Vector3 position, scale;
    } expected[] = {
        {{-0.75f * w, 0, d}, {0.5f * w, 2 * h, 0}},
        {{0.75f * w, 0, d}, {0.5f * w, 2 * h, 0}},
        {{0, 0.75f * h, d}, {w, 0.5f * h, 0}},
        {{0, -0.75f * h, d}, {w, 0.5f * h, 0}},
    };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(OrvexEngine::GameObject::get_activeInHierarchy(all[i]));
        ExpectNear(OrvexEngine::Transform::get_localPosition(TransformOf(all[i])), expected[i].position);
        ExpectNear(OrvexEngine::Transform::get_localScale(TransformOf(all[i])), expected[i].scale);
    }

    // Nothing watched changed: the mattes are left where they are.
    OrvexEngine::Transform::set_localPosition(TransformOf(mattes->mLeftPlane), Vector3{7, 7, 7});
    Mattes::Update(mattes);
    ExpectNear(OrvexEngine::Transform::get_localPosition(TransformOf(mattes->mLeftPlane)), Vector3{7, 7, 7});
    // A new near plane moves them; switched off, they hide at the next change.
    OrvexEngine::Camera::set_nearClipPlane(camera, 0.5f);
    Mattes::Update(mattes);
    EXPECT_NEAR(OrvexEngine::Transform::get_localPosition(TransformOf(mattes->mLeftPlane)).z, 0.51f, 1e-5f);
    mattes->disableMattes = true;
    Mattes::Update(mattes);
    EXPECT_TRUE(OrvexEngine::GameObject::get_activeInHierarchy(mattes->mLeftPlane));
    OrvexEngine::Camera::set_nearClipPlane(camera, 0.4f);
    Mattes::Update(mattes);
    for (OrvexEngine::GameObject* matte : all)
        EXPECT_FALSE(OrvexEngine::GameObject::get_activeInHierarchy(matte));
    EXPECT_NEAR(OrvexEngine::Transform::get_localPosition(TransformOf(mattes->mLeftPlane)).z, 0.51f, 1e-5f);

    Mattes::OnDestroy(mattes);
    EXPECT_EQ(behaviour->mOnVRIXStarted, nullptr);

    // The quads' colliders go with the frame's destruction.
    Frame();
    for (OrvexEngine::GameObject* matte : all)
        EXPECT_EQ(OrvexEngine::GameObject::GetComponentOfClass(matte, script_tests::EngineClass("Collider")), nullptr);
}

// "Unlit/Texture" as the build's shader map would carry it.
void AddUnlitTextureShader()
{
    ScriptingObjectPtr material = ScriptingObjectNew(script_tests::EngineClass("Material"));
    OrvexEngine::Material::Internal_CreateWithString(
        static_cast<OrvexEngine::Material*>(material),
        mrt::StringNew("Shader \"Unlit/Texture\" {\n"
                       "  Properties { _MainTex (\"Base (RGB)\", 2D) = \"white\" {} }\n"
                       "  SubShader { Pass { SetTexture [_MainTex] { combine texture } } }\n"
                       "}\n"));
    Shader* shader = static_cast<Orvex::Material*>(ScriptingObjectGetCachedPtr(material))->GetShader();
    ASSERT_NE(shader, nullptr);
    static_cast<ScriptMapper*>(GetManagerFromContext(kScriptMapper))->GetShaders().Add(shader, shader->GetDeclaredName());
}

class VesprinTextureRenderer : public ArSceneTest
{
};

TEST_F(VesprinTextureRenderer, ALayerOutsideTheMaskMakesNoCamera)
{
    for (int32_t layer : {32, 40, -1})
    {
        SCOPED_TRACE(layer);
        orvex::test::LogCapture log;
        TextureRenderer* renderer = TextureRenderer::New(OrvexEngine::Texture2D::New(4, 4), layer, {320, 240});
        EXPECT_EQ(log.CountContaining(
                      "WebCamBehaviour.SetupTextureBufferCamera: configured layer > 31 is not supported by Orvex!"),
                  1u);
        EXPECT_EQ(renderer->mTextureBufferCamera, nullptr);
        EXPECT_EQ(TextureRenderer::Render(renderer), nullptr);
        TextureRenderer::Destroy(renderer);
    }
}

// A 320 x 240 target on layer 31: an orthographic camera that sees exactly
// the unit-wide quad at depth 1, rendering only when asked.
TEST_F(VesprinTextureRenderer, TheCameraSeesOnlyTheTexturedQuad)
{
    AddUnlitTextureShader();
    OrvexEngine::Texture2D* texture = OrvexEngine::Texture2D::New(4, 4);
    TextureRenderer* renderer = TextureRenderer::New(texture, 31, {320, 240});
    ASSERT_NE(renderer->mTextureBufferCamera, nullptr);
    EXPECT_EQ(TextureRenderer::get_Width(renderer), 320);
    EXPECT_EQ(TextureRenderer::get_Height(renderer), 240);
    auto* camera = static_cast<::Camera*>(
        reinterpret_cast<ScriptingObjectWithCachedPtr*>(renderer->mTextureBufferCamera)->m_CachedPtr);
    EXPECT_EQ(camera->GetGameObject().GetName(), std::string("TextureBufferCamera"));
    EXPECT_TRUE(camera->GetOrthographic());
    EXPECT_FLOAT_EQ(camera->GetOrthographicSize(), 0.375f);
    EXPECT_FLOAT_EQ(camera->GetAspect(), 320.0f / 240.0f);
    EXPECT_EQ(camera->GetNearClipPlane(), 0.5f);
    EXPECT_EQ(camera->GetFarClipPlane(), 1.5f);
    EXPECT_EQ(camera->GetCullingMask(), 1u << 31);
    EXPECT_FALSE(camera->GetEnabled());

    ::Transform* meshTransform = &camera->GetGameObject().QueryComponent<::Transform>()->GetChild(0);
    ASSERT_NE(meshTransform, nullptr);
    auto* meshObject = static_cast<OrvexEngine::GameObject*>(GetScriptingWrapper(&meshTransform->GetGameObject()));
    EXPECT_EQ(NameOf(meshObject), "TextureBufferMesh");
    EXPECT_EQ(OrvexEngine::GameObject::get_layer(meshObject), 31);
    auto* filter = static_cast<OrvexEngine::MeshFilter*>(
        OrvexEngine::GameObject::GetComponentOfClass(meshObject, script_tests::EngineClass("MeshFilter")));
    mrt::Array* vertices = OrvexEngine::Mesh::get_vertices(OrvexEngine::MeshFilter::get_mesh(filter));
    ASSERT_EQ(mrt::ArrayLength(vertices), 4u);
    const Vector3* v = reinterpret_cast<const Vector3*>(mrt::ArrayData(vertices));
    EXPECT_EQ((std::array{v[0].x, v[0].y, v[0].z, v[3].x, v[3].y, v[3].z}),
              (std::array{-0.5f, 0.375f, 1.0f, 0.5f, -0.375f, 1.0f}));
    mrt::Array* triangles = OrvexEngine::Mesh::get_triangles(OrvexEngine::MeshFilter::get_mesh(filter));
    const int32_t* t = reinterpret_cast<const int32_t*>(mrt::ArrayData(triangles));
    EXPECT_EQ((std::array{t[0], t[1], t[2], t[3], t[4], t[5]}), (std::array{0, 1, 2, 2, 1, 3}));
    auto* quadRenderer = static_cast<OrvexEngine::Renderer*>(
        OrvexEngine::GameObject::GetComponentOfClass(meshObject, script_tests::EngineClass("Renderer")));
    OrvexEngine::Material* material = OrvexEngine::Renderer::get_material(quadRenderer);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(mrt::StringToUtf8(OrvexEngine::Object::get_name(OrvexEngine::Material::get_shader(material))),
              "Unlit/Texture");

    OrvexEngine::RenderTexture* target = TextureRenderer::Render(renderer);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(OrvexEngine::RenderTexture::get_width(target), 320);
    EXPECT_EQ(OrvexEngine::RenderTexture::get_height(target), 240);
    EXPECT_EQ(OrvexEngine::Camera::get_targetTexture(renderer->mTextureBufferCamera), target);
    OrvexEngine::RenderTexture::ReleaseTemporary(target);

    TextureRenderer::Destroy(renderer);
    Frame();
    EXPECT_FALSE(OrvexEngine::Object::op_Implicit(renderer->mTextureBufferCamera));
}
}
}
