#pragma once
// The fake game server parts of tests/fixtures/server_launcher (a loader entry class, a library
// and a Java agent), compiled with javac and packed as jars, for installs that a real JVM runs.
#include <filesystem>
#include <string>

namespace test_support {

/// Compiles every fake class into `dir`/classes; throws std::runtime_error with javac's
/// output when it fails.
void compile_fake_server_classes(const std::filesystem::path& dir);

/// The compiled classes of package fake.`package` ("loader", "lib" or "agent") as jar bytes,
/// with `manifest` as the first entry when given.
std::string pack_fake_classes(const std::filesystem::path& dir, const std::string& package,
                              const std::string& manifest = "");

}  // namespace test_support
