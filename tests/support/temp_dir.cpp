/*
 * Test helpers for scratch files and process limits. TempDir creates a uniquely named directory
 * with mkdtemp and deletes it, with everything inside, when it is destroyed. The free functions
 * read, write, list and re-own files under such a directory. FileSizeLimit lowers the soft
 * file-size limit for its lifetime and then restores both the limit and the SIGXFSZ handler it
 * saved.
 */
#include "support/temp_dir.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace test_support {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
    std::string tmpl = (base / "valdrun-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX of tmpl in place, so path_ takes the name that was
    // actually created.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

std::optional<std::filesystem::path> other_file_system_than(const std::filesystem::path& dir) {
    struct stat here {};
    if (::stat(dir.c_str(), &here) != 0) return std::nullopt;
    for (const char* candidate : {"/dev/shm", "/run/shm", "/tmp", "/var/tmp"}) {
        struct stat there {};
        // Candidates are tried in list order. The first directory whose st_dev differs from dir's,
        // and that this process can write to and enter, wins.
        if (::stat(candidate, &there) == 0 && S_ISDIR(there.st_mode) && there.st_dev != here.st_dev &&
            ::access(candidate, W_OK | X_OK) == 0)
            return std::filesystem::path(candidate);
    }
    return std::nullopt;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, so a failed removal goes
    // unreported.
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    // A bare file name has no parent, and this check avoids calling create_directories on an empty
    // path.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

void give_away(const std::filesystem::path& root, unsigned uid) {
    auto own = [&](const std::filesystem::path& path) {
        // lchown changes a symbolic link itself rather than its target, and uid also serves as the
        // group id.
        if (::lchown(path.c_str(), uid, uid) != 0)
            throw std::system_error(errno, std::generic_category(), "lchown " + path.string());
    };
    own(root);
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it)
        own(it->path());
}

std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

struct FileSizeLimit::Saved {
    rlimit limit{};
    void (*handler)(int) = SIG_DFL;
};

FileSizeLimit::FileSizeLimit(std::uintmax_t bytes) : saved_(std::make_unique<Saved>()) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_->limit) != 0) throw std::runtime_error("getrlimit failed");
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    // The previous handler is kept so the destructor can put it back.
    saved_->handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_->limit;
    // Only the soft limit drops. The hard limit stays where it was, so the destructor can raise
    // the soft limit back.
    lowered.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
        // The destructor never runs when the constructor throws, so the handler must be restored
        // here.
        std::signal(SIGXFSZ, saved_->handler);
        throw std::runtime_error("setrlimit failed");
    }
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_->limit);
    std::signal(SIGXFSZ, saved_->handler);
}

}  // namespace test_support
