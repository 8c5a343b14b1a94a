/*
 * Drives the keyboard delegate the way the system would: a test hands over parameters, calls
 * KeyboardShow and posts keyboard frames as notifications, then looks at the toolbar, the focus,
 * the text and the covered area. The delegate is a single shared instance, made by the fixture's
 * SetUp and released by its TearDown, so the tests do not see each other's state. Parameters come
 * before the show, and the editor gets its place from the frame notification that follows.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Classes/Orvex/TouchInput.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/UI/Keyboard.h"
#include "Platform/Services/TextInput.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "tests/Classes/UI/ShellLaunchState.h"

using namespace orvex;

namespace
{
// A 320 x 480 point engine view in a window of the same size; the keyboard's
// frames are posted in window coordinates. Assertions throw.
class Keyboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Read before a test can change it, since the height is process-wide and TearDown puts
        // this value back.
        statusBarHeight = ui::StatusBarHeight();
        // Failed assertions become exceptions, which lets the tests for a second instance use
        // EXPECT_THROW.
        ui::SetAssertionHandler(&ui::ThrowingAssertionHandler);
        ui::application::SetStatusBarHidden(false);
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        engineView = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 480});
        window->AddSubview(engineView);
        SetTouchEngineView(engineView);
        KeyboardDelegate::Initialize();
        keyboard = KeyboardDelegate::Instance();
    }
    // Each test starts from a keyboard made as at launch.
    void TearDown() override
    {
        // The instance is released while the engine view is still set; the globals it works with
        // are reset after it.
        KeyboardDelegate::Release();
        SetKeyboardInputHidden(false);
        SetTouchEngineView(nullptr);
        ui::SetAssertionHandler(nullptr);
        ui::SetStatusBarHeight(statusBarHeight);
    }
    // The kind comes back as the text field's keyboard type, and "Name" as its placeholder.
    static KeyboardParams Params(const char* text, bool multiline, int64_t kind = 0)
    {
        return KeyboardParams{text, "Name", kind, 1, 0, multiline, false};
    }
    static void Post(const char* name, const ui::Rect& frame)
    {
        foundation::NotificationCenter::Default().Post(name, nullptr, ui::KeyboardUserInfo(frame));
    }
    // The system keyboard comes up: 216 points high at the bottom.
    void Open(const char* text, bool multiline)
    {
        keyboard->SetKeyboardParams(Params(text, multiline));
        KeyboardShow();
        Post(ui::kKeyboardDidShowNotification, kKeyboardFrame);
    }

    // The keyboard ends at the bottom of the view: 264 + 216 = 480.
    const ui::Rect kKeyboardFrame{0, 264, 320, 216};
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::View> engineView;
    KeyboardDelegate* keyboard = nullptr;
    double statusBarHeight = 0;
    // As a member it is destroyed after TearDown, so the system version flags a test changes are
    // put back even when an assertion ends that test early.
    test::ShellLaunchState launchState;
};

TEST_F(Keyboard, OneInstanceAndTheFlatEntries)
{
    // The inner catch checks the message and throws again, because EXPECT_THROW passes only if the
    // exception leaves the block.
    EXPECT_THROW(
        {
            try
            {
                KeyboardDelegate::Initialize();
            }
            catch (const ui::AssertionFailure& failure)
            {
                EXPECT_EQ("[KeyboardDelegate Initialize] called after creating keyboard", failure.text);
                throw;
            }
        },
        ui::AssertionFailure);
    // The refused second call leaves the first instance in place.
    EXPECT_EQ(keyboard, KeyboardDelegate::Instance());
    EXPECT_THROW(KeyboardDelegate second, ui::AssertionFailure);
    // The toolbar's touches never reach the engine.
    EXPECT_EQ(0, GetTouchViewMode(keyboard->GetToolbar().get()));
}

TEST_F(Keyboard, ReleaseTakesTheEditorDownAndTheNextLaunchMakesANewOne)
{
    Open("text", false);
    // Holding the toolbar keeps it alive past Release, so that its missing superview can still be
    // checked.
    const std::shared_ptr<ui::Toolbar> toolbar = keyboard->GetToolbar();
    ASSERT_EQ(engineView, toolbar->GetSuperview());
    KeyboardDelegate::Release();
    EXPECT_EQ(nullptr, KeyboardDelegate::ExistingInstance());
    EXPECT_EQ(nullptr, toolbar->GetSuperview());
    EXPECT_EQ(nullptr, ui::FirstResponder());
    // The flat entries do nothing without an instance; a keyboard notification
    // reaches no one.
    KeyboardShow();
    KeyboardHide();
    Post(ui::kKeyboardDidShowNotification, kKeyboardFrame);
    EXPECT_EQ(nullptr, KeyboardDelegate::ExistingInstance());
    EXPECT_NO_THROW(KeyboardDelegate::Initialize());
    // The fixture's pointer went stale with Release and has to be fetched again before it is used.
    keyboard = KeyboardDelegate::ExistingInstance();
    ASSERT_NE(nullptr, keyboard);
    EXPECT_FALSE(keyboard->Active());
    EXPECT_EQ("", keyboard->GetText());
}

TEST_F(Keyboard, OneLineEditorSitsAboveTheKeyboardBelowTheStatusBarOffset)
{
    ui::SetStatusBarHeight(20);
    Open("hello", false);
    EXPECT_TRUE(keyboard->Active());
    EXPECT_FALSE(keyboard->Done());
    EXPECT_EQ(keyboard->GetTextField().get(), ui::FirstResponder());
    EXPECT_EQ(engineView, keyboard->GetToolbar()->GetSuperview());
    EXPECT_EQ("Name", keyboard->GetTextField()->GetPlaceholder());
    // A one-line editor has three toolbar items, the last being Cancel at index 2; the multi-line
    // editor has two.
    EXPECT_EQ(3u, keyboard->GetToolbar()->GetItems().size());
    EXPECT_EQ(keyboard->GetToolbar(), keyboard->GetTextView()->GetInputAccessoryView());

    const ui::Rect bar = keyboard->GetToolbar()->GetFrame();
    EXPECT_FALSE(keyboard->GetToolbar()->IsHidden());
    // The 68 points are the toolbar's 48 and the status bar's 20, so the bar runs from 196 to 244.
    EXPECT_DOUBLE_EQ(264 - 68, bar.y);               // top edge 68 points above the keyboard
    EXPECT_DOUBLE_EQ(264 - 20, bar.y + bar.height);  // bottom edge 20 points above it
    EXPECT_DOUBLE_EQ(320, bar.width);
    EXPECT_DOUBLE_EQ(320 - 154, keyboard->GetTextField()->GetFrame().width);
    EXPECT_DOUBLE_EQ(30, keyboard->GetTextField()->GetFrame().height);
    EXPECT_EQ(0, keyboard->GetTextField()->GetReturnKeyType());

    // The area covers the keyboard and the visible editor.
    const ui::Rect area = keyboard->QueryArea();
    EXPECT_DOUBLE_EQ(196, area.y);
    // 480 - 196 = 284 is the keyboard's 216 and the 68 above it, so the 20 point gap under the
    // toolbar counts as covered too.
    EXPECT_DOUBLE_EQ(480 - 196, area.height);

    // A hidden status bar puts the toolbar right on the keyboard.
    ui::application::SetStatusBarHidden(true);
    // The same frame is posted again to have the toolbar laid out anew with the status bar hidden;
    // its top is now 264 - 48 = 216.
    Post(ui::kKeyboardDidChangeFrameNotification, kKeyboardFrame);
    EXPECT_DOUBLE_EQ(264 - 48, keyboard->GetToolbar()->GetFrame().y);
    ui::application::SetStatusBarHidden(false);

    keyboard->GetTextField()->Type(" world");
    // Return accepts the text: it ends the request, gives up the focus and takes the toolbar out
    // of the view.
    EXPECT_TRUE(keyboard->GetTextField()->PressReturn());
    EXPECT_TRUE(keyboard->Done());
    EXPECT_FALSE(keyboard->Canceled());
    EXPECT_EQ("hello world", keyboard->GetText());
    EXPECT_EQ(nullptr, ui::FirstResponder());
    EXPECT_EQ(nullptr, keyboard->GetToolbar()->GetSuperview());
}

TEST_F(Keyboard, CancelAfterTypingAnswersTheInitialText)
{
    Open("start", false);
    // The field now holds "started"; Cancel must drop the two typed letters and answer the text
    // the request began with.
    keyboard->GetTextField()->Type("ed");
    keyboard->GetToolbar()->GetItems()[2]->Tap();  // Cancel
    EXPECT_TRUE(keyboard->Canceled());
    EXPECT_TRUE(keyboard->Done());
    EXPECT_EQ("start", keyboard->GetText());

    // A new request clears both; null texts count as empty.
    keyboard->SetKeyboardParams(KeyboardParams{nullptr, nullptr, 0, 0, 0, false, false});
    EXPECT_FALSE(keyboard->Canceled());
    EXPECT_FALSE(keyboard->Done());
    EXPECT_EQ("", keyboard->GetText());
    EXPECT_EQ("", keyboard->GetTextField()->GetPlaceholder());
}

TEST_F(Keyboard, SystemHideClearsTheArea)
{
    Open("", false);
    // Checked first, so that the zero below is known to come from the moved frame.
    ASSERT_NE(0.0, keyboard->QueryArea().height);
    // The keyboard's frame moves below the engine view.
    Post(ui::kKeyboardDidChangeFrameNotification, ui::Rect{0, 480, 320, 216});
    EXPECT_DOUBLE_EQ(0.0, keyboard->QueryArea().height);
    EXPECT_TRUE(keyboard->GetToolbar()->IsHidden());
    // The toolbar never holds the focus itself.
    EXPECT_FALSE(keyboard->Active());

    Open("", true);
    // The frame posted here still lies on the screen, so it is the hide notification itself that
    // clears the area.
    Post(ui::kKeyboardWillHideNotification, kKeyboardFrame);
    EXPECT_DOUBLE_EQ(0.0, keyboard->QueryArea().width);
    // The text view still has the focus: the keyboard stays active.
    EXPECT_TRUE(keyboard->Active());
}

TEST_F(Keyboard, ParametersWhileActiveHideFirst)
{
    Open("one", true);
    EXPECT_EQ(keyboard->GetTextView().get(), keyboard->GetEditView());
    EXPECT_EQ(2u, keyboard->GetToolbar()->GetItems().size());
    EXPECT_EQ(engineView, keyboard->GetTextView()->GetSuperview());
    keyboard->SetKeyboardParams(Params("two", false, 4));
    // The multi-line editor was taken down before the new request.
    EXPECT_EQ(nullptr, keyboard->GetTextView()->GetSuperview());
    // Hiding the old editor must not leave the new request marked as done; that mark comes with
    // the hide below.
    EXPECT_FALSE(keyboard->Done());
    EXPECT_EQ(4, keyboard->GetTextField()->GetKeyboardType());
    EXPECT_EQ("two", keyboard->GetText());
    KeyboardShow();
    KeyboardHide();
    EXPECT_TRUE(keyboard->Done());
}

TEST_F(Keyboard, HiddenInputOnlyForTextKeyboards)
{
    // Set before the parameters and the show, so both requests below are made with the input
    // hidden.
    SetKeyboardInputHidden(true);
    keyboard->SetKeyboardParams(Params("", false, 4));  // number pad keeps its editor
    KeyboardShow();
    Post(ui::kKeyboardDidShowNotification, kKeyboardFrame);
    EXPECT_FALSE(keyboard->GetToolbar()->IsHidden());
    keyboard->SetKeyboardParams(Params("", false, 3));  // URL
    KeyboardShow();
    Post(ui::kKeyboardDidShowNotification, kKeyboardFrame);
    EXPECT_TRUE(keyboard->GetToolbar()->IsHidden());
    EXPECT_EQ(9, keyboard->GetTextField()->GetReturnKeyType());
    // Only the keyboard counts then.
    EXPECT_DOUBLE_EQ(216, keyboard->QueryArea().height);
    SetKeyboardInputHidden(false);
}

TEST_F(Keyboard, RotationHidesAndRestoresAnActiveKeyboard)
{
    Open("abc", false);
    KeyboardDelegate::StartReorientation();
    EXPECT_EQ(nullptr, keyboard->GetToolbar()->GetSuperview());
    EXPECT_EQ(nullptr, ui::FirstResponder());
    // Finish brings back what Start took down: the toolbar in the view and the focus in the text
    // field.
    KeyboardDelegate::FinishReorientation();
    EXPECT_EQ(engineView, keyboard->GetToolbar()->GetSuperview());
    EXPECT_EQ(keyboard->GetTextField().get(), ui::FirstResponder());
    // Hidden until the system keyboard is back.
    EXPECT_TRUE(keyboard->GetToolbar()->IsHidden());
    // A second finish without a start does nothing.
    keyboard->Hide();
    KeyboardDelegate::FinishReorientation();
    EXPECT_EQ(nullptr, keyboard->GetToolbar()->GetSuperview());
}

TEST_F(Keyboard, SetTextOnSystemSevenReplacesTheWholeDocument)
{
    // Together the two flags stand for system 7: at least 7 but below 8. The request is
    // multi-line, so SetText goes to the text view.
    _ios70orNewer = true;
    _ios80orNewer = false;
    Open("old", true);
    keyboard->SetText("new");
    EXPECT_EQ("new", keyboard->GetText());
    _ios80orNewer = true;
}
}

namespace
{
// The density lambda below captures nothing, so the value it answers has to come from a global.
float g_TestDPI = 0;

TEST_F(Keyboard, MultiLineEditorHeightFollowsTheScreenDensity)
{
    ShellDeviceServices services = {};
    services.screenDPI = [] { return g_TestDPI; };
    SetShellDeviceServices(&services);
    struct Case
    {
        float dpi;
        double height;
    };
    // A density of 326 gives the lower editor of 75 points, while 163 and 300 both give 100. The
    // top edge stays at 264 - 48 = 216 for all three.
    for (const Case& c : {Case{326, 75}, Case{163, 100}, Case{300, 100}})
    {
        g_TestDPI = c.dpi;
        Open("", true);
        const ui::Rect frame = keyboard->GetTextView()->GetFrame();
        EXPECT_DOUBLE_EQ(c.height, frame.height) << c.dpi;
        EXPECT_DOUBLE_EQ(264 - 48, frame.y) << c.dpi;
        EXPECT_DOUBLE_EQ(320, frame.width) << c.dpi;
        EXPECT_FALSE(keyboard->GetTextView()->IsHidden());
        // Taken down after each case, so that the next Open starts from an inactive keyboard at
        // its own density.
        keyboard->Hide();
    }
    // The services struct is a local of this test, so its address is withdrawn before it goes out
    // of scope.
    SetShellDeviceServices(nullptr);
}
}
