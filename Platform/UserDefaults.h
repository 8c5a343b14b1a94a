#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The application's user defaults: values by key that outlive the process,
// kept in memory and written to one file under the application's Library
// folder ("Preferences/<domain>.prefs") by Synchronize. Values keep their
// kind: a string, an integer with its type code (one of "cCiIsSlLqQ": signed
// and unsigned char, int, short, long, long long) or a floating-point number
// (type code "f" or "d"), a boolean or an array of strings. Thread-safe.
namespace orvex::platform
{
struct UserDefaultValue
{
    enum Kind { kString, kInteger, kFloat, kBool, kStringArray };
    Kind kind = kString;
    std::string text;    // kString: UTF-8
    int64_t integer = 0; // kInteger
    double real = 0.0;   // kFloat
    char typeCode = 0;   // kInteger and kFloat
    bool boolean = false;            // kBool
    std::vector<std::string> items;  // kStringArray: UTF-8, in order
};

// False when the key has no value. The stored file is read on first use.
bool UserDefaultsGet(const std::string& key, UserDefaultValue& out);
void UserDefaultsSetString(const std::string& key, const std::string& value);
// typeCode one of "cCiIsSlLqQ"; any other is stored as 'q'.
void UserDefaultsSetInteger(const std::string& key, int64_t value, char typeCode = 'q');
// typeCode 'f' or 'd'; any other is stored as 'd'.
void UserDefaultsSetFloat(const std::string& key, double value, char typeCode = 'd');
void UserDefaultsSetBool(const std::string& key, bool value);
void UserDefaultsSetStringArray(const std::string& key, const std::vector<std::string>& items);
void UserDefaultsRemove(const std::string& key);
void UserDefaultsRemoveAll();

// Writes every value to the file: a temporary file beside it, flushed to
// storage, then renamed over it, so a failure at any point leaves the last
// good file whole. False when it could not be written.
bool UserDefaultsSynchronize();

// The file's name without folder and extension (the application's
// identifier); "orvex-player" until set. Setting it forgets the values in
// memory, which are read again from the new file on next use.
void SetUserDefaultsDomain(const std::string& domain);
// The file Synchronize writes: <Library>/Preferences/<domain>.prefs; empty
// when the Library folder is unknown.
std::string GetUserDefaultsFilePath();
// Forgets the values in memory; the next use reads the file again (tests of
// a new process start).
void ReloadUserDefaultsForTests();

// The file's text form, exposed for tests and the fuzz harness. Parse replaces
// the values in memory with the text's; text that is not a whole user-defaults
// file answers false and changes nothing.
std::string SerializeUserDefaultsForTests();
bool ParseUserDefaultsForTests(const std::string& text);
}
