#pragma once
// The application shell's windows and commands on Linux: the command menu with its shortcuts,
// the preferences window, the About window (with its acknowledgements) and the update check.
// The application model installs one of these and attaches `onQuit`.
//
// Main thread only, inside a QGuiApplication prepared for Qt Quick. It owns the command menu and
// the windows it opens; the stores, the QML engine and the updater must outlive it. The
// preferences and About windows open only on request and once each: asking again raises the
// open window. Closing the preferences window discards its drafts, its editor sheet and a running
// addon check (its model goes with it); every accepted change is already in its store.
//
// Installing it (the constructor) also: puts the command menu into the engine's root context as
// "rillowCommands" (the player window's context menu and the search bar's menu read it there),
// filters Ctrl+, and Ctrl+Q in every window of the application, makes the folder chooser the
// platform's folder dialog and lets the Search pane copy to the clipboard.

#include "app/ui/CommandMenuPopup.h"
#include "platform/CommandMenu.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <functional>
#include <memory>

class QQmlEngine;

namespace rillow {

class AboutModel;
class DownloadFolderStore;
class PreferencesModel;
class SearchSourcesStore;
class SeedSettingsStore;
class SoftwareUpdater;
class SubtitleSettingsStore;
class TransferSettingsStore;

struct ShellStores {
    DownloadFolderStore& folder;
    SeedSettingsStore& seed;
    TransferSettingsStore& transfer;
    SearchSourcesStore& sources;
    SubtitleSettingsStore& subtitles;
};

class ShellWindows : public QObject {
    Q_OBJECT
    Q_PROPERTY(CommandMenu* commands READ commands CONSTANT)

public:
    static inline const QString kContextName = QStringLiteral("rillowCommands");

    // `updater` may be null: the update check is then never offered. `resourceFolder`: where
    // the manifest and licences are (the About window's).
    ShellWindows(QQmlEngine& engine, ShellStores stores, SoftwareUpdater* updater,
                 QString resourceFolder, QObject* parent = nullptr);
    ShellWindows(QQmlEngine& engine, ShellStores stores, SoftwareUpdater* updater,
                 QObject* parent = nullptr);
    ~ShellWindows() override;

    CommandMenu* commands() { return &commands_; }

    // "Quit Rillow": the application model's termination, then the application's end.
    std::function<void()> onQuit;
    // "Other…" of the downloads folder; without one, the store's own chooser.
    std::function<void()> onChooseFolder;

    void openPreferences();
    // "About Rillow"; with `acknowledgements` ("Acknowledgements") the list opens over it.
    void openAbout(bool acknowledgements = false);
    void checkForUpdates();
    // The command menu in a popup window of its own, its top-left corner at `globalTopLeft`,
    // for `owner` (the window that asked; the menu closes when it hides).
    void popupCommandMenu(QPoint globalTopLeft, QWindow* owner);
    CommandMenuPopup& commandMenuPopup() { return *commandMenuPopup_; }

    // The open windows (null when closed) and the preferences' model while its window is open.
    QQuickWindow* preferencesWindow() const { return preferencesWindow_.data(); }
    QQuickWindow* aboutWindow() const { return aboutWindow_.data(); }
    QQuickWindow* updateWindow() const { return updateWindow_.data(); }
    PreferencesModel* preferences() const { return preferences_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QQuickWindow* createWindow(const QString& file, const QVariantMap& properties);
    void run(CommandMenu::Command command);
    void preferencesClosed();

    QQmlEngine& engine_;
    ShellStores stores_;
    QPointer<SoftwareUpdater> updater_;
    QString resourceFolder_;
    CommandMenu commands_;
    std::unique_ptr<CommandMenuPopup> commandMenuPopup_;
    std::unique_ptr<AboutModel> about_;
    std::unique_ptr<PreferencesModel> preferences_;
    QPointer<QQuickWindow> preferencesWindow_;
    QPointer<QQuickWindow> aboutWindow_;
    QPointer<QQuickWindow> updateWindow_;
};

// Registers the shell's QML types (once per process).
void registerShellQmlTypes();

}  // namespace rillow
