#pragma once

// What the shell's overlay classes (ads) need of shell parts that are not
// built yet: each is one function pointer with a stand-in that does nothing;
// the part that answers it puts its function in place, and tests may
// replace it.
struct ShellSeams
{
    // OrvexSetPause of the frame driver: pauses (true) or resumes the engine,
    // then syncs the player preferences. Filled by the phone shell's frame
    // driver.
    void (*setEnginePaused)(bool paused);
};

ShellSeams& GetShellSeams();
