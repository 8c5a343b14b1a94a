// device-profile-tool: configuration documents for the kit's services.
//   profile --name DEVICE [--camera BACK|FRONT] [--refresh DAYS]
//           --mode WxH[:MODE_KEYWORD] ... --calibration W,H,CX,CY,FX,FY ...  > profile.xml
//   encode --kind 1|2 IN.xml OUT.bin         the binary container (stage 1)
//   combine --first DP|AC FIRST.bin OTHER.bin OUT.bin
//   database --key KEY.pem OUT.zip (MANUFACTURER MODEL OSKEY DOCUMENT.bin)...
//        the device-profile database's archive ("DP.bin" signed with the key)
//   sign (--key KEY.pem | --new-key DIR) --cipher-key BASE64 IN.bin OUT.txt
//        signs, encrypts and base64-encodes (stage 2); --new-key writes
//        DIR/keys/key0.der (the kit's document key) and DIR/key0.pem
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Services/ServiceCodecs.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/DeviceProfileTool/DeviceProfileTool.h"

namespace
{
using namespace orvex::tools;

int Usage()
{
    std::fprintf(stderr,
                 "usage: device-profile-tool profile --name DEVICE [--camera BACK|FRONT] [--refresh DAYS] "
                 "--mode WxH[:MODE] ... --calibration W,H,CX,CY,FX,FY ...\n"
                 "       device-profile-tool encode --kind 1|2 IN.xml OUT.bin\n"
                 "       device-profile-tool combine --first DP|AC FIRST.bin OTHER.bin OUT.bin\n"
                 "       device-profile-tool sign (--key KEY.pem | --new-key DIR) --cipher-key BASE64 IN.bin "
                 "OUT.txt\n"
                 "       device-profile-tool database --key KEY.pem OUT.zip (MANUFACTURER MODEL OSKEY DOC.bin)...\n");
    return 2;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out)
{
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code))
        return false;
    std::ifstream in(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

bool WriteFile(const std::string& path, const void* bytes, size_t length)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    return static_cast<bool>(out);
}

int Profile(int argc, char** argv)
{
    ProfileDescription description;
    for (int i = 0; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--name")
            description.deviceName = value;
        else if (option == "--camera")
            description.camera = value;
        else if (option == "--refresh")
            description.refreshDays = std::atoi(value.c_str());
        else if (option == "--mode")
        {
            ProfileMode mode;
            char keyword[64] = "";
            if (std::sscanf(value.c_str(), "%dx%d:%63s", &mode.width, &mode.height, keyword) < 2)
                return Usage();
            if (keyword[0] != '\0')
                mode.mode = keyword;
            description.modes.push_back(mode);
        }
        else if (option == "--calibration")
        {
            ProfileCalibration calibration;
            if (std::sscanf(value.c_str(), "%d,%d,%f,%f,%f,%f", &calibration.width, &calibration.height,
                            &calibration.principalPoint[0], &calibration.principalPoint[1],
                            &calibration.focalLength[0], &calibration.focalLength[1]) != 6)
                return Usage();
            description.calibrations.push_back(calibration);
        }
        else
            return Usage();
    }
    if (argc % 2 != 0 || description.deviceName.empty() || description.modes.empty())
        return Usage();
    const std::string xml = ProfileXml(description);
    std::fwrite(xml.data(), 1, xml.size(), stdout);
    return 0;
}

int Encode(int argc, char** argv)
{
    if (argc != 4 || std::strcmp(argv[0], "--kind") != 0)
        return Usage();
    const std::string kind = argv[1];
    if (kind != "1" && kind != "2")
        return Usage();
    std::vector<uint8_t> text, out;
    if (!ReadFile(argv[2], text))
    {
        std::fprintf(stderr, "device-profile-tool: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string error;
    if (!EncodeBinaryXml(std::string(text.begin(), text.end()),
                         kind == "1" ? VRIX::kDeviceProfileSchema : VRIX::kAnalyticsSchema, out, error))
    {
        std::fprintf(stderr, "device-profile-tool: %s\n", error.c_str());
        return 1;
    }
    return WriteFile(argv[3], out.data(), out.size()) ? 0 : 1;
}

int Combine(int argc, char** argv)
{
    if (argc != 5 || std::strcmp(argv[0], "--first") != 0)
        return Usage();
    std::vector<uint8_t> first, other;
    if (!ReadFile(argv[2], first) || !ReadFile(argv[3], other))
        return 1;
    const std::vector<uint8_t> out = CombinedDocument(argv[1], first, other);
    if (out.empty())
    {
        std::fprintf(stderr, "device-profile-tool: the first part must be DP or AC of at most 65535 bytes\n");
        return 1;
    }
    return WriteFile(argv[4], out.data(), out.size()) ? 0 : 1;
}

int Database(int argc, char** argv)
{
    if (argc < 7 || std::strcmp(argv[0], "--key") != 0 || (argc - 3) % 4 != 0)
        return Usage();
    std::string error;
    std::unique_ptr<DataSetSigner> signer = DataSetSigner::FromKeyFile(argv[1], error);
    if (!signer)
    {
        std::fprintf(stderr, "device-profile-tool: %s\n", error.c_str());
        return 1;
    }
    std::vector<DatabaseRecord> records;
    for (int i = 3; i + 3 < argc; i += 4)
    {
        DatabaseRecord record{argv[i], argv[i + 1], argv[i + 2], {}};
        if (!ReadFile(argv[i + 3], record.document))
        {
            std::fprintf(stderr, "device-profile-tool: cannot read %s\n", argv[i + 3]);
            return 1;
        }
        records.push_back(std::move(record));
    }
    const std::vector<uint8_t> file = DeviceProfileDatabaseFile(records, *signer);
    const std::vector<uint8_t> archive = file.empty() ? file : DeviceProfileDatabaseArchive(file);
    if (archive.empty())
    {
        std::fprintf(stderr, "device-profile-tool: the database could not be made\n");
        return 1;
    }
    return WriteFile(argv[2], archive.data(), archive.size()) ? 0 : 1;
}

int Sign(int argc, char** argv)
{
    std::unique_ptr<DataSetSigner> signer;
    std::vector<uint8_t> cipherKey;
    std::string error;
    int i = 0;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2)
    {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--key")
            signer = DataSetSigner::FromKeyFile(value, error);
        else if (option == "--new-key")
        {
            signer = DataSetSigner::Generate();
            std::error_code code;
            std::filesystem::create_directories(value + "/keys", code);
            const std::vector<uint8_t> der = signer->PublicKeyDer();
            const std::vector<uint8_t> pem = signer->PrivateKeyPem();
            if (!WriteFile(value + "/keys/key0.der", der.data(), der.size()) ||
                !WriteFile(value + "/key0.pem", pem.data(), pem.size()))
            {
                std::fprintf(stderr, "device-profile-tool: cannot write the key files under %s\n", value.c_str());
                return 1;
            }
        }
        else if (option == "--cipher-key")
        {
            VRIX::KitVector<uint8_t> decoded;
            if (!VRIX::base64Decode(value.c_str(), value.size(), decoded))
                return Usage();
            cipherKey.assign(decoded.begin(), decoded.end());
        }
        else
            return Usage();
    }
    if (!signer)
    {
        std::fprintf(stderr, "device-profile-tool: %s\n", error.empty() ? "no signing key" : error.c_str());
        return 1;
    }
    if (i + 2 != argc || (cipherKey.size() != 8 && cipherKey.size() != 16))
        return Usage();
    std::vector<uint8_t> payload;
    if (!ReadFile(argv[i], payload))
        return 1;
    const std::string text = ReceivedDocument(payload, cipherKey, *signer);
    if (text.empty())
    {
        std::fprintf(stderr, "device-profile-tool: the document could not be signed and encrypted\n");
        return 1;
    }
    return WriteFile(argv[i + 1], text.data(), text.size()) ? 0 : 1;
}
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "profile")
        return Profile(argc - 2, argv + 2);
    if (command == "encode")
        return Encode(argc - 2, argv + 2);
    if (command == "combine")
        return Combine(argc - 2, argv + 2);
    if (command == "sign")
        return Sign(argc - 2, argv + 2);
    if (command == "database")
        return Database(argc - 2, argv + 2);
    return Usage();
}
