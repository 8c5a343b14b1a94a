// Writes the seeds of the 2D physics components fuzzer into a folder (run
// once; the seeds are kept in fuzz/corpus/physics2d_components): the settings,
// a material, a body, a box, a circle, an edge, a constant force and a hinge
// as constructed; a project's own (gravity (0, -20), tuning values, a heavy
// interpolating body with frozen rotation, offsets, a bent edge, a motor
// hinge with its limits the wrong way round); values no editor lets in (NaN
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
#include "Runtime/Physics2D/Joints2D.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/SeedFiles.h"

namespace
{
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
};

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
    for (Object* object : std::initializer_list<Object*>{o.settings, o.material, o.body, o.box, o.circle, o.edge,
                                                         o.force, o.hinge})
    {
        const dynamic_array<uint8_t> bytes = orvex::test::BytesForReader(*object, reader);
        seed.push_back(static_cast<uint8_t>(bytes.size() & 0xFF));
        seed.push_back(static_cast<uint8_t>(bytes.size() >> 8));
        seed.insert(seed.end(), bytes.begin(), bytes.end());
    }
    return orvex::test::WriteSeedFile(path, seed);
}

void Project(Objects& o)
{
    o.settings->m_Gravity = Vector2f(0, -20);
    o.settings->m_VelocityIterations = 10;
    o.settings->m_MaxRotationSpeed = 180.0f;
    o.settings->m_MinPenetrationForPenalty = 0.02f;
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
    o.edge->m_Points = {Vector2f(-1, 0), Vector2f(0, 0.5f), Vector2f(1, 0), Vector2f(1, 0)};
    o.force->m_Force = Vector2f(3, 0);
    o.force->m_Torque = 90.0f;
    o.hinge->m_UseMotor = true;
    o.hinge->m_Motor.m_MotorSpeed = 180.0f;
    o.hinge->m_UseLimits = true;
    o.hinge->m_AngleLimits.m_LowerAngle = 45.0f;
    o.hinge->m_AngleLimits.m_UpperAngle = -45.0f;
    o.hinge->m_Anchor = Vector2f(0.5f, 0);
}

void Hostile(Objects& o)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = std::numeric_limits<float>::max();
    o.settings->m_Gravity = Vector2f(nan, huge);
    o.settings->m_VelocityIterations = -5;
    o.settings->m_PositionIterations = 0;
    o.settings->m_TimeToSleep = 0.0f;
    o.settings->m_LayerCollisionMatrix.assign(3, 0x1u);
    o.material->friction = -1.0f;
    o.material->bounciness = std::numeric_limits<float>::infinity();
    o.body->m_Mass = 0.0f;
    o.body->m_GravityScale = huge;
    o.body->m_Interpolate = 9;
    o.body->m_SleepingMode = 200;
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
}

void Long(Objects& o)
{
    o.settings->m_LayerCollisionMatrix.assign(40, 0x0Fu);
    o.settings->m_Gravity = Vector2f(0, 1e30f);
    o.body->m_IsKinematic = true;
    o.body->m_Interpolate = 2;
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
    RegisterPhysics2DClasses();
    orvex::bench::StartObjectModelEngine();
    const std::string folder = argv[1];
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
            Objects o{Make<Physics2DSettings>(),  Make<PhysicsMaterial2D>(), Make<Rigidbody2D>(),
                      Make<BoxCollider2D>(),      Make<CircleCollider2D>(),  Make<EdgeCollider2D>(),
                      Make<ConstantForce2D>(), Make<HingeJoint2D>()};
            if (variant.setup != nullptr)
                variant.setup(o);
            ok = WriteSeed(folder + "/" + variant.name + "_" + kReaders[readerIndex], readerIndex, o) && ok;
            for (Object* object : std::initializer_list<Object*>{o.settings, o.material, o.body, o.box, o.circle,
                                                                 o.edge, o.force, o.hinge})
                DestroySingleObject(object);
        }
    return ok ? 0 : 1;
}
