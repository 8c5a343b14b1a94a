#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Classes/Orvex/DisplaySurface.h"

namespace orvex::ui
{
class Screen;
class View;
class Window;
struct Rect;
}
namespace orvex::foundation
{
struct Notification;
}

// One physical screen: its window, the view drawn into and the rendering
// surface through which the engine draws there. Main thread only.
class DisplayConnection
{
public:
    // init: switches the screen to its preferred mode, turns overscan
    // compensation off (2) and takes the screen size from the mode.
    explicit DisplayConnection(const std::shared_ptr<orvex::ui::Screen>& screen);
    // Destroys the surface (system, target, depth, the engine's records),
    // then lets go of view and window.
    ~DisplayConnection();
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    // The screen size becomes the view's scale times its layer's bounds, rounded.
    void CreateWithWindowAndView(const std::shared_ptr<orvex::ui::Window>& window,
                                 const std::shared_ptr<orvex::ui::View>& view);
    // External screens only (the main one is made with CreateWithWindowAndView).
    void CreateView(bool useForRendering, bool showRightAway = true);
    void ShouldShowWindow(bool show);
    // Makes the surface record for the selected interface, once.
    void InitRendering();
    void RecreateSurface(const RenderingSurfaceParams& params);
    // Prepares and presents the surface; then applies a requested rendering
    // resolution.
    void Present();
    // Applied at the next Present.
    void RequestRenderingResolution(double width, double height);

    const std::shared_ptr<orvex::ui::Screen>& GetScreen() const { return m_Screen; }
    const std::shared_ptr<orvex::ui::Window>& GetWindow() const { return m_Window; }
    const std::shared_ptr<orvex::ui::View>& GetView() const { return m_View; }
    double GetScreenWidth() const { return m_ScreenWidth; }
    double GetScreenHeight() const { return m_ScreenHeight; }
    OrvexDisplaySurfaceBase* GetSurface() const { return m_Surface; }
    // The record as its variant; the wrong one stops with an assertion.
    OrvexDisplaySurfaceGLES* GetSurfaceGLES() const;
    OrvexDisplaySurfaceMTL* GetSurfaceMTL() const;
    bool NeedsRecreateSurface() const { return m_NeedRecreateSurface; }
    double GetRequestedRenderingWidth() const { return m_RequestedWidth; }
    double GetRequestedRenderingHeight() const { return m_RequestedHeight; }

    // What the last RecreateSurface redid (tests and the benchmark).
    struct RecreateReport
    {
        bool systemSurface = false;
        bool colorSurface = false;
        bool depthBuffer = false;
        bool renderBuffers = false;
    };
    const RecreateReport& GetLastRecreate() const { return m_LastRecreate; }

private:
    void DestroySurface();

    std::shared_ptr<orvex::ui::Screen> m_Screen;
    std::shared_ptr<orvex::ui::Window> m_Window;
    std::shared_ptr<orvex::ui::View> m_View;
    double m_ScreenWidth = 0;
    double m_ScreenHeight = 0;
    bool m_NeedRecreateSurface = false;
    double m_RequestedWidth = -1;
    double m_RequestedHeight = -1;
    OrvexDisplaySurfaceBase* m_Surface = nullptr;
    RecreateReport m_LastRecreate;
};

// The connections of every screen, screen connection and disconnection, and
// frame start, frame end and present over all displays. One instance.
class DisplayManager
{
public:
    // Creating it twice is reported ("[DisplayManager Initialize] called
    // after creating handler").
    static void Initialize();
    // Made on first use.
    static DisplayManager& Instance();
    // Whether the instance exists.
    static bool Exists();
    // Destroys the instance with its connections (tests; the process keeps it).
    static void DestroyForTests();

    DisplayConnection* GetMainDisplay() const { return m_MainDisplay; }
    int GetDisplayCount() const { return static_cast<int>(m_Connections.size()); }
    bool DisplayAvailable(const orvex::ui::Screen* screen) const { return GetDisplay(screen) != nullptr; }
    DisplayConnection* GetDisplay(const orvex::ui::Screen* screen) const;
    // A key that is no screen is reported ("DisplayManager allows only
    // UIScreen as subscript") and answers null.
    DisplayConnection* ObjectForKeyedSubscript(const void* key) const;
    // Each connection with a surface, in connection order.
    void EnumerateDisplays(const std::function<void(DisplayConnection&)>& block) const;

    void StartFrameRendering();
    void EndFrameRendering();
    void Present();

    void ScreenDidConnect(const orvex::foundation::Notification& notification);
    void ScreenDidDisconnect(const orvex::foundation::Notification& notification);
    // OrvexRecreateDisplayList.
    void UpdateDisplayListInOrvex();

private:
    DisplayManager();
    ~DisplayManager();
    void RegisterScreen(const std::shared_ptr<orvex::ui::Screen>& screen);

    struct Entry
    {
        std::shared_ptr<orvex::ui::Screen> screen;
        std::unique_ptr<DisplayConnection> connection;
    };
    std::vector<Entry> m_Connections;
    DisplayConnection* m_MainDisplay = nullptr;
};

// The scripting side's display list: the connected screens' native pointers
// in the platform's order, handed to Display.RecreateDisplayList; the next
// frame fires Display.FireDisplaysUpdated once.
void OrvexRecreateDisplayList();

// What detaches the engine's cameras from a display's rendering records
// (the camera code installs it; none: no camera draws there).
void OrvexSetDisplayCameraDetacher(void (*detacher)(RenderSurfaceBase* color, RenderSurfaceBase* depth));

// Waits for the GPU (OpenGL ES), then detaches the cameras from the
// display's rendering records.
void OrvexDetachCamerasFromDisplay(OrvexDisplaySurfaceBase* surface);

// ---- how views meet the display code
// The layer of a view. By default the view gets one layer for its lifetime,
// of the class the selected interface uses, kept in step with the view's
// bounds and content scale; the engine view installs its own answer.
typedef std::shared_ptr<orvex::gfx::Layer> (*OrvexViewLayerProvider)(const std::shared_ptr<orvex::ui::View>& view);
void OrvexSetViewLayerProvider(OrvexViewLayerProvider provider);
std::shared_ptr<orvex::gfx::Layer> OrvexLayerOfView(const std::shared_ptr<orvex::ui::View>& view);
// The view an external display renders through (the engine's rendering
// view); a plain view unless set.
typedef std::shared_ptr<orvex::ui::View> (*OrvexRenderingViewFactory)(const orvex::ui::Rect& frame);
void OrvexSetRenderingViewFactory(OrvexRenderingViewFactory factory);

// ---- flat display API (the engine's side); screens are native pointers
int OrvexDisplayCount();
bool OrvexDisplayAvailable(const void* screen);
void OrvexGetDisplaySystemExtents(const void* screen, int* width, int* height);
void OrvexGetDisplayRenderingExtents(const void* screen, int* width, int* height);
void OrvexGetDisplayRenderingBuffers(const void* screen, RenderSurfaceBase** color, RenderSurfaceBase** depth);
void OrvexSetDisplayRenderingResolution(const void* screen, int width, int height);
// The main display's context (an orvex::gfx::EAGLContext).
void* OrvexGetMainScreenContextGLES();
void* OrvexGetContextEAGL();
void OrvexStartFrameRenderingAllDisplays();
void OrvexActivateDisplay(const void* screen, int width, int height, int refreshRate);
void OrvexSetDisplayParams(const void* screen, int a, int b, int c, int d);
// Writes 0 to both and answers display 0.
int OrvexRelativeMouseAt(int x, int y, int* displayX, int* displayY);
// Cameras get no per-display target from the shell: null.
RenderSurfaceBase* OrvexGetExtraDisplayRenderTarget();
// Only display 0 renders.
bool OrvexIsDisplayActiveForRendering(int displayIndex);
// Prints "Requesting Resolution: %ux%u\n" and asks the screen manager for it.
void OrvexRequestRenderingResolution(unsigned width, unsigned height);
