/*
 * Keeps the search bar's state and turns each change into rows and display values. Setters store a
 * field and emit its notification only when the value changes. Several setters then call refresh,
 * which rebuilds the row model, recomputes the Derived snapshot and emits a signal for each
 * derived value that differs from the previous snapshot. A non-empty, non-magnet query starts a
 * debounced coroutine search through the host, and its results come back through setOnline and
 * another refresh. Keys, pointer moves and row actions move the highlight or forward to the host
 * and the history and favorites stores, while a cache of folded library names keeps matching cheap
 * on every keystroke.
 */
#include "search/SearchBarState.h"

#include "search/LibraryMatcher.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <cmath>

namespace rillow {

namespace {

// Each failed source's own reason, one line each, in place of "nothing found".
QString failureText(const QList<SourceFailure>& failures) {
    // Two failures, "Alpha" with "timed out" and "Beta" with "refused", give "Alpha: timed
    // out\nBeta: refused". An empty list gives an empty string.
    QStringList lines;
    for (const SourceFailure& failure : failures)
        lines << failure.sourceName + QStringLiteral(": ") + failure.message;
    return lines.join(QLatin1Char('\n'));
}

bool startsWithMagnet(const QString& trimmed) {
    // The check ignores case, so "MAGNET:?xt=..." counts too. Callers pass trimmed text, so
    // leading spaces never hide the prefix.
    return trimmed.startsWith(QStringLiteral("magnet:"), Qt::CaseInsensitive);
}

}  // namespace

// A null `posters` falls back to the shared cache. The rows model is parented to this object, so
// it lives as long as the state does.
SearchBarState::SearchBarState(SearchBarHost& host, PosterCache* posters, QObject* parent)
    : QObject(parent),
      host_(host),
      posters_(posters ? *posters : PosterCache::shared()),
      mouseWatch_(pointer_),
      rows_(new SearchBarRows(posters_, this)) {
    connect(&host_, &SearchBarHost::libraryChanged, this, [this] {
        // The name cache and the per-item rename links are rebuilt before refresh, so matching
        // never reads stale entries for replaced items.
        trackLibrary();
        refresh();
    });
    connect(&host_, &SearchBarHost::enabledSourcesChanged, this, &SearchBarState::refresh);
    connect(&host_.history(), &HistoryStore::entriesChanged, this, &SearchBarState::refresh);
    connect(&host_.favorites(), &FavoritesStore::entriesChanged, this, &SearchBarState::refresh);
    connect(&host_, &SearchBarHost::searchBarShowTokenChanged, this, &SearchBarState::onShowToken);
    connect(&host_, &SearchBarHost::searchBarFocusTokenChanged, this,
            &SearchBarState::onFocusToken);
    connect(&host_, &SearchBarHost::searchBarDismissTokenChanged, this,
            &SearchBarState::onDismissToken);
    // The initial trackLibrary and refresh fill the rows and the derived values before any view
    // binds to them.
    trackLibrary();
    refresh();
}

SearchBarState::~SearchBarState() {
    // Cancelling here stops a pending runSearch from touching this object once it is destroyed.
    searchTask_.cancel();
}

QString SearchBarState::modeName(int mode) {
    switch (mode) {
        case library: return QStringLiteral("Library");
        case history: return QStringLiteral("History");
        case favorites: return QStringLiteral("Favorites");
        // Any value outside the three modes, kNoMode included, yields an empty name.
        default: return {};
    }
}

// --- fields -------------------------------------------------------------------------------------

void SearchBarState::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    Q_EMIT queryChanged();
    // restartSearch runs before refresh, so isSearching is already true when derive runs.
    // Otherwise derive would briefly show "No matching torrents found." for a query that is still
    // waiting out the debounce.
    clearHighlight();
    restartSearch();
    refresh();
}

void SearchBarState::setSelection(int mode) {
    // Any out-of-range value, such as 3 or -5, is treated as kNoMode.
    if (mode < library || mode > favorites) mode = kNoMode;
    if (mode == selection_) return;
    selection_ = mode;
    Q_EMIT selectionChanged();
    clearHighlight();
    // Only a real category is remembered, so activeCategory falls back to the last chosen one when
    // the selection is cleared.
    if (mode != kNoMode) setLastCategory(mode);
    refresh();
}

void SearchBarState::setLastCategory(int mode) {
    if (mode == lastCategory_) return;
    lastCategory_ = mode;
    Q_EMIT lastCategoryChanged();
}

void SearchBarState::setSearchFocused(bool focused) {
    if (focused == searchFocused_) return;
    searchFocused_ = focused;
    Q_EMIT searchFocusedChanged();
}

void SearchBarState::setDropTargeted(bool targeted) {
    if (targeted == isDropTargeted_) return;
    isDropTargeted_ = targeted;
    Q_EMIT isDropTargetedChanged();
}

void SearchBarState::setHighlighted(int index) {
    if (index == highlighted_) return;
    highlighted_ = index;
    Q_EMIT highlightedChanged();
}

void SearchBarState::setScrollTarget(const QString& identifier) {
    if (identifier == scrollTarget_) return;
    scrollTarget_ = identifier;
    Q_EMIT scrollTargetChanged();
}

void SearchBarState::setKeyboardAnchor(std::optional<QPointF> anchor) {
    if (anchor == keyboardAnchor_) return;
    keyboardAnchor_ = anchor;
    Q_EMIT keyboardAnchorChanged();
}

void SearchBarState::clearHighlight() {
    // Dropping the scroll target and the keyboard anchor along with the index keeps a stale row
    // from being scrolled to. It also stops pointer moves from being ignored against an old
    // anchor.
    setHighlighted(kNone);
    setScrollTarget(QString());
    setKeyboardAnchor(std::nullopt);
}

void SearchBarState::setSearching(bool searching) {
    if (searching == isSearching_) return;
    isSearching_ = searching;
    Q_EMIT isSearchingChanged();
}

void SearchBarState::setOnline(QList<SearchResult> results, QList<SourceFailure> failures) {
    for (const SearchResult& result : results)
        if (result.posterURL) posters_.request(*result.posterURL);
    onlineResults_ = std::move(results);
    onlineFailures_ = std::move(failures);
}

void SearchBarState::setPanelMounted(bool mounted) {
    if (mounted == panelMounted_) return;
    panelMounted_ = mounted;
    Q_EMIT panelMountedChanged();
}

void SearchBarState::setWindowExpanded(bool expanded) {
    if (expanded == windowExpanded_) return;
    windowExpanded_ = expanded;
    Q_EMIT windowExpandedChanged();
}

void SearchBarState::setCursorHasMoved(bool moved) {
    if (moved == cursorHasMoved_) return;
    cursorHasMoved_ = moved;
    Q_EMIT cursorHasMovedChanged();
    // Refresh is needed because buttonsShown depends on this flag, and refresh is where
    // buttonsShownChanged is decided.
    refresh();
}

void SearchBarState::setButtonsSettled(bool settled) {
    if (settled == buttonsSettled_) return;
    buttonsSettled_ = settled;
    Q_EMIT buttonsSettledChanged();
}

void SearchBarState::setHoveredMode(int mode) {
    if (mode == hoveredMode_) return;
    hoveredMode_ = mode;
    Q_EMIT hoveredModeChanged();
    // The placeholder shows the hovered mode's name, so a hover change has to reach derive.
    refresh();
}

// --- derived values -----------------------------------------------------------------------------

bool SearchBarState::queryIsMagnet() const {
    return startsWithMagnet(trimmedQuery());
}

bool SearchBarState::isOpen() const {
    // Whitespace alone does not open the panel. For "   " with no selection, isOpen is false.
    return selection_ != kNoMode || !trimmedQuery().isEmpty();
}

int SearchBarState::activeCategory() const {
    return selection_ != kNoMode ? selection_ : lastCategory_;
}

QList<std::shared_ptr<TorrentItem>> SearchBarState::libraryMatches() const {
    QList<std::shared_ptr<TorrentItem>> matches;
    // This reuses the named list and drops the names.
    for (auto& [item, name] : namedLibraryMatches()) matches.append(std::move(item));
    return matches;
}

QList<std::pair<std::shared_ptr<TorrentItem>, QString>> SearchBarState::namedLibraryMatches()
    const {
    // Items already in the names_ cache are compared by their stored folded name. Items not cached
    // yet, such as ones added since the last trackLibrary, are matched by reading the name
    // directly.
    const LibraryMatcher matcher(trimmedQuery());
    QList<std::pair<std::shared_ptr<TorrentItem>, QString>> matches;
    for (std::shared_ptr<TorrentItem>& item : host_.libraryItems()) {
        auto known = names_.constFind(item.get());
        if (known != names_.cend()) {
            if (matcher.matchesFolded(known->folded))
                matches.append({std::move(item), known->name});
            continue;
        }
        QString name = item->name();
        if (matcher.matches(name)) matches.append({std::move(item), std::move(name)});
    }
    return matches;
}

QString SearchBarState::sectionTitle() const {
    return derived_.sectionTitle;
}
bool SearchBarState::hasClearAction() const {
    return derived_.hasClearAction;
}
QString SearchBarState::emptyMessage() const {
    return derived_.emptyMessage;
}
bool SearchBarState::showsOnlineSection() const {
    return derived_.showsOnlineSection;
}
QString SearchBarState::onlineMessage() const {
    return derived_.onlineMessage;
}
QString SearchBarState::placeholder() const {
    return derived_.placeholder;
}
SearchBarState::TrailingButton SearchBarState::trailingButton() const {
    return derived_.trailingButton;
}

SearchBarState::Derived SearchBarState::derive(bool libraryEmpty) const {
    Derived d;
    const QString trimmed = trimmedQuery();
    d.isOpen = isOpen();
    d.activeCategory = activeCategory();
    d.buttonsShown = buttonsShown();
    if (!trimmed.isEmpty()) {
        // The "Library" title appears only when the last refresh found at least one library match.
        // This is why refresh must set libraryMatchCount_ before calling derive.
        if (libraryMatchCount_ > 0) d.sectionTitle = modeName(library);
        d.showsOnlineSection = !startsWithMagnet(trimmed);
        // A message is shown only once no search is pending and nothing was found. The order of
        // priority is: no enabled sources, then the failing sources' reasons, then "no matches".
        if (d.showsOnlineSection && onlineResults_.isEmpty() && !isSearching_) {
            if (host_.enabledSources().isEmpty())
                d.onlineMessage = kNoSources;
            else if (!onlineFailures_.isEmpty())
                d.onlineMessage = failureText(onlineFailures_);
            else
                d.onlineMessage = kNoMatches;
        }
    } else {
        // With an empty query, the section is the selected category or, failing that, the last one
        // chosen.
        d.sectionTitle = modeName(d.activeCategory);
        bool empty = true;
        switch (d.activeCategory) {
            case library:
                empty = libraryEmpty;
                d.emptyMessage = kNothingInLibrary;
                break;
            case history:
                empty = host_.history().entries().isEmpty();
                d.emptyMessage = kNoHistory;
                break;
            case favorites:
                empty = host_.favorites().entries().isEmpty();
                d.emptyMessage = kNoFavorites;
                break;
        }
        // The clear action exists only for a non-empty category, and a non-empty category shows no
        // empty message. For example, a history with two entries gives hasClearAction true and an
        // empty emptyMessage.
        d.hasClearAction = !empty;
        if (!empty) d.emptyMessage.clear();
    }
    // Hovering a side button previews its mode name, such as "History", in the field.
    d.placeholder = hoveredMode_ != kNoMode ? modeName(hoveredMode_) : kPlaceholder;
    // This tests the untrimmed query. For "   " the button is clear even though the panel stays
    // closed.
    if (!query_.isEmpty())
        d.trailingButton = TrailingButton::clear;
    else if (selection_ != kNoMode)
        d.trailingButton = TrailingButton::back;
    return d;
}

void SearchBarState::refresh() {
    QList<SearchBarRow> rows;
    int matchCount = 0;
    bool libraryEmpty = false;
    const QString trimmed = trimmedQuery();
    if (trimmed.isEmpty()) {
        // An empty query lists the whole active category. Library "matches" for an empty query are
        // taken as the full list, and libraryEmpty is derived from that.
        switch (activeCategory()) {
            case library:
                for (auto& [item, name] : namedLibraryMatches())
                    rows.append(SearchBarRow::makeLibrary(std::move(item), std::move(name)));
                libraryEmpty = rows.isEmpty();
                break;
            case history:
                for (const HistoryEntry& entry : host_.history().entries()) {
                    // A history row counts as direct when it can reopen without a new search: the
                    // torrent is still in the library, or the entry kept its magnet link.
                    const bool direct =
                        host_.libraryItem(entry.infoHash) != nullptr || entry.magnet.has_value();
                    rows.append(SearchBarRow::makeHistory(entry, direct));
                }
                break;
            case favorites:
                for (const FavoriteEntry& entry : host_.favorites().entries())
                    rows.append(SearchBarRow::makeFavorite(entry));
                break;
        }
    } else {
        for (auto& [item, name] : namedLibraryMatches())
            rows.append(SearchBarRow::makeLibrary(std::move(item), std::move(name)));
        // Library rows come first, so the count equals the index where online rows begin. A magnet
        // query never shows online rows.
        matchCount = static_cast<int>(rows.size());
        if (!startsWithMagnet(trimmed))
            for (const SearchResult& result : onlineResults_)
                rows.append(SearchBarRow::makeOnline(result));
    }
    rows_->replace(std::move(rows));
    // A highlight past the end of the new rows is cleared. For example, index 4 with only 3 rows
    // left is dropped.
    if (highlighted_ >= rows_->count()) clearHighlight();
    const bool matchesChanged = matchCount != libraryMatchCount_;
    libraryMatchCount_ = matchCount;

    // The previous snapshot is kept so that only values that actually changed are notified.
    const Derived old = derived_;
    derived_ = derive(libraryEmpty);
    Q_EMIT rowsChanged();
    if (matchesChanged) Q_EMIT libraryMatchCountChanged();
    if (matchesChanged || old.sectionTitle != derived_.sectionTitle ||
        old.hasClearAction != derived_.hasClearAction ||
        old.emptyMessage != derived_.emptyMessage ||
        old.showsOnlineSection != derived_.showsOnlineSection ||
        old.onlineMessage != derived_.onlineMessage)
        Q_EMIT sectionChanged();
    if (old.placeholder != derived_.placeholder) Q_EMIT placeholderChanged();
    if (old.trailingButton != derived_.trailingButton) Q_EMIT trailingButtonChanged();
    if (old.activeCategory != derived_.activeCategory) Q_EMIT activeCategoryChanged();
    if (old.buttonsShown != derived_.buttonsShown) {
        // When the buttons hide, the settled flag resets, so fanAnimationFinished must set it
        // again after the next fan-out.
        if (!derived_.buttonsShown) setButtonsSettled(false);
        Q_EMIT buttonsShownChanged();
    }
    if (old.isOpen != derived_.isOpen) {
        Q_EMIT isOpenChanged();
        if (derived_.isOpen) {
            // The window is tall before the panel starts to grow.
            setPanelMounted(true);
            setWindowExpanded(true);
            // Opening is handled here, but closing is not. The panel and window shrink only in
            // panelAnimationFinished, after the closing animation ends.
            host_.resizeSearchBar(kExpandedWindowHeight);
        }
    }
}

// --- the online search --------------------------------------------------------------------------

void SearchBarState::cancelSearch() {
    searchTask_.cancel();
    // Resetting the handle after cancelling makes searchPending report false at once.
    searchTask_ = {};
}

void SearchBarState::restartSearch() {
    cancelSearch();
    const QString trimmed = trimmedQuery();
    QList<SearchSource> sources;
    // No sources are used for an empty query or a magnet link, so those cases clear the online
    // state without starting a task.
    if (!trimmed.isEmpty() && !startsWithMagnet(trimmed)) sources = host_.enabledSources();
    if (sources.isEmpty()) {
        setOnline({}, {});
        setSearching(false);
        return;
    }
    setSearching(true);
    // The query and sources are captured by value, so later edits cannot change a search already
    // in flight.
    searchTask_ = startTask(this, [this, trimmed, sources](CancelToken token) {
        return runSearch(trimmed, sources, token);
    });
}

QCoro::Task<> SearchBarState::runSearch(QString query, QList<SearchSource> sources,
                                        CancelToken token) {
    // Each query change cancels the previous task, so only a query left unchanged for kDebounceMs
    // (350 ms) reaches host_.search. A sleep cut short by cancellation returns false and ends
    // here.
    if (!co_await sleepFor(std::chrono::milliseconds(kDebounceMs), token)) co_return;
    SearchOutcome outcome = co_await host_.search(query, sources, token);
    // Cancelled meanwhile (a newer query, dismissal, or this state is gone): not ours to show.
    if (token.isCancelled()) co_return;
    setOnline(std::move(outcome.results), std::move(outcome.failures));
    setSearching(false);
    refresh();
}

// --- keyboard and pointer -----------------------------------------------------------------------

bool SearchBarState::moveHighlight(bool down) {
    const int count = rows_->count();
    if (!isOpen() || count == 0) return false;
    int next;
    // From no highlight, down goes to the first row and up to the last. Movement clamps at both
    // ends without wrapping: with 5 rows, down at index 4 stays at 4.
    if (highlighted_ == kNone)
        next = down ? 0 : count - 1;
    else
        next = down ? std::min(highlighted_ + 1, count - 1) : std::max(highlighted_ - 1, 0);
    setHighlighted(next);
    // The current pointer position is recorded so hoverHighlight ignores the pointer while it
    // rests there.
    setKeyboardAnchor(pointer_.position());
    setScrollTarget(rows_->at(next)->identifier());
    return true;
}

void SearchBarState::submit() {
    // A highlighted row wins. Otherwise a magnet query goes straight to the application, and any
    // other query opens the first row if there is one.
    if (rows_->at(highlighted_)) {
        activate(highlighted_);
        return;
    }
    const QString trimmed = trimmedQuery();
    if (trimmed.isEmpty()) return;
    if (startsWithMagnet(trimmed)) {
        host_.openText(trimmed);
        return;
    }
    if (rows_->count() > 0) activate(0);
}

void SearchBarState::handleEscape() {
    // Escape peels one layer per press: first the selection, then the query, then the bar itself.
    if (selection_ != kNoMode)
        setSelection(kNoMode);
    else if (!query_.isEmpty())
        setQuery(QString());
    else
        host_.dismissSearchBar();
}

void SearchBarState::hoverHighlight(int index, QPointF globalPosition) {
    if (!rows_->at(index)) return;
    if (keyboardAnchor_) {
        const QPointF delta = globalPosition - *keyboardAnchor_;
        // With an anchor at (100,100), a pointer at (101,101) is about 1.41 away, which is within
        // 2.0, so it is ignored. A pointer at (103,100) is 3 away, so it clears the anchor and
        // takes the highlight.
        if (std::hypot(delta.x(), delta.y()) <= kKeyboardRestDistance) return;
    }
    setKeyboardAnchor(std::nullopt);
    setHighlighted(index);
}

void SearchBarState::posterDismissed() {
    // Anchoring at the current pointer keeps a pointer that has not moved from re-highlighting the
    // row under it.
    setKeyboardAnchor(pointer_.position());
}

// --- actions ------------------------------------------------------------------------------------

void SearchBarState::activate(int index) {
    const SearchBarRow* found = rows_->at(index);
    if (!found) return;
    const SearchBarRow row = *found;  // an action may change the rows
    switch (row.kind) {
        case SearchBarRow::Kind::library: host_.openLibraryItem(row.item); break;
        case SearchBarRow::Kind::online: host_.openSearchResult(row.result); break;
        case SearchBarRow::Kind::history:
            openHistoryEntry(row.historyEntry.infoHash, row.historyEntry.name);
            break;
        case SearchBarRow::Kind::favorite: openFavorite(row.favorite); break;
    }
}

void SearchBarState::openHistoryEntry(const QString& infoHash, const QString& name) {
    // The library is looked up by the lowercased hash. Failing that, the stored magnet is used,
    // and only then does the bar fall back to searching by name.
    if (std::shared_ptr<TorrentItem> item = host_.libraryItem(infoHash.toLower())) {
        host_.openLibraryItem(item);
        return;
    }
    if (const std::optional<QString> magnet = host_.history().magnetFor(infoHash)) {
        host_.openText(*magnet);
        return;
    }
    // Nothing to reopen: look for it again.
    setSelection(kNoMode);
    // Setting the query restarts the online search for the entry's name, and focus returns to the
    // field.
    setQuery(name);
    Q_EMIT focusRequested();
}

void SearchBarState::openFavorite(const FavoriteEntry& entry) {
    // The favorite's id is tried as a library hash first. A favorite with a path is a local file,
    // and anything else is reopened like a history entry.
    if (std::shared_ptr<TorrentItem> item = host_.libraryItem(entry.id.toLower())) {
        host_.openLibraryItem(item);
        return;
    }
    if (entry.path) {
        // A file that is gone would still make an item (its extension is playable); the player
        // could only fail on it later, so it is refused here.
        std::shared_ptr<LocalMediaItem> item;
        if (QFileInfo(*entry.path).isFile())
            item = LocalMediaItem::make({QUrl::fromLocalFile(*entry.path)});
        if (item)
            host_.openLocalItem(item);
        else
            host_.showError(kFileGone);
        return;
    }
    openHistoryEntry(entry.id, entry.name);
}

void SearchBarState::deleteRow(int index) {
    const SearchBarRow* found = rows_->at(index);
    if (!found) return;
    const SearchBarRow row = *found;
    switch (row.kind) {
        case SearchBarRow::Kind::library: host_.deleteTorrent(row.item); break;
        // Online rows have no delete action. Nothing here rebuilds the rows; refresh runs only
        // when the connected change signals fire.
        case SearchBarRow::Kind::online: break;
        case SearchBarRow::Kind::history: host_.history().remove(row.historyEntry.infoHash); break;
        case SearchBarRow::Kind::favorite: host_.deleteFavorite(row.favorite); break;
    }
}

void SearchBarState::clearSection() {
    // hasClearAction is true only with an empty query and a non-empty category, so this never
    // clears anything while the user is searching.
    if (!derived_.hasClearAction) return;
    switch (activeCategory()) {
        case library: host_.deleteAllTorrents(); break;
        case history: host_.history().clear(); break;
        case favorites: host_.favorites().clear(); break;
    }
}

void SearchBarState::selectMode(int mode) {
    setSelection(mode);
    Q_EMIT focusRequested();
}

void SearchBarState::hoverMode(int mode, bool entered) {
    if (entered)
        setHoveredMode(mode);
    else if (hoveredMode_ == mode)
        setHoveredMode(kNoMode);
}

bool SearchBarState::pasteClipboard() {
    // Without a GUI application, as in a plain core application, there is no clipboard to read,
    // and false lets the key pass on.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    // Handing every text to the application would refuse a pasted search phrase as "not a
    // magnet link", so only links are taken here.
    const QString text = QGuiApplication::clipboard()->text();
    if (!startsWithMagnet(text.trimmed())) return false;
    // The untrimmed clipboard text is handed over as copied, even though only its trimmed form was
    // checked.
    host_.openText(text);
    return true;
}

void SearchBarState::dropURLs(const QList<QUrl>& locations) {
    // The drop highlight is cleared even when the drop carries no locations.
    setDropTargeted(false);
    if (!locations.isEmpty()) host_.openDroppedURLs(locations);
}

// --- the panel, the side buttons and the tokens -------------------------------------------------

void SearchBarState::panelAnimationFinished() {
    // If the bar was reopened while the panel was closing, it stays mounted and the window stays
    // tall.
    if (isOpen() || !panelMounted_) return;
    setPanelMounted(false);
    setWindowExpanded(false);
    host_.resizeSearchBar(kCollapsedWindowHeight);
}

void SearchBarState::fanAnimationFinished() {
    // A fan that finished after the buttons were hidden again does not mark them settled.
    if (buttonsShown()) setButtonsSettled(true);
}

void SearchBarState::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    // Pointer polling follows visibility. Hiding also drops the mouse watch and any pending
    // search, so nothing runs off screen.
    pointer_.setPolling(shown);
    if (shown) {
        armWatch();
    } else {
        mouseWatch_.disarm();
        cancelSearch();
        setSearching(false);
    }
}

void SearchBarState::armWatch() {
    // Disarming first leaves at most one armed callback. Its first mouse move sets cursorHasMoved,
    // which can reveal the side buttons.
    mouseWatch_.disarm();
    mouseWatch_.arm([this] { setCursorHasMoved(true); });
}

void SearchBarState::resetState() {
    cancelSearch();
    // Query and selection are written directly rather than through their setters. This avoids a
    // restarted search and a refresh per field, and leaves one refresh at the end.
    if (!query_.isEmpty()) {
        query_.clear();
        Q_EMIT queryChanged();
    }
    if (selection_ != kNoMode) {
        selection_ = kNoMode;
        Q_EMIT selectionChanged();
    }
    // lastCategory goes back to library, so an empty bar reopens on the library.
    setLastCategory(library);
    setPanelMounted(false);
    setWindowExpanded(false);
    clearHighlight();
    setHoveredMode(kNoMode);
    setOnline({}, {});
    setSearching(false);
    setCursorHasMoved(false);
    refresh();
    Q_EMIT focusRequested();
}

void SearchBarState::onShowToken() {
    resetState();
    // The watch is re-armed only while visible, because resetState cleared cursorHasMoved and the
    // buttons wait for a fresh mouse move.
    if (shown_) armWatch();
}

void SearchBarState::onFocusToken() {
    Q_EMIT focusRequested();
}

void SearchBarState::onDismissToken() {
    resetState();
    mouseWatch_.disarm();
    // Dismissal collapses the window directly, without waiting for panelAnimationFinished.
    host_.resizeSearchBar(kCollapsedWindowHeight);
}

void SearchBarState::trackLibrary() {
    // Old rename links are dropped first, so items that left the library no longer trigger
    // refreshes.
    for (const QMetaObject::Connection& link : itemLinks_) disconnect(link);
    itemLinks_.clear();
    names_.clear();
    for (const std::shared_ptr<TorrentItem>& item : host_.libraryItems()) {
        const TorrentItem* raw = item.get();
        const QString name = item->name();
        names_.insert(raw, {name, LibraryMatcher::fold(name)});
        // Items are keyed by raw pointer. A rename updates the cached name and its folded form,
        // then refreshes so matches follow the new name.
        itemLinks_ << connect(raw, &TorrentItem::nameChanged, this, [this, raw] {
            const QString renamed = raw->name();
            names_.insert(raw, {renamed, LibraryMatcher::fold(renamed)});
            refresh();
        });
    }
}

}  // namespace rillow
