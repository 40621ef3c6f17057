#include "support/fake_server.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_entries.hpp"

namespace test_support {

namespace fs = std::filesystem;

void compile_fake_server_classes(const fs::path& dir) {
    platform::ProcessSpec spec;
    spec.argv = {"javac", "-encoding", "UTF-8", "-d", (dir / "classes").string()};
    for (const auto& f : fs::recursive_directory_iterator(fs::path(VALDRUN_FIXTURES_DIR) / "server_launcher"))
        if (f.path().extension() == ".java") spec.argv.push_back(f.path().string());
    spec.stdin_mode = platform::Stdio::Null;
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    auto result = platform::run_process(spec);
    if (!result.success()) throw std::runtime_error("javac failed: " + result.out + result.err);
}

std::string pack_fake_classes(const fs::path& dir, const std::string& package, const std::string& manifest) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (!manifest.empty()) entries.emplace_back("META-INF/MANIFEST.MF", manifest);
    for (const auto& f : fs::directory_iterator(dir / "classes" / "fake" / package))
        entries.emplace_back("fake/" + package + "/" + f.path().filename().string(), read_file(f.path()));
    TempDir packed;
    write_zip(packed / "fake.jar", entries);
    return read_file(packed / "fake.jar");
}

}  // namespace test_support
