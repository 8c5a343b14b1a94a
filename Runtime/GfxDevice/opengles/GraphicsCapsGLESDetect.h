#pragma once
#include <string>

class GLApi;

// Capability detection of the OpenGL ES device, run by GLApi::Init on the
// thread that owns the context: identification, version, vendor flags,
// features and limits into GetGraphicsCaps() and its GL section (the record
// back at its defaults first), then the texture and render-texture formats
// with framebuffer probes. Nothing fails: what is missing clears its flag.
void DetectGraphicsCapsGLES(GLApi& api);
void DetectTextureFormatsGLES(GLApi& api);

// The program-binary cache folder ("OrvexShaderCache/" in the caches
// folder), made when missing; false when there is none.
bool EnableProgramBinaryCache();
const std::string& GetProgramBinaryCachePath();

// The version text split as detection reads it: glesMajorVersion (0 unless
// the text begins with the tokens "OpenGL" and "ES"), the driver text ("n/a"
// or the fourth token with the rest of the text) and the full version text.
struct GLVersionText
{
    int glesMajorVersion = 0;
    std::string driver = "n/a";
    std::string full;
};
GLVersionText ParseGLVersionText(const std::string& version);
