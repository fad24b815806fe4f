#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpora (fuzz/corpus/<target>/seed-*).

Seeds are small, valid or nearly valid inputs that lead a fuzzer into each parser's paths;
crashers found by fuzzing are kept beside them as crash-* files and are never rewritten here.
Run from anywhere: python3 fuzz/make-seeds.py
"""
import gzip
import hashlib
import os
import shutil
import struct
import zipfile
import zlib
from io import BytesIO

ROOT = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(ROOT)
HASH = "0123456789abcdef0123456789abcdef01234567"


def write(target, name, data):
    folder = os.path.join(ROOT, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def bencode(value):
    if isinstance(value, bool):
        raise TypeError("no booleans in bencode")
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode("utf-8")
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    if isinstance(value, dict):
        items = sorted((k.encode() if isinstance(k, str) else k, v) for k, v in value.items())
        return b"d" + b"".join(bencode(k) + bencode(v) for k, v in items) + b"e"
    raise TypeError(type(value))


# ---- feeds -------------------------------------------------------------------------------------

def feeds():
    fixtures = os.path.join(REPO, "tests", "search", "fixtures")
    for name in sorted(os.listdir(fixtures)):
        with open(os.path.join(fixtures, name), "rb") as f:
            write("feed", name, f.read())
    write("feed", "html-title.xml",
          '<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom"><entry>'
          '<title type="html">&lt;b&gt;Film&lt;/b&gt; &amp;amp; &amp;eacute;&amp;#x1F600;</title>'
          '<link rel="enclosure" type="application/x-bittorrent" href="http://127.0.0.1/a.torrent"/>'
          '<link href="javascript:alert(1)"/><id>e1</id></entry>'
          '<entry><title type="xhtml"><div><b>X</b>html</div></title>'
          '<link rel="http://www.iana.org/assignments/relation/enclosure" href="magnet:?xt=urn:btih:'
          + HASH + '"/></entry></feed>')
    write("feed", "torznab-attrs.xml",
          '<rss xmlns:torznab="http://torznab.com/schemas/2015/feed"><channel><item>'
          '<title>Show.S01E01.1080p</title><guid>g1</guid>'
          '<enclosure url="file:///etc/passwd" type="application/x-bittorrent"/>'
          '<torznab:attr name="Seeders" value="12"/><torznab:attr name="size" value="2048"/>'
          '<torznab:attr name="infohash" value="' + HASH + '"/>'
          '<size>1048576</size></item><item><title><![CDATA[ CDATA title ]]></title>'
          '<link>https://127.0.0.1/x.nzb</link><newznab:attr name="magneturl" value="magnet:?xt=urn:btih:'
          + HASH + '&amp;dn=x"/></item></channel></rss>')


# ---- Stremio -----------------------------------------------------------------------------------

def stremio():
    write("stremio", "catalog.json",
          '{"metas":[{"id":"tt0111161","name":"Film","poster":"https://127.0.0.1/p.jpg",'
          '"releaseInfo":"1994"},{"id":"TT0000001:1:2","year":2004,"poster":"file:///etc/passwd"},'
          '{"id":"kitsu:1"},{"id":"tt12345"}]}')
    write("stremio", "streams.json",
          '{"streams":[{"name":"Addon\\n1080p","title":"Film.2020.1080p.WEB-DL-GRP\\n'
          '\U0001F464 1,234 \U0001F4BE 2.5 GB","infoHash":"' + HASH + '","fileIdx":3,'
          '"sources":["tracker:udp://127.0.0.1:1/a","tracker:javascript:alert(1)","dht:' + HASH + '"],'
          '"behaviorHints":{"filename":"Film.mkv"}},'
          '{"description":"Size: 700 MB Seeders: 15","infoHash":" ' + HASH.upper() + ' "},'
          '{"url":"http://127.0.0.1/film.mp4"},{"infoHash":"abc"}]}')
    write("stremio", "sizes.txt", "Size: 1,5 GB \U0001F4BE\ufe0f 10000000000 TB seeds: 9")
    write("stremio", "base-url.txt", "  https://127.0.0.1/addon/MANIFEST.JSON?x=1 ")


# ---- subtitle addon ----------------------------------------------------------------------------

def subtitle_addon():
    write("subtitle_addon", "manifest.json",
          '{"id":"org.example.subs","name":"Subs","resources":["subtitles",{"name":"stream"}],'
          '"behaviorHints":{"configurationRequired":false}}')
    write("subtitle_addon", "manifest-config.json",
          '{"id":" ","resources":[{"name":"subtitles"}],"behaviorHints":{"configurationRequired":true}}')
    write("subtitle_addon", "subtitles.json",
          '{"subtitles":[{"id":"1","url":"http://127.0.0.1/a.srt","lang":"English (machine translated)",'
          '"fpsMilli":23976,"season":0,"episode":"3","m":"h","SubEncoding":"CP1251",'
          '"releaseName":"Film.2020.1080p-GRP SDH"},{"id":"1","url":"https://127.0.0.1/b.srt"},'
          '{"id":"2","url":"ftp://127.0.0.1/c.srt","lang":"fre"},'
          '{"url":"https://127.0.0.1/d.zip","lang":"pob","fps":25,"hearing_impaired":"yes"}]}')
    write("subtitle_addon", "stremio-address.txt", "Stremio://127.0.0.1/addon///manifest.json")


# ---- archives ----------------------------------------------------------------------------------

SRT = "1\n00:00:01,000 --> 00:00:02,500\nHello there.\n\n2\n00:00:03,000 --> 00:00:04,000\n{\\i1}Bye{\\i0}\n\n"


def zip_of(members, compression=zipfile.ZIP_DEFLATED):
    out = BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for name, data in members:
            z.writestr(name, data)
    return out.getvalue()


def encrypted_flag(data):
    """Marks every member as encrypted (flag bit 0) in both headers."""
    b = bytearray(data)
    for signature, offset in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        at = b.find(signature)
        while at >= 0:
            b[at + offset] |= 1
            at = b.find(signature, at + 4)
    return bytes(b)


def archives():
    write("zip", "one.zip", zip_of([("Subs/movie.srt", SRT)]))
    write("zip", "stored.zip", zip_of([("a.ass", "[Script Info]\n"), ("b.srt", SRT)], zipfile.ZIP_STORED))
    write("zip", "nested-gz.zip", zip_of([("movie.srt.gz", gzip.compress(SRT.encode()))]))
    write("zip", "mac.zip", zip_of([("__MACOSX/._movie.srt", "x"), ("movie.nfo", "nfo"), ("Subs/", "")]))
    write("zip", "traversal.zip", zip_of([("../../../etc/evil.srt", SRT), ("/abs/b.srt", SRT)]))
    write("zip", "encrypted.zip", encrypted_flag(zip_of([("movie.srt", SRT)])))
    write("zip", "empty-member.zip", zip_of([("empty.srt", "")]))
    write("zip", "zip-in-gzip", gzip.compress(zip_of([("movie.vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\nHi\n")])))

    text = SRT.encode()
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    raw_deflate = raw.compress(text) + raw.flush()
    # The first byte of an inflate seed: bits 0-1 the declared encoding (gzip, deflate, x-gzip,
    # "gzip, identity"), bits 2-4 the piece size, bit 5 a small cap for raw inflate.
    write("inflate", "gzip", b"\x00" + gzip.compress(text))
    write("inflate", "gzip-two-members", b"\x04" + gzip.compress(text) + gzip.compress(b"more"))
    write("inflate", "gzip-padded", b"\x08" + gzip.compress(text) + b"\0\0\0\0")
    write("inflate", "deflate-zlib", b"\x01" + zlib.compress(text))
    write("inflate", "deflate-raw", b"\x0d" + raw_deflate)
    write("inflate", "gzip-cut", b"\x10" + gzip.compress(text)[:-6])
    write("inflate", "raw-small-cap", b"\x21" + raw_deflate)
    named = bytearray(gzip.compress(text))
    named[3] |= 0x08 | 0x10 | 0x02  # FNAME, FCOMMENT, FHCRC claimed without the fields
    write("inflate", "gzip-flags", b"\x02" + bytes(named))


# ---- text --------------------------------------------------------------------------------------

def texts():
    # The first byte: bits 0-3 the language (none, en, ru, ro, ja, ko, ar, zh, pob, el, French,
    # xx), bits 4-5 the encoding hint (none, CP1251, utf8, unknown), bits 6-7 the name hint
    # (none, .ass, .sub, .txt).
    russian = ("1\n00:00:01,000 --> 00:00:03,000\nПривет! Как у тебя дела сегодня?\n\n"
               "2\n00:00:04,000 --> 00:00:06,000\nМы должны уйти отсюда.\n\n")
    write("text", "srt-utf8", b"\x01" + SRT.encode())
    write("text", "srt-bom", b"\x00" + b"\xef\xbb\xbf" + SRT.encode())
    write("text", "ru-cp1251", b"\x12" + russian.encode("cp1251"))
    write("text", "ru-unknown", b"\x00" + russian.encode("koi8-r"))
    write("text", "utf16le", b"\x00" + SRT.encode("utf-16-le"))
    write("text", "ro-cedilla", b"\x03" + "1\n00:00:01,000 --> 00:00:02,000\nŞi ţara\n".encode("utf-8"))
    write("text", "ko", b"\x00" + "1\n00:00:01,000 --> 00:00:02,000\n안녕하세요 여러분\n".encode("euc-kr"))
    write("text", "ass-overrides", b"\x40" + (
        "[Script Info]\nTitle: x\n\n[Events]\n"
        "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,"
        + "{\\t(" * 12 + "\\b1" + ")" * 12 + "}Hi{\\i1}there\n").encode())
    write("text", "vtt", b"\x00" + b"\n\nWEBVTT\n\n00:01.000 --> 00:02.000\n<b>Hi</b>\n")
    write("text", "microdvd", b"\x80" + b"{100}{200}Hello|World\n{250}{300}Bye\n")
    write("text", "txt", b"\xc0" + b"{100}Hello\n")
    write("text", "html", b"\x00" + b"<!DOCTYPE html><html><body>404</body></html>")
    write("text", "sami", b"\x00" + b"<SAMI><BODY><SYNC Start=1000><P>Hi</SAMI>")
    write("text", "gzip-srt", b"\x01" + gzip.compress(SRT.encode()))


# ---- names, URIs, magnets ----------------------------------------------------------------------

def names():
    path = os.path.join(REPO, "tests", "subtitles", "fixtures", "release-names.tsv")
    with open(path, encoding="utf-8") as f:
        rows = [line.split("\t")[0] for line in f if line.strip() and not line.startswith("#")]
    picked = rows[:: max(1, len(rows) // 24)][:24]
    for i, name in enumerate(picked):
        write("release_name", "%02d" % i, name)
    write("release_name", "several", "Episode 3.mkv\nShow.Name.S01.1080p.WEB-DL-GRP\n")
    write("release_name", "fansub", "[Fansubs] Some Show - 07 (1080p) [ABCD1234].mkv")

    for i, uri in enumerate(["rillow://" + HASH + "/0", "rillow://" + HASH.upper() + "/12/name.mkv",
                             "rillow://" + HASH + "/x", "rillow://" + HASH + "/", "rillow://k/-3",
                             HASH + "/ 99999999999999999999"]):
        write("stream_uri", "%d" % i, uri)

    magnets = [
        "magnet:?xt=urn:btih:" + HASH + "&dn=Film&tr=udp%3A%2F%2F127.0.0.1%3A1&so=2,5-7",
        "  MAGNET:?XT=URN:BTIH:" + HASH.upper() + "&so=x ",
        "magnet:?xt=urn:btih:CDEFGHIJKLMNOPQRSTUVWXYZ234567AB&dn=%1B%5B2J%E2%80%AE",
        "magnet:?xt=urn:btmh:1220" + "ab" * 32,
        "magnet:?xt=urn:btih:0123&dn=short",
        "magnet:?dn=no-hash&tr=file:///etc/passwd&ws=file:///etc/passwd&x.pe=127.0.0.1:1",
    ]
    for i, magnet in enumerate(magnets):
        write("magnet", "%d" % i, magnet)


# ---- torrents and resume files -----------------------------------------------------------------

def info_single(name="clip.mkv", length=100000, piece=16384):
    pieces = (length + piece - 1) // piece
    return {"name": name, "length": length, "piece length": piece, "pieces": b"\x11" * 20 * pieces}


def info_multi(files, folder="Show", piece=32768):
    total = sum(length for _, length in files)
    pieces = max(1, (total + piece - 1) // piece)
    return {"name": folder, "piece length": piece, "pieces": b"\x22" * 20 * pieces,
            "files": [{"path": path, "length": length} for path, length in files]}


def torrents():
    write("torrent", "single.torrent", bencode({"info": info_single()}))
    write("torrent", "multi.torrent", bencode({
        "announce": "http://127.0.0.1:1/announce",
        "info": info_multi([(["Season 1", "E01.mkv"], 50000), (["E02.mkv"], 40000), (["a.nfo"], 10)])}))
    write("torrent", "hostile-paths.torrent", bencode({"info": info_multi([
        (["..", "..", "evil.mkv"], 1000), (["/abs", "x.mkv"], 1000), ([""], 0),
        (["a\x1b[2J\nb.mkv"], 1000), (["ok.mkv"], 1000)])}))
    write("torrent", "zero-piece-length.torrent", bencode({"info": dict(info_single(), **{"piece length": 0})}))
    write("torrent", "huge-piece-length.torrent", bencode({"info": dict(info_single(), **{"piece length": 2 ** 31})}))
    write("torrent", "pieces-mismatch.torrent", bencode({"info": dict(info_single(), **{"length": 2 ** 40})}))
    write("torrent", "deep.torrent", b"d4:info" + b"l" * 200 + b"e" * 200 + b"e")

    info = info_single()
    info_hash = hashlib.sha1(bencode(info)).digest()
    resume = {
        "file-format": "libtorrent resume file", "file-version": 1,
        "info-hash": info_hash, "name": "clip.mkv", "save_path": "downloads",
        "info": info, "file_priority": [4], "piece_priority": b"\x04" * 7,
        "pieces": b"\x01" * 7, "trackers": [["http://127.0.0.1:1/announce"]],
        "paused": 1, "auto_managed": 0, "total_uploaded": 5, "total_downloaded": 9,
    }
    write("resume", "full.resume", bencode(resume))
    magnet_only = {"file-format": "libtorrent resume file", "file-version": 1,
                   "info-hash": bytes.fromhex(HASH), "save_path": "downloads",
                   "trackers": [["udp://127.0.0.1:1"]], "url-list": ["http://127.0.0.1:1/ws"],
                   "peers": b"\x7f\x00\x00\x01\x00\x01"}
    write("resume", "magnet.resume", bencode(magnet_only))
    write("resume", "priorities.resume", bencode(dict(resume, **{"file_priority": [1] * 64})))
    write("resume", "other-hash.resume", bencode(dict(resume, **{"info-hash": b"\x33" * 20})))
    write("resume", "magnet-priorities.resume",
          bencode(dict(magnet_only, **{"file_priority": [1] * 1000})))
    write("resume", "dotdot.resume", bencode(dict(magnet_only, **{"save_path": "/tmp/../x"})))


# ---- state stores ------------------------------------------------------------------------------

def stores():
    # The first byte picks the store: 0 history, 1 favourites, 2 positions, 3 track preferences,
    # 4 subtitle index, 5 search sources, 6 and 7 settings.
    write("state_stores", "history", b"\x00" + (
        '[{"infoHash":"' + HASH + '","name":"Film","magnet":"magnet:?xt=urn:btih:' + HASH +
        '","date":700000000.5},{"infoHash":"x","name":"","date":-1e3,"magnet":null}]').encode())
    write("state_stores", "favorites", b"\x01" + (
        '[{"id":"local-' + "ab" * 32 + '","name":"Clip","path":"/home/me/clip.mkv","date":1.25},'
        '{"id":"' + HASH + '","name":"Film","date":0}]').encode())
    write("state_stores", "positions", b"\x02" + (
        '{"positions":{"' + HASH + ':0":12.5,"' + HASH + ':7":3},"lastPlayed":{"' + HASH + '":7}}').encode())
    write("state_stores", "positions-old", b"\x02" + ('{"' + HASH + ':3":99.25}').encode())
    write("state_stores", "tracks", b"\x03" + (
        '{"' + HASH + ':0":{"audioID":2,"subtitleID":-1},"' + HASH +
        ':*":{"onlineSubtitleID":"en-1","audioID":null}}').encode())
    write("state_stores", "subtitle-index", b"\x04" + (
        '[{"fileIndex":0,"candidateID":"c1","language":"en","title":"English","fileName":"0.en.srt"},'
        '{"fileIndex":1,"candidateID":"c2","title":"X","fileName":"1.und.srt"}]').encode())
    write("state_stores", "sources", b"\x05" + (
        '[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Feed","isEnabled":true,"kind":"feed",'
        '"urlTemplate":"http://127.0.0.1/?q=%s","baseURL":null},'
        '{"id":"00000000-0000-0000-0000-000000000000","name":"Addon","isEnabled":false,'
        '"kind":"stremio","urlTemplate":"","baseURL":"https://127.0.0.1/manifest.json"}]').encode())
    write("state_stores", "settings", b"\x06" + (
        '{"seedUploadEnabled":true,"seedRatioLimit":1.5,"seedTimeLimitMinutes":90,'
        '"playNewTorrentsImmediately":false,"backgroundDownloadsEnabled":true,'
        '"downloadFolderBookmark":{"data":"L3RtcA=="},"subtitleAddonBaseURL":"https://127.0.0.1/a",'
        '"subtitleAddonName":"Subs","subtitleAutoSelect":false,"preferredSubtitleLanguage":"pt-BR",'
        '"searchSources":{"data":"W10="}}').encode())


def main():
    for folder in os.listdir(os.path.join(ROOT, "corpus")) if os.path.isdir(os.path.join(ROOT, "corpus")) else []:
        for name in os.listdir(os.path.join(ROOT, "corpus", folder)):
            if name.startswith("seed-"):
                os.remove(os.path.join(ROOT, "corpus", folder, name))
    feeds()
    stremio()
    subtitle_addon()
    archives()
    texts()
    names()
    torrents()
    stores()


if __name__ == "__main__":
    main()
