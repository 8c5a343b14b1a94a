#pragma once
#include <memory>
#include <string>
#include <vector>

// The screens stand-in: the built-in main screen, whose size in points,
// scale and user-interface idiom come from the device settings
// (Device.h), and external screens that tests connect and disconnect. Each
// connection and disconnection is posted on the default notification centre
// with the screen as object. Screens are shared objects; the list holds them.
// Main thread only.
namespace orvex::ui
{
struct ScreenMode
{
    double width = 0;  // pixels
    double height = 0;
};

class Screen
{
public:
    Screen(double widthPoints, double heightPoints, double scale, double nativeScale = 0);

    // Bounds in points (origin 0, 0).
    double GetBoundsWidth() const { return m_Width; }
    double GetBoundsHeight() const { return m_Height; }
    double GetScale() const { return m_Scale; }
    // Whether the screen answers nativeScale, and its value.
    bool HasNativeScale() const { return m_NativeScale > 0; }
    double GetNativeScale() const { return m_NativeScale > 0 ? m_NativeScale : m_Scale; }

    const ScreenMode& GetPreferredMode() const { return m_PreferredMode; }
    const ScreenMode& GetCurrentMode() const { return m_CurrentMode; }
    void SetCurrentMode(const ScreenMode& mode) { m_CurrentMode = mode; }
    // The platform's overscan compensation value (0 scale, 1 inset bounds, 2 none...).
    int GetOverscanCompensation() const { return m_Overscan; }
    void SetOverscanCompensation(int value) { m_Overscan = value; }

    // The main screen, made from the device settings on first use.
    static const std::shared_ptr<Screen>& Main();
    // The main screen, then the connected external screens in connection order.
    static std::vector<std::shared_ptr<Screen>> Screens();

    // ---- tests
    // Connects an external screen and posts kScreenDidConnectNotification.
    static std::shared_ptr<Screen> Connect(double widthPoints, double heightPoints, double scale);
    // Disconnects it and posts kScreenDidDisconnectNotification; false when
    // it was not connected (the main screen never is disconnected).
    static bool Disconnect(const std::shared_ptr<Screen>& screen);
    // Forgets the external screens and makes the main screen again from the
    // device settings on next use (no notification).
    static void ResetForTests();

private:
    double m_Width;
    double m_Height;
    double m_Scale;
    double m_NativeScale;
    ScreenMode m_PreferredMode;
    ScreenMode m_CurrentMode;
    int m_Overscan = 0;
};

extern const char* const kScreenDidConnectNotification;
extern const char* const kScreenDidDisconnectNotification;
}
