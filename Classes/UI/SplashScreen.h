#pragma once
#include <memory>
#include <string>

#include "Classes/UI/OrvexViewControllers.h"
#include "Platform/Services/Image.h"

// The launch image (or the launch-screen interface file) shown from launch
// until the engine has loaded its first scene, laid out for the orientation,
// with an optional activity indicator. The application controller makes both
// when it creates the interface and removes them when it shows the game.
// Main thread only.

// What picks the launch image: the device, its screen and system, and the
// orientations the property list allows.
struct SplashEnvironment
{
    int idiom = 0;  // 0 phone
    double screenWidth = 320, screenHeight = 480;  // main screen bounds, points
    double scale = 1;
    bool version7 = true, version8 = true;
    bool portraitAllowed = false, upsideDownAllowed = false;
    bool landscapeRightAllowed = false, landscapeLeftAllowed = false;
    std::string launchStoryboardName;

    // From the main screen, the device and the main bundle's property list.
    static SplashEnvironment Current();
};

// The flags the splash screen settles on when it is made.
struct SplashFlags
{
    bool portrait, upsideDown, landscapeRight, landscapeLeft;
    bool orientationImages;
    bool launchScreenFile;
    bool landscapeOnlyFile;
};
// Steps 1 to 4 of making the splash screen: the allowed orientations, as
// adjusted for a screen without orientation images and for the launch file.
SplashFlags ComputeSplashFlags(const SplashEnvironment& environment);
// The bundle name (without ".png") of the launch image for an orientation code.
std::string LaunchImageName(const SplashEnvironment& environment, const SplashFlags& flags, int orientation);

class SplashScreen : public orvex::ui::ImageView
{
public:
    explicit SplashScreen(const orvex::ui::Rect& frame) : orvex::ui::ImageView(frame) {}

    void UpdateOrientation(int orientation);
    void LayoutSubviews() override;
    void FreeSubviews();
    static SplashScreen* Instance();

    const std::shared_ptr<orvex::ui::ImageView>& GetImageView() const { return m_ImageView; }
    const std::shared_ptr<orvex::ui::View>& GetXibView() const { return m_XibView; }

private:
    std::shared_ptr<orvex::ui::ImageView> m_ImageView;
    std::shared_ptr<orvex::ui::View> m_XibView;
};

class SplashScreenController : public OrvexViewControllerBase
{
public:
    void Create(const std::shared_ptr<orvex::ui::Window>& window, const SplashEnvironment& environment);
    // Portrait, or landscape left for a landscape-only launch file: the
    // orientation the splash is turned to without orientation images.
    int FixedOrientation() const { return m_Flags.landscapeOnlyFile ? 3 : 1; }
    uint32_t SupportedInterfaceOrientations() override;

    void WillRotateToInterfaceOrientation(int orientation, double duration) override;
    void DidRotateFromInterfaceOrientation(int orientation) override;
    void ViewWillTransitionToSize(const orvex::ui::Size& size, orvex::ui::TransitionCoordinator* coordinator) override;

    static SplashScreenController* Instance();
    const SplashEnvironment& GetEnvironment() const { return m_Environment; }
    const SplashFlags& GetFlags() const { return m_Flags; }

private:
    SplashEnvironment m_Environment;
    SplashFlags m_Flags = {};
};

class ActivityIndicator : public orvex::ui::ActivityIndicatorView
{
public:
    explicit ActivityIndicator(int style) : orvex::ui::ActivityIndicatorView(style) {}
    void Show(const std::shared_ptr<orvex::ui::View>& parent);
    void LayoutSubviews() override;
    static ActivityIndicator* Instance();

private:
    std::weak_ptr<orvex::ui::View> _parent;
};

void ShowSplashScreen(const std::shared_ptr<orvex::ui::Window>& window);
void ShowSplashScreen(const std::shared_ptr<orvex::ui::Window>& window, const SplashEnvironment& environment);
void HideSplashScreen();
// Styles below 0 show no indicator.
void ShowActivityIndicator(const std::shared_ptr<orvex::ui::View>& parent, int style);
void HideActivityIndicator();
