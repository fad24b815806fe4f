// Magnet links as the user pastes them: the pre-checks that sort text before anything is added
// (magnet text, the BEP 53 file selection), then the parse the session runs on what passes, and
// the name the player would print.
#include "app/InputClassification.h"
#include "app/PlayerSession.h"
#include "engine/InfoHashKey.h"
#include "fuzz/FuzzTarget.h"
#include "platform/DisplayText.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/magnet_uri.hpp>

using namespace rillow;

RILLOW_FUZZ_TARGET(magnet) {
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const bool magnet = isMagnetText(text);
    const QString withoutSelection = magnetWithoutFileSelection(text);
    FUZZ_CHECK(!magnetSelectedFile(withoutSelection));
    if (const auto file = magnetSelectedFile(text)) FUZZ_CHECK(*file >= 0);
    FUZZ_CHECK(magnetWithoutFileSelection(withoutSelection) == withoutSelection);
    FUZZ_CHECK(isMagnetText(QStringLiteral("  ") + text + QStringLiteral("\n")) == magnet);

    // Only magnet text reaches the session; everything else stays out of the file system here.
    if (!text.trimmed().startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive)) return 0;
    const CommandLineInput input = CommandLineInput::classify(text);
    FUZZ_CHECK(magnet == std::holds_alternative<CommandLineInput::Magnet>(input.value));
    if (!magnet) return 0;

    lt::error_code error;
    const lt::add_torrent_params params =
        lt::parse_magnet_uri(withoutSelection.trimmed().toStdString(), error);
    if (error) return 0;
    const std::string key = infoHashKey(params.info_hashes);
    FUZZ_CHECK(key.empty() || key.size() == 40);
    const QString name = displayText(QString::fromStdString(params.name));
    FUZZ_CHECK(displayText(name) == name);
    FUZZ_CHECK(!name.contains(QChar(0x1B)) && !name.contains(QLatin1Char('\n')));
    return 0;
}
