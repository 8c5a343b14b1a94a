#pragma once
#include <cstddef>
#include <string>

class GpuProgram;
struct CreateGpuProgramOutput;

// Program texts carry their API in a leading tag ("!!GLES3", "metal_vs",
// "vs_4_0" ...). These decide, without a device's help, whether the current
// device can use a text and how it becomes a program.

// True when the current device cannot use the text (a null text: false).
bool IsProgramTextForOtherDevice(const char* text);

// The program makers of the two device families. Each device registers its
// own when it starts; without one the family makes no program. The OpenGL ES
// maker gets the text after its tag and fills the output's parameter table
// and channel assignments; the Metal maker gets the whole text and fills
// nothing.
enum GpuProgramFamily
{
    kGpuProgramFamilyGLES = 0,
    kGpuProgramFamilyMetal = 1,
    kGpuProgramFamilyCount = 2,
};
typedef GpuProgram* (*GpuProgramMaker)(const char* text, CreateGpuProgramOutput& output);
// Null removes the family's maker; answers the one it replaces.
GpuProgramMaker SetGpuProgramMaker(GpuProgramFamily family, GpuProgramMaker maker);

// The base of every device's CreateGpuProgram, by the text's tag and the real
// device's renderer: a program, or null (with the console print or warning
// the tag calls for).
GpuProgram* CreateGpuProgramFromText(const char* text, CreateGpuProgramOutput& output);

// The bodies of every section that "#ifdef " name opens (up to its matching
// "#endif"), concatenated; with remainder, the text outside those sections
// (the whole text when there is none). A section without its "#endif" ends
// the extraction.
std::string ExtractIfdefSections(const char* name, const std::string& text, std::string* remainder);

// True for an array uniform: a name of at least 4 characters ending in "[0]"
// (isArray), or an array size above 1.
bool IsArrayUniformName(const char* name, size_t length, int arraySize, bool* isArray);
