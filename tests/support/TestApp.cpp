/*
 * Runs engine start-up and the write of the main data together inside one child process, so the
 * calling process starts no engine here and gets back just the result.
 */
#include "tests/support/TestApp.h"

#include "Platform/ChildProcess.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Player/PlayerStartup.h"
#include "tests/support/SerializedFileWriter.h"

namespace orvex::test
{
bool WriteTestApp(const std::string& appPath, const std::vector<int>& managerClassIDs,
                  const std::function<void(Object& manager)>& configure)
{
    return RunInChildProcess([&] {
        RuntimeInitialize(0, nullptr);
        InitializeEngine();
        return WriteMainData(AppendPathName(appPath, "Data/mainData"), managerClassIDs, configure);
    });
}
}
