#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Media/MediaAsset.h"

// Movie composition and export, over libavformat: a composition's tracks
// are time ranges of other assets' tracks placed on its timeline, and the
// pass-through export writes them into one QuickTime movie without
// re-encoding (packets copied, times moved), merging the tracks by time,
// the index first when optimised for network use. The export completes on
// a thread of its own. A composition is built on one thread and then left
// alone while it is exported.
namespace orvex::media
{
extern const char* const kAssetExportPresetPassthrough;  // "AVAssetExportPresetPassthrough"

struct TimeRange
{
    MediaTime start;
    MediaTime duration;
};

class MutableCompositionTrack
{
public:
    struct Segment
    {
        std::string path;  // the source asset's local file
        int streamIndex;   // the source track's stream
        TimeRange source;
        MediaTime at;
    };

    explicit MutableCompositionTrack(std::string mediaType) : m_MediaType(std::move(mediaType)) {}
    const std::string& GetMediaType() const { return m_MediaType; }
    // Places the range of the asset's track at the time; false for a track
    // of another kind or of no such asset, or a range that is not valid.
    bool InsertTimeRange(const TimeRange& range, const URLAsset& asset, const AssetTrack& track, const MediaTime& at);
    const std::vector<Segment>& GetSegments() const { return m_Segments; }

private:
    std::string m_MediaType;
    std::vector<Segment> m_Segments;
};

class MutableComposition
{
public:
    // A track of the kind ("vide" or "soun"); null for another kind.
    std::shared_ptr<MutableCompositionTrack> AddMutableTrack(const std::string& mediaType);
    const std::vector<std::shared_ptr<MutableCompositionTrack>>& GetTracks() const { return m_Tracks; }

private:
    std::vector<std::shared_ptr<MutableCompositionTrack>> m_Tracks;
};

enum class AssetExportSessionStatus
{
    kUnknown = 0,
    kWaiting = 1,
    kExporting = 2,
    kCompleted = 3,
    kFailed = 4,
    kCancelled = 5,
};

class AssetExportSession : public std::enable_shared_from_this<AssetExportSession>
{
public:
    // Null for another preset than the pass-through one.
    static std::shared_ptr<AssetExportSession> Create(const std::shared_ptr<MutableComposition>& composition,
                                                      const std::string& presetName);
    ~AssetExportSession();

    void SetOutputURL(const std::string& url) { m_OutputURL = url; }
    const std::string& GetOutputURL() const { return m_OutputURL; }
    // "com.apple.quicktime-movie" only.
    void SetOutputFileType(const std::string& type) { m_FileType = type; }
    const std::string& GetOutputFileType() const { return m_FileType; }
    void SetShouldOptimizeForNetworkUse(bool optimize) { m_ForNetwork = optimize; }
    // Exports on a thread of the session, then calls the completion there
    // whatever the outcome. The session lives until its completion has run.
    void ExportAsynchronously(std::function<void()> completion);
    AssetExportSessionStatus GetStatus() const;
    std::string GetError() const;

    // Use Create.
    explicit AssetExportSession(std::shared_ptr<MutableComposition> composition)
        : m_Composition(std::move(composition))
    {
    }

private:
    bool Export(std::string& error);

    std::shared_ptr<MutableComposition> m_Composition;
    std::string m_OutputURL;
    std::string m_FileType;
    bool m_ForNetwork = false;
    mutable std::mutex m_Lock;  // the status's and error's, taken alone
    AssetExportSessionStatus m_Status = AssetExportSessionStatus::kUnknown;
    std::string m_Error;
    std::thread m_Exporter;
};
}
