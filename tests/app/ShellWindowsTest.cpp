// The shell's windows under real key and pointer events on the private Xvfb: the command
// shortcuts, a preference changed through the window reaching its store, a source added through
// the editor sheet, the subtitle addon checked against a loopback addon, and the About window's
// acknowledgements built from a manifest. With RILLOW_SHOTS_DIR set, the panes and the About
// window are saved there as pictures.
#include "app/AboutModel.h"
#include "app/PreferencesModel.h"
#include "app/ui/ShellWindows.h"
#include "engine/EngineSettings.h"
#include "platform/SoftwareUpdater.h"
#include "platform/UserDefaults.h"
#include "search/SearchSource.h"
#include "subtitles/SubtitleSettingsStore.h"
#include "tests/app/PreferenceStores.h"
#include "tests/support/GuiTest.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <QtQuickTest/quicktest.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

namespace rillow {
namespace {

using test::findItem;
using test::waitUntil;

using Stores = test::PreferenceStores;

class ShellWindowsTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        // Stands in for the search bar: the window that has the focus when a shortcut is typed.
        host.setTitle(QStringLiteral("host"));
        host.resize(200, 100);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        host.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    }

    // A pointer click on the item with that object name, once it is visible and enabled.
    bool click(QQuickWindow* window, const QString& name) {
        QQuickItem* item = nullptr;
        const bool ready = waitUntil([&] {
            item = findItem(window, name);
            return item && item->isVisible() && item->isEnabled() && item->width() > 0;
        });
        if (!ready) {
            ADD_FAILURE() << "no clickable " << name.toStdString();
            return false;
        }
        // Where the item is drawn once its window has laid itself out.
        if (!QQuickTest::qWaitForPolish(window)) return false;
        QTest::mouseClick(window, Qt::LeftButton, {}, test::centreOf(item));
        return true;
    }

    // Types `text` key by key into the focused item.
    static void type(QQuickWindow* window, const QString& text) {
        for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
    }

    void shoot(QQuickWindow* window, const QString& name) {
        const QString folder = qEnvironmentVariable("RILLOW_SHOTS_DIR");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        EXPECT_TRUE(window->grabWindow().save(folder + QStringLiteral("/") + name))
            << name.toStdString();
    }

    QQmlEngine qml;
    Stores stores;
    QQuickWindow host;
};

TEST_F(ShellWindowsTest, PreferencesChangedThroughTheWindowReachTheirStores) {
    ShellWindows shell(
        qml, {stores.folder, stores.seed, stores.transfer, stores.sources, stores.subtitles},
        nullptr);
    stores.seed.setUploadEnabled(false);
    stores.seed.setRatioLimit(1.25);  // no preset: the picker shows "Custom…" and the row
    stores.seed.setTimeLimitMinutes(1440);
    ASSERT_EQ(shell.preferencesWindow(), nullptr) << "opens only on request";
    QTest::keyClick(&host, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return shell.preferencesWindow() != nullptr; }));
    QQuickWindow* window = shell.preferencesWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->width(), 520);

    // General: the seeding switch writes its store and the user defaults at once.
    ASSERT_TRUE(click(window, QStringLiteral("uploadEnabled")));
    EXPECT_TRUE(waitUntil([&] { return stores.seed.uploadEnabled(); }));
    EXPECT_EQ(UserDefaults::standard().boolean(QStringLiteral("seedUploadEnabled")),
              std::optional<bool>(true));
    // The stored limits as the pickers show them; the custom ratio stepped up with the pointer.
    QQuickItem* ratioPicker = findItem(window, QStringLiteral("ratioPicker"));
    QQuickItem* timePicker = findItem(window, QStringLiteral("timePicker"));
    QQuickItem* ratioField = findItem(window, QStringLiteral("ratioField"));
    ASSERT_TRUE(ratioPicker && timePicker && ratioField);
    EXPECT_EQ(ratioPicker->property("displayText").toString(), QStringLiteral("Custom…"));
    EXPECT_EQ(timePicker->property("displayText").toString(), QStringLiteral("1 day"));
    EXPECT_TRUE(ratioField->isVisible());
    EXPECT_EQ(ratioField->property("text").toString(), QStringLiteral("1.25"));
    ASSERT_TRUE(click(window, QStringLiteral("ratioStepperUp")));
    EXPECT_TRUE(waitUntil([&] { return stores.seed.ratioLimit() == 1.5; }));
    EXPECT_TRUE(waitUntil([&] { return ratioField->property("text").toString() == "1.5"; }));
    // The next-episode switch, on until turned off here.
    ASSERT_TRUE(click(window, QStringLiteral("playNextEpisodeAutomatically")));
    EXPECT_TRUE(waitUntil([&] {
        return UserDefaults::standard().boolean(QStringLiteral("playNextEpisodeAutomatically")) ==
               std::optional<bool>(false);
    }));
    // The picture once the switch's handle has finished moving.
    QQuickItem* upload = findItem(window, QStringLiteral("uploadEnabled"));
    EXPECT_TRUE(waitUntil([&] { return upload->property("visualPosition").toDouble() == 1.0; }));
    shoot(window, QStringLiteral("prefs-general.png"));

    // Search: a feed added through the editor sheet, typed key by key.
    ASSERT_TRUE(click(window, QStringLiteral("tab:Search")));
    ASSERT_TRUE(click(window, QStringLiteral("addSourceButton")));
    ASSERT_TRUE(click(window, QStringLiteral("RSS / Torznab Feed…")));
    ASSERT_TRUE(waitUntil([&] { return shell.preferences()->search()->editor() != nullptr; }));
    SourceEditor* editor = shell.preferences()->search()->editor();
    EXPECT_EQ(editor->title(), QStringLiteral("Add RSS / Torznab Feed"));
    ASSERT_TRUE(click(window, QStringLiteral("nameField")));
    type(window, QStringLiteral("Local Tracker"));
    ASSERT_TRUE(click(window, QStringLiteral("urlField")));
    type(window, QStringLiteral("http://127.0.0.1:9/search?q="));
    ASSERT_TRUE(waitUntil([&] { return editor->url() == "http://127.0.0.1:9/search?q="; }));
    QQuickItem* warning = findItem(window, QStringLiteral("editorWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->property("text").toString(),
              QStringLiteral("⚠ Add %s where the search terms go."));
    EXPECT_FALSE(findItem(window, QStringLiteral("editorConfirm"))->isEnabled());
    shoot(window, QStringLiteral("prefs-search-editor.png"));
    type(window, QStringLiteral("%s"));
    ASSERT_TRUE(click(window, QStringLiteral("editorConfirm")));
    ASSERT_TRUE(waitUntil([&] { return stores.sources.sources().size() == 1; }));
    const SearchSource added = stores.sources.sources().front();
    EXPECT_EQ(added.name, QStringLiteral("Local Tracker"));
    EXPECT_EQ(added.urlTemplate, QStringLiteral("http://127.0.0.1:9/search?q=%s"));
    EXPECT_TRUE(added.isEnabled);
    EXPECT_TRUE(waitUntil([&] { return shell.preferences()->search()->editor() == nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return findItem(window, "source:Local Tracker") != nullptr; }));
    shoot(window, QStringLiteral("prefs-search.png"));

    // Subtitles: an addon address typed into the field is checked and stored.
    test::TestHttpServer server;
    server.route("/subs/manifest.json",
                 test::TestResponse::json(
                     R"({"id":"org.example.subs","name":"Open Subs","resources":["subtitles"]})"));
    ASSERT_TRUE(click(window, QStringLiteral("tab:Subtitles")));
    ASSERT_TRUE(click(window, QStringLiteral("addonURL")));
    type(window, server.url(QStringLiteral("/subs/manifest.json")));
    ASSERT_TRUE(waitUntil([&] { return stores.subtitles.hasAddon(); }, 20'000));
    EXPECT_EQ(stores.subtitles.addonNameText(), QStringLiteral("Open Subs"));
    QQuickItem* status = findItem(window, QStringLiteral("addonStatusText"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(waitUntil(
        [&] { return status->property("text").toString() == QStringLiteral("Using Open Subs"); }));
    EXPECT_TRUE(waitUntil([&] {
        QQuickItem* remove = findItem(window, QStringLiteral("removeAddon"));
        return remove && remove->isVisible();
    }));
    shoot(window, QStringLiteral("prefs-subtitles.png"));

    // Closing the window discards its model; Ctrl+, opens a fresh one.
    window->close();
    ASSERT_TRUE(waitUntil([&] { return shell.preferencesWindow() == nullptr; }));
    EXPECT_EQ(shell.preferences(), nullptr);
}

TEST_F(ShellWindowsTest, AboutWindowListsTheManifestRowsWithLicences) {
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    QDir(resources.path()).mkpath(QStringLiteral("licenses"));
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(resources.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(QStringLiteral("MANIFEST.tsv"),
          "package\tversion\tspdx\tsource\tnotes\n"
          "zlib\t1.2.13\tZlib\tdebian\n"
          "libass\t0.17.1\tISC\tdebian\tsubtitles\n"
          "nolicence\t1.0\tMIT\tdebian\n"
          "FreeType\t2.12.1\tFTL\tdebian\n"
          "short\t1.0\tMIT\n");
    write(QStringLiteral("licenses/zlib-Zlib.txt"), "zlib licence text");
    write(QStringLiteral("licenses/libass-ISC.txt"), "ISC licence text");
    write(QStringLiteral("licenses/FreeType-FTL.txt"), "FreeType licence text");
    write(QStringLiteral("licenses/short-MIT.txt"), "never listed: three fields");

    ShellWindows shell(
        qml, {stores.folder, stores.seed, stores.transfer, stores.sources, stores.subtitles},
        nullptr, resources.path());
    // "Acknowledgements" from the command menu opens the About window with the list over it.
    ASSERT_TRUE(shell.commands()->trigger(QStringLiteral("acknowledgements")));
    QQuickWindow* window = shell.aboutWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // The application's icon is drawn (an SVG: it needs Qt's SVG image plugin at run time).
    QQuickItem* icon = findItem(window, QStringLiteral("aboutIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(waitUntil([&] { return icon->property("status").toInt() == 1; }))  // Ready
        << icon->property("source").toString().toStdString();

    QQuickItem* version = findItem(window, QStringLiteral("versionText"));
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(version->property("text").toString().startsWith(
        QStringLiteral("Version " RILLOW_VERSION " (")));

    // One row per manifest row with a licence file, sorted case-insensitively.
    QQuickItem* list = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        list = findItem(window, QStringLiteral("acknowledgementsList"));
        return list && list->isVisible() && list->property("count").toInt() == 3;
    }));
    QStringList shown;
    for (QQuickItem* item : list->property("contentItem").value<QQuickItem*>()->childItems())
        if (item->objectName().startsWith(QStringLiteral("component:")))
            shown << item->objectName().mid(10);
    std::sort(shown.begin(), shown.end(), [&](const QString& a, const QString& b) {
        return findItem(window, "component:" + a)->y() < findItem(window, "component:" + b)->y();
    });
    EXPECT_EQ(shown, (QStringList{"FreeType", "libass", "zlib"}));
    shoot(window, QStringLiteral("about-acknowledgements.png"));

    // A licence sheet opened with a pointer; a vanished licence file reads as unavailable.
    ASSERT_TRUE(click(window, QStringLiteral("viewLicence:libass")));
    QQuickItem* text = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        text = findItem(window, QStringLiteral("licenceText"));
        return text && text->isVisible();
    }));
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("ISC licence text"));
    shoot(window, QStringLiteral("about-licence.png"));
    ASSERT_TRUE(click(window, QStringLiteral("licenceDone")));
    ASSERT_TRUE(QFile::remove(resources.filePath(QStringLiteral("licenses/zlib-Zlib.txt"))));
    ASSERT_TRUE(click(window, QStringLiteral("viewLicence:zlib")));
    EXPECT_TRUE(waitUntil([&] {
        return text->isVisible() &&
               text->property("text").toString() == "Licence text unavailable.";
    }));
    ASSERT_TRUE(click(window, QStringLiteral("licenceDone")));
    ASSERT_TRUE(click(window, QStringLiteral("acknowledgementsDone")));
    EXPECT_TRUE(waitUntil([&] { return !list->isVisible(); }));
    shoot(window, QStringLiteral("about.png"));

    // "About Rillow" raises the same single window.
    ASSERT_TRUE(shell.commands()->trigger(QStringLiteral("about")));
    EXPECT_EQ(shell.aboutWindow(), window);
}

TEST_F(ShellWindowsTest, CommandsFollowTheUpdaterAndQuitWithCtrlQ) {
    NetworkReachability reachability;
    SoftwareUpdater updater(&reachability);
    ShellWindows shell(
        qml, {stores.folder, stores.seed, stores.transfer, stores.sources, stores.subtitles},
        &updater);
    CommandMenu& commands = *shell.commands();
    QStringList texts;
    for (const QVariant& entry : commands.menuEntries())
        texts << entry.toMap().value(QStringLiteral("text")).toString();
    EXPECT_EQ(texts, (QStringList{"Settings…", "About Rillow", "Acknowledgements",
                                  "Check for Updates…", "Quit Rillow"}));

    // No feed address: the check is not offered, and triggering it does nothing.
    EXPECT_FALSE(commands.canCheckForUpdates());
    EXPECT_FALSE(commands.trigger(QStringLiteral("checkForUpdates")));
    EXPECT_EQ(shell.updateWindow(), nullptr);
    // A newer release on a loopback feed: the check runs from the menu and its window says so.
    test::TestHttpServer feed;
    feed.route("/feed.json",
               test::TestResponse::json(
                   R"({"version":"9.0.0","address":"http://127.0.0.1/r","notes":"Faster."})"));
    updater.setFeedAddress(feed.url(QStringLiteral("/feed.json")));
    EXPECT_TRUE(commands.canCheckForUpdates());
    ASSERT_TRUE(commands.trigger(QStringLiteral("checkForUpdates")));
    EXPECT_FALSE(commands.canCheckForUpdates()) << "not while a check runs";
    ASSERT_NE(shell.updateWindow(), nullptr);
    QQuickItem* message = findItem(shell.updateWindow(), QStringLiteral("updateMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(waitUntil([&] {
        return message->property("text").toString() == QStringLiteral("Rillow 9.0.0 is available.");
    }));
    EXPECT_TRUE(commands.canCheckForUpdates());
    reachability.setOnline(false);
    EXPECT_FALSE(commands.canCheckForUpdates());

    int quits = 0;
    shell.onQuit = [&] { ++quits; };
    QTest::keyClick(&host, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    QTest::keyClick(&host, Qt::Key_Q);  // no modifier: the window's own key
    EXPECT_EQ(quits, 1);
}

// Builds a QML component from text (or a file of the resources) inside the host window.
QObject* place(QQmlEngine& qml, QQuickWindow& host, const QUrl& url, const QByteArray& text,
               const QVariantMap& properties = {}) {
    QQmlComponent component(&qml);
    if (text.isEmpty())
        component.loadUrl(url);
    else
        component.setData(text, url);
    QObject* object = component.createWithInitialProperties(properties);
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    if (auto* item = qobject_cast<QQuickItem*>(object))
        item->setParentItem(host.contentItem());
    else if (object)  // a popup
        object->setProperty("parent", QVariant::fromValue(host.contentItem()));
    return object;
}

TEST_F(ShellWindowsTest, PlayerContextMenuEndsWithTheCommands) {
    ShellWindows shell(
        qml, {stores.folder, stores.seed, stores.transfer, stores.sources, stores.subtitles},
        nullptr);
    // The player window's context menu ends with the commands; "Settings…" opens the
    // preferences.
    QObject* surface = place(qml, host, QUrl(QStringLiteral("qrc:/test/Surface.qml")),
                             "import QtQuick\n"
                             "Item { function menuEntries() { return [] }\n"
                             "       function trigger(action) {} }\n");
    ASSERT_NE(surface, nullptr);
    QObject* menu = place(qml, host, QUrl(QStringLiteral("qrc:/rillow/player/SurfaceMenu.qml")), {},
                          {{QStringLiteral("surface"), QVariant::fromValue(surface)}});
    ASSERT_NE(menu, nullptr);
    const bool opened =
        QMetaObject::invokeMethod(menu, "openAt", Q_ARG(QVariant, QVariant::fromValue(surface)),
                                  Q_ARG(QVariant, QVariant::fromValue(QPointF(4, 4))));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    QQuickItem* settingsItem = findItem(&host, QStringLiteral("Settings…"));
    ASSERT_NE(settingsItem, nullptr);
    for (const QString text : {"About Rillow", "Acknowledgements", "Quit Rillow"})
        EXPECT_NE(findItem(&host, text), nullptr) << text.toStdString();
    QQuickItem* update = findItem(&host, QStringLiteral("Check for Updates…"));
    ASSERT_NE(update, nullptr);
    EXPECT_FALSE(update->isEnabled()) << "no feed address";
    ASSERT_TRUE(click(&host, QStringLiteral("Settings…")));
    ASSERT_TRUE(waitUntil([&] { return shell.preferencesWindow() != nullptr; }));
}

}  // namespace
}  // namespace rillow
