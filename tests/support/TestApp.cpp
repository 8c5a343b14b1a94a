#include "tests/support/TestApp.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Player/PlayerStartup.h"
#include "tests/support/SerializedFileWriter.h"

namespace orvex::test
{
bool WriteTestApp(const std::string& appPath, const std::vector<int>& managerClassIDs,
                  const std::function<void(Object& manager)>& configure)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        RuntimeInitialize(0, nullptr);
        InitializeEngine();
        const bool written = WriteMainData(AppendPathName(appPath, "Data/mainData"), managerClassIDs, configure);
        // No clean-up: the child only writes the file.
        _exit(written ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}
