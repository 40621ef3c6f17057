// The server run: install when the launch archive does not name the game version yet, then
// start the server on it in the server directory, on this process's terminal.
#include <chrono>
#include <thread>

#include "actions/client.hpp"
#include "actions/server.hpp"
#include "errors.hpp"
#include "i18n.hpp"
#include "platform/locale.hpp"
#include "platform/platform.hpp"
#include "text.hpp"

namespace actions::server {
namespace {

namespace fs = std::filesystem;

}  // namespace

fs::path launch_jar_path(const fs::path& server_dir, net::meta::LoaderType loader_type) {
    return server_dir / (std::string(net::meta::loader_word(loader_type)) + "-server-launch.jar");
}

bool needs_install(const fs::path& launch_jar, std::string_view game_version) {
    std::error_code ec;
    if (!fs::exists(fs::status(launch_jar, ec))) return true;
    try {
        return text::trim(read_jar_manifest_attribute(launch_jar, "Minecraft-Version")) != game_version;
    } catch (const errors::InstallerError&) {
        return true;  // an archive we cannot read is simply installed again
    }
}

std::vector<std::string> server_command(std::string program, const fs::path& launch_jar,
                                        const std::optional<std::vector<std::string>>& java_args) {
    std::vector<std::string> argv{std::move(program)};
    if (java_args) argv.insert(argv.end(), java_args->begin(), java_args->end());
    argv.insert(argv.end(), {"-jar", launch_jar.string(), "nogui"});
    return argv;
}

bool install_and_run(ProgressSender sender, const InstallRequest& request, const RunOptions& options) {
    const fs::path launch_jar = launch_jar_path(request.location, request.loader_type);
    sender.send(0.0F, "Checking for present server installation...");

    // Decided under the server folder's lock, so that no other install is halfway through;
    // the lock goes before the server starts.
    bool installed = false;
    {
        const files::OwnerHandover handover;
        const files::Descriptor lock = lock_server_folder(sender, request.location);
        installed = needs_install(launch_jar, request.minecraft_version.id);
        if (installed) install_path_locked(sender, request, Options{.download_minecraft_server = true});
    }

    sender.send(0.95F, i18n::translate("server.info.launching"));
    std::string program = "java";
    if (options.java_binary && text::is_valid_utf8(options.java_binary->native()))
        program = options.java_binary->native();

    fs::path canonical_jar;
    try {
        canonical_jar = fs::canonical(launch_jar);
    } catch (const fs::filesystem_error& e) {
        throw errors::InstallerError::from(e);
    }

    platform::ProcessSpec spec;
    spec.argv = server_command(std::move(program), canonical_jar, options.java_args);
    spec.working_dir = request.location;
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = platform::Stdio::Inherit;
    // Java encodes file names and arguments in its locale's character set: without a UTF-8
    // one, a server folder with non-ASCII letters cannot be opened.
    spec.environment = platform::with_utf8_locale();
    // From here a termination signal no longer ends the installer before the server: it is
    // passed on, and the installer ends after the server with the signal's status.
    platform::catch_termination_signals();
    auto child = std::make_shared<platform::Child>(platform::Child::start(spec));

    // The waiter keeps the process alive until the server has exited; the server's status
    // becomes the process's, so that a script or a service manager learns of a failed server.
    platform::spawn_detached([child] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        try {
            platform::record_child_exit(child->wait_passing_signals());
        } catch (const errors::InstallerError&) {
            // The wait itself failed: how the server ended is unknown, the front end's status stays.
        }
    });
    return installed;
}

}  // namespace actions::server
