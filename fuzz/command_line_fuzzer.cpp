// The command line comes from outside: any arguments, in any number, must be
// taken without fault, and the option values must follow their rule (the
// arguments after the option up to the next one that begins with '-').
// Arguments are the input split at zero bytes; the first names the option
// that is looked up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/Word.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments(1);
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }
    std::vector<const char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(a.c_str());

    // The process's own arguments come back afterwards: the replay test runs
    // inside a test program that may read them.
    const int savedArgc = GetArgc();
    const char* const* savedArgv = GetArgv();
    SetupArgv(static_cast<int>(argv.size()), argv.data());

    const std::string name = arguments[0].empty() || arguments[0][0] != '-' ? arguments[0] : arguments[0].substr(1);
    const std::vector<std::string> values = GetValuesForARGV(name);
    int option = -1;
    for (size_t i = 0; i < arguments.size() && option < 0; ++i)
        if (!arguments[i].empty() && arguments[i][0] == '-' && StrICmp(arguments[i].c_str() + 1, name.c_str()) == 0)
            option = static_cast<int>(i);
    size_t expected = 0;
    if (option >= 0)
        while (option + 1 + expected < arguments.size() && arguments[option + 1 + expected][0] != '-')
            ++expected;
    if (values.size() != expected)
        __builtin_trap();
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] != arguments[option + 1 + i])
            __builtin_trap();
    if (GetFirstValueForARGV(name) != (values.empty() ? std::string() : values[0]))
        __builtin_trap();
    IsHumanControllingUs();
    IsRunningUnitTests();

    SetupArgv(savedArgc, savedArgv);
    return 0;
}
