#pragma once
#include <cstdint>
#include <memory>

#include "Platform/Services/UIKit.h"

namespace orvex::ui
{
class TouchSet;
class TouchEvent;
}

// The view the engine draws into. Its layer kind follows the rendering
// interface chosen at start-up (InitializeForAPI, before any view is made).
class OrvexRenderingView : public orvex::ui::View
{
public:
    using orvex::ui::View::View;
    // 2 and 3: an OpenGL ES layer; 4: a Metal layer; others: none.
    static void InitializeForAPI(int api);
    // The layer kind views of this class get: "CAEAGLLayer", "CAMetalLayer"
    // or "" (nil).
    static const char* LayerClass();
};

// Views that lay themselves out when the engine view does.
class OrvexViewLayoutListener
{
public:
    virtual void OnOrvexUpdateViewLayout() = 0;

protected:
    ~OrvexViewLayoutListener() = default;
};

// The engine's full-screen view: its surface size in points, its content
// orientation, and the recreation of the main display's surface when the
// bounds changed.
class OrvexView : public OrvexRenderingView
{
public:
    explicit OrvexView(const orvex::ui::Rect& frame, double scale = 1.0);
    // The main screen's bounds and native scale.
    static std::shared_ptr<OrvexView> InitFromMainScreen();

    void OnUpdateSurfaceSize(const orvex::ui::Size& size);
    void LayoutSubviews() override;
    void WillRotateToOrientation(int to, int from);
    void DidRotate();
    void RecreateGLESSurfaceIfNeeded();
    void RecreateGLESSurface();
    // The four touch handlers hand the changed touches to the touch input.
    void TouchesBegan(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event) override;
    void TouchesMoved(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event) override;
    void TouchesEnded(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event) override;
    void TouchesCancelled(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event) override;

    // The main display's last presented frame (with its layer's capture on),
    // as the compositor shows the engine view; null before one.
    std::shared_ptr<const orvex::ui::Image> GetLayerContents() const override;

    int GetContentOrientation() const { return _curOrientation; }
    const orvex::ui::Size& GetSurfaceSize() const { return _surfaceSize; }
    bool NeedsRecreateView() const { return _recreateView; }
    // Recreations done (tests).
    int GetRecreateCount() const { return m_RecreateCount; }

private:
    void InitImpl(const orvex::ui::Rect& frame, double scale);

    orvex::ui::Size _surfaceSize;
    int _curOrientation = 0;
    bool _recreateView = false;
    int m_RecreateCount = 0;
    mutable int m_FramePresent = -1;
    mutable std::shared_ptr<const orvex::ui::Image> m_Frame;
};

// Whether the present callback presents: off while the shell runs a frame
// only to fill a new surface.
bool IsOrvexPresentSuppressed();
// A frame now unless paused, with presentation suppressed (surface recreation
// and the first showing of the game interface).
void OrvexRunFrameWithoutPresent();
