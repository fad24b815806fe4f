#include "subtitles/SubtitleTranscoder.h"

#include "subtitles/IcuText.h"
#include "subtitles/Languages.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <vector>

namespace rillow::SubtitleTranscoder {
namespace {

// Decoding never fails, so bytes that are no text at all (a RAR or an image named ".srt")
// come out as text full of control characters, which no subtitle has.
bool looksBinary(const QString& text) {
    const QStringView head = QStringView(text).left(65536);
    qsizetype controls = 0;
    for (QChar c : head) {
        const char16_t u = c.unicode();
        // NUL is stripped before this (legacy files pad with it); tab and line breaks are text.
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != 0x0B && u != 0x0C) ||
            (u >= 0x7F && u <= 0x9F) || u == 0xFFFD)
            ++controls;
    }
    return controls > 8 && controls * 50 > head.size();
}

// One override block of a line: "{" up to the next "}" (or the end of the line, which is as
// far as a renderer would look for it).
struct Block {
    qsizetype start = 0;
    qsizetype end = 0;  // one past the "}"
    bool pathological = false;
};

std::optional<Block> nextOverride(QStringView line, qsizetype from) {
    for (;;) {
        const qsizetype open = line.indexOf(u'{', from);
        if (open < 0) return std::nullopt;
        qsizetype close = line.indexOf(u'}', open + 1);
        const qsizetype end = close < 0 ? line.size() : close + 1;
        const QStringView body = line.mid(open, end - open);
        if (!body.contains(u'\\')) {  // a comment or literal braces: cheap to skip
            from = end;
            continue;
        }
        int depth = 0, deepest = 0;
        for (QChar c : body) {
            if (c == u'(')
                deepest = std::max(deepest, ++depth);
            else if (c == u')' && depth > 0)
                --depth;
        }
        return Block{open, end, deepest > kMaxOverrideDepth || body.size() > kMaxOverrideBlock};
    }
}

// `line` without its pathological blocks and cut to `budget` units (never inside a kept block
// or a surrogate pair); nothing when it needs no change.
std::optional<QString> limitLine(QStringView line, qsizetype budget) {
    bool pathological = false;
    for (auto block = nextOverride(line, 0); block && !pathological;
         block = nextOverride(line, block->end))
        pathological = block->pathological;
    if (!pathological && line.size() <= budget) return std::nullopt;

    QString out;
    std::vector<std::pair<qsizetype, qsizetype>> kept;  // blocks left in `out`
    qsizetype at = 0;
    while (auto block = nextOverride(line, at)) {
        out += line.mid(at, block->start - at);
        if (!block->pathological) {
            kept.emplace_back(out.size(), out.size() + block->end - block->start);
            out += line.mid(block->start, block->end - block->start);
        }
        at = block->end;
    }
    out += line.mid(at);
    if (out.size() > budget) {
        qsizetype cut = budget;
        for (const auto& [from, to] : kept)
            if (from < cut && cut < to) cut = from;
        if (cut > 0 && out[cut - 1].isHighSurrogate()) --cut;
        out.truncate(cut);
    }
    return out;
}

bool isCueNumber(QStringView line) {
    for (QChar c : line)
        if (!c.isDigit() && c != u' ') return false;
    return true;
}

// "H:MM:SS.cc", "HH:MM:SS,mmm" or "MM:SS.mmm" in milliseconds; nothing for anything else.
std::optional<qint64> clockMs(QStringView text) {
    text = text.trimmed();
    const qsizetype dot = std::max(text.lastIndexOf(u'.'), text.lastIndexOf(u','));
    const QStringView fraction = dot < 0 ? QStringView() : text.mid(dot + 1);
    const auto parts = (dot < 0 ? text : text.left(dot)).split(u':');
    if (parts.size() < 2 || parts.size() > 3 || fraction.size() > 3) return std::nullopt;
    qint64 ms = 0;
    for (const QStringView part : parts) {
        bool ok = false;
        const qint64 value = part.toLongLong(&ok);
        if (!ok || value < 0 || value > 1'000'000) return std::nullopt;
        ms = ms * 60 + value;
    }
    bool ok = fraction.isEmpty();
    const qint64 fractionValue = ok ? 0 : fraction.toLongLong(&ok);
    if (!ok) return std::nullopt;
    qint64 scale = 1;
    for (qsizetype i = fraction.size(); i < 3; ++i) scale *= 10;
    return ms * 1000 + fractionValue * scale;
}

// A cue: its time span and where it lies in the text (`from` up to `to`, its line breaks and
// the blank line ending it included).
struct TimedCue {
    qint64 start = 0;
    qint64 end = 0;
    qsizetype from = 0;
    qsizetype to = 0;
};

// SRT and WebVTT: a block of lines between blank lines, holding a timing line.
// ASS and SSA: a "Dialogue:" line, its start and end the second and third fields.
std::vector<TimedCue> timedCues(const QString& text, bool blocks) {
    std::vector<TimedCue> cues;
    std::optional<TimedCue> open;  // the block being read
    const qsizetype n = text.size();
    for (qsizetype start = 0; start < n;) {
        qsizetype end = text.indexOf(u'\n', start);
        end = end < 0 ? n : end + 1;
        QStringView line = QStringView(text).mid(start, end - start).trimmed();
        if (blocks) {
            if (line.isEmpty()) {
                if (open && open->start >= 0) {
                    open->to = end;  // a dropped cue takes its blank line along
                    cues.push_back(*open);
                }
                open.reset();
            } else {
                if (!open) open = TimedCue{-1, -1, start, start};
                const qsizetype arrow = line.indexOf(u"-->");
                if (arrow >= 0 && open->start < 0) {
                    QStringView after = line.mid(arrow + 3).trimmed();
                    after =
                        after.left(after.indexOf(u' ') < 0 ? after.size() : after.indexOf(u' '));
                    const auto from = clockMs(line.left(arrow));
                    const auto to = clockMs(after);
                    if (from && to) {
                        open->start = *from;
                        open->end = *to;
                        open->to = end;
                    }
                } else if (open->start >= 0) {
                    open->to = end;
                }
            }
        } else if (line.startsWith(u"Dialogue:", Qt::CaseInsensitive)) {
            const auto fields = line.mid(9).split(u',');
            if (fields.size() > 2) {
                const auto from = clockMs(fields[1]);
                const auto to = clockMs(fields[2]);
                if (from && to) cues.push_back({*from, *to, start, end});
            }
        }
        start = end;
    }
    if (open && open->start >= 0) cues.push_back(*open);
    return cues;
}

// Without the cues that would be shown while `kMaxSimultaneousCues` others already are (the
// later ones in the file); the text itself when none is.
QString limitSimultaneousCues(const QString& text, const QString& format) {
    const bool blocks = format == u"srt" || format == u"vtt";
    if (!blocks && format != u"ass" && format != u"ssa") return text;
    std::vector<TimedCue> cues = timedCues(text, blocks);
    if (cues.size() <= size_t(kMaxSimultaneousCues)) return text;
    std::vector<size_t> order(cues.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return cues[a].start < cues[b].start; });
    std::priority_queue<qint64, std::vector<qint64>, std::greater<>> shownUntil;
    std::vector<bool> dropped(cues.size());
    bool any = false;
    for (const size_t i : order) {
        while (!shownUntil.empty() && shownUntil.top() <= cues[i].start) shownUntil.pop();
        if (cues[i].end <= cues[i].start) continue;  // never shown
        if (shownUntil.size() >= size_t(kMaxSimultaneousCues)) {
            dropped[i] = any = true;
            continue;
        }
        shownUntil.push(cues[i].end);
    }
    if (!any) return text;
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (size_t i = 0; i < cues.size(); ++i) {
        if (!dropped[i]) continue;
        out += QStringView(text).mid(copied, cues[i].from - copied);
        copied = cues[i].to;
    }
    out += QStringView(text).mid(copied);
    return out;
}

}  // namespace

QString limitRenderCost(const QString& text, const QString& format) {
    // In SRT and WebVTT the lines under one timing line make one cue; elsewhere each line is
    // one cue (an ASS event) or carries no text the renderer lays out.
    const bool cuesSpanLines = format == u"srt" || format == u"vtt";
    QString out;
    bool changed = false;
    qsizetype copied = 0;  // text before this is already in `out` (once something changed)
    qsizetype budget = kMaxCueText;
    const qsizetype n = text.size();
    for (qsizetype start = 0; start < n;) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = n;
        QStringView line = QStringView(text).mid(start, end - start);
        if (line.endsWith(u'\r')) line.chop(1);
        start = end + 1;
        const bool timing = cuesSpanLines && line.contains(u"-->");
        if (!cuesSpanLines || timing) budget = kMaxCueText;
        // Timing lines and cue numbers are read once by the parser, never laid out; keeping
        // the numbers keeps the cues after a cut one findable.
        if (line.isEmpty() || timing || (cuesSpanLines && isCueNumber(line))) continue;
        const std::optional<QString> replacement = limitLine(line, budget);
        if (cuesSpanLines)
            budget =
                std::max<qsizetype>(0, budget - (replacement ? replacement->size() : line.size()));
        if (!replacement) continue;
        if (!changed) {
            out.reserve(n);
            changed = true;
        }
        const qsizetype lineStart = line.data() - text.constData();
        out += QStringView(text).mid(copied, lineStart - copied);
        out += *replacement;
        copied = lineStart + line.size();
    }
    if (!changed) return limitSimultaneousCues(text, format);
    out += QStringView(text).mid(copied);
    return limitSimultaneousCues(out, format);
}

QString detectFormat(const QString& text, const std::optional<QString>& name) {
    const QString head = text.left(4096);
    qsizetype lead = 0;
    while (lead < head.size() && head[lead].isSpace()) ++lead;
    const QStringView trimmed = QStringView(head).mid(lead);

    if (trimmed.startsWith(u"WEBVTT")) return QStringLiteral("vtt");
    if (head.contains(u"[script info]", Qt::CaseInsensitive)) return QStringLiteral("ass");
    if (icutext::contains(QStringLiteral(R"(\d{1,2}:\d{2}:\d{2}[,.]\d{1,3}\s*-->)"), head))
        return QStringLiteral("srt");
    if (trimmed.startsWith(u'{') &&
        icutext::contains(QStringLiteral(R"(^\{\d+\}\{\d*\})"), trimmed.toString()))
        return QStringLiteral("sub");
    if (trimmed.startsWith(u"<sami", Qt::CaseInsensitive)) return QStringLiteral("smi");
    if (name) {
        const qsizetype slash = name->lastIndexOf(u'/');
        const qsizetype dot = name->lastIndexOf(u'.');
        if (dot > slash + 1) {
            const QString ext = name->mid(dot + 1).toLower();
            for (const char* known : {"srt", "ass", "ssa", "vtt", "sub", "smi", "txt"})
                if (ext == QLatin1String(known)) return ext;
        }
    }
    return QStringLiteral("srt");
}

Outcome<Result> transcode(QByteArrayView data, const std::optional<QString>& language,
                          const std::optional<QString>& encodingHint,
                          const std::optional<QString>& nameHint) {
    if (data.isEmpty()) return Failure::empty;
    if (data.size() > kMaxInputBytes) return Failure::tooLarge;

    auto unpacked = unpack(data);
    if (auto* f = std::get_if<Failure>(&unpacked)) return *f;
    const Unpacked& u = std::get<Unpacked>(unpacked);
    if (u.payload.isEmpty()) return Failure::empty;

    QString text = decodeText(u.payload, language, encodingHint);
    text.remove(QChar(0xFEFF));
    text.remove(QChar(0x0000));

    const QString start = text.left(2048).toLower();
    if (start.contains(u"<!doctype html") || start.contains(u"<html")) return Failure::notSubtitle;

    if (looksBinary(text)) return Failure::notSubtitle;

    const auto isBlank = [](const QString& t) {
        return std::all_of(t.begin(), t.end(), [](QChar c) { return c.isSpace(); });
    };
    if (isBlank(text)) return Failure::empty;

    Result result;
    const auto given = normalizedLanguage(language);
    if (!given) {
        result.detectedLanguage = detectScriptLanguage(text);
        if (!result.detectedLanguage) result.detectedLanguage = recognizeLanguage(text);
    }
    // A label we cannot read tells nothing: the guess decides then.
    const auto effective = given ? given : result.detectedLanguage;
    if (primaryLanguage(effective).value_or(QString()) == u"ro") text = fixRomanianLetters(text);

    result.subtitle.format = detectFormat(text, u.memberName ? u.memberName : nameHint);
    result.subtitle.text = limitRenderCost(text, result.subtitle.format);
    // Text made only of what the bounds drop (an unclosed override block running to the end of
    // its line) leaves nothing to show.
    if (isBlank(result.subtitle.text)) return Failure::empty;
    return result;
}

}  // namespace rillow::SubtitleTranscoder
