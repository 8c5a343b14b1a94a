// Line and trail renderers on the recording device with a current camera at
// the origin looking along +z: the strip's widths, colours, u and v, the
// local-space width rule, zero-length directions; the trail's recording,
// ageing, colour table, autodestruct and draw-time bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/LineRenderer.h"
#include "Runtime/Renderers/TrailRenderer.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneFixtures.h"

namespace
{
using namespace orvex::test;

// Runs the registration during static initialisation, as the components created in the fixture
// need their classes known.
const bool g_StripClassesRegistered = (RegisterMeshClasses(), true);

// Fixture for line and trail tests. It supplies what the renderers look up globally: the device, a
// current camera and a clock that moves when a test sets it, so widths, ages and colours can be
// computed by hand.
class StripRendererTest : public SceneTest
{
protected:
    // The camera keeps its default transform, so camera-space and world-space distances agree. The
    // clock starts at 0, which lets the tests use small absolute times.
    void SetUp() override
    {
        ASSERT_TRUE(g_StripClassesRegistered);
        SceneTest::SetUp();
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        device = std::make_unique<RecordingGfxDevice>();
        SetGfxDevice(device.get());
        channels.sourceMask = 0x0D;
        GameObject& eye = MakeGameObject("eye");
        camera = static_cast<Camera*>(AddComponent(eye, Camera::kClassID));
        GetCameraRegistry()->SetCurrentCamera(camera);
        clocks = static_cast<TimeManager*>(
            Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kTimeManager, clocks);
        clocks->SetTime(0.0);
    }
    // The clock and the camera are removed from their global places before the scene base destroys
    // the objects; otherwise the context and the registry would keep pointers to freed memory. The
    // device goes after the objects.
    void TearDown() override
    {
        SetManagerInContext(kTimeManager, nullptr);
        GetCameraRegistry()->SetCurrentCamera(nullptr);
        SceneTest::TearDown();
        SetGfxDevice(nullptr);
        device.reset();
        SetDynamicVBOFactory(nullptr);
    }
    // Every call creates a game object of its own, so two components made by one test never share
    // a transform.
    template<class T>
    T& Make(const char* name)
    {
        GameObject& go = MakeGameObject(name);
        return *static_cast<T*>(AddComponent(go, T::kClassID));
    }
    // The strip vertices of the last draw.
    std::vector<StripVertex> Drawn()
    {
        // Needs at least one recorded draw, because back() on an empty list is undefined.
        const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(device->draws.back().vertices);
        std::vector<StripVertex> out(device->draws.back().range.vertexCount);
        // The copy starts at the draw's base vertex, since its vertices need not lie at the start
        // of the buffer. A strip vertex is 24 bytes: 12 of position, 4 of colour and 8 for u and
        // v.
        std::memcpy(out.data(), bytes.data() + device->draws.back().range.baseVertex * 24, out.size() * 24);
        return out;
    }

    std::unique_ptr<RecordingGfxDevice> device;
    ChannelAssignments channels;
    Camera* camera = nullptr;
    TimeManager* clocks = nullptr;  // destroyed with every object at tear-down
};

// Width, colour and u are all interpolated by point index and not by distance along the line, and
// each point yields two vertices, one on either side.
TEST_F(StripRendererTest, LineStripWidthsColoursAndCoordinatesFollowThePointIndex)
{
    LineRenderer& line = Make<LineRenderer>("line");
    line.Reset();
    EXPECT_TRUE(line.GetUseWorldSpace());
    ASSERT_EQ(2u, line.GetPositions().size());
    EXPECT_EQ(1.0f, line.GetPositions()[1].z);
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), line.GetParameters().m_StartColor);
    // Unevenly spaced points along x at depth 5: t is i / (n - 1) all the same.
    line.GetPositions() = dynamic_array<Vector3f>();
    // The middle point lies a fifth of the way along but has t = 0.5. Interpolating by length
    // would give it a width of 1.6 and u = 0.2 instead of 1 and 0.5.
    for (float x : {0.0f, 1.0f, 5.0f})
        line.GetPositions().push_back(Vector3f(x, 0, 5));
    line.GetParameters().startWidth = 2;
    line.GetParameters().endWidth = 0;
    line.GetParameters().m_StartColor = ColorRGBA32(255, 0, 0, 255);
    line.GetParameters().m_EndColor = ColorRGBA32(0, 0, 255, 255);
    line.Render(0, channels);
    ASSERT_EQ(1u, device->draws.size());
    const std::vector<StripVertex> v = Drawn();
    ASSERT_EQ(6u, v.size());
    // The width runs from 2 to 0, so the full widths are 2, 1 and 0.
    const float halfWidths[] = {1.0f, 0.5f, 0.0f};
    for (int i = 0; i < 3; ++i)
    {
        const StripVertex& a = v[size_t(2 * i)];
        const StripVertex& b = v[size_t(2 * i + 1)];
        // The line runs along x and the camera looks along z, so the width lies along y. The
        // absolute value leaves open which vertex of the pair is the upper one.
        EXPECT_FLOAT_EQ(2 * halfWidths[i], std::fabs(a.position.y - b.position.y)) << "point " << i;
        EXPECT_FLOAT_EQ(a.position.x, b.position.x);
        EXPECT_FLOAT_EQ(i * 0.5f, a.u);
        EXPECT_EQ(1.0f, a.v);
        EXPECT_EQ(0.0f, b.v);
        EXPECT_EQ(a.color, b.color);
    }
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), v[0].color);
    // Halfway between 255 and 0 is 127.5, and the line's colour rounds this up to 128. The trail's
    // colour table truncates instead.
    EXPECT_EQ(ColorRGBA32(128, 0, 128, 255), v[2].color);
    EXPECT_EQ(ColorRGBA32(0, 0, 255, 255), v[4].color);
    // The strip is in camera space, drawn at the camera's world matrix.
    EXPECT_EQ(0, std::memcmp(camera->GetCameraToWorldMatrix().GetPtr(), device->GetWorldMatrix().GetPtr(), 64));
}

// The width direction is perpendicular to both the segment and the view ray. It has no length when
// the segment is zero or runs along the ray, and both vertices must then collapse onto the point.
TEST_F(StripRendererTest, ZeroLengthAndViewAlignedDirectionsGiveZeroWidth)
{
    LineRenderer& line = Make<LineRenderer>("line");
    line.Reset();
    struct Case
    {
        const char* what;
        std::vector<Vector3f> points;
    };
    const Case cases[] = {
        {"both points at one place", {Vector3f(1, 1, 5), Vector3f(1, 1, 5)}},
        {"a segment along the view ray through the eye", {Vector3f(0, 0, 2), Vector3f(0, 0, 6)}},
    };
    for (const Case& c : cases)
    {
        line.GetPositions().assign(c.points.begin(), c.points.end());
        // Clearing the list means that Drawn cannot pick up the previous case's strip.
        device->draws.clear();
        line.Render(0, channels);
        const std::vector<StripVertex> v = Drawn();
        // Only the 12 position bytes are compared, because v differs within a pair. The comparison
        // is bitwise, so even zeros of opposite sign would count as different.
        for (size_t i = 0; i < v.size(); i += 2)
            EXPECT_EQ(0, std::memcmp(&v[i].position, &v[i + 1].position, 12)) << c.what;
    }
}

// The transform is applied to the points before the strip is widened. Scale therefore moves the
// points apart but leaves the width alone.
TEST_F(StripRendererTest, LocalSpaceLineIsPlacedByItsTransformButNeverWidenedByIt)
{
    LineRenderer& line = Make<LineRenderer>("line");
    line.Reset();
    line.SetUseWorldSpace(false);
    // Scaled by 3, the points become (0, 0, 3) and (3, 0, 3), which gives the spacing of 3 and the
    // box centre x = 1.5, z = 3 checked below.
    line.GetPositions().assign({Vector3f(0, 0, 1), Vector3f(1, 0, 1)});
    Transform& transform = *line.GetGameObjectPtr()->GetTransformComponent();
    transform.SetLocalScale(Vector3f(3, 3, 3));
    line.Render(0, channels);
    const std::vector<StripVertex> v = Drawn();
    EXPECT_FLOAT_EQ(3.0f, std::fabs(v[2].position.x - v[0].position.x)) << "the points are scaled";
    EXPECT_FLOAT_EQ(1.0f, std::fabs(v[0].position.y - v[1].position.y)) << "the width is not";
    AABB bounds;
    line.GetWorldAABB(bounds);
    EXPECT_FLOAT_EQ(1.5f, bounds.GetCenter().x);
    EXPECT_FLOAT_EQ(3.0f, bounds.GetCenter().z);
}

// Too few points and a missing camera are separate reasons to draw nothing, so each is tested with
// the other one ruled out.
TEST_F(StripRendererTest, LinesDrawNothingWithFewerThanTwoPointsOrWithoutACamera)
{
    LineRenderer& line = Make<LineRenderer>("line");
    EXPECT_TRUE(line.GetVisible()) << "a new component is reset to two points";
    line.GetPositions().resize_initialized(1);
    // The array was changed directly, so the load hook is called to make the renderer work out its
    // visibility again.
    line.OnAfterLoad(0);
    EXPECT_FALSE(line.GetVisible());
    line.Render(0, channels);
    EXPECT_TRUE(device->draws.empty());
    // Back to two points, so the missing camera is the one thing that can suppress the next draw.
    line.Reset();
    GetCameraRegistry()->SetCurrentCamera(nullptr);
    line.Render(0, channels);
    EXPECT_TRUE(device->draws.empty());
    // Old files name the space flag m_WorldSpace.
    ASSERT_NE(nullptr, GetRenamedFieldRegistry());
    EXPECT_TRUE(GetRenamedFieldRegistry()->IsOldName("LineRenderer", "m_UseWorldSpace", "m_WorldSpace"));
}

// The position is a fixed-point number: the bits above the low 16 choose an entry from 0 to 3 and
// the low 16 give the fraction towards the next. The fraction never reaches 1, so the last entry
// is approached but not hit exactly.
TEST(StripColorTable, EndOfTheTableIsEntryThreeMostOfTheWayToEntryFour)
{
    const ColorRGBA32 table[5] = {ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 255),
                                  ColorRGBA32(255, 255, 255, 255), ColorRGBA32(0, 0, 0, 255),
                                  ColorRGBA32(0, 0, 0, 0)};
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), SamplePackedColorTable(table, 0));
    // 262143 is 0x3FFFF: entry 3 with the largest fraction. Alpha becomes 255 - 255 * 255 / 256,
    // about 0.996, which truncates to 0.
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 0), SamplePackedColorTable(table, uint32_t(1.0f * 262143.0f)))
        << "alpha 255 moved 255/256 towards 0 truncates to 0";
    // Half way between entries 2 and 3.
    EXPECT_EQ(ColorRGBA32(127, 127, 127, 255), SamplePackedColorTable(table, 0x28000));
}

// The strip is built four points at a time in blocks of 128: lengths that end
// mid-group, on a block edge and one past it keep every point's own segment,
// write nothing past the strip, and the SSE and portable forms agree bit for
// bit.
TEST(StripBuilder, EveryPointKeepsItsSegmentAcrossGroupsAndBlocksInBothForms)
{
    const ColorRGBA32 table[5] = {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(0, 255, 0, 200),
                                  ColorRGBA32(0, 0, 255, 100), ColorRGBA32(9, 9, 9, 9), ColorRGBA32(1, 2, 3, 4)};
    // With groups of 4 and blocks of 128, 2 is less than a group, 5 leaves one point over, 128
    // fills a block, 129 starts another with one point and 131 with three. The null entry is cast
    // so that the list has a single element type; it selects the start and end colours instead of
    // the table.
    for (int count : {2, 5, 128, 129, 131})
        for (const ColorRGBA32* colors : {static_cast<const ColorRGBA32*>(nullptr), table})
        {
            // Along x at depth 5, y a zero of either sign after two ones: the
            // box keeps the first zero in point order (the third point's -0).
            std::vector<Vector3f> points;
            for (int i = 0; i < count; ++i)
                points.push_back(Vector3f(float(i), i >= 2 && i % 3 == 2 ? -0.0f : 0.0f, 5.0f));
            // With the first two points at 1, the minimum in y is first reached at the third
            // point, whose zero is negative.
            points[0].y = points[1].y = 1.0f;
            std::vector<StripVertex> built[2];
            MinMaxAABB bounds[2];
            for (int form = 0; form < 2; ++form)
            {
                LineParameters parameters;
                parameters.colorTable = colors;
                parameters.startWidth = parameters.endWidth = 0.5f;
                parameters.m_StartColor = ColorRGBA32(255, 0, 0, 255);
                parameters.m_EndColor = ColorRGBA32(0, 0, 255, 255);
                // One vertex more than the strip needs is allocated and filled with 7s. Its u must
                // still be 7 after the build.
                built[form].assign(size_t(count) * 2 + 1, StripVertex{Vector3f(7, 7, 7), ColorRGBA32(), 7, 7});
                parameters.vertexOutput = built[form].data();
                parameters.boundsOutput = &bounds[form];
                (form == 0 ? &BuildCameraFacingStrip : &PortableKernels::BuildCameraFacingStrip)(
                    parameters, points.data(), count);
            }
            const std::vector<StripVertex>& v = built[0];
            // The extra vertex is part of this comparison, so both forms must leave it alike.
            ASSERT_EQ(0, std::memcmp(v.data(), built[1].data(), v.size() * sizeof(StripVertex))) << count;
            EXPECT_EQ(0, std::memcmp(&bounds[0], &bounds[1], sizeof(MinMaxAABB))) << count;
            EXPECT_EQ(7.0f, v.back().u) << "nothing past the strip, " << count;
            // With two points no y is zero, so the sign of the minimum can be checked from the
            // longer strips only. The sign bit is read explicitly because -0 == 0 is true.
            if (count >= 5)
            {
                EXPECT_TRUE(bounds[0].m_Min.y == 0.0f && std::signbit(bounds[0].m_Min.y)) << count;
            }
            // Starts at the third point, since at y = 1 the width direction also has a z part. The
            // third point passes only with the segment to its successor: the one from its
            // predecessor slopes from y = 1 to 0 and would tilt the width.
            for (int i = 2; i < count; ++i)
                EXPECT_FLOAT_EQ(0.5f, std::fabs(v[2 * i + 1].position.y - v[2 * i].position.y))
                    << "point " << i << " of " << count;
        }
}

// Adds a trail and drives it frame by frame. Ageing depends on the clock value alone, so a test
// can jump seconds ahead in one call.
class TrailRendererTest : public StripRendererTest
{
protected:
    void SetUp() override
    {
        StripRendererTest::SetUp();
        trail = &Make<TrailRenderer>("trail");
        trail->Reset();
        transform = trail->GetGameObjectPtr()->GetTransformComponent();
    }
    // Moves the object (a move of 0 is still a transform change) at time t,
    // then runs the per-frame update.
    void Frame(double t, const Vector3f* to = nullptr)
    {
        // The clock is set before the movement and the update, so a point recorded in this frame
        // carries this frame's time.
        clocks->SetTime(t);
        if (to != nullptr)
        {
            transform->SetPosition(*to);
            // The change is reported by hand. Without this call the update takes the object to be
            // at rest and records no point.
            trail->OnTransformChanged();
        }
        trail->FrameUpdate();
    }
    TrailRenderer* trail = nullptr;
    Transform* transform = nullptr;
};

// A point is recorded when the object has moved and lies more than the minimum distance from the
// last recorded one. Points leave from the oldest end once their age exceeds the trail's time.
TEST_F(TrailRendererTest, RecordsStrictlyBeyondTheMinimumDistance)
{
    trail->SetMinVertexDistance(1.0f);
    // `near` is exactly 1 from `a` and must be rejected; `far` is 2.01 from `a` and clears the
    // limit.
    const Vector3f a(0, 0, 5), near(1, 0, 5), far(2.01f, 0, 5);
    Frame(0.0, &a);
    EXPECT_EQ(1u, trail->GetPointCount()) << "the first movement always records";
    Frame(0.1, &near);
    EXPECT_EQ(1u, trail->GetPointCount()) << "exactly the minimum distance does not";
    Frame(0.2, &far);
    EXPECT_EQ(2u, trail->GetPointCount());
    Frame(0.3);
    EXPECT_EQ(2u, trail->GetPointCount()) << "at rest nothing is recorded";
    // The points date from 0.0 and 0.2 and live for 5 seconds. At 5.15 their ages are 5.15 and
    // 4.95, so one goes; at 5.25 the second is 5.05 old and follows.
    Frame(5.15);
    EXPECT_EQ(1u, trail->GetPointCount()) << "the oldest aged out after m_Time";
    Frame(5.25);
    EXPECT_EQ(0u, trail->GetPointCount());
}

// A lifetime of zero must still let a new point exist during the frame that recorded it, otherwise
// nothing would ever be there to draw.
TEST_F(TrailRendererTest, WithTimeZeroAPointSurvivesItsOwnFrameOnly)
{
    trail->SetTime(0.0f);
    trail->SetMinVertexDistance(0.0f);
    const Vector3f a(0, 0, 5);
    Frame(1.0, &a);
    EXPECT_EQ(1u, trail->GetPointCount());
    // No movement is reported here, so the single point counted below is the original one, at age
    // 0.
    Frame(1.0);
    EXPECT_EQ(1u, trail->GetPointCount()) << "now equals its time: the comparison is strict";
    Frame(1.5);
    EXPECT_EQ(0u, trail->GetPointCount());
}

// Points age out in the frame update, but the bounds are rebuilt when drawing. Between the two,
// the box may be larger than the trail, never too small for what remains.
TEST_F(TrailRendererTest, DrawnNewestFirstWithTheColourTableAndBoundsShrinkingOnlyOnDraw)
{
    trail->SetMinVertexDistance(0.0f);
    trail->SetWidths(2.0f, 1.0f);
    // Records x = 0, 1, 2, 3 at times 0.0, 0.1, 0.2 and 0.3. With a minimum distance of 0, each
    // step counts.
    for (int i = 0; i < 4; ++i)
    {
        const Vector3f p(float(i), 0, 5);
        Frame(0.1 * i, &p);
    }
    ASSERT_EQ(4u, trail->GetPointCount());
    trail->Render(0, channels);
    std::vector<StripVertex> v = Drawn();
    ASSERT_EQ(8u, v.size());
    EXPECT_FLOAT_EQ(2.0f, std::fabs(v[0].position.y - v[1].position.y)) << "the head has the start width";
    EXPECT_FLOAT_EQ(1.0f, std::fabs(v[6].position.y - v[7].position.y));
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), v[0].color) << "entry 0 at the head";
    // Whatever alpha entry 3 has, the 1/256 of it that is left is below 1 and truncates to 0,
    // given that entry 4 is fully transparent.
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 0), v[6].color) << "entry 3 moved 255/256 towards entry 4";
    EXPECT_FLOAT_EQ(3.0f, v[0].position.x) << "the head is the object, newest first";
    const Vector3f grown = trail->GetBoundsBox().GetMin();
    // The oldest point is at x = 0 and the box is padded by half the larger width, 2 / 2 = 1.
    EXPECT_FLOAT_EQ(-1.0f, grown.x);

    // The two oldest age out: the box keeps them until the next draw.
    Frame(5.15);
    // At 5.15 the first two points are 5.15 and 5.05 old and are dropped; the others, at 4.95 and
    // 4.85, stay.
    EXPECT_EQ(2u, trail->GetPointCount());
    EXPECT_FLOAT_EQ(-1.0f, trail->GetBoundsBox().GetMin().x);
    trail->Render(0, channels);
    // The points left are x = 2 and 3. Padded by 1 they give a box from 1 to 4, whose centre is
    // the 2.5 checked below.
    EXPECT_FLOAT_EQ(1.0f, trail->GetBoundsBox().GetMin().x) << "half the larger width around the drawn points";
    EXPECT_FLOAT_EQ(4.0f, trail->GetBoundsBox().GetMax().x);
    AABB world;
    trail->GetWorldAABB(world);
    EXPECT_FLOAT_EQ(2.5f, world.GetCenter().x);
}

// An empty trail alone does not trigger destruction. A trail that has not started yet is empty
// too, so the renderer also requires that two points were held at some time.
TEST_F(TrailRendererTest, AutodestructOnlyAfterTheTrailHeldTwoPoints)
{
    trail->SetMinVertexDistance(0.0f);
    trail->SetTime(1.0f);
    // The queue is shared, so the test compares against its starting length instead of assuming
    // that it is empty.
    const size_t before = GetDelayedCallManager().GetCallCount();
    const Vector3f a(0, 0, 5), b(1, 0, 5);
    Frame(0.0, &a);
    Frame(5.0);
    EXPECT_EQ(before, GetDelayedCallManager().GetCallCount()) << "autodestruct off";
    trail->SetAutodestruct(true);
    // Autodestruct is now on and the trail is empty, but it has held a single point so far, so
    // nothing may be scheduled.
    Frame(5.1);
    EXPECT_EQ(before, GetDelayedCallManager().GetCallCount()) << "never held two points";
    Frame(6.0, &a);
    // The first point is 0.1 old, within the lifetime of 1, so both exist together and the
    // condition is met from here on.
    Frame(6.1, &b);
    // The points are now 3.0 and 2.9 old, so both leave in this frame, and the object's
    // destruction is queued once.
    Frame(9.0);
    EXPECT_EQ(0u, trail->GetPointCount());
    EXPECT_EQ(before + 1, GetDelayedCallManager().GetCallCount()) << "the object goes at the next pass";
}
}
