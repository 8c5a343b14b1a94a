/*
 * Checks a camera's stored settings and its geometry without drawing anything. It covers defaults
 * and their repair, reading of current and older data, matrices that follow the transform or are
 * set by hand, and conversions between world, viewport and screen. The fixture gives the camera
 * registry a window of 800 by 600, from which pixel rectangles, the aspect and the screen
 * conversions are worked out. That makes the window rectangle part of the input of nearly any
 * number expected here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
class CameraTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The registry keeps the window rectangle beyond a single test, so the old one is saved
        // here and put back in TearDown.
        m_Window = GetCameraRegistry()->GetWindowRect();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 800, 600));
    }
    void TearDown() override
    {
        GetCameraRegistry()->SetWindowRect(m_Window);
        SceneTest::TearDown();
    }
    Rectf m_Window;
};

TEST_F(CameraTest, DefaultsAndConsistencyRepairs)
{
    ScopedObject<Camera> camera;
    EXPECT_EQ(0xFFFFFFFFu, camera->GetCullingMask());
    EXPECT_EQ(1u, camera->GetClearFlags());
    EXPECT_FLOAT_EQ(49.0f / 255.0f, camera->GetBackgroundColor().r);
    EXPECT_FLOAT_EQ(5.0f / 255.0f, camera->GetBackgroundColor().a);
    EXPECT_FLOAT_EQ(0.3f, camera->GetNearClipPlane());
    EXPECT_FLOAT_EQ(1000.0f, camera->GetFarClipPlane());
    EXPECT_FLOAT_EQ(60.0f, camera->GetFieldOfView());
    EXPECT_FLOAT_EQ(5.0f, camera->GetOrthographicSize());
    EXPECT_EQ(-1, camera->GetRenderingPath());
    EXPECT_TRUE(camera->GetOcclusionCulling());
    EXPECT_FLOAT_EQ(0.022f, camera->GetStereoSeparation());
    EXPECT_FLOAT_EQ(10.0f, camera->GetStereoConvergence());

    struct Case
    {
        bool orthographic;
        float nearIn, farIn;
        int pathIn;
        float nearOut, farOut;
        int pathOut;
    };
    // A perspective camera cannot have a near plane at 0, so it is raised to 0.01 and the far
    // plane ends beyond it at 0.02. An orthographic one keeps 0 and even -2. The path is clamped
    // to the range -1 to 3: 7 becomes 3 and -5 becomes -1.
    const Case cases[] = {
        {false, 0.0f, 0.0f, 7, 0.01f, 0.02f, 3},
        {true, 0.0f, 5.0f, -5, 0.0f, 5.0f, -1},
        {true, -2.0f, 5.0f, 2, -2.0f, 5.0f, 2},
    };
    for (const Case& c : cases)
    {
        camera->SetOrthographic(c.orthographic);
        camera->SetNearClipPlane(c.nearIn);
        camera->SetFarClipPlane(c.farIn);
        camera->SetRenderingPath(c.pathIn);
        camera->CheckConsistency();
        EXPECT_FLOAT_EQ(c.nearOut, camera->GetNearClipPlane()) << c.pathIn;
        EXPECT_FLOAT_EQ(c.farOut, camera->GetFarClipPlane()) << c.pathIn;
        EXPECT_EQ(c.pathOut, camera->GetRenderingPath());
    }
}

TEST_F(CameraTest, StoredFieldsSurviveEveryReader)
{
    ScopedObject<Camera> source;
    source->SetDepth(-3.0f);
    // Bit 5 alone, the bit that widens a version 1 mask. Getting 0x20 back shows that current data
    // is not widened.
    source->SetCullingMask(0x20u);
    source->SetOrthographic(true);
    source->SetNormalizedViewportRect(Rectf(0.25f, 0, 0.5f, 1));
    source->SetOcclusionCulling(false);
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*source, 0);
    const TypeTree tree = ObjectTypeTree(*source);
    for (Reader reader : kAllReaders)
    {
        // A new camera for each reader, so a field that one reader misses shows its default and
        // not the value read by the one before.
        ScopedObject<Camera> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader)) << ReaderName(reader);
        EXPECT_FLOAT_EQ(-3.0f, read->GetDepth()) << ReaderName(reader);
        EXPECT_EQ(0x20u, read->GetCullingMask()) << "version 2 masks are kept as stored";
        EXPECT_TRUE(read->GetOrthographic());
        EXPECT_FLOAT_EQ(0.25f, read->GetNormalizedViewportRect().x);
        EXPECT_FALSE(read->GetOcclusionCulling());
    }
}

TEST_F(CameraTest, RenderKeywordsAndPropertyNames)
{
    EXPECT_EQ(GetOrCreateShaderKeyword("SOFTPARTICLES_ON"), GetCameraSoftParticlesKeyword());
    EXPECT_EQ(GetOrCreateShaderKeyword("ORVEX_HDR_ON"), GetCameraHDRKeyword());
    EXPECT_EQ(GetOrCreateShaderKeyword("ORVEX_COLORSPACE_GAMMA"), GetCameraGammaKeyword());
    // Guards against both lookups giving one common value, which the comparisons by name could not
    // notice.
    EXPECT_NE(GetCameraHDRKeyword(), GetCameraGammaKeyword());
    EXPECT_STREQ("_CameraDepthTexture", GetCameraPropertyNames().cameraDepthTexture.GetName());
    EXPECT_STREQ("_Reflection", GetCameraPropertyNames().reflection.GetName());
}

TEST_F(CameraTest, OldDataRenamesOrthographicAndWidensVersionOneMasks)
{
    ScopedObject<Camera> source;
    source->SetOrthographic(true);
    source->SetCullingMask(0x21u);
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*source, 0);
    TypeTree tree = ObjectTypeTree(*source);
    const TypeTreeIterator ortho = FindNodeByPath(tree.Root(), "orthographic");
    ASSERT_FALSE(ortho.IsNull());
    // Just the description is changed; the bytes stay as written. The data now looks like an older
    // file in which the field had another name.
    tree.SetFieldName(ortho, "is ortho graphic");
    const TypeTreeIterator mask = FindNodeByPath(tree.Root(), "m_CullingMask");
    ASSERT_FALSE(mask.IsNull());
    tree.GetNode(mask).m_Version = 1;

    ScopedObject<Camera> read;
    ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, Reader::Converting));
    EXPECT_TRUE(read->GetOrthographic()) << "read through the renamed field";
    // 0x21 has bit 5 set, so 0xFFFF0000 is added to it and the lower bits stay.
    EXPECT_EQ(0xFFFF0021u, read->GetCullingMask()) << "bit 5 of a version-1 mask sets bits 16 to 31";

    source->SetCullingMask(0x3u);
    const dynamic_array<uint8_t> plain = orvex::test::WriteObjectBytes(*source, 0);
    ScopedObject<Camera> other;
    // The tree still says version 1 for the mask, so the missing bit 5 is what keeps 0x3 from
    // being widened.
    ASSERT_TRUE(ReadObjectBytes(*other, plain, tree, Reader::Converting));
    EXPECT_EQ(0x3u, other->GetCullingMask()) << "without bit 5 the mask is kept";
}

TEST_F(CameraTest, ImplicitAndExplicitMatricesAndTheCullingProjection)
{
    Camera& camera = MakeCamera("eye", Vector3f(0, 0, -10));
    const Matrix4x4f& view = camera.GetWorldToCameraMatrix();
    // Taking the view space origin back to world space gives the position of the camera.
    EXPECT_TRUE(CompareApproximately(Vector3f(0, 0, -10), view.InverseMultiplyPoint3Affine(Vector3f::zero), 1e-4f));
    // Moving the transform dirties the view; an explicit one stays put.
    camera.GetGameObject().GetComponentTransform().SetLocalPosition(Vector3f(0, 0, -20));
    EXPECT_NEAR(-20.0f, camera.GetPosition().z, 1e-4f);
    EXPECT_NEAR(-20.0f, camera.GetCameraToWorldMatrix().GetPosition().z, 1e-4f);

    // Aspect follows the pixel rectangle until set by hand.
    EXPECT_FLOAT_EQ(800.0f / 600.0f, camera.GetAspect());
    camera.SetAspect(2.0f);
    // The window becomes square while the aspect is set by hand, and must not change it. After the
    // reset the same window gives 300 / 300 = 1.
    GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 300, 300));
    EXPECT_FLOAT_EQ(2.0f, camera.GetAspect());
    camera.ResetAspect();
    EXPECT_FLOAT_EQ(1.0f, camera.GetAspect());

    Matrix4x4f plain;
    plain.SetFrustum(-1, 1, 1, -1, 0.3f, 1000);
    camera.SetProjectionMatrix(plain);
    // Taken while the projection is still plain, as the reference for the comparison after the
    // oblique one has been set.
    const Matrix4x4f nearer = camera.GetProjectionForNear(0.6f);
    Matrix4x4f oblique = plain;
    // An oblique projection is returned as set, but culling goes on using the last plain one.
    // Element 2 is therefore 0.5 in GetProjectionMatrix and 0 in GetProjectionForNear.
    oblique[2] = 0.5f;  // a clip plane folded into the near plane
    camera.SetProjectionMatrix(oblique);
    EXPECT_FALSE(camera.IsImplicitProjection());
    EXPECT_FLOAT_EQ(0.5f, camera.GetProjectionMatrix()[2]);
    const Matrix4x4f after = camera.GetProjectionForNear(0.6f);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(nearer[i], after[i], 1e-5f) << "the oblique projection left the culling projection, " << i;
    EXPECT_FLOAT_EQ(0.0f, after[2]);

    camera.ResetProjectionMatrix();
    const Matrix4x4f world = camera.GetWorldToClipMatrix();
    // The order matters: the view applies first and the projection second, so the projection
    // stands on the left.
    const Matrix4x4f expected = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected[i], world[i], 1e-5f);
}

TEST_F(CameraTest, PixelRectClipsAndRoundsAndFrustumUsability)
{
    ScopedObject<Camera> camera;
    // Reaches from 0.5 to 1.5 of the window's width. The part past 1 is cut off, which leaves 400
    // of the 800 pixels.
    camera->SetNormalizedViewportRect(Rectf(0.5f, 0, 1, 1));
    const Rectf pixels = camera->GetPixelRect();
    EXPECT_FLOAT_EQ(400.0f, pixels.x);
    EXPECT_FLOAT_EQ(400.0f, pixels.width) << "clipped at the right edge";
    // The edges -0.6 and 9.6 round to -1 and 10, a width of 11; 0.5 and 3.9 round to 1 and 4, a
    // height of 3.
    EXPECT_TRUE((RectInt{-1, 1, 11, 3}) == RoundRectToInt(Rectf(-0.6f, 0.5f, 10.2f, 3.4f)));
    EXPECT_TRUE(camera->HasUsableFrustum());
    camera->SetNormalizedViewportRect(Rectf(0, 0, 0, 1));
    EXPECT_FALSE(camera->HasUsableFrustum());
    camera->SetNormalizedViewportRect(Rectf(0, 0, 1, 1));
    // Near and far on the same plane enclose no depth, so the frustum is unusable although the
    // rectangle is full again.
    camera->SetFarClipPlane(camera->GetNearClipPlane());
    EXPECT_FALSE(camera->HasUsableFrustum());
}

TEST_F(CameraTest, ConversionsRoundTripAndFailCleanly)
{
    Camera& camera = MakeCamera("eye");
    bool ok = false;
    const Vector3f world(1, 2, 10);
    const Vector3f screen = camera.WorldToScreenPoint(world, &ok);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(10.0f, screen.z, 1e-4f) << "the distance along the view";
    const Vector3f back = camera.ScreenToWorld(screen, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(CompareApproximately(world, back, 1e-3f));
    const Vector3f viewport = camera.WorldToViewport(Vector3f(0, 0, 5));
    EXPECT_NEAR(0.5f, viewport.x, 1e-5f);
    EXPECT_NEAR(0.5f, viewport.y, 1e-5f);
    // The middle of the 800 by 600 window, so the ray has to run straight ahead.
    const Ray ray = camera.ScreenPointToRay(Vector2f(400, 300));
    EXPECT_TRUE(CompareApproximately(Vector3f(0, 0, 1), ray.GetDirection(), 1e-4f));

    // A point in the camera's own plane cannot be projected.
    camera.WorldToScreenPoint(Vector3f(1, 0, 0), &ok);
    EXPECT_FALSE(ok);
    // A degenerate view: no conversion, and the ray falls back.
    Matrix4x4f zero;
    zero.SetZero();
    // A projection of zeros cannot be inverted. ScreenToWorld then reports false and returns zero,
    // while ScreenPointToRay has no flag to report with and gives a ray along positive z.
    camera.SetProjectionMatrix(zero);
    const Vector3f nothing = camera.ScreenToWorld(Vector3f(1, 1, 5), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Vector3f::zero, nothing);
    const Ray fallback = camera.ScreenPointToRay(Vector2f(1, 1));
    EXPECT_EQ(Vector3f(0, 0, 1), fallback.GetDirection());
}

TEST_F(CameraTest, TargetBuffersRefuseMoreThanEightSurfaces)
{
    ScopedObject<Camera> camera;
    // The entries are null and stay unused: the count of 9 is what gets refused, and the camera
    // keeps its single colour surface.
    RenderSurfaceBase* surfaces[9] = {};
    LogCapture log;
    EXPECT_FALSE(camera->SetTargetBuffers(nullptr, 9, surfaces, nullptr, nullptr));
    EXPECT_EQ(1u, log.CountContaining("at most 8 colour surfaces"));
    EXPECT_EQ(1, camera->GetColorSurfaceCount()) << "unchanged";
}
}
