// sqlstandin: runs the SQL Server stand-in until SIGINT or SIGTERM.

#include "standin/StandIn.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const char* const kUsage =
    "usage: sqlstandin [--listen HOST:PORT] [--browser HOST:PORT] [--scenario FILE] "
    "[--log FILE] [--allow-remote]\n";

int usageError(const std::string& why) {
    std::cerr << "sqlstandin: " << why << "\n" << kUsage;
    return 2;
}

bool parseEndpoint(const std::string& text, standin::Endpoint& out) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    const std::string port = text.substr(colon + 1);
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(port);
    if (value > 65535)
        return false;
    out.host = text.substr(0, colon);
    out.port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    standin::Options options;
    options.listen = {"127.0.0.1", 1433};
    std::string scenarioPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--listen") {
            if (!value(v) || !parseEndpoint(v, options.listen))
                return usageError("--listen needs HOST:PORT");
        } else if (arg == "--browser") {
            standin::Endpoint e;
            if (!value(v) || !parseEndpoint(v, e))
                return usageError("--browser needs HOST:PORT");
            options.browser = e;
        } else if (arg == "--scenario") {
            if (!value(scenarioPath))
                return usageError("--scenario needs a file");
        } else if (arg == "--log") {
            if (!value(options.logPath))
                return usageError("--log needs a file");
        } else if (arg == "--allow-remote") {
            options.allowRemote = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            return usageError("unknown argument " + arg);
        }
    }

    // Without a scenario the server has its system databases and no logins at all.
    std::string scenario = "{}";
    if (!scenarioPath.empty()) {
        std::ifstream in(scenarioPath, std::ios::binary);
        if (!in)
            return usageError("cannot read scenario file " + scenarioPath);
        std::ostringstream text;
        text << in.rdbuf();
        scenario = text.str();
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // server threads inherit the mask

    try {
        standin::StandIn server(scenario, options);
        server.start();
        std::printf("tds %s:%u\n", options.listen.host.c_str(), server.tdsPort());
        if (options.browser)
            std::printf("browser %s:%u\n", options.browser->host.c_str(), server.browserPort());
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    } catch (const std::exception& e) {
        return usageError(e.what());
    }
    return 0;
}
