#pragma once
#include <json-parser/json.h>

#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitMemory.h"

// The services' answers read with json-parser: a member by name and the
// parsed tree's owner. Sources only: json-parser stays out of the headers.
namespace VRIX
{
// The first member of that name, or null.
inline const json_value* JsonMember(const json_value& object, const char* name)
{
    if (object.type != json_object)
        return nullptr;
    const size_t length = std::strlen(name);
    for (unsigned int i = 0; i < object.u.object.length; ++i)
    {
        const json_object_entry& entry = object.u.object.values[i];
        if (entry.name_length == length && std::memcmp(entry.name, name, length) == 0)
            return entry.value;
    }
    return nullptr;
}

struct ParsedJson
{
    json_value* root = nullptr;
    ParsedJson() = default;
    ParsedJson(const ParsedJson&) = delete;
    ParsedJson& operator=(const ParsedJson&) = delete;
    ~ParsedJson() { json_value_free(root); }
};

// Parses a text that need not be terminated (the reader gets a terminated
// copy: an answer's bytes end where its body ends); a memory limit of 0 is
// json-parser's none. False when it does not parse.
inline bool ParseJsonText(const char* text, uint64_t length, uint64_t memoryLimit, ParsedJson& parsed)
{
    if ((text == nullptr && length != 0) || length >= SIZE_MAX)
        return false;
    char* copy = static_cast<char*>(CountedMalloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr)
        return false;
    if (length != 0)
        std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = 0;
    json_settings settings = {};
    settings.max_memory = memoryLimit;
    char error[json_error_max];
    parsed.root = json_parse_ex(&settings, copy, static_cast<size_t>(length), error);
    CountedFree(copy);
    return parsed.root != nullptr;
}
}
