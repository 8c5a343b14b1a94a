#pragma once
#include <cstddef>
#include <map>
#include <set>
#include <vector>

class Camera;
struct CameraStepData;

namespace UI
{
class Canvas;
class CanvasRenderer;

// The root canvases and, per canvas, the renderers with pending changes; its
// frame hooks keep root canvases sized and placed, raise the managed
// will-render event, hand world and camera canvases to the cameras and draw
// the overlays. One instance between the canvas class's initialisation and
// clean-up. Main thread.
class CanvasManager
{
public:
    void AddCanvas(Canvas& canvas);
    void RemoveCanvas(Canvas& canvas);
    void SortCanvases();
    const std::vector<Canvas*>& GetRootCanvases() const { return m_RootCanvases; }
    bool IsRootCanvas(const Canvas& canvas) const;

    // A null canvas is ignored.
    void AddDirtyRenderer(Canvas* canvas, CanvasRenderer& renderer);
    void RemoveDirtyRenderer(Canvas* canvas, CanvasRenderer& renderer);
    void UpdateDirtyRenderers(Canvas& canvas);
    size_t GetDirtyRendererCount(Canvas& canvas) const;

    // The frame hooks (player-loop slots 15-20) and the per-camera one.
    static void EmitWorldCanvases();
    static void EmitCameraCanvases();
    static void RenderOverlays();
    static void UpdateCanvasRectTransforms();
    static void PlaceCameraCanvases();
    static void SendWillRenderCanvases();
    static void EmitCanvasesForCamera(CameraStepData& step);

private:
    std::vector<Canvas*> m_RootCanvases;
    std::map<Canvas*, std::set<CanvasRenderer*>> m_DirtyRenderers;
};

// Null before the canvas class's initialisation and after its clean-up.
CanvasManager* GetCanvasManager();
void InitializeCanvasManager();
void CleanupCanvasManager();

// The canvas renderer, group and canvas in place of their placeholders, with
// their class callbacks; call before the engine registers its classes.
void RegisterUIModuleClasses();
}
