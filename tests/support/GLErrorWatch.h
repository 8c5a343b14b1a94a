#pragma once
// GL errors raised by a test program's drawing, kept with the call that
// raised them: the platform reports each API error of a context made
// current (Platform/Graphics/GLErrorReports.h) and the watch keeps it; a
// context without debug output leaves its error flag for TakeGLErrors to
// read. Plain C++ (benchmarks link it too, but never start the watch): the
// check that fails a test on them (GLErrorCheck.cpp) is linked into every
// test program.
#include <string>
#include <vector>

namespace orvex::test
{
// Also watches the calling thread's current context.
void StartGLErrorWatch();
// Watches the calling thread's current context (nothing before the watch is
// started): for contexts made current with EGL directly.
void WatchCurrentGLContext();
// The errors kept since the last call ("GL_INVALID_OPERATION in
// glUniform1fv(...)"), then none; the calling thread's current context's
// error flag is read (and cleared) too.
std::vector<std::string> TakeGLErrors();

// Errors raised while one lives are kept by it (for a test that provokes
// them on purpose) instead of failing the test. Scopes nest.
class ExpectedGLErrors
{
public:
    ExpectedGLErrors();
    ~ExpectedGLErrors();
    ExpectedGLErrors(const ExpectedGLErrors&) = delete;
    ExpectedGLErrors& operator=(const ExpectedGLErrors&) = delete;

    // Those kept so far (the current context's flag read too), then none.
    std::vector<std::string> Take();

private:
    std::vector<std::string> m_Errors;
    std::vector<std::string>* m_Previous;
};
}
