#pragma once
// One fuzz target: a function over one input, built two ways.
//
// With RILLOW_LIBFUZZER (the `fuzz` preset: clang, ASan, UBSan) the target is libFuzzer's entry
// point, `LLVMFuzzerTestOneInput`, and each target is its own executable. Otherwise every target
// registers itself under its name in one corpus runner (CorpusRunner.cpp), which the ordinary
// test suite uses to run each target over its committed corpus once.
//
// A target feeds the input to the product code the way the product receives it (the same size
// caps, the same entry points) and checks properties that must hold for any input with
// FUZZ_CHECK, which aborts: libFuzzer then saves the input as a crasher, and the corpus runner
// fails its test.
//
// Threads: a target runs on the process's main thread, which owns the Qt application.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace rillow::fuzz {

using TargetFunction = int (*)(const std::uint8_t* data, std::size_t size);

// The corpus runner's registry (unused by libFuzzer builds).
struct Registration {
    Registration(const char* name, TargetFunction function);
};

// A Qt application for targets that need one (timers, the event dispatcher), created once.
// Loopback mode is set before it, as in the test suite.
void ensureApplication();

// A private folder for files a target writes (state files, downloads), created once per
// process and removed at exit. Its subfolders are made on demand.
QString scratchFolder();

// Points HOME and the XDG folders into the scratch folder, so that stores that find their
// files by themselves find the fuzzer's.
void useScratchHome();

inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

[[noreturn]] void checkFailed(const char* condition, const char* file, int line);

}  // namespace rillow::fuzz

#define FUZZ_CHECK(condition)                                                          \
    do {                                                                               \
        if (!(condition)) ::rillow::fuzz::checkFailed(#condition, __FILE__, __LINE__); \
    } while (false)

#ifdef RILLOW_LIBFUZZER
#define RILLOW_FUZZ_TARGET(name)                                                        \
    static int rillowFuzz_##name(const std::uint8_t* data, std::size_t size);           \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        return rillowFuzz_##name(data, size);                                           \
    }                                                                                   \
    static int rillowFuzz_##name(const std::uint8_t* data, std::size_t size)
#else
#define RILLOW_FUZZ_TARGET(name)                                                                 \
    static int rillowFuzz_##name(const std::uint8_t* data, std::size_t size);                    \
    static const ::rillow::fuzz::Registration rillowFuzzRegistration_##name(#name,               \
                                                                            &rillowFuzz_##name); \
    static int rillowFuzz_##name(const std::uint8_t* data, std::size_t size)
#endif
