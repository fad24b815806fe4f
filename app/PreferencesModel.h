#pragma once
// The preferences window's model: its three panes over the stores the application model owns.
//
// Main thread only. Created when the window opens and destroyed when it closes, which discards
// drafts, an open editor sheet and a running addon check; every accepted change is already in
// its store. The stores must outlive it.

#include "app/GeneralPreferences.h"
#include "app/SearchPreferences.h"
#include "app/SubtitlePreferences.h"

#include <QObject>
#include <QStringList>

namespace rillow {

class PreferencesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList tabs READ tabs CONSTANT)
    Q_PROPERTY(GeneralPreferences* general READ general CONSTANT)
    Q_PROPERTY(SearchPreferences* search READ search CONSTANT)
    Q_PROPERTY(SubtitlePreferences* subtitles READ subtitles CONSTANT)

public:
    PreferencesModel(DownloadFolderStore& folder, SeedSettingsStore& seed,
                     TransferSettingsStore& transfer, SearchSourcesStore& sources,
                     SubtitleSettingsStore& subtitles, QObject* parent = nullptr)
        : QObject(parent),
          general_(folder, seed, transfer),
          search_(sources),
          subtitles_(subtitles) {}

    // The tab labels, in order.
    QStringList tabs() const {
        return {QStringLiteral("General"), QStringLiteral("Search"), QStringLiteral("Subtitles")};
    }
    GeneralPreferences* general() { return &general_; }
    SearchPreferences* search() { return &search_; }
    SubtitlePreferences* subtitles() { return &subtitles_; }

private:
    GeneralPreferences general_;
    SearchPreferences search_;
    SubtitlePreferences subtitles_;
};

}  // namespace rillow
