// Every physics class through every reader: what the writer stored comes
// back (native, byte-swapped and converting along the class's own tree), and
// older names are found.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "Runtime/Physics/ConstantForce.h"
#include "Runtime/Physics/JointRecords.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
// Writes objects and plain records to bytes, reads them back with a type tree that describes those
// bytes, and compares the values. Classes go through ReadObjectBytes on objects from
// Object::Produce, joint records through ReadValueBytes. Data of older forms is imitated by small
// structs whose Transfer stores the former field names, and is read by the converting reader into
// today's type. In each case the bytes and the tree must come from the same source value, since
// the tree is what tells the converting reader where a field lies.
class PhysicsTransferTest : public PhysicsTest
{
};

// A detached object of the class with values no default has, and the check
// that a copy holds them.
struct ClassCase
{
    // Used only in the failure trace.
    const char* name;
    // Must be the class that both functions below cast to: they use static_cast, which does not
    // check the object's real type.
    int classID;
    // Values should differ from the defaults, as a fresh copy already holds those and a field that
    // was never transferred would go unnoticed.
    std::function<void(Object&)> set;
    // Runs on the copy once for each reader, so it must not depend on anything left by an earlier
    // pass.
    std::function<void(Object&)> expect;
};

TEST_F(PhysicsTransferTest, EveryReaderTakesBackWhatTheWriterStoredForEachClass)
{
    const ClassCase cases[] = {
        {"Rigidbody", Rigidbody::kClassID,
         [](Object& o) {
             auto& b = static_cast<Rigidbody&>(o);
             b.SetMass(3.5f);
             b.SetDrag(0.25f);
             b.SetUseGravity(false);
             b.SetIsKinematic(true);
             b.SetInterpolation(2);
             b.SetConstraints(Rigidbody::kFreezePositionY | Rigidbody::kFreezeRotationZ);
             b.SetCollisionDetectionMode(1);
         },
         [](Object& o) {
             auto& b = static_cast<Rigidbody&>(o);
             EXPECT_FLOAT_EQ(3.5f, b.GetMass());
             EXPECT_FALSE(b.GetUseGravity());
             EXPECT_TRUE(b.GetIsKinematic());
             EXPECT_EQ(2, b.GetInterpolation());
             EXPECT_EQ(Rigidbody::kFreezePositionY | Rigidbody::kFreezeRotationZ, b.GetConstraints());
             EXPECT_EQ(1, b.GetCollisionDetectionMode());
         }},
        {"BoxCollider", BoxCollider::kClassID,
         [](Object& o) {
             auto& c = static_cast<BoxCollider&>(o);
             // All six components of size and centre differ, so an exchange of axes or of the two
             // vectors would show.
             c.SetSize(Vector3f(1, 2, 3));
             c.SetCenter(Vector3f(4, 5, 6));
             c.SetIsTrigger(true);
         },
         [](Object& o) {
             auto& c = static_cast<BoxCollider&>(o);
             EXPECT_EQ(Vector3f(1, 2, 3), c.GetSize());
             EXPECT_EQ(Vector3f(4, 5, 6), c.GetCenter());
             EXPECT_TRUE(c.GetIsTrigger());
         }},
        {"SphereCollider", SphereCollider::kClassID,
         [](Object& o) {
             auto& c = static_cast<SphereCollider&>(o);
             c.SetRadius(2.5f);
             c.SetCenter(Vector3f(0, 1, 0));
         },
         [](Object& o) {
             auto& c = static_cast<SphereCollider&>(o);
             EXPECT_FLOAT_EQ(2.5f, c.GetRadius());
             EXPECT_EQ(Vector3f(0, 1, 0), c.GetCenter());
         }},
        {"CapsuleCollider", CapsuleCollider::kClassID,
         [](Object& o) {
             auto& c = static_cast<CapsuleCollider&>(o);
             c.SetRadius(0.75f);
             c.SetHeight(3.0f);
             c.SetDirection(2);
             c.SetCenter(Vector3f(1, 0, 0));
         },
         [](Object& o) {
             auto& c = static_cast<CapsuleCollider&>(o);
             EXPECT_FLOAT_EQ(0.75f, c.GetRadius());
             EXPECT_FLOAT_EQ(3.0f, c.GetHeight());
             EXPECT_EQ(2, c.GetDirection());
             EXPECT_EQ(Vector3f(1, 0, 0), c.GetCenter());
         }},
        {"MeshCollider", MeshCollider::kClassID,
         [](Object& o) {
             auto& c = static_cast<MeshCollider&>(o);
             c.SetConvex(true);
             c.SetIsTrigger(true);
         },
         [](Object& o) {
             auto& c = static_cast<MeshCollider&>(o);
             EXPECT_TRUE(c.GetConvex());
             EXPECT_TRUE(c.GetIsTrigger());
             // No mesh was assigned, so the empty reference must come back as instance ID 0.
             EXPECT_EQ(0, c.GetSharedMesh().GetInstanceID());
         }},
        {"PhysicMaterial", PhysicMaterial::kClassID,
         [](Object& o) {
             auto& m = static_cast<PhysicMaterial&>(o);
             // No two scalar fields get the same number, so values read in each other's place fail
             // the check.
             m.dynamicFriction = 0.1f;
             m.staticFriction = 0.2f;
             m.bounciness = 0.3f;
             m.frictionCombine = 2;
             m.bounceCombine = 3;
             m.frictionDirection2 = Vector3f(0, 0, 1);
             m.dynamicFriction2 = 0.4f;
             m.staticFriction2 = 0.5f;
         },
         [](Object& o) {
             auto& m = static_cast<PhysicMaterial&>(o);
             EXPECT_FLOAT_EQ(0.1f, m.dynamicFriction);
             EXPECT_FLOAT_EQ(0.2f, m.staticFriction);
             EXPECT_FLOAT_EQ(0.3f, m.bounciness);
             EXPECT_EQ(2, m.frictionCombine);
             EXPECT_EQ(3, m.bounceCombine);
             EXPECT_EQ(Vector3f(0, 0, 1), m.frictionDirection2);
             EXPECT_FLOAT_EQ(0.4f, m.dynamicFriction2);
             EXPECT_FLOAT_EQ(0.5f, m.staticFriction2);
         }},
        {"ConstantForce", ConstantForce::kClassID,
         [](Object& o) {
             auto& f = static_cast<ConstantForce&>(o);
             // The vectors have lengths 1, 2, 3 and 4, which tells the world and relative pairs
             // apart.
             f.m_Force = Vector3f(1, 0, 0);
             f.m_RelativeForce = Vector3f(0, 2, 0);
             f.m_Torque = Vector3f(0, 0, 3);
             f.m_RelativeTorque = Vector3f(4, 0, 0);
         },
         [](Object& o) {
             auto& f = static_cast<ConstantForce&>(o);
             EXPECT_EQ(Vector3f(1, 0, 0), f.m_Force);
             EXPECT_EQ(Vector3f(0, 2, 0), f.m_RelativeForce);
             EXPECT_EQ(Vector3f(0, 0, 3), f.m_Torque);
             EXPECT_EQ(Vector3f(4, 0, 0), f.m_RelativeTorque);
         }},
    };
    for (const ClassCase& row : cases)
    {
        Object& source = *Object::Produce(row.classID, 0, kMemBaseObject, kCreateDefault);
        row.set(source);
        // Bytes and tree are made once for the class; the reader argument is all that differs
        // between the passes below.
        const dynamic_array<uint8_t> bytes = WriteObjectBytes(source, 0);
        const TypeTree tree = ObjectTypeTree(source);
        for (Reader reader : kAllReaders)
        {
            // The checks sit in functions shared by all passes, so a failure's own line does not
            // say which reader it came from; the trace adds class and reader.
            SCOPED_TRACE(std::string(row.name) + ", " + ReaderName(reader));
            // A new object for each reader, so values read by the previous one cannot satisfy the
            // checks.
            Object& copy = *Object::Produce(row.classID, 0, kMemBaseObject, kCreateDefault);
            ASSERT_TRUE(ReadObjectBytes(copy, bytes, tree, reader));
            row.expect(copy);
            DestroySingleObject(&copy);
        }
        DestroySingleObject(&source);
    }
}

// A material stored when the field was called "bouncyness".
struct StoredOldMaterial
{
    // Passes the class being imitated, not this struct's own name.
    DECLARE_SERIALIZE(PhysicMaterial)
    float bouncyness = 0.7f;
};
template<class TransferFunction>
void StoredOldMaterial::Transfer(TransferFunction& transfer)
{
    // The name string is what the converting reader looks up, so it has to keep the old spelling.
    // As the only field stored, it also leaves every other field of the material absent.
    transfer.Transfer(bouncyness, "bouncyness");
}

TEST_F(PhysicsTransferTest, AnOldMaterialsBouncynessIsItsBounciness)
{
    auto& material =
        *static_cast<PhysicMaterial*>(Object::Produce(PhysicMaterial::kClassID, 0, kMemBaseObject, kCreateDefault));
    StoredOldMaterial stored;
    // The stored layout has one field and does not match the material's own, so the test needs the
    // reader that goes by the tree.
    ASSERT_TRUE(ReadObjectBytes(material, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    EXPECT_FLOAT_EQ(0.7f, material.bounciness);
    EXPECT_FLOAT_EQ(0.6f, material.dynamicFriction) << "fields the file lacks keep their defaults";
    DestroySingleObject(&material);
}

// The joints' records: each field under its stored name, type and flags, in
// order; what the writer stored comes back through every reader.
template<class Record>
std::string StoredLayout(Record record)
{
    const TypeTree tree = ValueTypeTree(record);
    // Builds one line of text from the type name, the version and then each field's type, name and
    // flags. A record with a single float x and flags 800 would end in "v1: float x 800" at
    // version 1.
    std::string text = std::string(tree.Root().GetTypeName()) + " v" + std::to_string(tree.Root()->m_Version) + ":";
    // Visits the root's direct children only; fields nested inside a child would not appear in the
    // text.
    for (TypeTreeIterator field = tree.Root().FirstChild(); !field.IsNull(); field = field.NextSibling())
    {
        char flags[16];
        // Flags are printed in hex without a prefix. Eight digits and the terminator fit easily
        // into the 16 characters.
        std::snprintf(flags, sizeof(flags), "%x", field->m_MetaFlags);
        text += std::string(" ") + field.GetTypeName() + " " + field.GetFieldName() + " " + flags;
    }
    return text;
}

TEST_F(PhysicsTransferTest, TheJointRecordsKeepTheirStoredLayouts)
{
    // Any change to a name, type, flag, version or the order of fields alters these strings. A
    // failure therefore means that the stored form has changed, which also concerns data written
    // earlier.
    EXPECT_EQ("JointSpring v1: float spring 800 float damper 800 float targetPosition 800", StoredLayout(JointSpring()));
    EXPECT_EQ("JointMotor v1: float targetVelocity 800 float force 0 int freeSpin 100", StoredLayout(JointMotor()));
    EXPECT_EQ("JointLimits v1: float min 800 float max 800 float bounciness 800 float bounceMinVelocity 800 float "
              "contactDistance 800",
              StoredLayout(JointLimits()));
    EXPECT_EQ("SoftJointLimit v1: float limit 800 float bounciness 800 float contactDistance 800",
              StoredLayout(SoftJointLimit()));
    EXPECT_EQ("SoftJointLimitSpring v1: float spring 800 float damper 800", StoredLayout(SoftJointLimitSpring()));
    // The one record here at version 2.
    EXPECT_EQ("JointDrive v2: int mode 800 float positionSpring 800 float positionDamper 800 float maximumForce 800",
              StoredLayout(JointDrive()));

    JointLimits limits;
    limits.min = -30;
    limits.max = 60;
    limits.bounciness = 0.25f;
    limits.bounceMinVelocity = 1.5f;
    limits.contactDistance = 2;
    JointDrive drive;
    // The two modes are separate bits that combine to the 3 expected after reading.
    drive.mode = JointDrive::kPosition | JointDrive::kVelocity;
    drive.maximumForce = 7;
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        JointLimits readLimits;
        ASSERT_TRUE(ReadValueBytes(readLimits, WriteValueBytes(limits), ValueTypeTree(limits), reader));
        EXPECT_EQ(-30, readLimits.min);
        // Exact comparison works because 0.25 and 1.5 have exact binary forms and a transfer does
        // no arithmetic on them.
        EXPECT_EQ(0.25f, readLimits.bounciness);
        EXPECT_EQ(1.5f, readLimits.bounceMinVelocity);
        EXPECT_EQ(2, readLimits.contactDistance);
        JointDrive readDrive;
        ASSERT_TRUE(ReadValueBytes(readDrive, WriteValueBytes(drive), ValueTypeTree(drive), reader));
        EXPECT_EQ(3, readDrive.mode);
        EXPECT_EQ(7, readDrive.maximumForce);
    }
}

// Limits stored before the one bounciness bounced at each end: the larger
// bounce serves both (a missing one counts 0). Soft limits of the old form
// become limits without contact distance and springs of their own or shared.
struct StoredOldLimits
{
    DECLARE_SERIALIZE(JointLimits)
    float min = -10, max = 20, minBounce = 0.3f, maxBounce = 0.5f;
    // Not stored itself; it decides whether Transfer emits maxBounce. Bytes and tree both come
    // from that Transfer, so both must be made again after it changes.
    bool withMaxBounce = true;
};
template<class TransferFunction>
void StoredOldLimits::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(min, "min");
    transfer.Transfer(max, "max");
    transfer.Transfer(minBounce, "minBounce");
    if (withMaxBounce)
        transfer.Transfer(maxBounce, "maxBounce");
}

TEST_F(PhysicsTransferTest, OldLimitsBounceAtTheLargerOfTheirEndsBounces)
{
    StoredOldLimits stored;
    JointLimits limits;
    // Reads fields that today's record no longer has, so the conversion has to turn the two
    // bounces into one.
    ASSERT_TRUE(ReadValueBytes(limits, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    EXPECT_EQ(-10, limits.min);
    EXPECT_EQ(20, limits.max);
    // The larger of 0.3 and 0.5.
    EXPECT_FLOAT_EQ(0.5f, limits.bounciness);
    EXPECT_FLOAT_EQ(0.2f, limits.bounceMinVelocity) << "absent: the default";
    stored.withMaxBounce = false;
    stored.minBounce = 0.3f;
    // Reads into the same limits, which still hold 0.5 from the first pass. A result of 0.3, the
    // larger of 0.3 and 0, shows that the old value was replaced and took no part in the choice.
    ASSERT_TRUE(ReadValueBytes(limits, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    EXPECT_FLOAT_EQ(0.3f, limits.bounciness);

    // Only the fields that the conversions below are checked on are set; the upper end needs just
    // its spring and damper.
    SoftJointLimit_Orvex4 low, high;
    low.limit = -40;
    low.bounciness = 0.1f;
    low.spring = 5;
    low.damper = 0.5f;
    high.spring = 2;
    high.damper = 0.75f;
    const SoftJointLimit converted = low.ToLimit();
    EXPECT_EQ(-40, converted.limit);
    EXPECT_FLOAT_EQ(0.1f, converted.bounciness);
    // The old form has no contact distance to pass on, so the converted limit holds 0.
    EXPECT_EQ(0, converted.contactDistance);
    EXPECT_EQ(5, low.ToSpring().spring);
    // The larger values are split between the ends: spring 5 against 2 comes from low, damper 0.75
    // against 0.5 from high. Taking either end whole would fail one of the two checks.
    const SoftJointLimitSpring shared = SoftJointLimit_Orvex4::SharedSpring(low, high);
    EXPECT_EQ(5, shared.spring);
    EXPECT_EQ(0.75f, shared.damper);
}
}  // namespace
}  // namespace orvex::test
