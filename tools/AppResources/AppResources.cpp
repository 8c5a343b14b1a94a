#include "tools/AppResources/AppResources.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>

#include "NativeIOS/Video.h"
#include "Platform/Services/Compositor.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/Label.h"

namespace orvex::tools
{
namespace
{
using namespace orvex::ui;

// A colour of the name, so that every picture looks apart.
Color ColourOf(const std::string& name, int shift = 0)
{
    // A 32-bit FNV-1a hash, which relies on unsigned arithmetic wrapping. It depends on the name
    // alone, so a file gets the same colour on each run.
    uint32_t hash = 2166136261u;
    for (unsigned char c : name)
        hash = (hash ^ c) * 16777619u;
    // A shift of 0 leaves the name's own colour; movies pass the frame number to get a different
    // one per frame.
    hash += uint32_t(shift) * 0x9E3779B9u;
    // Each channel takes one byte of the hash and lies between 0.25 and 0.25 + 255/512, about
    // 0.75, so the white text stays readable.
    return Color{0.25 + (hash & 0xFF) / 512.0, 0.25 + ((hash >> 8) & 0xFF) / 512.0, 0.25 + ((hash >> 16) & 0xFF) / 512.0, 1};
}

// The name written in white across a flat colour, drawn at width x height pixels.
Canvas Draw(const std::string& name, int width, int height, const Color& colour)
{
    auto view = std::make_shared<View>(Rect{0, 0, double(width), double(height)});
    view->SetBackgroundColor(colour);
    // Four pixels are left free at each side. The lower bound matters for tiny pictures: a width
    // of 5 would otherwise give -3.
    auto label = std::make_shared<Label>(Rect{4, 0, std::max(1.0, width - 8.0), double(height)});
    label->SetText(name);
    label->SetTextColor(Color{1, 1, 1, 1});
    // A fifth of the height within limits: 64 pixels give 12.8, while 300 would give 60 and is
    // held at 48.
    label->SetFont(kBoldSystemFontName, std::clamp(height / 5.0, 6.0, 48.0));
    label->SetTextAlignment(Label::kTextAlignmentCenter);
    label->SetNumberOfLines(0);
    // File names have no spaces to break at, so a long one has to be split between characters.
    label->SetLineBreakMode(Label::kLineBreakByCharWrapping);
    view->AddSubview(label);
    return Composite(*view, 1);
}

bool Fail(std::string* error, const std::string& reason)
{
    // The caller may pass null if it wants no reason. The result is false in either case, so a
    // caller can return this call directly.
    if (error != nullptr)
        *error = reason;
    return false;
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const std::string tail(suffix);
    // The size is compared first, since the subtraction would wrap for a text shorter than the
    // suffix. Case matters: ".JPG" does not match ".jpg".
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An MPEG-4 movie of the frames (RGBA, top row first) in a QuickTime file.
class MovieFile
{
public:
    ~MovieFile()
    {
        // Also cleans up after an Open() that stopped half-way, as FFmpeg's free functions accept
        // pointers that are still null. The stream belongs to the format context and goes with it.
        // The output is closed first because its pointer is kept inside that context.
        av_packet_free(&m_Packet);
        av_frame_free(&m_Frame);
        avcodec_free_context(&m_Codec);
        if (m_Format != nullptr)
        {
            if (m_Format->pb != nullptr)
                avio_closep(&m_Format->pb);
            avformat_free_context(m_Format);
        }
    }

    // Call once per object, then Add() for each frame and Finish() at the end. On failure it
    // returns at once and leaves what it has allocated to the destructor.
    bool Open(const std::string& path, int width, int height, int fps)
    {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (codec == nullptr || avformat_alloc_output_context2(&m_Format, nullptr, "mov", path.c_str()) < 0)
            return false;
        m_Stream = avformat_new_stream(m_Format, nullptr);
        m_Codec = avcodec_alloc_context3(codec);
        m_Frame = av_frame_alloc();
        m_Packet = av_packet_alloc();
        if (m_Stream == nullptr || m_Codec == nullptr || m_Frame == nullptr || m_Packet == nullptr)
            return false;
        m_Codec->width = width;
        m_Codec->height = height;
        m_Codec->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one frame, so the timestamps given in Add() are plain frame numbers.
        m_Codec->time_base = AVRational{1, fps};
        m_Codec->framerate = AVRational{fps, 1};
        // Makes each frame a key frame, so the movie can be entered at any frame.
        m_Codec->gop_size = 1;
        m_Codec->qmax = 3;
        // QuickTime keeps the codec's headers in the file header and not in the packets. The flag
        // has to be set before the encoder is opened.
        if (m_Format->oformat->flags & AVFMT_GLOBALHEADER)
            m_Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(m_Codec, codec, nullptr) < 0 ||
            avcodec_parameters_from_context(m_Stream->codecpar, m_Codec) < 0)
            return false;
        // Only a wish: writing the header may choose another time base, which is why Drain()
        // converts the times of each packet.
        m_Stream->time_base = m_Codec->time_base;
        m_Frame->format = AV_PIX_FMT_YUV420P;
        m_Frame->width = width;
        m_Frame->height = height;
        if (av_frame_get_buffer(m_Frame, 0) < 0 || avio_open(&m_Format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
            return false;
        return avformat_write_header(m_Format, nullptr) >= 0;
    }

    // One RGBA frame (its size the movie's) at the next time.
    bool Add(const std::vector<uint8_t>& rgba)
    {
        // The encoder may still hold the buffer of the previous frame; this gives the frame a new
        // one in that case, so the writes below cannot alter a picture being encoded.
        if (av_frame_make_writable(m_Frame) < 0)
            return false;
        const int width = m_Codec->width, height = m_Codec->height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
                // Video-range luma: black gives 16 and white (220 * 255 + 128) / 256 + 16 = 235.
                // Rows are addressed through linesize, which may be larger than the width because
                // of padding.
                m_Frame->data[0][y * m_Frame->linesize[0] + x] = uint8_t((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) / 256 + 16);
                if ((x % 2) == 0 && (y % 2) == 0)
                {
                    // The chroma planes have half the width and height, and each value is taken
                    // from the top left pixel of its 2 x 2 block. For greys the weights cancel out
                    // and the result is 128.
                    m_Frame->data[1][(y / 2) * m_Frame->linesize[1] + x / 2] =
                        uint8_t((-38 * p[0] - 74 * p[1] + 112 * p[2] + 128) / 256 + 128);
                    m_Frame->data[2][(y / 2) * m_Frame->linesize[2] + x / 2] =
                        uint8_t((112 * p[0] - 94 * p[1] - 18 * p[2] + 128) / 256 + 128);
                }
            }
        m_Frame->pts = m_Next++;
        return avcodec_send_frame(m_Codec, m_Frame) >= 0 && Drain();
    }

    // A null frame tells the encoder that no more will come, so the drain also fetches the packets
    // it held back. The trailer has to come last, and no frame can be added afterwards.
    bool Finish() { return avcodec_send_frame(m_Codec, nullptr) >= 0 && Drain() && av_write_trailer(m_Format) >= 0; }

private:
    bool Drain()
    {
        for (;;)
        {
            const int received = avcodec_receive_packet(m_Codec, m_Packet);
            // Neither is an error: the encoder wants another frame, or it has been flushed and is
            // empty.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0)
                return false;
            // One tick is one frame here, so a missing length is filled in before the conversion.
            // With a stream base of 1/1000, one frame at 10 per second becomes 100.
            if (m_Packet->duration <= 0)
                m_Packet->duration = 1;
            av_packet_rescale_ts(m_Packet, m_Codec->time_base, m_Stream->time_base);
            m_Packet->stream_index = m_Stream->index;
            // Takes over the packet's data and leaves the packet blank, so the same one serves for
            // the next round.
            if (av_interleaved_write_frame(m_Format, m_Packet) < 0)
                return false;
        }
    }

    AVFormatContext* m_Format = nullptr;
    AVCodecContext* m_Codec = nullptr;
    AVStream* m_Stream = nullptr;
    AVFrame* m_Frame = nullptr;
    AVPacket* m_Packet = nullptr;
    int64_t m_Next = 0;
};
}

std::vector<std::string> AppPictureNames()
{
    std::vector<std::string> names;
    std::set<std::string> seen;
    // The set finds repeats while the vector keeps the order of first appearance.
    const auto add = [&](const std::string& name) {
        if (!name.empty() && seen.insert(name).second)
            names.push_back(name);
    };
    Videos videos;
    videos.initRCVideos();
    // The picture pointers may be null and are tested before use; empty names are dropped by add.
    for (const VideoRef& video : *videos.videos())
        for (const Video::String& picture : {video->imgPath(), video->lImgPath(), video->BImgPath()})
            if (picture)
                add(*picture);
    for (int k = 1; k <= 7; ++k)
        add("bear" + std::to_string(k) + ".jpg");
    for (int k = 1; k <= 5; ++k)
        add("guide" + std::to_string(k) + ".png");
    for (const char* name : {"dCancel.png", "praiseB.png", "praiseC.png", "share.png", "fieldbg.png", "PlayButton.png",
                             "PauseButton.png"})
        add(name);
    // The home screen, the camera view's overlay and its dialog.
    for (const char* name : {"help.png", "goAR.png", "recommend.png", "rank.png", "shaP.jpg", "carP.jpg", "kitchenP.jpg",
                             "index.png", "back.png", "unlock.png", "vstart.png", "vstop.png", "photo.png",
                             "cancel.png", "save.png", "sina.png", "weixin.png"})
        add(name);
    return names;
}

std::vector<std::string> AppMovieNames()
{
    std::vector<std::string> names;
    Videos videos;
    videos.initRCVideos();
    for (const VideoRef& video : *videos.videos())
        if (video->videoPath() && std::find(names.begin(), names.end(), *video->videoPath()) == names.end())
            names.push_back(*video->videoPath());
    return names;
}

bool WriteAppPicture(const std::string& path, const std::string& name, int width, int height, std::string* error)
{
    // Checked before anything is drawn, so the sizes computed below are positive and bounded.
    if (width < 1 || height < 1 || width > 4096 || height > 4096)
        return Fail(error, "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    const Canvas canvas = Draw(name, width, height, ColourOf(name));
    std::vector<uint8_t> bytes;
    bool encoded;
    // The ending of the path picks the format, while the name is just the text drawn.
    if (EndsWith(path, ".jpg") || EndsWith(path, ".jpeg"))
    {
        // JPEG has no alpha, so three of each four bytes are kept: pixel 1 moves from bytes 4 to 6
        // to bytes 3 to 5.
        std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
        for (size_t i = 0, j = 0; i < canvas.rgba.size(); i += 4, j += 3)
            std::copy(canvas.rgba.begin() + std::ptrdiff_t(i), canvas.rgba.begin() + std::ptrdiff_t(i + 3),
                      rgb.begin() + std::ptrdiff_t(j));
        encoded = EncodeJpeg(rgb.data(), width, height, size_t(width) * 3, 3, 90, bytes);
    }
    else
        encoded = EncodeCanvasPng(canvas, bytes);
    // If the encoding fails the file is not touched, as the write is then skipped.
    if (!encoded || !WriteFileAtomically(path, bytes))
        return Fail(error, "could not write " + path);
    return true;
}

bool WriteAppMovie(const std::string& path, const std::string& name, int frames, int fps, std::string* error)
{
    // Both are even, so the halved chroma planes come out at exactly 64 x 48.
    constexpr int kWidth = 128, kHeight = 96;
    if (frames < 1 || fps < 1 || fps > 120)
        return Fail(error, "a movie of " + std::to_string(frames) + " frames at " + std::to_string(fps));
    MovieFile movie;
    if (!movie.Open(path, kWidth, kHeight, fps))
        return Fail(error, "could not start the movie " + path);
    // The frame number shifts the colour, so the movie visibly changes; frame 0 has the colour a
    // picture of that name would have.
    for (int k = 0; k < frames; ++k)
        if (!movie.Add(Draw(name, kWidth, kHeight, ColourOf(name, k)).rgba))
            return Fail(error, "could not encode frame " + std::to_string(k) + " of " + path);
    if (!movie.Finish())
        return Fail(error, "could not finish the movie " + path);
    return true;
}

// The result of mkdir is not looked at, so a folder that exists already is fine. It makes one
// level only; if the parent is missing, the first picture fails to be written and that is
// reported.
bool WriteAppResources(const std::string& folder, std::string* error)
{
    ::mkdir(folder.c_str(), 0755);
    for (const std::string& name : AppPictureNames())
    {
        // Sized as the screens show them: long pictures tall, icons square,
        // the rest 4:3.
        const bool introduction = name.find("C.") != std::string::npos;
        const bool icon = name.find(".png") != std::string::npos && name.rfind("guide", 0) != 0;
        // So bear1.jpg becomes 400 x 300 and help.png 64 x 64, while guide1.png is a PNG but no
        // icon and also gets 400 x 300.
        const int width = icon ? 64 : 400, height = introduction ? 900 : icon ? 64 : 300;
        if (!WriteAppPicture(folder + "/" + name, name, width, height, error))
            return false;
    }
    // Twenty frames at ten per second make each movie two seconds long.
    for (const std::string& name : AppMovieNames())
        if (!WriteAppMovie(folder + "/" + name, name, 20, 10, error))
            return false;
    return true;
}
}
