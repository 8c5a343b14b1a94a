/*
 * Checks reading, writing and signature checking of zip archives, and the XML loaders with their
 * size limits. The fixture makes a test folder once for the suite, builds archives in it and turns
 * entries into plain strings, so most checks are string comparisons. A test mounts an archive from
 * a path or a memory file, opens entries as streams and has to destroy every stream it opened.
 * Damaged inputs are made by changing bytes of a good archive, which keeps the cause of a failure
 * to that one change. The XML tests share the fixture because they also load from files and
 * archive entries.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Base/KitZipStorage.h"
#include "tests/support/KitZipFixtures.h"
#include "tests/support/TestFolders.h"

using namespace VRIX;
using orvex::test::KitZipEntry;

// The folder lives as long as the suite, not a single test, so archive files stay behind between
// tests; each test writes the ones it needs first.
class KitZip : public ::testing::Test
{
protected:
    // The archives' folder is there for whichever test runs first.
    static void SetUpTestSuite()
    {
        orvex::test::SetUpTestFolders();
        std::filesystem::create_directories(orvex::test::TestPath("zip"));
    }
    static void TearDownTestSuite() { orvex::test::RemoveTestFolders(); }

    static std::string Path(const std::string& name) { return orvex::test::TestPath("zip/" + name); }
    static StoragePath Full(const std::string& path) { return StoragePath(path.c_str(), kStorageFull); }
    // Writes the archive and answers its path.
    static std::string Archive(const std::string& name, const std::vector<KitZipEntry>& entries)
    {
        // Writing an empty file first makes sure the folder exists before the archive's bytes
        // replace it.
        orvex::test::WriteTestFile(Path(name), "");
        EXPECT_TRUE(orvex::test::WriteKitZip(Path(name), entries));
        return Path(name);
    }
    static std::string ReadAll(KitInputFile* file)
    {
        // The string is sized for the whole entry and then cut to what read() returned, so a
        // failed read gives an empty string instead of zero bytes.
        std::string text(static_cast<size_t>(file->size()), '\0');
        if (!text.empty())
            text.resize(static_cast<size_t>(file->read(text.data(), text.size())));
        return text;
    }
    static std::string Entry(ZipStorage& zip, const char* name)
    {
        KitInputFile* file = zip.openFile(StoragePath(name, kStorageAuto), 0);
        if (file == nullptr)
            return "<none>";
        const std::string text = ReadAll(file);
        KitInputFile::destroy(file);
        return text;
    }
    static std::string Names(ZipStorage& zip, const std::string& path)
    {
        // Each name is closed with ";", so one comparison covers the names, their order and their
        // number.
        std::string joined;
        for (const KitString& name : zip.entryNames(Full(path)))
            joined += std::string(name.c_str()) + ";";
        return joined;
    }
};

TEST_F(KitZip, EntriesByExactNameFirstMountedWins)
{
    // The third member chooses deflate (true) or plain storing (false), so the one archive
    // exercises both ways of reading.
    const std::string a = Archive("a.zip", {{"config.info", "first", true},
                                            {"data/", "", false},
                                            {"data/config.info", "in a folder", false},
                                            {"shared.txt", "from a", true}});
    const std::string b = Archive("b.zip", {{"shared.txt", "from b", false}, {"only-b.txt", "b", true}});
    ZipStorage zip;
    EXPECT_TRUE(zip.name().equals("ZIP"));
    // Mounting needs the read-only flag: the same archive is refused with flags of 0 and accepted
    // with it below.
    EXPECT_FALSE(zip.mountArchive(Full(a), 0));
    EXPECT_FALSE(zip.mountArchive(Full(Path("missing.zip")), ZipStorage::kMountReadOnly));
    ASSERT_TRUE(zip.mountArchive(Full(a), ZipStorage::kMountReadOnly));
    ASSERT_TRUE(zip.mountArchive(Full(b), ZipStorage::kMountReadOnly));
    EXPECT_EQ("config.info;data/;data/config.info;shared.txt;", Names(zip, a));

    EXPECT_EQ("first", Entry(zip, "config.info"));
    EXPECT_EQ("in a folder", Entry(zip, "data/config.info"));
    // Names are compared whole and as written: neither a leading slash nor a name short of one
    // letter finds config.info.
    EXPECT_EQ("<none>", Entry(zip, "/config.info"));
    EXPECT_EQ("<none>", Entry(zip, "config.inf"));
    // Both archives hold shared.txt, and the one mounted first answers.
    EXPECT_EQ("from a", Entry(zip, "shared.txt"));
    EXPECT_EQ("b", Entry(zip, "only-b.txt"));
    KitInputFile* stream = zip.openFile(StoragePath("shared.txt", kStorageData), 0);
    ASSERT_NE(nullptr, stream);
    // isValid() is false for an entry's stream even though it opened, so a caller has to test the
    // pointer instead. The stream's name also reports the full type, whatever type the entry was
    // asked with.
    EXPECT_FALSE(stream->isValid());
    EXPECT_TRUE(stream->name().path().equals("shared.txt"));
    EXPECT_EQ(kStorageFull, stream->name().getStorageType());
    KitInputFile::destroy(stream);

    // Unmounting a: b serves the shared name; a second unmount finds nothing.
    EXPECT_TRUE(zip.unmountArchive(Full(a)));
    EXPECT_FALSE(zip.unmountArchive(Full(a)));
    EXPECT_EQ("from b", Entry(zip, "shared.txt"));
    EXPECT_EQ("<none>", Entry(zip, "config.info"));

    // Through the storage manager, after the file system and memory files.
    StorageManager::instance().registerStorage(&zip);
    // The manager finds the storage by the name that zip.name() gave above.
    EXPECT_EQ(&zip, StorageManager::instance().findStorage("ZIP"));
    KitInputFile* viaManager = StorageManager::instance().openFile(StoragePath("only-b.txt", kStorageAuto), 0);
    ASSERT_NE(nullptr, viaManager);
    EXPECT_EQ("b", ReadAll(viaManager));
    KitInputFile::destroy(viaManager);
    // The manager was handed the address of a local, so it has to let go before zip leaves scope.
    StorageManager::instance().unregisterStorage(&zip);
}

TEST_F(KitZip, SeeksAndPositionedReads)
{
    // The digit at a position is the position modulo 10, so a read from a wrong offset shows in
    // the text.
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += static_cast<char>('0' + i % 10);
    std::string big;
    // 7 and 26 share no factor, so the letters run through all 26 before repeating, and a shift of
    // fewer than 26 bytes is noticed.
    for (int i = 0; i < 5000; ++i)
        big += static_cast<char>('a' + (i * 7) % 26);
    // Both kinds go through the same calls, since seeking in a deflated entry means inflating up
    // to the offset, while a stored one can be addressed directly.
    for (bool deflated : {true, false})
    {
        const std::string path = Archive(deflated ? "deflated.zip" : "stored.zip",
                                         {{"hundred", hundred, deflated}, {"big", big, deflated}, {"empty", "", deflated}});
        ZipStorage zip;
        ASSERT_TRUE(zip.mountArchive(Full(path), ZipStorage::kMountReadOnly));
        KitInputFile* file = zip.openFile(StoragePath("hundred", kStorageFull), 0);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(100u, file->size());
        EXPECT_TRUE(file->seek(99));
        // An offset must lie below the size, so 99 is the last one allowed in 100 bytes. The
        // refused seek leaves the position at 99.
        EXPECT_FALSE(file->seek(100));
        EXPECT_EQ(99u, file->tell());
        ASSERT_TRUE(file->seek(90));
        char buffer[64] = {};
        // Fifty bytes are asked for at offset 90 and ten are left, so the read is cut to 10 and
        // ends at 100. That end can be reached by reading but not by seeking.
        EXPECT_EQ(10u, file->read(buffer, 50));
        EXPECT_EQ(hundred.substr(90), std::string(buffer, 10));
        EXPECT_EQ(100u, file->tell());
        EXPECT_TRUE(file->isEOF());
        EXPECT_EQ(0u, file->read(buffer, 1));
        EXPECT_TRUE(file->close());
        // A second close reports false, and a closed stream has size 0; it still has to be
        // destroyed.
        EXPECT_FALSE(file->close());
        EXPECT_EQ(0u, file->size());
        KitInputFile::destroy(file);

        // A read past the skip buffer's piece size, from the middle.
        file = zip.openFile(StoragePath("big", kStorageFull), 0);
        // The read covers 3001 to 4501, so it neither starts nor ends at an edge of the 5000
        // bytes.
        ASSERT_TRUE(file->seek(3001));
        std::string middle(1500, '\0');
        EXPECT_EQ(1500u, file->read(middle.data(), 1500));
        EXPECT_EQ(big.substr(3001, 1500), middle);
        KitInputFile::destroy(file);
        file = zip.openFile(StoragePath("empty", kStorageFull), 0);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(0u, file->size());
        // With a size of 0 no offset lies below the size, so even a seek to the start is refused.
        EXPECT_FALSE(file->seek(0));
        EXPECT_EQ(0u, file->read(buffer, 4));
        KitInputFile::destroy(file);
    }
}

// Streams keep their inflate cursor between reads: small sequential pieces,
// a seek back, and two streams taking turns over one kept file all read the
// entry's bytes; the read that reaches a damaged entry's end fails its CRC.
TEST_F(KitZip, PieceByPieceReadsGoOnFromTheCursor)
{
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += static_cast<char>('a' + (i * 7) % 26);
    const std::vector<uint8_t> bytes =
        orvex::test::MakeKitZip({{"big", big, true}, {"other", big.substr(100, 3000), true}, {"stored", big, false}});
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(bytes.size(), 16));
    std::memcpy(buffer->data(), bytes.data(), bytes.size());
    ZipStorage zip;
    // Keeping the archive open makes the three streams read through this one memory file, so each
    // must find its own place again after another has moved it.
    ASSERT_TRUE(zip.mountArchiveFile(new KitMemoryFile(buffer.get()),
                                     ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen));
    KitInputFile* first = zip.openFile(StoragePath("big", kStorageFull), 0);
    KitInputFile* second = zip.openFile(StoragePath("other", kStorageFull), 0);
    KitInputFile* third = zip.openFile(StoragePath("stored", kStorageFull), 0);
    ASSERT_TRUE(first != nullptr && second != nullptr && third != nullptr);
    std::string a, b, c;
    char piece[7];
    // Reads of 7 bytes finish the first entry in 715 rounds. By then the second has given 715 * 3
    // = 2145 of 3000 bytes and the third 715 * 6 = 4290 of 5000; the two loops below fetch the
    // rest. The buffer is shared, so each piece is appended before the next read.
    for (uint64_t got; (got = first->read(piece, sizeof piece)) > 0;)
    {
        a.append(piece, got);
        if ((got = second->read(piece, 3)) > 0)
            b.append(piece, got);
        if ((got = third->read(piece, 6)) > 0)
            c.append(piece, got);
    }
    for (uint64_t got; (got = second->read(piece, 5)) > 0;)
        b.append(piece, got);
    for (uint64_t got; (got = third->read(piece, 4)) > 0;)
        c.append(piece, got);
    EXPECT_EQ(a, big);
    EXPECT_EQ(b, big.substr(100, 3000));
    EXPECT_EQ(c, big);
    KitInputFile::destroy(third);
    // Inflating runs forward only, so going back from the end to 10 means starting the entry over
    // and skipping ten bytes.
    ASSERT_TRUE(first->seek(10));
    ASSERT_EQ(first->read(piece, 7), 7u);
    EXPECT_EQ(std::string(piece, 7), big.substr(10, 7));
    KitInputFile::destroy(first);
    KitInputFile::destroy(second);

    std::vector<uint8_t> damaged = bytes;
    const std::string text(bytes.begin(), bytes.end());
    damaged[text.rfind(big.substr(0, 40))] ^= 1;  // the stored copy's first byte
    const std::string path = Path("damaged-entry.zip");
    orvex::test::WriteTestFile(path, "");  // the folder too
    ASSERT_TRUE(orvex::test::WriteBytes(path, damaged));
    ZipStorage files;
    ASSERT_TRUE(files.mountArchive(Full(path), ZipStorage::kMountReadOnly));
    KitInputFile* stored = files.openFile(StoragePath("stored", kStorageFull), 0);
    ASSERT_NE(stored, nullptr);
    uint64_t total = 0, got = 0;
    char block[1000];
    // Four blocks of 1000 arrive before the check can be made. The fifth reaches the end, where
    // the CRC is compared and fails, so that read gives 0 and the loop stops.
    while ((got = stored->read(block, sizeof block)) > 0)
        total += got;
    EXPECT_EQ(total, 4000u);  // the last thousand never come
    KitInputFile::destroy(stored);
    // Bytes checked whole before mounting (a data set's signature) are not
    // checked again entry by entry.
    SmartPtr<KitMemoryBuffer> checked(new KitMemoryBuffer(damaged.size(), 16));
    std::memcpy(checked->data(), damaged.data(), damaged.size());
    ZipStorage verified;
    ASSERT_TRUE(verified.mountArchiveFile(new KitMemoryFile(checked.get()), ZipStorage::kMountReadOnly |
                                                                               ZipStorage::kMountKeepOpen |
                                                                               ZipStorage::kMountVerified));
    // The verified flag skips the CRC, so the same damaged bytes now come through in full, the
    // changed one included. It belongs only on bytes that were checked beforehand.
    EXPECT_EQ(Entry(verified, "stored").size(), 5000u);
}

// A deflated entry whose compressed bytes span several of the archive's
// read blocks (256 KB) reads whole in one call and in pieces that cross the
// blocks; a damaged compressed byte fails the read (a bad stream or a CRC
// that does not hold), unless the archive was verified whole and the
// stream still inflates.
TEST_F(KitZip, ADeflatedEntryOfManyBlocksReadsWholeOrInPieces)
{
    std::string noise(900000, ' ');
    uint32_t state = 12345;
    // The high bits are used because the low bits of such a generator repeat quickly. Random
    // letters carry about 4.7 bits each, so 900000 of them deflate to roughly 529 KB, just over
    // the two blocks of 256 KB that the check below asks for.
    for (char& c : noise)
        c = static_cast<char>('a' + ((state = state * 1103515245u + 12345u) >> 16) % 26);
    const std::vector<uint8_t> bytes = orvex::test::MakeKitZip({{"noise", noise, true}});
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(bytes.size(), 16));
    std::memcpy(buffer->data(), bytes.data(), bytes.size());
    ASSERT_GT(bytes.size(), 2u * (256u << 10));  // several blocks
    // An undamaged archive must read the same with and without the per-entry check.
    for (const uint32_t flags : {0u, static_cast<uint32_t>(ZipStorage::kMountVerified)})
    {
        SCOPED_TRACE(flags);
        ZipStorage zip;
        ASSERT_TRUE(zip.mountArchiveFile(new KitMemoryFile(buffer.get()),
                                         ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen | flags));
        EXPECT_EQ(Entry(zip, "noise"), noise);
        KitInputFile* file = zip.openFile(StoragePath("noise", kStorageFull), 0);
        ASSERT_NE(file, nullptr);
        std::string pieces;
        // The size does not divide the blocks evenly: eight pieces of 100003 give 800024 bytes and
        // a ninth the last 99976, with block ends falling inside pieces.
        std::vector<char> piece(100003);
        for (uint64_t got; (got = file->read(piece.data(), piece.size())) > 0;)
            pieces.append(piece.data(), got);
        EXPECT_EQ(pieces, noise);
        KitInputFile::destroy(file);
    }
    std::vector<uint8_t> damaged = bytes;
    // One bit is flipped halfway through the file, well inside the compressed data.
    damaged[bytes.size() / 2] ^= 0x10;
    SmartPtr<KitMemoryBuffer> bad(new KitMemoryBuffer(damaged.size(), 16));
    std::memcpy(bad->data(), damaged.data(), damaged.size());
    ZipStorage zip;
    ASSERT_TRUE(zip.mountArchiveFile(new KitMemoryFile(bad.get()), ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen));
    KitInputFile* file = zip.openFile(StoragePath("noise", kStorageFull), 0);
    ASSERT_NE(file, nullptr);
    std::vector<char> whole(noise.size());
    // The whole entry is asked for in one call, and the answer is 0 rather than a partial count,
    // although earlier blocks held good data.
    EXPECT_EQ(file->read(whole.data(), whole.size()), 0u);
    KitInputFile::destroy(file);
}

TEST_F(KitZip, KeepOpenAndMemoryArchives)
{
    const std::vector<uint8_t> bytes = orvex::test::MakeKitZip({{"one", "1", true}, {"two", "22", false}});
    ASSERT_FALSE(bytes.empty());
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(bytes.size(), 16));
    std::memcpy(buffer->data(), bytes.data(), bytes.size());

    // Kept open: reads go through the memory file itself.
    {
        ZipStorage zip;
        // The pointer is kept because a file mounted this way is unmounted by the file itself, not
        // by a path.
        KitMemoryFile* memory = new KitMemoryFile(buffer.get());
        ASSERT_TRUE(zip.mountArchiveFile(memory, ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen));
        EXPECT_EQ("22", Entry(zip, "two"));
        EXPECT_EQ("1", Entry(zip, "one"));
        // An entry stream outlives the unmount of its archive.
        KitInputFile* stream = zip.openFile(StoragePath("two", kStorageFull), 0);
        EXPECT_TRUE(zip.unmountArchiveFile(memory));
        EXPECT_EQ(0u, zip.archiveCount());
        // The archive is out of the list by now, so the stream must hold on to what it needs for
        // reading until it is destroyed.
        EXPECT_EQ("22", ReadAll(stream));
        KitInputFile::destroy(stream);
    }
    // Not kept: the file goes after the listing and reads reopen the
    // archive by its name, here a registered memory file.
    {
        ZipStorage zip;
        KitMemoryFile* registered = new KitMemoryFile(buffer.get());
        StorageManager::instance().registerMemoryFile(registered);
        // The storage is handed a second file object that copies the first, so the registered one
        // stays with the test, which unregisters and deletes it.
        KitMemoryFile* handed = new KitMemoryFile();
        handed->copyFrom(*registered);
        ASSERT_TRUE(zip.mountArchiveFile(handed, ZipStorage::kMountReadOnly));
        EXPECT_EQ("1", Entry(zip, "one"));
        StorageManager::instance().unregisterMemoryFile(registered);
        // Without it the archive cannot be reopened: reads give nothing.
        EXPECT_EQ("", Entry(zip, "one"));
        delete registered;
    }
    // Bytes that are no archive fail at mounting (the file is deleted).
    ZipStorage zip;
    SmartPtr<KitMemoryBuffer> junk(new KitMemoryBuffer(64, 16));
    std::memset(junk->data(), 'x', 64);
    // Junk is refused with and without keeping the file open, and so is a null file.
    EXPECT_FALSE(zip.mountArchiveFile(new KitMemoryFile(junk.get()), ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen));
    EXPECT_FALSE(zip.mountArchiveFile(new KitMemoryFile(junk.get()), ZipStorage::kMountReadOnly));
    EXPECT_FALSE(zip.mountArchiveFile(nullptr, ZipStorage::kMountReadOnly));
}

TEST_F(KitZip, DamagedDirectoryListsTheEntriesReadSoFar)
{
    const std::vector<uint8_t> bytes =
        orvex::test::MakeKitZip({{"a", "A", true}, {"b", "B", true}, {"c", "C", true}, {"d", "D", true}});
    const std::string path = Path("damaged.zip");
    orvex::test::WriteTestFile(path, "");
    // The index counts from 0, so the third record, that of c, is damaged. Mounting still succeeds
    // with a and b, and nothing from c on is listed, although d's own record was left alone.
    ASSERT_TRUE(orvex::test::WriteBytes(path, orvex::test::DamageKitZipDirectory(bytes, 2)));
    ZipStorage zip;
    ASSERT_TRUE(zip.mountArchive(Full(path), ZipStorage::kMountReadOnly));
    EXPECT_EQ("a;b;", Names(zip, path));
    EXPECT_EQ("B", Entry(zip, "b"));
    EXPECT_EQ("<none>", Entry(zip, "c"));

    // A changed byte of an entry's data fails its CRC: the read gives nothing.
    std::vector<uint8_t> corrupt = orvex::test::MakeKitZip({{"text", std::string(200, 'q'), false}});
    // The 200 stored bytes make up most of this small file, so a quarter of the way in lies past
    // the entry's header and before the directory.
    const size_t data = corrupt.size() / 4;  // inside the stored bytes
    corrupt[data] ^= 1;
    const std::string corruptPath = Path("corrupt.zip");
    ASSERT_TRUE(orvex::test::WriteBytes(corruptPath, corrupt));
    ZipStorage other;
    ASSERT_TRUE(other.mountArchive(Full(corruptPath), ZipStorage::kMountReadOnly));
    EXPECT_EQ("", Entry(other, "text"));
    // A directory beyond the file fails at mounting.
    std::vector<uint8_t> outside = bytes;
    const int64_t end = orvex::test::KitZipEndRecord(outside);
    // Bytes 16 to 19 of the end record hold the directory's start, lowest byte first. Setting the
    // top one to 0x40 moves the start to about 1 GiB, far past the end of the file.
    outside[static_cast<size_t>(end) + 19] = 0x40;
    ASSERT_TRUE(orvex::test::WriteBytes(corruptPath, outside));
    EXPECT_FALSE(other.mountArchive(Full(corruptPath), ZipStorage::kMountReadOnly));
}

TEST_F(KitZip, CreateSelectAndAdd)
{
    const std::string source = Path("folder/source.txt");
    ASSERT_TRUE(orvex::test::WriteTestFile(source, "source contents"));
    ZipStorage zip;
    // Adding works on the selected archive, and a new storage has none.
    EXPECT_FALSE(zip.addFileToSelected(Full(source), true)) << "no archive is selected";
    EXPECT_EQ(0u, zip.archiveCount());

    const std::string created = Path("created.zip");
    ASSERT_TRUE(zip.createArchive(Full(created)));
    // A missing source is refused without spoiling the archive: the adds that follow still
    // succeed.
    EXPECT_FALSE(zip.addFileToSelected(Full(Path("folder/missing.txt")), true));
    ASSERT_TRUE(zip.addFileToSelected(Full(source), true));
    ASSERT_TRUE(zip.addFileToSelected(Full(source), false));
    // The flag decides the entry's name: true keeps the file name alone, false the path as given,
    // so one source makes two entries.
    EXPECT_EQ("source.txt;" + source + ";", Names(zip, created));
    EXPECT_EQ("source contents", Entry(zip, "source.txt"));

    // A second archive created becomes the only selected one.
    const std::string second = Path("second.zip");
    ASSERT_TRUE(zip.createArchive(Full(second)));
    ASSERT_TRUE(zip.addFileToSelected(Full(source), true));
    // The new archive lists just what was added after its creation, so the add went to it and not
    // to created.zip.
    EXPECT_EQ("source.txt;", Names(zip, second));
    EXPECT_TRUE(zip.selectArchive(Full(created)));
    EXPECT_FALSE(zip.selectArchive(Full(Path("never.zip"))));
    // The failed select also dropped the earlier selection, so created.zip has to be selected
    // again before the next add.
    EXPECT_FALSE(zip.addFileToSelected(Full(source), true)) << "nothing is selected after a failed select";
    EXPECT_TRUE(zip.selectArchive(Full(created)));
    const std::string other = Path("other.txt");
    ASSERT_TRUE(orvex::test::WriteTestFile(other, "other"));
    ASSERT_TRUE(zip.addFileToSelected(Full(other), true));
    // An archive selected again is extended: the new entry follows the two already there.
    EXPECT_EQ("source.txt;" + source + ";other.txt;", Names(zip, created));

    // Finalised on disk: another storage reads the archive written so far.
    EXPECT_TRUE(zip.unmountArchive(Full(created)));
    ZipStorage reader;
    ASSERT_TRUE(reader.mountArchive(Full(created), ZipStorage::kMountReadOnly));
    EXPECT_EQ("other", Entry(reader, "other.txt"));
    // A read-only archive is never selected.
    EXPECT_FALSE(reader.selectArchive(Full(created)));
}

TEST_F(KitZip, SignatureOverTheWholeArchive)
{
    const orvex::test::KitSigningKey& signer = orvex::test::KitSigningKey::Instance();
    const std::vector<uint8_t>& key = signer.PublicKeyInfo();
    const std::vector<uint8_t> archive = orvex::test::MakeKitZip({{"dataset.xml", "<a/>", true}, {"b", "bb", true}});
    const std::vector<uint8_t> signature = signer.SignArchive(archive);
    ASSERT_EQ(256u, signature.size());
    std::vector<uint8_t> signedArchive = archive;
    // The signature goes after the archive's last byte. Verifying is given its length, so it can
    // tell where the archive ends and the signature begins.
    signedArchive.insert(signedArchive.end(), signature.begin(), signature.end());
    const std::string path = Path("signed.zip");
    ASSERT_TRUE(orvex::test::WriteBytes(path, signedArchive));
    ZipStorage zip;
    EXPECT_TRUE(zip.verifyArchiveSignature(Full(path), signature.data(), 256, key.data(), key.size()));
    // The signed archive still mounts and reads.
    ASSERT_TRUE(zip.mountArchive(Full(path), ZipStorage::kMountReadOnly));
    // Mounting has to find the end record although 256 bytes of signature now follow it.
    EXPECT_EQ("bb", Entry(zip, "b"));

    // One changed byte in the directory; a short or missing signature; a
    // signature longer than the file; a directory outside the logical size.
    std::vector<uint8_t> changed = signedArchive;
    // A directory record has 46 fixed bytes, so offset 30 lies inside the first one.
    changed[orvex::test::KitZipDirectoryStart(archive) + 30] ^= 1;
    ASSERT_TRUE(orvex::test::WriteBytes(path, changed));
    EXPECT_FALSE(zip.verifyArchiveSignature(Full(path), signature.data(), 256, key.data(), key.size()));
    // The good file is put back, so the next calls fail by their signature arguments alone.
    ASSERT_TRUE(orvex::test::WriteBytes(path, signedArchive));
    EXPECT_FALSE(zip.verifyArchiveSignature(Full(path), signature.data(), 255, key.data(), key.size()));
    EXPECT_FALSE(zip.verifyArchiveSignature(Full(path), nullptr, 256, key.data(), key.size()));
    // Ten bytes longer than the file: taking this length off the file's size would go below zero,
    // so it has to be refused first.
    std::vector<uint8_t> huge(signedArchive.size() + 10, 1);
    EXPECT_FALSE(zip.verifyArchiveSignature(Full(path), huge.data(), huge.size(), key.data(), key.size()));
    std::vector<uint8_t> outside = archive;
    const int64_t end = orvex::test::KitZipEndRecord(outside);
    // The size field starts at byte 12 of the end record, lowest byte first. Two records of 46
    // bytes with names of 11 and 1 make 104 when they carry no extras; the field now says 255,
    // which runs past the archive's end.
    outside[static_cast<size_t>(end) + 12] = 0xFF;  // directory size
    outside.insert(outside.end(), signature.begin(), signature.end());
    ASSERT_TRUE(orvex::test::WriteBytes(path, outside));
    EXPECT_FALSE(zip.verifyArchiveSignature(Full(path), signature.data(), 256, key.data(), key.size()));
    EXPECT_FALSE(zip.verifyArchiveSignature(Full(Path("missing.zip")), signature.data(), 256, key.data(), key.size()));
}

// The directory binds an entry's data only by its CRC: an entry with one byte
// flipped, or rewritten with four more bytes chosen so that its CRC holds
// (it then mounts and reads as the new text), verified with the archive's
// signature while that covered the directory alone.
TEST_F(KitZip, ASignatureBindsEveryEntrysData)
{
    const orvex::test::KitSigningKey& signer = orvex::test::KitSigningKey::Instance();
    const std::vector<uint8_t>& key = signer.PublicKeyInfo();
    const std::string words = "alpha\nbeta\ngamma\ndelta\nepsilon\nzeta\neta\ntheta\n";
    // words.lst is stored, not deflated, so its text can be found and changed directly in the
    // archive's bytes.
    const std::vector<uint8_t> archive = orvex::test::MakeKitZip({{"words.lst", words, false}, {"b", "bb", true}});
    const std::vector<uint8_t> signature = signer.SignArchive(archive);
    ASSERT_EQ(256u, signature.size());
    std::vector<uint8_t> flipped = archive;
    const std::string text(archive.begin(), archive.end());
    ASSERT_NE(text.find("alpha"), std::string::npos);
    // Flipping 0x20 changes the case of a letter, here "a" to "A". The length stays the same, but
    // the entry's CRC no longer holds.
    flipped[text.find("alpha")] ^= 0x20;  // the stored entry's first byte
    // The new text is as long as "alpha\n", six bytes, and goes to the start of the first entry.
    const std::vector<uint8_t> compensated = orvex::test::TamperStoredKitZipEntry(archive, 0, 0, "omega\n");
    ASSERT_FALSE(compensated.empty());
    struct Case
    {
        const char* name;
        // A reference, so the vectors above must outlive the table; the address comparison below
        // also depends on it to pick out the third case.
        const std::vector<uint8_t>& bytes;
        bool verifies;
    } cases[] = {{"as signed", archive, true}, {"flipped", flipped, false}, {"CRC kept", compensated, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Copied because the signature is appended. All three files carry the signature made for
        // the untouched archive.
        std::vector<uint8_t> file = c.bytes;
        file.insert(file.end(), signature.begin(), signature.end());
        const std::string path = Path("tampered.zip");
        orvex::test::WriteTestFile(path, "");  // the folder too
        ASSERT_TRUE(orvex::test::WriteBytes(path, file));
        ZipStorage zip;
        EXPECT_EQ(zip.verifyArchiveSignature(Full(path), signature.data(), 256, key.data(), key.size()), c.verifies);
        if (&c.bytes == &compensated)
        {
            // A real forgery: it reads whole, as the new text.
            ASSERT_TRUE(zip.mountArchive(Full(path), ZipStorage::kMountReadOnly));
            EXPECT_EQ(Entry(zip, "words.lst").substr(0, 6), "omega\n");
        }
    }
}

// ---- XML -------------------------------------------------------------------------

namespace
{
// The copy is skipped for empty text, which leaves a buffer of size 0 for the loaders to deal
// with.
SmartPtr<KitMemoryBuffer> Buffer(const std::string& bytes)
{
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(bytes.size(), 1));
    if (!bytes.empty())
        std::memcpy(buffer->data(), bytes.data(), bytes.size());
    return buffer;
}

// Takes over the document. The value is copied into a string before the delete, since Value()
// points into the document's own memory. A null document is accepted and gives "<null>", which
// cannot be an element name.
std::string RootValue(TiXmlDocument* document)
{
    std::string value = document != nullptr && document->RootElement() != nullptr ? document->RootElement()->Value() : "<null>";
    DeleteXmlDocument(&document);
    EXPECT_EQ(nullptr, document);
    return value;
}
}

TEST_F(KitZip, XmlLoadersOnBuffersFilesAndPaths)
{
    const std::string text = "<?xml version=\"1.0\"?><Graph><Node a=\"1\"/></Graph>";
    // Without and with a terminating zero: the same document, buffer untouched.
    SmartPtr<KitMemoryBuffer> plain = Buffer(text);
    EXPECT_EQ("Graph", RootValue(LoadXmlFromBuffer(plain)));
    // The loader must not add its own terminator to the caller's buffer, so the bytes are compared
    // after parsing.
    EXPECT_EQ(0, std::memcmp(plain->data(), text.data(), text.size()));
    EXPECT_EQ("Graph", RootValue(LoadXmlFromBuffer(Buffer(text + std::string(1, '\0')))));
    EXPECT_EQ("<null>", RootValue(LoadXmlFromBuffer(Buffer(""))));
    EXPECT_EQ("<null>", RootValue(LoadXmlFromBuffer(SmartPtr<KitMemoryBuffer>())));
    // Node is still open when Graph closes; the result is no document at all, not the part parsed
    // so far.
    EXPECT_EQ("<null>", RootValue(LoadXmlFromBuffer(Buffer("<Graph><Node></Graph>"))));

    // From a path, a missing path, and an archive entry.
    const std::string path = Path("graph.xml");
    ASSERT_TRUE(orvex::test::WriteTestFile(path, text));
    EXPECT_EQ("Graph", RootValue(LoadXmlDocument(Full(path), 0)));
    EXPECT_EQ("<null>", RootValue(LoadXmlDocument(Full(Path("missing.xml")), 0)));
    const std::string archive = Archive("xml.zip", {{"config.xml", text, true}});
    ZipStorage zip;
    ASSERT_TRUE(zip.mountArchive(Full(archive), ZipStorage::kMountReadOnly));
    KitInputFile* entry = zip.openFile(StoragePath("config.xml", kStorageFull), 0);
    EXPECT_EQ("Graph", RootValue(LoadXmlFromFile(entry)));
    // Loading does not take over the stream, so the test destroys it itself.
    KitInputFile::destroy(entry);
    EXPECT_EQ("<null>", RootValue(LoadXmlFromFile(nullptr)));
}

TEST_F(KitZip, XmlNestingAndAttributeLimits)
{
    // Opens depth elements inside one another, puts inner in the deepest and closes them all: a
    // depth of 2 gives "<a><a></a></a>".
    auto nested = [](int depth, const std::string& inner = "") {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        text += inner;
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text;
    };
    // The limit itself is still allowed; one level more, below, is refused.
    EXPECT_EQ("a", RootValue(ParseXmlText(nested(kXmlMaxDepth).data(), nested(kXmlMaxDepth).size())));
    const std::string deep = nested(kXmlMaxDepth + 1);
    EXPECT_EQ("<null>", RootValue(ParseXmlText(deep.data(), deep.size())));
    // Closing tags inside quoted values, comments and data sections do not
    // close anything; empty elements open nothing.
    std::string disguised;
    // Each round opens one element and never closes it, so the depth reaches 300. Counting any of
    // the three false closing tags would bring the depth back down and let the text pass.
    for (int i = 0; i < 300; ++i)
        disguised += "<a x=\"</a>\"><!-- </a> --><![CDATA[</a>]]><b/>";
    EXPECT_FALSE(XmlWithinLimits(disguised.data(), disguised.size()));
    std::string flat;
    // Many elements side by side are fine: the depth stays at 2 however long the text is, and each
    // element has two attributes.
    for (int i = 0; i < 2000; ++i)
        flat += "<a x='1' y=\"2\"/>";
    flat = "<r>" + flat + "</r>";
    EXPECT_TRUE(XmlWithinLimits(flat.data(), flat.size()));
    // In a UTF-8 document a sequence swallowing the '<' of a closing tag
    // would let the parser nest where the scan sees none.
    std::string swallowed = "<?xml version=\"1.0\"?>";
    // 0xF0 begins a sequence of four bytes, so a parser that trusts it takes "</a" as part of the
    // character. The tag never closes, and 300 rounds nest 300 deep although each looks closed.
    for (int i = 0; i < 300; ++i)
        swallowed += "<a>\xF0</a>";
    EXPECT_FALSE(XmlWithinLimits(swallowed.data(), swallowed.size()));
    EXPECT_TRUE(XmlWithinLimits("<a>caf\xC3\xA9</a>", 11));

    std::string attributes = "<a";
    // Counting up to and including the limit makes one attribute too many. The names n0, n1 and so
    // on all differ, so a repeated name cannot be the reason for the refusal.
    for (int i = 0; i <= kXmlMaxAttributes; ++i)
        attributes += " n" + std::to_string(i) + "=\"v\"";
    attributes += "/>";
    EXPECT_EQ("<null>", RootValue(ParseXmlText(attributes.data(), attributes.size())));
}
