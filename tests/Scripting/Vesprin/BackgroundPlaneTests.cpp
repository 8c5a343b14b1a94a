/*
 * Checks the background plane's mesh, rotation, position and scale on an engine camera, while a
 * scripted kit supplies the background and texture sizes. The fixture makes an AR camera, a video
 * camera and a plane as the video camera's child, then calls the plane's constructor and Start by
 * hand. The tests set sizes, orientation or kit answers first and then call the plane's methods
 * directly, without running frames. The window rectangle and the surface orientation are global,
 * so TearDown sets both again.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/SceneBuilder.h"

// The background plane: its grid and texture coordinates, its turn for the
// screen orientation and mirroring, its place on the viewport's centre ray
// and its fitted scale; on a real engine camera over the scripted kit.
namespace vesprin_tests
{
namespace
{
using OrvexEngine::Quaternion;
using OrvexEngine::Vector2;
using OrvexEngine::Vector3;
using Plane = Vesprin::BackgroundPlaneAbstractBehaviour;
using Vesprin::SurfaceUtilities;
using OrvexEngine::ScreenOrientation;

ScriptingClassPtr BackgroundPlaneScriptClass()
{
    // The static makes the registration happen once per process; later tests get the same class
    // back instead of adding a second one under the same name.
    static const ScriptingClassPtr klass = orvex::test::AddTestClass(
        script_tests::kScripts, "Game", "BackgroundPlane", &Plane::kClassDef, 0);
    return klass;
}

ScriptingClassPtr PlaneVideoBackgroundClass()
{
    static const ScriptingClassPtr klass = orvex::test::AddTestClass(
        script_tests::kScripts, "Game", "PlaneVideoBackground", &Vesprin::VideoBackgroundAbstractBehaviour::kClassDef, 0);
    return klass;
}

template<class T>
const T* Items(mrt::Array* array)
{
    // The element type is not checked: T has to be the type the array really holds, and the
    // pointer is of use only as long as the array lives.
    return reinterpret_cast<const T*>(mrt::ArrayData(array));
}

void ExpectSameTurn(Quaternion actual, Quaternion expected)
{
    // q and -q are the same turn.
    const float dot = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w;
    // Both arguments have to be unit quaternions. Their dot product is then the cosine of half the
    // angle between the turns, so the tolerance of 1e-5 lets through about half a degree.
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
}

class VesprinBackgroundPlane : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        behaviour = MakeARCamera();
        // The view size the tests expect, 1024 x 768, comes from this window rectangle.
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 1024, 768));
        ::Camera& camera = orvex::test::MakeCamera("VideoCamera");
        ::GameObject& planeObject = orvex::test::MakeGameObject("BackgroundPlane", camera.QueryComponent<::Transform>());
        // The AR camera's mirroring is its video backgrounds'.
        behaviour->mVideoBackgroundBehaviours = mrt::ArrayNew(&Vesprin::VideoBackgroundAbstractBehaviour::kClassDef, 1);
        // Mirroring is set through the AR camera, which passes it to the behaviours in this array,
        // so the single element has to be filled before a test mirrors.
        reinterpret_cast<mrt::Object**>(mrt::ArrayData(behaviour->mVideoBackgroundBehaviours))[0] =
            static_cast<mrt::Object*>(AddScript(camera.GetGameObject(), PlaneVideoBackgroundClass()).GetInstance());
        plane = static_cast<Plane*>(AddScript(planeObject, BackgroundPlaneScriptClass()).GetInstance());
        // The order matters: the constructor writes the defaults, among them the two divisions,
        // and Start then works on the constructed object.
        Plane::Ctor(plane);
        Plane::Start(plane);
        SurfaceUtilities::SetSurfaceOrientation(ScreenOrientation::LandscapeLeft);
    }
    void TearDown() override
    {
        SurfaceUtilities::SetSurfaceOrientation(ScreenOrientation::Unknown);
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 128, 128));
        ArSceneTest::TearDown();
    }
    OrvexEngine::Transform* PlaneTransform() const
    {
        return OrvexEngine::Component::get_transform(static_cast<OrvexEngine::Component*>(plane));
    }

    B* behaviour = nullptr;
    Plane* plane = nullptr;
};

TEST_F(VesprinBackgroundPlane, TheGridHasAtLeastTwoDivisionsAndSamplesOnlyTheImage)
{
    ASSERT_NE(plane->mCamera, nullptr);
    // The default depth lies just inside the far clip plane; at or beyond the far plane the
    // background could be clipped away.
    EXPECT_EQ(plane->mStereoDepth, OrvexEngine::Camera::get_farClipPlane(plane->mCamera) * 0.99f);
    plane->mTextureInfo = {{1024, 512}, {640, 480}};
    // The number counts the points on a side, not the cells, so 2 is the least that gives a
    // surface: 0 and 1 are raised to 2, and 3 stays.
    const struct
    {
        int32_t divisions, n;
    } table[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}};
    for (const auto& c : table)
    {
        SCOPED_TRACE(c.divisions);
        plane->mNumDivisions = c.divisions;
        Plane::CreateAndSetVideoMesh(plane);
        EXPECT_EQ(plane->mNumDivisions, c.n);
        ASSERT_NE(plane->mMesh, nullptr);
        mrt::Array* vertices = OrvexEngine::Mesh::get_vertices(plane->mMesh);
        mrt::Array* uvs = OrvexEngine::Mesh::get_uv(plane->mMesh);
        mrt::Array* triangles = OrvexEngine::Mesh::get_triangles(plane->mMesh);
        const int32_t count = c.n * c.n;
        ASSERT_EQ(mrt::ArrayLength(vertices), count);
        ASSERT_EQ(mrt::ArrayLength(uvs), count);
        // Two triangles of three indices for each cell: 3 points on a side give 9 vertices, 2 x 2
        // cells and 24 indices.
        ASSERT_EQ(mrt::ArrayLength(triangles), (c.n - 1) * (c.n - 1) * 6);
        const Vector3 first = Items<Vector3>(vertices)[0], last = Items<Vector3>(vertices)[count - 1];
        // The grid lies flat in y = 0 and runs from -1 to 1, so it is 2 units wide and a scale
        // equals half the size it produces.
        EXPECT_EQ((std::array{first.x, first.y, first.z}), (std::array{-1.0f, 0.0f, 1.0f}));
        EXPECT_EQ((std::array{last.x, last.y, last.z}), (std::array{1.0f, 0.0f, -1.0f}));
        const Vector2 uvFirst = Items<Vector2>(uvs)[0], uvLast = Items<Vector2>(uvs)[count - 1];
        EXPECT_EQ(uvFirst.x, 0.0f);
        EXPECT_EQ(uvFirst.y, 0.0f);
        // The image fills only part of its texture, so the coordinates stop at 640 / 1024 = 0.625
        // and 480 / 512 = 0.9375 instead of 1.
        EXPECT_FLOAT_EQ(uvLast.x, 0.625f);
        EXPECT_FLOAT_EQ(uvLast.y, 0.9375f);
        const int32_t* t = Items<int32_t>(triangles);
        const int32_t n = c.n;
        // The first cell has the corners 0, 1, n and n + 1 and is cut along 0 to n + 1. With n = 2
        // the triangles are 0, 3, 2 and 3, 0, 1; the order of the corners decides which side is
        // drawn.
        EXPECT_EQ((std::array{t[0], t[1], t[2], t[3], t[4], t[5]}), (std::array{0, n + 1, n, n + 1, 0, 1}));
    }
}

// The turn about y after the 270 degrees about x, by orientation and
// mirroring; the front camera adds 180 degrees only on the phone.
TEST_F(VesprinBackgroundPlane, ThePlaneTurnsForTheOrientationAndMirroring)
{
    plane->mTextureInfo = {{1024, 512}, {640, 480}};
    // Mirroring exchanges 90 and 270 in the two portrait cases and changes nothing in the
    // landscape ones, and an unknown orientation is treated like LandscapeLeft.
    const struct
    {
        ScreenOrientation orientation;
        bool mirrored;
        float turn;
    } table[] = {
        {ScreenOrientation::Portrait, false, 90},          {ScreenOrientation::Portrait, true, 270},
        {ScreenOrientation::PortraitUpsideDown, false, 270}, {ScreenOrientation::PortraitUpsideDown, true, 90},
        {ScreenOrientation::LandscapeLeft, false, 0},      {ScreenOrientation::LandscapeLeft, true, 0},
        {ScreenOrientation::LandscapeRight, false, 180},   {ScreenOrientation::LandscapeRight, true, 180},
        {ScreenOrientation::Unknown, true, 0},
    };
    for (const auto& c : table)
    {
        // Orientation and mirroring share one number in the trace: LandscapeRight, which is 4,
        // shows as 41 when mirrored.
        SCOPED_TRACE(int(c.orientation) * 10 + c.mirrored);
        SurfaceUtilities::SetSurfaceOrientation(c.orientation);
        B::set_VideoBackGroundMirrored(behaviour, c.mirrored);
        Plane::PositionVideoMesh(plane);
        // The right factor acts first: the flat grid turns about y within its own plane, and the
        // 270 degrees about x then stand it up to face the camera.
        ExpectSameTurn(OrvexEngine::Transform::get_localRotation(PlaneTransform()),
                       Quaternion::AngleAxis(270, Vector3::right()) * Quaternion::AngleAxis(c.turn, Vector3::up()));
    }
}

// 1024 x 768 with a 640 x 480 image: the aspects are equal, so the width is
// fitted; the plane sits on the view's centre ray at the stereo depth.
TEST_F(VesprinBackgroundPlane, ThePlaneFillsTheViewAtItsDepth)
{
    plane->mTextureInfo = {{1024, 512}, {640, 480}};
    fake->videoBackground.size = {1024, 768};
    // Setting the depth also places the plane; the view size, position and scale below are read
    // without a further call.
    Plane::SetStereoDepth(plane, 10.0f);
    EXPECT_EQ(plane->mViewWidth, 1024);
    EXPECT_EQ(plane->mViewHeight, 768);
    const Vector3 position = OrvexEngine::Transform::get_localPosition(PlaneTransform());
    EXPECT_NEAR(position.x, 0.0f, 1e-4f);
    EXPECT_NEAR(position.y, 0.0f, 1e-4f);
    EXPECT_NEAR(position.z, 10.0f, 1e-4f);
    // Element 5 of the projection matrix is the cotangent of half the vertical field of view, so h
    // is half the view's height at depth 10. At 60 degrees it would be 10 / 1.732 = 5.77.
    const float h = 10.0f / OrvexEngine::Camera::get_projectionMatrix(plane->mCamera).Get(5);
    const float w = h * 1024.0f / 768.0f;
    const Vector3 scale = OrvexEngine::Transform::get_localScale(PlaneTransform());
    EXPECT_FLOAT_EQ(scale.x, w);
    EXPECT_FLOAT_EQ(scale.y, 1.0f);
    EXPECT_FLOAT_EQ(scale.z, w / (640.0f / 480.0f));

    // A kit background twice the view's height stretches h; portrait turns
    // the image's aspect, so the (now narrower) view fits the height.
    fake->videoBackground.size = {1024, 1536};
    SurfaceUtilities::SetSurfaceOrientation(ScreenOrientation::Portrait);
    Plane::PositionVideoMesh(plane);
    const Vector3 tall = OrvexEngine::Transform::get_localScale(PlaneTransform());
    const float a = 480.0f / 640.0f;  // 1024/768 >= a: width fitted, a <= 1
    // The plane is turned by 90 degrees in portrait, so its x runs along the view's height. With h
    // = 3, w is 4, and x becomes 4 / 0.75 = 5.33 beside z = 4.
    EXPECT_FLOAT_EQ(tall.x, w / a);
    EXPECT_FLOAT_EQ(tall.z, w);

    // An image with a side of 0 leaves the plane as it was.
    plane->mTextureInfo = {{1024, 512}, {0, 480}};
    Plane::PositionVideoMesh(plane);
    EXPECT_FLOAT_EQ(OrvexEngine::Transform::get_localScale(PlaneTransform()).x, w / a);
}

// The rebuild waits for the kit's texture sizes (none, or a zero size),
// then builds and places the plane once.
TEST_F(VesprinBackgroundPlane, AConfigurationChangeRebuildsOnceTheSizesAreKnown)
{
    fake->videoBackground.size = {1024, 768};
    Plane::OnVideoBackgroundConfigChanged(plane);
    fake->SetAnswer(Operation::RendererIsVideoBackgroundTextureInfoAvailable, 0);
    // The flag stays set while the sizes are missing, and that alone makes a later Update try
    // again; the change is announced only once.
    Plane::Update(plane);
    EXPECT_TRUE(plane->mVideoBgConfigChanged);
    fake->SetAnswer(Operation::RendererIsVideoBackgroundTextureInfoAvailable, 1);
    fake->textureInfo = {{0, 0}, {640, 480}};
    Plane::Update(plane);
    EXPECT_TRUE(plane->mVideoBgConfigChanged);
    EXPECT_EQ(plane->mMesh, nullptr);
    fake->textureInfo = {{1024, 512}, {640, 480}};
    Plane::Update(plane);
    EXPECT_FALSE(plane->mVideoBgConfigChanged);
    ASSERT_NE(plane->mMesh, nullptr);
    // The rebuild uses the constructor's two divisions, so the mesh has 2 x 2 vertices.
    EXPECT_EQ(mrt::ArrayLength(OrvexEngine::Mesh::get_vertices(plane->mMesh)), 4);
    EXPECT_GT(OrvexEngine::Transform::get_localScale(PlaneTransform()).x, 0.0f);
}

}
}
