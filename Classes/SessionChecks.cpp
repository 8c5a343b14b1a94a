#include "Classes/SessionChecks.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/RegularFiles.h"
#include "Platform/Services/Image.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Logging/LogHooks.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace session_checks
{
namespace
{
// The log's level bits that say something went wrong: errors (fatal ones
// too), script errors and exceptions, warnings, script errors and asserts.
constexpr int kTroubleModes = kLogModeError | 0x100 | kLogModeWarning | 0x800 | 0x200000;
// Kept at most; later ones are counted but not stored.
constexpr size_t kKeptTrouble = 64;

std::mutex g_TroubleLock;  // taken alone (the road's refusals are read before it)
std::vector<std::string> g_Trouble;
size_t g_TroubleCount = 0;
size_t g_RefusalsSeen = 0;

// With the lock held.
void KeepLocked(std::string text)
{
    if (g_Trouble.size() < kKeptTrouble)
        g_Trouble.push_back(std::move(text));
    ++g_TroubleCount;
}
LogEntryHook g_PreviousHook = nullptr;
std::atomic<bool> g_Watching{false};

// The road's refusals not kept yet, then what (when given): in the order
// they came, since a refused file is mostly what a logged entry is about.
void Keep(const std::string& what, const std::string& message)
{
    const std::vector<std::string> refusals = orvex::platform::RefusedFiles();
    std::lock_guard<std::mutex> lock(g_TroubleLock);
    for (; g_RefusalsSeen < refusals.size(); ++g_RefusalsSeen)
        KeepLocked("refused " + refusals[g_RefusalsSeen]);
    if (!what.empty())
        KeepLocked(what + " logged \"" + message.substr(0, message.find('\n')) + "\"");
}

void KeepTrouble(const LogEntry& entry)
{
    if ((entry.mode & kTroubleModes) != 0)
        Keep("the engine", entry.message != nullptr ? entry.message : "");
    if (g_PreviousHook != nullptr)
        g_PreviousHook(entry);
}

// The kit's log lines ("LEVEL/tag(pid) [YYYY-MM-DD HH:MM:SS: ]text") still
// go to the standard error; its errors are kept too (a data set it refused,
// and why, is said only there).
void KeepKitLine(int32_t level, const char* line)
{
    std::fprintf(stderr, "%s\n", line);
    if (level != kPLLogError || line == nullptr)
        return;
    std::string text = line;
    const size_t prefix = text.find(") ");
    text = prefix != std::string::npos ? text.substr(prefix + 2) : text;
    const char* const kStamp = "0000-00-00 00:00:00: ";
    bool stamped = text.size() > std::strlen(kStamp);
    for (size_t i = 0; stamped && kStamp[i] != '\0'; ++i)
        stamped = kStamp[i] == '0' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == kStamp[i];
    Keep("the kit", stamped ? text.substr(std::strlen(kStamp)) : text);
}

bool IsGrey(const uint8_t* pixel)
{
    const int low = std::min({pixel[0], pixel[1], pixel[2]});
    const int high = std::max({pixel[0], pixel[1], pixel[2]});
    return high - low <= 16;
}

// The model's orange and beige squares against the grey around them.
bool IsColoured(const uint8_t* pixel)
{
    const int low = std::min({pixel[0], pixel[1], pixel[2]});
    const int high = std::max({pixel[0], pixel[1], pixel[2]});
    return high - low >= 60;
}

const uint8_t* PixelAt(const orvex::ui::Image& picture, int x, int y)
{
    return picture.GetPixels().data() + (size_t(y) * size_t(picture.GetWidth()) + size_t(x)) * 4;
}

bool WholePicture(const orvex::ui::Image& picture)
{
    return picture.GetWidth() > 0 && picture.GetHeight() > 0 &&
           picture.GetPixels().size() == size_t(picture.GetWidth()) * size_t(picture.GetHeight()) * 4;
}
}

void WatchEngineLog()
{
    if (g_Watching.exchange(true))
        return;
    g_PreviousHook = GetLogEntryHook();
    SetLogEntryHook(&KeepTrouble);
    PLSetLogSink(&KeepKitLine);
}

size_t TroubleCount()
{
    Keep(std::string(), std::string());
    std::lock_guard<std::mutex> lock(g_TroubleLock);
    return g_TroubleCount;
}

std::string Trouble(size_t index)
{
    std::lock_guard<std::mutex> lock(g_TroubleLock);
    return index < g_Trouble.size() ? g_Trouble[index] : std::string("(more than ") + std::to_string(kKeptTrouble) +
                                                             " entries)";
}

bool ShowsCameraImage(const orvex::ui::Image& picture)
{
    if (!WholePicture(picture))
        return false;
    const int width = picture.GetWidth(), height = picture.GetHeight();
    // A square a tenth of the width wide, inset a twentieth, at each corner.
    const int side = std::max(1, width / 10), inset = width / 20;
    int darkest = 255, brightest = 0;
    for (const int left : {inset, width - inset - side})
        for (const int top : {inset, height - inset - side})
            for (int y = top; y < top + side; y += 2)
                for (int x = left; x < left + side; x += 2)
                {
                    if (x < 0 || y < 0 || x >= width || y >= height)
                        return false;
                    const uint8_t* pixel = PixelAt(picture, x, y);
                    if (!IsGrey(pixel))
                        return false;
                    darkest = std::min<int>(darkest, pixel[1]);
                    brightest = std::max<int>(brightest, pixel[1]);
                }
    return brightest - darkest >= 16;
}

bool ShowsModelNear(const orvex::ui::Image& picture, double x, double y)
{
    if (!WholePicture(picture))
        return false;
    const int width = picture.GetWidth(), height = picture.GetHeight();
    const double radius = width / 5.0;
    int coloured = 0;
    for (int py = std::max(0, int(y - radius)); py < std::min(height, int(y + radius)); py += 2)
        for (int px = std::max(0, int(x - radius)); px < std::min(width, int(x + radius)); px += 2)
            if ((px - x) * (px - x) + (py - y) * (py - y) <= radius * radius && IsColoured(PixelAt(picture, px, py)))
                ++coloured;
    // A few dozen sampled pixels: more than stray colour at the card's edges.
    return coloured >= 50;
}
}
