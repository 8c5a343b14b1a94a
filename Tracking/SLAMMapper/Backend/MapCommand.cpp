/*
 * Gives map commands their shared defaults: a farewell to the listener on destruction, type
 * matching by name, and printf-style text.
 */
#include "Tracking/SLAMMapper/Backend/MapCommand.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace VRIX
{
MapCommand::~MapCommand()
{
    // The derived part is already destroyed here, so the listener can count on the base fields
    // alone.
    if (MapCommandListener* listener = m_Listener.get())
        listener->commandDestroyed(this);
}

bool MapCommand::matchesType(const char* type) const
{
    return type != nullptr && (std::strcmp(type, "MapCommand") == 0 || std::strcmp(type, "BaseType") == 0);
}

KitString MapCommand::resultText(int32_t) const
{
    return KitString("No Description");
}

KitString MapCommand::Format(const char* format, ...)
{
    char text[kDescriptionLimit + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return KitString(text);
}
}
