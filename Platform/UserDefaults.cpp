/*
 * Keeps the values in one map behind one mutex and moves them between memory and a text file. The
 * first use after a start or a domain change reads the file through ParseDefaults; from then on
 * reads and writes touch only the map. Changes reach storage only through UserDefaultsSynchronize,
 * which turns the map into text and swaps the file in one step. The public functions take the lock
 * themselves, and the helpers that receive the state or its map expect it to be held already.
 */
#include "Platform/UserDefaults.h"

#include "Platform/PlatformString.h"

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
#include <vector>

#include "Platform/Folders.h"
#include "Platform/RegularFiles.h"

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

// Ordered by key, so equal contents always serialize to the same text.
typedef std::map<std::string, UserDefaultValue> DefaultsStore;

// The lock is not recursive: code that holds it must not call a public function of this file.
struct UserDefaultsState
{
    std::mutex mutex;
    DefaultsStore values;
    // False means the map says nothing yet and the file has to be read before the map is used or
    // changed.
    bool loaded = false;
    std::string domain = kDefaultDomain;
};

UserDefaultsState& DefaultsState()
{
    // Never destroyed: values may be asked for while static objects go away.
    static UserDefaultsState* state = new UserDefaultsState();
    return *state;
}

// Makes any text fit in one field: "a b%" becomes "a%20b%25". UnescapeDefaultsText turns it back.
std::string EscapeDefaultsText(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        // Without the cast, bytes from 0x80 up could be negative, and the shift below would index
        // outside kHex.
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

// Answers false on a '%' without two hex digits after it; out then holds the part decoded so far,
// so callers drop it.
bool UnescapeDefaultsText(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: for "%41" at i = 0, 2 is below the size 3 and
        // passes, while "%4" stops here.
        if (i + 2 >= text.size())
            return false;
        const int high = orvex::platform::HexDigitValue(text[i + 1]);
        const int low = orvex::platform::HexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>((high << 4) | low);
        // Steps over the two digits; the loop's own increment steps over the '%'.
        i += 2;
    }
    return true;
}

bool IsDefaultsIntegerTypeCode(char code)
{
    // strchr also finds the terminating zero, so a zero code has to be ruled out first.
    return code != 0 && std::strchr(kIntegerTypeCodes, code) != nullptr;
}

// Writes what ParseDefaults reads; a change to one kind's line needs the matching change in
// ParseDefaultsLine.
std::string SerializeDefaults(const DefaultsStore& values)
{
    std::string out = kHeader;
    out += '\n';
    char number[64];
    for (const auto& [key, value] : values)
    {
        switch (value.kind)
        {
        case UserDefaultValue::kString:
            out += "s " + EscapeDefaultsText(key) + ' ' + EscapeDefaultsText(value.text);
            break;
        case UserDefaultValue::kInteger:
            snprintf(number, sizeof(number), "%" PRId64, value.integer);
            out += std::string("i ") + value.typeCode + ' ' + EscapeDefaultsText(key) + ' ' + number;
            break;
        case UserDefaultValue::kFloat:
            // Hexadecimal floating point keeps every bit of the double, which a short decimal
            // would not: 0.5 is written as 0x1p-1.
            snprintf(number, sizeof(number), "%a", value.real);
            out += std::string("f ") + value.typeCode + ' ' + EscapeDefaultsText(key) + ' ' + number;
            break;
        case UserDefaultValue::kBool:
            out += "b " + EscapeDefaultsText(key) + (value.boolean ? " 1" : " 0");
            break;
        case UserDefaultValue::kStringArray:
            // The key, then each item after one blank (an escaped item has none).
            out += "a " + EscapeDefaultsText(key);
            for (const std::string& item : value.items)
                out += ' ' + EscapeDefaultsText(item);
            break;
        }
        out += '\n';
    }
    return out;
}

// Splits a line at single blanks into exactly count fields.
bool SplitDefaultsFields(const std::string& line, std::string* fields, size_t count)
{
    // For "q score 42" and a count of 3 the fields are "q", "score" and "42". Too few blanks fail
    // at the search, and too many leave a blank in the last field, which the final test refuses.
    // Fields may be empty, as the text of an empty string is.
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

// Adds one line's value to the store, or answers false and leaves the store as it was. The first
// character chooses the kind, and each kind checks its own fields before the shared store at the
// end.
bool ParseDefaultsLine(const std::string& line, DefaultsStore& into)
{
    std::string fields[4];
    std::string key;
    UserDefaultValue value;
    if (line.size() < 2 || line[1] != ' ')
        return false;
    if (line[0] == 's')
    {
        if (!SplitDefaultsFields(line.substr(2), fields, 2) || !UnescapeDefaultsText(fields[0], key) || !UnescapeDefaultsText(fields[1], value.text))
            return false;
        value.kind = UserDefaultValue::kString;
    }
    else if (line[0] == 'b')
    {
        if (!SplitDefaultsFields(line.substr(2), fields, 2) || !UnescapeDefaultsText(fields[0], key) ||
            (fields[1] != "0" && fields[1] != "1"))
            return false;
        value.kind = UserDefaultValue::kBool;
        value.boolean = fields[1] == "1";
    }
    else if (line[0] == 'a')
    {
        // "a <key>" then " <item>" per item: fields at single blanks, each
        // one escaped text (an empty key or item is an empty field).
        const std::string rest = line.substr(2);
        // For "k x y" the first pass takes "k" as the key, and the next two take the items "x" and
        // "y". "k" alone is an array with no items, while "k" and a trailing blank is an array
        // with one empty item.
        size_t start = 0;
        bool first = true;
        value.kind = UserDefaultValue::kStringArray;
        for (;;)
        {
            const size_t end = rest.find(' ', start);
            const std::string field = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
            std::string text;
            if (!UnescapeDefaultsText(field, text))
                return false;
            if (first)
            {
                key = std::move(text);
                first = false;
            }
            else
                value.items.push_back(std::move(text));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    else if (line[0] == 'i' || line[0] == 'f')
    {
        // An empty number is refused here because strtoll and strtod would read it as 0 and stop
        // at its end, which looks like success below.
        if (!SplitDefaultsFields(line.substr(2), fields, 3) || fields[0].size() != 1 || !UnescapeDefaultsText(fields[1], key) ||
            fields[2].empty())
            return false;
        value.typeCode = fields[0][0];
        char* end = nullptr;
        // The conversions set errno only on failure, so an old ERANGE would otherwise be taken for
        // theirs.
        errno = 0;
        if (line[0] == 'i')
        {
            if (!IsDefaultsIntegerTypeCode(value.typeCode))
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
        // Refuses a number out of range, and one with anything after it, such as "12x".
        if (errno == ERANGE || end == nullptr || *end != '\0')
            return false;
    }
    else
        return false;
    // A key that appears twice keeps the later line's value, whatever its kind.
    into[key] = std::move(value);
    return true;
}

// Takes the whole text or nothing: lines go into a local store, and out is replaced only after the
// last one has parsed.
bool ParseDefaults(const std::string& text, DefaultsStore& out)
{
    DefaultsStore parsed;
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
            // The whole line must match, so a file with another number in its header is refused as
            // well.
            if (line != kHeader)
                return false;
            first = false;
            continue;
        }
        if (!ParseDefaultsLine(line, parsed))
            return false;
    }
    // Text without any line has no header; a header alone is a valid, empty store.
    if (first)
        return false;
    out.swap(parsed);
    return true;
}

// The largest defaults file read: far more than the application keeps.
constexpr uint64_t kMaxDefaultsBytes = 16 << 20;

// Gives <Library>/Preferences/orvex-player.prefs for the default domain, and an empty path when
// the Library folder is unknown.
std::string DefaultsFilePath(const std::string& domain)
{
    const char* library = GetLibraryPath();
    if (library == nullptr || library[0] == '\0')
        return std::string();
    return std::string(library) + "/Preferences/" + domain + ".prefs";
}

// Through the guarded road: a regular file (a FIFO would hold the reader
// for good) of at most kMaxDefaultsBytes, checked before it is read.
bool ReadDefaultsFile(const std::string& path, std::string& text)
{
    std::vector<uint8_t> bytes;
    if (!ReadRegularFile(path, bytes, kMaxDefaultsBytes))
        return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// With the state's lock held.
void EnsureDefaultsLoaded(UserDefaultsState& state)
{
    if (state.loaded)
        return;
    // Set before the read, so a missing or refused file is tried once and not again on each call.
    state.loaded = true;
    state.values.clear();
    const std::string path = DefaultsFilePath(state.domain);
    std::string text;
    if (!path.empty() && ReadDefaultsFile(path, text))
        ParseDefaults(text, state.values);  // a damaged file reads as empty
}

// Creates each level in turn: "/a/b" makes "/a", then "/a/b". The search starts at 1 to pass over
// the leading slash, which would give an empty name. A level that already exists is fine.
bool MakeDefaultsFolders(const std::string& folder)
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

// write may take only part of the text, so the loop goes on from where it stopped. An interrupted
// call is repeated; a count of 0 is a failure, since repeating it could go on forever.
bool WriteAllDefaults(int fd, const std::string& text)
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

bool ReplaceDefaultsFileAtomically(const std::string& path, const std::string& text)
{
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    if (!MakeDefaultsFolders(folder))
        return false;
    // The temporary file sits in the target's own folder because rename replaces a file in one
    // step only within one file system. mkstemp writes the final name into this string.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    // mkstemp gives the file to its owner alone, hence the mode change. The fsync has to come
    // before the rename, or a power cut could leave the new name on a file whose contents were
    // never stored.
    bool ok = fchmod(fd, 0644) == 0 && WriteAllDefaults(fd, text) && fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even when an earlier
    // step failed.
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
    // The new file is already in place here, so this step does not change the answer.
    if (folderFd >= 0)
    {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

// A domain names a file: no folders, no hidden or special names.
bool IsUsableDefaultsDomain(const std::string& domain)
{
    // A zero byte would end the path early once it is passed on as a C string.
    return !domain.empty() && domain[0] != '.' && domain.find('/') == std::string::npos &&
           domain.find('\0') == std::string::npos;
}
}

namespace
{
// The common end of the setters. Loading comes before the assignment because EnsureDefaultsLoaded
// clears the map, and a value stored earlier would be lost.
void StoreDefaultsValue(const std::string& key, UserDefaultValue&& entry)
{
    UserDefaultsState& state = DefaultsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    EnsureDefaultsLoaded(state);
    state.values[key] = std::move(entry);
}
}

bool UserDefaultsGet(const std::string& key, UserDefaultValue& out)
{
    UserDefaultsState& state = DefaultsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    EnsureDefaultsLoaded(state);
    const auto found = state.values.find(key);
    if (found == state.values.end())
        return false;
    // Copied while the lock is held, so the caller's value stays unaffected by later changes. When
    // the key is missing, out is not touched.
    out = found->second;
    return true;
}

void UserDefaultsSetString(const std::string& key, const std::string& value)
{
    UserDefaultValue entry;
    entry.kind = UserDefaultValue::kString;
    entry.text = value;
    StoreDefaultsValue(key, std::move(entry));
}

void UserDefaultsSetInteger(const std::string& key, int64_t value, char typeCode)
{
    UserDefaultValue entry;
    entry.kind = UserDefaultValue::kInteger;
    entry.integer = value;
    // A code outside the list must not get into the map: ParseDefaultsLine would refuse its line,
    // and with it the whole file.
    entry.typeCode = IsDefaultsIntegerTypeCode(typeCode) ? typeCode : 'q';
    StoreDefaultsValue(key, std::move(entry));
}

void UserDefaultsSetFloat(const std::string& key, double value, char typeCode)
{
    UserDefaultValue entry;
    entry.kind = UserDefaultValue::kFloat;
    entry.real = value;
    // As with integers, an unknown code would make the written file unreadable.
    entry.typeCode = typeCode == 'f' || typeCode == 'd' ? typeCode : 'd';
    StoreDefaultsValue(key, std::move(entry));
}

void UserDefaultsSetBool(const std::string& key, bool value)
{
    UserDefaultValue entry;
    entry.kind = UserDefaultValue::kBool;
    entry.boolean = value;
    StoreDefaultsValue(key, std::move(entry));
}

void UserDefaultsSetStringArray(const std::string& key, const std::vector<std::string>& items)
{
    UserDefaultValue entry;
    entry.kind = UserDefaultValue::kStringArray;
    entry.items = items;
    StoreDefaultsValue(key, std::move(entry));
}

void UserDefaultsRemove(const std::string& key)
{
    UserDefaultsState& state = DefaultsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    EnsureDefaultsLoaded(state);
    state.values.erase(key);
}

// Marks the store as loaded so that the next use does not bring the file's values back. The file
// keeps them until UserDefaultsSynchronize.
void UserDefaultsRemoveAll()
{
    UserDefaultsState& state = DefaultsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.loaded = true;
    state.values.clear();
}

bool UserDefaultsSynchronize()
{
    UserDefaultsState& state = DefaultsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A store never read still holds the file's values: read them first, so
    // that writing never drops them.
    EnsureDefaultsLoaded(state);
    const std::string path = DefaultsFilePath(state.domain);
    if (path.empty())
        return false;
    // The lock stays held during the write, so other users of the defaults wait until storage has
    // answered.
    return ReplaceDefaultsFileAtomically(path, SerializeDefaults(state.values));
}

// Changes not yet written by UserDefaultsSynchronize are dropped, so call that first to keep them.
// An unusable name selects the default domain.
void SetUserDefaultsDomain(const std::string& domain)
{
    UserDefaultsState& state = DefaultsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.domain = IsUsableDefaultsDomain(domain) ? domain : std::string(kDefaultDomain);
    state.loaded = false;
    state.values.clear();
}

std::string GetUserDefaultsFilePath()
{
    UserDefaultsState& state = DefaultsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return DefaultsFilePath(state.domain);
}

void ReloadUserDefaultsForTests()
{
    UserDefaultsState& state = DefaultsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.loaded = false;
    state.values.clear();
}

std::string SerializeUserDefaultsForTests()
{
    UserDefaultsState& state = DefaultsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    EnsureDefaultsLoaded(state);
    return SerializeDefaults(state.values);
}

// Parses before taking the lock, so refused text never touches the shared state.
bool ParseUserDefaultsForTests(const std::string& text)
{
    DefaultsStore parsed;
    if (!ParseDefaults(text, parsed))
        return false;
    UserDefaultsState& state = DefaultsState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Keeps the next use from reading the file over the values just put in.
    state.loaded = true;
    state.values.swap(parsed);
    return true;
}
}
