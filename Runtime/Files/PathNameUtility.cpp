/*
 * Joins, splits and cleans up paths as plain text, with '/' as the separator and no look at any
 * file system. NormalizePath builds on StripPathPrefixes, which turns backslashes into '/' and
 * removes device, share and drive prefixes before the components are resolved. The other splitting
 * functions expect '/' already, so text with backslashes should go through ConvertSeparators
 * first.
 */
#include "Runtime/Files/PathNameUtility.h"

#include <algorithm>
#include <cstring>
#include <vector>

std::string AppendPathName(std::string_view a, std::string_view b)
{
    if (a.empty())
        return std::string(b);
    if (b.empty())
        return std::string(a);
    const bool aSlash = a.back() == '/';
    const bool bSlash = b.front() == '/';
    std::string joined;
    joined.reserve(a.size() + b.size() + 1);
    joined.append(a);
    // At most one slash is dropped at the join: "a/" and "/b" give "a/b", but "a/" and "//b" give
    // "a//b".
    if (aSlash && bSlash)
        joined.append(b.substr(1));
    else if (aSlash || bSlash)
        joined.append(b);
    else
    {
        joined.push_back('/');
        joined.append(b);
    }
    return joined;
}

// The '.' is added here, so the extension comes without one: "a" and "txt" give "a.txt".
std::string AppendPathNameExtension(std::string_view path, std::string_view extension)
{
    std::string result(path);
    if (!extension.empty())
    {
        result.push_back('.');
        result.append(extension);
    }
    return result;
}

namespace
{
// Position of the extension's '.', or npos when the last component has none.
size_t PathNames_ExtensionDot(std::string_view path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return dot;
    // A dot in a directory name does not count: in "dir.v2/file" the last '/' comes after the last
    // dot, so there is no extension.
    const size_t slash = path.rfind('/');
    if (slash != std::string_view::npos && slash > dot)
        return std::string_view::npos;
    return dot;
}
}

// Returns the text after the last dot: "b.tar.gz" gives "gz". Both "name" and "name." give an
// empty string.
std::string GetPathNameExtension(std::string_view path)
{
    const size_t dot = PathNames_ExtensionDot(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

std::string DeletePathNameExtension(std::string_view path)
{
    const size_t dot = PathNames_ExtensionDot(path);
    return std::string(dot == std::string_view::npos ? path : path.substr(0, dot));
}

// "a/b" gives "a" and "a/b/" gives "a/b"; "/a" and "a" both give an empty string.
std::string DeleteLastPathNameComponent(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string GetLastPathNameComponent(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Leaves "/" and anything starting with "//" alone, so a share path keeps its form.
std::string RemoveLeadingSlash(std::string_view path)
{
    if (path.size() > 1 && path[0] == '/' && path[1] != '/')
        return std::string(path.substr(1));
    return std::string(path);
}

void ConvertSeparators(char* text)
{
    if (text == nullptr)
        return;
    for (; *text; ++text)
        if (*text == '\\')
            *text = '/';
}

// Returns a pointer into text, so the result lasts no longer than the caller's string. Leading
// slashes are dropped even when the prefix was not found.
const char* SkipPathPrefix(const char* text, const char* prefix, size_t length, bool atStart)
{
    if (text == nullptr)
        return nullptr;
    if (prefix != nullptr && length != 0)
    {
        if (atStart)
        {
            if (std::strncmp(text, prefix, length) == 0)
                text += length;
        }
        else
        {
            const std::string_view haystack(text);
            const size_t found = haystack.find(std::string_view(prefix, length));
            if (found != std::string_view::npos)
                text += found + length;
        }
    }
    while (*text == '/')
        ++text;
    return text;
}

namespace
{
// Looks for up to count '/' from start on; removes everything before the last
// one found (or the first start - 1 characters when none is found).
void PathNames_Cut(std::string& path, size_t start, int count)
{
    size_t cut = start;
    size_t position = start;
    for (int found = 0; found < count; ++found)
    {
        const size_t slash = path.find('/', position);
        if (slash == std::string::npos)
            break;
        cut = slash + 1;
        position = slash + 1;
    }
    // The -1 keeps the last '/' found, so the rest still starts at a root.
    path.erase(0, std::min(cut - 1, path.size()));
}
}

std::string StripPathPrefixes(std::string_view input)
{
    std::string path(input);
    for (char& c : path)
        if (c == '\\')
            c = '/';

    // The longer forms are tested before plain "//", which would match them too.
    // "//?/UNC/server/share/x" is cut to "/x", and so is "//?/C:/x".
    if (path.compare(0, 4, "//?/") == 0)
    {
        if (path.compare(4, 4, "UNC/") == 0)
            PathNames_Cut(path, 9, 2);
        else if (path.find(':', 4) != std::string::npos)
            PathNames_Cut(path, 5, 1);
        else
            PathNames_Cut(path, 5, 2);
    }
    if (path.compare(0, 4, "//./") == 0)
        PathNames_Cut(path, 5, 1);
    // Skips the server and share names: "//server/share/x" becomes "/x".
    if (path.compare(0, 2, "//") == 0)
        PathNames_Cut(path, 3, 2);
    // Removes a drive or scheme still in front: "C:/a" and "mem:/a" both become "/a".
    const size_t colon = path.find(':');
    if (colon != std::string::npos)
        path.erase(0, colon + 1);
    return path;
}

std::string NormalizePath(std::string_view input, bool relative)
{
    std::string path = StripPathPrefixes(input);
    // The search resumes at the same index, so longer runs collapse as well: "a///b" becomes
    // "a//b", then "a/b".
    for (size_t doubled = path.find("//"); doubled != std::string::npos; doubled = path.find("//", doubled))
        path.erase(doubled, 1);
    if (path.empty())
        return path;

    const bool leadingSlash = path.front() == '/';
    const bool trailingSlash = path.back() == '/';

    // These views point into path, which must not change until the result is built.
    std::vector<std::string_view> components;
    const std::string_view text(path);
    size_t begin = 0;
    // The last pass sets begin to size + 1, which ends the loop; "/a/./b/../c/" leaves the
    // components "a" and "c".
    while (begin <= text.size())
    {
        size_t end = text.find('/', begin);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view component = text.substr(begin, end - begin);
        begin = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
        {
            // A ".." cancels the component before it; one with nothing to cancel
            // (at the start, or after kept ".."s) stays unless the path is relative.
            if (!components.empty() && components.back() != "..")
                components.pop_back();
            else if (!relative)
                components.push_back(component);
            continue;
        }
        components.push_back(component);
    }

    std::string result;
    // With nothing left the result is empty, even for "/" or "a/..".
    if (components.empty())
        return result;
    if (leadingSlash && !relative)
        result.push_back('/');
    for (const std::string_view& component : components)
    {
        result.append(component);
        result.push_back('/');
    }
    // Each component was followed by a '/', so the last one goes unless the input ended in one.
    if (!trailingSlash)
        result.pop_back();
    return result;
}
