// mirovan-devicesim: a recording device of our own on loopback, for the demo and the tests.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "devicesim/catalogue.h"
#include "devicesim/demo_maker.h"
#include "devicesim/device.h"
#include "devicesim/message_log.h"
#include "devicesim/options.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Writes the demo recordings into the makeDemo directory, printing each file as it goes. Returns 1
// with the error if that fails, otherwise 0.
int RunMakeDemo(const SimOptions& options) {
    std::string error;
    bool made = MakeDemo(options.makeDemo, error, DemoSettings{}, [](const std::string& file) {
        std::cout << "  writing " << file << std::endl;
    });
    if (!made) {
        std::cerr << "mirovan-devicesim: " << error << "\n";
        return 1;
    }
    std::cout << "Demo recordings are in " << options.makeDemo.string()
              << ". Serve them with: mirovan-devicesim --recordings " << options.makeDemo.string()
              << std::endl;
    return 0;
}

// The scan's warnings go to stderr; the count and the names of the recordings go to stdout.
void PrintCatalogue(const Catalogue& catalogue, const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings)
        std::cerr << "mirovan-devicesim: " << warning << "\n";
    std::cout << catalogue.Recordings().size() << " recording(s):\n";
    for (const Recording& r : catalogue.Recordings())
        std::cout << "  " << r.name << "   (" << r.path.filename().string() << ")\n";
}

// Scans the recordings, opens the log, starts the device and then blocks until a stop signal. Each
// setup failure prints its error and returns 1.
int RunDevice(const SimOptions& options) {
    std::string error;
    std::vector<std::string> warnings;
    auto catalogue = Catalogue::Scan(options.recordings, error, warnings);
    if (!catalogue) {
        std::cerr << "mirovan-devicesim: " << error << "\n";
        return 1;
    }
    PrintCatalogue(*catalogue, warnings);

    MessageLog log;
    // With no log file the log stays closed, and its Message and Event calls return without
    // writing.
    if (!options.logFile.empty() && !log.Open(options.logFile, error)) {
        std::cerr << "mirovan-devicesim: " << error << "\n";
        return 1;
    }

    // Ctrl-C and SIGTERM are taken by this thread alone (sigwait), so every other thread runs
    // undisturbed and the shutdown happens in ordinary code.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The mask must be set before the device starts its threads, because new threads inherit it.
    // The signals then stay pending until sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, a send to a peer that has closed fails with an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    DeviceSim device(std::move(*catalogue), options, log);
    if (!device.Start(error)) {
        std::cerr << "mirovan-devicesim: " << error << "\n";
        return 1;
    }
    // A port of 0 prints as "closed".
    auto port = [&](Channel c) {
        uint16_t p = device.Port(c);
        return p ? std::to_string(p) : std::string("closed");
    };
    std::cout << "Listening on " << options.bindAddress << ": command " << port(Channel::Command)
              << ", stream " << port(Channel::Stream) << ", download " << port(Channel::Download)
              << (options.faults.Any() ? " (fault switches on)" : "") << ". Ctrl-C ends."
              << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    std::cout << "Stopping." << std::endl;
    device.Stop();
    return 0;
}

}  // namespace

// Bad options exit with 2 and help exits with 0. Otherwise --make-demo takes precedence over
// serving the device.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = ParseOptions(args, error);
    if (!options) {
        std::cerr << "mirovan-devicesim: " << error << "\n";
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);  // our own messages say what matters
    if (options->help) {
        std::cout << UsageText();
        return 0;
    }
    if (!options->makeDemo.empty()) return RunMakeDemo(*options);
    return RunDevice(*options);
}
