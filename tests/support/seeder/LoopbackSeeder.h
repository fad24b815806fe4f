#pragma once
// The test kit reaches the loopback seeder under its own namespace.

#include "engine/LoopbackSeeder.h"

namespace rillow::test {

using rillow::LoopbackSeeder;
using rillow::makeTorrentWithoutData;
using rillow::SeederOptions;
using rillow::SeedFile;
using rillow::TorrentKind;
using rillow::writeGeneratedFile;

}  // namespace rillow::test
