#pragma once
#include <json-parser/json.h>

#include <cstring>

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
}
