#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "logging.hpp"
#include "platform/platform.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
    // First of all: a descriptor opened while a standard stream is closed would take its number,
    // and what is written to that stream would go into it. Nothing can be said when a stream
    // cannot be filled: it would land in whatever took the number.
    if (!platform::open_standard_streams()) return 1;
    platform::set_arguments(argc, argv);
    try {
        platform::init_runtime();
    } catch (const std::exception& e) {
        std::cerr << "Failed building the Runtime: " << e.what() << std::endl;
        return 1;
    }
    logging::init();
    int status = startup::start_installer();
    platform::wait_for_dialogs();
    // A started game server shares our terminal: the process ends only after it has.
    platform::join_detached();
    // Stopped by a signal that was passed on to the server: end as a signalled program does;
    // else a started server's own status is the run's.
    status = platform::exit_status(status);
    std::fflush(stdout);
    std::fflush(stderr);
    logging::flush();
    // Tasks still running are abandoned: end without tearing down what they may still use.
    std::_Exit(status);
}
