// How fast a dedicated server install is against slow services: the stand-in serves libraries
// of a few hundred KB and answers every request 100 ms late. Prints
// - for 40 libraries, the install's wall time against the critical-path bound: the rounds of
//   requests that must follow one another (loader description, generations, profile libraries,
//   Zelk version, all downloads, version details, game server archive), 100 ms each;
// - for 40, 200 and 1000 libraries, the library round (from "installing libraries" to
//   "downloaded libraries", without Zelk) against `curl --parallel` (at most 50 transfers at
//   once, its default) fetching the same addresses.
// Arguments: the library counts (default 40 200 1000); "--rounds-only" skips the wall time.
// BENCH_DELAY_MS replaces the 100 ms (0 shows the cost of the transfers themselves);
// BENCH_TRACE=1 prints every progress update with its time on standard error. Another cap of
// connections per host is measured by changing `net::MAX_HOST_CONNECTIONS`.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "actions/actions.hpp"
#include "actions/server.hpp"
#include "platform/platform.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_entries.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int WALL_TIME_LIBRARIES = 40;
const auto DELAY =
    std::chrono::milliseconds(std::getenv("BENCH_DELAY_MS") ? std::atoi(std::getenv("BENCH_DELAY_MS")) : 100);
constexpr int RUNS = 5;
// Loader description, generations, profile libraries, Zelk version, the downloads, version
// details, game server archive.
constexpr int ROUNDS = 7;

std::string random_bytes(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Timings {
    double wall = 0;           ///< start to result
    double library_round = 0;  ///< "installing libraries" (0.2) to "downloaded libraries" (0.8)
};

/// Writes `bytes` to `root`/`relative`, creating its directories.
void write(const std::filesystem::path& root, const std::string& relative, const std::string& bytes) {
    test_support::write_file(root / relative, bytes);
}

/// A zip archive holding `size` random bytes (they do not compress, so the archive is about
/// that large): the installers take nothing else for an archive.
std::string random_archive(std::mt19937& random, std::size_t size) {
    test_support::TempDir dir;
    test_support::write_zip(dir / "a.zip", {{"data.bin", random_bytes(random, size)}});
    return test_support::read_file(dir / "a.zip");
}

/// The files the stand-in serves, written into a fixtures directory of their own (served the
/// way the stand-in serves every fixture file).
std::filesystem::path write_fixtures(const std::filesystem::path& root, int count,
                                     std::vector<std::string>& library_paths) {
    std::mt19937 random(42);
    // Forty archive sizes, from 200 KB up in steps of 5 KB, shared by the libraries in turn.
    std::vector<std::string> archives;
    for (std::size_t i = 0; i < 40; ++i) archives.push_back(random_archive(random, 200 * 1024 + i * 5 * 1024));
    net::Json libraries = net::Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string name = fmt::format("org.bench:library-{}:1.0", i);
        const std::string path = "maven/releases/" + actions::server::split_artifact(name);
        write(root, path, archives[static_cast<std::size_t>(i) % archives.size()]);
        libraries.push_back({{"name", name}, {"url", "${BASE}/maven/releases/"}});
        library_paths.push_back("/" + path);
    }
    write(root, "meta/v3/versions/fabric-loader/1.21.4/0.16.10/server/json.json",
          net::Json{{"id", "bench"}, {"mainClass", "bench.Main"}, {"libraries", libraries}}.dump());
    write(root, "meta/v3/versions/intermediary_generations.json",
          R"({"latestIntermediaryGeneration": 2, "stableIntermediaryGeneration": 1})");
    write(root, "meta/v3/versions/libraries/1.21.4.json", "[]");
    write(root, "maven/api/maven/latest/version/releases/net/valdrunmc/zelk.json",
          R"({"isSnapshot": false, "version": "2.0.1"})");
    write(root, "maven/api/maven/latest/file/releases/net/valdrunmc/zelk", random_archive(random, 300 * 1024));
    write(root, "site/versions/1.21.4/details.json",
          R"({"normalizedVersion": "1.21.4", "downloads": {"server": {
              "sha1": "${sha1:/vendor/1.21.4/server.jar}", "size": ${size:/vendor/1.21.4/server.jar},
              "url": "${BASE}/vendor/1.21.4/server.jar"}}})");
    write(root, "vendor/1.21.4/server.jar", random_archive(random, 400 * 1024));
    return root;
}

class Bench {
public:
    explicit Bench(int libraries) : standin_(write_fixtures(fixtures_.path(), libraries, library_paths_)) {
        standin_.use_in_process();
        for (const auto& path : library_paths_) {
            standin_.set_delay(path, DELAY);
            library_urls_.push_back(standin_.base_url() + path);
        }
        for (const char* path : {"/meta/v3/versions/fabric-loader/1.21.4/0.16.10/server/json",
                                 "/meta/v3/versions/intermediary_generations", "/meta/v3/versions/libraries/1.21.4",
                                 "/maven/api/maven/latest/version/releases/net/valdrunmc/zelk",
                                 "/maven/api/maven/latest/file/releases/net/valdrunmc/zelk",
                                 "/site/versions/1.21.4/details.json", "/vendor/1.21.4/server.jar"})
            standin_.set_delay(path, DELAY);
    }

    Timings install(bool zelk, bool server_jar) {
        test_support::TempDir dir;
        net::manifest::MinecraftVersion version;
        version.id = "1.21.4";
        version.details = standin_.base_url() + "/site/versions/1.21.4/details.json";
        net::meta::IntermediaryVersion intermediary{"1.21.4", true, ""};
        net::meta::LoaderVersion loader;
        loader.version = "0.16.10";

        auto [tx, rx] = actions::progress_channel();
        const auto start = Clock::now();
        auto task = platform::spawn([&, tx = std::move(tx)]() mutable {
            actions::server::install(std::move(tx),
                                     {version, intermediary, net::meta::LoaderType::Fabric, loader, std::nullopt,
                                      dir.path() / "server", zelk},
                                     {.download_minecraft_server = server_jar});
        });
        Clock::time_point libraries_start{}, libraries_end{};
        while (auto update = rx.recv()) {
            if (std::getenv("BENCH_TRACE"))
                std::fprintf(stderr, "%8.1f ms  %.3f %s\n", Millis(Clock::now() - start).count(), update->fraction,
                             update->message.substr(0, 40).c_str());
            if (update->fraction == 0.2F) libraries_start = Clock::now();
            if (update->fraction == 0.8F) libraries_end = Clock::now();
        }
        task.get();
        return {Millis(Clock::now() - start).count(), Millis(libraries_end - libraries_start).count()};
    }

    double curl_round() {
        test_support::TempDir dir;
        platform::ProcessSpec spec;
        spec.argv = {"curl", "--silent", "--no-progress-meter", "--fail", "--parallel"};
        for (std::size_t i = 0; i < library_urls_.size(); ++i) {
            spec.argv.push_back("--output");
            spec.argv.push_back((dir / fmt::format("{}.jar", i)).string());
            spec.argv.push_back(library_urls_[i]);
        }
        spec.stdin_mode = platform::Stdio::Null;
        spec.stdout_mode = platform::Stdio::Null;
        spec.stderr_mode = platform::Stdio::Pipe;
        const auto start = Clock::now();
        auto result = platform::run_process(spec);
        const double took = Millis(Clock::now() - start).count();
        if (!result.success()) throw std::runtime_error("curl failed: " + result.err);
        return took;
    }

private:
    test_support::TempDir fixtures_;
    std::vector<std::string> library_paths_;
    test_support::StandIn standin_;
    std::vector<std::string> library_urls_;
};

}  // namespace

int main(int argc, char** argv) {
    bool wall_time = true;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rounds-only")
            wall_time = false;
        else
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty()) counts = {WALL_TIME_LIBRARIES, 200, 1000};
    try {
        std::printf(
            "server install, libraries of 200-395 KB, %lld ms added to every request (median of %d), "
            "%zu connections per host\n",
            static_cast<long long>(DELAY.count()), RUNS, net::CLIENT->client_settings().max_host_connections);
        if (wall_time) {
            Bench bench(WALL_TIME_LIBRARIES);
            std::vector<double> walls;
            const double cold = bench.install(true, true).wall;
            for (int i = 0; i < RUNS; ++i) walls.push_back(bench.install(true, true).wall);
            const double bound = static_cast<double>(ROUNDS) * static_cast<double>(DELAY.count());
            std::printf(
                "  %d libraries: wall time %7.1f ms (first run %.1f ms), critical-path bound %.1f ms "
                "(%d rounds)",
                WALL_TIME_LIBRARIES, median(walls), cold, bound, ROUNDS);
            if (bound > 0) std::printf(", ratio %.2f (target: at most 1.30)", median(walls) / bound);
            std::printf("\n");
        }
        for (int count : counts) {
            Bench bench(count);
            std::vector<double> rounds, curls;
            for (int i = 0; i < RUNS; ++i) {
                rounds.push_back(bench.install(false, false).library_round);
                curls.push_back(bench.curl_round());
            }
            std::printf(
                "  %4d libraries: library round %7.1f ms, curl --parallel %7.1f ms, ratio %.2f "
                "(target: at most 1.00)\n",
                count, median(rounds), median(curls), median(rounds) / median(curls));
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
