/*
 * Holds the search pane of the preferences: rules for a source's name and address, an editor sheet
 * for adding or editing one source, a list model that mirrors the sources store and holds a
 * selection, and the pane that ties them together. Every accepted change is written to the store.
 * The list model follows the store's change signal, and the pane follows the list's count and
 * selection to keep its empty and can-remove flags. The pane owns at most one editor and sets its
 * save and close callbacks; removal takes two steps, a request and then a confirm or cancel.
 */
#include "app/SearchPreferences.h"

namespace rillow {

namespace {

const QString kHttp = QStringLiteral("http://");
const QString kHttps = QStringLiteral("https://");

bool hasWebScheme(const QString& url) {
    return url.startsWith(kHttp) || url.startsWith(kHttps);
}

}  // namespace

// ---- rules ----

QString SourceEditorRules::warning(SearchSource::Kind kind, const QString& url) {
    // Warnings only advise. A Stremio address with a web scheme that doesn't end in manifest.json
    // is flagged; one without a scheme gets no warning, since `canSave` refuses it. A feed address
    // that is not empty and lacks %s is flagged.
    const QString trimmed = url.trimmed();
    if (kind == SearchSource::Kind::stremio) {
        if (hasWebScheme(trimmed) &&
            !trimmed.endsWith(QStringLiteral("manifest.json"), Qt::CaseInsensitive))
            return QStringLiteral("This usually ends in “manifest.json”. Double-check the URL.");
        return {};
    }
    if (!trimmed.isEmpty() && !trimmed.contains(QStringLiteral("%s")))
        return QStringLiteral("Add %s where the search terms go.");
    return {};
}

bool SourceEditorRules::canSave(SearchSource::Kind kind, const QString& name, const QString& url) {
    const QString trimmed = url.trimmed();
    if (name.trimmed().isEmpty() || !hasWebScheme(trimmed)) return false;
    if (kind == SearchSource::Kind::stremio) return trimmed.size() > kHttps.size();
    return trimmed.contains(QStringLiteral("%s"));
}

SearchSource SourceEditorRules::finished(SearchSource::Kind kind,
                                         const std::optional<SearchSource>& existing,
                                         const QString& name, const QString& url) {
    // An existing source keeps its id, its other fields and its own kind, which overrides `kind`;
    // a new one is made from `kind`. Only the field that kind uses keeps the address, and the
    // other is cleared.
    SearchSource source = existing ? *existing : SearchSource::make(kind, {}, {}, true);
    source.name = name.trimmed();
    if (source.kind == SearchSource::Kind::stremio) {
        source.baseURL = url.trimmed();
        source.urlTemplate.clear();
    } else {
        source.urlTemplate = url.trimmed();
        source.baseURL.clear();
    }
    return source;
}

QString SourceEditorRules::kindName(SearchSource::Kind kind) {
    return kind == SearchSource::Kind::stremio ? QStringLiteral("Stremio addon")
                                               : QStringLiteral("RSS / Torznab");
}

QString SourceEditorRules::address(const SearchSource& source) {
    // The single field holding the address for the source's kind; the editor, the list rows and
    // copying all read it through here.
    return source.kind == SearchSource::Kind::stremio ? source.baseURL : source.urlTemplate;
}

// ---- SourceEditor ----

SourceEditor::SourceEditor(SearchSource::Kind kind, std::optional<SearchSource> existing,
                           QObject* parent)
    : QObject(parent),
      sheetId_(QUuid::createUuid()),
      kind_(existing ? existing->kind : kind),
      existing_(std::move(existing)) {
    // Editing prefills the fields. `canSaveShown_` records the starting state, so the first edit
    // that flips it emits `canSaveChanged`.
    if (existing_) {
        name_ = existing_->name;
        url_ = SourceEditorRules::address(*existing_);
    }
    canSaveShown_ = canSave();
}

QString SourceEditor::title() const {
    if (existing_) return QStringLiteral("Edit Search Source");
    return kind_ == SearchSource::Kind::stremio ? QStringLiteral("Add Stremio Addon")
                                                : QStringLiteral("Add RSS / Torznab Feed");
}

QString SourceEditor::namePlaceholder() const {
    return kind_ == SearchSource::Kind::stremio ? QStringLiteral("My Addon")
                                                : QStringLiteral("My Tracker");
}

QString SourceEditor::urlLabel() const {
    return kind_ == SearchSource::Kind::stremio ? QStringLiteral("Base URL")
                                                : QStringLiteral("Search URL");
}

QString SourceEditor::urlPlaceholder() const {
    return kind_ == SearchSource::Kind::stremio
               ? QStringLiteral("https://…/manifest.json")
               : QStringLiteral("https://tracker.example/rss?q=%s");
}

QString SourceEditor::hint() const {
    return kind_ == SearchSource::Kind::stremio
               ? QStringLiteral("Paste your configured Stremio addon URL.")
               : QStringLiteral(
                     "A search URL for an RSS or Torznab feed. Use %s where the search "
                     "terms go.");
}

QString SourceEditor::confirmTitle() const {
    return existing_ ? QStringLiteral("Save") : QStringLiteral("Add");
}

void SourceEditor::setAndCheck(QString& field, const QString& value,
                               void (SourceEditor::*changed)()) {
    // An unchanged value emits nothing. Otherwise the field's own signal fires, and
    // `canSaveChanged` fires only when the save state flips, e.g. typing the first character of a
    // name when the URL is already valid.
    if (field == value) return;
    field = value;
    Q_EMIT(this->*changed)();
    if (canSave() == canSaveShown_) return;
    canSaveShown_ = canSave();
    Q_EMIT canSaveChanged();
}

void SourceEditor::setName(const QString& value) {
    setAndCheck(name_, value, &SourceEditor::nameChanged);
}

void SourceEditor::setUrl(const QString& value) {
    setAndCheck(url_, value, &SourceEditor::urlChanged);
}

bool SourceEditor::save() {
    // Refuses without closing when the rules fail. On success the save callback gets the finished
    // source before the close callback runs, so the pane has stored it before the sheet goes.
    if (!canSave()) return false;
    const SearchSource source = SourceEditorRules::finished(kind_, existing_, name_, url_);
    if (onSave) onSave(source);
    if (onClose) onClose();
    return true;
}

void SourceEditor::cancel() {
    // Closes without saving; the store is left untouched.
    if (onClose) onClose();
}

// ---- SearchSourceListModel ----

SearchSourceListModel::SearchSourceListModel(SearchSourcesStore& store, QObject* parent)
    : QAbstractListModel(parent), store_(store), rows_(store.sources()) {
    // `rows_` starts as a copy of the store's list; `reload` keeps it in step.
    connect(&store_, &SearchSourcesStore::sourcesChanged, this, &SearchSourceListModel::reload);
}

void SearchSourceListModel::reload() {
    const QList<SearchSource>& fresh = store_.sources();
    // If the ids are the same and in the same order, only contents changed. Any addition, removal
    // or reordering resets the whole model and then prunes the selection.
    bool sameIds = fresh.size() == rows_.size();
    for (qsizetype i = 0; sameIds && i < fresh.size(); ++i) sameIds = fresh[i].id == rows_[i].id;
    if (sameIds) {
        // Edits in place keep the rows (and the view's scroll position and focus).
        for (qsizetype i = 0; i < fresh.size(); ++i) {
            if (fresh[i] == rows_[i]) continue;
            rows_[i] = fresh[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
        return;
    }
    const qsizetype before = rows_.size();
    beginResetModel();
    rows_ = fresh;
    endResetModel();
    // `countChanged` fires only when the size differs, so a reorder resets without it.
    if (before != rows_.size()) Q_EMIT countChanged();

    // Selection {A, B} with B gone from the store becomes {A} and emits `selectionChanged`; when
    // every selected id survives, nothing is emitted.
    QSet<QUuid> kept;
    for (const SearchSource& source : rows_)
        if (selection_.contains(source.id)) kept.insert(source.id);
    if (kept != selection_) {
        selection_ = kept;
        Q_EMIT selectionChanged();
    }
}

int SearchSourceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant SearchSourceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const SearchSource& source = rows_[index.row()];
    const bool addon = source.kind == SearchSource::Kind::stremio;
    switch (role) {
        // The display role falls through to the name.
        case Qt::DisplayRole:
        case NameRole: return source.name;
        case SourceIdRole: return source.idText();
        case KindRole: return kindText(source.kind);
        case KindNameRole: return SourceEditorRules::kindName(source.kind);
        case AddressRole: return SourceEditorRules::address(source);
        case DetailRole:
            return SourceEditorRules::kindName(source.kind) + QStringLiteral(" · ") +
                   SourceEditorRules::address(source);
        case IconNameRole:
            return addon ? QStringLiteral("puzzlepiece.extension")
                         : QStringLiteral("dot.radiowaves.up.forward");
        case IsEnabledRole: return source.isEnabled;
        case SelectedRole: return selection_.contains(source.id);
        default: return {};
    }
}

bool SearchSourceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rows_.size()) return false;
    const QUuid id = rows_[index.row()].id;
    // The enabled toggle writes the whole list back with that one source changed; the row itself
    // updates only when the store's signal returns through `reload`. The selection lives only in
    // this model.
    if (role == IsEnabledRole) {
        QList<SearchSource> sources = store_.sources();
        for (SearchSource& source : sources)
            if (source.id == id) source.isEnabled = value.toBool();
        store_.setSources(std::move(sources));
        return true;
    }
    if (role == SelectedRole) {
        setSelected(id, value.toBool());
        return true;
    }
    return false;
}

Qt::ItemFlags SearchSourceListModel::flags(const QModelIndex& index) const {
    // Every row is editable, so views may call `setData` for the enabled and selected roles.
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}

QHash<int, QByteArray> SearchSourceListModel::roleNames() const {
    return {
        {SourceIdRole, "sourceId"}, {NameRole, "name"},           {KindRole, "kind"},
        {KindNameRole, "kindName"}, {AddressRole, "address"},     {DetailRole, "detail"},
        {IconNameRole, "iconName"}, {IsEnabledRole, "isEnabled"}, {SelectedRole, "selected"},
    };
}

void SearchSourceListModel::setSelected(const QUuid& id, bool selected) {
    qsizetype row = -1;
    // The last row with that id is used. Unknown ids and requests that change nothing emit no
    // signal.
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) row = i;
    if (row < 0 || selection_.contains(id) == selected) return;
    if (selected)
        selection_.insert(id);
    else
        selection_.remove(id);
    Q_EMIT dataChanged(index(int(row)), index(int(row)), {SelectedRole});
    Q_EMIT selectionChanged();
}

void SearchSourceListModel::clearSelection() {
    // Iterates a copy because `setSelected` removes from `selection_` while the loop runs.
    for (const QUuid& id : QSet<QUuid>(selection_)) setSelected(id, false);
}

// ---- SearchPreferences ----

SearchPreferences::SearchPreferences(SearchSourcesStore& store, QObject* parent)
    : QObject(parent), store_(store), model_(store) {
    // `wasEmpty_` is seeded here. Both handlers re-emit only when their derived flag actually
    // changed.
    wasEmpty_ = isEmpty();
    connect(&model_, &SearchSourceListModel::countChanged, this, [this] {
        if (isEmpty() == wasEmpty_) return;
        wasEmpty_ = isEmpty();
        Q_EMIT isEmptyChanged();
    });
    connect(&model_, &SearchSourceListModel::selectionChanged, this, [this] {
        if (canRemoveSelection() == couldRemove_) return;
        couldRemove_ = canRemoveSelection();
        Q_EMIT canRemoveSelectionChanged();
    });
}

std::optional<SearchSource> SearchPreferences::find(const QUuid& id) const {
    for (const SearchSource& source : store_.sources())
        if (source.id == id) return source;
    return std::nullopt;
}

void SearchPreferences::setSelected(const QString& id, bool selected) {
    model_.setSelected(QUuid::fromString(id), selected);
}

void SearchPreferences::requestDelete(const QString& id) {
    const QUuid uuid = QUuid::fromString(id);
    // Only an id the store knows starts a confirmation. The pending set then holds just that id
    // and replaces any earlier one.
    if (!find(uuid)) return;
    pendingDelete_ = {uuid};
    confirmingDelete_ = true;
    Q_EMIT confirmingDeleteChanged();
}

void SearchPreferences::requestDeleteSelection() {
    if (!canRemoveSelection()) return;
    // A snapshot of the selection at request time, so selection changes made later don't alter
    // what confirm removes.
    pendingDelete_ = model_.selection();
    confirmingDelete_ = true;
    Q_EMIT confirmingDeleteChanged();
}

QString SearchPreferences::deleteConfirmationTitle() const {
    QStringList names;
    // Names are looked up in the store, so ids that are already gone aren't counted: pending {A,
    // B} with B deleted meanwhile reads "Remove “A”?".
    for (const SearchSource& source : store_.sources())
        if (pendingDelete_.contains(source.id)) names << source.name;
    if (names.size() == 1) return QStringLiteral("Remove “%1”?").arg(names.front());
    return QStringLiteral("Remove %1 sources?").arg(names.size());
}

void SearchPreferences::confirmDelete() {
    if (!confirmingDelete_) return;
    // The pending set and the flag are cleared before the store changes, so anything reacting to
    // the store's signal already sees the confirmation over.
    const QSet<QUuid> ids = std::exchange(pendingDelete_, {});
    confirmingDelete_ = false;
    store_.remove(ids);
    Q_EMIT confirmingDeleteChanged();
}

void SearchPreferences::cancelDelete() {
    if (!confirmingDelete_) return;
    pendingDelete_.clear();
    confirmingDelete_ = false;
    Q_EMIT confirmingDeleteChanged();
}

QString SearchPreferences::copyURL(const QString& id) const {
    // The address is both passed to `onCopy`, when set, and returned; an unknown id gives an empty
    // string and no copy.
    const auto source = find(QUuid::fromString(id));
    if (!source) return {};
    const QString address = SourceEditorRules::address(*source);
    if (onCopy) onCopy(address);
    return address;
}

void SearchPreferences::addSource(const QString& kind) {
    // Kinds are matched by their text form; any other text opens no editor.
    if (kind == kindText(SearchSource::Kind::stremio))
        openEditor(SearchSource::Kind::stremio, std::nullopt);
    else if (kind == kindText(SearchSource::Kind::feed))
        openEditor(SearchSource::Kind::feed, std::nullopt);
}

void SearchPreferences::editSource(const QString& id) {
    if (auto source = find(QUuid::fromString(id))) openEditor(source->kind, std::move(source));
}

void SearchPreferences::openEditor(SearchSource::Kind kind, std::optional<SearchSource> existing) {
    // The old editor goes to `deleteLater`, so it lives until control returns to the event loop
    // and a caller still inside it isn't left with a destroyed object.
    if (editor_) editor_->deleteLater();
    editor_ = new SourceEditor(kind, std::move(existing), this);
    editor_->onSave = [this](const SearchSource& source) { save(source); };
    editor_->onClose = [this] { closeEditor(); };
    Q_EMIT editorChanged();
}

void SearchPreferences::closeEditor() {
    // Reached from the editor's own save or cancel, so deletion is deferred here too; `editor_` is
    // cleared at once, so a second close does nothing.
    if (!editor_) return;
    editor_->deleteLater();
    editor_ = nullptr;
    Q_EMIT editorChanged();
}

void SearchPreferences::save(const SearchSource& source) {
    // Replaces the source with the same id in a copy of the store's list and writes the whole list
    // back, keeping its position; since the ids are unchanged, `reload` then updates that one row
    // in place.
    QList<SearchSource> sources = store_.sources();
    for (SearchSource& existing : sources) {
        if (existing.id != source.id) continue;
        existing = source;
        store_.setSources(std::move(sources));
        return;
    }
    // New, or deleted while its sheet was open: the user's entry is kept at the end.
    store_.add(source);
}

}  // namespace rillow
