#pragma once
#include <cstdint>

#include "Classes/Orvex/RenderingShell.h"

class RenderSurfaceBase;
struct OrvexDisplaySurfaceBase;

// The flat entry points through which the shell drives the engine and the
// engine calls back into the shell. Main thread only.

// The rendering interface codes, the frame statistics record, the present
// hook and the main display's rendering start are in RenderingShell.h.

// ---- called by the shell
void OrvexParseCommandLine(int argc, char** argv);
// Exits with status 1 on failure ("   engine intialization failed").
void OrvexInitEngine(const char* appPath);
// Exits with status 1 on failure (device or engine graphics).
void OrvexStartGraphics();
void OrvexLoadFirstScene();
void OrvexPlayerLoop();
// One player loop; a quit the scripts asked for ends the process with 0.
void OrvexRunPlayerLoop(bool batchMode);
void OrvexQuit();
void OrvexSetPlayerFocus(bool focused);
void OrvexSetPause(bool paused);
bool OrvexIsPaused();
void OrvexWillPause();
void OrvexWillResume();
void OrvexFinishFullscreenMovie();
void OrvexUpdateInput();
void OrvexShowPendingKeyboard();
// One frame: input, frame start on the rendering buffers, player loop,
// frame end.
void OrvexPerformFrame();

// ---- called by the engine
// The Metal device the interface choice found (none on this machine) and
// whether its framework stays loaded.
namespace orvex::metal
{
class Device;
}
orvex::metal::Device* OrvexGetMetalDevice();
bool OrvexIsMetalFrameworkLoaded();
// Sends CallbackGfxInited, respectively CallbackPresent, to the application
// controller; the latter is the present callback the controller installs.
void OrvexNotifyGfxInited();
void OrvexPresentToAppController(const OrvexFrameStats* stats);
// The main display's surface record and its buffers; null before the
// controller made its display or before graphics.
OrvexDisplaySurfaceBase* OrvexMainDisplaySurface();
RenderSurfaceBase* OrvexMainDisplaySystemColorBuffer();
RenderSurfaceBase* OrvexMainDisplaySystemDepthBuffer();
RenderSurfaceBase* OrvexMainDisplayRenderingColorBuffer();
RenderSurfaceBase* OrvexMainDisplayRenderingDepthBuffer();

// The display-link interval for the engine's target frame rate (0 or less
// means 30, above 60 means 60), and for a frame-rate change (1 or less: 1).
int OrvexDisplayLinkIntervalForTargetFrameRate(int targetFrameRate);
int OrvexDisplayLinkIntervalForFramerateChange(int rate);
// What OrvexInitEngine and OrvexStartGraphics do on failure: print the text
// as "   %s\n" and end the process with status 1. Tests replace the ending.
typedef void (*OrvexExitHandler)(int status);
void SetOrvexExitHandlerForTests(OrvexExitHandler handler);
void OrvexExitProcess(int status);
