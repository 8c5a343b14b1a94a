/*
 * Implements the object class, log and files that the persistent-manager tests load from.
 * NewLinked registers the class when needed and makes an object, WriteObjects stores such objects
 * and destroys them, and loading them again counts reads and wake-ups in the shared log.
 * RestartPersistence gives a test a manager without earlier state.
 */
#include "tests/Runtime/Serialize/PersistenceFixtures.h"

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Misc/PersistenceStartup.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/TestFolders.h"

namespace persistence_fixtures
{
LinkedLog& Log()
{
    // There is one log for the whole process and nothing here resets it, so a test that counts
    // must clear the fields it uses first.
    static LinkedLog log;
    return log;
}

void LinkedObject::OnAfterLoad(int mode)
{
    ++afterLoads;
    lastMode = mode;
    Log().woken.push_back(GetInstanceID());
}

void LinkedObject::OnAfterLoadThreaded()
{
    threadedSeen = true;
    threadedOn = Thread::GetCurrentThreadID();
}

template<class TransferFunction>
void LinkedObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Value, "m_Value");
    transfer.Transfer(m_Next, "m_Next", kStrongPPtrMask);
    transfer.Transfer(m_Immediate, "m_Immediate");
    // Writing runs through this function too and must not count as a read. The block stands after
    // the transfers because m_Next has to be filled in before it can be dereferenced.
    if constexpr (TransferFunction::IsReading())
    {
        ++Log().reads;
        if (Log().dereferenceWhileReading)
            Log().dereferenced = m_Next.Dereference();
    }
}

IMPLEMENT_REGISTER_CLASS(LinkedObject, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LinkedObject)

void RegisterLinkedObjectClass()
{
    // NewLinked calls this for every object, so repeated calls have to do nothing.
    if (FindClassInfo(LinkedObject::kClassID) != nullptr)
        return;
    RegisterClass_LinkedObject();
    InitializeAllClasses();
}

LinkedObject* NewLinked(int32_t value)
{
    RegisterLinkedObjectClass();
    auto* object = static_cast<LinkedObject*>(Object::Produce(LinkedObject::kClassID, 0, kMemBaseObject, kCreateDefault));
    object->m_Value = value;
    return object;
}

std::string WriteObjects(const std::string& name, orvex::test::SerializedFileWriter& writer,
                         const std::vector<std::pair<Object*, int64_t>>& objects)
{
    for (const auto& [object, pathID] : objects)
        writer.AddObject(*object, pathID);
    const std::string path = orvex::test::TestPath(name);
    writer.WriteTo(path);
    // The objects must live until WriteTo has finished, as the writer was given references to
    // them.
    for (const auto& entry : objects)
        DestroySingleObject(entry.first);
    return path;
}

void DestroyAll(const std::vector<Object*>& objects)
{
    for (Object* object : objects)
        DestroySingleObject(object);
}

void DestroyLoadedObjects()
{
    // The objects are gathered into a list first, so destroying them does not disturb the search.
    std::vector<Object*> objects;
    FindObjectsOfType(0, &objects, true);
    for (Object* object : objects)
        if (object->GetInstanceID() > 0)
            DestroySingleObject(object);
}

void RestartPersistence()
{
    // Loaded objects go while the manager they came from still exists; the asynchronous reader is
    // started before persistence.
    DestroyLoadedObjects();
    CleanupPersistence();
    InitializeAsyncReadManager();
    InitializePersistence();
}
}
