/*
 * Combines the first video track of one file with the first audio track of another, if it has one,
 * and exports the result to a fixed path. mergeVideo() returns once the export is started, and the
 * outcome is delivered through the action. Merges share that one output path, so a later merge
 * replaces the earlier file.
 */
#include "NativeIOS/ZQCaptureUtilities.h"

#include <unistd.h>

#include "Platform/Folders.h"
#include "Platform/Media/AssetExport.h"
#include "Platform/Media/AssetWriter.h"
#include "Platform/Services/FoundationLog.h"

using namespace orvex::media;

std::string ZQCaptureUtilities::MergedPath()
{
    return GetUserCachesFolder() + "/export2.mov";
}

bool ZQCaptureUtilities::mergeVideo(const std::string& videoPath, const std::string& audioPath, MergeAction action)
{
    URLAssetRef sound = URLAsset::Create("file://" + audioPath);
    URLAssetRef movie = URLAsset::Create("file://" + videoPath);
    if (sound == nullptr || movie == nullptr)
        return false;
    sound->LoadValues();
    movie->LoadValues();
    const std::vector<AssetTrack> pictures = movie->GetTracksWithMediaType(kMediaTypeVideo);
    if (pictures.empty())
        return false;

    // Both tracks are inserted at time zero and so start together. Each keeps the full duration of
    // its own asset; neither is trimmed to the other.
    auto composition = std::make_shared<MutableComposition>();
    const std::vector<AssetTrack> sounds = sound->GetTracksWithMediaType(kMediaTypeAudio);
    if (!sounds.empty())
        composition->AddMutableTrack(kMediaTypeAudio)
            ->InsertTimeRange(TimeRange{MediaTime::Zero(), sound->GetDuration()}, *sound, sounds[0], MediaTime::Zero());
    composition->AddMutableTrack(kMediaTypeVideo)
        ->InsertTimeRange(TimeRange{MediaTime::Zero(), movie->GetDuration()}, *movie, pictures[0], MediaTime::Zero());

    std::shared_ptr<AssetExportSession> session = AssetExportSession::Create(composition, kAssetExportPresetPassthrough);
    // An earlier result is removed before the export; on a first merge there is no file and
    // unlink's failure is ignored.
    const std::string output = MergedPath();
    ::unlink(output.c_str());
    session->SetOutputURL("file://" + output);
    session->SetOutputFileType(kFileTypeQuickTimeMovie);
    orvex::foundation::LogLine(std::string("file type ") + kFileTypeQuickTimeMovie);
    session->SetShouldOptimizeForNetworkUse(true);
    // The closure owns the path and the action, since it can run after this call has returned.
    session->ExportAsynchronously([output, action = std::move(action)] {
        orvex::foundation::LogLine("完成了");
        if (action)
            action(output, nullptr);
    });
    return true;
}
