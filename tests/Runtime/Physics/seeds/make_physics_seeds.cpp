// Writes the seeds of the physics-components fuzzer into a folder (run once;
// the seeds are kept in fuzz/corpus/physics_components): every class of the
// harness as constructed and with settings no setter would let in (zero and
// non-finite sizes, a huge gravity, a short layer matrix), each for the
// native, the byte-swapping and the converting reader; and mesh colliders
// (convex, concave, on a body, mirrored) behind a cube's cooked hull or
// triangles; and joints (fixed, hinge, spring) with and without a body,
// connected to the ball's body, with settings no setter would let in.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Physics/Cloth.h"
#include "Runtime/Physics/CollisionMesh.h"
#include "Runtime/Physics/ConstantForce.h"
#include "Runtime/Physics/SixAxisJoints.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/WheelCollider.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// Calls Object::Produce for one class ID and hands back the base pointer. Callers static_cast the
// result, so the ID passed and the type cast to must agree, and they end the object's life with
// DestroySingleObject.
Object* Make(int classID)
{
    return Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
}

// Lays a seed out as one selector byte, then the optional prefix, then the object's serialized
// bytes. It returns false when the file can't be opened, fully written or closed; an existing file
// of that name is overwritten, and a missing folder counts as a failed open.
bool WriteSeed(const std::string& path, int choice, int readerIndex, Object& object,
               const std::vector<uint8_t>& prefix = {})
{
    // The same index picks the reader here, goes into the selector byte and picks the file name's
    // suffix in main, so those orders have to stay in step.
    const orvex::test::Reader reader = orvex::test::kAllReaders[readerIndex];
    dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(object);
    // The swap walks the object's own type tree, so it has to run on the bare object bytes. Prefix
    // bytes are added afterwards and keep their order for the three readers.
    if (reader == orvex::test::Reader::Swapped)
        orvex::test::SwapBytesAlongTypeTree(orvex::test::ObjectTypeTree(object), bytes.data(), bytes.size());
    // The reader index takes bits 3 and 4, so a choice must leave those bits clear. Choice 2 with
    // reader 1 gives 2 | 8 = 0x0A; a mesh choice of 0xC0 with reader 2 gives 0xD0.
    std::vector<uint8_t> seed = {static_cast<uint8_t>(choice | (readerIndex << 3))};
    seed.insert(seed.end(), prefix.begin(), prefix.end());
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(seed.data(), 1, seed.size(), file) == seed.size();
    // The close comes first in the expression so that the file is closed after a short write too.
    // Its result counts because buffered bytes may reach the disk, and fail to, only at that
    // point.
    return std::fclose(file) == 0 && written;
}
// A unit cube's hull or triangles cooked by the kit, behind their 16-bit length.
std::vector<uint8_t> CookedCube(bool convex)
{
    // The bits of a corner's index choose its signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner
    // 5 is binary 101, which gives (0.5, -0.5, 0.5). The triangle list below relies on this
    // numbering.
    physx::PxVec3 corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = physx::PxVec3((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
    // Two triangles per face, twelve in all. The first six indices use corners 0 to 3, whose bit 2
    // is clear, and so cover the face at z = -0.5; the next six cover z = 0.5.
    const uint16_t indices[] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    MemoryStream stream(nullptr, 0);
    bool cooked = false;
    if (convex)
    {
        physx::PxConvexMeshDesc desc;
        desc.points = physx::PxBoundedData{8, sizeof(physx::PxVec3), corners};
        // No polygons are given for the hull, so this flag is needed to have the cooker work them
        // out from the points.
        desc.flags = physx::PxConvexFlag::eCOMPUTE_CONVEX;
        cooked = GetKitCooking()->cookConvexMesh(desc, stream);
    }
    else
    {
        physx::PxTriangleMeshDesc desc;
        desc.points = physx::PxBoundedData{8, sizeof(physx::PxVec3), corners};
        // Twelve triangles with a stride of 6 bytes, three 16-bit indices each. The stride, the
        // index array's type and the 16-bit flag below belong together: without the flag the
        // indices would be taken as 32-bit.
        desc.triangles = physx::PxBoundedData{12, 6, indices};
        desc.flags = physx::PxMeshFlag::e16_BIT_INDICES;
        cooked = GetKitCooking()->cookTriangleMesh(desc, stream);
    }
    std::vector<uint8_t> out;
    // An empty result stands for a failed cook; a good one has at least the two length bytes.
    if (!cooked)
        return out;
    const uint32_t length = stream.GetWrittenLength();
    // The length goes low byte first whatever the machine's own order: 600 is 0x0258 and is
    // written as 0x58, 0x02. Two bytes can express lengths up to 65535.
    out = {static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
    out.insert(out.end(), stream.GetData(), stream.GetData() + length);
    return out;
}
}  // namespace

// Returns 2 for a wrong argument count, 1 when a mesh failed to cook or a seed failed to write,
// and 0 otherwise. A failure doesn't end the run; the remaining seeds are still attempted. Classes
// are registered and the engine started before the first Make.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    RegisterPhysicsClasses();
    orvex::bench::StartObjectModelEngine();
    const std::string folder = argv[1];
    // File name suffixes in reader index order, as WriteSeed uses the index.
    const char* kReaders[] = {"stream", "swapped", "converting"};
    // Runs parallel to kClasses, and the shared position is also the number stored in bits 0 to 2
    // of the selector. Reordering either array would change what the existing seeds' numbers stand
    // for. BoxCollider appears at 1 and at 7, so those seeds differ in the selector and not in the
    // class.
    const char* kNames[] = {"body", "box", "sphere", "capsule", "material", "constant_force", "settings", "child_box"};
    const int kClasses[] = {Rigidbody::kClassID,      BoxCollider::kClassID,   SphereCollider::kClassID,
                            CapsuleCollider::kClassID, PhysicMaterial::kClassID, ConstantForce::kClassID,
                            PhysicsManager::kClassID,  BoxCollider::kClassID};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    bool ok = true;
    // Variant 0 keeps the object as constructed and variant 1 changes it first. With three readers
    // that makes 8 x 2 x 3 = 48 files.
    for (int choice = 0; choice < 8; ++choice)
        for (int variant = 0; variant < 2; ++variant)
        {
            Object* object = Make(kClasses[choice]);
            if (variant == 1)
                switch (choice)
                {
                case 0:
                {
                    auto& body = *static_cast<Rigidbody*>(object);
                    body.SetMass(1e9f);
                    body.SetConstraints(Rigidbody::kFreezeRotation | Rigidbody::kFreezePositionX);
                    body.SetInterpolation(2);
                    body.SetCollisionDetectionMode(2);
                    break;
                }
                case 1:
                // One size holds a zero, a not-a-number and a negative extent, so a single seed
                // covers three kinds of bad value.
                case 7: static_cast<BoxCollider*>(object)->SetSize(Vector3f(0, nan, -3)); break;
                case 2: static_cast<SphereCollider*>(object)->SetRadius(inf); break;
                case 3:
                {
                    auto& capsule = *static_cast<CapsuleCollider*>(object);
                    capsule.SetDirection(9);
                    capsule.SetHeight(-1.0f);
                    break;
                }
                case 4:
                {
                    auto& material = *static_cast<PhysicMaterial*>(object);
                    // These are plain fields, so the out-of-range values land in the object
                    // without passing through a setter.
                    material.bounciness = 7.0f;
                    material.dynamicFriction = -1.0f;
                    material.frictionCombine = 12;
                    break;
                }
                // 3e38 is still finite but close to the largest float, about 3.4e38, so doubling
                // or squaring it gives infinity. It gets past a check for finite input that the
                // NaN beside it fails.
                case 5: static_cast<ConstantForce*>(object)->m_Torque = Vector3f(3e38f, 0, nan); break;
                default: break;
                }
            const std::string name = std::string(kNames[choice]) + (variant == 1 ? "_hostile_" : "_");
            // One object is serialized anew for each reader. WriteSeed stands left of the && so
            // that it still runs after an earlier failure; with the operands turned round, the
            // first failure would skip the later files.
            for (int r = 0; r < 3; ++r)
                ok = WriteSeed(folder + "/" + name + kReaders[r], choice, r, *object) && ok;
            DestroySingleObject(object);
        }
    // Mesh colliders: bit 7, then 0x40 a body on the collider's object, 0x20 a mirroring scale.
    struct MeshSeed
    {
        const char* name;
        bool convex;
        // Joined with 0x80 to form the choice. Whether the mesh is convex isn't among these bits;
        // it travels in the collider's own data.
        int options;
    };
    for (const MeshSeed& seed : {MeshSeed{"mesh_convex", true, 0}, MeshSeed{"mesh_concave", false, 0},
                                 MeshSeed{"mesh_convex_body", true, 0x40}, MeshSeed{"mesh_concave_body", false, 0x40},
                                 MeshSeed{"mesh_concave_mirrored", false, 0x20}})
    {
        auto* collider = static_cast<MeshCollider*>(Make(MeshCollider::kClassID));
        collider->SetConvex(seed.convex);
        // The same flag sets the collider and picks the cooking, so a convex collider is preceded
        // by a hull and a concave one by triangles.
        const std::vector<uint8_t> cooked = CookedCube(seed.convex);
        // A failed cook makes the exit code 1, yet the seeds are still written, then without any
        // prefix.
        ok = !cooked.empty() && ok;
        for (int r = 0; r < 3; ++r)
            ok = WriteSeed(folder + "/" + seed.name + "_" + kReaders[r], 0x80 | seed.options, r, *collider, cooked) &&
                 ok;
        DestroySingleObject(collider);
    }
    // Joints: bit 6, bits 0-1 the class (3: the next byte picks character 0,
    // configurable 1, a wheel collider 2 or a character controller 3), 0x04
    // no body on the joint's object, 0x20 connected to the ball (a wheel: on the ball).
    const char* kJointNames[] = {"fixed", "hinge", "spring", "character", "configurable", "wheel", "controller"};
    // Parallel to kJointNames. Kinds 0 to 2 go into the selector as they are; 3 and 4 share the
    // value 3 and differ in the byte after it; 5 and 6 leave the loop through their own branches
    // below.
    const int kJointClasses[] = {FixedJoint::kClassID,     HingeJoint::kClassID,        SpringJoint::kClassID,
                                 CharacterJoint::kClassID, ConfigurableJoint::kClassID, WheelCollider::kClassID,
                                 CharacterController::kClassID};
    // Six kinds run through three options and two variants, and the controller through two
    // variants, which with three readers makes 108 + 6 = 114 files.
    for (int kind = 0; kind < 7; ++kind)
        for (const int options : {0, 0x04, 0x20})
            for (int variant = 0; variant < 2; ++variant)
            {
                Object* made = Make(kJointClasses[kind]);
                // The controller and the wheel have to be sorted out here, before the static_cast
                // to Joint further down, which is valid for the five joint classes alone.
                if (auto* controller = dynamic_cast<CharacterController*>(made))
                {
                    // Controller file names carry no part for the options, so further passes would
                    // overwrite the files of the first. The object is already made at this point
                    // and has to be destroyed before moving on.
                    if (options != 0)
                    {
                        DestroySingleObject(made);
                        continue;
                    }
                    if (variant == 1)
                    {
                        controller->SetRadius(nan);
                        controller->SetHeight(-inf);
                        controller->SetSlopeLimit(400);
                        controller->SetStepOffset(inf);
                        controller->SetSkinWidth(0);
                        controller->SetCenter(Vector3f(0, nan, 0));
                    }
                    else
                        controller->SetStepOffset(0.4f);
                    const std::string name = std::string("controller") + (variant == 1 ? "_hostile_" : "_");
                    const std::vector<uint8_t> pick = {3};
                    for (int r = 0; r < 3; ++r)
                        ok = WriteSeed(folder + "/" + name + kReaders[r], 0x40 | 3, r, *made, pick) && ok;
                    DestroySingleObject(made);
                    continue;
                }
                if (auto* wheel = dynamic_cast<WheelCollider*>(made))
                {
                    if (variant == 1)
                    {
                        wheel->SetRadius(nan);
                        wheel->SetSuspensionDistance(-inf);
                        wheel->SetSuspensionSpring(JointSpring{inf, -1, 7});
                        wheel->SetWheelMass(0);
                        wheel->SetForwardFriction(WheelFrictionCurve{0, 0, 0, nan, inf});
                        wheel->SetCenter(Vector3f(nan, 0, 0));
                    }
                    // Option 0 adds nothing to the name. Option 0x20 with variant 1 and the second
                    // reader gives "wheel_on_ball_hostile_swapped".
                    const std::string name = std::string("wheel") +
                                             (options == 0x04 ? "_without_body" : options == 0x20 ? "_on_ball" : "") +
                                             (variant == 1 ? "_hostile_" : "_");
                    // The byte after the selector that tells a wheel from the other classes
                    // sharing the value 3. Connected to the ball and for the first reader, the
                    // seed starts 0x63, 0x02.
                    const std::vector<uint8_t> pick = {2};
                    for (int r = 0; r < 3; ++r)
                        ok = WriteSeed(folder + "/" + name + kReaders[r], 0x40 | options | 3, r, *made, pick) && ok;
                    DestroySingleObject(made);
                    continue;
                }
                auto* joint = static_cast<Joint*>(made);
                // The break limits and the anchor belong to the Joint base and are spoiled for all
                // five kinds; the casts below then add what a single class has of its own.
                if (variant == 1)
                {
                    joint->SetBreakForce(-1);
                    joint->SetBreakTorque(nan);
                    joint->SetAnchor(Vector3f(nan, inf, 0));
                    if (auto* hinge = dynamic_cast<HingeJoint*>(joint))
                    {
                        hinge->m_UseLimits = hinge->m_UseMotor = true;
                        // The lower limit ends up above the upper one, so code that assumes an
                        // ordered range meets a reversed one as well as an infinite end.
                        hinge->m_Limits.min = 400;
                        hinge->m_Limits.max = -inf;
                        hinge->m_Motor.targetVelocity = nan;
                        hinge->m_Motor.force = -5;
                    }
                    if (auto* spring = dynamic_cast<SpringJoint*>(joint))
                    {
                        spring->m_Spring = inf;
                        // The minimum is above the maximum here too, and the maximum is negative.
                        spring->m_MinDistance = 5;
                        spring->m_MaxDistance = -2;
                    }
                    if (auto* character = dynamic_cast<CharacterJoint*>(joint))
                    {
                        character->m_LowTwistLimit.limit = nan;
                        character->m_HighTwistLimit.limit = -400;
                        character->m_Swing1Limit.limit = -inf;
                        character->m_TwistLimitSpring.spring = -3;
                        // A zero vector has no direction, so normalizing it means dividing by a
                        // zero length.
                        character->m_SwingAxis = Vector3f(0, 0, 0);
                        character->m_ProjectionAngle = nan;
                    }
                    if (auto* configurable = dynamic_cast<ConfigurableJoint*>(joint))
                    {
                        configurable->m_XMotion = 7;
                        configurable->m_AngularYMotion = -1;
                        configurable->m_LinearLimit.limit = -inf;
                        configurable->m_LowAngularXLimit.limit = 300;
                        configurable->m_AngularZLimit.limit = nan;
                        configurable->m_SlerpDrive = JointDrive{3, -5, nan, -1};
                        configurable->m_RotationDriveMode = 9;
                        // All four components are zero, which is no rotation at all, and its
                        // length can't be divided by.
                        configurable->m_TargetRotation = Quaternionf(0, 0, 0, 0);
                        configurable->m_TargetPosition = Vector3f(inf, 0, 0);
                        configurable->m_SwapBodies = true;
                    }
                }
                else if (auto* character = dynamic_cast<CharacterJoint*>(joint))
                {
                    // The plain variant differs from a fresh joint too: a limit of exactly zero is
                    // finite and in order but leaves no room to swing.
                    character->m_Swing1Limit.limit = 0;
                    character->m_EnableProjection = true;
                }
                else if (auto* configurable = dynamic_cast<ConfigurableJoint*>(joint))
                {
                    // Limited motions are set together with the limits, so the plain seed holds
                    // values that belong together, unlike the hostile one.
                    configurable->m_XMotion = ConfigurableJoint::kLimited;
                    configurable->m_LinearLimit.limit = 0.5f;
                    configurable->m_AngularXMotion = configurable->m_AngularYMotion = ConfigurableJoint::kLimited;
                    configurable->m_AngularYLimit.limit = 30;
                    configurable->m_SlerpDrive = JointDrive{3, 20, 2, FLT_MAX};
                    configurable->m_RotationDriveMode = 1;
                    // Bodies are swapped just in the seeds that are connected to the ball, where
                    // there is a second body to swap with.
                    configurable->m_SwapBodies = options == 0x20;
                }
                else if (kind == 0)
                    joint->SetBreakForce(2);
                const std::string name = std::string("joint_") + kJointNames[kind] +
                                         (options == 0x04 ? "_without_body" : options == 0x20 ? "_to_ball" : "") +
                                         (variant == 1 ? "_hostile_" : "_");
                // Gives 0 for the character joint and 1 for the configurable one, and is passed on
                // for those two kinds alone. For kinds 0 to 2 the object's bytes follow the
                // selector directly, and an extra byte would shift them.
                const std::vector<uint8_t> sixAxis = {static_cast<uint8_t>(kind == 4)};
                for (int r = 0; r < 3; ++r)
                    ok = WriteSeed(folder + "/" + name + kReaders[r], 0x40 | options | std::min(kind, 3), r, *joint,
                                   kind >= 3 ? sixAxis : std::vector<uint8_t>()) &&
                         ok;
                DestroySingleObject(joint);
            }
    // Cloths (the fourth kind's pick 4) for the harness's 4 x 4 skinned sheet:
    // all free; the top row pinned with a sphere pair naming nothing and a
    // cloth's own capsule list; settings and coefficients out of range.
    for (int variant = 0; variant < 3; ++variant)
    {
        auto* cloth = static_cast<Cloth*>(Make(Cloth::kClassID));
        if (variant == 1)
        {
            // One entry for each of the 4 x 4 = 16 vertices. The loop below sets the first four
            // distances to zero, which pins the top row.
            cloth->m_Coefficients.assign(16, ClothConstrainCoefficients{0.4f, 0.05f});
            for (int i = 0; i < 4; ++i)
                cloth->m_Coefficients[i].maxDistance = 0;
            cloth->m_SphereColliders.push_back({PPtr<SphereCollider>(987654), PPtr<SphereCollider>(987654)});
            cloth->m_CapsuleColliders.push_back(PPtr<CapsuleCollider>(123));
            cloth->m_RandomAcceleration = Vector3f(1, 0, 2);
        }
        if (variant == 2)
        {
            // Twenty entries against the sheet's sixteen vertices, so the count is wrong as well
            // as the values. Entry 5 differs from its neighbours, which keeps the list from being
            // uniform.
            cloth->m_Coefficients.assign(20, ClothConstrainCoefficients{nan, -inf});
            cloth->m_Coefficients[5] = ClothConstrainCoefficients{inf, nan};
            cloth->m_StretchingStiffness = nan;
            cloth->m_BendingStiffness = -2;
            cloth->m_Damping = inf;
            cloth->m_SolverFrequency = 0;
            cloth->m_SleepThreshold = nan;
            cloth->m_WorldVelocityScale = inf;
            cloth->m_WorldAccelerationScale = nan;
            cloth->m_ExternalAcceleration = Vector3f(3e38f, nan, 0);
        }
        const char* names[] = {"cloth_", "cloth_pinned_", "cloth_hostile_"};
        // Shares the selector 0x40 | 3 with the character and configurable joints, the wheel and
        // the controller; this byte alone tells them apart.
        const std::vector<uint8_t> pick = {4};
        for (int r = 0; r < 3; ++r)
            ok = WriteSeed(folder + "/" + names[variant] + kReaders[r], 0x40 | 3, r, *cloth, pick) && ok;
        DestroySingleObject(cloth);
    }
    // Comes after the last DestroySingleObject, so no object made here outlives the engine.
    orvex::bench::StopObjectModelEngine();
    return ok ? 0 : 1;
}
