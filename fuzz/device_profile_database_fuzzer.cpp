#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Services/DeviceProfileDatabase.h"
#include "Tracking/Services/ServiceHandlers.h"
#include "fuzz/ProfileFuzzing.h"

// The device-profile database as the kit meets it in the bundle: the bytes
// as the shipped archive (mounted, "DP.bin" read and verified, looked up),
// and as a "DP.bin" image whose data area the harness signs with its key,
// so the record table (outside the signature) is checked and looked up for
// several devices; every document found goes through the handlers and its
// profile is used as the kit uses it.
namespace
{
const VRIX::DeviceFacts kDevices[] = {
    {VRIX::KitString("Apple"), VRIX::KitString("iPhone6,1"), VRIX::KitString("iOS"), VRIX::KitString("8")},
    {VRIX::KitString("Default"), VRIX::KitString("default"), VRIX::KitString("ios"), VRIX::KitString("12")},
    {VRIX::KitString("Samsung"), VRIX::KitString("SM G991B"), VRIX::KitString("android"), VRIX::KitString("11")},
    {VRIX::KitString(""), VRIX::KitString(""), VRIX::KitString(""), VRIX::KitString("0")},
};

void UseDocument(const uint8_t* bytes, uint64_t length)
{
    using namespace VRIX;
    SmartPtr<KitMemoryBuffer> payload(new KitMemoryBuffer(length, 16));
    std::memcpy(payload->data(), bytes, length);
    ServiceMessageFactory factory;
    ConfigRecords records;
    if (ProcessConfigDocument(factory, ConfigDocument(payload.get(), 1, ConfigDocument::kStageVerified), records))
        for (const SmartPtr<DeviceProfile>& profile : records.profiles)
            UseFuzzProfile(profile.get());
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    static EVP_PKEY* const key = SetUpProfileFuzzing();
    // As the archive.
    {
        DeviceProfileDatabase database(data, size, true);
        for (const DeviceFacts& facts : kDevices)
        {
            database.setDeviceFacts(facts);
            KitVector<ConfigDocument> documents;
            if (database.loadDocuments(1, 1, documents) == 0)
                for (const ConfigDocument& document : documents)
                    UseDocument(document.payload->data(), document.payload->size());
        }
    }
    // As a "DP.bin" image, its data area signed here.
    if (size < 4)
        return 0;
    uint32_t count = 0;
    std::memcpy(&count, data, 4);
    const uint64_t dataStart = 4 + uint64_t(120) * count;
    if (dataStart > size)
        return 0;
    std::vector<uint8_t> file(data, data + size);
    const std::vector<uint8_t> signature = FuzzSign(key, file.data() + dataStart, size - dataStart);
    file.insert(file.end(), signature.begin(), signature.end());
    const std::vector<uint8_t> der = FuzzPublicKeyDer(key);
    if (size > dataStart && !VerifyDeviceProfileFile(file.data(), file.size(), der.data(), der.size()))
        __builtin_trap();  // a table that fits is verified over its data area
    for (const DeviceFacts& facts : kDevices)
    {
        uint64_t offset = 0, length = 0;
        if (!FindDeviceProfileRecord(file.data(), file.size(), facts, offset, length))
            continue;
        // Only bytes of the signed data area.
        if (offset < dataStart || length == 0 || offset + length > file.size() - 256)
            __builtin_trap();
        UseDocument(file.data() + offset, length);
    }
    return 0;
}
