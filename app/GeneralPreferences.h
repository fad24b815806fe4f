#pragma once
// The General pane of the preferences: downloads folder, seeding and its limits, the two
// transfer switches, over the engine's settings stores; the player's next-episode switch; and
// "Start when it won't stop", a user default the player reads as each download starts.
//
// Main thread only. A model for the pane's view: it holds only the pane's transient state (whether
// a custom-limit row is open) and writes every change straight into its store, which persists it
// and notifies the engine. Properties notify only on change. The stores must outlive it.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace rillow {

class DownloadFolderStore;
class SeedSettingsStore;
class TransferSettingsStore;

class GeneralPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString downloadFolderPath READ downloadFolderPath NOTIFY downloadFolderChanged)
    Q_PROPERTY(bool usesDefaultFolder READ usesDefaultFolder NOTIFY downloadFolderChanged)
    Q_PROPERTY(
        bool uploadEnabled READ uploadEnabled WRITE setUploadEnabled NOTIFY uploadEnabledChanged)
    Q_PROPERTY(QString uploadFootnote READ uploadFootnote NOTIFY uploadEnabledChanged)

    Q_PROPERTY(QStringList ratioChoices READ ratioChoices CONSTANT)
    Q_PROPERTY(int ratioChoice READ ratioChoice WRITE setRatioChoice NOTIFY ratioChoiceChanged)
    Q_PROPERTY(bool ratioCustomShown READ ratioCustomShown NOTIFY ratioChoiceChanged)
    Q_PROPERTY(double ratioLimit READ ratioLimit WRITE setRatioLimit NOTIFY ratioLimitChanged)
    Q_PROPERTY(QString ratioText READ ratioText NOTIFY ratioLimitChanged)
    Q_PROPERTY(double ratioMinimum READ ratioMinimum CONSTANT)
    Q_PROPERTY(double ratioMaximum READ ratioMaximum CONSTANT)
    Q_PROPERTY(double ratioStep READ ratioStep CONSTANT)
    Q_PROPERTY(int ratioFractionDigits READ ratioFractionDigits CONSTANT)

    Q_PROPERTY(QStringList timeChoices READ timeChoices CONSTANT)
    Q_PROPERTY(int timeChoice READ timeChoice WRITE setTimeChoice NOTIFY timeChoiceChanged)
    Q_PROPERTY(bool timeCustomShown READ timeCustomShown NOTIFY timeChoiceChanged)
    Q_PROPERTY(int timeLimitMinutes READ timeLimitMinutes WRITE setTimeLimitMinutes NOTIFY
                   timeLimitMinutesChanged)
    Q_PROPERTY(int timeMinimum READ timeMinimum CONSTANT)
    Q_PROPERTY(int timeMaximum READ timeMaximum CONSTANT)
    Q_PROPERTY(int timeStep READ timeStep CONSTANT)

    Q_PROPERTY(bool playNewTorrentsImmediately READ playNewTorrentsImmediately WRITE
                   setPlayNewTorrentsImmediately NOTIFY playNewTorrentsImmediatelyChanged)
    Q_PROPERTY(QString playImmediatelyFootnote READ playImmediatelyFootnote NOTIFY
                   playNewTorrentsImmediatelyChanged)
    Q_PROPERTY(bool backgroundDownloadsEnabled READ backgroundDownloadsEnabled WRITE
                   setBackgroundDownloadsEnabled NOTIFY backgroundDownloadsEnabledChanged)
    Q_PROPERTY(QString backgroundDownloadsFootnote READ backgroundDownloadsFootnote NOTIFY
                   backgroundDownloadsEnabledChanged)

    Q_PROPERTY(bool playNextEpisodeAutomatically READ playNextEpisodeAutomatically WRITE
                   setPlayNextEpisodeAutomatically NOTIFY playNextEpisodeAutomaticallyChanged)
    Q_PROPERTY(bool startWhenReady READ startWhenReady WRITE setStartWhenReady NOTIFY
                   startWhenReadyChanged)
    Q_PROPERTY(
        QString startWhenReadyFootnote READ startWhenReadyFootnote NOTIFY startWhenReadyChanged)

public:
    static constexpr double kRatioMinimum = 0;
    static constexpr double kRatioMaximum = 100;
    static constexpr double kRatioStep = 0.25;
    static constexpr int kRatioFractionDigits = 2;
    static constexpr int kTimeMinimum = 0;
    static constexpr int kTimeMaximum = 100'000;
    static constexpr int kTimeStep = 15;

    double ratioMinimum() const { return kRatioMinimum; }
    double ratioMaximum() const { return kRatioMaximum; }
    double ratioStep() const { return kRatioStep; }
    int ratioFractionDigits() const { return kRatioFractionDigits; }
    int timeMinimum() const { return kTimeMinimum; }
    int timeMaximum() const { return kTimeMaximum; }
    int timeStep() const { return kTimeStep; }

    GeneralPreferences(DownloadFolderStore& folder, SeedSettingsStore& seed,
                       TransferSettingsStore& transfer, QObject* parent = nullptr);

    // What "Other…" runs: the application model's folder choice, which also moves the session
    // to the new folder. Without one, the store's own chooser.
    std::function<void()> onChooseFolder;

    // The folder in use, with the home folder written as "~".
    QString downloadFolderPath() const;
    bool usesDefaultFolder() const;
    // "Show in Files": the folder selected in the file manager (or the folder opened).
    Q_INVOKABLE void showDownloadFolderInFiles() const;
    Q_INVOKABLE void useDefaultFolder();
    Q_INVOKABLE void chooseOtherFolder();

    bool uploadEnabled() const;
    void setUploadEnabled(bool value);
    QString uploadFootnote() const;

    // Picker index: the presets in order, then "Custom…" (also for a stored value that is no
    // preset). Choosing a preset writes it and closes the custom row; "Custom…" only opens it.
    QStringList ratioChoices() const;
    int ratioChoice() const;
    void setRatioChoice(int index);
    bool ratioCustomShown() const;
    double ratioLimit() const;
    // The custom row's value: clamped to the stepper's range, rounded to two fraction digits.
    void setRatioLimit(double value);
    // The number as the field shows it ("1.25", "2", at most two fraction digits).
    QString ratioText() const;
    // Takes the field's text (a "." or "," decimal); false, and nothing written, when it is no
    // number.
    Q_INVOKABLE bool setRatioText(const QString& text);
    Q_INVOKABLE void stepRatio(int steps);

    QStringList timeChoices() const;
    int timeChoice() const;
    void setTimeChoice(int index);
    bool timeCustomShown() const;
    int timeLimitMinutes() const;
    void setTimeLimitMinutes(int minutes);  // clamped to the stepper's range
    Q_INVOKABLE bool setTimeText(const QString& text);
    Q_INVOKABLE void stepTime(int steps);

    bool playNewTorrentsImmediately() const;
    void setPlayNewTorrentsImmediately(bool value);
    QString playImmediatelyFootnote() const;
    bool backgroundDownloadsEnabled() const;
    void setBackgroundDownloadsEnabled(bool value);
    QString backgroundDownloadsFootnote() const;

    // The player's setting, in the user defaults (on when never set).
    bool playNextEpisodeAutomatically() const;
    void setPlayNextEpisodeAutomatically(bool value);
    bool startWhenReady() const;
    void setStartWhenReady(bool value);
    QString startWhenReadyFootnote() const;

    // The home folder written as "~" at the start of `path` (only at a folder boundary).
    static QString abbreviatedPath(const QString& path, const QString& home);

Q_SIGNALS:
    void downloadFolderChanged();
    void uploadEnabledChanged();
    void ratioChoiceChanged();
    void ratioLimitChanged();
    void timeChoiceChanged();
    void timeLimitMinutesChanged();
    void playNewTorrentsImmediatelyChanged();
    void backgroundDownloadsEnabledChanged();
    void playNextEpisodeAutomaticallyChanged();
    void startWhenReadyChanged();

private:
    void refreshRatioChoice();
    void refreshTimeChoice();

    DownloadFolderStore& folder_;
    SeedSettingsStore& seed_;
    TransferSettingsStore& transfer_;
    bool ratioCustom_ = false;
    bool timeCustom_ = false;
    // The last values announced, so that a change notifies once.
    int ratioChoiceShown_ = -1;
    int timeChoiceShown_ = -1;
};

}  // namespace rillow
