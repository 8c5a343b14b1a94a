#pragma once

namespace orvex::platform
{
// Names the calling thread through the two-argument pthread_setname_np found by
// the dynamic loader; the name is cut to the 15 characters Linux keeps.
// Answers false when the platform lacks the call (the thread stays unnamed).
bool SetCurrentThreadName(const char* name);

// Longest thread name the platform keeps.
constexpr int kMaxThreadNameLength = 15;
}
