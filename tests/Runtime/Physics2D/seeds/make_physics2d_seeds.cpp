// Writes the seeds of the 2D physics components fuzzer into a folder (run
// once; the seeds are kept in fuzz/corpus/physics2d_components): the settings,
// a material, a body, a box, a circle, an edge, a constant force, a hinge and
// the four effectors as constructed, with no handler actions, and the other
// four joints; a project's own (gravity (0, -20), tuning values, a heavy
// interpolating body with frozen rotation, offsets, a bent edge, a motor
// hinge with its limits the wrong way round, effectors of every mode and
// handlers that disable, rebuild and refilter colliders mid-report); values no editor lets in (NaN
// and huge gravity, sizes of 0 and NaN, a huge body scale, an edge of one
// point, NaN forces and anchors, iterations below 1, a matrix of 3 entries);
// and a matrix of 40 entries; each for the native, the byte-swapping and the
// converting reader.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/ConstantForce2D.h"
#include "Runtime/Physics2D/Effectors2D.h"
#include "Runtime/Physics2D/Joints2D.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/SeedFiles.h"

namespace
{
// Writes twelve seed files, one for each pairing of four value sets with three readers. For each
// file main makes a fresh set of objects, lets a setup function change their fields, writes them
// out and destroys them. The struct only carries the pointers between these steps and frees no
// object itself. Its member order matches both the braced list in main and the layout of the seed,
// with the action bytes between the effectors and the joints, so a new member must be placed in
// all of them alike.
struct Objects
{
    Physics2DSettings* settings;
    PhysicsMaterial2D* material;
    Rigidbody2D* body;
    BoxCollider2D* box;
    CircleCollider2D* circle;
    EdgeCollider2D* edge;
    ConstantForce2D* force;
    HingeJoint2D* hinge;
    AreaEffector2D* area;
    PointEffector2D* point;
    PlatformEffector2D* platform;
    SurfaceEffector2D* surface;
    std::vector<uint8_t> actions;
    SpringJoint2D* spring;
    DistanceJoint2D* distance;
    SliderJoint2D* slider;
    WheelJoint2D* wheel;
};

// The cast is not checked and relies on kClassID being T's own. The caller has to destroy the
// object.
template<class T>
T* Make()
{
    return static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
}

// The reader byte, then each object's bytes led by their two-byte length.
bool WriteSeed(const std::string& path, int readerIndex, const Objects& o)
{
    const orvex::test::Reader reader = orvex::test::kAllReaders[readerIndex];
    std::vector<uint8_t> seed{static_cast<uint8_t>(readerIndex)};
    // The length goes low byte first: 300 bytes are led by 0x2C, 0x01. Two bytes hold at most
    // 65535, so each part must stay within that.
    const auto part = [&seed](const uint8_t* bytes, size_t size) {
        seed.push_back(static_cast<uint8_t>(size & 0xFF));
        seed.push_back(static_cast<uint8_t>(size >> 8));
        seed.insert(seed.end(), bytes, bytes + size);
    };
    // The order of this list is the file's layout. The parts carry a length but no type, so
    // whatever reads them has to expect the same order.
    for (Object* object : std::initializer_list<Object*>{o.settings, o.material, o.body, o.box, o.circle, o.edge,
                                                         o.force, o.hinge, o.area, o.point, o.platform, o.surface})
    {
        const dynamic_array<uint8_t> bytes = orvex::test::BytesForReader(*object, reader);
        part(bytes.data(), bytes.size());
    }
    // The actions are plain bytes and the same for each reader. An empty list still writes its
    // length, two zero bytes, so the joints after it keep their place.
    part(o.actions.data(), o.actions.size());
    for (Object* object : std::initializer_list<Object*>{o.spring, o.distance, o.slider, o.wheel})
    {
        const dynamic_array<uint8_t> bytes = orvex::test::BytesForReader(*object, reader);
        part(bytes.data(), bytes.size());
    }
    return orvex::test::WriteSeedFile(path, seed);
}

void Project(Objects& o)
{
    o.settings->m_Gravity = Vector2f(0, -20);
    o.settings->m_VelocityIterations = 10;
    o.settings->m_MaxRotationSpeed = 180.0f;
    o.settings->m_MinPenetrationForPenalty = 0.02f;
    // Clears bit 5 of entry 3 and leaves entry 5 as it was. The matrix must already have at least
    // four entries here.
    o.settings->m_LayerCollisionMatrix[3] &= ~(1u << 5);
    o.material->friction = 0.8f;
    o.material->bounciness = 0.3f;
    o.body->m_Mass = 4.0f;
    o.body->m_Interpolate = 1;
    o.body->m_Constraints = Rigidbody2D::kFreezeRotation | Rigidbody2D::kFreezePositionX;
    o.box->m_Size = Vector2f(2, 0.5f);
    o.box->m_Offset = Vector2f(0.5f, 0);
    o.circle->m_Radius = 0.75f;
    o.circle->m_IsTrigger = true;
    // The last point repeats the one before, which gives the edge a segment of no length.
    o.edge->m_Points = {Vector2f(-1, 0), Vector2f(0, 0.5f), Vector2f(1, 0), Vector2f(1, 0)};
    o.force->m_Force = Vector2f(3, 0);
    o.force->m_Torque = 90.0f;
    o.hinge->m_UseMotor = true;
    o.hinge->m_Motor.m_MotorSpeed = 180.0f;
    o.hinge->m_UseLimits = true;
    // Lower above upper on purpose, 45 against -45, so that the joint has to cope with limits in
    // the wrong order.
    o.hinge->m_AngleLimits.m_LowerAngle = 45.0f;
    o.hinge->m_AngleLimits.m_UpperAngle = -45.0f;
    o.hinge->m_Anchor = Vector2f(0.5f, 0);
    o.circle->m_UsedByEffector = true;
    o.edge->m_UsedByEffector = true;
    o.area->m_ForceAngle = 90.0f;
    o.area->m_ForceVariation = 5.0f;
    o.area->m_Drag = 0.5f;
    o.area->m_ForceTarget = 1;
    o.point->m_ForceMode = 2;
    o.point->m_ForceSource = 1;
    o.point->m_ForceMagnitude = 20.0f;
    o.point->m_AngularDrag = 1.0f;
    o.platform->m_SideAngleVariance = 30.0f;
    o.platform->m_ColliderMask.m_Bits = 0x0Fu;
    o.surface->m_Speed = 4.0f;
    o.surface->m_UseContactForce = true;
    o.surface->m_UseBounce = false;
    o.actions = {1, 2, 0x25, 8, 3, 4, 6, 7, 0x15, 1, 0, 2};
    o.spring->m_Frequency = 3.0f;
    o.spring->m_DampingRatio = 0.5f;
    o.distance->m_MaxDistanceOnly = true;
    o.distance->m_Distance = 2.0f;
    o.slider->m_UseLimits = true;
    o.slider->m_Angle = 30.0f;
    o.wheel->m_UseMotor = true;
    o.wheel->m_Motor.m_MotorSpeed = 360.0f;
}

// Fields are written directly, with no check in between, so these values reach the seed as they
// stand. Fields not named here keep their constructed values, which lets bad and good ones meet in
// one object, as with the hinge's two angle limits.
void Hostile(Objects& o)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = std::numeric_limits<float>::max();
    o.settings->m_Gravity = Vector2f(nan, huge);
    o.settings->m_VelocityIterations = -5;
    o.settings->m_PositionIterations = 0;
    o.settings->m_TimeToSleep = 0.0f;
    // Replaces the whole matrix, so its length is wrong as well as its contents.
    o.settings->m_LayerCollisionMatrix.assign(3, 0x1u);
    o.material->friction = -1.0f;
    o.material->bounciness = std::numeric_limits<float>::infinity();
    o.body->m_Mass = 0.0f;
    o.body->m_GravityScale = huge;
    o.body->m_Interpolate = 9;
    o.body->m_SleepingMode = 200;
    // All bits set, including those that stand for no constraint.
    o.body->m_Constraints = -1;
    o.box->m_Size = Vector2f(0, nan);
    o.box->m_Offset = Vector2f(huge, -huge);
    o.circle->m_Radius = nan;
    o.edge->m_Points = {Vector2f(nan, 0)};
    o.force->m_Force = Vector2f(nan, 1);
    o.force->m_RelativeForce = Vector2f(huge, huge);
    o.force->m_Torque = -huge;
    o.hinge->m_Anchor = Vector2f(nan, huge);
    o.hinge->m_Motor.m_MaximumMotorForce = -huge;
    o.hinge->m_AngleLimits.m_UpperAngle = nan;
    o.circle->m_UsedByEffector = true;
    o.area->m_ForceMagnitude = nan;
    o.area->m_ForceAngle = huge;
    o.area->m_ForceTarget = 77;
    o.point->m_DistanceScale = 0.0f;
    o.point->m_ForceMode = 200;
    o.point->m_ForceVariation = -huge;
    o.platform->m_SideAngleVariance = nan;
    o.platform->m_UseOneWay = false;
    o.surface->m_ForceScale = nan;
    o.surface->m_Speed = huge;
    o.actions = {8, 1, 1, 7, 7, 5, 2, 3};
    o.spring->m_Frequency = huge;
    o.spring->m_Distance = nan;
    o.distance->m_Distance = -huge;
    o.slider->m_Angle = nan;
    o.wheel->m_Suspension.m_Frequency = nan;
    o.wheel->m_Anchor = Vector2f(huge, huge);
}

void Long(Objects& o)
{
    o.settings->m_LayerCollisionMatrix.assign(40, 0x0Fu);
    // Finite, unlike the NaN of the hostile set, but large enough to overflow a float soon when
    // multiplied.
    o.settings->m_Gravity = Vector2f(0, 1e30f);
    o.body->m_IsKinematic = true;
    o.body->m_Interpolate = 2;
    // Sized first and then filled by index. Three hundred points also push the edge's length past
    // what one byte can hold.
    o.edge->m_Points.assign(300, Vector2f(0, 0));
    for (size_t i = 0; i < o.edge->m_Points.size(); ++i)
        o.edge->m_Points[i] = Vector2f(static_cast<float>(i) * 0.1f, std::sin(static_cast<float>(i)));
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // Classes are registered before the engine starts, and both come before the first Make, which
    // produces objects by class id.
    RegisterPhysics2DClasses();
    orvex::bench::StartObjectModelEngine();
    const std::string folder = argv[1];
    // These names follow the order of kAllReaders, as one index picks both the file name and the
    // reader. The loop's bound of 3 goes with them.
    const char* kReaders[] = {"stream", "swapped", "converting"};
    const struct
    {
        const char* name;
        void (*setup)(Objects&);
    } kVariants[] = {{"default", nullptr}, {"project", &Project}, {"hostile", &Hostile}, {"long_matrix", &Long}};
    bool ok = true;
    for (const auto& variant : kVariants)
        for (int readerIndex = 0; readerIndex < 3; ++readerIndex)
        {
            // New objects for each file, so nothing a setup changed carries over to the next. The
            // empty braces stand at the place of the actions.
            Objects o{Make<Physics2DSettings>(),  Make<PhysicsMaterial2D>(), Make<Rigidbody2D>(),
                      Make<BoxCollider2D>(),      Make<CircleCollider2D>(),  Make<EdgeCollider2D>(),
                      Make<ConstantForce2D>(), Make<HingeJoint2D>(),     Make<AreaEffector2D>(),
                      Make<PointEffector2D>(), Make<PlatformEffector2D>(), Make<SurfaceEffector2D>(), {},
                      Make<SpringJoint2D>(),   Make<DistanceJoint2D>(),    Make<SliderJoint2D>(),
                      Make<WheelJoint2D>()};
            if (variant.setup != nullptr)
                variant.setup(o);
            // WriteSeed stands on the left of the &&, so later files are still written after one
            // has failed, and ok stays false.
            ok = WriteSeed(folder + "/" + variant.name + "_" + kReaders[readerIndex], readerIndex, o) && ok;
            // Lists the same sixteen objects as the braces above; one left out here would stay
            // alive after each file.
            for (Object* object : std::initializer_list<Object*>{o.settings, o.material, o.body, o.box, o.circle,
                                                                 o.edge, o.force, o.hinge, o.area, o.point,
                                                                 o.platform, o.surface, o.spring, o.distance,
                                                                 o.slider, o.wheel})
                DestroySingleObject(object);
        }
    return ok ? 0 : 1;
}
