/*
 * Plays a recorded sequence of image files into the node graph in place of a live camera, with
 * depth, pose and accelerometer data from files beside the images. A numbered file pattern or a
 * list file, set through configure or (pattern only) the interface's open, names the frames; an
 * empty pattern is what selects the list. Each process call takes a time, names and loads the
 * frame at m_Current, publishes the end flag, then the image and its side data under one shared
 * time, and moves m_Current last. The probe flags carry over between steps, so that side files a
 * sequence lacks stop being looked for.
 */
#include "Tracking/Graph/ImageSequence.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Platform/SaturatingCast.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraImages.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformImageFiles.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(ImageSequence, "ImageSequence")

namespace
{
// Both limits leave out the terminator: the buffers are declared one byte longer.
constexpr uint64_t kListLineLimit = 2047;
constexpr uint64_t kSideFileLimit = 511;
// The widest field a frame pattern's conversion may ask for (an index has at
// most 20 characters).
constexpr int64_t kMaxFieldWidth = 32;

bool SequenceSameText(const char* a, const char* b) { return a != nullptr && strcasecmp(a, b) == 0; }

// "true" or "false" in any case; anything else is refused.
bool SequenceFlag(const char* text, bool& out)
{
    // An absent attribute counts as success and leaves the caller's default, so only a misspelt
    // value fails the configuration.
    if (text == nullptr)
        return true;
    if (SequenceSameText(text, "true"))
        out = true;
    else if (SequenceSameText(text, "false"))
        out = false;
    else
        return false;
    return true;
}

// Numbers that do not scan keep their defaults.
void SequenceInt(const char* text, int32_t& out)
{
    if (text == nullptr || *text == '\0')
        return;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Trailing text is ignored: "30fps" gives 30. Text without a leading number leaves end at text
    // and keeps the default.
    if (end != text && value >= INT32_MIN && value <= INT32_MAX)
        out = static_cast<int32_t>(value);
}

void SequenceFloat(const char* text, float& out)
{
    if (text == nullptr || *text == '\0')
        return;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    // The finite check also turns away "inf", "nan" and numbers too large for a float, such as
    // "1e99".
    if (end != text && std::isfinite(value))
        out = value;
}

bool SequenceEndsWith(const char* text, const char* tail)
{
    const size_t n = std::strlen(text), m = std::strlen(tail);
    // The length comparison must come first: for a text shorter than the tail, text + n - m would
    // point before its start.
    return n >= m && strcasecmp(text + n - m, tail) == 0;
}

// The first bytes (at most limit) of a file of the storage manager, as text;
// false when it does not exist or cannot be read.
bool ReadSideFile(const KitString& path, uint64_t limit, char* text)
{
    // The caller's buffer must hold limit + 1 bytes, for the terminator. On false the buffer is
    // left unwritten, so callers return before looking at it.
    StorageManager& storage = StorageManager::instance();
    const StoragePath located(path, kStorageAuto);
    if (!storage.fileExists(located))
        return false;
    KitInputFile* file = storage.openFile(located, 0);
    if (file == nullptr)
        return false;
    const uint64_t read = file->read(text, limit);
    KitInputFile::destroy(file);
    // A count above the limit cannot be a real length, so it gives an empty text instead of a
    // write past the buffer. The result is still true: the file exists, it just has nothing to
    // parse.
    text[read <= limit ? read : 0] = '\0';
    return true;
}

// The time of a ".ts" file (its first 64 bytes as a decimal number), or the
// time given.
KitTimestamp TimeFromFile(const KitString& name, KitTimestamp t)
{
    // The suffix goes after the whole name, extension included: "img0007.png" is timed by
    // "img0007.png.ts". The number is in nanoseconds.
    KitString path(name);
    path.append(".ts");
    char text[65];
    if (!ReadSideFile(path, 64, text))
        return t;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // An end still at the start means no digits were read, and the given time stands.
    return end != text ? KitTimestamp::fromNanoseconds(value) : t;
}

// Side files give the seconds: a time beyond the nanosecond range saturates.
KitTimestamp SequenceSeconds(double seconds)
{
    return KitTimestamp::fromNanoseconds(orvex::platform::SaturatingCast<int64_t>(seconds * 1e9));
}

// The exponential map of a rigid motion: twist (u translation, w rotation) to
// a 3 x 4 pose, rotation row by row, then translation.
void TwistToPose(const double u[3], const double w[3], float pose[12])
{
    // Worked in double and narrowed at the end. Without rotation, u = (0, 0, 0.5) and w = (0, 0,
    // 0) give the identity in pose[0] to pose[8] and 0, 0, 0.5 in pose[9] to pose[11].
    double rotation[9], translation[3];
    TwistExponential(u, w, rotation, translation);
    for (int i = 0; i < 9; ++i)
        pose[i] = static_cast<float>(rotation[i]);
    for (int r = 0; r < 3; ++r)
        pose[9 + r] = static_cast<float>(translation[r]);
}

// Finds the first line that starts with the tag and a space, or null. The result points into the
// text and runs on to the text's end, not just to the end of that line.
const char* SequenceLine(const char* text, char tag)
{
    for (const char* line = text; line != nullptr && *line != '\0';)
    {
        if (line[0] == tag && line[1] == ' ')
            return line;
        line = std::strchr(line, '\n');
        if (line != nullptr)
            ++line;
    }
    return nullptr;
}
}

// ---- the pattern

bool FramePattern::parse(const char* text, bool allowNone)
{
    *this = FramePattern();
    // The pattern was emptied above, and the parts are collected in a separate object, so a
    // refused text leaves an empty pattern and not a half-filled one.
    if (text == nullptr)
        return false;
    // Splits the text into prefix, one integer conversion and suffix: "img%04d.png" becomes "img",
    // "%04lld" and ".png". The literal pointer aims at the prefix until the conversion is met and
    // at the suffix afterwards.
    FramePattern parsed;
    KitString* literal = &parsed.m_Prefix;
    for (const char* p = text; *p != '\0'; ++p)
    {
        if (*p != '%')
        {
            literal->append(KitString(p, 1));
            continue;
        }
        if (p[1] == '%')
        {
            // Stored as one percent sign, since prefix and suffix are appended as they are and do
            // not pass through the formatter.
            literal->append("%");
            ++p;
            continue;
        }
        // A second conversion would need an argument that format does not supply, so it is
        // refused.
        if (parsed.m_HasConversion)
            return false;
        const char* q = p + 1;
        // The test for the terminator is needed because strchr also finds the '\0' that ends its
        // own set, which would carry q past the text.
        while (*q != '\0' && std::strchr("-+ #0", *q) != nullptr)
            ++q;
        // Width and precision are at most kMaxFieldWidth: formatting pads to
        // them, so "%0999999999d" took seconds per name.
        int64_t width = 0, precision = 0;
        // Checked after each digit, so the value cannot overflow however many digits follow: it
        // reaches 329 at most before the refusal.
        for (; *q >= '0' && *q <= '9'; ++q)
            if ((width = width * 10 + (*q - '0')) > kMaxFieldWidth)
                return false;
        if (*q == '.')
            for (++q; *q >= '0' && *q <= '9'; ++q)
                if ((precision = precision * 10 + (*q - '0')) > kMaxFieldWidth)
                    return false;
        // Flags, width and precision are kept together with the percent sign, up to but without
        // any length modifier.
        const char* flags = p;
        const uint64_t flagLength = static_cast<uint64_t>(q - p);
        // Length modifiers are dropped: the index is always a long long.
        while (*q != '\0' && std::strchr("hljzt", *q) != nullptr)
            ++q;
        // Integer conversions alone pass. "%s", "%n" and "%*d" are refused here, as each would
        // make snprintf expect an argument other than the one index it is given.
        if (*q == '\0' || std::strchr("diouxX", *q) == nullptr || flagLength > 32)
            return false;
        parsed.m_Conversion = KitString(flags, flagLength);
        parsed.m_Conversion.append("ll");
        parsed.m_Conversion.append(KitString(q, 1));
        parsed.m_HasConversion = true;
        literal = &parsed.m_Suffix;
        // Left on the conversion letter; the loop's own increment steps past it.
        p = q;
    }
    if (!parsed.m_HasConversion && !allowNone)
        return false;
    *this = parsed;
    return true;
}

KitString FramePattern::format(int64_t index, const char* tail) const
{
    KitString out(m_Prefix);
    if (m_HasConversion)
    {
        // Width and precision of at most 32 plus a sign or "0x" give about 34 characters, well
        // inside the buffer.
        char number[96];
        // The conversion was built by parse from checked parts only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(number, sizeof number, m_Conversion.c_str(), static_cast<long long>(index));
#pragma GCC diagnostic pop
        out.append(number);
    }
    out.append(m_Suffix);
    out.append(tail);
    return out;
}

FramePattern FramePattern::sideFileBase() const
{
    // Extensions are cut from the file name only, never from a folder's name.
    KitString whole(m_Prefix);
    const uint64_t conversionAt = whole.length();
    // One placeholder character stands for the conversion, so a dot in its precision, as in
    // "%.4d", is not taken for the start of an extension.
    if (m_HasConversion)
        whole.append("\x01");
    whole.append(m_Suffix);
    const char* chars = whole.c_str();
    const char* slash = std::strrchr(chars, '/');
    const uint64_t nameStart = slash != nullptr ? static_cast<uint64_t>(slash - chars) + 1 : 0;
    uint64_t end = whole.length();
    // Cuts up to two extensions: "seq/img%04d.color.png" loses ".png", then ".color", and leaves
    // "seq/img%04d", from which frame 7 gets "seq/img0007.depth.png".
    for (int cut = 0; cut < 2; ++cut)
    {
        uint64_t dot = end;
        while (dot > nameStart && chars[dot - 1] != '.')
            --dot;
        // No dot is left in the file name, so there is nothing more to cut.
        if (dot <= nameStart)
            break;
        end = dot - 1;
    }
    FramePattern base;
    // When the cuts removed the conversion itself, as for "img.%04d.png", the base is plain text
    // ("img") and its format gives the same name for every index.
    if (m_HasConversion && conversionAt < end)
    {
        base.m_Prefix = KitString(chars, conversionAt);
        base.m_Conversion = m_Conversion;
        // The extra one skips the placeholder.
        base.m_Suffix = KitString(chars + conversionAt + 1, end - conversionAt - 1);
        base.m_HasConversion = true;
    }
    else
        base.m_Prefix = KitString(chars, end);
    // Resolved once (the storage manager's rules); a relative base stays as it is
    // when it cannot be resolved.
    KitString absolute;
    if (StoragePath(base.m_Prefix, kStorageAuto).getAbsolutePath(absolute))
        base.m_Prefix = absolute;
    return base;
}

// ---- the adapter

class ImageSequenceFace final : public IImageSequence
{
public:
    explicit ImageSequenceFace(ImageSequence* node) : IImageSequence(node, node->interfaces()), m_Node(*node) {}
    // The descriptor's custom data is the file pattern.
    bool open(const PLCameraRecord& record) override
    {
        if (record.customData == nullptr)
            return false;
        const char* data = static_cast<const char*>(record.customData);
        // The custom data need not end in a terminator: the length is bounded by the record's
        // size, and the copy supplies the terminator that setPattern relies on.
        const KitString pattern(data, strnlen(data, static_cast<size_t>(record.customDataSize)));
        return m_Node.setPattern(pattern.c_str());
    }
    bool close() override { return true; }
    // Format requests are accepted but change nothing in the node.
    bool addOutputFormat(int32_t, int32_t, uint32_t) override { return true; }
    bool addOutputFormatScaled(float, float, uint32_t) override { return true; }
    void clearOutputFormats() override {}
    float getAverageFrameTime() override { return 0; }

private:
    ImageSequence& m_Node;
};

// ---- the node

ImageSequence::ImageSequence()
    : BaseNode(0, 1, "ImageSequence"), m_Source(new ISourceNode(this)), m_Sequence(new ImageSequenceFace(this))
{
    registerInterface(ISourceNode::interfaceName(), ISourceNode::typeId(), m_Source);
    registerInterface(IImageSequence::interfaceName(), IImageSequence::typeId(), m_Sequence);
    const char* extensions = PLGetString(kPLStringExtensions);
    // The entry point is asked for only when the platform lists the extension. When a hook is
    // there, process calls it at each step that has a graph.
    if (extensions != nullptr && std::strstr(extensions, "AR_EXT_BX_NATIVETHREAD") != nullptr)
        m_NativeThreadHook = reinterpret_cast<NativeThreadHook>(PLGetExtensionFunction("aract"));
    PLGetLastError();
}

ImageSequence::~ImageSequence()
{
    // The node owns both interface objects; the sequence object also holds a reference back to the
    // node, so neither may be used after it.
    delete m_Sequence;
    delete m_Source;
}

bool ImageSequence::setPattern(const char* pattern)
{
    // Parsed into a local first, so a refused pattern leaves the running one, its side-file base
    // and the position as they were. Pattern and base must change together, or side data would
    // come from another sequence.
    FramePattern parsed;
    if (!parsed.parse(pattern))
        return false;
    m_Pattern = parsed;
    m_SideBase = parsed.sideFileBase();
    m_Current = 0;
    return true;
}

// Maps a frame to its depth file when depth was stored once per offset frames. With offset 5,
// frame 20 gives 15, while frame 22 gives a difference of 17, no multiple of 5, and so -1. Offset
// 0 means one depth file per frame and must return early, as the remainder would divide by zero.
int64_t ImageSequence::DepthIndex(int64_t index, int32_t offset)
{
    if (offset == 0)
        return index;
    const int64_t difference = index - offset;
    return difference % offset == 0 ? difference : -1;
}

bool ImageSequence::configure(const XmlElement* element)
{
    // A null element or one without a "Config" child is a failure, not a request for defaults.
    const XmlElement* config = element != nullptr ? element->FirstChildElement("Config") : nullptr;
    return config != nullptr && applyConfig(*config);
}

bool ImageSequence::applyConfig(const XmlElement& config)
{
    // "file" wins when both attributes are present, and one of them is required. The source is set
    // up first because counting for inverted time below needs it.
    if (const char* file = config.Attribute("file"))
    {
        if (!setPattern(file))
            return false;
    }
    else if (const char* list = config.Attribute("imageList"))
    {
        if (!readList(list))
            return false;
    }
    else
        return false;
    if (!SequenceFlag(config.Attribute("loop"), m_Loop) || !SequenceFlag(config.Attribute("invert-time"), m_InvertTime))
        return false;
    SequenceInt(config.Attribute("depthOffset"), m_DepthOffset);
    // "180" turns the rotation on; any other value turns it off, and an absent attribute keeps the
    // default.
    if (const char* rotate = config.Attribute("rotate"))
        m_Rotate = std::strcmp(rotate, "180") == 0;
    SequenceInt(config.Attribute("maxFPS"), m_MaxRate);
    SequenceFloat(config.Attribute("simulatedFPS"), m_SimulatedRate);
    if (const char* toFloat = config.Attribute("convertDepthToFloat"))
        m_DepthToFloat = SequenceSameText(toFloat, "true");
    if (const char* toUShort = config.Attribute("convertDepthToUShort"))
        m_DepthToUShort = SequenceSameText(toUShort, "true");

    if (m_InvertTime)
    {
        // Counted by loading headers upward until one fails.
        int64_t last = -1;
        if (!m_Pattern.empty())
        {
            // The numbering must start at 0 and have no gaps, because the first index that fails
            // to load ends the count.
            for (int64_t index = 0; index < INT32_MAX; ++index)
            {
                ARImageBuffer_ header{};
                const KitString name = m_Pattern.format(index);
                const PLLocatedPath located{name.c_str(), nullptr};
                if (PLLoadImage(&header, &located, SequenceEndsWith(name.c_str(), ".pgm") ? kPLImagePGM : kPLImagePNG,
                                0, 16, 1) != 0)
                    break;
                last = index;
            }
            PLGetLastError();
        }
        else
            last = static_cast<int64_t>(m_List.size()) - 1;
        // Files 0 to 99 give start 99 and end -1, so playback runs 99, 98 ... 0 and reaches the
        // end at -1. When no pattern file is found all three are -1, and without looping the first
        // step already reports the end.
        m_Start = m_Current = last;
        m_End = -1;
    }
    return true;
}

bool ImageSequence::readList(const char* path)
{
    StorageManager& storage = StorageManager::instance();
    const StoragePath located(path, kStorageAuto);
    KitInputFile* file = storage.fileExists(located) ? storage.openFile(located, 0) : nullptr;
    if (file == nullptr)
        return false;
    // Emptied because frameName falls back to the list when there is no pattern. This happens
    // after the file has opened, so a missing list leaves the previous source in place.
    m_Pattern = FramePattern();
    m_List.clear();
    // Lines longer than the buffer are read on as further lines, as a
    // fixed-size line reader does.
    char line[kListLineLimit + 1];
    uint64_t length = 0;
    // Ends the current line and stores it unless it is empty or starts with '#', a space or a tab.
    auto take = [&]() {
        line[length] = '\0';
        // Two rounds remove "\r\n" as well as "\n"; a '\r' left behind would become part of the
        // file name.
        for (int i = 0; i < 2 && length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'); ++i)
            line[--length] = '\0';
        if (length > 0 && line[0] != '#' && line[0] != ' ' && line[0] != '\t')
            m_List.pushBack(KitString(line, length));
        length = 0;
    };
    char chunk[4096];
    for (uint64_t read; (read = file->read(chunk, sizeof chunk)) > 0;)
        for (uint64_t i = 0; i < read; ++i)
        {
            line[length++] = chunk[i];
            // Cutting at the limit keeps the last byte of the buffer free for the terminator. A
            // line of 3000 characters is taken as one of 2047 and one of 953.
            if (chunk[i] == '\n' || length == kListLineLimit)
                take();
        }
    // The last line may lack a newline.
    if (length > 0)
        take();
    KitInputFile::destroy(file);
    return true;
}

// Picks the name for m_Current and handles wrapping and the end. False makes process return before
// the end flag is published; true with m_EndOfData set still lets it publish the flag.
bool ImageSequence::frameName(KitString& name)
{
    const bool listed = m_Pattern.empty();
    if (listed)
    {
        if (m_List.empty())
            return false;
        if (m_Current >= static_cast<int64_t>(m_List.size()))
        {
            if (!m_Loop)
                return false;
            m_Current = 0;
        }
    }
    // Inverted playback meets its end here: with three entries, -1 follows 2, 1, 0, and looping
    // goes back to 2.
    if (m_Current == m_End)
    {
        if (m_Loop)
            m_Current = m_Start;
        else
            m_EndOfData = true;
    }
    if (!listed)
        name = m_Pattern.format(m_Current);
    else if (m_Current >= 0 && m_Current < static_cast<int64_t>(m_List.size()))
        name = m_List[static_cast<uint64_t>(m_Current)];
    else
        m_EndOfData = true;  // an inverted list run down past its first entry
    return true;
}

bool ImageSequence::loadFrame(const KitString& name, ARImageBuffer_& image)
{
    // Cleared up front and again on failure, so a caller does not see pixels from a failed load.
    // On success the caller owns the pixels and must release them with PLAlignedFree.
    image = ARImageBuffer_{};
    const PLLocatedPath located{name.c_str(), nullptr};
    // Any name that does not end in ".pgm" is read as PNG.
    const uint32_t type = SequenceEndsWith(name.c_str(), ".pgm") ? kPLImagePGM : kPLImagePNG;
    if (PLLoadImage(&image, &located, type, 1, 16, 0) == 0 && image.pixels != nullptr)
        return true;
    PLGetLastError();
    image = ARImageBuffer_{};
    return false;
}

void ImageSequence::process()
{
    markSeen();
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return;
    // Simulated time starts at 1000 seconds and counts steps, not file indices, so it does not
    // jump back when the sequence loops or runs backwards. At a rate of 25, step 50 gets 50 / 25 +
    // 1000 = 1002 seconds.
    KitTimestamp t = m_SimulatedRate > 0
                         ? SequenceSeconds(static_cast<double>(static_cast<float>(m_FrameCounter) / m_SimulatedRate + 1000.0f))
                         : KitTimestamp::now();
    ++m_FrameCounter;
    if (m_NativeThreadHook != nullptr)
        m_NativeThreadHook();
    // Throttles real-time playback; a simulated rate runs as fast as it is called. With maxFPS 20
    // the period is 50 ms, so a step 30 ms after the last one sleeps 20 ms.
    if (m_SimulatedRate <= 0 && m_MaxRate > 0)
    {
        const int64_t now = t.toNanoseconds();
        const double sinceMs = static_cast<double>(now - m_PreviousStep) / 1e6;
        const double periodMs = 1000.0 / m_MaxRate;
        m_PreviousStep = now;
        // A negative interval means the clock went back; sleeping on it could take far longer than
        // one period.
        if (sinceMs >= 0 && sinceMs < periodMs)
            PLSleepMilliseconds(orvex::platform::SaturatingCast<int32_t>(periodMs - sinceMs + 0.5));
    }

    KitString name;
    if (!frameName(name))
        return;
    ARImageBuffer_ image{};
    if (!m_EndOfData && !loadFrame(name, image))
    {
        if (m_Loop)
        {
            // For a pattern that counts upward, a failed load is how its end is noticed: with
            // files 0 to 99, index 100 fails and playback returns to 0. If that load fails too,
            // the sequence is over.
            m_Current = 0;
            if (!m_Pattern.empty())
                name = m_Pattern.format(0);
            if (!loadFrame(name, image))
                m_EndOfData = true;
        }
        else
            m_EndOfData = true;
    }
    // Goes out before the images, with the step's own time, because a ".ts" file has not been read
    // yet.
    publishFlag(*graph, t);
    if (m_EndOfData)
    {
        PLAlignedFree(image.pixels);
        return;
    }
    // From here on image, depth, pose and accelerometer data share this time, so that consumers
    // can match them to the frame.
    t = TimeFromFile(name, t);
    const bool published = PublishFrameImages(*graph, getName().c_str(), image, m_Rotate, t, t);
    PLAlignedFree(image.pixels);
    // The position has not moved, so the next step tries the same frame again.
    if (!published)
        return;
    publishDepth(*graph, t);
    publishPose(*graph, t);
    publishAccelerometer(*graph, t);
    // Must stay last: the side-file names above are formed from m_Current.
    m_Current += m_InvertTime ? -1 : 1;
}

void ImageSequence::publishFlag(NodeGraph& graph, KitTimestamp t)
{
    SmartPtr<AttributeBoolean> flag(TypeCast<AttributeBoolean>(graph.attributePool().acquire(AttributeBoolean::typeId())));
    if (!flag)
        return;
    flag->setName("endOfData");
    flag->setSource("ImageSequence");
    flag->set(m_EndOfData);
    flag->setCreationTime(t);
    flag->setDataTime(t);
    graph.store().publish(flag.get());
}

void ImageSequence::publishDepth(NodeGraph& graph, KitTimestamp t)
{
    // Turns the frame offset into time; 30 frames per second are assumed without a simulated rate.
    // An offset of 3 then dates the depth 100 ms before the image.
    const float rate = m_SimulatedRate > 0 ? m_SimulatedRate : 30.0f;
    auto publish = [&](const KitString& name, uint32_t format, KitSize size, auto fill) {
        int64_t depthNanoseconds = 0;
        // Saturates instead of overflowing, towards the side the image time lies on.
        if (__builtin_sub_overflow(t.toNanoseconds(),
                                   orvex::platform::SaturatingCast<int64_t>(static_cast<double>(m_DepthOffset) / rate * 1e9),
                                   &depthNanoseconds))
            depthNanoseconds = t.toNanoseconds() < 0 ? INT64_MIN : INT64_MAX;
        KitTimestamp depthTime = KitTimestamp::fromNanoseconds(depthNanoseconds);
        // A depth file without values publishes nothing.
        if (size.width <= 0 || size.height <= 0)
            return;
        depthTime = TimeFromFile(name, depthTime);
        SmartPtr<SharedImage> depth(graph.imagePool().acquire(size, format, 16));
        if (!depth)
            return;
        // Filled row by row, since the image's stride may be larger than a row of values.
        for (int32_t y = 0; y < size.height; ++y)
            fill(depth->pixels() + static_cast<int64_t>(y) * depth->stride(), y);
        PublishCameraImage(graph, getName().c_str(), depth.get(), t, depthTime);
        ++m_DepthFrames;
    };
    // Tells when to give up on a kind of depth file: no offset, an index above 14 and no depth
    // published so far. Frames 0 to 14 may therefore lack depth without ending the search, but
    // inverted playback of a long sequence starts above 14 and gives up at its first miss.
    auto missing = [&]() { return m_DepthOffset == 0 && m_Current > 14 && m_DepthFrames == 0; };
    if (m_ProbePng)
    {
        const KitString name = m_SideBase.format(DepthIndex(m_Current, m_DepthOffset), ".depth.png");
        ImageBuffer16 values;
        if (readDepthPng(StoragePath(name, kStorageAuto), values))
        {
            // The PNG holds millimetres; converted to float they become metres, 1500 giving 1.5.
            const uint32_t format = m_DepthToFloat ? kPixelFormatDepthFloat : kPixelFormatDepthUShort;
            publish(name, format, values.size(), [&](uint8_t* row, int32_t y) {
                const uint16_t* in = values.row(y);
                if (m_DepthToFloat)
                    for (int32_t x = 0; x < values.width(); ++x)
                    {
                        const float metres = static_cast<float>(in[x]) * 0.001f;
                        std::memcpy(row + x * 4, &metres, 4);
                    }
                else
                    std::memcpy(row, in, static_cast<size_t>(values.width()) * 2);
            });
            // A sequence with PNG depth is no longer searched for ".depth.zt" files, starting with
            // this very frame.
            m_ProbeZt = false;
        }
        else if (missing())
            m_ProbePng = false;
    }
    if (m_ProbeZt)
    {
        // The plain difference is used here, without the multiple rule of DepthIndex: with offset
        // 5, frame 22 looks for 17.
        const KitString name = m_SideBase.format(m_Current - m_DepthOffset, ".depth.zt");
        ImageBuffer32 values;
        if (readDepthFloat(StoragePath(name, kStorageAuto), values))
        {
            // The file's floats are metres and are published unchanged unless millimetres are
            // asked for, when 1.25 becomes 1250.
            const uint32_t format = m_DepthToUShort ? kPixelFormatDepthUShort : kPixelFormatDepthFloat;
            publish(name, format, values.size(), [&](uint8_t* row, int32_t y) {
                const float* in = values.row(y);
                if (m_DepthToUShort)
                    for (int32_t x = 0; x < values.width(); ++x)
                    {
                        const uint16_t millimetres =
                            static_cast<uint16_t>(orvex::platform::SaturatingCast<int32_t>(in[x] * 1000.0f));
                        std::memcpy(row + x * 2, &millimetres, 2);
                    }
                else
                    std::memcpy(row, in, static_cast<size_t>(values.width()) * 4);
            });
        }
        else if (missing())
            m_ProbeZt = false;
    }
}

void ImageSequence::publishPose(NodeGraph& graph, KitTimestamp t)
{
    if (!m_ProbePose)
        return;
    char text[kSideFileLimit + 1];
    if (!ReadSideFile(m_SideBase.format(m_Current, ".pose.txt"), kSideFileLimit, text))
    {
        // The first frame without a pose file ends the search for good, whatever its index. A file
        // whose line cannot be read skips just its own frame.
        m_ProbePose = false;
        return;
    }
    const char* line = SequenceLine(text, 'P');
    double u[3], w[3];
    // All six numbers are required, translation part first, then rotation.
    if (line == nullptr || std::sscanf(line, "P %lf %lf %lf %lf %lf %lf", &u[0], &u[1], &u[2], &w[0], &w[1], &w[2]) != 6)
        return;
    float pose[12];
    TwistToPose(u, w, pose);
    // The same pose goes out twice, as two separate attributes that differ in their flags, 33 and
    // 36.
    for (uint32_t flags : {1u | 32u, 4u | 32u})
    {
        SmartPtr<AttributePose> attribute(TypeCast<AttributePose>(graph.attributePool().acquire(AttributePose::typeId())));
        if (!attribute)
            return;
        attribute->setName("groundTruthPose");
        attribute->setSource("DuridazAZO5");
        attribute->setCreationTime(KitTimestamp::now());
        attribute->setDataTime(t);
        attribute->setPose(pose);
        attribute->setFlags(flags);
        graph.store().publish(attribute.get());
    }
}

void ImageSequence::publishAccelerometer(NodeGraph& graph, KitTimestamp t)
{
    if (!m_ProbeSensors)
        return;
    char text[kSideFileLimit + 1];
    if (!ReadSideFile(m_SideBase.format(m_Current, ".sensors.txt"), kSideFileLimit, text))
    {
        // A miss ends the search at frame 0 alone; later gaps are tolerated, unlike with poses.
        if (m_Current == 0)
            m_ProbeSensors = false;
        return;
    }
    const char* line = SequenceLine(text, 'A');
    float value[3];
    if (line == nullptr || std::sscanf(line, "A %f %f %f", &value[0], &value[1], &value[2]) != 3)
        return;
    SmartPtr<AttributeVec3F> sample(TypeCast<AttributeVec3F>(graph.attributePool().acquire(AttributeVec3F::typeId())));
    if (!sample)
        return;
    sample->setName("accelerometer-data");
    sample->setSource("Accelerometer");
    sample->setCreationTime(t);
    sample->setDataTime(t);
    sample->set(value);
    graph.store().publish(sample.get());
}
}
