#pragma once
// The stores the preferences edit, over the user defaults of the test's home. Main thread.
#include "engine/EngineSettings.h"
#include "search/SearchSource.h"
#include "subtitles/SubtitleSettingsStore.h"

namespace rillow::test {

struct PreferenceStores {
    DownloadFolderStore folder;
    SeedSettingsStore seed;
    TransferSettingsStore transfer;
    SearchSourcesStore sources;
    SubtitleSettingsStore subtitles;
};

}  // namespace rillow::test
