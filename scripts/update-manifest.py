#!/usr/bin/env python3
"""Rewrites resources/MANIFEST.tsv and resources/licenses/ from what Rillow loads on Debian.

Usage: scripts/update-manifest.py build/app/rillow

Every shared library that `ldd` reports for the binary (the libraries of libmpv, FFmpeg and Qt
included, since ldd follows them) is mapped to its Debian binary package with `dpkg -S`, and that
to its source package; each source package becomes one manifest row, and its licence file is the
binary package's copyright file from /usr/share/doc. Header-only code compiled into Rillow is
listed through EXTRA_PACKAGES. Licences that the copyright file does not state in a form this
script can map are chosen by hand in LICENCES.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESOURCES = os.path.join(ROOT, "resources")
LICENCE_DIR = os.path.join(RESOURCES, "licenses")

# Debian binary packages compiled in through their headers, or loaded as plugins at run time (no
# shared library for ldd to find): the SVG image plugin draws the application's icon.
EXTRA_PACKAGES = ["libboost1.74-dev", "qcoro-qt6-dev", "libqt6svg6"]
# Files of Debian packages shipped inside Rillow's resources (no library to find either).
EXTRA_PACKAGES += ["adwaita-icon-theme"]

# Component names where the Debian source name carries a version or packaging suffix.
NAMES = {
    "boost1.74": "boost", "db5.3": "berkeley-db", "gcc-12": "gcc", "glib2.0": "glib",
    "gnutls28": "gnutls", "jack-audio-connection-kit": "jack", "libdecor-0": "libdecor",
    "libgcrypt20": "libgcrypt", "libpng1.6": "libpng", "libtasn1-6": "libtasn1",
    "libtorrent-rasterbar": "libtorrent", "libusb-1.0": "libusb", "lua5.2": "lua",
    "openjpeg2": "openjpeg", "pango1.0": "pango", "qt6-base": "qt", "qt6-declarative": "qt-declarative", "qt6-svg": "qt-svg",
    "rust-rav1e": "rav1e",
    "slang2": "slang", "xz-utils": "xz", "zeromq3": "zeromq",
}

# SPDX identifiers chosen by hand: where the copyright file is not machine-readable, offers a
# choice ("A or B": the first that applies to the library Rillow loads), or combines several.
LICENCES = {
    "acl": "LGPL-2.1-or-later", "adwaita-icon-theme": "LGPL-3.0-only", "boost1.74": "BSL-1.0", "bzip2": "bzip2-1.0.6",
    "cairo": "LGPL-2.1-only", "codec2": "LGPL-2.1-only", "curl": "curl",
    "cyrus-sasl2": "BSD-4-Clause", "db5.3": "Sleepycat",
    "dbus": "GPL-2.0-or-later", "ffmpeg": "GPL-2.0-or-later", "flac": "BSD-3-Clause",
    "flite": "LicenseRef-Flite", "fontconfig": "MIT", "gcc-12": "GPL-3.0-with-GCC-exception",
    "gdk-pixbuf": "LGPL-2.1-or-later", "glib2.0": "LGPL-2.1-or-later",
    "glibc": "LGPL-2.1-or-later", "gmp": "LGPL-3.0-or-later", "gnutls28": "LGPL-2.1-or-later",
    "graphite2": "LGPL-2.1-or-later", "icu": "ICU", "krb5": "MIT", "libbsd": "BSD-3-Clause",
    "libcap2": "BSD-3-Clause", "libcdio-paranoia": "LGPL-2.1-or-later",
    "libdc1394": "LGPL-2.1-or-later", "libdrm": "MIT", "libgcrypt20": "LGPL-2.1-or-later",
    "libglvnd": "MIT", "libiec61883": "LGPL-2.1-or-later", "libjpeg-turbo": "IJG",
    "libmd": "BSD-3-Clause", "libssh2": "BSD-3-Clause", "openldap": "OLDAP-2.8",
    "rtmpdump": "LGPL-2.1-or-later", "libproxy": "LGPL-2.1-or-later",
    "libraw1394": "LGPL-2.1-or-later", "libsdl2": "Zlib",
    "libselinux": "LicenseRef-public-domain", "libtasn1-6": "LGPL-2.1-or-later",
    "libunistring": "LGPL-3.0-or-later", "libusb-1.0": "LGPL-2.1-or-later",
    "libwebp": "BSD-3-Clause", "libzstd": "BSD-3-Clause", "mpv": "GPL-2.0-or-later",
    "nettle": "LGPL-3.0-or-later", "norm": "LicenseRef-NRL", "numactl": "LGPL-2.1-only",
    "openjpeg2": "BSD-2-Clause", "pango1.0": "LGPL-2.0-or-later", "pixman": "MIT",
    "qt6-base": "LGPL-3.0-only", "qt6-declarative": "LGPL-3.0-only", "qt6-svg": "LGPL-3.0-only", "uchardet": "MPL-1.1", "xz-utils": "LicenseRef-public-domain",
}
# Every X.Org library is under the MIT (X11) licence family.
X_LIBRARY = re.compile(r"^lib(x|X)[a-z0-9-]*$")

# Debian's short licence names (the "License:" of the "Files: *" paragraph) as SPDX identifiers.
DEBIAN_TO_SPDX = {
    "Apache-2.0": "Apache-2.0", "BSD-2": "BSD-2-Clause", "BSD-2-clause": "BSD-2-Clause",
    "BSD-2-Clause": "BSD-2-Clause", "BSD-3-clause": "BSD-3-Clause",
    "BSD-3-Clause": "BSD-3-Clause", "BSD-3-Clause-Clear": "BSD-3-Clause-Clear",
    "BSD-3-clause-Google": "BSD-3-Clause",
    "BSD-3-clause-Cambridge with BINARY LIBRARY-LIKE PACKAGES exception": "BSD-3-Clause",
    "CC0": "CC0-1.0", "Expat": "MIT", "FTL": "FTL", "GPL-2": "GPL-2.0-only",
    "GPL-2+": "GPL-2.0-or-later", "GPL-2.0+": "GPL-2.0-or-later", "GPL-3": "GPL-3.0-only",
    "GPL-3+": "GPL-3.0-or-later", "ISC": "ISC", "LGPL-2": "LGPL-2.0-only",
    "LGPL-2+": "LGPL-2.0-or-later", "LGPL-2.1": "LGPL-2.1-only",
    "LGPL-2.1+": "LGPL-2.1-or-later", "LPGL-2.1+": "LGPL-2.1-or-later",
    "LGPL-2.1+~OpenSSL": "LGPL-2.1-or-later",
    "LGPL-3.0+ with special exception granted by copyright holders": "LGPL-3.0-or-later",
    "MIT": "MIT", "MIT-1": "MIT", "MIT/X11": "MIT", "MPL-2.0": "MPL-2.0", "PD":
    "LicenseRef-public-domain", "TU-Berlin-2.0": "TU-Berlin-2.0", "WTFPL-2": "WTFPL",
    "X11": "X11", "Zlib": "Zlib", "libpng": "Libpng",
}

# Notes kept by hand for rows whose use is worth a word.
NOTES = {
    "adwaita-icon-theme": "symbols of the search bar, bundled for icon themes that lack them",
    "boost1.74": "header-only parts compiled into Rillow through libtorrent's headers",
    "freetype": "font rasterisation for subtitles; under the FreeType Project licence",
    "libtorrent-rasterbar": "libtorrent-rasterbar, linked dynamically",
    "mpv": "libmpv, linked dynamically",
    "qt6-base": "Qt Core, Network, DBus and Concurrent, linked dynamically",
}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def linked_libraries(binary):
    paths = set()
    for line in run("ldd", binary).splitlines():
        match = re.search(r"=>\s+(/\S+)", line) or re.match(r"\s*(/\S+)\s+\(", line)
        if match:
            paths.add(match.group(1))
    return sorted(paths)


def package_of(path):
    # Debian merged /lib into /usr/lib: dpkg knows a file by the path its package shipped.
    real = os.path.realpath(path)
    for candidate in (path, real, re.sub(r"^/usr", "", path), re.sub(r"^/usr", "", real),
                      "/usr" + path, "/usr" + real):
        result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":")[0].split(",")[0].strip()
    return None


def debian_release():
    with open("/etc/os-release") as f:
        for line in f:
            if line.startswith("VERSION_ID="):
                return line.split("=", 1)[1].strip().strip('"')
    return "?"


def upstream_version(version):
    version = version.split(":", 1)[-1]
    if "-" in version:
        version = version.rsplit("-", 1)[0]
    return re.split(r"[+~](?:dfsg|ds|really|repack)", version)[0]


def spdx_from_copyright(text):
    for paragraph in re.split(r"\n\s*\n", text):
        if re.search(r"^Files:\s*\*\s*$", paragraph, re.M):
            match = re.search(r"^License:\s*(.+)$", paragraph, re.M)
            if match:
                return DEBIAN_TO_SPDX.get(match.group(1).strip())
    return None


# A copyright file longer than this (Boost's lists every file) ships its licence texts only.
MAX_LICENCE_BYTES = 256 * 1024


def licence_text(package, text):
    if len(text.encode("utf-8")) <= MAX_LICENCE_BYTES:
        return text
    licences = [p for p in re.split(r"\n\s*\n", text)
                if re.match(r"License:", p) and not re.search(r"^Files:", p, re.M)]
    return (f"The licence texts of /usr/share/doc/{package}/copyright (Debian), which also "
            "names the copyright holders of every file.\n\n" + "\n\n".join(licences) + "\n")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = sys.argv[1]
    packages = set(EXTRA_PACKAGES)
    for path in linked_libraries(binary):
        package = package_of(path)
        if package is None:
            sys.exit(f"no Debian package ships {path}")
        packages.add(package)

    by_source = {}
    for package in sorted(packages):
        source, version, homepage = run(
            "dpkg-query", "-W", "-f=${source:Package}\t${Version}\t${Homepage}", package
        ).split("\t")
        by_source.setdefault(source, []).append((package, version, homepage.strip()))

    release = debian_release()
    rows = []
    missing = []
    for source, binaries in sorted(by_source.items()):
        package, version, homepage = binaries[0]
        with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8",
                  errors="replace") as f:
            copyright_text = licence_text(package, f.read())
        spdx = LICENCES.get(source) or (
            "MIT" if X_LIBRARY.match(source) else spdx_from_copyright(copyright_text))
        if spdx is None:
            missing.append(source)
            continue
        name = NAMES.get(source, source)
        origin = f"Debian {release}: {source} {version}"
        origin = f"{homepage} ({origin})" if homepage else f"({origin})"
        notes = NOTES.get(source, "Debian packages: " + ", ".join(b[0] for b in binaries))
        rows.append((name, upstream_version(version), spdx, origin, notes, copyright_text))
    if missing:
        sys.exit("choose a licence in LICENCES for: " + ", ".join(missing))

    os.makedirs(LICENCE_DIR, exist_ok=True)
    wanted = set()
    for name, _, spdx, _, _, text in rows:
        file_name = f"{name}-{spdx}.txt"
        wanted.add(file_name)
        with open(os.path.join(LICENCE_DIR, file_name), "w", encoding="utf-8") as f:
            f.write(text)
    for stale in set(os.listdir(LICENCE_DIR)) - wanted:
        os.remove(os.path.join(LICENCE_DIR, stale))
    with open(os.path.join(RESOURCES, "MANIFEST.tsv"), "w", encoding="utf-8") as f:
        f.write("package\tversion\tspdx\tsource\tnotes\n")
        for row in sorted(rows, key=lambda r: r[0].lower()):
            f.write("\t".join(row[:5]) + "\n")
    print(f"{len(rows)} components from {len(packages)} Debian packages")


if __name__ == "__main__":
    main()
