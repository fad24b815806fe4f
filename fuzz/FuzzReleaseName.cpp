// Release names (file, torrent and subtitle release names) through the parser, one name or
// several lines as the names of one file.
#include "fuzz/FuzzTarget.h"
#include "subtitles/ReleaseNameParser.h"

#include <algorithm>

using namespace rillow;

namespace {

void checkInfo(const ReleaseInfo& info) {
    if (info.year) FUZZ_CHECK(*info.year >= 1900 && *info.year <= 2099);
    FUZZ_CHECK(info.title == info.title.trimmed());
    for (const QList<int>& list : {info.seasons, info.episodes}) {
        FUZZ_CHECK(std::is_sorted(list.begin(), list.end()));
        FUZZ_CHECK(std::adjacent_find(list.begin(), list.end()) == list.end());
    }
    if (info.season && !info.seasons.isEmpty()) FUZZ_CHECK(info.seasons.contains(*info.season));
    if (info.episode && !info.episodes.isEmpty()) FUZZ_CHECK(info.episodes.contains(*info.episode));
}

}  // namespace

RILLOW_FUZZ_TARGET(release_name) {
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const ReleaseInfo one = ReleaseNameParser::parse(text);
    checkInfo(one);
    FUZZ_CHECK(ReleaseNameParser::parse(text) == one);  // no state between calls
    const QStringList names = text.split(QLatin1Char('\n'));
    checkInfo(ReleaseNameParser::parse(names));
    ReleaseNameParser::isQualityWord(text);
    return 0;
}
