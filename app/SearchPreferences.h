#pragma once
// The Search pane of the preferences: the list of search sources with its selection, deletion
// with confirmation, and the editor sheet that adds or changes one source.
//
// Main thread only. `SearchPreferences` edits the search sources store directly (every change is
// stored at once); `SearchSourceListModel` is the list the view shows; `SourceEditor` is one
// open sheet with its rules (`SourceEditorRules`, pure). The store must outlive them.

#include "search/SearchSource.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace rillow {

// What the editor sheet checks and builds; any thread.
struct SourceEditorRules {
    // "Add %s where the search terms go." or the manifest hint; empty when nothing to warn.
    static QString warning(SearchSource::Kind kind, const QString& url);
    // Name not blank; URL starting with "http://" or "https://"; an addon longer than
    // "https://"; a feed with "%s".
    static bool canSave(SearchSource::Kind kind, const QString& name, const QString& url);
    // The source the sheet hands over: the existing one changed, or a new enabled one.
    static SearchSource finished(SearchSource::Kind kind,
                                 const std::optional<SearchSource>& existing, const QString& name,
                                 const QString& url);
    static QString kindName(SearchSource::Kind kind);    // "Stremio addon", "RSS / Torznab"
    static QString address(const SearchSource& source);  // baseURL or urlTemplate
};

class SourceEditor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sheetId READ sheetId CONSTANT)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(bool isEditing READ isEditing CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString namePlaceholder READ namePlaceholder CONSTANT)
    Q_PROPERTY(QString urlLabel READ urlLabel CONSTANT)
    Q_PROPERTY(QString urlPlaceholder READ urlPlaceholder CONSTANT)
    Q_PROPERTY(QString hint READ hint CONSTANT)
    Q_PROPERTY(QString confirmTitle READ confirmTitle CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString warning READ warning NOTIFY urlChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)

public:
    SourceEditor(SearchSource::Kind kind, std::optional<SearchSource> existing,
                 QObject* parent = nullptr);

    // Receives the finished source; the sheet closes after it.
    std::function<void(const SearchSource&)> onSave;
    std::function<void()> onClose;

    QString sheetId() const { return sheetId_.toString(QUuid::WithoutBraces); }
    QString kind() const { return kindText(kind_); }
    bool isEditing() const { return existing_.has_value(); }
    QString title() const;
    QString namePlaceholder() const;
    QString urlLabel() const;
    QString urlPlaceholder() const;
    QString hint() const;
    QString confirmTitle() const;

    QString name() const { return name_; }
    void setName(const QString& value);
    QString url() const { return url_; }
    void setUrl(const QString& value);
    QString warning() const { return SourceEditorRules::warning(kind_, url_); }
    bool canSave() const { return SourceEditorRules::canSave(kind_, name_, url_); }

    // Hands the source to `onSave` and closes; false (and nothing saved) while `canSave` is false.
    Q_INVOKABLE bool save();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void nameChanged();
    void urlChanged();
    void canSaveChanged();

private:
    void setAndCheck(QString& field, const QString& value, void (SourceEditor::*changed)());

    QUuid sheetId_;
    SearchSource::Kind kind_;
    std::optional<SearchSource> existing_;
    QString name_;
    QString url_;
    bool canSaveShown_ = false;
};

// The sources in store order, with the pane's selection.
class SearchSourceListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        SourceIdRole = Qt::UserRole + 1,
        NameRole,
        KindRole,       // "feed" or "stremio"
        KindNameRole,   // "RSS / Torznab" or "Stremio addon"
        AddressRole,    // baseURL or urlTemplate
        DetailRole,     // kind name + " · " + address
        IconNameRole,   // "dot.radiowaves.up.forward" or "puzzlepiece.extension"
        IsEnabledRole,  // writable: toggles the source in the store
        SelectedRole,   // writable
    };

    explicit SearchSourceListModel(SearchSourcesStore& store, QObject* parent = nullptr);

    int count() const { return int(rows_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QSet<QUuid>& selection() const { return selection_; }
    void setSelected(const QUuid& id, bool selected);
    void clearSelection();

Q_SIGNALS:
    void countChanged();
    void selectionChanged();

private:
    void reload();

    SearchSourcesStore& store_;
    QList<SearchSource> rows_;  // the store's list as last shown
    QSet<QUuid> selection_;
};

class SearchPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(SearchSourceListModel* sources READ sources CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(bool canRemoveSelection READ canRemoveSelection NOTIFY canRemoveSelectionChanged)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY confirmingDeleteChanged)
    Q_PROPERTY(
        QString deleteConfirmationTitle READ deleteConfirmationTitle NOTIFY confirmingDeleteChanged)
    Q_PROPERTY(SourceEditor* editor READ editor NOTIFY editorChanged)

public:
    explicit SearchPreferences(SearchSourcesStore& store, QObject* parent = nullptr);

    SearchSourceListModel* sources() { return &model_; }
    bool isEmpty() const { return model_.count() == 0; }

    Q_INVOKABLE void setSelected(const QString& id, bool selected);
    bool canRemoveSelection() const { return !model_.selection().isEmpty(); }

    // "Delete" of a row's context menu, and the remove button for the selection: both ask first.
    Q_INVOKABLE void requestDelete(const QString& id);
    Q_INVOKABLE void requestDeleteSelection();
    bool confirmingDelete() const { return confirmingDelete_; }
    QString deleteConfirmationTitle() const;
    // "Remove": removes the pending sources from the store. "Cancel": forgets them.
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

    // Puts a text on the clipboard (the window layer installs it; this model needs no GUI).
    std::function<void(const QString&)> onCopy;
    // "Copy URL": the source's address (empty for an unknown id), handed to `onCopy`.
    Q_INVOKABLE QString copyURL(const QString& id) const;

    // The editor sheet: for a new source of a kind ("feed" or "stremio"), or on an existing one.
    Q_INVOKABLE void addSource(const QString& kind);
    Q_INVOKABLE void editSource(const QString& id);
    SourceEditor* editor() const { return editor_.data(); }

Q_SIGNALS:
    void isEmptyChanged();
    void canRemoveSelectionChanged();
    void confirmingDeleteChanged();
    void editorChanged();

private:
    std::optional<SearchSource> find(const QUuid& id) const;
    void openEditor(SearchSource::Kind kind, std::optional<SearchSource> existing);
    void closeEditor();
    void save(const SearchSource& source);

    SearchSourcesStore& store_;
    SearchSourceListModel model_;
    QSet<QUuid> pendingDelete_;
    bool confirmingDelete_ = false;
    bool wasEmpty_ = true;
    bool couldRemove_ = false;
    QPointer<SourceEditor> editor_;
};

}  // namespace rillow
