// How much memory a dedicated server install takes when the services send bodies that never
// end: the stand-in serves some libraries (or the game's archive) without end, and the install
// must fail at its memory ceiling (1 GiB across all its downloads) rather than grow until the
// machine runs out, also while a body grows into a larger buffer. Each case runs in a process of its own; its peak
// resident memory is what the kernel reports for the ended process. Prints each case's peak against the ordinary
// install's and says whether it stays below that plus 1.1 GiB.
// Arguments: numbers of endless libraries to try (default 1 4 8).
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "actions/actions.hpp"
#include "actions/server.hpp"
#include "errors.hpp"
#include "platform/platform.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_entries.hpp"

namespace {

constexpr double MIB = 1024.0 * 1024.0;
constexpr std::uint64_t FIVE_GIB = std::uint64_t{5} << 30;
// The version details give the game archive's size as a 32-bit number.
constexpr std::uint64_t LARGEST_GAME_ARCHIVE = 4'000'000'000;
constexpr int ORDINARY_LIBRARIES = 3;

struct Case {
    std::string name;
    int endless_libraries = 0;
    bool described_size = false;    ///< the endless libraries are described as 5 GiB each
    bool endless_game_jar = false;  ///< the game's archive is endless, described as 4 GB
    /// One more library announces this many bytes and never sends its last one (0: none).
    std::uint64_t announced_held = 0;
};

/// What the stand-in serves unlike a plain file: request paths.
struct Unending {
    std::vector<std::string> endless;  ///< chunks without end
    std::vector<std::string> held;     ///< `Case::announced_held` bytes announced, the last held back
};

/// A small zip archive, as the installers take nothing else.
std::string archive(const std::string& text) {
    test_support::TempDir dir;
    test_support::write_zip(dir / "a.zip", {{"data.txt", text}});
    return test_support::read_file(dir / "a.zip");
}

void write(const std::filesystem::path& root, const std::string& relative, const std::string& bytes) {
    test_support::write_file(root / relative, bytes);
}

/// Writes the services of one case into `root`; returns the request paths whose bodies never end.
Unending write_fixtures(const std::filesystem::path& root, const Case& c) {
    Unending unending;
    std::vector<std::string>& endless = unending.endless;
    net::Json libraries = net::Json::array();
    const int held = c.announced_held != 0 ? 1 : 0;
    for (int i = 0; i < ORDINARY_LIBRARIES + c.endless_libraries + held; ++i) {
        const std::string name = fmt::format("org.bench:library-{}:1.0", i);
        const std::string path = "maven/releases/" + actions::server::split_artifact(name);
        net::Json entry = {{"name", name}, {"url", "${BASE}/maven/releases/"}};
        if (i < ORDINARY_LIBRARIES) {
            write(root, path, archive(name));
        } else if (i == ORDINARY_LIBRARIES + c.endless_libraries) {
            unending.held.push_back("/" + path);
        } else {
            endless.push_back("/" + path);
            if (c.described_size) entry["size"] = FIVE_GIB;
        }
        libraries.push_back(entry);
    }
    write(root, "meta/v3/versions/fabric-loader/1.21.4/0.16.10/server/json.json",
          net::Json{{"id", "bench"}, {"mainClass", "bench.Main"}, {"libraries", libraries}}.dump());
    write(root, "meta/v3/versions/intermediary_generations.json",
          R"({"latestIntermediaryGeneration": 2, "stableIntermediaryGeneration": 1})");
    write(root, "meta/v3/versions/libraries/1.21.4.json", "[]");
    write(root, "vendor/1.21.4/server.jar", archive("the game server"));
    if (c.endless_game_jar) {
        endless.push_back("/vendor/1.21.4/server.jar");
        write(root, "site/versions/1.21.4/details.json",
              fmt::format(R"({{"normalizedVersion": "1.21.4", "downloads": {{"server": {{
                  "sha1": "0000000000000000000000000000000000000000", "size": {},
                  "url": "${{BASE}}/vendor/1.21.4/server.jar"}}}}}})",
                          LARGEST_GAME_ARCHIVE));
    } else {
        write(root, "site/versions/1.21.4/details.json",
              R"({"normalizedVersion": "1.21.4", "downloads": {"server": {
                  "sha1": "${sha1:/vendor/1.21.4/server.jar}", "size": ${size:/vendor/1.21.4/server.jar},
                  "url": "${BASE}/vendor/1.21.4/server.jar"}}})");
    }
    return unending;
}

/// Runs one install of `c` in this (new) process and prints how it ended; the exit status is
/// 0 when it completed.
int run_case(const Case& c) {
    platform::init_runtime();
    test_support::TempDir fixtures;
    const Unending unending = write_fixtures(fixtures.path(), c);
    test_support::StandIn standin(fixtures.path());
    standin.use_in_process();
    for (const auto& path : unending.endless) standin.set_endless_body(path);
    for (const auto& path : unending.held) standin.set_long_body(path, c.announced_held, 1);

    test_support::TempDir dir;
    net::manifest::MinecraftVersion version;
    version.id = "1.21.4";
    version.details = standin.base_url() + "/site/versions/1.21.4/details.json";
    net::meta::IntermediaryVersion intermediary{"1.21.4", true, ""};
    net::meta::LoaderVersion loader;
    loader.version = "0.16.10";
    auto [tx, rx] = actions::progress_channel();
    try {
        actions::server::install(
            std::move(tx),
            {version, intermediary, net::meta::LoaderType::Fabric, loader, std::nullopt, dir.path() / "server", false},
            {.download_minecraft_server = true});
    } catch (const errors::InstallerError& e) {
        std::string message = e.message();
        if (const auto at = message.find("source: "); at != std::string::npos) message = message.substr(at);
        std::printf("      failed: %s\n", message.substr(0, 110).c_str());
        return 1;
    }
    std::printf("      completed\n");
    return 0;
}

/// The peak resident memory of `c` run in a child process, in bytes.
double peak_of(const Case& c) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int status = run_case(c);
        std::fflush(stdout);
        std::_Exit(status);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
    }
    if (WIFSIGNALED(status)) std::printf("      ended by signal %d\n", WTERMSIG(status));
    return static_cast<double>(usage.ru_maxrss) * 1024.0;  // reported in KiB
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {1, 4, 8};
    std::vector<Case> cases;
    for (int n : counts) cases.push_back({fmt::format("{} endless libraries", n), n, false, false});
    for (int n : counts) cases.push_back({fmt::format("{} endless libraries of 5 GiB", n), n, true, false});
    cases.push_back({"an endless game archive of 4 GB", 0, false, true});
    cases.push_back(
        {"an endless library and one of 500 MiB without its last byte", 1, false, false, std::uint64_t{500} << 20});

    const double ceiling = static_cast<double>(actions::download_ceiling());
    std::printf("server install, peak resident memory (ceiling %.0f MiB across the install's downloads)\n",
                ceiling / MIB);
    std::printf("  ordinary install (%d small libraries)\n", ORDINARY_LIBRARIES);
    const double ordinary = peak_of({"ordinary", 0, false, false});
    std::printf("      peak %8.1f MiB\n", ordinary / MIB);
    const double bound = ordinary + 1.1 * 1024.0 * MIB;
    bool all_within = true;
    for (const auto& c : cases) {
        std::printf("  %s\n", c.name.c_str());
        const double peak = peak_of(c);
        const bool within = peak < bound;
        all_within = all_within && within;
        std::printf("      peak %8.1f MiB, %+8.1f MiB over the ordinary install: %s\n", peak / MIB,
                    (peak - ordinary) / MIB, within ? "below ordinary + 1.1 GiB" : "ABOVE ordinary + 1.1 GiB");
    }
    std::printf("every case below the ordinary peak + 1.1 GiB (%.1f MiB): %s\n", bound / MIB,
                all_within ? "yes" : "no");
    return 0;
}
