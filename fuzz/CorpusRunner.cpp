// Runs one fuzz target over the files of its corpus, once each, in name order:
//
//   rillow_fuzz_corpora <target> <file or folder>...
//
// The ordinary build's stand-in for libFuzzer, so that every test run replays the committed
// seeds and crashers. A failed check aborts (the test fails with the input's name printed just
// before); exit status 2 for an unknown target or a corpus without files.
#include "fuzz/FuzzTarget.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <map>
#include <string>

namespace rillow::fuzz {

namespace {

std::map<std::string, TargetFunction>& registry() {
    static std::map<std::string, TargetFunction> targets;
    return targets;
}

QStringList filesUnder(const QString& location) {
    if (QFileInfo(location).isFile()) return {location};
    QStringList files;
    QDirIterator it(location, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(it.next());
    files.sort();
    return files;
}

}  // namespace

Registration::Registration(const char* name, TargetFunction function) {
    registry()[name] = function;
}

}  // namespace rillow::fuzz

int main(int argc, char** argv) {
    using namespace rillow::fuzz;
    if (argc < 3 || !registry().count(argv[1])) {
        std::fprintf(stderr, "usage: %s <target> <file or folder>...\ntargets:", argv[0]);
        for (const auto& [name, function] : registry()) std::fprintf(stderr, " %s", name.c_str());
        std::fputc('\n', stderr);
        return 2;
    }
    const TargetFunction target = registry()[argv[1]];
    int count = 0;
    for (int i = 2; i < argc; ++i) {
        for (const QString& path : filesUnder(QString::fromLocal8Bit(argv[i]))) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 2;
            }
            const QByteArray bytes = file.readAll();
            std::fprintf(stderr, "%s: %s (%lld bytes)\n", argv[1], qPrintable(path),
                         static_cast<long long>(bytes.size()));
            target(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                   static_cast<std::size_t>(bytes.size()));
            ++count;
        }
    }
    std::fprintf(stderr, "%s: %d inputs, no failed check\n", argv[1], count);
    return count > 0 ? 0 : 2;
}
