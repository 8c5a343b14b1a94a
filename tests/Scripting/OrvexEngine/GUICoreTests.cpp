// The frame of a GUI pass: the skin reset at its start, the depth check,
// the shared content temporaries, the end with and without an exception,
// and a window's function run with its forced size.
#include "tests/Scripting/OrvexEngine/GUIFixture.h"

#include <atomic>

#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDateTime.h"
#include "Platform/ManagedRuntime/MrtDefine.h"

namespace gui_tests
{
namespace
{
int g_WindowCalls = 0;
int32_t g_WindowID = 0;
oe::GUISkin* g_SkinInWindow = nullptr;
void WindowBody(int32_t id)
{
    ++g_WindowCalls;
    g_WindowID = id;
    g_SkinInWindow = oe::GUI::get_skin();
}
const mrt::MethodDef kWindowBody = mrt::StaticMethod<&WindowBody>("WindowBody");
}

TEST_F(GUITest, BeginGUIInstallsTheDefaultSkinAndChecksTheDepth)
{
    oe::GUISkin* other = Keep(oe::GUISkin::New());
    oe::GUI::set_skin(other);
    EXPECT_EQ(other, oe::GUI::get_skin());
    EXPECT_EQ(other, oe::GUISkin::GetStatics().current);
    oe::GUIUtility::BeginGUI(0, 42, 1);
    EXPECT_EQ(Scripted().defaultSkin, oe::GUI::get_skin());
    EXPECT_EQ(42, oe::GUIUtility::GetStatics().s_OriginalID);
    // The scroll step time starts as DateTime.Now: a local time.
    EXPECT_EQ(mrt::DateTime::kLocal, mrt::DateTime{oe::GUI::GetStatics().nextScrollStepTime}.GetKind());
    EXPECT_FALSE(Scripted().changed);
    oe::GUI::set_skin(nullptr);
    EXPECT_EQ(Scripted().defaultSkin, oe::GUI::get_skin());

    Scripted().depth = 0;
    const std::string outside = "System.ArgumentException: You can only call GUI functions from inside OnGUI.";
    EXPECT_EQ(outside, Raised([] { oe::GUI::get_skin(); }));
    EXPECT_EQ(outside, Raised([] { oe::GUI::Window(1, oe::Rect{}, nullptr, Str("late")); }));
    EXPECT_EQ("late", Text(oe::GUIContent::GetStatics().s_Text->m_Text)) << "the title was taken first";
    // Labels do not check the depth; they draw through the skin's style.
    oe::GUI::Label(oe::Rect{0, 0, 10, 10}, Str("x"));
    EXPECT_EQ(1, Scripted().labels);
}

TEST_F(GUITest, TempReusesOneContentUntilEndGUIClearsIt)
{
    oe::GUIContent* a = oe::GUIContent::Temp(Str("a"));
    oe::GUIContent* b = oe::GUIContent::Temp(Str("b"));
    EXPECT_EQ(a, b);
    EXPECT_EQ("b", Text(b->m_Text));
    EXPECT_EQ("", Text(b->m_Tooltip));

    // EndGUI(0) on a Layout event runs no pass but selects the owner's cache,
    // clears the temporaries and ends the pass.
    oe::GUIUtility::BeginGUI(0, 5, 0);
    oe::GUILayoutUtility::SelectIDList(99, false);
    oe::GUILayoutUtility::LayoutCache* owner = oe::GUILayoutUtility::SelectIDList(5, false);
    oe::GUILayoutUtility::SelectIDList(99, false);
    oe::GUIUtility::EndGUI(0);
    EXPECT_EQ(owner->topLevel, oe::GUILayoutUtility::GetStatics().current->topLevel);
    EXPECT_EQ(nullptr, b->m_Text);
    EXPECT_EQ(1, Scripted().exits);

    // A layout that fails still ends the pass.
    oe::GUILayoutGroup* broken = oe::GUILayoutUtility::GetStatics().current->topLevel;
    broken->m_Style = nullptr;
    oe::GUILayoutGroup::Add(broken, oe::GUILayoutEntry::New(0, 0, 0, 0, nullptr));
    EXPECT_EQ("System.NullReferenceException: ", Raised([] { oe::GUIUtility::EndGUI(1); }));
    EXPECT_EQ(2, Scripted().exits);
}

TEST_F(GUITest, OnlyAnExitGUIExceptionEndsAPassQuietly)
{
    mrt::Object* exit = mrt::ExceptionNew(&oe::kExitGUIExceptionClass, "");
    mrt::Object* wrapped = mrt::ExceptionNew(&mrt::kSystemExceptionClass, "outer");
    static_cast<mrt::ExceptionObject*>(wrapped)->innerException = exit;
    const struct
    {
        mrt::Object* exception;
        bool ends;
    } cases[] = {{exit, true},
                 {wrapped, true},
                 {nullptr, false},
                 {mrt::ExceptionNew(&mrt::kArgumentExceptionClass, "other"), false}};
    for (const auto& c : cases)
    {
        const int32_t exits = Scripted().exits;
        EXPECT_EQ(c.ends, oe::GUIUtility::EndGUIFromException(c.exception));
        EXPECT_EQ(exits + (c.ends ? 1 : 0), Scripted().exits);
    }
}

TEST_F(GUITest, AForcedWindowLaysItsGroupOutAtTheGivenSize)
{
    g_WindowCalls = 0;
    oe::GUISkin* windowSkin = Keep(oe::GUISkin::New());
    oe::GUIUtility::BeginGUI(0, 1, 1);
    auto* func = static_cast<oe::GUI::WindowFunction*>(
        mrt::DelegateNew(&oe::GUI::WindowFunction::kClassDef, &kWindowBody, nullptr));
    Scripted().windows[3] = oe::Rect{10, 20, 500, 500};
    oe::GUILayoutUtility::LayoutCache* cache = oe::GUILayoutUtility::SelectIDList(3, true);
    oe::GUI::CallWindowDelegate(func, 3, windowSkin, 1, 200, 100, Style());
    EXPECT_EQ(1, g_WindowCalls);
    EXPECT_EQ(3, g_WindowID);
    EXPECT_EQ(windowSkin, g_SkinInWindow);
    EXPECT_EQ(Scripted().defaultSkin, oe::GUI::get_skin()) << "the pass's skin comes back";
    oe::GUILayoutGroup* top = cache->topLevel;
    EXPECT_EQ(3, top->windowID);
    EXPECT_EQ((oe::Rect{0, 0, 200, 100}), top->rect);

    // Without a function the call fails as a null reference.
    EXPECT_EQ("System.NullReferenceException: ",
              Raised([&] { oe::GUI::CallWindowDelegate(nullptr, 3, windowSkin, 0, 0, 0, Style()); }));
}
}

namespace gui_tests
{
namespace
{
std::atomic<int32_t> g_AsyncWindowID{0};
void AsyncWindowBody(int32_t id)
{
    if (id < 0)
        mrt::RaiseByName("System", "InvalidOperationException", "negative window");
    g_AsyncWindowID.store(id);
}
const mrt::MethodDef kAsyncWindowBody = mrt::StaticMethod<&AsyncWindowBody>("AsyncWindowBody");
}

// A window function called asynchronously gets its ID boxed and unboxed, and
// EndInvoke waits for it and raises what it raised.
TEST_F(GUITest, AWindowFunctionRunsAsynchronously)
{
    auto* func = static_cast<oe::GUI::WindowFunction*>(
        mrt::DelegateNew(&oe::GUI::WindowFunction::kClassDef, &kAsyncWindowBody, nullptr));
    mrt::AsyncResultObject* result = oe::GUI::WindowFunction::BeginInvoke(func, 12, nullptr, Str("state"));
    oe::GUI::WindowFunction::EndInvoke(func, result);
    EXPECT_EQ(12, g_AsyncWindowID.load());
    EXPECT_EQ("state", Text(static_cast<mrt::String*>(result->asyncState)));
    result = oe::GUI::WindowFunction::BeginInvoke(func, -1, nullptr, nullptr);
    EXPECT_EQ("System.InvalidOperationException: negative window",
              Raised([&] { oe::GUI::WindowFunction::EndInvoke(func, result); }));
    mrt::WaitForAsyncCalls();
}
}
