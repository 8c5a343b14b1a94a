#pragma once
// GL errors reported as they happen, a debugging aid of the OpenGL ES
// stand-in. With a handler set, each context made current from then on gets
// a debug-output callback for API errors: the handler hears each error on
// the thread of the failing call, before the call returns, with the call
// named ("GL_INVALID_ENUM in glEnable(0xffff)"). A context without debug
// output reports nothing; its error flag stays for glGetError. With
// ORVEX_GL_ERRORS=1 in the environment the process prints every error as
// "GL error: <message>" on its standard error from its first context on
// (unless a handler is already set).
namespace orvex::gfx
{
using GLErrorHandler = void (*)(const char* message);
// One per process (the tests' own or the printer); null stops the reports.
void SetGLErrorHandler(GLErrorHandler handler);
// Gives the calling thread's current context the callback, once (contexts
// made current through EAGLContext get it from SetCurrentContext; those made
// current with EGL directly call this). Nothing without a handler.
void ReportGLErrorsOfCurrentContext();
// Whether the calling thread's current context has debug output.
bool CurrentContextHasDebugOutput();

// Called when the display starts: the environment's printer.
void StartGLErrorReportsFromEnvironment();
}
