#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The action script a scripted session follows (orvex-player --actions FILE):
// one step a line, "#" to the end of a line a comment, blank lines skipped.
//   home              the home screen is up
//   camera            the home screen's camera tile tapped; the camera view's
//                     toolbar shows (the first-start guide closed if it shows)
//   found [NAME]      the target (any, or NAME) reported found
//   downloaded        the content bundle downloaded
//   animating         the content's model animating on a found target
//   frames N          N more frames turned (1 to 100000)
//   wait SECONDS      the run loop turned for that long (0 to 600)
//   record SECONDS    record tapped, then the loop turned for that long
//   stop              record tapped again: the dialog opens once the movie is in
//   save              the dialog's save: the album holds the movie, the
//                     confirmation's "OK" tapped
//   close             the dialog closed
//   back              the toolbar's back: the home screen again
//   heap              prints what the heap holds in use (a soak's measure)
//   quit              the application ends (no step may follow)
// Every step but heap and quit ends with a picture of the screen.
enum class ActionVerb
{
    kHome,
    kCamera,
    kFound,
    kDownloaded,
    kAnimating,
    kFrames,
    kWait,
    kRecord,
    kStop,
    kSave,
    kClose,
    kBack,
    kHeap,
    kQuit,
};

struct ActionStep
{
    ActionVerb verb = ActionVerb::kHome;
    // The step's word as written ("record"), for its line and picture.
    std::string word;
    // frames' N, wait's and record's seconds.
    double amount = 0;
    // found's target name, empty for any.
    std::string name;
    int line = 0;
};

// The largest script read: a session is a few dozen lines.
inline constexpr uint64_t kMaxActionScriptBytes = 64 * 1024;

// False with "line N: ..." for an unknown step, a missing, extra or out-of-
// range value, a step after quit, or a script with no step.
bool ParseActionScript(const std::string& text, std::vector<ActionStep>& steps, std::string& error);
// The file's text parsed; false with a message for a file that is missing,
// not a regular file or larger than kMaxActionScriptBytes.
bool LoadActionScript(const std::string& path, std::vector<ActionStep>& steps, std::string& error);
