// The device identifier file and its digest, the store item identifier and
// JPEG encoding of camera images for the extension table.
#include <sys/stat.h>
#include <tinyxml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/PlatformUUID.h"
#include "Platform/RegularFiles.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Platform/PixelConverter.h"
#include "Tracking/Platform/PlatformInfo.h"

namespace
{
// An identifier file is a UUID, "_" and a machine name: anything longer is
// not one (only this much is read).
constexpr size_t kIdentifierFileLimit = 4096;

std::mutex g_DeviceIdLock;  // a leaf
// Empty until the first digest request and again after PLForgetDeviceIdentifier; read and written
// only under g_DeviceIdLock.
std::string g_DeviceId;

std::mutex g_ItemIdLock;  // a leaf
std::string g_ItemId;
// The store list g_ItemId was read from.
std::string g_ItemIdList;

// Records a reason besides returning -1. Paths below that return a bare -1 leave the last error as
// it was.
int InfoFail(int32_t code)
{
    PLSetLastError(code);
    return -1;
}

// Never empty, so the search for it in a stored identifier is a real test: an empty name would be
// found in any text.
std::string MachineName()
{
    const std::string& model = orvex::ui::GetDeviceSettings().model;
    return model.empty() ? "unknown" : model;
}

// Hyphens go before bytes 4, 6, 8 and 10, which gives the usual 8-4-4-4-12 grouping, 36 characters
// in all.
std::string NewUuidText()
{
    uint8_t bytes[16];
    orvex::platform::CreateUUIDBytes(bytes);
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

// False means only that the file could not be opened. A failed or empty read gives an empty text
// and true; the caller then rejects it because it lacks the machine name.
bool ReadIdentifierFile(const std::string& path, std::string& text)
{
    FILE* file = orvex::platform::OpenRegularStream(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char buffer[kIdentifierFileLimit];
    const size_t read = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    text.assign(buffer, read);
    return true;
}

// Makes the folder and its parents; false when a part exists but is not a
// folder (nothing is written then).
bool MakeFolders(const std::string& folder)
{
    // Starts at 1 so that a leading slash is not taken as an empty part. For "/a/b" the parts
    // tried are "/a" and then "/a/b", parents first.
    for (size_t at = 1; at <= folder.size(); ++at)
    {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        struct stat info;
        if (stat(part.c_str(), &info) == 0)
        {
            if (!S_ISDIR(info.st_mode))
                return false;
            continue;
        }
        // EEXIST is accepted because something else may create the folder between the stat and
        // this call.
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

void WriteIdentifierFile(const std::string& text)
{
    const std::string path = PLDeviceIdentifierPath();
    // The empty test comes first: any other path from PLDeviceIdentifierPath holds a slash, so
    // rfind finds one. Failure is silent, and the identifier in memory stays in use without its
    // file.
    if (path.empty() || !MakeFolders(path.substr(0, path.rfind('/'))))
        return;
    orvex::ui::WriteFileAtomically(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Looks only at keys directly inside the top dict, where a property list puts each value as the
// element after its key. The first itemId decides: if its value has no text or is of another kind,
// the result is empty and no later key is tried.
std::string ItemIdOfDocument(const TiXmlDocument& document)
{
    const TiXmlElement* plist = document.RootElement();
    const TiXmlElement* dict = plist != nullptr ? plist->FirstChildElement("dict") : nullptr;
    for (const TiXmlElement* key = dict != nullptr ? dict->FirstChildElement("key") : nullptr; key != nullptr;
         key = key->NextSiblingElement("key"))
    {
        if (key->GetText() == nullptr || std::strcmp(key->GetText(), "itemId") != 0)
            continue;
        const TiXmlElement* value = key->NextSiblingElement();
        if (value == nullptr || value->GetText() == nullptr)
            return std::string();
        const char* kind = value->Value();
        if (std::strcmp(kind, "string") == 0 || std::strcmp(kind, "integer") == 0 || std::strcmp(kind, "real") == 0)
            return value->GetText();
        return std::string();
    }
    return std::string();
}
}

// The list comes through the kit's guarded loader (regular files only).
std::string PLItemIdFromPropertyList(const std::string& path)
{
    TiXmlDocument* document = VRIX::LoadXmlDocument(VRIX::StoragePath(path.c_str(), VRIX::kStorageFull), 0);
    const std::string text = document != nullptr ? ItemIdOfDocument(*document) : std::string();
    VRIX::DeleteXmlDocument(&document);
    return text;
}

// The size protocol shared by the text queries. A null buffer asks for the size, with the
// terminator counted: "iOS" gives 4. Otherwise size holds the capacity on entry and the bytes used
// on return. A buffer that is too small is an error and leaves both buffer and size untouched.
int PLAnswerText(const char* text, char* buffer, uint32_t* size)
{
    if (size == nullptr)
        return InfoFail(kPLErrorInvalidArgument);
    const size_t needed = std::strlen(text) + 1;
    if (buffer == nullptr)
    {
        *size = static_cast<uint32_t>(needed);
        return 0;
    }
    if (*size < needed)
        return InfoFail(kPLErrorInvalidArgument);
    // memmove, so the text may overlap the caller's buffer.
    std::memmove(buffer, text, needed);
    *size = static_cast<uint32_t>(needed);
    return 0;
}

std::string PLDeviceIdentifierPath()
{
    const char* library = GetLibraryPath();
    if (library == nullptr || *library == '\0')
        return std::string();
    return std::string(library) + "/VRIX/" + kPLDeviceIdentifierFile;
}

// Drops only the copy in memory. The next digest request reads the file again, and so keeps the
// same identifier if the file still fits this machine.
void PLForgetDeviceIdentifier()
{
    std::lock_guard<std::mutex> lock(g_DeviceIdLock);
    g_DeviceId.clear();
}

// Gives the 20-byte SHA-1 of the identifier text, making and storing an identifier first if there
// is none. The lock covers the choice of identifier and its file; the hashing works on a copy
// outside it.
int PLDeviceIdentifierDigest(uint8_t* buffer, uint32_t* size, int32_t* kind)
{
    if (size == nullptr)
        return InfoFail(kPLErrorInvalidArgument);
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g_DeviceIdLock);
        // Written again on each request, so a file deleted while the program runs comes back with
        // the same identifier.
        if (!g_DeviceId.empty())
            WriteIdentifierFile(g_DeviceId);
        else
        {
            const std::string machine = MachineName();
            std::string stored;
            const std::string path = PLDeviceIdentifierPath();
            // A stored identifier counts only if it names this machine. A file carried over from
            // another model is replaced by a new UUID with the present name.
            if (path.empty() || !ReadIdentifierFile(path, stored) || stored.find(machine) == std::string::npos)
            {
                stored = NewUuidText() + "_" + machine;
                WriteIdentifierFile(stored);
            }
            g_DeviceId = stored;
        }
        text = g_DeviceId;
    }
    if (text.empty())
        return InfoFail(kPLErrorFailed);
    uint64_t digestLength = 0;
    uint8_t* digest = PLDigestSHA1(text.data(), text.size(), &digestLength);
    if (digest == nullptr || digestLength != 20)
    {
        PLFree(digest);
        return InfoFail(kPLErrorFailed);
    }
    int result = 0;
    // A size query still computes the digest, so it fails when the real request would. A short
    // buffer gives -1 without a new last error.
    if (buffer == nullptr)
        *size = 20;
    else if (*size < 20)
        result = -1;
    else
    {
        std::memcpy(buffer, digest, 20);
        *size = 20;
    }
    // The kind is optional and is written for a size query too, but not on failure.
    if (result == 0 && kind != nullptr)
        *kind = 5;
    PLFree(digest);
    return result;
}

int PLDeviceIdentifierText(char* buffer, uint32_t* size)
{
    if (size == nullptr)
        return InfoFail(kPLErrorInvalidArgument);
    uint32_t digestSize = 0;
    // The first call sets digestSize to 20, which the second call then reads as the capacity of
    // digest.
    if (PLDeviceIdentifierDigest(nullptr, &digestSize, nullptr) != 0 || digestSize != 20)
        return InfoFail(kPLErrorFailed);
    uint8_t digest[20];
    if (PLDeviceIdentifierDigest(digest, &digestSize, nullptr) != 0)
        return InfoFail(kPLErrorFailed);
    static const char kHex[] = "0123456789ABCDEF";
    char text[41];
    for (int i = 0; i < 20; ++i)
    {
        // High half first: byte 0xA7 becomes "A7". Twenty bytes fill indexes 0 to 39, which leaves
        // 40 for the terminator.
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    text[40] = '\0';
    return PLAnswerText(text, buffer, size);
}

int PLItemIdentifier(char* buffer, uint32_t* size)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g_ItemIdLock);
        const char* documents = GetDocumentsPath();
        std::string folder = documents != nullptr ? documents : "";
        // Trailing slashes must go, or the last slash would not mark the parent folder.
        // "/a/Documents/" leads to "/a/iTunesMetadata.plist", and "/Documents" to
        // "/iTunesMetadata.plist" without a doubled slash.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        const size_t slash = folder.rfind('/');
        const std::string list = slash == std::string::npos
                                     ? std::string()
                                     : folder.substr(0, slash == 0 ? 1 : slash) + (slash == 0 ? "" : "/") +
                                           "iTunesMetadata.plist";
        // Kept once read, for the list it was read from.
        if (list != g_ItemIdList)
        {
            g_ItemId.clear();
            g_ItemIdList = list;
        }
        // An empty result is not remembered as an answer, so a list that appears later is still
        // found.
        if (g_ItemId.empty() && !list.empty())
            g_ItemId = PLItemIdFromPropertyList(list);
        text = g_ItemId;
    }
    if (text.empty())
        return size == nullptr ? InfoFail(kPLErrorInvalidArgument) : -1;
    return PLAnswerText(text.c_str(), buffer, size);
}

// On success the caller owns the bytes, which come from new[] and need delete[]. The two outputs
// are written only then. Null arguments set the last error; the other failures return a bare -1.
int PLEncodeImageJpeg(const ARImageBuffer_* image, void*, uint8_t** bytes, uint32_t* length, int32_t quality)
{
    if (image == nullptr || bytes == nullptr || length == nullptr)
        return InfoFail(kPLErrorInvalidArgument);
    const int32_t width = image->width, height = image->height;
    if (width <= 0 || height <= 0 || image->pixels == nullptr)
        return -1;
    // Widened before multiplying, since the product of two large 32-bit sides would overflow an
    // int.
    const uint64_t area = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    std::vector<uint8_t> jpeg;
    const auto* pixels = static_cast<const uint8_t*>(image->pixels);
    if (image->format == VRIX::kPixelFormatNV12)
    {
        // The record must hold both planes before the converter reads them.
        if (image->bufferSize != 0 && image->bufferSize < area + area / 2)
            return -1;
        const float scale[2] = {1, 1};
        VRIX::PixelConverter* converter =
            VRIX::CreatePixelConverter(VRIX::kPixelFormatNV12, VRIX::kPixelFormatRGB888, scale);
        if (converter == nullptr)
            return -1;
        std::vector<uint8_t> rgb(static_cast<size_t>(area) * 3);
        const bool converted =
            converter->convert(VRIX::kPixelFormatRGB888, pixels, width, height, scale, rgb.data(), 0, 0, 0, 0, 0);
        delete converter;
        if (!converted ||
            !orvex::ui::EncodeJpeg(rgb.data(), width, height, static_cast<size_t>(width) * 3, 3, quality, jpeg))
            return -1;
    }
    else if (image->format == VRIX::kPixelFormatGrayscale)
    {
        // Rows of the record's stride when it gives one (a camera image's
        // padded rows), else packed.
        const uint64_t stride = image->stride != 0 ? image->stride : static_cast<uint64_t>(width);
        // The last row needs no padding. For 640 by 480 with a stride of 768, the least size is
        // 768 * 479 + 640 = 368512 bytes. A bufferSize of 0 skips the test.
        if (stride < static_cast<uint64_t>(width) ||
            (image->bufferSize != 0 && image->bufferSize < stride * static_cast<uint64_t>(height - 1) + width))
            return -1;
        if (!orvex::ui::EncodeJpeg(pixels, width, height, static_cast<size_t>(stride), 1, quality, jpeg))
            return -1;
    }
    else
        return -1;
    if (jpeg.empty() || jpeg.size() > UINT32_MAX)
        return -1;
    uint8_t* out = new uint8_t[jpeg.size()];
    std::memcpy(out, jpeg.data(), jpeg.size());
    *bytes = out;
    *length = static_cast<uint32_t>(jpeg.size());
    return 0;
}
