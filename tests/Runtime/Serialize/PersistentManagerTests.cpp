/*
 * Checks how the persistent manager turns paths and path IDs into instance IDs, opens serialized
 * files on demand and loads objects from them. Most tests write small files with
 * SerializedFileWriter or WriteObjects, ask GetInstanceIDForPath for an ID, and let
 * DereferenceInstanceID do the load. The tests share the one global manager, and several expected
 * values depend on the order of calls within a test: an ID, path index or log count follows from
 * what was requested before it. Missing objects and unreadable files are expected to show up as
 * null, 0, -1 or false results.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/ResourceImage.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "tests/Runtime/Serialize/PersistenceFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TestFolders.h"

namespace persistent_manager_tests
{
using namespace persistence_fixtures;
using orvex::test::SerializedFileWriter;

// Adds nothing to LoadingTest; it gives these tests a suite name of their own while keeping that
// fixture's set-up and tear-down around each of them.
class PersistentManagerFiles : public LoadingTest
{
};

// A file of three linked objects at path IDs 1, 2 and 5: 1 refers to 5, 5 to
// an object of the file's first external reference.
std::string ThreeObjects(const std::string& name, const std::string& external = "")
{
    SerializedFileWriter writer;
    LinkedObject* a = NewLinked(10);
    LinkedObject* b = NewLinked(20);
    LinkedObject* c = NewLinked(50);
    // The pointer holds an instance ID in memory; in the file it has to become path ID 5, which
    // the object list passed to WriteObjects below makes possible.
    a->m_Next = PPtr<Object>(c->GetInstanceID());
    if (!external.empty())
    {
        const int32_t fileID = writer.AddExternal(external);
        // -999999 is a placeholder for an object that does not exist here. MapReference tells the
        // writer to store it as path ID 7 of the external file, so the target file needs an object
        // at 7 for the link to load.
        c->m_Next = PPtr<Object>(-999999);
        writer.MapReference(-999999, fileID, 7);
    }
    return WriteObjects(name, writer, {{a, 1}, {b, 2}, {c, 5}});
}

// A plain TEST without the fixture, so it looks at the manager as program start-up left it.
TEST(PersistentManagerStartUp, ThePersistenceStartUpRanBeforeTheTests)
{
    ASSERT_NE(nullptr, GetPersistentManagerPtr());
    EXPECT_EQ(75u, GetRegisteredConversionCount());
    PersistentManager& manager = GetPersistentManager();
    const std::string expected = orvex::test::GetTestFolders().root + "/Data/orvex default resources";
    // The lookup ignores case, and the result is the remap's target, spelled as registered rather
    // than as asked for.
    EXPECT_EQ(expected, manager.RemapPath("Library/Orvex Default Resources"));
    EXPECT_EQ("Resources/orvex_builtin_extra", manager.RemapPath("resources/orvex_builtin_extra"));
}

TEST_F(PersistentManagerFiles, PathNamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    PersistentManager& manager = GetPersistentManager();
    // The last argument decides what happens to an unknown path: true adds it, false only looks it
    // up and gives -1.
    const int index = manager.FindOrAddPathName("Assets/Level One.assets", true);
    EXPECT_EQ(index, manager.FindOrAddPathName("assets/LEVEL ONE.assets", true));
    EXPECT_EQ(index, manager.FindOrAddPathName("ASSETS/level one.ASSETS", false));
    EXPECT_EQ("Assets/Level One.assets", manager.GetPathNameAt(index));
    EXPECT_EQ(-1, manager.FindOrAddPathName("Assets/Level Two.assets", false));
    // The failed lookup before this added nothing, so the path takes the very next index.
    EXPECT_EQ(index + 1, manager.FindOrAddPathName("Assets/Level Two.assets", true));
    EXPECT_EQ("Assets/Level One.assets", manager.GetFileReferenceAt(index).pathName);
    EXPECT_EQ(0, manager.GetFileReferenceAt(index).type);
}

TEST_F(PersistentManagerFiles, RemapsReplacePathsUntilRemoved)
{
    PersistentManager& manager = GetPersistentManager();
    const std::string first = ThreeObjects("first.assets");
    const std::string second = ThreeObjects("second.assets");
    manager.SetPathRemap("Virtual/Level", first);
    manager.SetPathRemap("VIRTUAL/LEVEL", second);  // ignored: the path has one
    EXPECT_EQ(first, manager.RemapPath("virtual/level"));
    // This removes the entry. Without the removal, the later call that sets the second file would
    // be ignored like the one above, because an existing remap wins.
    manager.SetPathRemap("virtual/level", "");
    EXPECT_EQ(PathToAbsolutePath("virtual/level"), manager.RemapPath("virtual/level"));
    manager.SetPathRemap("virtual/level", second);
    EXPECT_EQ(second, manager.RemapPath("Virtual/Level"));
    // Without a remap a path opens as its absolute path.
    EXPECT_EQ(PathToAbsolutePath("some/relative.assets"), manager.RemapPath("some/relative.assets"));

    // The manager knows the file by its virtual name, while the file itself reports the path it
    // was really opened from. Opening therefore goes through the remap, but IsFileOpen is asked
    // with the virtual name.
    SerializedFile* file = manager.GetFile("virtual/level");
    ASSERT_NE(nullptr, file);
    EXPECT_STREQ(second.c_str(), file->GetPathName());
    EXPECT_TRUE(manager.IsFileOpen("VIRTUAL/level"));
    EXPECT_FALSE(manager.IsFileOpen("never/added"));
    // Asking whether a path is open must not register it, so the lookup still gives -1.
    EXPECT_EQ(-1, manager.FindOrAddPathName("never/added", false));
}

TEST_F(PersistentManagerFiles, BuiltinResourcesOpenWithTheirCompanionFiles)
{
    PersistentManager& manager = GetPersistentManager();
    SerializedFileWriter writer;
    writer.typeTrees = false;
    writer.engineVersion = "an old engine";  // built-in files skip the check
    LinkedObject* object = NewLinked(3);
    // The file has to be written where the start-up remap points, or GetFile with the virtual name
    // below would not find it.
    const std::string path = manager.RemapPath("library/orvex default resources");
    writer.AddObject(*object, 1);
    ASSERT_TRUE(writer.WriteTo(path));
    DestroySingleObject(object);
    // The two companions differ in size and fill byte so that the checks can tell them apart:
    // .resG becomes image 0 with 40 bytes of 9, .resS becomes image 2.
    ASSERT_TRUE(orvex::test::WriteBytesFile(path + ".resS", std::vector<uint8_t>(64, 7)));
    ASSERT_TRUE(orvex::test::WriteBytesFile(path + ".resG", std::vector<uint8_t>(40, 9)));

    SerializedFile* file = manager.GetFile("Library/ORVEX default resources");
    ASSERT_NE(nullptr, file);
    EXPECT_NE(0u, file->GetOptions() & kSerializedFileBuiltinResources);
    ResourceImage* gpu = file->GetResourceImage(0);
    ResourceImage* plain = file->GetResourceImage(1);
    ResourceImage* streamed = file->GetResourceImage(2);
    ASSERT_NE(nullptr, gpu);
    EXPECT_EQ(40u, gpu->GetSize());
    EXPECT_EQ(9, static_cast<const uint8_t*>(gpu->GetData())[39]);
    // No companion was written for image 1, so there is no image object at all.
    EXPECT_EQ(nullptr, plain);
    ASSERT_NE(nullptr, streamed);
    // The streamed image knows its path but holds no data in memory, unlike image 0. Code using it
    // has to expect a null data pointer.
    EXPECT_EQ(nullptr, streamed->GetData());
    EXPECT_EQ(path + ".resS", streamed->GetPath());

    Object* loaded = DereferenceInstanceID(manager.GetInstanceIDForPath("library/orvex default resources", 1));
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(0x3Fu, loaded->GetHideFlags());
}

TEST_F(PersistentManagerFiles, StoredObjectsGetIDsAbove10000AfterTheReservation)
{
    PersistentManager& manager = GetPersistentManager();
    // The first stored ID is 2, which holds only while no other stored object has been given an
    // ID, so this request has to come first in the test.
    EXPECT_EQ(2, manager.GetInstanceIDForPath("early.assets", 1));
    manager.ReserveInstanceIDRanges();
    // Stored IDs go up in steps of two: after the reservation the first is 10002 and the next
    // 10004. Asking again for the same path in another case gives the same ID and uses up none.
    EXPECT_EQ(10002, manager.GetInstanceIDForPath("later.assets", 1));
    EXPECT_EQ(10004, manager.GetInstanceIDForPath("later.assets", 2));
    EXPECT_EQ(10002, manager.GetInstanceIDForPath("LATER.assets", 1));
    Object* runtime = Object::Produce(18, 0, kMemBaseObject, kCreateDefault);
    // Run-time objects take negative IDs, here -10002 or lower, so they cannot collide with the
    // positive IDs of stored objects.
    EXPECT_LE(runtime->GetInstanceID(), -10002);
    DestroySingleObject(runtime);
    SerializedObjectKey key;
    ASSERT_TRUE(manager.InstanceIDToKey(10004, key));
    EXPECT_EQ(manager.FindOrAddPathName("later.assets", false), key.serializedFileIndex);
    EXPECT_EQ(2, key.pathID);
    EXPECT_FALSE(manager.InstanceIDToKey(10006, key));
    // A failed lookup resets the key. It still held the values for 10004, and a caller that
    // ignored the result would otherwise see a stale file index.
    EXPECT_EQ(-1, key.serializedFileIndex);
}

TEST_F(PersistentManagerFiles, LocalIdentifiersGoThroughTheFilesTables)
{
    PersistentManager& manager = GetPersistentManager();
    SerializedFileWriter writer;
    writer.AddExternal("library/first external.assets");
    writer.AddExternal("library/second external.assets");
    const std::string path = WriteObjects("tables.assets", writer, {{NewLinked(1), 1}});
    // Opening the file is what registers the paths of its externals; the lookup of the second one
    // below passes false and still has to find it.
    ASSERT_NE(nullptr, manager.GetFile(path));
    const int index = manager.FindOrAddPathName(path, false);
    const int second = manager.FindOrAddPathName("library/second external.assets", false);
    ASSERT_NE(-1, second);

    // File ID 0 means the file itself, and 1 and up count its externals in the order they were
    // added, so {2, 7} is path ID 7 of the second external. Path ID 5 is not in this file: the
    // mapping gives out an ID without checking that the object exists.
    EXPECT_EQ(manager.GetInstanceIDForPath(path, 5), manager.LocalIdentifierToInstanceID(index, {0, 5}));
    EXPECT_EQ(manager.GetInstanceIDForPath("library/second external.assets", 7),
              manager.LocalIdentifierToInstanceID(index, {2, 7}));
    EXPECT_EQ(0, manager.LocalIdentifierToInstanceID(index, {3, 7}));  // no third external
    EXPECT_EQ(0, manager.LocalIdentifierToInstanceID(index, {1, 0}));  // path ID 0 is none
    // Outside a read there is no file to resolve against.
    EXPECT_EQ(0, manager.LocalIdentifierToInstanceID({0, 5}));
    // Nothing is being written: no ID has a local identifier.
    const LocalIdentifierInFile written = manager.InstanceIDToLocalIdentifier(manager.GetInstanceIDForPath(path, 5));
    EXPECT_EQ(0, written.fileID);
    EXPECT_EQ(0, written.pathID);
}

TEST_F(PersistentManagerFiles, ReferencesAcrossFilesLoadTheirTargets)
{
    PersistentManager& manager = GetPersistentManager();
    SerializedFileWriter targetWriter(12, true);  // an old big-endian file
    // Path ID 7 matches the one ThreeObjects stores in its external reference.
    const std::string target = WriteObjects("target.assets", targetWriter, {{NewLinked(77), 7}});
    const std::string source = ThreeObjects("source.assets", target);

    auto* first = static_cast<LinkedObject*>(DereferenceInstanceID(manager.GetInstanceIDForPath(source, 1)));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(10, first->m_Value);
    EXPECT_TRUE(first->IsPersistent());
    EXPECT_EQ(1, first->afterLoads);
    EXPECT_EQ(3, first->lastMode);
    auto* fifth = static_cast<LinkedObject*>(first->m_Next.Dereference());
    ASSERT_NE(nullptr, fifth);
    EXPECT_EQ(50, fifth->m_Value);
    // This step crosses files: the pointer's file ID leads through the source file's external
    // table to the target, and the object gets the same ID as a direct request by path.
    auto* external = static_cast<LinkedObject*>(fifth->m_Next.Dereference());
    ASSERT_NE(nullptr, external);
    EXPECT_EQ(77, external->m_Value);
    EXPECT_EQ(manager.GetInstanceIDForPath(target, 7), external->GetInstanceID());
    EXPECT_EQ(LinkedObject::kClassID, manager.GetSerializedClassID(external->GetInstanceID()));
    EXPECT_EQ(-1, manager.GetSerializedClassID(-12));
    // The file has objects at 1, 2 and 5 only, so 3 has no class ID and is not available on disk.
    // Path ID 2 is available although it has not been loaded.
    EXPECT_EQ(-1, manager.GetSerializedClassIDForPath(source, 3));
    EXPECT_TRUE(manager.IsObjectAvailableOnDisk(manager.GetInstanceIDForPath(source, 2)));
    EXPECT_FALSE(manager.IsObjectAvailableOnDisk(manager.GetInstanceIDForPath(source, 3)));
    EXPECT_TRUE(IsObjectAvailable(manager.GetInstanceIDForPath(source, 2)));

    std::set<InstanceID> loaded;
    manager.CollectLoadedInstanceIDsOfFile(source, loaded);
    // Path ID 2 is missing because nothing pointed to it or asked for it, and the external object
    // belongs to another file.
    EXPECT_EQ((std::set<InstanceID>{first->GetInstanceID(), fifth->GetInstanceID()}), loaded);
    dynamic_array<int64_t> pathIDs;
    dynamic_array<int> classIDs;
    manager.CollectObjectsOfFile(source, pathIDs, classIDs);
    EXPECT_EQ((std::vector<int64_t>{1, 2, 5}), std::vector<int64_t>(pathIDs.begin(), pathIDs.end()));
    // The two arrays run in parallel, so entry 2 is the class of path ID 5.
    EXPECT_EQ(LinkedObject::kClassID, classIDs[2]);
}

TEST_F(PersistentManagerFiles, DestroyedObjectsAreNeverLoadedAgain)
{
    PersistentManager& manager = GetPersistentManager();
    const std::string path = ThreeObjects("destroyed.assets");
    const int index = manager.FindOrAddPathName(path, true);
    const InstanceID id = manager.GetInstanceIDForPath(path, 2);
    Object* object = DereferenceInstanceID(id);
    ASSERT_NE(nullptr, object);
    // An ordinary destroy of a loaded object is enough to mark its path ID as gone in the file;
    // the test does not call DetachObjectFromFile for it.
    DestroySingleObject(object);
    manager.Lock();
    EXPECT_EQ(nullptr, manager.FindFileHoldingObject(index, 2));
    EXPECT_NE(nullptr, manager.FindFileHoldingObject(index, 1));
    // -1 is what a failed path lookup returns, and passing it on gives null.
    EXPECT_EQ(nullptr, manager.FindFileHoldingObject(-1, 1));
    manager.Unlock();
    // The ID is forgotten; a new one for the path ID finds nothing to load.
    SerializedObjectKey key;
    EXPECT_FALSE(manager.InstanceIDToKey(id, key));
    EXPECT_EQ(nullptr, DereferenceInstanceID(manager.GetInstanceIDForPath(path, 2)));
    dynamic_array<int64_t> pathIDs;
    manager.CollectPathIDsOfFile(path, pathIDs);
    EXPECT_EQ((std::vector<int64_t>{1, 5}), std::vector<int64_t>(pathIDs.begin(), pathIDs.end()));

    // Detaching without destruction only unties the object.
    Object* kept = DereferenceInstanceID(manager.GetInstanceIDForPath(path, 1));
    ASSERT_NE(nullptr, kept);
    const InstanceID keptID = kept->GetInstanceID();
    // With false the object loses its key and its persistent state, but path ID 1 stays in the
    // file and can still be found, unlike the destroyed path ID 2.
    manager.DetachObjectFromFile(keptID, false);
    EXPECT_FALSE(kept->IsPersistent());
    EXPECT_FALSE(manager.InstanceIDToKey(keptID, key));
    manager.Lock();
    EXPECT_NE(nullptr, manager.FindFileHoldingObject(index, 1));
    manager.Unlock();
    // A run-time object is left alone.
    Object* runtime = NewLinked(1);
    manager.DetachObjectFromFile(runtime->GetInstanceID(), true);
    DestroySingleObject(runtime);
}

TEST_F(PersistentManagerFiles, UnloadingKeepsStreamsAndFilesWithDestroyedObjects)
{
    PersistentManager& manager = GetPersistentManager();
    const std::string plain = ThreeObjects("plain.assets");
    const std::string withDestroyed = ThreeObjects("with destroyed.assets");
    const std::string container = orvex::test::TestPath("bundle.bin");
    SerializedFileWriter writer(15, false);
    LinkedObject* streamed = NewLinked(99);
    writer.AddObject(*streamed, 1);
    // The container holds one serialized file; offsets[0] is where it starts, and OpenStream needs
    // it to find the file inside the container.
    const std::vector<size_t> offsets = orvex::test::WriteContainer(container, {writer.Build()});
    DestroySingleObject(streamed);

    ASSERT_NE(nullptr, DereferenceInstanceID(manager.GetInstanceIDForPath(plain, 2)));
    // Loading and then destroying path ID 2 leaves this file with a destroyed object, which is
    // what keeps it open below. The plain file is merely open.
    DestroySingleObject(DereferenceInstanceID(manager.GetInstanceIDForPath(withDestroyed, 2)));
    ASSERT_TRUE(manager.OpenStream("archive:/bundle/CAB-1", container, 0x100, offsets[0], -1));
    EXPECT_TRUE(manager.IsStreamRegistered("archive:/bundle/CAB-1"));
    EXPECT_FALSE(manager.IsStreamRegistered("archive:/BUNDLE/CAB-1"));  // names of streams are exact
    const InstanceID plainID = manager.GetInstanceIDForPath(plain, 1);

    orvex::test::LogCapture log;
    manager.UnloadUnusedFiles();
    // Three files are open at this point: plain, the one with a destroyed object, and the stream.
    // Only plain may go, which gives 1 unloaded and 2 left.
    EXPECT_TRUE(log.Contains("Unloading 1 Unused Serialized files (Serialized files now loaded: 2)\n")) << log.AllText();
    EXPECT_FALSE(manager.IsFileOpen(plain));
    EXPECT_TRUE(manager.IsFileOpen(withDestroyed));
    EXPECT_TRUE(manager.IsFileOpen("archive:/bundle/CAB-1"));
    // The keys stay: a later request opens the file again under the same ID.
    EXPECT_EQ(plainID, manager.GetInstanceIDForPath(plain, 1));
    // Only path ID 2 of this file was dereferenced before the unload, so reading the value 10 at
    // path ID 1 requires opening the file again.
    auto* reloaded = static_cast<LinkedObject*>(DereferenceInstanceID(plainID));
    ASSERT_NE(nullptr, reloaded);
    EXPECT_EQ(10, reloaded->m_Value);

    auto* fromStream =
        static_cast<LinkedObject*>(DereferenceInstanceID(manager.GetInstanceIDForPath("archive:/bundle/CAB-1", 1)));
    ASSERT_NE(nullptr, fromStream);
    EXPECT_EQ(99, fromStream->m_Value);
    // Cleared so that the message checked next can only come from the second OpenStream. That call
    // is refused and leaves the stream already open in place.
    log.Clear();
    EXPECT_FALSE(manager.OpenStream("archive:/bundle/CAB-1", container, 0x100, offsets[0], -1));
    EXPECT_TRUE(log.Contains("Tryng to load a stream which is already loaded."));
    EXPECT_TRUE(manager.IsFileOpen("archive:/bundle/CAB-1"));

    // Taken before the close so that the check afterwards does not have to touch the object.
    const InstanceID streamID = fromStream->GetInstanceID();
    manager.CloseStream("archive:/bundle/CAB-1", true);
    EXPECT_FALSE(manager.IsStreamRegistered("archive:/bundle/CAB-1"));
    EXPECT_FALSE(manager.IsFileOpen("archive:/bundle/CAB-1"));
    SerializedObjectKey key;
    // Closing a stream, like unloading a file, keeps the keys of its objects.
    EXPECT_TRUE(manager.InstanceIDToKey(streamID, key));
    EXPECT_FALSE(manager.OpenStream("archive:/missing", orvex::test::TestPath("no such file"), 0x100, 0, -1));

    // Forgetting is the step that does drop the keys: plainID survived the unload but no longer
    // maps to anything after this. An unknown path gives false.
    EXPECT_TRUE(manager.ForgetFileInstanceIDs(plain));
    EXPECT_FALSE(manager.InstanceIDToKey(plainID, key));
    EXPECT_FALSE(manager.ForgetFileInstanceIDs("never seen"));
}

TEST_F(PersistentManagerFiles, LoadErrorTexts)
{
    PersistentManager& manager = GetPersistentManager();
    EXPECT_EQ("", manager.GetLoadErrorText(orvex::test::TestPath("missing.assets")));
    const std::string good = ThreeObjects("good.assets");
    EXPECT_EQ("", manager.GetLoadErrorText(good));

    SerializedFileWriter writer;
    std::vector<uint8_t> newer = writer.Build();
    // Byte 11 is part of the header's version number. 16 is above the supported range, while files
    // written as 12 and 15 load in the tests above.
    newer[11] = 16;
    const std::string newerPath = orvex::test::TestPath("newer.assets");
    orvex::test::WriteBytesFile(newerPath, newer);
    EXPECT_EQ("Failed to load '" + newerPath +
                  "' because its serialized file version is higher than what this version of Orvex supports.",
              manager.GetLoadErrorText(newerPath));
    const std::string brokenPath = orvex::test::TestPath("broken.assets");
    // Forty zero bytes do not form a readable file, and the cause is not a newer version, so the
    // general text is expected.
    orvex::test::WriteBytesFile(brokenPath, std::vector<uint8_t>(40, 0));
    EXPECT_EQ("Unknown error occurred while loading '" + brokenPath + "'.", manager.GetLoadErrorText(brokenPath));
    EXPECT_EQ(nullptr, manager.GetFile(brokenPath));
    // An ID can be requested for a file that cannot be read; the failure appears at the
    // dereference, as null.
    EXPECT_EQ(nullptr, DereferenceInstanceID(manager.GetInstanceIDForPath(brokenPath, 1)));
}
}
