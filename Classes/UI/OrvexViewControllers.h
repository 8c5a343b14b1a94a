#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Services/UIKit.h"

// The engine view's controllers: one that rotates with the device as the
// screen manager allows, and four locked to one orientation each. They post
// the appearance notifications and hand rotations to the application
// controller.
class OrvexViewControllerBase : public orvex::ui::ViewController
{
public:
    OrvexViewControllerBase();
    bool ShouldAutorotate() override { return true; }
    // "UIStatusBarHidden" of the property list (YES when absent), read once.
    bool PrefersStatusBarHidden() override;
    // 1 for the black status-bar styles, else 0; read once.
    int PreferredStatusBarStyle() override;
    void ViewWillAppear(bool animated) override;
    void ViewDidAppear(bool animated) override;
    void ViewWillDisappear(bool animated) override;
    void ViewDidDisappear(bool animated) override;
    void WillRotateToInterfaceOrientation(int orientation, double duration) override;
    void DidRotateFromInterfaceOrientation(int orientation) override;
    void ViewWillTransitionToSize(const orvex::ui::Size& size, orvex::ui::TransitionCoordinator* coordinator) override;

    // Which rotation calls this system uses (platform 8 and later: the size
    // transition), decided when the first controller is made.
    static bool UsesTransitionHandling();
    // Forgets the cached property-list values (tests).
    static void ResetCachedInfoForTests();
};

class OrvexDefaultViewController : public OrvexViewControllerBase
{
public:
    uint32_t SupportedInterfaceOrientations() override;
    // The status bar's orientation when the engine allows it, else the first
    // allowed one: the interface never stands in an orientation it refuses.
    int GetInterfaceOrientation() const override;
};

class OrvexPortraitOnlyViewController : public OrvexViewControllerBase
{
public:
    uint32_t SupportedInterfaceOrientations() override { return 2; }
    int GetInterfaceOrientation() const override { return 1; }
    void ViewWillAppear(bool animated) override;
};

class OrvexPortraitUpsideDownOnlyViewController : public OrvexViewControllerBase
{
public:
    uint32_t SupportedInterfaceOrientations() override { return 4; }
    int GetInterfaceOrientation() const override { return 2; }
    void ViewWillAppear(bool animated) override;
};

class OrvexLandscapeLeftOnlyViewController : public OrvexViewControllerBase
{
public:
    uint32_t SupportedInterfaceOrientations() override { return 16; }
    int GetInterfaceOrientation() const override { return 4; }
    void ViewWillAppear(bool animated) override;
};

class OrvexLandscapeRightOnlyViewController : public OrvexViewControllerBase
{
public:
    uint32_t SupportedInterfaceOrientations() override { return 8; }
    int GetInterfaceOrientation() const override { return 3; }
    void ViewWillAppear(bool animated) override;
};

// The view-controller notifications, with the root view controller as object.
extern const char* const kOrvexViewWillAppear;
extern const char* const kOrvexViewDidAppear;
extern const char* const kOrvexViewWillDisappear;
extern const char* const kOrvexViewDidDisappear;
extern const char* const kOrvexInterfaceWillChangeOrientation;
extern const char* const kOrvexInterfaceDidChangeOrientation;

// An object that hears those notifications: it says which it implements;
// destroyed, it stops hearing them.
class ViewControllerListener
{
public:
    enum Operation : uint32_t
    {
        kViewDidDisappear = 1u << 0,
        kViewWillDisappear = 1u << 1,
        kViewDidAppear = 1u << 2,
        kViewWillAppear = 1u << 3,
        kInterfaceWillChangeOrientation = 1u << 4,
        kInterfaceDidChangeOrientation = 1u << 5,
    };
    ViewControllerListener() = default;
    ViewControllerListener(const ViewControllerListener&) = delete;
    ViewControllerListener& operator=(const ViewControllerListener&) = delete;
    virtual ~ViewControllerListener();
    virtual uint32_t ImplementedOperations() const { return 0; }

    virtual void ViewDidDisappear(const orvex::foundation::Notification& notification) {}
    virtual void ViewWillDisappear(const orvex::foundation::Notification& notification) {}
    virtual void ViewDidAppear(const orvex::foundation::Notification& notification) {}
    virtual void ViewWillAppear(const orvex::foundation::Notification& notification) {}
    virtual void InterfaceWillChangeOrientation(const orvex::foundation::Notification& notification) {}
    virtual void InterfaceDidChangeOrientation(const orvex::foundation::Notification& notification) {}
};
void OrvexRegisterViewControllerListener(ViewControllerListener* listener);
void OrvexUnregisterViewControllerListener(ViewControllerListener* listener);
