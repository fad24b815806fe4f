// Transcoding over files made at test time: size limits, gzip and ZIP containers (including
// damaged and hostile ones), encodings, text checks, language guesses and formats.
#include "subtitles/SubtitleTranscoder.h"
#include "tests/subtitles/ArchiveFixtures.h"
#include "tests/subtitles/Printers.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace rillow;
using namespace rillow::SubtitleTranscoder;
using rillow::test::ZipMember;

namespace {

// Tests the subtitle transcoder's pipeline and its separately exposed steps on inputs built at
// test time. The steps covered are size limits, gzip and ZIP unpacking, encoding detection, text
// checks, format detection, language guesses and render-cost limits. run() hands transcode the
// bytes with an optional language, encoding hint and name hint, and gets back either a Result or a
// Failure; ok() and failure() split that variant so each check reads as one expression.
// Legacy-encoded inputs come from encode(), so expected texts stay readable Unicode while the
// bytes under test are real code-page output. Many archives are built valid and then damaged on
// purpose at fixed byte offsets.
std::optional<QString> s(const char* text) {
    return QString::fromUtf8(text);
}
// A short name so optional arguments read as `none` in the case tables.
constexpr std::nullopt_t none = std::nullopt;

// ICU's converters, or iconv for the code pages ICU's data lacks (ISO-8859-16).
QByteArray encode(const QString& text, const char* encoding) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(encoding, &status);
    // U_FILE_ACCESS_ERROR from ucnv_open means ICU's data has no converter of that name, so the
    // iconv branch converts instead.
    if (status == U_FILE_ACCESS_ERROR) {
        const QByteArray utf8 = text.toUtf8();
        const iconv_t cd = iconv_open(encoding, "UTF-8");
        EXPECT_NE(cd, iconv_t(-1)) << encoding;
        // One iconv call must convert everything, so the buffer gets four bytes per UTF-8 byte
        // plus slack. A failure, an unmappable character included, is reported through EXPECT_NE
        // and does not end the test.
        QByteArray out(utf8.size() * 4 + 16, '\0');
        char* in = const_cast<char*>(utf8.constData());
        char* target = out.data();
        size_t inLeft = size_t(utf8.size()), outLeft = size_t(out.size());
        EXPECT_NE(iconv(cd, &in, &inLeft, &target, &outLeft), size_t(-1)) << encoding;
        iconv_close(cd);
        // outLeft is the unused tail; dropping it keeps only the bytes iconv wrote.
        out.truncate(out.size() - qsizetype(outLeft));
        return out;
    }
    // With the STOP callback, a character the code page cannot hold is an error instead of a
    // silent substitute, so no test passes on lossy input.
    ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // text.size() counts UTF-16 units, and four bytes per unit covers UTF-32, the widest target
    // used here.
    QByteArray out(text.size() * 4 + 16, '\0');
    const int32_t n = ucnv_fromUChars(conv, out.data(), int32_t(out.size()),
                                      reinterpret_cast<const UChar*>(text.utf16()),
                                      int32_t(text.size()), &status);
    ucnv_close(conv);
    EXPECT_TRUE(U_SUCCESS(status)) << encoding << " " << u_errorName(status);
    // n is the number of bytes written, so the resize cuts the unused tail.
    out.resize(n);
    return out;
}

// A one-cue SRT in pure ASCII, so it is the same bytes in every ASCII-compatible encoding the
// tests use.
const QString kSrt = QStringLiteral("1\n00:00:01,000 --> 00:00:02,500\nHello there.\n\n");
const QString kAss = QStringLiteral(
    "[Script Info]\nTitle: x\n\n[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi\n");
// Four cues of ordinary Cyrillic sentences, which give encoding scoring and the language
// recogniser real letters to weigh.
const QString kRussian = QString::fromUtf8(
    "1\n00:00:01,000 --> 00:00:03,000\nПривет! Как у тебя дела сегодня?\n\n"
    "2\n00:00:04,000 --> 00:00:06,000\nМы должны уйти отсюда, пока не стало слишком поздно.\n\n"
    "3\n00:00:07,000 --> 00:00:09,000\nЯ не знаю, что сказать. Это очень странная история.\n\n"
    "4\n00:00:10,000 --> 00:00:12,000\nПодожди меня у входа, я скоро вернусь.\n\n");

// Returns the Result, or records a non-fatal failure naming the Failure's number and returns a
// default Result. The caller's later EXPECTs then run and fail on their own.
Result ok(const Outcome<Result>& outcome) {
    if (const Failure* f = std::get_if<Failure>(&outcome)) {
        ADD_FAILURE() << "failed with " << int(*f);
        return {};
    }
    return std::get<Result>(outcome);
}

// nullopt means success, so a table can expect `none` for inputs that should transcode.
std::optional<Failure> failure(const Outcome<Result>& outcome) {
    if (const Failure* f = std::get_if<Failure>(&outcome)) return *f;
    return std::nullopt;
}

// The defaults let most calls pass only the bytes. The order is language, then encoding hint, then
// name hint.
Outcome<Result> run(const QByteArray& data, std::optional<QString> language = none,
                    std::optional<QString> hint = none, std::optional<QString> name = none) {
    return transcode(data, language, hint, name);
}

}  // namespace

// The input limit is inclusive: exactly kMaxInputBytes transcodes, one byte more fails as
// tooLarge, and empty input fails as empty.
TEST(SubtitleTranscoder, SizeLimits) {
    EXPECT_EQ(failure(run(QByteArray())), Failure::empty);
    QByteArray big = kSrt.toUtf8();
    // Padding with 'a' keeps the start a valid SRT cue, so size is the only thing that differs
    // between the two runs.
    big.append(QByteArray(kMaxInputBytes - big.size(), 'a'));
    ASSERT_EQ(big.size(), 25'165'824);
    EXPECT_EQ(ok(run(big)).subtitle.format, QStringLiteral("srt"));
    big.append('a');
    EXPECT_EQ(failure(run(big)), Failure::tooLarge);
}

TEST(SubtitleTranscoder, Gzip) {
    const QByteArray text = kSrt.toUtf8();
    test::GzipOptions all;
    all.name = QByteArray("movie.srt");
    // The extra field holds a zero byte, so a reader that treated it as a terminated string would
    // lose its place in the header.
    all.extra = QByteArray("ab\x01\x00xyz", 7);
    all.comment = QByteArray("made for a test");
    all.headerCrc = true;
    // A member must decode the same with no optional header fields as with all of them: name,
    // extra, comment and header CRC.
    for (const test::GzipOptions& o : {test::GzipOptions{}, all}) {
        const Result r = ok(run(test::gzip(text, o)));
        EXPECT_EQ(r.subtitle.text, kSrt);
        EXPECT_EQ(r.subtitle.format, QStringLiteral("srt"));
    }

    test::GzipOptions method;
    // 8 is the only compression method gzip defines (DEFLATE), so 7 must be refused.
    method.method = 7;
    QByteArray truncated = test::gzip(text);
    truncated.chop(12);  // the stream loses its end
    QByteArray badExtra = test::gzip(text, all);
    badExtra[10] = char(0xFF);  // FEXTRA length far beyond the data
    badExtra[11] = char(0xFF);
    test::GzipOptions unterminated;
    unterminated.name = QByteArray(40, 'n');
    // The payload is empty, so the member stays short. After truncation to the 10-byte fixed
    // header plus 30 of the 40 name bytes, no terminating zero remains.
    QByteArray noZero = test::gzip(QByteArray(), unterminated);
    noZero.truncate(10 + 30);  // the name never ends
    QByteArray shortHeader(
        "\x1f\x8b\x08\x00\0\0\0\0\0\x03"
        "\x03\x00"
        "\0\0\0\0\0\0\0",
        19);
    shortHeader[3] = 0x02;  // FHCRC: the header takes 12 of the 19 bytes, leaving fewer than 9
    QByteArray badCrc = test::gzip(text);
    // The gzip trailer is CRC-32 then length, four bytes each, so size - 8 is the CRC's first byte
    // and size - 4 the length's.
    badCrc[badCrc.size() - 8] = char(badCrc[badCrc.size() - 8] ^ 0x01);
    QByteArray badLength = test::gzip(text);
    badLength[badLength.size() - 4] = char(badLength[badLength.size() - 4] + 1);
    // The "after the member" cases check that every later member is verified as well and that
    // trailing bytes are not ignored.
    const std::pair<const char*, QByteArray> broken[] = {
        {"CRC-32 of another text", badCrc},
        {"length of another text", badLength},
        {"garbage after the member", test::gzip(text) + "junk"},
        {"a damaged second member", test::gzip(text) + badCrc},
        {"method byte", test::gzip(text, method)},
        {"truncated stream", truncated},
        {"extra past the end", badExtra},
        {"unterminated name", noZero},
        {"header leaves too little", shortHeader},
        {"garbage stream",
         QByteArray("\x1f\x8b\x08\x00\0\0\0\0\0\x03\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 20)},
    };
    // Every malformed gzip maps to corruptArchive, not to a text-level failure.
    for (const auto& [what, data] : broken) {
        SCOPED_TRACE(what);
        EXPECT_EQ(failure(run(data)), Failure::corruptArchive);
    }
}

// Containers may nest and mix. Consecutive gzip members join into one text, and a ZIP member's
// name picks the member and, without ".gz", supplies the format hint.
TEST(SubtitleTranscoder, ContainersInsideContainers) {
    const QByteArray text = kSrt.toUtf8();
    const QByteArray ass = kAss.toUtf8();
    // Wraps data in `layers` nested gzip members; with 0 layers the data comes back unchanged.
    auto gzipTimes = [](QByteArray data, int layers) {
        for (int i = 0; i < layers; ++i) data = test::gzip(data);
        return data;
    };
    // The first 20 characters, so each of the two members holds part of one cue and only their
    // joined text is a valid SRT.
    const QByteArray half = kSrt.left(20).toUtf8();
    struct Case {
        const char* what;
        QByteArray data;
        std::optional<QString> name;  // name hint
        std::optional<Failure> failure;
        const char* format;
    };
    // kMaxContainerDepth gzip layers pass and one more fails as corruptArchive, so each gzip layer
    // counts as one level.
    const Case cases[] = {
        {"gzip of a gzip", gzipTimes(text, 2), none, none, "srt"},
        {"gzip members one after another", test::gzip(half) + test::gzip(text.mid(half.size())),
         none, none, "srt"},
        {"as deep as allowed", gzipTimes(text, kMaxContainerDepth), none, none, "srt"},
        {"deeper than allowed", gzipTimes(text, kMaxContainerDepth + 1), none,
         Failure::corruptArchive, nullptr},
        {"ZIP member *.srt.gz", test::zip({{"Movie/movie.srt.gz", test::gzip(text)}}), none, none,
         "srt"},
        // The member's own name, without ".gz", tells the format of unrecognised text.
        {"ZIP member *.txt.gz", test::zip({{"notes.txt.gz", test::gzip("Just words")}}), s("x.srt"),
         none, "txt"},
        {"*.srt.gz before *.ass", test::zip({{"a.ass", ass}, {"b.srt.gz", test::gzip(text)}}), none,
         none, "srt"},
        {"ZIP in a gzip", test::gzip(test::zip({{"a.srt", text}})), none, none, "srt"},
        {"a ZIP member that is a gzip of a gzip", test::zip({{"a.srt.gz", gzipTimes(text, 2)}}),
         none, none, "srt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = run(c.data, none, none, c.name);
        EXPECT_EQ(failure(outcome), c.failure);
        // A failing case has a null format and must not reach the format check.
        if (c.failure) continue;
        const Result r = ok(outcome);
        EXPECT_EQ(r.subtitle.format, QString::fromLatin1(c.format));
        // Only SRT results are compared with kSrt, since the txt case holds other words.
        if (r.subtitle.format == u"srt") {
            EXPECT_EQ(r.subtitle.text, kSrt);
        }
    }
}

// Decompressed size has its own cap, kMaxInflatedBytes. A small gzip or ZIP whose content expands
// past it fails as tooLarge.
TEST(SubtitleTranscoder, InflatedOutputIsCapped) {
    // 30 MiB of blanks compress to a few tens of kilobytes.
    const QByteArray bomb(30 * 1024 * 1024, ' ');
    const QByteArray gz = test::gzip(bomb);
    // The compressed input is far below kMaxInputBytes, so tooLarge can come only from the
    // inflated size.
    ASSERT_LT(gz.size(), 1024 * 1024);
    EXPECT_EQ(failure(run(gz)), Failure::tooLarge);
    EXPECT_EQ(failure(run(test::zip({{"bomb.srt", bomb}}))), Failure::tooLarge);
    // Exactly the cap is still accepted.
    QByteArray atCap = kSrt.toUtf8();
    atCap.append(QByteArray(kMaxInflatedBytes - atCap.size(), 'x'));
    // inflateRaw returns a variant. std::get throws if it holds a failure instead of bytes, and
    // the exception fails the test.
    EXPECT_EQ(std::get<QByteArray>(inflateRaw(test::deflateRaw(atCap))).size(), kMaxInflatedBytes);
}

TEST(SubtitleTranscoder, ZipMemberChoice) {
    const QByteArray srt = kSrt.toUtf8();
    // Only unusable members.
    EXPECT_EQ(failure(run(test::zip(
                  {{"__MACOSX/._movie.srt", srt}, {"movie.nfo", "info"}, {"Subs/", ""}}))),
              Failure::archiveWithoutSubtitle);

    // ".srt" beats ".ass"; its format comes from its content (here ASS), name hint "b.srt".
    Result r = ok(run(test::zip({{"a.ass", kAss.toUtf8()}, {"Subs/b.srt", kAss.toUtf8()}}), none,
                      none, s("ignored.txt")));
    EXPECT_EQ(r.subtitle.format, QStringLiteral("ass"));
    r = ok(run(test::zip({{"a.ass", kAss.toUtf8()}, {"b.srt", QByteArrayLiteral("{1}Hi")}}), none,
               none, s("ignored.txt")));
    EXPECT_EQ(r.subtitle.format, QStringLiteral("srt"));  // by the member's name, not the hint
    EXPECT_EQ(r.subtitle.text, QStringLiteral("{1}Hi"));

    // Two ".srt": the larger compressed size wins, wherever it is.
    const QByteArray longer =
        (kSrt + QStringLiteral("2\n00:00:03,000 --> 00:00:04,000\nMore.\n")).toUtf8();
    // The third field is the ZIP method, and 0 stores the bytes as they are. Compressed size then
    // equals real size, so long.srt is larger; it comes second, which shows that position does not
    // decide.
    r = ok(run(test::zip({{"short.srt", srt, 0}, {"long.srt", longer, 0}})));
    EXPECT_EQ(r.subtitle.text.toUtf8(), longer);

    // An encrypted ".srt" is never taken.
    ZipMember locked{"locked.srt", longer, 0};
    locked.encrypted = true;
    // With the encrypted .srt skipped, an unencrypted .txt member is still taken as the subtitle.
    r = ok(run(test::zip({locked, {"plain.txt", srt, 0}})));
    EXPECT_EQ(r.subtitle.text, kSrt);
    // An archive whose only candidate is encrypted counts as having no subtitle, not as damaged.
    EXPECT_EQ(failure(run(test::zip({locked}))), Failure::archiveWithoutSubtitle);

    // A gzip-compressed member is inflated twice.
    r = ok(run(test::zip({{"movie.srt", test::gzip(srt)}})));
    EXPECT_EQ(r.subtitle.text, kSrt);
    // The first 30 bytes of a gzip lose its end, so the inner inflate fails and the whole run is
    // corruptArchive.
    ZipMember brokenInner{"movie.srt", test::gzip(srt).left(30), 0};
    EXPECT_EQ(failure(run(test::zip({brokenInner}))), Failure::corruptArchive);
}

// Checks unpack against a ZIP written by Python's zipfile, not only by the test's own writer. If
// python3 cannot start, waitForFinished returns false and the first assertion fails.
TEST(SubtitleTranscoder, ZipFromAnIndependentWriter) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("subs.zip"));
    QProcess python;
    // The script puts decoys beside the real subtitle: a resource-fork file larger than it, an
    // .nfo and an .ass. The archive comment means the end record is not the last bytes of the
    // file.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                 "z.writestr('__MACOSX/._a.srt', 'x' * 500)\n"
                                 "z.writestr('Movie/readme.nfo', 'hello')\n"
                                 "z.writestr('Movie/movie.en.ass', '[Script Info]\\n')\n"
                                 "z.writestr('Movie/movie.en.srt', sys.argv[2])\n"
                                 "z.comment = b'made by python'\n"
                                 "z.close()\n"),
                  path, kSrt});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto unpacked = unpack(file.readAll());
    ASSERT_TRUE(std::holds_alternative<Unpacked>(unpacked));
    // memberName is the base name, without the Movie/ folder.
    EXPECT_EQ(std::get<Unpacked>(unpacked).memberName, s("movie.en.srt"));
    EXPECT_EQ(std::get<Unpacked>(unpacked).payload, kSrt.toUtf8());
}

// Each structural inconsistency in a ZIP makes unpack return corruptArchive.
TEST(SubtitleTranscoder, DamagedZip) {
    const QByteArray srt = kSrt.toUtf8();
    const QByteArray good = test::zip({{"a.srt", srt}});

    QByteArray noEnd = good;
    // Overwriting the end-of-central-directory signature leaves no end record to find.
    noEnd.replace(QByteArray("PK\x05\x06", 4), QByteArray("PK\x00\x00", 4));
    QByteArray cdOutside = good;
    cdOutside[cdOutside.size() - 6] = char(0xF0);  // central directory offset far past the end
    QByteArray badCentral = good;
    // Offset 2 of the central header lies inside its four-byte signature.
    badCentral[test::centralDirectoryOffset(good) + 2] = 'X';
    QByteArray hugeName = good;  // central name length beyond the data
    // Offset 28 of a central header is the low byte of the file-name length.
    hugeName[test::centralDirectoryOffset(good) + 28] = char(0xFF);
    QByteArray dataPastEnd = good;  // compressed size beyond the data
    // Offset 23 is the high byte of the central compressed size, and local offset 21 the high byte
    // of the local one. Both headers then agree on a size beyond the data, so no header mismatch
    // is what fails.
    dataPastEnd[test::centralDirectoryOffset(good) + 23] = char(0x7F);
    dataPastEnd[18 + 3] = char(0x7F);
    ZipMember renamed{"a.srt", srt};
    // The local header's name differs from the central directory's name for the same member.
    renamed.localName = QByteArray("b.srt");
    ZipMember pointsAtCentral{"a.srt", srt};
    pointsAtCentral.localOffset = 5000;
    QByteArray methodMismatch = good;
    methodMismatch[8] = 0;  // local header says stored, central says deflate
    // A download damaged in transit: the bytes still read, but not as the ones stored.
    QByteArray flipped = test::zip({{"a.srt", srt, 0}});
    flipped[30 + 5 + 3] = 'X';
    ZipMember wrongCrc{"a.srt", srt};
    // A CRC-32 that does not match the stored bytes, so only the checksum check can fail.
    wrongCrc.crc = 0x12345678;
    QByteArray wrongSize = good;
    // Offset 24 is the low byte of the uncompressed size. The text is under 255 bytes, so size + 1
    // still fits in that byte.
    wrongSize[test::centralDirectoryOffset(good) + 24] = char(srt.size() + 1);
    // Two central entries sharing one local header (the overlapping-member bomb).
    ZipMember first{"a.srt", srt, 0};
    ZipMember alias{"a.srt", srt, 0};
    // localOffset 0 points the second central entry at the first member's local header.
    alias.localOffset = 0;
    const std::pair<const char*, QByteArray> cases[] = {
        {"no end record", noEnd},
        {"central directory outside", cdOutside},
        {"bad central signature", badCentral},
        {"central name past the end", hugeName},
        {"member data past the end", dataPastEnd},
        {"local name disagrees", test::zip({renamed})},
        {"local header missing", test::zip({pointsAtCentral})},
        {"local method disagrees", methodMismatch},
        {"overlapping members", test::zip({first, alias})},
        {"stored bytes changed", flipped},
        {"CRC-32 of another text", test::zip({wrongCrc})},
        {"size of another text", wrongSize},
        {"gzip member with a bad CRC-32",
         test::zip({{"a.srt.gz", test::gzip(srt).chopped(8) + QByteArray(8, '\1')}})},
    };
    for (const auto& [what, data] : cases) {
        SCOPED_TRACE(what);
        // unpack is called directly, so the failure comes from reading the archive, not from the
        // text checks.
        const auto result = unpack(data);
        ASSERT_TRUE(std::holds_alternative<Failure>(result));
        EXPECT_EQ(std::get<Failure>(result), Failure::corruptArchive);
    }
    // Deflate data that is not DEFLATE.
    QByteArray deflated = test::zip({{"a.srt", srt, 8}});
    // A 30-byte local header plus the 5-byte name a.srt, so member data starts at 35; the
    // stored-bytes case above changes byte 38 inside the text.
    const qsizetype dataAt = 30 + 5;
    for (int i = 0; i < 6; ++i) deflated[dataAt + i] = char(0xFF);
    EXPECT_EQ(failure(run(deflated)), Failure::corruptArchive);
}

TEST(SubtitleTranscoder, UnicodeEncodings) {
    // Accented letters and a non-Latin-1 check mark, so byte order and width decide the result.
    const QString text = QString::fromUtf8("1\n00:00:01,000 --> 00:00:02,000\nÇa va? Ünïcödé ✓\n");
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Encoded without a mark; the marked cases add their own.
    const QByteArray utf16le = encode(text, "UTF-16LE");
    const QByteArray utf16be = encode(text, "UTF-16BE");
    const Case cases[] = {
        {"UTF-8 mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"UTF-8", text.toUtf8()},
        {"UTF-16LE mark", QByteArray("\xFF\xFE") + utf16le},
        {"UTF-16BE mark", QByteArray("\xFE\xFF") + utf16be},
        {"UTF-16LE without mark", utf16le},
        {"UTF-16BE without mark", utf16be},
        {"UTF-32LE mark", QByteArray("\xFF\xFE\x00\x00", 4) + encode(text, "UTF-32LE")},
        {"UTF-32BE mark", QByteArray("\x00\x00\xFE\xFF", 4) + encode(text, "UTF-32BE")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = ok(run(c.bytes, s("fr")));
        EXPECT_EQ(r.subtitle.text, text);
        EXPECT_FALSE(r.subtitle.text.contains(QChar(0xFEFF)));
    }
    // Zero bytes and stray marks inside the text are removed.
    EXPECT_EQ(ok(run(QByteArray("Hi\0 there\xEF\xBB\xBF!", 13))).subtitle.text,
              QStringLiteral("Hi there!"));
}

// Legacy single- and double-byte code pages are found from the bytes, helped by a stated language
// or an encoding hint when given.
TEST(SubtitleTranscoder, LegacyEncodings) {
    const QByteArray cp1251 = encode(kRussian, "windows-1251");
    // With the language: windows-1251 is first in its list.
    Result r = ok(run(cp1251, s("ru")));
    EXPECT_EQ(r.subtitle.text, kRussian);
    // A language passed by the caller is not guessed again, so detectedLanguage stays empty.
    EXPECT_EQ(r.detectedLanguage, none);
    // Without it: every default encoding is scored and the recogniser names the language.
    r = ok(run(cp1251));
    EXPECT_EQ(r.subtitle.text, kRussian);
    EXPECT_EQ(r.detectedLanguage, s("ru"));
    // KOI8-R without a language is told apart from windows-1251.
    EXPECT_EQ(ok(run(encode(kRussian, "KOI8-R"))).subtitle.text, kRussian);

    // Czech in windows-1250 with only the addon's hint.
    const QString czech = QString::fromUtf8(
        "1\n00:00:01,000 --> 00:00:03,000\nPříliš žluťoučký kůň úpěl ďábelské ódy.\n\n"
        "2\n00:00:04,000 --> 00:00:06,000\nNevím, co ti mám říct, je to velmi zvláštní příběh.\n");
    // The hint comes with spaces and another spelling and still names the code page.
    EXPECT_EQ(ok(run(encode(czech, "windows-1250"), none, s(" CP1250 "))).subtitle.text, czech);
    EXPECT_EQ(ok(run(encode(czech, "windows-1250"), s("cs"))).subtitle.text, czech);

    // Greek, Hebrew and Japanese with their languages.
    const QString greek =
        QString::fromUtf8("Καλημέρα, τι κάνεις σήμερα; Πάμε να φύγουμε από εδώ.\n");
    EXPECT_EQ(ok(run(encode(greek, "windows-1253"), s("el"))).subtitle.text, greek);
    const QString hebrew = QString::fromUtf8("שלום, מה שלומך היום? אנחנו צריכים ללכת מכאן.\n");
    EXPECT_EQ(ok(run(encode(hebrew, "windows-1255"), s("he"))).subtitle.text, hebrew);
    const QString japanese =
        QString::fromUtf8("こんにちは、今日はどうですか？ここから出なければならない。\n");
    EXPECT_EQ(ok(run(encode(japanese, "Shift_JIS"), s("ja"))).subtitle.text, japanese);
    EXPECT_EQ(ok(run(encode(japanese, "EUC-JP"), s("ja"))).subtitle.text, japanese);
}

// Two cues of natural text in each language, so that its letters carry the decision.
QString cues(const char* first, const char* second) {
    return QStringLiteral(
               "1\n00:00:01,000 --> 00:00:03,000\n%1\n\n2\n00:00:04,000 --> "
               "00:00:06,000\n%2\n")
        .arg(QString::fromUtf8(first), QString::fromUtf8(second));
}

// Central and Eastern European, Turkish, Ukrainian and Greek texts, each in the code pages its
// language uses. Languages and hints come in several spellings, such as lit, Latvian, CP1257 and
// cp1257.
TEST(SubtitleTranscoder, LegacyEncodingsByLanguageAndHint) {
    const QString lithuanian =
        cues("Labas rytas! Ar žinai, kur yra mūsų šuo? Jis išėjo į mišką ir dar negrįžo.",
             "Ačiū, kad padėjai. Mes neturime pinigų, bet rytoj važiuosime prie ežero.");
    const QString latvian =
        cues("Labdien! Vai tu zini, kur ir mūsu suns? Viņš aizgāja uz mežu un vēl nav atgriezies.",
             "Paldies, ka palīdzēji. Ļoti labi, ķēniņ, ģimene gaida pie ezera.");
    const QString estonian =
        cues("Tere hommikust! Kas sa tead, kus meie koer on? Ta läks metsa ja pole veel tagasi.",
             "Aitäh, et aitasid. Homme sõidame järve äärde, šokolaadi ja žürii pärast.");
    const QString polish =
        cues("Dzień dobry! Czy wiesz, gdzie jest nasz pies? Poszedł do lasu i jeszcze nie wrócił.",
             "Dziękuję, że pomogłeś. Jutro pojedziemy nad jezioro. Zażółć gęślą jaźń.");
    const QString slovak =
        cues("Dobrý deň! Vieš, kde je náš pes? Išiel do lesa a ešte sa nevrátil domov.",
             "Ďakujem, že si pomohol. Zajtra pôjdeme k jazeru. Ľúbim ťa, mäkký vŕba.");
    const QString hungarian =
        cues("Jó napot! Tudod, hol van a kutyánk? Elment az erdőbe, és még nem jött vissza.",
             "Köszönöm, hogy segítettél. Holnap elmegyünk a tóhoz. Árvíztűrő tükörfúrógép.");
    const QString croatian =
        cues("Dobar dan! Znaš li gdje je naš pas? Otišao je u šumu i još se nije vratio.",
             "Hvala što si mi pomogao. Sutra idemo na jezero. Čađa, ćevapčići, đak i žaba.");
    // windows-1250 has only the cedilla forms; the transcoder turns them into comma-below.
    const QString romanianCedilla =
        cues("Bună ziua! Ştii unde este câinele nostru? A plecat în pădure şi încă nu s-a întors.",
             "„Mulţumesc” că m-ai ajutat. Mâine mergem la lac, ţine minte.");
    // ISO-8859-16 puts „ and ” where windows-1250 has Ą and µ (ICU lacks it; iconv has it).
    const QString romanian =
        cues("Bună ziua! Știi unde este câinele nostru? A plecat în pădure și încă nu s-a întors.",
             "„Mulțumesc” că m-ai ajutat. Mâine mergem la lac, ține minte.");
    const QString turkish =
        cues("Günaydın! Köpeğimizin nerede olduğunu biliyor musun? Ormana gitti, dönmedi.",
             "Yardım ettiğin için teşekkürler. Yarın göle gideceğiz. Şimdi İstanbul'a.");
    const QString ukrainian =
        cues("Доброго ранку! Чи знаєш ти, де наш пес? Він пішов у ліс і ще не повернувся.",
             "Дякую, що допоміг. Завтра поїдемо до озера, її ґанок чекає.");
    const QString greek = cues("Καλημέρα! Ξέρεις πού είναι ο σκύλος μας; Έφυγε για το δάσος.",
                               "Ά, ευχαριστώ που βοήθησες. Αύριο θα πάμε στη λίμνη.");
    struct Case {
        const char* language;
        const char* hint;
        const char* encoding;
        QString text;
        QString expected;  // when the transcoder mends the text (Romanian letters)
    };
    const Case cases[] = {
        // The addon states both: the stated encoding decodes cleanly and wins.
        {"lt", "windows-1257", "windows-1257", lithuanian, {}},
        {"lt", "CP1257", "windows-1257", lithuanian, {}},
        {"lv", "cp1257", "windows-1257", latvian, {}},
        // The language alone: its letters decide among the code pages that read cleanly.
        {"lt", nullptr, "windows-1257", lithuanian, {}},
        {"lit", nullptr, "ISO-8859-13", lithuanian, {}},
        {"lv", nullptr, "windows-1257", latvian, {}},
        {"Latvian", nullptr, "ISO-8859-13", latvian, {}},
        {"et", nullptr, "windows-1257", estonian, {}},
        {"pl", nullptr, "windows-1250", polish, {}},
        {"pl", nullptr, "ISO-8859-2", polish, {}},
        {"sk", nullptr, "windows-1250", slovak, {}},
        {"sk", nullptr, "ISO-8859-2", slovak, {}},
        {"hu", nullptr, "windows-1250", hungarian, {}},
        {"hu", nullptr, "ISO-8859-2", hungarian, {}},
        {"hr", nullptr, "windows-1250", croatian, {}},
        {"hr", nullptr, "ISO-8859-2", croatian, {}},
        {"ro", nullptr, "windows-1250", romanianCedilla, romanian},
        {"ro", nullptr, "ISO-8859-16", romanian, {}},
        {"tr", nullptr, "windows-1254", turkish, {}},
        {"tr", nullptr, "ISO-8859-9", turkish, {}},
        {"uk", nullptr, "windows-1251", ukrainian, {}},
        {"uk", nullptr, "KOI8-U", ukrainian, {}},
        {"el", nullptr, "windows-1253", greek, {}},
        {"el", nullptr, "ISO-8859-7", greek, {}},
        // The stated encoding alone, without a language.
        {nullptr, "windows-1257", "windows-1257", lithuanian, {}},
        {nullptr, "ISO-8859-2", "ISO-8859-2", polish, {}},
        {nullptr, "windows-1254", "windows-1254", turkish, {}},
        // A wrong statement loses to the language's letters.
        {"lt", "windows-1252", "windows-1257", lithuanian, {}},
        {"pl", "ISO-8859-2", "windows-1250", polish, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.hint ? c.hint : "-") +
                     " " + c.encoding);
        const Result r = ok(run(encode(c.text, c.encoding), c.language ? s(c.language) : none,
                                c.hint ? s(c.hint) : none));
        // Romanian read from windows-1250 returns comma-below letters, so expected differs from
        // the encoded text only in that case.
        EXPECT_EQ(r.subtitle.text, c.expected.isEmpty() ? c.text : c.expected);
    }
}

// Korean, Chinese and Japanese without a language: the code page is found from the bytes, and the
// script names the language.
TEST(SubtitleTranscoder, EastAsianWithoutLanguage) {
    const QString korean =
        cues("안녕하세요, 오늘 어떻게 지내세요? 우리는 여기서 나가야 해요. 너무 늦기 전에 가자.",
             "나도 잘 모르겠어. 정말 이상한 이야기야. 내일 다시 만나서 이야기하자, 알았지?");
    // "똠" and "햏" exist only in Unified Hangul Code, not in EUC-KR.
    const QString uhc = korean + cues("똠방각하가 왔어요. 햏햏, 정말 재미있네요.",
                                      "그래서 우리는 집으로 돌아갔습니다.");
    const QString traditional = cues("你好，今天過得怎麼樣？我們必須離開這裡，在太晚之前。",
                                     "我不知道該說什麼。這是一個非常奇怪的故事，明天見。");
    const QString simplified = cues("你好，今天过得怎么样？我们必须离开这里，在太晚之前。",
                                    "我不知道该说什么。这是一个非常奇怪的故事，明天见。");
    const QString japanese = cues("こんにちは、今日はどうですか？ここから出なければならない。",
                                  "何を言えばいいのかわからない。とても不思議な話だね。");
    struct Case {
        const char* encoding;
        QString text;
        const char* language;  // the guess
    };
    const Case cases[] = {
        {"EUC-KR", korean, "ko"},    {"windows-949", korean, "ko"}, {"windows-949", uhc, "ko"},
        {"Big5", traditional, "zh"}, {"GB18030", simplified, "zh"}, {"Shift_JIS", japanese, "ja"},
        {"EUC-JP", japanese, "ja"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        const Result r = ok(run(encode(c.text, c.encoding)));
        EXPECT_EQ(r.subtitle.text, c.text);
        // Every case must also report the guessed language, since none was given.
        EXPECT_EQ(r.detectedLanguage, s(c.language));
    }
}

TEST(SubtitleTranscoder, TextChecks) {
    EXPECT_EQ(failure(run("<!DOCTYPE html><html><body>Not found</body></html>")),
              Failure::notSubtitle);
    // HTML after a run of spaces, or in upper case, is still caught.
    EXPECT_EQ(failure(run((QString(100, u' ') + QStringLiteral("<HTML>")).toUtf8())),
              Failure::notSubtitle);
    // Past the first 2048 characters an HTML tag is just text.
    EXPECT_FALSE(failure(run((kSrt + QString(2100, u'x') + QStringLiteral("<html>")).toUtf8())));
    EXPECT_EQ(failure(run("\n\n \r\n\t\n")), Failure::empty);
    // Zero bytes are removed before the empty check, so twenty of them leave nothing.
    EXPECT_EQ(failure(run(QByteArray(20, '\0'))), Failure::empty);
    // Only an override block past the render bounds, left open to the end of its line.
    EXPECT_EQ(failure(run(QByteArray("{\\t(").repeated(kMaxOverrideDepth + 1))), Failure::empty);
}

// Guesses are made only when the caller gives no usable language. detectScriptLanguage works from
// scripts alone, and recognizeLanguage returns none for digits alone.
TEST(SubtitleTranscoder, LanguageGuesses) {
    const QString hangul = QString::fromUtf8(
        "1\n00:00:01,000 --> 00:00:02,000\n안녕하세요, 오늘 어떻게 지내세요? 여기서 나가야 "
        "해요.\n");
    EXPECT_EQ(ok(run(hangul.toUtf8())).detectedLanguage, s("ko"));
    // A usable en suppresses the guess although the text is Korean.
    EXPECT_EQ(ok(run(hangul.toUtf8(), s("en"))).detectedLanguage, none);
    // An unreadable label counts as none.
    EXPECT_EQ(ok(run(hangul.toUtf8(), s("n/a"))).detectedLanguage, s("ko"));
    // Kana beside kanji gives ja, Han characters alone give zh, and plain Latin gives none from
    // the script check.
    EXPECT_EQ(detectScriptLanguage(QString::fromUtf8("これはテストです。漢字も少し。")), s("ja"));
    EXPECT_EQ(detectScriptLanguage(QString::fromUtf8("我们必须离开这里，太晚了。")), s("zh"));
    EXPECT_EQ(detectScriptLanguage(QStringLiteral("Plain English text.")), none);
    EXPECT_EQ(detectScriptLanguage(QString()), none);

    const QString english = QStringLiteral(
        "1\n00:00:01,000 --> 00:00:03,000\nWe have to leave this place before it is too late.\n\n"
        "2\n00:00:04,000 --> 00:00:06,000\nI don't know what to tell you, it is a strange "
        "story.\n\n"
        "3\n00:00:07,000 --> 00:00:09,000\nWait for me at the door, I will be back very soon.\n");
    // English has no telling script, so here it is the recogniser that names the language.
    EXPECT_EQ(ok(run(english.toUtf8())).detectedLanguage, s("en"));
    EXPECT_EQ(recognizeLanguage(QStringLiteral("1\n2\n")), none);
}

// Romanian s and t with cedilla, precomposed or as a base letter plus U+0327, become comma-below
// letters. This happens under ro or mol, or when ă marks an unlabelled text as Romanian, while
// Turkish keeps its cedillas.
TEST(SubtitleTranscoder, RomanianLetters) {
    const QString legacy =
        QString::fromUtf8("Aşa aţi spus. ŞI ŢARA. s\u0327i t\u0327ara S\u0327T\u0327");
    const QString fixed = QString::fromUtf8("Așa ați spus. ȘI ȚARA. și țara ȘȚ");
    EXPECT_EQ(fixRomanianLetters(legacy), fixed);
    EXPECT_EQ(ok(run(legacy.toUtf8(), s("ro"))).subtitle.text, fixed);
    EXPECT_EQ(ok(run(legacy.toUtf8(), s("mol"))).subtitle.text, fixed);
    // Without a language, ă marks the text as Romanian.
    const QString noLanguage = QString::fromUtf8("Băiatul a spus aşa.");
    const Result r = ok(run(noLanguage.toUtf8()));
    EXPECT_EQ(r.detectedLanguage, s("ro"));
    EXPECT_EQ(r.subtitle.text, QString::fromUtf8("Băiatul a spus așa."));
    EXPECT_EQ(detectScriptLanguage(QString::fromUtf8("Baia\u0306t")), s("ro"));  // decomposed ă
    // Turkish keeps its ş.
    EXPECT_EQ(ok(run(QString::fromUtf8("Işık aşk").toUtf8(), s("tr"))).subtitle.text,
              QString::fromUtf8("Işık aşk"));
}

// Builds "{", depth copies of tag, "\b1", depth closing parentheses and "}"; for example tag "\t("
// and depth 2 give "{\t(\t(\b1))}".
QString nested(const QString& tag, int depth) {
    return QStringLiteral("{") + tag.repeated(depth) + QStringLiteral("\\b1") +
           QString(depth, u')') + QStringLiteral("}");
}

// A complete ASS script whose second Dialogue line carries the given text, for running the limits
// through transcode.
QString dialogue(const QString& text) {
    return kAss + QStringLiteral("Dialogue: 0,0:00:02.00,0:00:04.00,Default,,0,0,0,,") + text +
           QStringLiteral("\n");
}

// limitRenderCost bounds override nesting by kMaxOverrideDepth, one block's length by
// kMaxOverrideBlock and a cue's text by kMaxCueText. A block past a bound goes whole, and the rest
// of the line stays.
TEST(SubtitleTranscoder, RenderCostIsBounded) {
    const QString t = QStringLiteral("\\t(");
    const QString real = QStringLiteral(
        "{\\an8\\pos(320,40)\\t(0,500,\\fs50\\clip(0,0,320,80))\\1c&H00FFFF&}Sign{comment}");
    // "{", the tags and "}" count.
    const QString wideBlock = QStringLiteral("{\\fnX") + QString(kMaxOverrideBlock - 6, u'x');
    const QString longLine = QString(kMaxCueText + 500, u'a');
    // A kept block or a surrogate pair straddling the cut goes whole.
    const QString straddle =
        QString(kMaxCueText - 3, u'a') + QStringLiteral("{\\b1}") + QString(600, u'b');
    // The first emoji's surrogate pair would take units kMaxCueText - 1 and kMaxCueText. The cut
    // therefore stays before it, giving kMaxCueText - 1 units.
    const QString pair = QString(kMaxCueText - 1, u'a') + QString::fromUtf8("😀😀");
    struct Case {
        const char* what;
        QString text;
        const char* format;
        QString expected;
    };
    // At each bound the text is kept as is; one past it, the block is removed with its braces,
    // never trimmed.
    const Case cases[] = {
        {"50,000 nested \\t(", nested(t, 50000) + QStringLiteral("Hello"), "ass",
         QStringLiteral("Hello")},
        {"nesting at the bound", nested(t, kMaxOverrideDepth) + QStringLiteral("Hi"), "ass",
         nested(t, kMaxOverrideDepth) + QStringLiteral("Hi")},
        {"nesting past the bound", QStringLiteral("A") + nested(t, kMaxOverrideDepth + 1) + "B",
         "ass", QStringLiteral("AB")},
        {"an unclosed block runs to the end of the line",
         QStringLiteral("Hi") + nested(t, 20).chopped(1), "ass", QStringLiteral("Hi")},
        {"a real typesetting line", real, "ass", real},
        {"a block at the length bound", wideBlock + QStringLiteral("}ok"), "ass",
         wideBlock + QStringLiteral("}ok")},
        {"a block past the length bound", wideBlock + QStringLiteral("x}ok"), "ass",
         QStringLiteral("ok")},
        {"braces without tags are text", QStringLiteral("{") + QString(5000, u'(') + "}", "srt",
         QStringLiteral("{") + QString(5000, u'(') + "}"},
        {"an endless line", longLine, "ass", longLine.left(kMaxCueText)},
        {"a block across the cut", straddle, "ass", straddle.left(kMaxCueText - 3)},
        {"a surrogate pair across the cut", pair, "ass", pair.left(kMaxCueText - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString got = limitRenderCost(c.text, QString::fromLatin1(c.format));
        // Sizes and ends, not the whole texts, when they differ: they run to thousands.
        EXPECT_TRUE(got == c.expected)
            << got.size() << " units, ending \"" << got.right(20).toStdString() << "\"; expected "
            << c.expected.size() << ", ending \"" << c.expected.right(20).toStdString() << '"';
    }

    // Through transcode: the pathological event is defused, the file stays ASS.
    const Result r = ok(run(dialogue(nested(t, 50000) + QStringLiteral("Hello")).toUtf8()));
    EXPECT_EQ(r.subtitle.format, QStringLiteral("ass"));
    EXPECT_EQ(r.subtitle.text, dialogue(QStringLiteral("Hello")));

    // In SRT one cue is every line under its timing line: past the bound its lines go blank,
    // the next cue (number, timing and text) is untouched.
    QString cue = QStringLiteral("1\r\n00:00:01,000 --> 00:00:02,000\r\n");
    for (int i = 0; i < 2000; ++i) cue += QStringLiteral("word word\r\n");
    const QString next = QStringLiteral("\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nNext cue\r\n");
    const QString limited = ok(run((cue + next).toUtf8())).subtitle.text;
    // The cue after the long one keeps its number, timing and text exactly.
    EXPECT_TRUE(limited.endsWith(next));
    EXPECT_EQ(limited.count(QStringLiteral("word")), 2 * (kMaxCueText / 9));  // "word word\r"
}

// Cues shown at once past the bound are dropped, the later ones in the file; the rest, and any
// text within the bound, stay as they were.
TEST(SubtitleTranscoder, SimultaneousCuesAreBounded) {
    // The most cues that may show at one moment; the cases sit at it, one past it, and 100 past
    // it.
    const int n = kMaxSimultaneousCues;
    // `count` SRT or WebVTT cues, cue i from `start(i)` to `start(i) + length` seconds.
    const auto blocks = [](int count, auto start, int length, const char* separator) {
        QString text;
        for (int i = 0; i < count; ++i) {
            const QTime from = QTime(0, 0).addSecs(start(i));
            // For i = 3 with staircase, length 1 and "," this writes "3\n00:00:03,000 -->
            // 00:00:04,000\nc3\n\n".
            text += QStringLiteral("%1\n%2 --> %3\nc%1\n\n")
                        .arg(i)
                        .arg(from.toString(QStringLiteral("HH:mm:ss")) + separator + "000")
                        .arg(from.addSecs(length).toString(QStringLiteral("HH:mm:ss")) + separator +
                             "000");
        }
        return text;
    };
    // together starts every cue at 0 s; staircase starts cue i at i seconds.
    const auto together = [](int) { return 0; };
    const auto staircase = [](int i) { return i; };
    QString events = QStringLiteral("[Script Info]\nTitle: x\n\n[Events]\n");
    // n + 100 ASS events, each from 1 s to 4 s, so all of them overlap.
    for (int i = 0; i < n + 100; ++i)
        events += QStringLiteral("Dialogue: 0,0:00:01.00,0:00:04.00,Default,,0,0,0,,e%1\n").arg(i);
    struct Case {
        const char* what;
        QString text;
        const char* format;
        int kept;     // cues whose text ("c<i>" or "e<i>") is left
        int highest;  // the highest <i> among them
    };
    // With staircase and length n, cue i shows while i - n + 1 to i - 1 still show, n cues in all,
    // so nothing goes. A cue ending as another starts does not count.
    const Case cases[] = {
        {"SRT cues at once past the bound", blocks(n + 100, together, 4, ","), "srt", n, n - 1},
        {"SRT cues at the bound", blocks(n, together, 4, ","), "srt", n, n - 1},
        {"SRT cues each starting as the one before ends", blocks(n + 100, staircase, 1, ","), "srt",
         n + 100, n + 99},
        {"SRT cues overlapping on a staircase", blocks(n + 100, staircase, n, ","), "srt", n + 100,
         n + 99},
        // Only cue n starts while n others show; by the next start the first has ended.
        {"SRT cues overlapping one past the bound", blocks(n + 100, staircase, n + 1, ","), "srt",
         n + 99, n + 99},
        {"WebVTT cues at once", "WEBVTT\n\n" + blocks(n + 100, together, 4, "."), "vtt", n, n - 1},
        {"ASS events at once", events, "ass", n, n - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString got = limitRenderCost(c.text, QString::fromLatin1(c.format));
        // Matches a line ending in c<i>, or e<i> after a comma, so cue texts are counted and
        // numbers and timings are not.
        const QRegularExpression cueText(QStringLiteral("(?:^|,)[ce](\\d+)$"),
                                         QRegularExpression::MultilineOption);
        int count = 0, highest = -1;
        for (auto it = cueText.globalMatch(got); it.hasNext(); ++count)
            highest = std::max(highest, it.next().captured(1).toInt());
        EXPECT_EQ(count, c.kept);
        EXPECT_EQ(highest, c.highest);
        // When the input has no more cue texts than are kept, the output must equal the input
        // exactly; otherwise it must differ.
        const bool within =
            c.text.count(QRegularExpression(QStringLiteral("(?:^|,)[ce]\\d+$"),
                                            QRegularExpression::MultilineOption)) == c.kept;
        EXPECT_EQ(got == c.text, within) << "the text changes only past the bound";
    }
    // Through transcode: the survivors still parse as SRT cue by cue.
    const Result r = ok(run(blocks(n + 100, together, 4, ",").toUtf8()));
    // The later cues go whole, numbers and timings included, leaving exactly what blocks(n)
    // writes.
    EXPECT_EQ(r.subtitle.text, blocks(n, together, 4, ","));
}

// 100,000 cues within every bound must pass through transcode unchanged.
TEST(SubtitleTranscoder, HundredThousandCues) {
    QString srt;
    for (int i = 0; i < 100000; ++i) {
        // Cue i starts at 2i seconds and lasts 900 ms, so no two overlap; i = 1830 gives 3660 s,
        // written 01:01:00.
        const int s = i * 2;
        srt += QStringLiteral("%1\n%2:%3:%4,000 --> %2:%3:%4,900\nLine number %1.\n\n")
                   .arg(i + 1)
                   .arg(s / 3600, 2, 10, QChar('0'))
                   .arg(s / 60 % 60, 2, 10, QChar('0'))
                   .arg(s % 60, 2, 10, QChar('0'));
    }
    const Result r = ok(run(srt.toUtf8(), s("en")));
    EXPECT_EQ(r.subtitle.format, QStringLiteral("srt"));
    EXPECT_TRUE(r.subtitle.text == srt);
}

TEST(SubtitleTranscoder, BinaryIsNoSubtitle) {
    // Bytes no encoding reads as text: a fixed pseudo-random stream (a stand-in for a RAR, an
    // image or a broken download named ".srt").
    QByteArray noise(64 * 1024, '\0');
    // A xorshift generator with a fixed seed, so every run sees the same 64 KiB.
    quint32 x = 2463534242u;
    for (char& b : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = char(x);
    }
    const QByteArray rar = QByteArray("Rar!\x1a\x07\x01\x00", 8) + noise;
    const std::pair<const char*, QByteArray> cases[] = {
        {"plain", noise},
        {"RAR named .srt in a ZIP", test::zip({{"movie.srt", rar}})},
        {"gzip of noise", test::gzip(noise)},
    };
    for (const auto& [what, data] : cases) {
        SCOPED_TRACE(what);
        // The failure is the same with or without a language, so a stated language cannot make
        // noise pass as text.
        EXPECT_EQ(failure(run(data, s("en"))), Failure::notSubtitle);
        EXPECT_EQ(failure(run(data)), Failure::notSubtitle);
    }
}

// detectFormat reads the content first and turns to the name's extension only for text it does not
// recognise, with srt as the final default.
TEST(SubtitleTranscoder, Formats) {
    struct Case {
        const char* text;
        std::optional<QString> name;
        const char* format;
    };
    // "{100}Hello" lacks the second braces, so it is not sub and the .txt name decides. A dot in a
    // folder name is no extension, and an unknown one such as .nfo is ignored.
    const Case cases[] = {
        {"\n\n  WEBVTT\n\n00:01.000 --> 00:02.000\nHi", none, "vtt"},
        {"webvtt\n", none, "srt"},  // the mark is case-sensitive
        {"[Script Info]\nScriptType: v4.00\n", s("x.ssa"), "ass"},
        {"junk\n[SCRIPT INFO]\n", none, "ass"},
        {"1\n0:00:01.5 --> 0:00:02.000\nHi", none, "srt"},
        {"1\n00:00:01,000-->00:00:02,000\nHi", s("x.vtt"), "srt"},
        {"  {100}{200}Hello", none, "sub"},
        {"{100}{}Hello", none, "sub"},
        {"{100}Hello", s("x.txt"), "txt"},
        {"{100}Hello", s("dir.v2/x"), "srt"},
        {"<SAMI><BODY>", none, "smi"},
        {"Some text", s("Movie.SUB"), "sub"},
        {"Some text", s("x.nfo"), "srt"},
        {"Some text", none, "srt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detectFormat(QString::fromUtf8(c.text), c.name), QString::fromLatin1(c.format));
    }
    // Through transcode, the name hint tells the format of unrecognised text.
    EXPECT_EQ(ok(run("Just words", none, none, s("x.txt"))).subtitle.format, QStringLiteral("txt"));
}

// encodingFromHint trims the hint and maps some cpNNNN aliases to windows-NNNN. Empty or unknown
// names give none.
TEST(SubtitleTranscoder, EncodingHints) {
    const std::pair<const char*, const char*> cases[] = {
        {"CP1251", "windows-1251"},
        {" cp1250 ", "windows-1250"},
        {"cp936", "cp936"},
        {"CP850", "CP850"},  // N <= 873 keeps the name (case folded)
        {"ascii", "us-ascii"},
        {"UTF-8", "utf-8"},
        {"koi8-r", "koi8-r"},
        {"cp949", "windows-949"},
        {"", ""},
        {"no-such-charset", ""},
    };
    for (const auto& [hint, expected] : cases) {
        SCOPED_TRACE(hint);
        const auto got = encodingFromHint(s(hint));
        // Expected names are lower-cased before the comparison, so the table can keep their usual
        // spelling.
        if (*expected)
            EXPECT_EQ(got, QString::fromLatin1(expected).toLower());
        else
            EXPECT_EQ(got, none);
    }
    EXPECT_EQ(encodingFromHint(none), none);
}

// Per-language candidate lists, script classes, and the quality score that ranks one decoding
// against another.
TEST(SubtitleTranscoder, EncodingListsAndScores) {
    EXPECT_EQ(legacyEncodings(s("ru")).first(), QStringLiteral("windows-1251"));
    EXPECT_EQ(legacyEncodings(s("zh-TW")),
              (QStringList{QStringLiteral("Big5-HKSCS"), QStringLiteral("GB18030")}));
    EXPECT_EQ(legacyEncodings(s("zh")),
              (QStringList{QStringLiteral("GB18030"), QStringLiteral("Big5-HKSCS")}));
    // kk gets Western code pages although scriptFamily puts it in the Cyrillic family.
    EXPECT_EQ(legacyEncodings(s("kk")),
              (QStringList{QStringLiteral("windows-1252"), QStringLiteral("ISO-8859-15")}));
    EXPECT_EQ(defaultEncodings().size(), 13);
    EXPECT_EQ(scriptFamily(s("kk")), ScriptClass::cyrillic);
    EXPECT_EQ(scriptFamily(s("fr")), ScriptClass::latin);
    EXPECT_EQ(scriptFamily(s("xx")), ScriptClass::none);
    EXPECT_EQ(scriptClass(U'ж'), ScriptClass::cyrillic);
    EXPECT_EQ(scriptClass(U'é'), ScriptClass::latin);
    EXPECT_EQ(scriptClass(U'한'), ScriptClass::hangul);
    EXPECT_EQ(scriptClass(U'ა'), ScriptClass::other);

    // The right decoding of Russian scores above the windows-1252 misreading, with or without
    // the language.
    const QByteArray bytes = encode(kRussian, "windows-1251");
    // fromLatin1 reads each byte as one character, as a Western code page would.
    const QString wrong = QString::fromLatin1(bytes);
    for (const auto& language : {s("ru"), std::optional<QString>()}) {
        EXPECT_GT(textQuality(kRussian, language), textQuality(wrong, language));
    }
    // Scores from these cases: "Ab" scores 0 and "aB" -1, so a switch to upper case inside a word
    // costs 1. A control character costs 12 and "±" costs 2.
    EXPECT_EQ(textQuality(QStringLiteral("Ab"), s("en")), 0);
    EXPECT_EQ(textQuality(QString::fromUtf8("aB"), s("en")), -1);  // case switch
    EXPECT_EQ(textQuality(QString::fromUtf8("\u0001"), none), -12);
    EXPECT_EQ(textQuality(QString::fromUtf8("±"), none), -2);
    EXPECT_EQ(textQuality(QString::fromUtf8("жa"), s("ru")), 2 - 3);  // script switch
}

// The expected sample drops SRT numbers and timings, the [Events] header, bare numbers, and the
// lines "JOHN: ..." and "Not a label: ..." whole. "Dr. Who:" survives with its dot, Dialogue lines
// give their text field with commas inside kept, and U+2028 and U+2029 end lines.
TEST(SubtitleTranscoder, LanguageSample) {
    const QString text = QStringLiteral(
        "1\r\n00:00:01,000 --> 00:00:02,000\r\nFirst line\r\n\r\n"
        "[Events]\nJOHN: speaker label\nNot a label: all letters\nDr. Who: kept, a dot\n"
        "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Text, with a comma\n"
        "Dialogue: short,one\n12345\n\u2028Last\u2029");
    EXPECT_EQ(languageSample(text),
              QStringLiteral("First line\nDr. Who: kept, a dot\nText, with a comma\n"
                             "one\nLast\n"));
    // Stops soon after 2000 characters.
    QString many;
    for (int i = 0; i < 500; ++i) many += QStringLiteral("Some words here\n");
    const QString sample = languageSample(many);
    EXPECT_GT(sample.size(), 2000);
    // Each line is 16 characters with its newline. Lines are added whole until the sample passes
    // 2000, so it ends at most 16 past that.
    EXPECT_LE(sample.size(), 2000 + 16);
}
