/*
 * Serves a fixed list of five commands as a flat list model and as plain maps, and sends every way
 * of running a command (by name, by enum or by shortcut text) through trigger(Command), which
 * checks isEnabled and then calls onTriggered. Only checkForUpdates can be disabled, through
 * canCheckForUpdates_; changing that flag emits dataChanged for that row's EnabledRole and then
 * the property's notify signal.
 */
#include "platform/CommandMenu.h"

#include <QVariantMap>

namespace rillow {

const QList<CommandMenu::Entry>& CommandMenu::entries() {
    // Built once on first call and shared by every instance; the order here is the menu order, and
    // rowCount, data and the trigger lookups all index into it.
    static const QList<Entry> list = {
        {Command::settings, QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"), false},
        {Command::about, QStringLiteral("About Rillow"), QString(), true},
        {Command::acknowledgements, QStringLiteral("Acknowledgements"), QString(), false},
        {Command::checkForUpdates, QStringLiteral("Check for Updates…"), QString(), false},
        {Command::quit, QStringLiteral("Quit Rillow"), QStringLiteral("Ctrl+Q"), true},
    };
    return list;
}

QString CommandMenu::name(Command command) {
    switch (command) {
        case Command::settings: return QStringLiteral("settings");
        case Command::about: return QStringLiteral("about");
        case Command::acknowledgements: return QStringLiteral("acknowledgements");
        case Command::checkForUpdates: return QStringLiteral("checkForUpdates");
        case Command::quit: return QStringLiteral("quit");
    }
    // Reached only for a value outside the enum, such as a cast integer; the empty name it returns
    // matches no entry in trigger.
    return {};
}

CommandMenu::CommandMenu(QObject* parent) : QAbstractListModel(parent) {}

int CommandMenu::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(entries().size());
}

QVariant CommandMenu::data(const QModelIndex& index, int role) const {
    // A row outside the static list gives an invalid QVariant instead of reading past the list.
    if (!index.isValid() || index.row() < 0 || index.row() >= entries().size()) return {};
    const Entry& entry = entries()[index.row()];
    switch (role) {
        case CommandRole: return name(entry.command);
        case Qt::DisplayRole:
        // DisplayRole falls through to the label so views that ask only for DisplayRole still show
        // text.
        case TextRole: return entry.text;
        case ShortcutRole: return entry.shortcut;
        case EnabledRole: return isEnabled(entry.command);
        case SeparatorBeforeRole: return entry.separatorBefore;
        default: return {};
    }
}

QHash<int, QByteArray> CommandMenu::roleNames() const {
    return {{CommandRole, "command"},
            {TextRole, "text"},
            {ShortcutRole, "shortcut"},
            {EnabledRole, "enabled"},
            {SeparatorBeforeRole, "separatorBefore"}};
}

QVariantList CommandMenu::menuEntries() const {
    QVariantList list;
    // Keys come from roleNames, so every map carries the same five keys the QML delegates use, for
    // example the last row gives command "quit", text "Quit Rillow", shortcut "Ctrl+Q", enabled
    // true, separatorBefore true.
    const QHash<int, QByteArray> roles = roleNames();
    for (int row = 0; row < rowCount(); ++row) {
        QVariantMap map;
        for (auto role = roles.cbegin(); role != roles.cend(); ++role)
            map.insert(QString::fromLatin1(role.value()), data(index(row), role.key()));
        list.append(map);
    }
    return list;
}

void CommandMenu::setCanCheckForUpdates(bool value) {
    // Returning early means setting the same value again emits no signals.
    if (canCheckForUpdates_ == value) return;
    canCheckForUpdates_ = value;
    for (int row = 0; row < rowCount(); ++row)
        if (entries()[row].command == Command::checkForUpdates)
            Q_EMIT dataChanged(index(row), index(row), {EnabledRole});
    Q_EMIT canCheckForUpdatesChanged();
}

bool CommandMenu::isEnabled(Command command) const {
    return command != Command::checkForUpdates || canCheckForUpdates_;
}

bool CommandMenu::trigger(const QString& command) {
    // Matches against the same names data reports under CommandRole; an unknown name returns false
    // without touching onTriggered.
    for (const Entry& entry : entries())
        if (name(entry.command) == command) return trigger(entry.command);
    return false;
}

bool CommandMenu::trigger(Command command) {
    // A disabled command gives false; an enabled one gives true even when no onTriggered is
    // attached.
    if (!isEnabled(command)) return false;
    if (onTriggered) onTriggered(command);
    return true;
}

bool CommandMenu::triggerShortcut(const QString& keys) {
    for (const Entry& entry : entries())
        if (!entry.shortcut.isEmpty() && entry.shortcut == keys) return trigger(entry.command);
    return false;
}

}  // namespace rillow
