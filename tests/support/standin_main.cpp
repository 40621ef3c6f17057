// The local stand-in of the maker's services, as its own program: serves tests/fixtures on
// 127.0.0.1 until it gets SIGINT or SIGTERM. Prints its base address as the first line of
// standard output; --port-file writes the port number to a file once it listens; each
// --not-found PATH answers that path with 404 (to make an installation fail).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/standin.hpp"

namespace {

int usage() {
    std::cerr << "usage: valdrun-standin [--port N] [--port-file PATH] [--fixtures DIR] [--not-found PATH]...\n"
                 "Serves the metadata service under <base>/meta, the web site under <base>/site and\n"
                 "the Maven repository under <base>/maven; prints <base> on standard output.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string port_file;
    std::filesystem::path fixtures = test_support::fixtures_dir();
    std::vector<std::string> not_found;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::exit(usage());
            }
            return argv[++i];
        };
        if (arg == "--port") {
            port = std::atoi(value().c_str());
        } else if (arg == "--port-file") {
            port_file = value();
        } else if (arg == "--fixtures") {
            fixtures = value();
        } else if (arg == "--not-found") {
            not_found.push_back(value());
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            return usage();
        }
    }

    // Block the stop signals before any thread starts, then wait for them here.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        test_support::StandIn standin(fixtures, port);
        for (const auto& path : not_found) standin.set_status(path, 404, "not found");
        if (!port_file.empty()) {
            // Written whole under another name first, so a reader never sees half a number.
            std::string temp = port_file + ".tmp";
            {
                std::ofstream out(temp);
                out << standin.port() << "\n";
            }
            std::rename(temp.c_str(), port_file.c_str());
        }
        std::cout << standin.base_url() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& e) {
        std::cerr << "valdrun-standin: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
