// What the check of a downloaded archive costs on a jar of about 50 MB (2,000 deflated entries
// of class-like bytes): with the service's SHA-1 (which vouches for the archive, so only the
// SHA-1 and the open), the open and one read, and the open with every entry read to its end (the
// CRC pass, when no SHA-1 is given). Prints the best of five runs of each and the ratio of the
// CRC check to the SHA-1 check.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "actions/download_check.hpp"
#include "digest.hpp"
#include "errors.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_entries.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double best_of_five_ms(F&& run) {
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    test_support::TempDir dir;
    // Compressible like class files: words from a small vocabulary with random bytes between.
    std::mt19937 random(7);
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t inflated = 0;
    auto add_entries = [&](std::size_t count) {
        for (std::size_t n = 0; n < count; ++n) {
            std::string data;
            while (data.size() < 40'000) {
                data += "java/lang/Object;Lnet/example/Thing;<init>()V";
                for (int i = 0; i < 24; ++i) data += static_cast<char>(random() & 0xFF);
            }
            inflated += data.size();
            entries.emplace_back(fmt::format("net/example/C{}.class", entries.size()), std::move(data));
        }
    };
    // A sample of 100 entries tells how many make 50 MB.
    add_entries(100);
    test_support::write_zip(dir / "big.jar", entries);
    add_entries(50'000'000 / (std::filesystem::file_size(dir / "big.jar") / 100) - 100);
    test_support::write_zip(dir / "big.jar", entries);
    const std::string jar = test_support::read_file(dir / "big.jar");
    const std::string url = "http://127.0.0.1/big.jar";
    const std::string sha1 = digest::sha1_hex(jar);

    const double vouched = best_of_five_ms([&] { actions::check_archive(url, jar, {sha1, jar.size()}); });
    // With no bytes allowed to inflate, the check ends at the first entry's first read.
    const double open_only = best_of_five_ms([&] {
        try {
            actions::check_archive(url, jar, {}, 0);
        } catch (const errors::InstallerError&) {
        }
    });
    const double crc_pass = best_of_five_ms([&] { actions::check_archive(url, jar, {}); });
    fmt::print("jar: {:.1f} MB, {} entries inflating to {:.1f} MB\n", jar.size() / 1e6, entries.size(), inflated / 1e6);
    fmt::print("check with the service's SHA-1 (no CRC pass): {:.0f} ms\n", vouched);
    fmt::print("open and one read:                            {:.0f} ms\n", open_only);
    fmt::print("open and CRC pass (no SHA-1 given):           {:.0f} ms ({:.1f} x the SHA-1 check)\n", crc_pass,
               crc_pass / vouched);
}
