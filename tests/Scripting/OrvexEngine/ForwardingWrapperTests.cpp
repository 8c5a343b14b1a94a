// The thin wrappers that hand their arguments to one internal call and
// answer its result: each over a recording native registered under the
// signature it asks with, so a crossed signature, a swapped argument or a
// mistyped result shows.
#include <functional>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "tests/Scripting/OrvexEngine/ForwardingCases.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace
{
namespace oe = OrvexEngine;

using namespace forwarding_cases;

// Answers 1 for key 7 and 0 for others, so one native lets the GetKey case see both a true and a
// false answer.
int32_t KeyNative(int32_t key)
{
    g_Heard = "key " + std::to_string(key);
    return key == 7 ? 1 : 0;
}
int32_t ButtonNative(int32_t button)
{
    g_Heard = "held " + std::to_string(button);
    return 1;
}
// Answers 0 where the held and up natives answer 1. With its own prefix and its own button number
// in the table, a wrapper that reached one of the other two natives would change the text.
int32_t ButtonDownNative(int32_t button)
{
    g_Heard = "down " + std::to_string(button);
    return 0;
}
int32_t ButtonUpNative(int32_t button)
{
    g_Heard = "up " + std::to_string(button);
    return 1;
}
// The three components differ, so a changed order shows in the text. ToString prints one decimal,
// which is why 0.25 is expected as 0.3.
oe::Vector3 MouseNative()
{
    g_Heard = "mouse";
    return oe::Vector3{1.5f, -2.0f, 0.25f};
}
// Subtraction depends on the order of its arguments: -3 and 9 give 12, while swapped they would be
// heard as 9,-3 and answer -12.
int32_t RangeNative(int32_t min, int32_t max)
{
    g_Heard = "range " + std::to_string(min) + "," + std::to_string(max);
    return max - min;
}
// The flag is written as the number that arrived, so the text shows that true was handed on as 1
// and false as 0.
void ColliderEnabledNative(mrt::Object* self, int32_t value)
{
    g_Heard = "enabled " + Who(self) + " " + std::to_string(value);
}
void SharedMeshNative(mrt::Object* self, mrt::Object* mesh)
{
    g_Heard = "mesh " + Who(self) + " " + Who(mesh);
}
mrt::Object* PrimitiveNative(int32_t type)
{
    g_Heard = "primitive " + std::to_string(type);
    return g_Other;
}
void SendMessageNative(mrt::Object* self, mrt::String* name, mrt::Object* value, int32_t options)
{
    g_Heard = "message " + Who(self) + " " + mrt::StringToUtf8(name) + " " + Who(value) + " " +
              std::to_string(options);
}

class ForwardingWrapperTest : public binding_tests::BindingsTest
{
};

TEST_F(ForwardingWrapperTest, EachWrapperHandsOnItsArgumentsAndAnswersTheResult)
{
    // Two plain objects are enough because the natives only compare addresses through Who. They
    // must be set before the cases run, or Who would answer "null" or "?" for them.
    g_Self = mrt::ObjectNew(&mrt::kObjectClass);
    g_Other = mrt::ObjectNew(&mrt::kObjectClass);
    // The casts change only the static type that the wrappers ask for. The objects have no
    // collider or game object fields, so nothing here may read such fields through these pointers.
    auto* collider = reinterpret_cast<oe::Collider*>(g_Self);
    auto* meshCollider = reinterpret_cast<oe::MeshCollider*>(g_Self);
    auto* gameObject = reinterpret_cast<oe::GameObject*>(g_Self);
    const std::vector<Forwarding> cases = {
        {"OrvexEngine.SystemInfo::get_deviceUniqueIdentifier()",
         reinterpret_cast<const void*>(+[] {
             // The plus before the lambda turns it into a plain function pointer, which the cast
             // to a void pointer needs; a lambda with a capture would not compile here. The
             // escaped bytes are a non-ASCII character in UTF-8, so the conversion to a managed
             // string and back is covered too.
             g_Heard = "device";
             return mrt::StringNew("f00d-\xc3\xa9");
         }),
         [] { return mrt::StringToUtf8(oe::SystemInfo::get_deviceUniqueIdentifier()); }, "device -> f00d-\xc3\xa9"},
        {"OrvexEngine.Time::get_time()", reinterpret_cast<const void*>(+[] {
             // The lambda's return type is deduced from this literal. Without the f suffix the
             // native would return a double where the wrapper reads a float.
             g_Heard = "time";
             return 12.5f;
         }),
         [] { return mrt::FloatToText(oe::Time::get_time()); }, "time -> 12.5"},
        {"OrvexEngine.Time::get_deltaTime()", reinterpret_cast<const void*>(+[] {
             g_Heard = "delta";
             return 0.02f;
         }),
         [] { return mrt::FloatToText(oe::Time::get_deltaTime()); }, "delta -> 0.02"},
        {"OrvexEngine.Input::GetKeyInt(System.Int32)", reinterpret_cast<const void*>(&KeyNative),
         [] {
             // Key 7 is asked in a statement of its own because the operands of + have no fixed
             // order. Key 8 is then surely the last one heard, as the expected text needs.
             const std::string seven = Flag(oe::Input::GetKey(7));
             return seven + "/" + Flag(oe::Input::GetKey(8));
         },
         "key 8 -> true/false"},
        {"OrvexEngine.Input::GetMouseButton(System.Int32)", reinterpret_cast<const void*>(&ButtonNative),
         [] { return Flag(oe::Input::GetMouseButton(1)); }, "held 1 -> true"},
        {"OrvexEngine.Input::GetMouseButtonDown(System.Int32)", reinterpret_cast<const void*>(&ButtonDownNative),
         [] { return Flag(oe::Input::GetMouseButtonDown(2)); }, "down 2 -> false"},
        {"OrvexEngine.Input::GetMouseButtonUp(System.Int32)", reinterpret_cast<const void*>(&ButtonUpNative),
         [] { return Flag(oe::Input::GetMouseButtonUp(0)); }, "up 0 -> true"},
        {"OrvexEngine.Input::get_mousePosition()", reinterpret_cast<const void*>(&MouseNative),
         [] { return oe::Input::get_mousePosition().ToString(); }, "mouse -> (1.5, -2.0, 0.3)"},
        {"OrvexEngine.Random::RandomRangeInt(System.Int32,System.Int32)", reinterpret_cast<const void*>(&RangeNative),
         [] { return std::to_string(oe::Random::Range(-3, 9)); }, "range -3,9 -> 12"},
        {"OrvexEngine.Collider::set_enabled(System.Boolean)", reinterpret_cast<const void*>(&ColliderEnabledNative),
         [=] {
             // The setter answers nothing, so the text heard for true is kept and returned as the
             // answer. The second call overwrites g_Heard, which gives "enabled self 0" on the
             // left and "enabled self 1" on the right.
             oe::Collider::set_enabled(collider, true);
             const std::string first = g_Heard;
             oe::Collider::set_enabled(collider, false);
             return first;
         },
         "enabled self 0 -> enabled self 1"},
        {"OrvexEngine.MeshCollider::set_sharedMesh(OrvexEngine.Mesh)", reinterpret_cast<const void*>(&SharedMeshNative),
         [=] {
             oe::MeshCollider::set_sharedMesh(meshCollider, reinterpret_cast<oe::Object*>(g_Other));
             return std::string("done");
         },
         "mesh self other -> done"},
        {"OrvexEngine.GameObject::CreatePrimitive(OrvexEngine.PrimitiveType)",
         reinterpret_cast<const void*>(&PrimitiveNative),
         [] { return Who(oe::GameObject::CreatePrimitive(oe::PrimitiveType::Cube)); }, "primitive 3 -> other"},
        {"OrvexEngine.GameObject::SendMessage(System.String,System.Object,OrvexEngine.SendMessageOptions)",
         reinterpret_cast<const void*>(&SendMessageNative),
         [=] {
             // The name goes in as a managed string and is read back as UTF-8 by the native.
             // DontRequireReceiver arrives as 1.
             oe::GameObject::SendMessage(gameObject, mrt::StringNew("OnHit"), g_Other,
                                         oe::SendMessageOptions::DontRequireReceiver);
             return std::string("sent");
         },
         "message self OnHit other 1 -> sent"},
    };
    // This also leaves the SendMessage native registered, and the call after it relies on that.
    RunForwardingCases(cases);
    // The default options require a receiver.
    oe::GameObject::SendMessage(gameObject, mrt::StringNew("OnHit"));
    // Checked against g_Heard directly, since this call is no table row. The omitted value arrives
    // as null and the omitted options as 0.
    EXPECT_EQ("message self OnHit null 0", g_Heard);
}
}
