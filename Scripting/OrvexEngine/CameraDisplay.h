#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/GeometryTypes.h"

// Cameras and displays as scripts see them: the camera's settings and
// conversions (internal calls on the engine's camera, class 20), the list of
// cameras, the three render events native code fires, and the shell's
// display list, which it rebuilds when displays come and go.
namespace OrvexEngine
{
struct RenderTexture;

enum class CameraClearFlags : int32_t
{
    Skybox = 1,
    Color = 2,
    SolidColor = 2,
    Depth = 3,
    Nothing = 4,
};

// A render target's buffer: the render texture's InstanceID and the
// native surface the shell fills in.
struct RenderBuffer
{
    int32_t m_RenderTextureInstanceID;
    void* m_BufferPtr;
    static const mrt::ClassDef kClassDef;
};

struct Camera : Behaviour
{
    // Camera.CameraCallback(Camera).
    struct CameraCallback : mrt::DelegateObject
    {
        static const mrt::ClassDef kClassDef;
    };
    // Set by scripts only; nothing here assigns them.
    struct Statics
    {
        CameraCallback* onPreCull;
        CameraCallback* onPreRender;
        CameraCallback* onPostRender;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    static float get_nearClipPlane(Camera* self);
    static void set_nearClipPlane(Camera* self, float value);
    static float get_farClipPlane(Camera* self);
    static void set_farClipPlane(Camera* self, float value);
    static void set_orthographicSize(Camera* self, float value);
    static void set_orthographic(Camera* self, bool value);
    static void set_aspect(Camera* self, float value);
    static int32_t get_cullingMask(Camera* self);
    static void set_cullingMask(Camera* self, int32_t value);
    static int32_t get_eventMask(Camera* self);
    static Rect get_rect(Camera* self);
    static void set_rect(Camera* self, Rect value);
    static Rect get_pixelRect(Camera* self);
    static RenderTexture* get_targetTexture(Camera* self);
    static void set_targetTexture(Camera* self, RenderTexture* value);
    static Matrix4x4 get_projectionMatrix(Camera* self);
    static void set_projectionMatrix(Camera* self, Matrix4x4 value);
    static CameraClearFlags get_clearFlags(Camera* self);
    static Vector3 WorldToScreenPoint(Camera* self, Vector3 position);
    static Ray ScreenPointToRay(Camera* self, Vector3 position);
    static Camera* get_main();
    static Camera* get_current();
    static int32_t get_allCamerasCount();
    // The on-screen cameras, then the off-screen ones, the rest null; the
    // count. Null: NullReferenceException; too short: ArgumentException.
    static int32_t GetAllCameras(mrt::Array* cameras);
    static void Render(Camera* self);
    // For the mouse events (engine image only).
    static GameObject* RaycastTry(Camera* self, Ray ray, float distance, int32_t layerMask);
    static GameObject* RaycastTry2D(Camera* self, Ray ray, float distance, int32_t layerMask);

    // Native code's calls, through the class's methods of these names.
    static void FireOnPreCull(Camera* cam);
    static void FireOnPreRender(Camera* cam);
    static void FireOnPostRender(Camera* cam);
};

struct Display : mrt::Object
{
    void* nativeDisplay;  // zero for the default display

    // Display.DisplaysUpdatedDelegate().
    struct DisplaysUpdatedDelegate : mrt::DelegateObject
    {
        static const mrt::ClassDef kClassDef;
    };
    struct Statics
    {
        mrt::Array* displays;
        Display* _mainDisplay;
        DisplaysUpdatedDelegate* onDisplaysUpdated;
    };
    static const mrt::ClassDef kClassDef;
    // Runs the class constructor first: one default display.
    static Statics& GetStatics();

    static Display* New(void* nativeDisplay = nullptr);
    static int32_t get_renderingWidth(Display* self);
    static int32_t get_renderingHeight(Display* self);
    static int32_t get_systemWidth(Display* self);
    static int32_t get_systemHeight(Display* self);
    static RenderBuffer get_colorBuffer(Display* self);
    static RenderBuffer get_depthBuffer(Display* self);
    static void Activate(Display* self) { Activate(self, 0, 0, 60); }
    static void Activate(Display* self, int32_t width, int32_t height, int32_t refreshRate);
    static void SetParams(Display* self, int32_t width, int32_t height, int32_t x, int32_t y);
    static void SetRenderingResolution(Display* self, int32_t w, int32_t h);
    // (x, y, display index); x and y truncated toward zero.
    static Vector3 RelativeMouseAt(Vector3 inputMouseCoordinates);
    static Display* get_main();
    static mrt::Array* get_displays();
    static void add_onDisplaysUpdated(DisplaysUpdatedDelegate* value);
    static void remove_onDisplaysUpdated(DisplaysUpdatedDelegate* value);

    // The shell's calls. A null array raises NullReferenceException, an
    // empty one IndexOutOfRangeException, both before anything changes.
    static void RecreateDisplayList(mrt::Array* nativeDisplay);
    static void FireDisplaysUpdated();
};
}
