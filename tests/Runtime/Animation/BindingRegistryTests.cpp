/*
 * Checks how BindCurve turns a GenericBinding into a CurveTarget, and how the static reads and
 * writes of BindingRegistry then act through that target. The fixture builds one game object with
 * a light; its Bind helper hashes an attribute name, resolves it from that object's transform and
 * returns the bind code. One test covers the light's native fields, the other the active state,
 * the unbound cases and a kind served by FakeKind. Both use the registry that GetBindingRegistry()
 * hands out, so a kind registered in a test has to be removed before its object goes away.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/Animation/BindingRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/SceneFixtures.h"

namespace binding_registry_tests
{
// A pluggable kind that answers index 7 for its attribute and records the
// values it is given.
class FakeKind final : public IAnimationBinding
{
public:
    // Returns the index that ResolveTarget stored in the target, so a read of 7.0 shows that the
    // index survived the trip through the registry.
    float GetFloatValue(const CurveTarget& target) const override { return static_cast<float>(target.GetIndex()); }
    void SetFloatValue(const CurveTarget&, float value) const override { written = value; }
    void SetObjectReferenceValue(const CurveTarget&, InstanceID value) const override { reference = value; }
    InstanceID GetObjectReferenceValue(const CurveTarget&) const override { return 42; }
    bool ParseAttributeName(const std::string&, bool, GenericBinding&) const override { return false; }
    int ResolveTarget(Object&, const GenericBinding& binding, uint32_t& index) const override
    {
        // Attribute 5 is the only one accepted. For others index is left alone and the unbound
        // code is returned, which the test provokes with attribute 6.
        if (binding.attribute != 5)
            return kBindTypeUnbound;
        index = 7;
        return kBindTypeFloat;
    }
    std::string PropertyPathToAttributeName(Object*, const std::string&) const override { return std::string(); }
    std::string AttributeToPropertyPath(const CurveTarget&) const override { return std::string(); }
    // The interface's setters are const, so the two recording fields have to be mutable.
    mutable float written = 0.0f;
    mutable InstanceID reference = 0;
};

class BindingRegistryTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, before any object is made.
        SceneTest::SetUp();
        GameObject& go = orvex::test::MakeGameObject("lit");
        light = static_cast<Light*>(AddComponent(go, Light::kClassID));
        transform = go.QueryComponent<Transform>();
    }
    // The default path of 9 stands for something below the root; passing 0 binds at the root
    // itself, which matters for the active state.
    int Bind(uint16_t classID, const char* attribute, CurveTarget& target, uint8_t pptr = 0, uint8_t custom = 0,
             uint32_t path = 9)
    {
        GenericBinding binding;
        binding.path = path;
        binding.attribute = galvrin::GetNameID(attribute);
        binding.classID = classID;
        binding.isPPtrCurve = pptr;
        binding.customType = custom;
        // Clears what an earlier bind left, so a zero kind or null owner seen afterwards comes
        // from this call.
        target = CurveTarget();
        return GetBindingRegistry().BindCurve(binding, *transform, target);
    }
    Light* light = nullptr;
    Transform* transform = nullptr;
};

// Native fields bind by the CRC-32 of their dotted path: floats and bools
// (a byte with the integer-as-boolean flag too); a field its class marks as
// not animated, an unknown one, and a reference curve on a float stay
// unbound with the target zeroed; bool writes round at 0.001.
TEST_F(BindingRegistryTest, NativeFieldsBindByTheirPath)
{
    struct Case
    {
        const char* attribute;
        uint8_t pptr;
        int code;
        int32_t kind;
    };
    const Case cases[] = {
        {"m_Intensity", 0, kBindTypeFloat, 5},   {"m_Color.r", 0, kBindTypeFloat, 5},
        {"m_Enabled", 0, kBindTypeBool, 6},      {"m_DrawHalo", 0, kBindTypeBool, 6},
        {"m_ActuallyLightmapped", 0, -1, 0},     {"m_Intensity", 1, -1, 0},
        {"m_NoSuchField", 0, -1, 0},
    };
    for (const Case& c : cases)
    {
        CurveTarget target;
        EXPECT_EQ(c.code, Bind(Light::kClassID, c.attribute, target, c.pptr)) << c.attribute;
        EXPECT_EQ(c.kind, target.kind) << c.attribute;
        // A bound target names the light component as its owner, not the game object or the
        // transform that the bind started from.
        EXPECT_EQ(c.kind != 0 ? static_cast<Object*>(light) : nullptr, target.owner) << c.attribute;
    }
    CurveTarget intensity, red, enabled;
    Bind(Light::kClassID, "m_Intensity", intensity);
    Bind(Light::kClassID, "m_Color.r", red);
    Bind(Light::kClassID, "m_Enabled", enabled);
    EXPECT_TRUE(BindingRegistry::WriteFloat(intensity, 2.5f));
    // WriteFloat reports whether the value changed: the first 2.5 returns true, the repeat returns
    // false.
    EXPECT_FALSE(BindingRegistry::WriteFloat(intensity, 2.5f));
    EXPECT_EQ(2.5f, light->GetIntensity());
    EXPECT_EQ(2.5f, BindingRegistry::ReadFloat(intensity));
    BindingRegistry::WriteFloat(red, 0.25f);
    EXPECT_EQ(0.25f, light->GetColor().r);
    // The size of the value decides, not its sign: 0.0005 is under 0.001 and gives false, while
    // -0.002 is over it and gives true. States alternate, so each write has to flip the light.
    const std::pair<float, bool> writes[] = {{0.0005f, false}, {-0.002f, true}, {0.0f, false}, {1.0f, true}};
    for (const auto& [value, state] : writes)
    {
        BindingRegistry::WriteFloat(enabled, value);
        EXPECT_EQ(state, light->GetEnabled()) << value;
        // A bool reads back as exactly 1 or 0, not as the float that was written.
        EXPECT_EQ(state ? 1.0f : 0.0f, BindingRegistry::ReadFloat(enabled)) << value;
    }
    // One field list per class, built from the first component bound.
    GameObject& other = orvex::test::MakeGameObject("lit too");
    Light* second = static_cast<Light*>(AddComponent(other, Light::kClassID));
    EXPECT_EQ(GetBindingRegistry().GetClassFields(*light), GetBindingRegistry().GetClassFields(*second));
}

// The game object's active state binds below the root only; the animator
// itself, unregistered kinds, and kinds or classes outside the tables
// (clip data) stay unbound; a registered kind binds through its interface.
TEST_F(BindingRegistryTest, ActiveStateAnimatorAndPluggableKinds)
{
    CurveTarget target;
    EXPECT_EQ(-1, Bind(1, "m_IsActive", target, 0, 0, 0));
    EXPECT_EQ(0, target.kind);
    EXPECT_EQ(kBindTypeBool, Bind(1, "m_IsActive", target));
    EXPECT_EQ(7, target.kind);
    BindingRegistry::WriteFloat(target, 0.0f);
    EXPECT_FALSE(transform->GetGameObject().IsSelfActive());
    BindingRegistry::WriteFloat(target, 1.0f);
    EXPECT_TRUE(transform->GetGameObject().IsSelfActive());

    // The return code alone does not tell whether something was bound: here it is the float code
    // while the target's kind stays 0.
    EXPECT_EQ(kBindTypeFloat, Bind(95, "Speed", target));
    EXPECT_EQ(0, target.kind);
    // Nothing is registered for kind 19 yet, so this check has to run before the RegisterBinding
    // call below.
    EXPECT_EQ(-1, Bind(Light::kClassID, "x", target, 0, 19));
    EXPECT_EQ(-1, Bind(Light::kClassID, "x", target, 0, 25));
    EXPECT_EQ(-1, Bind(303, "m_Intensity", target));
    EXPECT_EQ(0, target.kind);

    FakeKind fake;
    GetBindingRegistry().RegisterBinding(Light::kClassID, 19, &fake);
    GenericBinding binding;
    binding.classID = Light::kClassID;
    binding.customType = 19;
    binding.attribute = 5;
    target = CurveTarget();
    EXPECT_EQ(kBindTypeFloat, GetBindingRegistry().BindCurve(binding, *transform, target));
    EXPECT_EQ(19, target.kind);
    EXPECT_EQ(7u, target.GetIndex());
    EXPECT_EQ(light, target.owner);
    EXPECT_EQ(7.0f, BindingRegistry::ReadFloat(target));
    // Through a registered kind the result is false even though the value arrives, as the next
    // line shows.
    EXPECT_FALSE(BindingRegistry::WriteFloat(target, 3.0f));
    EXPECT_EQ(3.0f, fake.written);
    EXPECT_EQ(42, BindingRegistry::ReadReference(target));
    binding.attribute = 6;
    CurveTarget untouched;
    EXPECT_EQ(-1, GetBindingRegistry().BindCurve(binding, *transform, untouched));
    EXPECT_EQ(0, untouched.kind);
    // The registry was given the address of a local, so the entry is cleared before fake goes out
    // of scope. The checks above are EXPECTs, which carry on after a failure, so this line is
    // still reached.
    GetBindingRegistry().RegisterBinding(Light::kClassID, 19, nullptr);
}
}
