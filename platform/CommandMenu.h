#pragma once
// The application's commands where Linux has no application menu bar: the menu behind the search
// bar's button and context menu and at the end of a player window's context menu.
//
// Main thread only. A list model of the commands in menu order; the application shell attaches
// what each command does (`onTriggered`) and whether an update check is possible now. Views
// show the rows and call `trigger`; the shortcuts reach `triggerShortcut` from the shell's key
// filter, whatever Rillow window has the focus.

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>
#include <functional>

namespace rillow {

class CommandMenu : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates WRITE setCanCheckForUpdates NOTIFY
                   canCheckForUpdatesChanged)

public:
    enum class Command { settings, about, acknowledgements, checkForUpdates, quit };
    Q_ENUM(Command)

    enum Role {
        CommandRole = Qt::UserRole + 1,  // the command's name: "settings", "about", ...
        TextRole,                        // "Settings…"
        ShortcutRole,                    // portable text ("Ctrl+,"), empty without one
        EnabledRole,
        SeparatorBeforeRole,  // a separator goes above this row
    };

    struct Entry {
        Command command;
        QString text;
        QString shortcut;
        bool separatorBefore;
    };
    static const QList<Entry>& entries();
    static QString name(Command command);

    explicit CommandMenu(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The rows as maps with the role names as keys, for menus built in code.
    Q_INVOKABLE QVariantList menuEntries() const;

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    void setCanCheckForUpdates(bool value);
    bool isEnabled(Command command) const;

    // Runs the command through `onTriggered` when it is enabled; false otherwise or for an
    // unknown name.
    Q_INVOKABLE bool trigger(const QString& command);
    bool trigger(Command command);
    // A key press as portable text ("Ctrl+Q"): true when it was a command's shortcut and the
    // command ran.
    bool triggerShortcut(const QString& keys);

    std::function<void(Command)> onTriggered;

Q_SIGNALS:
    void canCheckForUpdatesChanged();

private:
    bool canCheckForUpdates_ = false;
};

}  // namespace rillow
