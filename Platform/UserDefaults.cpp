#include "Platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "Platform/Folders.h"

namespace orvex::platform
{
namespace
{
// The file: a header line, then one line per value:
//   s <key> <text>
//   i <type code> <key> <decimal>
//   f <type code> <key> <hexadecimal floating point>
// Keys and texts are written with every byte outside '!'..'~' and every '%'
// as "%" and two hex digits, so a line holds no blank or line break of its own.
const char kHeader[] = "orvex-user-defaults 1";
const char kDefaultDomain[] = "orvex-player";
const char kIntegerTypeCodes[] = "cCiIsSlLqQ";

typedef std::map<std::string, UserDefaultValue> Store;

struct UserDefaultsState
{
    std::mutex mutex;
    Store values;
    bool loaded = false;
    std::string domain = kDefaultDomain;
};

UserDefaultsState& State()
{
    // Never destroyed: values may be asked for while static objects go away.
    static UserDefaultsState* state = new UserDefaultsState();
    return *state;
}

std::string Escape(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte > '~' || byte == '%')
        {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
        else
            out += c;
    }
    return out;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool Unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>((high << 4) | low);
        i += 2;
    }
    return true;
}

bool IsIntegerTypeCode(char code)
{
    return code != 0 && std::strchr(kIntegerTypeCodes, code) != nullptr;
}

std::string Serialize(const Store& values)
{
    std::string out = kHeader;
    out += '\n';
    char number[64];
    for (const auto& [key, value] : values)
    {
        switch (value.kind)
        {
        case UserDefaultValue::kString:
            out += "s " + Escape(key) + ' ' + Escape(value.text);
            break;
        case UserDefaultValue::kInteger:
            snprintf(number, sizeof(number), "%" PRId64, value.integer);
            out += std::string("i ") + value.typeCode + ' ' + Escape(key) + ' ' + number;
            break;
        case UserDefaultValue::kFloat:
            snprintf(number, sizeof(number), "%a", value.real);
            out += std::string("f ") + value.typeCode + ' ' + Escape(key) + ' ' + number;
            break;
        }
        out += '\n';
    }
    return out;
}

// Splits a line at single blanks into exactly count fields.
bool SplitFields(const std::string& line, std::string* fields, size_t count)
{
    size_t start = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t end = i + 1 < count ? line.find(' ', start) : line.size();
        if (end == std::string::npos)
            return false;
        fields[i] = line.substr(start, end - start);
        start = end + 1;
    }
    return fields[count - 1].find(' ') == std::string::npos;
}

bool ParseLine(const std::string& line, Store& into)
{
    std::string fields[4];
    std::string key;
    UserDefaultValue value;
    if (line.size() < 2 || line[1] != ' ')
        return false;
    if (line[0] == 's')
    {
        if (!SplitFields(line.substr(2), fields, 2) || !Unescape(fields[0], key) || !Unescape(fields[1], value.text))
            return false;
        value.kind = UserDefaultValue::kString;
    }
    else if (line[0] == 'i' || line[0] == 'f')
    {
        if (!SplitFields(line.substr(2), fields, 3) || fields[0].size() != 1 || !Unescape(fields[1], key) ||
            fields[2].empty())
            return false;
        value.typeCode = fields[0][0];
        char* end = nullptr;
        errno = 0;
        if (line[0] == 'i')
        {
            if (!IsIntegerTypeCode(value.typeCode))
                return false;
            value.kind = UserDefaultValue::kInteger;
            value.integer = std::strtoll(fields[2].c_str(), &end, 10);
        }
        else
        {
            if (value.typeCode != 'f' && value.typeCode != 'd')
                return false;
            value.kind = UserDefaultValue::kFloat;
            value.real = std::strtod(fields[2].c_str(), &end);
        }
        if (errno == ERANGE || end == nullptr || *end != '\0')
            return false;
    }
    else
        return false;
    into[key] = std::move(value);
    return true;
}

bool Parse(const std::string& text, Store& out)
{
    Store parsed;
    size_t start = 0;
    bool first = true;
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return false;  // every line ends with a line break; a cut file is not one
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (first)
        {
            if (line != kHeader)
                return false;
            first = false;
            continue;
        }
        if (!ParseLine(line, parsed))
            return false;
    }
    if (first)
        return false;
    out.swap(parsed);
    return true;
}

std::string FilePath(const std::string& domain)
{
    const char* library = GetLibraryPath();
    if (library == nullptr || library[0] == '\0')
        return std::string();
    return std::string(library) + "/Preferences/" + domain + ".prefs";
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, count);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// With the state's lock held.
void EnsureLoaded(UserDefaultsState& state)
{
    if (state.loaded)
        return;
    state.loaded = true;
    state.values.clear();
    const std::string path = FilePath(state.domain);
    std::string text;
    if (!path.empty() && ReadWholeFile(path, text))
        Parse(text, state.values);  // a damaged file reads as empty
}

bool MakeFolders(const std::string& folder)
{
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1))
    {
        const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

bool WriteAll(int fd, const std::string& text)
{
    size_t written = 0;
    while (written < text.size())
    {
        const ssize_t count = write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& text)
{
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    if (!MakeFolders(folder))
        return false;
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
    {
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches storage with the folder.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (folderFd >= 0)
    {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

// A domain names a file: no folders, no hidden or special names.
bool IsUsableDomain(const std::string& domain)
{
    return !domain.empty() && domain[0] != '.' && domain.find('/') == std::string::npos &&
           domain.find('\0') == std::string::npos;
}
}

bool UserDefaultsGet(const std::string& key, UserDefaultValue& out)
{
    UserDefaultsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    EnsureLoaded(state);
    const auto found = state.values.find(key);
    if (found == state.values.end())
        return false;
    out = found->second;
    return true;
}

void UserDefaultsSetString(const std::string& key, const std::string& value)
{
    UserDefaultValue entry;
    entry.kind = UserDefaultValue::kString;
    entry.text = value;
    UserDefaultsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    EnsureLoaded(state);
    state.values[key] = std::move(entry);
}

void UserDefaultsSetInteger(const std::string& key, int64_t value, char typeCode)
{
    UserDefaultValue entry;
    entry.kind = UserDefaultValue::kInteger;
    entry.integer = value;
    entry.typeCode = IsIntegerTypeCode(typeCode) ? typeCode : 'q';
    UserDefaultsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    EnsureLoaded(state);
    state.values[key] = std::move(entry);
}

void UserDefaultsSetFloat(const std::string& key, double value, char typeCode)
{
    UserDefaultValue entry;
    entry.kind = UserDefaultValue::kFloat;
    entry.real = value;
    entry.typeCode = typeCode == 'f' || typeCode == 'd' ? typeCode : 'd';
    UserDefaultsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    EnsureLoaded(state);
    state.values[key] = std::move(entry);
}

void UserDefaultsRemove(const std::string& key)
{
    UserDefaultsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    EnsureLoaded(state);
    state.values.erase(key);
}

void UserDefaultsRemoveAll()
{
    UserDefaultsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.loaded = true;
    state.values.clear();
}

bool UserDefaultsSynchronize()
{
    UserDefaultsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A store never read still holds the file's values: read them first, so
    // that writing never drops them.
    EnsureLoaded(state);
    const std::string path = FilePath(state.domain);
    if (path.empty())
        return false;
    return ReplaceFileAtomically(path, Serialize(state.values));
}

void SetUserDefaultsDomain(const std::string& domain)
{
    UserDefaultsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.domain = IsUsableDomain(domain) ? domain : std::string(kDefaultDomain);
    state.loaded = false;
    state.values.clear();
}

std::string GetUserDefaultsFilePath()
{
    UserDefaultsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return FilePath(state.domain);
}

void ReloadUserDefaultsForTests()
{
    UserDefaultsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.loaded = false;
    state.values.clear();
}

std::string SerializeUserDefaultsForTests()
{
    UserDefaultsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    EnsureLoaded(state);
    return Serialize(state.values);
}

bool ParseUserDefaultsForTests(const std::string& text)
{
    Store parsed;
    if (!Parse(text, parsed))
        return false;
    UserDefaultsState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.loaded = true;
    state.values.swap(parsed);
    return true;
}
}
