/*
 * Turns one GLSL program text into what the linker needs: five stage texts, a default precision
 * line where one is wanted, and fixed vertex input locations. A text is split first, then single
 * stages may be patched, and the vertex stage is searched for input names. Splitting and patching
 * work on strings alone, while binding calls GL and also fills the channel layout. Binding has to
 * happen before the program is linked, because GL applies attribute locations at the next link.
 */
#include "Runtime/GfxDevice/opengles/GlslProgramTextGLES.h"

#include <cctype>
#include <cstring>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
std::string Trimmed(const std::string& text)
{
    const char* const blanks = " \n\t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

int CountOf(const std::string& text, const char* part)
{
    int count = 0;
    const size_t length = std::strlen(part);
    // Resumes behind each match, so overlapping matches count once.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + length))
        ++count;
    return count;
}

// One input slot: its legacy and cross-compiled names, its location (-1:
// none) and the name its engine channel is found by.
struct AttributeSlot
{
    const char* legacyName;
    const char* crossName;
    int location;
    const char* channelName;
};

// The array index is the input slot, which is not the location: slot 3 has none, so from slot 4 on
// the location is one less (slot 4 is at location 3, slot 11 at 10).
const AttributeSlot kAttributeSlots[12] = {
    {"_glesVertex", "in_POSITION0", 0, "Vertex"},
    {"_glesColor", "in_COLOR0", 1, "Color"},
    {"_glesNormal", "in_NORMAL0", 2, "Normal"},
    {"_gles_unused__", "_gles_unused__", -1, ""},
    {"_glesMultiTexCoord0", "in_TEXCOORD0", 3, "TexCoord"},
    {"_glesMultiTexCoord1", "in_TEXCOORD1", 4, "TexCoord1"},
    {"_glesMultiTexCoord2", "in_TEXCOORD2", 5, "TexCoord2"},
    {"_glesMultiTexCoord3", "in_TEXCOORD3", 6, "TexCoord3"},
    {"_glesMultiTexCoord4", "in_TEXCOORD4", 7, "TexCoord4"},
    {"_glesMultiTexCoord5", "in_TEXCOORD5", 8, "TexCoord5"},
    {"_glesMultiTexCoord6", "in_TEXCOORD6", 9, "TexCoord6"},
    {"_glesMultiTexCoord7", "in_TEXCOORD7", 10, "TexCoord7"},
};

// The engine channel of a slot's channel name (upper-cased against the eight
// channel names), or -1.
int ChannelOfSlot(const AttributeSlot& slot)
{
    if (slot.channelName[0] == '\0')
        return -1;
    return GetVertexChannelFromName(slot.channelName);
}
}

GlslStageTexts SplitGlslStages(const std::string& text)
{
    GlslStageTexts stages;
    std::string remainder;
    std::string common;
    // remainder and common swap roles at each step, so no call reads and writes the same string.
    // After the fifth cut the shared text sits in remainder, hence the copy back into common.
    const std::string vertex = ExtractIfdefSections("VERTEX", text, &remainder);
    const std::string fragment = ExtractIfdefSections("FRAGMENT", remainder, &common);
    const std::string geometry = ExtractIfdefSections("GEOMETRY", common, &remainder);
    const std::string domain = ExtractIfdefSections("DOMAIN", remainder, &common);
    const std::string hull = ExtractIfdefSections("HULL", common, &remainder);
    common = remainder;
    const auto withCommon = [&common](const std::string& section) {
        // An absent stage must stay empty; with the common text in front it would look present.
        return section.size() > 2 ? common + section : section;
    };
    stages.vertex = Trimmed(common + vertex);
    stages.fragment = Trimmed(common + fragment);
    stages.geometry = Trimmed(withCommon(geometry));
    stages.hull = Trimmed(withCommon(hull));
    stages.domain = Trimmed(withCommon(domain));
    return stages;
}

size_t GlslHeaderLength(const std::string& text)
{
    size_t at = 0;
    for (;;)
    {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        // For "#version 300 es\n\nvoid main()" the result is 17: 15 characters of directive and
        // two newlines.
        if (at >= text.size() || text[at] != '#')
            return at;
        const size_t newline = text.find('\n', at);
        if (newline == std::string::npos)
            return text.size();
        at = newline + 1;
    }
}

std::string PatchGlslDefaultPrecision(const std::string& text, bool fragment, bool highp)
{
    const bool namesHigh = Contains(text, "precision highp float");
    const bool namesMedium = Contains(text, "precision mediump float");
    const bool patch = fragment ? (namesHigh || namesMedium) : !(namesHigh && namesMedium);
    if (!patch)
        return text;
    // GLSL wants #version ahead of everything but blanks and comments, so the line can't simply go
    // first. A precision statement further down still overrides it from there on.
    const size_t header = GlslHeaderLength(text);
    return text.substr(0, header) + (highp ? "precision highp float;\n" : "precision mediump float;\n") +
           text.substr(header);
}

const char* GetGlslLegacyAttributeName(int slot, int& location)
{
    // Outside the range location keeps the caller's value.
    if (slot < 0 || slot >= 12)
        return nullptr;
    location = kAttributeSlots[slot].location;
    return kAttributeSlots[slot].legacyName;
}

bool BindGlslAttributeLocations(GLApi& api, uint32_t program, const std::string& vertex, ChannelAssignments& layout,
                                int maxVertexAttribs)
{
    for (int index = 0; index < 12; ++index)
    {
        const AttributeSlot& slot = kAttributeSlots[index];
        for (const char* name : {slot.legacyName, slot.crossName})
        {
            // This is a plain substring search, so layout records what the text names, even an
            // input that the linker later drops. GL accepts a location for such a name.
            if (!Contains(vertex, name) || slot.location < 0)
                continue;
            if (slot.location >= maxVertexAttribs)
            {
                ORVEX_LOG_ERROR("Shader uses too many vertex attributes for this platform");
                return false;
            }
            api.glBindAttribLocation(program, static_cast<GLuint>(slot.location), name);
            const int channel = ChannelOfSlot(slot);
            // The layout gets the slot index, GL gets the location.
            if (channel >= 0)
                layout.Bind(channel, index);
        }
    }
    // A single mention is not enough to take the position slot and location 0.
    if (CountOf(vertex, "INTERNALTESSPOS") >= 2)
    {
        layout.Bind(0, 0);  // the position channel
        api.glBindAttribLocation(program, 0,
                                 Contains(vertex, "in_INTERNALTESSPOS0") ? "in_INTERNALTESSPOS0" : "_glesInternalTessPos");
    }
    // Runs after the table loop because it takes the first slot still free from 6 up. If texture
    // coordinates 0 to 2 hold slots 4 to 6, the tangent gets slot 7 and location 6, keeping the
    // table's offset of one.
    if (CountOf(vertex, "TANGENT") >= 2)
        for (int index = 6; index <= 26; ++index)
        {
            if (layout.GetSourceForTarget(index) != -1)
                continue;
            layout.Bind(7, index);  // the tangent channel
            api.glBindAttribLocation(program, static_cast<GLuint>(index - 1),
                                     Contains(vertex, "in_TANGENT0") ? "in_TANGENT0" : "_glesTANGENT");
            break;
        }
    return true;
}
