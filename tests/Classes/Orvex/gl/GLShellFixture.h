#pragma once
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/Orvex/DisplayManager.h"

namespace orvex::ui
{
class View;
class Window;
}

namespace orvex::test
{
// The process's OpenGL ES 3 shell: the interface choice, the device with the
// shell's hooks, the display manager with the main display on a 320 x 568
// point view at scale 2. Made once; every test puts back what it changes.
void StartGLShell();
DisplayConnection& MainDisplay();
OrvexDisplaySurfaceGLES& MainSurface();
// The rendering parameters the main display starts with.
RenderingSurfaceParams DefaultParams();

// Installs the throwing assertion handler for its lifetime.
class ThrowingShellAssertions
{
public:
    ThrowingShellAssertions();
    ~ThrowingShellAssertions();
};
}
