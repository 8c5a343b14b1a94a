/*
 * Checks how a curve named by path, class and attribute text becomes a compact bound record, and
 * how a float is then written through that record. BindLegacyCurve answers a kind, whose low four
 * bits tell the case, and a 64-bit value, which holds a packed material index and property or the
 * address of a field. ApplyLegacyFloat takes both back from a LegacyBoundCurve.
 * InsertLegacyCurveID gathers identities without repeats, and BindLegacyCurves turns the whole set
 * into records below one root.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Animation/LegacyBinding.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/SceneFixtures.h"

namespace legacy_binding_tests
{
using orvex::test::MakeGameObject;
using orvex::test::TestBehaviour;

// The comma expression lets a call serve as an initialiser, so the mesh classes are registered
// during static initialisation, before a test here produces a Mesh or a SkinnedMeshRenderer by
// class ID.
const bool g_MeshClassesRegistered = (RegisterMeshClasses(), true);

class LegacyBindingTest : public orvex::test::SceneTest
{
protected:
    // gtest builds a new fixture object for each test, so no type tree is carried from one test to
    // the next; the exact count expected further down relies on that.
    LegacyTypeTreeCache cache;
};

TEST_F(LegacyBindingTest, MaterialAttributes)
{
    GameObject& go = MakeGameObject("renderer");
    // The target is a plain game object, not a renderer: for class 21 the attribute text alone
    // decides these results.
    Object& target = go;
    struct Case
    {
        const char* attribute;
        bool binds;
        uint32_t kind, component, materialIndex;
        const char* property;
    };
    // Component is a lane of a four-float vector: r, g, b, a are 0 to 3, and scale.x, scale.y,
    // offset.x, offset.y are 0 to 3 as well. An index in brackets must be followed by a dot, so
    // "[1]_Color" fails; with no brackets the material index is 0.
    const Case cases[] = {
        {"[1]._Color.a", true, kLegacyMaterialVector, 3, 1, "_Color"},
        {"[1]_Color", false, 0, 0, 0, ""},
        {"_MainTex.offset.y", true, kLegacyMaterialScaleOffset, 3, 0, "_MainTex"},
        {"_MainTex.offset.x", true, kLegacyMaterialScaleOffset, 2, 0, "_MainTex"},
        {"_MainTex.scale.x", true, kLegacyMaterialScaleOffset, 0, 0, "_MainTex"},
        {"_MainTex.scale.y", true, kLegacyMaterialScaleOffset, 1, 0, "_MainTex"},
        {"_Color.red", false, 0, 0, 0, ""},
        {"_Color.r", true, kLegacyMaterialVector, 0, 0, "_Color"},
        {"_Color.green", true, kLegacyMaterialVector, 1, 0, "_Color"},
        {"_Color.b", true, kLegacyMaterialVector, 2, 0, "_Color"},
        {"_Glossiness", true, kLegacyMaterialFloat, 0, 0, "_Glossiness"},
        {"_Color.q", false, 0, 0, 0, ""},
        // Indices that are not a plain 32-bit count fail rather than reach
        // outside the renderer's materials.
        {"[-1]._Color.a", false, 0, 0, 0, ""},
        {"[x]._Color.a", false, 0, 0, 0, ""},
        {"[]._Color.a", false, 0, 0, 0, ""},
        {"[99999999999]._Color.a", false, 0, 0, 0, ""},
        {"[4294967295]._Color.a", false, 0, 0, 0, ""},
        {"[2147483647]._Color.a", true, kLegacyMaterialVector, 3, 2147483647u, "_Color"},
    };
    for (const Case& c : cases)
    {
        // Both start at a value no row expects, so a bind that leaves kind untouched is noticed. A
        // failed bind must still reset kind to 0, the mark of an unbound curve.
        uint64_t value = 99;
        uint32_t kind = 99;
        EXPECT_EQ(c.binds, BindLegacyCurve(cache, 21, target, c.attribute, value, kind)) << c.attribute;
        if (!c.binds)
        {
            EXPECT_EQ(0u, kind) << c.attribute;
            continue;
        }
        // kind packs three parts: the case in bits 0 to 3, the property in bits 4 to 27 and the
        // component in bits 28 and 29. For "[1]._Color.a" the component reads back as 3, while the
        // low half of value holds material index 1.
        EXPECT_EQ(c.kind, LegacyKindOf(kind)) << c.attribute;
        EXPECT_EQ(c.component, (kind >> 28) & 3) << c.attribute;
        EXPECT_EQ(c.materialIndex, static_cast<uint32_t>(value)) << c.attribute;
        const uint32_t property = static_cast<uint32_t>(FastPropertyName::FromText(c.property));
        EXPECT_EQ(property, static_cast<uint32_t>(value >> 32)) << c.attribute;
        // Only the low 24 bits of the property fit into kind; the upper half of value keeps all
        // 32.
        EXPECT_EQ(property & 0xFFFFFFu, (kind >> 4) & 0xFFFFFFu) << c.attribute;
    }
}

TEST_F(LegacyBindingTest, TransformsActivityAndFields)
{
    GameObject& go = MakeGameObject("body");
    Transform& transform = *go.GetTransformComponent();
    TestBehaviour& behaviour = orvex::test::AddTestComponent<TestBehaviour>(go, "b");
    uint64_t value = 0;
    uint32_t kind = 0;
    ASSERT_TRUE(BindLegacyCurve(cache, 4, transform, "m_LocalRotation", value, kind));
    EXPECT_EQ(uint32_t(kLegacyLocalRotation), kind);
    // For a transform or field curve, value is the address of the member itself, so a record is
    // usable only while that component lives.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&transform.GetLocalRotation()), value);
    // Not one of the three names: a float field of the transform's tree.
    ASSERT_TRUE(BindLegacyCurve(cache, 4, transform, "m_LocalPosition.y", value, kind));
    EXPECT_EQ(uint32_t(kLegacyFloatField), kind);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&transform.GetLocalPosition().y), value);
    EXPECT_FALSE(BindLegacyCurve(cache, 4, transform, "m_NoSuchField", value, kind));
    // Three binds against class 4, one of them failing, leave a single cached type tree.
    EXPECT_EQ(1u, cache.GetCount());

    ASSERT_TRUE(BindLegacyCurve(cache, 1, go, "m_IsActive", value, kind));
    EXPECT_EQ(uint32_t(kLegacyActive), kind);
    GameObject& lamp = MakeGameObject("lamp");
    LegacyBoundCurve active;
    active.kind = kind;
    // The kind came from binding another object, and value is left unset: an active curve is
    // applied through target alone.
    active.target = &lamp;
    EXPECT_TRUE(ApplyLegacyFloat(active, 0.0005f));
    EXPECT_FALSE(lamp.IsActive());
    EXPECT_TRUE(ApplyLegacyFloat(active, 1.0f));
    EXPECT_TRUE(lamp.IsActive());
    EXPECT_NE(nullptr, GetLegacyTypeTreeCache());
    // A byte that holds a bool.
    ASSERT_TRUE(BindLegacyCurve(cache, TestBehaviour::kClassID, behaviour, "m_Enabled", value, kind));
    EXPECT_EQ(uint32_t(kLegacyBoolField), kind);
    LegacyBoundCurve record;
    record.value = value;
    record.kind = kind;
    record.target = &behaviour;
    // A float counts as true by its magnitude, not by being nonzero: 0.0005 gives false, while
    // -0.002 gives true although it is negative. The limit lies between the two.
    EXPECT_TRUE(ApplyLegacyFloat(record, 0.0005f));
    EXPECT_FALSE(behaviour.GetEnabled());
    EXPECT_TRUE(ApplyLegacyFloat(record, -0.002f));
    EXPECT_TRUE(behaviour.GetEnabled());
    // A float field written directly.
    ASSERT_TRUE(BindLegacyCurve(cache, 4, transform, "m_LocalScale.z", value, kind));
    // target still names the behaviour, yet the write lands in the transform, because a float
    // field is reached through the address in value.
    record.value = value;
    record.kind = kind;
    EXPECT_TRUE(ApplyLegacyFloat(record, 3.5f));
    EXPECT_EQ(3.5f, transform.GetLocalScale().z);
    // The kinds the component's sampling writes itself are not written here.
    record.kind = kLegacyLocalPosition;
    EXPECT_FALSE(ApplyLegacyFloat(record, 1.0f));
}

TEST_F(LegacyBindingTest, BlendShapesByNameElseTheFields)
{
    GameObject& go = MakeGameObject("face");
    std::string error;
    SkinnedMeshRenderer& renderer =
        *static_cast<SkinnedMeshRenderer*>(AddComponent(go, SkinnedMeshRenderer::kClassID, nullptr, &error));
    // Channel order gives the blend shape index: "blink" is 0 and "smile" is 1. The mesh has to be
    // on the renderer before the bind, which looks the name up there.
    Mesh& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    for (const char* name : {"blink", "smile"})
    {
        MeshBlendShapeChannel channel;
        channel.name.assign(name, kMemGeometry);
        mesh.GetBlendShapes().channels.push_back(channel);
    }
    renderer.SetSharedMesh(PPtr<Mesh>(&mesh));
    uint64_t value = 0;
    uint32_t kind = 0;
    ASSERT_TRUE(BindLegacyCurve(cache, SkinnedMeshRenderer::kClassID, renderer, "blendShape.smile", value, kind));
    // The shape index sits above the four case bits, so index 1 adds 16. Applying 40 must then
    // change weight 1 and leave weight 0 alone.
    EXPECT_EQ(uint32_t(1 * 16 + kLegacyBlendShape), kind);
    LegacyBoundCurve record;
    record.value = value;
    record.kind = kind;
    record.target = &renderer;
    EXPECT_TRUE(ApplyLegacyFloat(record, 40.0f));
    EXPECT_EQ(40.0f, renderer.GetBlendShapeWeight(1));
    EXPECT_EQ(0.0f, renderer.GetBlendShapeWeight(0));
    // A shape the mesh lacks is looked for among the fields, and fails there.
    EXPECT_FALSE(BindLegacyCurve(cache, SkinnedMeshRenderer::kClassID, renderer, "blendShape.frown", value, kind));
    EXPECT_EQ(0u, kind);
}

TEST_F(LegacyBindingTest, IdentitiesBindOncePerSlotBelowTheRoot)
{
    GameObject& rootObject = MakeGameObject("root");
    Transform& root = *rootObject.GetTransformComponent();
    Transform& arm = *MakeGameObject("arm", &root).GetTransformComponent();
    Transform& hand = *MakeGameObject("hand", &arm).GetTransformComponent();
    // No curve names this one, so it must not show up among the animated transforms.
    MakeGameObject("leg", &root);
    LegacyCurveIDSet set;
    InitLegacyCurveIDSet(set);
    // Answers the slot of the identity: a new one takes the next number, a repeated one gets its
    // earlier slot back. The hash covers path and attribute but not the class, so equal hashes
    // alone do not make two identities equal.
    auto add = [&](const char* path, int classID, const char* attribute) {
        LegacyCurveID id;
        id.path = path;
        id.classID = classID;
        id.attribute = attribute;
        id.hash = LegacyCurveHash(path, attribute);
        return InsertLegacyCurveID(set, id);
    };
    EXPECT_EQ(0, add("arm", 4, "m_LocalRotation"));
    EXPECT_EQ(1, add("arm/hand", 4, "m_LocalPosition.x"));
    EXPECT_EQ(0, add("arm", 4, "m_LocalRotation"));  // the same identity
    // The same path and attribute under another class: one hash, two identities.
    EXPECT_EQ(LegacyCurveHash("arm", "m_IsActive"), LegacyCurveHash("arm", "m_IsActive"));
    EXPECT_EQ(2, add("arm", 1, "m_IsActive"));
    EXPECT_EQ(3, add("arm", 2, "m_IsActive"));
    EXPECT_EQ(4, add("nowhere", 4, "m_LocalScale"));
    EXPECT_EQ(5u, set.size());

    dynamic_array<LegacyBoundCurve> records(kMemTempAlloc);
    dynamic_array<Transform*> animated(kMemTempAlloc);
    uint32_t channels = 0;
    // Records come out in slot order, one for each identity, including those that fail to bind;
    // these keep kind 0 so that the slot numbers stay valid as indices.
    BindLegacyCurves(cache, set, root, records, animated, channels);
    ASSERT_EQ(5u, records.size());
    EXPECT_EQ(uint32_t(kLegacyLocalRotation), records[0].kind);
    EXPECT_EQ(arm.GetInstanceID(), records[0].targetInstanceID);
    EXPECT_EQ(uint32_t(kLegacyFloatField), records[1].kind);
    EXPECT_EQ(&hand, records[1].target);
    EXPECT_EQ(uint32_t(kLegacyActive), records[2].kind);
    EXPECT_EQ(0u, records[3].kind);  // no component of class 2 binds m_IsActive
    EXPECT_EQ(0u, records[4].kind);  // no such transform
    // channels is a bit mask. The position bit is set although the curve drives only x as a float
    // field, and the unresolved "nowhere" curve adds nothing for its scale.
    EXPECT_EQ(3u, channels);         // rotation and position
    // The topmost animated transforms only.
    EXPECT_EQ(std::vector<Transform*>{&arm}, std::vector<Transform*>(animated.begin(), animated.end()));

    // An animated root is the list alone.
    EXPECT_EQ(5, add("", 4, "m_LocalScale"));
    BindLegacyCurves(cache, set, root, records, animated, channels);
    EXPECT_EQ(std::vector<Transform*>{&root}, std::vector<Transform*>(animated.begin(), animated.end()));
    EXPECT_EQ(11u, channels);
}

TEST(LegacyCurveHash, ElfHashesOfBothTextsNeverTheReservedKeys)
{
    struct Case
    {
        const char* path;
        const char* attribute;
        uint32_t hash;
    };
    // The hash is elf(path) ^ 4 ^ elf(attribute). For "a" and "b" that is 0x61 ^ 4 ^ 0x62 = 7; for
    // "ab" the path part is 0x61 * 16 + 0x62 = 0x672. The byte 0xff enters as -1, and folding the
    // top four bits back leaves 0x0FFFFF0F. Results 0 and 1 are both moved to 2, as the table
    // reserves them.
    const Case cases[] = {
        {"a", "b", 0x61u ^ 4u ^ 0x62u},
        {"ab", "", 0x672u ^ 4u},
        {"\xff", "", 0x0FFFFF0Fu ^ 4u},  // bytes taken as signed
        {"", "", 4u},
        {"", "\x04", 2u},  // 0 would be the empty key
        {"", "\x05", 2u},  // 1 the deleted one
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hash, LegacyCurveHash(c.path, c.attribute)) << c.path << "|" << c.attribute;
}
}
