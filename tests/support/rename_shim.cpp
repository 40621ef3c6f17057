// Preloaded into the installer by tests (LD_PRELOAD) to play the file systems that rename
// folders differently, and to stop the program at a chosen step. Read from the environment:
//   VALDRUN_SHIM_RENAME=refuse  renameat2 with any flag fails with EINVAL (FUSE, the NFS client);
//   VALDRUN_SHIM_RENAME=cross   renameat2 with RENAME_EXCHANGE fails with EXDEV (an overlay whose
//                               old folder lies in a lower layer);
//   VALDRUN_SHIM_FAIL_FROM=a:b  a rename without flags whose source path matches the shell
//                               pattern "a" or "b" (fnmatch, "*" matching "/" too) fails with
//                               EIO, doing nothing;
//   VALDRUN_SHIM_KILL_AFTER=N   the program kills itself (SIGKILL) right after its Nth rename,
//                               removal or flush (fsync), whatever that call gave.
// Built without sanitizers: it is loaded into programs built either way.
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::atomic<long> steps{0};

bool mode_is(const char* mode) {
    const char* value = std::getenv("VALDRUN_SHIM_RENAME");
    return value != nullptr && std::strcmp(value, mode) == 0;
}

bool failing_source(const char* path) {
    const char* value = std::getenv("VALDRUN_SHIM_FAIL_FROM");
    if (value == nullptr || path == nullptr) return false;
    std::string_view rest(value);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string part(rest.substr(0, colon));
        if (!part.empty() && ::fnmatch(part.c_str(), path, 0) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// Counts a step that has been done and ends the program when it is the one asked for.
int after_step(int result) {
    const int error = errno;
    const char* kill_after = std::getenv("VALDRUN_SHIM_KILL_AFTER");
    if (kill_after != nullptr && ++steps == std::atol(kill_after)) ::kill(::getpid(), SIGKILL);
    errno = error;
    return result;
}

int fail(int error) {
    errno = error;
    return after_step(-1);
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned int flags) noexcept {
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (flags != 0 && mode_is("refuse")) return fail(EINVAL);
    if ((flags & RENAME_EXCHANGE) != 0 && mode_is("cross")) return fail(EXDEV);
    if (flags == 0 && failing_source(old_path)) return fail(EIO);
    return after_step(next(old_dir, old_path, new_dir, new_path, flags));
}

int renameat(int old_dir, const char* old_path, int new_dir, const char* new_path) noexcept {
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    if (failing_source(old_path)) return fail(EIO);
    return after_step(next(old_dir, old_path, new_dir, new_path));
}

int rename(const char* old_path, const char* new_path) noexcept {
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    if (failing_source(old_path)) return fail(EIO);
    return after_step(next(old_path, new_path));
}

int unlink(const char* path) noexcept {
    static const auto next = real<int (*)(const char*)>("unlink");
    return after_step(next(path));
}

int unlinkat(int dir, const char* path, int flags) noexcept {
    static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
    return after_step(next(dir, path, flags));
}

int rmdir(const char* path) noexcept {
    static const auto next = real<int (*)(const char*)>("rmdir");
    return after_step(next(path));
}

int remove(const char* path) noexcept {
    static const auto next = real<int (*)(const char*)>("remove");
    return after_step(next(path));
}

int fsync(int fd) {
    static const auto next = real<int (*)(int)>("fsync");
    return after_step(next(fd));
}

}  // extern "C"
