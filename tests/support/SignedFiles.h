#pragma once
// Signed dataset files for the tracking kit's tests, made at test time: the
// process's RSA-2048 signing key (KitZipFixtures) installed as the kit's
// dataset key (index 1), and the dataset pair a loader reads: the XML
// description and the data file (an archive holding "config.info" with the
// description's targets, then the 256-byte signature over every byte before
// it), and signed word lists (a
// text-recognition database of the list's dictionaries, then the 256-byte
// signature over every byte of the archive). Header only: tests, fuzzers and
// benchmarks that link the kit use it.
#include <cstdint>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "tests/support/KitZipFixtures.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

namespace orvex::test
{
inline bool InstallDataSetKey()
{
    const std::vector<uint8_t>& key = KitSigningKey::Instance().PublicKeyInfo();
    return PLSetPublicKey(kPLDataSetKeyIndex, key.data(), static_cast<uint32_t>(key.size())) == 0;
}

inline void RemoveDataSetKey()
{
    PLSetPublicKey(kPLDataSetKeyIndex, nullptr, 0);
}

// The bytes with the signature over them appended.
inline std::vector<uint8_t> Signed(std::vector<uint8_t> bytes)
{
    const std::vector<uint8_t> signature = KitSigningKey::Instance().Sign(bytes.data(), bytes.size());
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    return bytes;
}

// The "config.info" of a data set whose description has these elements:
// an entry for every image target and cylinder target they name.
inline std::string DataSetTargetList(const std::string& elements)
{
    std::string text = "<?xml version=\"1.0\"?>\n<VRIXInfo>\n  <TargetSet version=\"5.0\">\n";
    for (const char* kind : {"ImageTarget", "CylinderTarget"})
    {
        const std::string opening = std::string("<") + kind + " name=\"";
        for (size_t at = elements.find(opening); at != std::string::npos; at = elements.find(opening, at + 1))
        {
            const size_t start = at + opening.size(), end = elements.find('"', start);
            if (end == std::string::npos)
                break;
            const std::string name = elements.substr(start, end - start);
            // Cylinder entries are of a version below 5, with a keyframe.
            const bool cylinder = std::string(kind) == "CylinderTarget";
            text += std::string("    <") + kind + " name=\"" + name + "\" targetId=\"" + name + "\" version=\"" +
                    (cylinder ? "4.0" : "5.0") + "\"";
            text += cylinder ? " sideLength=\"1\" topDiameter=\"1\" bottomDiameter=\"1\"><PoselessKeyframe name=\"" +
                                   name + "-0\" /></CylinderTarget>\n"
                             : " />\n";
        }
    }
    return text + "  </TargetSet>\n</VRIXInfo>\n";
}

// A data file: an archive of "config.info" listing the targets the
// description's elements name (and the extra entries), signed.
inline std::vector<uint8_t> SignedDataFile(const std::vector<KitZipEntry>& extra = {},
                                           const std::string& elements = "")
{
    std::vector<KitZipEntry> entries{{"config.info", DataSetTargetList(elements), true}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return Signed(MakeKitZip(entries));
}

// A description: the elements inside "VRIXConfig"/"Tracking", whose "file"
// attribute is left out when fileAttribute is null.
inline std::string DataSetDescription(const std::string& elements, const char* fileAttribute = nullptr)
{
    std::string text = "<?xml version=\"1.0\"?>\n<VRIXConfig>\n  <Tracking";
    if (fileAttribute != nullptr)
        text += std::string(" file=\"") + fileAttribute + "\"";
    return text + ">\n" + elements + "  </Tracking>\n</VRIXConfig>\n";
}

inline std::string ImageTargetElement(const std::string& name, int buttons = 0)
{
    std::string text = "    <ImageTarget name=\"" + name + "\" size=\"2 1\">\n";
    for (int i = 0; i < buttons; ++i)
        text += "      <VirtualButton name=\"" + name + "-b" + std::to_string(i) + "\" rectangle=\"0 0 " +
                std::to_string(i + 1) + " 1\"/>\n";
    return text + "    </ImageTarget>\n";
}

// A folder of its own under the system's temporary folder, removed with it.
class SignedDataSetFolder
{
public:
    SignedDataSetFolder()
    {
        static int made = 0;
        m_Path = std::filesystem::temp_directory_path() /
                 ("vrix-datasets-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
        std::filesystem::create_directories(m_Path);
    }
    ~SignedDataSetFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    SignedDataSetFolder(const SignedDataSetFolder&) = delete;
    SignedDataSetFolder& operator=(const SignedDataSetFolder&) = delete;

    std::string path(const std::string& name) const { return (m_Path / name).string(); }

    // name.xml with the description and, unless data is null, name.dat with
    // the bytes; the description's path.
    std::string write(const std::string& name, const std::string& description,
                      const std::vector<uint8_t>* data) const
    {
        const std::string xml = path(name + ".xml");
        WriteBytes(xml, std::vector<uint8_t>(description.begin(), description.end()));
        if (data != nullptr)
            WriteBytes(path(name + ".dat"), *data);
        return xml;
    }

    // A signed pair of the elements.
    std::string writeSigned(const std::string& name, const std::string& elements) const
    {
        const std::vector<uint8_t> data = SignedDataFile({}, elements);
        return write(name, DataSetDescription(elements), &data);
    }

    // name.zip: a text-recognition database holding the entries' word
    // dictionaries (the builder's word-list models, one entry a word or
    // phrase), followed by its signature as the signed-archive check reads
    // it; with wrongTrailer the last signature byte is changed. The path, or
    // empty when the archive could not be made. Programs that call it link
    // orvex_text_database_builder.
    std::string writeWordList(const std::string& name, const std::vector<std::u16string>& entries,
                              bool wrongTrailer = false) const;

private:
    std::filesystem::path m_Path;
};

inline std::string SignedDataSetFolder::writeWordList(const std::string& name, const std::vector<std::u16string>& entries,
                                                      bool wrongTrailer) const
{
    std::vector<std::pair<std::string, std::string>> sections;
    std::vector<KitZipEntry> members{{"wordlist.xml", "", true}};
    for (const orvex::textdb::TrainedModel& model : orvex::textdb::WordListModels(entries))
    {
        sections.emplace_back(model.section, model.name);
        members.push_back({model.name, std::string(model.bytes.begin(), model.bytes.end()), true});
    }
    members[0].data = orvex::textdb::WordListIndex({}, sections);
    std::vector<uint8_t> bytes = MakeKitZip(members);
    std::vector<uint8_t> signature = KitSigningKey::Instance().SignArchive(bytes);
    if (bytes.empty() || signature.size() != 256)
        return "";
    if (wrongTrailer)
        signature.back() ^= 0x5A;
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    const std::string archive = path(name + ".zip");
    return WriteBytes(archive, bytes) ? archive : "";
}
}
