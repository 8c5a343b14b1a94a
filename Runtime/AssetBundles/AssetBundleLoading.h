#pragma once
#include <string>

class AssetBundle;
class WebStreamDecompressor;

// Turns a finished download into a registered bundle: validates the package,
// opens its serialized files under its "archive:/" prefix, checks (when
// check is set) that their layouts fit this runtime's build settings, finds
// or creates the bundle object and registers it. The same bundle again on a
// second call. Null, with one error naming the address, on any failure;
// nothing stays registered or open then. Main thread.
AssetBundle* OpenDownloadedBundle(WebStreamDecompressor* download, const std::string& url, bool check);

// The bundle object of an opened package (local identifier 1 or 2 of its main
// file), or an empty one; the download is attached and the bundle registered.
// With check, a bundle not built for this runtime is unloaded again: null.
AssetBundle* CreateAssetBundleObject(const std::string& url, const std::string& mainFile,
                                     WebStreamDecompressor* download, bool check);
