#pragma once
// The search bar's state machine: the query and the selected category, the rows they give, the
// highlight and the keyboard, the debounced online search, the unfolding panel and the side
// buttons, and what activating or deleting a row asks of the application.
//
// Main thread only; never blocks. Owned by the search bar window (or a test); it talks to the
// application only through `SearchBarHost`, which must outlive it. Every field is a notifying
// property (notifying only on change) so a view binds to it; the view draws and forwards
// intents, and everything decided here is testable without a display.
//
// The online search waits `kDebounceMs` after the last change of the query; a newer query,
// dismissal or the view going away cancels it, and an answer that arrives after its search was
// cancelled is never shown.

#include "search/MouseMonitors.h"
#include "search/PosterCache.h"
#include "search/SearchBarHost.h"
#include "search/SearchBarRows.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

namespace rillow {

class SearchBarState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(int lastCategory READ lastCategory NOTIFY lastCategoryChanged)
    Q_PROPERTY(bool panelMounted READ panelMounted NOTIFY panelMountedChanged)
    Q_PROPERTY(bool windowExpanded READ windowExpanded NOTIFY windowExpandedChanged)
    Q_PROPERTY(bool cursorHasMoved READ cursorHasMoved NOTIFY cursorHasMovedChanged)
    Q_PROPERTY(bool buttonsShown READ buttonsShown NOTIFY buttonsShownChanged)
    Q_PROPERTY(bool buttonsSettled READ buttonsSettled NOTIFY buttonsSettledChanged)
    Q_PROPERTY(
        bool searchFocused READ searchFocused WRITE setSearchFocused NOTIFY searchFocusedChanged)
    Q_PROPERTY(int highlighted READ highlighted NOTIFY highlightedChanged)
    Q_PROPERTY(QString scrollTarget READ scrollTarget NOTIFY scrollTargetChanged)
    Q_PROPERTY(bool hasKeyboardAnchor READ hasKeyboardAnchor NOTIFY keyboardAnchorChanged)
    Q_PROPERTY(
        bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY isDropTargetedChanged)
    Q_PROPERTY(int hoveredMode READ hoveredMode NOTIFY hoveredModeChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
    Q_PROPERTY(int activeCategory READ activeCategory NOTIFY activeCategoryChanged)
    Q_PROPERTY(QObject* rows READ rowsModel CONSTANT)
    Q_PROPERTY(int libraryMatchCount READ libraryMatchCount NOTIFY libraryMatchCountChanged)
    Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY sectionChanged)
    Q_PROPERTY(bool hasClearAction READ hasClearAction NOTIFY sectionChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY sectionChanged)
    Q_PROPERTY(bool showsOnlineSection READ showsOnlineSection NOTIFY sectionChanged)
    Q_PROPERTY(QString onlineMessage READ onlineMessage NOTIFY sectionChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY placeholderChanged)
    Q_PROPERTY(TrailingButton trailingButton READ trailingButton NOTIFY trailingButtonChanged)
    Q_PROPERTY(MouseMonitors* mouseWatch READ mouseWatch CONSTANT)

public:
    enum Mode { library = 0, history = 1, favorites = 2 };
    Q_ENUM(Mode)
    enum class TrailingButton { none, clear, back };
    Q_ENUM(TrailingButton)

    static constexpr int kNoMode = -1;
    static constexpr int kNone = -1;
    static constexpr int kDebounceMs = 350;
    static constexpr double kKeyboardRestDistance = 2.0;
    static constexpr int kCollapsedWindowHeight = 80;
    static constexpr int kExpandedWindowHeight = 444;

    static inline const QString kNothingInLibrary = QStringLiteral("Nothing here yet.");
    static inline const QString kNoHistory = QStringLiteral("No history yet.");
    static inline const QString kNoFavorites =
        QStringLiteral("No favorites yet. Right-click a video and choose Add to Favorites.");
    static inline const QString kNoMatches = QStringLiteral("No matching torrents found.");
    static inline const QString kNoSources =
        QStringLiteral("Add a search source in Settings to see results.");
    static inline const QString kFileGone =
        QStringLiteral("Couldn't open that file. It may have moved or been deleted.");
    static inline const QString kPlaceholder = QStringLiteral("Search or paste a magnet link");

    // `posters` defaults to the process's cache.
    explicit SearchBarState(SearchBarHost& host, PosterCache* posters = nullptr,
                            QObject* parent = nullptr);
    ~SearchBarState() override;

    static QString modeName(int mode);  // "Library", "History", "Favorites"

    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    int selection() const { return selection_; }
    void setSelection(int mode);  // kNoMode clears it
    int lastCategory() const { return lastCategory_; }
    bool panelMounted() const { return panelMounted_; }
    bool windowExpanded() const { return windowExpanded_; }
    bool cursorHasMoved() const { return cursorHasMoved_; }
    bool buttonsShown() const { return cursorHasMoved_ && !isOpen(); }
    bool buttonsSettled() const { return buttonsSettled_; }
    bool searchFocused() const { return searchFocused_; }
    void setSearchFocused(bool focused);
    int highlighted() const { return highlighted_; }
    const QString& scrollTarget() const { return scrollTarget_; }
    bool hasKeyboardAnchor() const { return keyboardAnchor_.has_value(); }
    std::optional<QPointF> keyboardAnchor() const { return keyboardAnchor_; }
    bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);
    int hoveredMode() const { return hoveredMode_; }
    bool isSearching() const { return isSearching_; }
    const QList<SearchResult>& onlineResults() const { return onlineResults_; }
    const QList<SourceFailure>& onlineFailures() const { return onlineFailures_; }
    // True while a search waits out the pause or runs.
    bool searchPending() const { return searchTask_.isRunning(); }

    QString trimmedQuery() const { return query_.trimmed(); }
    bool queryIsMagnet() const;
    bool isOpen() const;
    int activeCategory() const;
    QList<std::shared_ptr<TorrentItem>> libraryMatches() const;
    // The same, with each item's name as read once.
    QList<std::pair<std::shared_ptr<TorrentItem>, QString>> namedLibraryMatches() const;
    SearchBarRows* rows() const { return rows_; }
    QObject* rowsModel() const { return rows_; }
    int libraryMatchCount() const { return libraryMatchCount_; }
    QString sectionTitle() const;
    bool hasClearAction() const;
    QString emptyMessage() const;
    bool showsOnlineSection() const;
    QString onlineMessage() const;
    QString placeholder() const;
    TrailingButton trailingButton() const;
    MouseMonitors* mouseWatch() { return &mouseWatch_; }
    PointerTracker& pointer() { return pointer_; }

    // Keys. Each returns whether it handled the key (a key not handled is passed on).
    Q_INVOKABLE bool moveHighlight(bool down);
    Q_INVOKABLE void submit();
    Q_INVOKABLE void handleEscape();

    // The pointer rests on row `index`, at `globalPosition`.
    Q_INVOKABLE void hoverHighlight(int index, QPointF globalPosition);
    Q_INVOKABLE void activate(int index);
    Q_INVOKABLE void deleteRow(int index);
    // The section's clear action (see `hasClearAction`); runs at once, without asking.
    Q_INVOKABLE void clearSection();
    Q_INVOKABLE void clearQuery() { setQuery(QString()); }

    // Side buttons.
    Q_INVOKABLE void selectMode(int mode);
    Q_INVOKABLE void hoverMode(int mode, bool entered);

    // Ctrl+V anywhere in the bar: a magnet link on the clipboard goes to the application as
    // copied, and true is returned; any other text is left for the field to paste (false).
    Q_INVOKABLE bool pasteClipboard();
    Q_INVOKABLE void dropURLs(const QList<QUrl>& locations);
    // The poster pop-over closed: the row under a pointer that did not move stays unhighlighted.
    Q_INVOKABLE void posterDismissed();

    // The view's animations reached their end: the panel's height, and the side buttons' fan.
    Q_INVOKABLE void panelAnimationFinished();
    Q_INVOKABLE void fanAnimationFinished();

    // The view came on screen or left it (the window's visibility).
    Q_INVOKABLE void setShown(bool shown);

Q_SIGNALS:
    void queryChanged();
    void selectionChanged();
    void lastCategoryChanged();
    void panelMountedChanged();
    void windowExpandedChanged();
    void cursorHasMovedChanged();
    void buttonsShownChanged();
    void buttonsSettledChanged();
    void searchFocusedChanged();
    void highlightedChanged();
    void scrollTargetChanged();
    void keyboardAnchorChanged();
    void isDropTargetedChanged();
    void hoveredModeChanged();
    void isSearchingChanged();
    void isOpenChanged();
    void activeCategoryChanged();
    void rowsChanged();
    void libraryMatchCountChanged();
    void sectionChanged();
    void placeholderChanged();
    void trailingButtonChanged();
    // The view focuses the field on the next turn of the event loop.
    void focusRequested();

private:
    struct Derived {
        bool isOpen = false;
        int activeCategory = library;
        bool buttonsShown = false;
        QString sectionTitle;
        bool hasClearAction = false;
        QString emptyMessage;
        bool showsOnlineSection = false;
        QString onlineMessage;
        QString placeholder;
        TrailingButton trailingButton = TrailingButton::none;
        bool operator==(const Derived&) const = default;
    };
    Derived derive(bool libraryEmpty) const;
    // Recomputes the rows and every derived value, notifying what changed.
    void refresh();
    void setHighlighted(int index);
    void setScrollTarget(const QString& identifier);
    void setKeyboardAnchor(std::optional<QPointF> anchor);
    void clearHighlight();
    void setSearching(bool searching);
    void setOnline(QList<SearchResult> results, QList<SourceFailure> failures);
    void setPanelMounted(bool mounted);
    void setWindowExpanded(bool expanded);
    void setCursorHasMoved(bool moved);
    void setButtonsSettled(bool settled);
    void setHoveredMode(int mode);
    void setLastCategory(int mode);
    void restartSearch();
    void cancelSearch();
    QCoro::Task<> runSearch(QString query, QList<SearchSource> sources, CancelToken token);
    void armWatch();
    void resetState();
    void trackLibrary();

    void openHistoryEntry(const QString& infoHash, const QString& name);
    void openFavorite(const FavoriteEntry& entry);

    void onShowToken();
    void onFocusToken();
    void onDismissToken();

    SearchBarHost& host_;
    PosterCache& posters_;
    PointerTracker pointer_;
    MouseMonitors mouseWatch_;
    SearchBarRows* rows_;

    QString query_;
    int selection_ = kNoMode;
    int lastCategory_ = library;
    bool panelMounted_ = false;
    bool windowExpanded_ = false;
    bool cursorHasMoved_ = false;
    bool buttonsSettled_ = false;
    bool searchFocused_ = false;
    int highlighted_ = kNone;
    QString scrollTarget_;
    std::optional<QPointF> keyboardAnchor_;
    bool isDropTargeted_ = false;
    int hoveredMode_ = kNoMode;
    QList<SearchResult> onlineResults_;
    QList<SourceFailure> onlineFailures_;
    bool isSearching_ = false;
    TaskHandle searchTask_;
    bool shown_ = false;
    int libraryMatchCount_ = 0;
    Derived derived_;
    QList<QMetaObject::Connection> itemLinks_;
    // Each library item's name as last read: reading makes it display-safe, which is not free
    // with a large library and a search on every keystroke.
    struct KnownName {
        QString name;
        QString folded;  // as the library search compares it
    };
    QHash<const TorrentItem*, KnownName> names_;
};

}  // namespace rillow
