#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Folders.h"
#include "tests/support/TestFolders.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Platform/Files/PlatformFiles.h"

namespace
{
using namespace VRIX;

std::string Text(const KitString& text)
{
    return text.c_str() != nullptr ? std::string(text.c_str()) : std::string();
}

class KitStorage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        orvex::test::SetUpTestFolders();
        ASSERT_EQ(PLCreateDataFolders(), 0);
    }
    static void TearDownTestSuite() { orvex::test::RemoveTestFolders(); }
    static std::string DataFolder() { return std::string(GetCachesPath()) + "/VRIX/"; }
    static std::string Resources() { return std::string(GetBundlePath()) + "/"; }
};

TEST_F(KitStorage, PathSplits)
{
    struct Case
    {
        const char* text;
        const char* directory;
        const char* directorySlash;
        const char* fileName;
        const char* extension;
        const char* baseName;
    } cases[] = {
        {"a/b/c.d", "a/b", "a/b/", "c.d", "d", "c"},
        {"a\\b/c.d", "a\\b", "a\\b/", "c.d", "d", "c"},
        {"a/b\\c.d", "a/b", "a/b/", "c.d", "d", "c"},
        {"/x.dat", "", "/", "x.dat", "dat", "x"},
    };
    for (const Case& c : cases)
    {
        const StoragePath path(c.text, kStorageData);
        KitString out;
        path.getDirectory(out, false);
        EXPECT_EQ(Text(out), c.directory) << c.text;
        path.getDirectory(out, true);
        EXPECT_EQ(Text(out), c.directorySlash) << c.text;
        path.getFileName(out);
        EXPECT_EQ(Text(out), c.fileName) << c.text;
        path.getExtension(out);
        EXPECT_EQ(Text(out), c.extension) << c.text;
        path.getBaseName(out);
        EXPECT_EQ(Text(out), c.baseName) << c.text;
    }
    StoragePath ext("a/b/c.d", kStorageData);
    ext.removeExtension(1);
    EXPECT_EQ(Text(ext.path()), "a/b/c.");
    StoragePath name("a/b/c.d", kStorageData);
    name.removeFileName(1);
    EXPECT_EQ(Text(name.path()), "a/b/");
    StoragePath dotless("abc", kStorageData);
    dotless.removeExtension(1);
    EXPECT_EQ(Text(dotless.path()), "abc");
    // A dot in a folder's name is no extension of the file's.
    StoragePath dottedFolder("/data/v1.2/target", kStorageData);
    dottedFolder.removeExtension(1);
    EXPECT_EQ(Text(dottedFolder.path()), "/data/v1.2/target");
    dotless.removeFileName(1);
    EXPECT_EQ(Text(dotless.path()), "");

    EXPECT_TRUE(StoragePath("abc", kStorageAuto).equals(StoragePath("abc", kStorageResource)));
    EXPECT_FALSE(StoragePath("abc", kStorageFull).equals(StoragePath("abc", kStorageResource)));
}

TEST_F(KitStorage, AutoSearchOrderTrailersAndCreation)
{
    ASSERT_TRUE(orvex::test::WriteTestFile(Resources() + "both.bin", std::string(1000, 'r')));
    ASSERT_TRUE(orvex::test::WriteTestFile(DataFolder() + "both.bin", std::string(10, 'd')));
    StorageManager& manager = StorageManager::instance();

    KitInputFile* file = manager.openFile(StoragePath("both.bin", kStorageAuto), 0, 256);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), 744u);
    EXPECT_EQ(file->name().getStorageType(), kStorageResource);
    char first = 0;
    EXPECT_EQ(file->read(&first, 1), 1u);
    EXPECT_EQ(first, 'r');
    KitInputFile::destroy(file);
    file = manager.openFile(StoragePath("both.bin", kStorageAuto), 0, 2000);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), 1000u);
    KitInputFile::destroy(file);
    file = manager.openFile(StoragePath("both.bin", kStorageData), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), 10u);
    KitInputFile::destroy(file);
    EXPECT_EQ(manager.openFile(StoragePath("both.bin", kStorageInvalid), 0), nullptr);
    EXPECT_EQ(manager.openFile(StoragePath("nowhere.bin", kStorageAuto), 0), nullptr);

    // Creating: flags 2 on an automatic path is refused; flags 3 appends to
    // the file the search finds and refuses a file that exists nowhere.
    EXPECT_EQ(manager.createFile(StoragePath("both.bin", kStorageAuto), 2), nullptr);
    KitOutputFile* out = manager.createFile(StoragePath("both.bin", kStorageAuto), 3);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->write("+", 1), 1u);
    KitOutputFile::destroy(out);
    EXPECT_EQ(orvex::test::ReadTestFile(Resources() + "both.bin").size(), 1001u);
    EXPECT_EQ(manager.createFile(StoragePath("nowhere.bin", kStorageAuto), 3), nullptr);

    out = manager.createFile(StoragePath("made/new.txt", kStorageData), 2);
    EXPECT_EQ(out, nullptr);  // its folder does not exist yet
    ASSERT_TRUE(manager.makeDirectory(StoragePath("made", kStorageData)));
    out = manager.createFile(StoragePath("made/new.txt", kStorageData), 2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->printf("%d-%s", 7, "x"), 3);
    KitOutputFile::destroy(out);
    EXPECT_EQ(orvex::test::ReadTestFile(DataFolder() + "made/new.txt"), "7-x");
    EXPECT_TRUE(manager.fileExists(StoragePath("made/new.txt", kStorageData)));
    EXPECT_TRUE(manager.removeFile(StoragePath("made/new.txt", kStorageData)));
    EXPECT_FALSE(manager.fileExists(StoragePath("made/new.txt", kStorageData)));

    // "/sdcard/" paths land in the media folder.
    KitString absolute;
    ASSERT_TRUE(StoragePath("/sdcard/m.txt", kStorageFull).getAbsolutePath(absolute));
    EXPECT_EQ(Text(absolute), DataFolder() + "sdcard/m.txt");
}

TEST_F(KitStorage, MemoryFiles)
{
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(10, 16));
    for (int i = 0; i < 10; ++i)
        buffer->data()[i] = static_cast<uint8_t>('0' + i);
    KitMemoryFile file(buffer.get());
    EXPECT_TRUE(file.isValid());
    EXPECT_EQ(file.size(), 10u);
    EXPECT_TRUE(file.seek(10));
    EXPECT_TRUE(file.isEOF());
    EXPECT_FALSE(file.seek(11));
    EXPECT_TRUE(file.seek(8));
    char bytes[4] = {};
    EXPECT_EQ(file.read(bytes, 4), 2u);
    EXPECT_EQ(std::string(bytes, 2), "89");

    // A registered memory file opens as a copy sharing its bytes.
    file.setName(StoragePath("mem/ten.bin", kStorageData));
    StorageManager& manager = StorageManager::instance();
    manager.registerMemoryFile(&file);
    KitInputFile* opened = manager.openFile(StoragePath("mem/ten.bin", kStorageData), 0);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->size(), 10u);
    EXPECT_EQ(opened->tell(), 0u);
    EXPECT_EQ(Text(opened->name().path()), "mem/ten.bin");
    KitInputFile::destroy(opened);
    manager.unregisterMemoryFile(&file);
    EXPECT_EQ(manager.openFile(StoragePath("mem/ten.bin", kStorageData), 0), nullptr);
}
}
