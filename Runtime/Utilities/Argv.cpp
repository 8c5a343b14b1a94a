#include "Runtime/Utilities/Argv.h"

#include "Runtime/Utilities/Word.h"

namespace
{
int g_Argc = 0;
const char* const* g_Argv = nullptr;
bool g_BatchMode = false;
bool g_Automated = false;
bool g_RunUnitTests = false;

bool Argv_NamesOption(const char* argument, const char* name)
{
    return argument != nullptr && argument[0] == '-' && StrICmp(argument + 1, name) == 0;
}

int Argv_FindOption(const char* name)
{
    for (int i = 0; i < g_Argc; ++i)
        if (Argv_NamesOption(g_Argv[i], name))
            return i;
    return -1;
}
}

void SetupArgv(int argc, const char* const* argv)
{
    g_Argc = argv != nullptr && argc > 0 ? argc : 0;
    g_Argv = argv;
    g_BatchMode = Argv_FindOption("batchmode") >= 0;
    g_Automated = Argv_FindOption("automated") >= 0;
    g_RunUnitTests = Argv_FindOption("runUnitTests") >= 0;
}

int GetArgc()
{
    return g_Argc;
}

const char* const* GetArgv()
{
    return g_Argv;
}

bool IsHumanControllingUs()
{
    return !(g_BatchMode || g_Automated);
}

bool IsRunningUnitTests()
{
    return g_RunUnitTests;
}

std::vector<std::string> GetValuesForARGV(const std::string& name)
{
    std::vector<std::string> values;
    const int option = Argv_FindOption(name.c_str());
    if (option < 0)
        return values;
    for (int i = option + 1; i < g_Argc; ++i)
    {
        const char* argument = g_Argv[i];
        if (argument == nullptr || argument[0] == '-')
            break;
        values.emplace_back(argument);
    }
    return values;
}

std::string GetFirstValueForARGV(const std::string& name)
{
    std::vector<std::string> values = GetValuesForARGV(name);
    return values.empty() ? std::string() : values.front();
}

bool HasARGV(const std::string& name)
{
    return Argv_FindOption(name.c_str()) >= 0;
}
