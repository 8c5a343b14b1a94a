#pragma once
#include <functional>

// Runs work in a forked child process and waits for it: true when the child
// ran and work answered true. For work the parent cannot do itself, such as
// an engine start-up and clean-up that the parent's own start-up cannot
// follow. Standard streams are flushed on both sides of the fork.
bool RunInChildProcess(const std::function<bool()>& work);
