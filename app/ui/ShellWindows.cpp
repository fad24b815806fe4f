/*
 * Builds the shell's secondary windows and runs its commands on the caller's QML engine. The
 * constructor publishes the command menu in the root context and routes each triggered command to
 * `run`. It also mirrors the updater's availability into the menu, installs a folder chooser that
 * shows a QML folder dialog, and filters every window's key presses for Ctrl shortcuts. Each
 * window is made from a QML file by `createWindow` and kept in a QPointer; hiding it schedules its
 * deletion, so the next request builds it afresh. The preferences model lives only as long as its
 * window, while the About model is kept once it has been made.
 */
#include "app/ui/ShellWindows.h"

#include "app/AboutModel.h"
#include "app/PreferencesModel.h"
#include "platform/FolderChooser.h"
#include "platform/Log.h"
#include "platform/SoftwareUpdater.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

namespace rillow {

namespace {

// Every QML file loaded here is named relative to this resource base.
const QString kQmlBase = QStringLiteral("qrc:/rillow/app/");

// The platform's folder dialog, modal over `parent` (the preferences window): QtQuick.Dialogs
// shows the desktop's own dialog where the platform offers one, else its Qt Quick one.
std::optional<QString> chooseWithDialog(QQmlEngine& engine, QQuickWindow* parent,
                                        const FolderChooserRequest& request) {
    QQmlComponent component(&engine, QUrl(kQmlBase + QStringLiteral("FolderChooser.qml")));
    // The unique_ptr owns the dialog, so it is deleted when the chooser returns, whatever the
    // outcome.
    std::unique_ptr<QObject> dialog(component.createWithInitialProperties(
        {{QStringLiteral("title"), request.message},
         {QStringLiteral("acceptLabel"), request.button},
         {QStringLiteral("parentWindow"), QVariant::fromValue(parent)}}));
    if (!dialog) {
        log(QStringLiteral("folder dialog failed: %1").arg(component.errorString()));
        return std::nullopt;
    }
    std::optional<QString> chosen;
    // A nested event loop makes the chooser return its answer directly; events, including the
    // dialog's own, keep flowing until the dialog is accepted or rejected, or is destroyed.
    QEventLoop loop;
    QObject::connect(dialog.get(), SIGNAL(accepted()), &loop, SLOT(quit()));
    QObject::connect(dialog.get(), SIGNAL(rejected()), &loop, SLOT(quit()));
    QObject::connect(dialog.get(), &QObject::destroyed, &loop, &QEventLoop::quit);
    QMetaObject::invokeMethod(dialog.get(), "open");
    loop.exec();
    // Only the dialog's accepted result (1) with a local folder URL gives a value; a rejection or
    // a non-local URL returns nullopt.
    if (dialog->property("result").toInt() == 1) {
        const QUrl folder = dialog->property("selectedFolder").toUrl();
        if (folder.isLocalFile()) chosen = folder.toLocalFile();
    }
    return chosen;
}

}  // namespace

void registerShellQmlTypes() {
    // A function-local static set by a lambda, so the registrations run once per process however
    // many shells are made.
    static const bool registered = [] {
        const char* uri = "Rillow.Shell";
        // Uncreatable: QML may name these types for properties and enums, but only C++ makes
        // instances; this text is the error QML reports for an attempt to create one.
        const QString madeInCpp = QStringLiteral("made in C++");
        qmlRegisterUncreatableType<PreferencesModel>(uri, 1, 0, "PreferencesModel", madeInCpp);
        qmlRegisterUncreatableType<GeneralPreferences>(uri, 1, 0, "GeneralPreferences", madeInCpp);
        qmlRegisterUncreatableType<SearchPreferences>(uri, 1, 0, "SearchPreferences", madeInCpp);
        qmlRegisterUncreatableType<SearchSourceListModel>(uri, 1, 0, "SearchSourceListModel",
                                                          madeInCpp);
        qmlRegisterUncreatableType<SourceEditor>(uri, 1, 0, "SourceEditor", madeInCpp);
        qmlRegisterUncreatableType<SubtitlePreferences>(uri, 1, 0, "SubtitlePreferences",
                                                        madeInCpp);
        qmlRegisterUncreatableType<AboutModel>(uri, 1, 0, "AboutModel", madeInCpp);
        qmlRegisterUncreatableType<AcknowledgementsModel>(uri, 1, 0, "AcknowledgementsModel",
                                                          madeInCpp);
        qmlRegisterUncreatableType<CommandMenu>(uri, 1, 0, "CommandMenu", madeInCpp);
        qmlRegisterUncreatableType<SoftwareUpdater>(uri, 1, 0, "SoftwareUpdater", madeInCpp);
        return true;
    }();
    (void)registered;
}

ShellWindows::ShellWindows(QQmlEngine& engine, ShellStores stores, SoftwareUpdater* updater,
                           QObject* parent)
    : ShellWindows(engine, stores, updater, LicenseCatalog::defaultFolder(), parent) {}

// The popup holds `commands_` by reference; `commands_` is declared before `commandMenuPopup_`, so
// it is made first and destroyed last.
ShellWindows::ShellWindows(QQmlEngine& engine, ShellStores stores, SoftwareUpdater* updater,
                           QString resourceFolder, QObject* parent)
    : QObject(parent),
      engine_(engine),
      stores_(stores),
      updater_(updater),
      resourceFolder_(std::move(resourceFolder)),
      commandMenuPopup_(std::make_unique<CommandMenuPopup>(engine, commands_)) {
    registerShellQmlTypes();
    // QML in this engine reaches the menu as `rillowCommands`; the destructor sets the property to
    // null again before the menu goes.
    engine_.rootContext()->setContextProperty(kContextName, &commands_);
    commands_.onTriggered = [this](CommandMenu::Command command) { run(command); };
    if (updater_) {
        // Set once now and kept in step by the signal afterwards.
        commands_.setCanCheckForUpdates(updater_->canCheckForUpdates());
        connect(updater_, &SoftwareUpdater::canCheckForUpdatesChanged, this,
                [this] { commands_.setCanCheckForUpdates(updater_->canCheckForUpdates()); });
    }
    setFolderChooser([this](const FolderChooserRequest& request) {
        // `preferencesWindow_` is read each time the chooser is called, so the dialog's parent is
        // whichever preferences window is open then, or null.
        return chooseWithDialog(engine_, preferencesWindow_, request);
    });
    // Application-wide, so the key presses of every window reach `eventFilter` before their
    // targets see them.
    qGuiApp->installEventFilter(this);
}

ShellWindows::~ShellWindows() {
    qGuiApp->removeEventFilter(this);
    // Clears the global chooser, whose lambda captures `this`.
    setFolderChooser({});
    engine_.rootContext()->setContextProperty(kContextName, nullptr);
    // Through the QPointers: a window that is already gone has cleared its pointer, and deleting
    // null does nothing.
    delete preferencesWindow_.data();
    delete aboutWindow_.data();
    delete updateWindow_.data();
}

bool ShellWindows::eventFilter(QObject* watched, QEvent* event) {
    // Every key press of every window passes here before its focus item sees it; only the
    // commands' own shortcuts are taken.
    if (event->type() == QEvent::KeyPress && qobject_cast<QWindow*>(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::ControlModifier) {
            const QString keys =
                QKeySequence(key->keyCombination()).toString(QKeySequence::PortableText);
            // The key is consumed only when a command took it; any other Ctrl key goes on to its
            // window.
            if (commands_.triggerShortcut(keys)) return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ShellWindows::popupCommandMenu(QPoint globalTopLeft, QWindow* owner) {
    commandMenuPopup_->popup(globalTopLeft, owner);
}

void ShellWindows::run(CommandMenu::Command command) {
    switch (command) {
        case CommandMenu::Command::settings: openPreferences(); break;
        case CommandMenu::Command::about: openAbout(false); break;
        case CommandMenu::Command::acknowledgements: openAbout(true); break;
        case CommandMenu::Command::checkForUpdates: checkForUpdates(); break;
        case CommandMenu::Command::quit:
            // Without `onQuit`, only the event loop is stopped, without the application model's
            // ordered end.
            if (onQuit)
                onQuit();
            else
                QCoreApplication::quit();
            break;
    }
}

QQuickWindow* ShellWindows::createWindow(const QString& file, const QVariantMap& properties) {
    QQmlComponent component(&engine_, QUrl(kQmlBase + file));
    QObject* object = component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        log(QStringLiteral("%1 failed: %2").arg(file, component.errorString()));
        // The object is not a window, or creation returned null; nothing else owns it, so it is
        // deleted here.
        delete object;
        return nullptr;
    }
    return window;
}

void ShellWindows::openPreferences() {
    if (!preferencesWindow_) {
        // Made afresh for each opening, so drafts from an earlier window do not carry over.
        preferences_ = std::make_unique<PreferencesModel>(
            stores_.folder, stores_.seed, stores_.transfer, stores_.sources, stores_.subtitles);
        GeneralPreferences* general = preferences_->general();
        // Without a handler, the general model keeps its own default.
        if (onChooseFolder) general->onChooseFolder = onChooseFolder;
        preferences_->search()->onCopy = [](const QString& text) {
            QGuiApplication::clipboard()->setText(text);
        };
        preferencesWindow_ =
            createWindow(QStringLiteral("PreferencesWindow.qml"),
                         {{QStringLiteral("model"), QVariant::fromValue(preferences_.get())}});
        if (!preferencesWindow_) {
            // Keeps the rule that `preferences_` exists only while its window does.
            preferences_.reset();
            return;
        }
        // Held as a QWindow: its destruction hides it too, when it is no QQuickWindow any more.
        connect(preferencesWindow_, &QWindow::visibleChanged, this,
                [this, window = QPointer<QWindow>(preferencesWindow_.data())](bool visible) {
                    if (visible) return;
                    // The window goes first: its bindings read the model until then.
                    if (window) window->deleteLater();
                    preferencesClosed();
                });
    }
    preferencesWindow_->show();
    preferencesWindow_->raise();
    preferencesWindow_->requestActivate();
}

void ShellWindows::preferencesClosed() {
    preferencesWindow_.clear();
    // Deferred rather than deleted now: the hidden window still exists until its own deferred
    // deletion.
    QObject* model = preferences_.release();
    if (model) model->deleteLater();
}

void ShellWindows::openAbout(bool acknowledgements) {
    // Made on first use and reused by every later About window.
    if (!about_) about_ = std::make_unique<AboutModel>(resourceFolder_);
    if (!aboutWindow_) {
        aboutWindow_ = createWindow(QStringLiteral("AboutWindow.qml"),
                                    {{QStringLiteral("model"), QVariant::fromValue(about_.get())}});
        if (!aboutWindow_) return;
        // Not restored and cheap to rebuild: a closed About window is gone.
        // Held as a QWindow: its destruction hides it too, when it is no QQuickWindow any more.
        connect(aboutWindow_, &QWindow::visibleChanged, this,
                [window = QPointer<QWindow>(aboutWindow_.data())](bool visible) {
                    if (!visible && window) window->deleteLater();
                });
    }
    // Calls a QML method of the window, also when the window is already open.
    if (acknowledgements) QMetaObject::invokeMethod(aboutWindow_, "showAcknowledgements");
    aboutWindow_->show();
    aboutWindow_->raise();
    aboutWindow_->requestActivate();
}

void ShellWindows::checkForUpdates() {
    // Ignored without an updater, or while the updater cannot check, even when reached through a
    // shortcut.
    if (!updater_ || !updater_->canCheckForUpdates()) return;
    if (!updateWindow_) {
        updateWindow_ =
            createWindow(QStringLiteral("UpdateWindow.qml"),
                         {{QStringLiteral("updater"), QVariant::fromValue(updater_.data())}});
        if (!updateWindow_) return;
        // Held as a QWindow: its destruction hides it too, when it is no QQuickWindow any more.
        connect(updateWindow_, &QWindow::visibleChanged, this,
                [window = QPointer<QWindow>(updateWindow_.data())](bool visible) {
                    if (!visible && window) window->deleteLater();
                });
    }
    // Starts a new check on every request, even when the window is already open.
    updater_->checkForUpdates();
    updateWindow_->show();
    updateWindow_->raise();
    updateWindow_->requestActivate();
}

}  // namespace rillow
