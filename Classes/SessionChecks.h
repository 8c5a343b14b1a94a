#pragma once
#include <cstddef>
#include <string>

namespace orvex::ui
{
class Image;
}

// What the player's demo sessions check beyond their own steps (linked into
// the player program only, beside PlayerDemo.cpp): the engine's log at the
// error and warning levels, so that a step during which the engine said
// something went wrong (a shader that does not compile, a component that
// could not be read, a failed download) fails with what it said; and what
// the engine view's picture shows of the demo app's camera view.
namespace session_checks
{
// From now on every entry the engine logs at the error or warning levels
// (errors, exceptions, script errors and asserts, warnings) is kept as what
// a failure says: the engine logged "<its first line>"; so is every error
// the tracking kit logs (the kit logged "<its text>"), and each file the
// guarded file road refused (Platform/RegularFiles.h): refused <path>:
// <reason>. Any thread logs; the first call installs the watch, later ones
// do nothing.
void WatchEngineLog();
// How many were kept so far, and the text of one (any thread).
size_t TroubleCount();
std::string Trouble(size_t index);

// Whether the engine view's picture (RGBA, top row first) shows the demo
// camera's image behind the scene: grey (the demo camera's frames are) and
// not one flat colour over the regions at its four corners, where the model
// does not reach (a missing camera image leaves the clear colour there, a
// broken background shader its error colour).
bool ShowsCameraImage(const orvex::ui::Image& picture);
// Whether the model (the only coloured pixels over the grey camera image)
// shows within a fifth of the picture's width of the pixel (x, y).
bool ShowsModelNear(const orvex::ui::Image& picture, double x, double y);
}
