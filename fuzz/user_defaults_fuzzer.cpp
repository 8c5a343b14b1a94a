// The user-defaults file from untrusted bytes: the text is refused whole or
// read whole, and what was read writes back to a text that reads the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/UserDefaults.h"
#include "fuzz/FuzzEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureFuzzEngine();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!orvex::platform::ParseUserDefaultsForTests(text))
        return 0;
    const std::string written = orvex::platform::SerializeUserDefaultsForTests();
    if (!orvex::platform::ParseUserDefaultsForTests(written) ||
        orvex::platform::SerializeUserDefaultsForTests() != written)
        __builtin_trap();
    orvex::platform::UserDefaultsRemoveAll();
    return 0;
}
