/*
 * Builds a composition out of time ranges of existing movie files and writes it to a QuickTime
 * movie by copying the compressed packets, with no decoding. Inserting a range only records a
 * segment; the sources are opened when the export runs. The session runs the export once, on its
 * own thread, and publishes status and error under one mutex before it calls the completion. The
 * export opens a reader per segment, fixes the output streams, writes the header, then merges the
 * tracks' packets by time, moving each from its source range to its place on the output timeline.
 */
#include "Platform/Media/AssetExport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>

#include "Platform/Media/MovieFiles.h"
#include "Platform/Media/AssetWriter.h"

namespace orvex::media
{
const char* const kAssetExportPresetPassthrough = "AVAssetExportPresetPassthrough";

// Records a segment after checking that the track has this track's media type and belongs to the
// asset; a refused call changes nothing. The source is kept as a path, so the asset object need
// not outlive the call.
bool MutableCompositionTrack::InsertTimeRange(const TimeRange& range, const URLAsset& asset, const AssetTrack& track,
                                              const MediaTime& at)
{
    if (track.mediaType != m_MediaType || track.trackID <= 0 || !range.start.IsValid() || !range.duration.IsValid() ||
        !at.IsValid() || range.start.value < 0 || range.duration.value < 0 || at.value < 0)
        return false;
    const std::vector<AssetTrack> tracks = asset.GetTracksWithMediaType(m_MediaType);
    bool found = false;
    for (const AssetTrack& own : tracks)
        found = found || own.trackID == track.trackID;
    if (!found)
        return false;
    // Track IDs count from 1 and stream indexes from 0, so track 2 is read from stream 1. The
    // check above that the ID is positive keeps the index from going negative.
    m_Segments.push_back(Segment{asset.GetLocalPath(), track.trackID - 1, range, at});
    return true;
}

// The composition and the caller share the track, and the export later reads that same object on
// its own thread, so segments belong in it before the export starts.
std::shared_ptr<MutableCompositionTrack> MutableComposition::AddMutableTrack(const std::string& mediaType)
{
    if (mediaType != kMediaTypeVideo && mediaType != kMediaTypeAudio)
        return nullptr;
    m_Tracks.push_back(std::make_shared<MutableCompositionTrack>(mediaType));
    return m_Tracks.back();
}

std::shared_ptr<AssetExportSession> AssetExportSession::Create(const std::shared_ptr<MutableComposition>& composition,
                                                               const std::string& presetName)
{
    if (composition == nullptr || presetName != kAssetExportPresetPassthrough)
        return nullptr;
    return std::make_shared<AssetExportSession>(composition);
}

AssetExportSession::~AssetExportSession()
{
    // The completion that lets the last reference go ends its own thread.
    if (m_Exporter.joinable())
    {
        // A thread cannot join itself, so when the last reference goes on the exporter thread it
        // is detached; from another thread the destructor waits for the export to end.
        if (m_Exporter.get_id() == std::this_thread::get_id())
            m_Exporter.detach();
        else
            m_Exporter.join();
    }
}

AssetExportSessionStatus AssetExportSession::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Status;
}

std::string AssetExportSession::GetError() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Error;
}

// Starts the export once: a second call returns at once, and its completion is never called. The
// session must be owned by a shared_ptr, because shared_from_this supplies the reference that
// keeps it alive while the thread runs.
void AssetExportSession::ExportAsynchronously(std::function<void()> completion)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Status != AssetExportSessionStatus::kUnknown)
            return;
        m_Status = AssetExportSessionStatus::kExporting;
    }
    std::shared_ptr<AssetExportSession> self = shared_from_this();
    m_Exporter = std::thread([self, completion = std::move(completion)]() mutable {
        std::string error;
        const bool exported = self->Export(error);
        {
            // Status and error change together, and the lock is released before the completion
            // runs, since the completion may call GetStatus or GetError, which take the same
            // mutex.
            std::lock_guard<std::mutex> lock(self->m_Lock);
            self->m_Status = exported ? AssetExportSessionStatus::kCompleted : AssetExportSessionStatus::kFailed;
            self->m_Error = error;
        }
        if (completion)
            completion();
        // What the completion captured is let go before the session's own reference, so the
        // session is still alive while those captures are destroyed.
        completion = nullptr;
        self.reset();
    });
}

namespace
{
// One segment's source, read packet by packet.
struct SegmentReader
{
    AVFormatContext* input = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    int64_t start = 0, end = 0;  // the range in the source stream's time base
    int64_t at = 0;              // the place on the output timeline, in the output stream's
    bool pending = false;        // packet holds the next one to write
    bool done = false;

    // Both calls accept a null pointer, so a reader abandoned halfway through its setup is
    // released the same way. The stream belongs to the input and goes with it.
    ~SegmentReader()
    {
        av_packet_free(&packet);
        avformat_close_input(&input);
    }

    int64_t Rescale(const MediaTime& time, AVRational base) const
    {
        return av_rescale_q(time.value, AVRational{1, time.timescale}, base);
    }

    // The next packet inside the range, or done.
    void Advance()
    {
        pending = false;
        while (!done)
        {
            av_packet_unref(packet);
            if (av_read_frame(input, packet) < 0)
            {
                done = true;
                return;
            }
            if (packet->stream_index != stream->index)
                continue;
            // Presentation time decides whether a packet is in the range, with decode time
            // standing in when it is missing. The start is inclusive and the end exclusive, so
            // adjoining ranges do not both take the packet on their border.
            const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (time == AV_NOPTS_VALUE || time < start)
                continue;
            if (time >= end)
            {
                done = true;
                return;
            }
            pending = true;
            return;
        }
    }
};

struct TrackOutput
{
    AVStream* stream = nullptr;
    std::vector<std::unique_ptr<SegmentReader>> segments;
    size_t current = 0;

    // Moves past segments with nothing left to write and answers null once the track is finished.
    // It relies on Advance having run on every segment first, since a reader not yet advanced
    // looks exhausted.
    SegmentReader* Current()
    {
        while (current < segments.size() && !segments[current]->pending)
            ++current;
        return current < segments.size() ? segments[current].get() : nullptr;
    }
};
}

bool AssetExportSession::Export(std::string& error)
{
    const std::string scheme = "file://";
    if (m_OutputURL.compare(0, scheme.size(), scheme) != 0 || m_OutputURL.size() <= scheme.size())
        return error = "not a file URL: " + m_OutputURL, false;
    if (m_FileType != kFileTypeQuickTimeMovie)
        return error = "not a QuickTime movie: " + m_FileType, false;
    const std::string path = m_OutputURL.substr(scheme.size());

    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, "mov", path.c_str()) < 0 || output == nullptr)
        return error = "no QuickTime muxer", false;
    std::vector<TrackOutput> tracks;
    // From here on a failure clears ok instead of returning, so that the cleanup at the end always
    // runs.
    bool ok = true;
    for (const std::shared_ptr<MutableCompositionTrack>& track : m_Composition->GetTracks())
    {
        if (track->GetSegments().empty())
            continue;
        TrackOutput out;
        for (const MutableCompositionTrack::Segment& segment : track->GetSegments())
        {
            auto reader = std::make_unique<SegmentReader>();
            reader->input = detail::OpenMovieFile(segment.path, false);
            if (reader->input == nullptr || segment.streamIndex < 0 ||
                unsigned(segment.streamIndex) >= reader->input->nb_streams)
            {
                error = "the source could not be opened: " + segment.path;
                ok = false;
                break;
            }
            reader->stream = reader->input->streams[segment.streamIndex];
            // The track's first segment supplies the codec parameters and suggested time base of
            // the output stream, which its later segments share.
            if (out.stream == nullptr)
            {
                out.stream = avformat_new_stream(output, nullptr);
                if (out.stream == nullptr || avcodec_parameters_copy(out.stream->codecpar, reader->stream->codecpar) < 0)
                {
                    error = "out of memory";
                    ok = false;
                    break;
                }
                // A tag from the source container may not suit this one; zero lets the muxer
                // choose.
                out.stream->codecpar->codec_tag = 0;
                out.stream->time_base = reader->stream->time_base;
            }
            reader->packet = av_packet_alloc();
            if (reader->packet == nullptr)
            {
                error = "out of memory";
                ok = false;
                break;
            }
            // With a source time base of 1/90000, a range from 1 s lasting 2 s gives start 90000
            // and end 270000.
            reader->start = reader->Rescale(segment.source.start, reader->stream->time_base);
            reader->end = reader->start + reader->Rescale(segment.source.duration, reader->stream->time_base);
            out.segments.push_back(std::move(reader));
            // A place of 3 at timescale 2 is held as 1500000 microseconds.
            out.segments.back()->at = av_rescale_q(segment.at.value, AVRational{1, segment.at.timescale},
                                                   AVRational{1, 1000000});
        }
        if (!ok)
            break;
        tracks.push_back(std::move(out));
    }
    AVDictionary* options = nullptr;
    // Has the muxer move the index to the front of the file, so playback can begin before all of
    // it has arrived.
    if (ok && m_ForNetwork)
        av_dict_set(&options, "movflags", "faststart", 0);
    if (ok && avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
    {
        error = "the movie file could not be opened";
        ok = false;
    }
    if (ok && avformat_write_header(output, &options) < 0)
    {
        error = "the movie's header could not be written";
        ok = false;
    }
    av_dict_free(&options);
    bool headerWritten = ok;
    if (ok)
    {
        // Places are held in microseconds until the output's time bases are known.
        for (TrackOutput& track : tracks)
            for (auto& segment : track.segments)
            {
                // Writing the header may change a stream's time base, so this cannot be done
                // earlier. At 1/600, 1500000 microseconds become 900.
                segment->at = av_rescale_q(segment->at, AVRational{1, 1000000}, track.stream->time_base);
                segment->Advance();
            }
        // The tracks merged by time: the earliest next packet first.
        for (;;)
        {
            TrackOutput* earliest = nullptr;
            double earliestSeconds = 0;
            for (TrackOutput& track : tracks)
                if (SegmentReader* reader = track.Current())
                {
                    // Decode time comes first because the muxer needs each stream's packets in
                    // decode order. Time bases differ between tracks, so they are compared in
                    // seconds; on a tie the earlier track goes first.
                    const int64_t time = reader->packet->dts != AV_NOPTS_VALUE ? reader->packet->dts : reader->packet->pts;
                    const double seconds = double(time - reader->start) * av_q2d(reader->stream->time_base) +
                                           double(reader->at) * av_q2d(track.stream->time_base);
                    if (earliest == nullptr || seconds < earliestSeconds)
                        earliest = &track, earliestSeconds = seconds;
                }
            if (earliest == nullptr)
                break;
            SegmentReader& reader = *earliest->Current();
            AVPacket* packet = reader.packet;
            // Times are made relative to the range, rescaled, then shifted to the segment's place:
            // 93000 less a start of 90000 is 3000 at 1/90000, which is 20 at 1/600, and a place of
            // 900 makes it 920.
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts -= reader.start;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts -= reader.start;
            av_packet_rescale_ts(packet, reader.stream->time_base, earliest->stream->time_base);
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts += reader.at;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts += reader.at;
            packet->stream_index = earliest->stream->index;
            packet->pos = -1;
            // The muxer takes over the packet's data and leaves the packet blank, so the reader
            // can fill it again.
            if (av_interleaved_write_frame(output, packet) < 0)
            {
                error = "a packet could not be written";
                ok = false;
                break;
            }
            reader.Advance();
        }
    }
    // Once the header is written the trailer is too, even after a failed packet, so the muxer can
    // release its state; testing ok last keeps the first error.
    if (headerWritten && av_write_trailer(output) < 0 && ok)
    {
        error = "the movie could not be finished";
        ok = false;
    }
    tracks.clear();
    // Freeing the context does not close the file, so it is closed first.
    if (output->pb != nullptr)
        avio_closep(&output->pb);
    avformat_free_context(output);
    if (!ok)
        std::remove(path.c_str());
    return ok;
}
}
