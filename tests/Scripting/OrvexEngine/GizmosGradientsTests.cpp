// The small services: composite formatting of managed arguments, debug
// drawing that does nothing, and the native lifetimes behind the gradient
// and keyboard handles (each released exactly once).
#include <cstring>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Runtime/Math/Gradient.h"
#include "Scripting/OrvexEngine/GizmosGradients.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace gizmos_gradients_tests
{
namespace oe = OrvexEngine;
using binding_tests::Raised;

// Box receives only an address, so T must have the layout that the class describes. Callers
// therefore cast where a literal's own type would differ, as with int64_t{1} for kInt64Class.
template<class T>
mrt::Object* Boxed(const mrt::ClassDef& klass, T value)
{
    return mrt::Box(&klass, &value);
}

// Stores the values in order, nulls included. An empty list gives an array of length zero, which
// is not the same as a null array.
mrt::Array* Arguments(std::initializer_list<mrt::Object*> values)
{
    mrt::Array* array = mrt::ArrayNew(&mrt::kObjectClass, static_cast<int64_t>(values.size()));
    size_t i = 0;
    for (mrt::Object* value : values)
        reinterpret_cast<mrt::Object**>(mrt::ArrayData(array))[i++] = value;
    return array;
}

mrt::Object* Text(const char* text)
{
    return mrt::StringNew(text);
}

class GizmosGradientsTest : public binding_tests::BindingsTest
{
};

TEST_F(GizmosGradientsTest, FormatPlacesEachArgumentByIndexInItsKindsText)
{
    struct Case
    {
        const char* format;
        mrt::Array* arguments;  // on the stack, which the collector scans
        const char* expected;
    };
    // Doubled braces are literal, so {{{0}}} puts braces around 2 to the 40th, and a null argument
    // prints as nothing. A width of 5 pads 200 on the left and -5 on the right, two spaces each.
    const Case cases[] = {
        {"{1}-{0}", Arguments({Text("a"), Text("b")}), "b-a"},
        {"{0:F2} {1} {2}", Arguments({Boxed(mrt::kSingleClass, 1.5f), Boxed(mrt::kInt32Class, -7), Boxed(mrt::kBooleanClass, true)}),
         "1.50 -7 True"},
        {"{{{0}}} [{1}]", Arguments({Boxed(mrt::kInt64Class, int64_t{1} << 40), nullptr}), "{1099511627776} []"},
        {"{0,5}|{0,-5}|", Arguments({Boxed(mrt::kByteClass, uint8_t{200})}), "  200|200  |"},
        {"{0}", Arguments({Boxed(mrt::kUInt64Class, ~uint64_t{0})}), "18446744073709551615"},
        {"{0}", Arguments({Boxed(mrt::kDoubleClass, 0.1)}), "0.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, mrt::StringToUtf8(oe::OrvexString::Format(mrt::StringNew(c.format), c.arguments)))
            << c.format;
    // The runtime's own errors, unchanged.
    EXPECT_EQ(0u, Raised([] { oe::OrvexString::Format(mrt::StringNew("{1}"), Arguments({Text("a")})); })
                      .find("System.FormatException"));
    // An index past the arguments and an unclosed brace both raise a FormatException. Finding the
    // name at position 0 checks the exception type and leaves its message free.
    EXPECT_EQ(0u, Raised([] { oe::OrvexString::Format(mrt::StringNew("{0"), Arguments({Text("a")})); })
                      .find("System.FormatException"));
    EXPECT_EQ(0u, Raised([] { oe::OrvexString::Format(nullptr, Arguments({})); }).find("System.ArgumentNullException"));
    // A null argument array is refused even though this format uses no argument.
    EXPECT_EQ(0u, Raised([] { oe::OrvexString::Format(mrt::StringNew("x"), nullptr); })
                      .find("System.ArgumentNullException"));
}

TEST_F(GizmosGradientsTest, GizmosReturnWithoutEffectAndKeysHoldWhatTheyWereGiven)
{
    // Raised gives an empty string when nothing is thrown. The inputs include a huge coordinate, a
    // negative size and an all-zero matrix.
    EXPECT_EQ("", Raised([] {
                  oe::Gizmos::DrawLine({1, 2, 3}, {-4, 5, 1e30f});
                  oe::Gizmos::DrawWireCube({0, 0, 0}, {1, 1, 1});
                  oe::Gizmos::DrawCube({0, 0, 0}, {-1, 0, 0});
                  oe::Gizmos::set_color({1, 0, 0, 1});
                  oe::Gizmos::set_matrix(oe::Matrix4x4{});
              }));
    const oe::GradientColorKey color = oe::GradientColorKey::New({1, 0, 0, 1}, 0.5f);
    EXPECT_EQ(1.0f, color.color.r);
    EXPECT_EQ(0.0f, color.color.g);
    EXPECT_EQ(1.0f, color.color.a);
    EXPECT_EQ(0.5f, color.time);
    // Four colour floats and the time make 5 x 4 = 20 bytes, with no padding.
    EXPECT_EQ(20u, mrt::ClassGetStorageSize(&oe::GradientColorKey::kClassDef));
    const oe::GradientAlphaKey alpha = oe::GradientAlphaKey::New(0.25f, 1.0f);
    EXPECT_EQ(0.25f, alpha.alpha);
    EXPECT_EQ(1.0f, alpha.time);
}

TEST_F(GizmosGradientsTest, AGradientOwnsOneNativeGradientWithTheDefaultKeysAndFreesItOnce)
{
    oe::Gradient* gradient = oe::Gradient::New();
    ASSERT_NE(nullptr, gradient->m_Ptr);
    // This reference is valid only until Cleanup below frees the native gradient.
    const ::Gradient& native = *static_cast<::Gradient*>(gradient->m_Ptr);
    EXPECT_EQ(2, native.m_NumColorKeys);
    EXPECT_EQ(2, native.m_NumAlphaKeys);
    // The managed constructor, as native code runs it on a new wrapper.
    mrt::Object* made = mrt::ObjectNew(&oe::Gradient::kClassDef);
    // The constructor takes no parameters, so the argument list is null.
    mrt::Invoke(mrt::ClassFindMethod(&oe::Gradient::kClassDef, ".ctor", 0, 1 | 8), made, nullptr, nullptr);
    EXPECT_NE(nullptr, static_cast<oe::Gradient*>(made)->m_Ptr);
    // An explicit release, then the finaliser: freed once (AddressSanitizer
    // would report a second free).
    oe::Gradient::Cleanup(gradient);
    // Clearing the pointer is what lets the finaliser run afterwards without freeing again.
    EXPECT_EQ(nullptr, gradient->m_Ptr);
    oe::Gradient::kClassDef.finalizer(gradient);
    // This gradient was never cleaned up, so here the finaliser itself must release it.
    oe::Gradient::kClassDef.finalizer(made);
    EXPECT_EQ(nullptr, static_cast<oe::Gradient*>(made)->m_Ptr);
}

// Global because the native below is registered as a plain function pointer and can't capture a
// test's locals.
std::vector<void*> g_Released;
// Records a handle the first time and clears it, so a second call on the same keyboard adds
// nothing.
void KeyboardDestroyNative(oe::TouchScreenKeyboard* keyboard)
{
    if (keyboard->m_Ptr != nullptr)
        g_Released.push_back(keyboard->m_Ptr);
    keyboard->m_Ptr = nullptr;
}

TEST_F(GizmosGradientsTest, TheKeyboardsFinaliserAfterDestroyReleasesNothingMore)
{
    AddInternalCall("OrvexEngine.TouchScreenKeyboard::Destroy()", reinterpret_cast<const void*>(&KeyboardDestroyNative));
    // The list outlives a single test run, so it is emptied before use.
    g_Released.clear();
    auto* keyboard = static_cast<oe::TouchScreenKeyboard*>(mrt::ObjectNew(&oe::TouchScreenKeyboard::kClassDef));
    // Only the address of this local is used, as a handle to recognise; nothing here reads through
    // it.
    int native = 0;
    keyboard->m_Ptr = &native;
    oe::TouchScreenKeyboard::Destroy(keyboard);
    oe::TouchScreenKeyboard::kClassDef.finalizer(keyboard);
    // Comparing the whole list checks both the handle and that it was released exactly once.
    EXPECT_EQ(std::vector<void*>{&native}, g_Released);
}
}
