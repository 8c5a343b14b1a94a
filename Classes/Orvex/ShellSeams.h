#pragma once

namespace orvex::ui
{
class View;
}

// What the shell's overlay classes (ads) need of shell parts that are not
// built yet: each is one function pointer with a stand-in that does nothing;
// the part that answers it puts its function in place, and tests may
// replace it.
struct ShellSeams
{
    // The touch input's registry of views that receive touches by kind (ads:
    // 1), and the removal of a view from it. Filled by touch input.
    void (*registerTouchView)(orvex::ui::View* view, int kind);
    void (*unregisterTouchView)(orvex::ui::View* view);
};

ShellSeams& GetShellSeams();
