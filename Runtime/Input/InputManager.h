#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Serialize/SerializeTraits.h"

// Key codes: 0 is no key; keys, mouse buttons (323 + button) and joystick
// buttons (330 + 20 * joystick row + button) run up to 569.
enum
{
    kKeyCodeCount = 570,
    kFirstMouseButtonKeyCode = 323,
    kMouseButtonCount = 7,
    kFirstJoystickButtonKeyCode = 330,
    kJoystickRowCount = 12,      // row 0: all joysticks together; rows 1-11: one joystick each
    kJoystickAxisCount = 20,
    kJoystickButtonsPerRow = 20,
};

// The code of a key name (exact, case-sensitive), 0 when the name has none;
// the name of a code, empty when it has none. 478 codes have names.
int KeyCodeForName(const std::string& name);
int KeyCodeForName(const char* name);  // null gives 0
std::string KeyNameForCode(int code);

// One bit per key code.
struct KeyStateSet
{
    uint32_t words[(kKeyCodeCount + 31) / 32] = {};

    bool Test(int code) const { return (words[code >> 5] >> (code & 31)) & 1u; }
    void Set(int code) { words[code >> 5] |= 1u << (code & 31); }
    void Clear(int code) { words[code >> 5] &= ~(1u << (code & 31)); }
    void ClearAll();
};

// One configured input axis. Bindings are key codes in memory and key names
// in serialized data.
class InputAxis
{
public:
    DECLARE_SERIALIZE(InputAxis)
    // The reference visitor has nothing to find in an axis.
    static constexpr bool kMightContainPPtr = false;

    enum Type { kKeyOrButton = 0, kMouseMovement = 1, kJoystickAxis = 2 };

    InputAxis() = default;
    virtual ~InputAxis() = default;

    // Advances value and rawValue by one frame of deltaTime seconds.
    virtual void Evaluate(const class InputManager& input, float deltaTime);

    std::string m_Name;
    std::string descriptiveName;
    std::string descriptiveNegativeName;
    int positiveButton = 0;
    int negativeButton = 0;
    int altPositiveButton = 0;
    int altNegativeButton = 0;
    int joyNum = 0;
    int type = 0;
    float value = 0.0f;
    float rawValue = 0.0f;
    int axis = 0;
    float gravity = 0.0f;
    float dead = 0.001f;
    float sensitivity = 0.1f;
    bool snap = false;
    bool invert = false;
};

// The engine's view of keys, mouse, joysticks and the configured axes; the
// platform layer writes into it, the player loop advances it once a frame and
// scripts query it through internal calls. Main thread only.
class InputManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(InputManager, GlobalGameManager, 13)
    DECLARE_OBJECT_SERIALIZE()
public:
    InputManager(MemLabelId label, ObjectCreationMode mode);

    void CheckConsistency() override { ClearAllInput(); }
    // The default axes again.
    void Reset() override;

    // Key code 1-569 went down or up; other codes are ignored.
    void ApplyKeyChange(int code, bool down);
    // Held now, or went down during this frame.
    bool GetKey(int code) const;
    bool GetKeyDown(int code) const;
    bool GetKeyUp(int code) const;

    // Row 0-11, axis 0-19; 0 (get) or ignored (set) outside the table.
    float GetJoystickAxisValue(int joystick, int axis) const;
    void SetJoystickAxisValue(int joystick, int axis, float value);

    // Once per frame before the script updates: merges the joystick rows into
    // row 0 and evaluates every axis with the frame's delta time. Allocates nothing.
    void UpdateAxes(float deltaTime);
    // Once per frame after rendering: this frame's key changes, mouse and
    // scroll motion and typed text.
    void ClearFrameInput();
    // Every axis value, key state and joystick value, and the motion; the
    // pointer position stays.
    void ClearAllInput();

    void CreateDefaultAxes();
    // The "Submit", "Submit" and "Cancel" axes.
    void AppendInterfaceAxes();

    std::vector<InputAxis>& GetAxes() { return m_Axes; }
    const std::vector<InputAxis>& GetAxes() const { return m_Axes; }

    const Vector2f& GetMouseDelta() const { return m_MouseDelta; }
    void SetMouseDelta(const Vector2f& delta) { m_MouseDelta = delta; }
    const Vector2f& GetScrollDelta() const { return m_ScrollDelta; }
    void SetScrollDelta(const Vector2f& delta) { m_ScrollDelta = delta; }
    const Vector2f& GetMousePosition() const { return m_MousePosition; }
    void SetMousePosition(const Vector2f& position) { m_MousePosition = position; }

    const std::string& GetTypedText() const { return m_TypedText; }
    void SetTypedText(const std::string& text) { m_TypedText = text; }
    const std::string& GetCompositionText() const { return m_CompositionText; }
    void SetCompositionText(const std::string& text) { m_CompositionText = text; }

    bool GetResetInputRequest() const { return m_ResetInputRequest; }
    void SetResetInputRequest(bool request) { m_ResetInputRequest = request; }
    // Set by a script's quit and by the player's shut-down request; stays set.
    bool GetQuitRequested() const { return m_QuitRequested; }
    void SetQuitRequested(bool requested) { m_QuitRequested = requested; }
    bool GetTouchesDriveMouse() const { return m_TouchesDriveMouse; }
    void SetTouchesDriveMouse(bool drive) { m_TouchesDriveMouse = drive; }
    // Set for one frame by what the GUI must see; every GUI repaint clears it.
    bool GetGUIFrameFlag() const { return m_GUIFrameFlag; }
    void SetGUIFrameFlag(bool flag) { m_GUIFrameFlag = flag; }

private:
    std::vector<InputAxis> m_Axes;
    KeyStateSet m_HeldKeys;
    KeyStateSet m_KeysDownThisFrame;
    KeyStateSet m_KeysUpThisFrame;
    Vector2f m_MouseDelta;
    Vector2f m_ScrollDelta;
    Vector2f m_MousePosition;
    float m_JoystickAxes[kJoystickRowCount][kJoystickAxisCount] = {};
    std::string m_TypedText;
    std::string m_CompositionText;
    bool m_ResetInputRequest = false;
    bool m_QuitRequested = false;
    bool m_TouchesDriveMouse = true;
    bool m_GUIFrameFlag = false;
};

// The manager context's entry 1; GetInputManagerPtr answers null when absent.
InputManager& GetInputManager();
InputManager* GetInputManagerPtr();

// Puts the real class in place of the placeholder of class 13; before the
// engine's classes register.
void RegisterInputManagerClass();
