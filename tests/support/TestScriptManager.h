#pragma once
#include <string>
#include <vector>

class MonoManager;
class Object;

namespace orvex::test
{
// A script manager made in memory and loaded (OnAfterLoad) over the given
// assembly names, in the manager context for its lifetime; whatever stood
// there before comes back afterwards. Make it after the test images its
// names select have their classes: the manager's tables are fixed at load.
// The load's reports of missing well-known classes are kept off the
// console unless asked for (then they go to the log as the load makes them).
class ScopedScriptManager
{
public:
    explicit ScopedScriptManager(std::vector<std::string> assemblyNames = {"OrvexEngine.dll"},
                                 bool showReports = false);
    ~ScopedScriptManager();
    ScopedScriptManager(const ScopedScriptManager&) = delete;
    ScopedScriptManager& operator=(const ScopedScriptManager&) = delete;

    MonoManager& Get() const { return *m_Manager; }

private:
    MonoManager* m_Manager;
    int m_PreviousInstanceID;
};

// The manager of the engine's assembly that the tests' start-up puts in the
// context for the whole process; tests that load main data of their own take
// it away first (the manager loading refuses a second one).
void InstallDefaultScriptManager();
void RemoveDefaultScriptManager();
// For a test program whose tests count the objects and instance IDs of the
// object model: it starts without the default manager. Call from a static
// initialiser.
bool DoWithoutDefaultScriptManager();

// The objects alive once the test environment has started (the default
// manager and what it made) are the process's own: fixtures that clear
// everything a test made leave them in place for the tests after.
void RecordProcessObjects();
bool IsProcessObject(const Object* object);
}
