#pragma once
// Objects and files for the persistent-manager tests: an object class with a
// value, a persistent reference and an immediate reference, whose reads and
// wake-ups are counted, and writers of files holding such objects.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Threads/Thread.h"
#include "tests/support/SerializedFileWriter.h"

namespace persistence_fixtures
{
class LinkedObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(LinkedObject, EditorExtension, 297)
    DECLARE_OBJECT_SERIALIZE()
public:
    LinkedObject(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}

    void OnAfterLoad(int mode) override;
    void OnAfterLoadThreaded() override;

    int32_t m_Value = 0;
    PPtr<Object> m_Next;
    ImmediatePtr<Object> m_Immediate;

    int afterLoads = 0;
    int lastMode = -1;
    bool threadedSeen = false;
    ThreadId threadedOn{};
};

struct LinkedLog
{
    std::atomic<int> reads{0};
    // While set, a read dereferences m_Next (as a careless constructor would).
    bool dereferenceWhileReading = false;
    Object* dereferenced = reinterpret_cast<Object*>(1);
    std::vector<InstanceID> woken;
};
LinkedLog& Log();

void RegisterLinkedObjectClass();
// A run-time object to be written into a file.
LinkedObject* NewLinked(int32_t value);
// A written file of the objects (path IDs in order), in the test folder; the
// objects are destroyed. Answers the path.
std::string WriteObjects(const std::string& name, orvex::test::SerializedFileWriter& writer,
                         const std::vector<std::pair<Object*, int64_t>>& objects);
void DestroyAll(const std::vector<Object*>& objects);
// Destroys every registered object that came from a file (positive IDs).
void DestroyLoadedObjects();
// Stops persistence as the engine's clean-up does and starts it again as its
// start-up does: a new persistent manager (and asynchronous reader) that knows
// no file, path or ID of before. Every object from a file is destroyed first.
void RestartPersistence();

// Tests that load objects start on a persistent manager of their own and
// leave no object behind.
class LoadingTest : public ::testing::Test
{
protected:
    void SetUp() override { RestartPersistence(); }
    void TearDown() override { DestroyLoadedObjects(); }
};
}
