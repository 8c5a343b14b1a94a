#pragma once
#include <cstdint>
#include <string>

class GLApi;
struct ChannelAssignments;

// The five stage texts of one GLSL program text.
struct GlslStageTexts
{
    std::string vertex;
    std::string fragment;
    std::string geometry;
    std::string hull;
    std::string domain;

    typedef std::string GlslStageTexts::*Member;
};

// Cuts a program text into stages: the "VERTEX", "FRAGMENT", "GEOMETRY",
// "DOMAIN" and "HULL" sections taken out in that order, each from the text
// left by the one before; what is left at the end is common to all. Vertex
// and fragment are the common text followed by their section; geometry, hull
// and domain only when their section is longer than 2 characters (else the
// section alone). Every text is trimmed of blanks, tabs and newlines.
GlslStageTexts SplitGlslStages(const std::string& text);

// The length of a text's header: leading white space and lines that begin
// with "#", each up to and with its newline (up to the end of the text for a
// last directive without one).
size_t GlslHeaderLength(const std::string& text);

// The text with the default float precision line ("precision highp float;\n"
// with highp, else "precision mediump float;\n") put after its header. An
// ES 2 fragment text gets it when it names "precision highp float" or
// "precision mediump float", and is used as it is otherwise; any other
// stage's text (geometry, hull, domain) gets it unless it names both.
std::string PatchGlslDefaultPrecision(const std::string& text, bool fragment, bool highp);

// Binds the program's vertex inputs that the vertex text names to their
// fixed locations (the legacy "_gles" names and the cross-compiled "in_"
// ones), recording in layout which engine channel each input slot reads; a
// tessellation position and a tangent named at least twice take their own
// slots. False, with an error, when a named input's location is not below
// maxVertexAttribs.
bool BindGlslAttributeLocations(GLApi& api, uint32_t program, const std::string& vertex, ChannelAssignments& layout,
                                int maxVertexAttribs);

// The legacy name ("_glesVertex" ... "_glesMultiTexCoord7") and fixed
// location (-1: none) of input slot 0-11; null outside.
const char* GetGlslLegacyAttributeName(int slot, int& location);
