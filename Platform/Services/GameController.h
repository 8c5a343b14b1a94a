#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The game-controller stand-in: the framework bundle and its controller class,
// connected controllers with the extended or the standard gamepad profile and
// a pause handler. Tests connect fake controllers and press their elements.
// Main thread only.
namespace orvex::gc
{
struct ButtonInput
{
    float value = 0;
    bool pressed = false;
    void Set(float v)
    {
        value = v;
        pressed = v > 0;
    }
};

struct AxisInput
{
    float value = 0;
};

struct DirectionPad
{
    AxisInput xAxis;
    AxisInput yAxis;
    ButtonInput up;
    ButtonInput down;
    ButtonInput left;
    ButtonInput right;
};

struct Gamepad
{
    DirectionPad dpad;
    ButtonInput buttonA, buttonB, buttonX, buttonY;
    ButtonInput leftShoulder, rightShoulder;
};

struct ExtendedGamepad
{
    DirectionPad dpad;
    ButtonInput buttonA, buttonB, buttonX, buttonY;
    ButtonInput leftShoulder, rightShoulder;
    ButtonInput leftTrigger, rightTrigger;
    DirectionPad leftThumbstick, rightThumbstick;
};

class Controller
{
public:
    enum Profile
    {
        kStandard,
        kExtended,
    };
    explicit Controller(Profile profile);

    // Null when the controller lacks the profile; an extended controller also
    // offers the standard one.
    ExtendedGamepad* GetExtendedGamepad() { return m_Profile == kExtended ? &m_Extended : nullptr; }
    Gamepad* GetGamepad() { return &m_Gamepad; }

    typedef std::function<void(Controller*)> PauseHandler;
    const PauseHandler& GetControllerPausedHandler() const { return m_PauseHandler; }
    void SetControllerPausedHandler(PauseHandler handler) { m_PauseHandler = std::move(handler); }
    // The pause button: calls the handler when there is one.
    void PressPause();

private:
    Profile m_Profile;
    Gamepad m_Gamepad;
    ExtendedGamepad m_Extended;
    PauseHandler m_PauseHandler;
};

// The class "GCController": its list of connected controllers.
class ControllerClass
{
public:
    bool RespondsToControllers() const { return true; }
    const std::vector<std::shared_ptr<Controller>>& Controllers() const;
};

// A loaded framework bundle; null when the path names none present.
class Bundle
{
public:
    // The class of that name in the bundle, null when it has none.
    ControllerClass* ClassNamed(const std::string& name);
};
Bundle* LoadBundle(const std::string& path);

// ---- the device side, for tests
// Whether the framework is installed (true unless a test says otherwise).
void SetFrameworkPresent(bool present);
void ConnectController(const std::shared_ptr<Controller>& controller);
void DisconnectController(const Controller* controller);
void DisconnectAllControllers();
}
