#pragma once

namespace orvex::ui
{
class View;
}

// What the shell's overlay classes (web view, ads) need of the shell's
// frame driver and touch input, which answer once they exist: each is one
// function pointer with a stand-in that does nothing.
struct ShellSeams
{
    // OrvexSetPause: pauses (true) or resumes the engine, then syncs the
    // player preferences.
    void (*setEnginePaused)(bool paused);
    // SetPlayerPause: sets the player's pause state (0 running, 2 paused).
    void (*setPlayerPause)(int state);
    // The touch input's registry of views that receive touches by kind (ads: 1).
    void (*registerTouchView)(orvex::ui::View* view, int kind);
    void (*unregisterTouchView)(orvex::ui::View* view);
};

ShellSeams& GetShellSeams();
ShellSeams MakeDefaultShellSeams();
