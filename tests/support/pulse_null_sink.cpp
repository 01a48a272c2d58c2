/*
 * Runs a private PulseAudio server with a null sink named capture in a forked child, records that
 * sink's monitor through parec into a pipe read by a background thread, and finds the loudest tone
 * in recorded samples. The server's constructor sets this process's environment, so that later
 * clients reach the private socket; these include the pactl readiness check and a capture's parec.
 * The reader thread appends samples and read times under a mutex that Samples, Reads and
 * WaitForSamples also take. Stop ends parec, so the pipe reaches end of file and the thread
 * returns.
 */
#include "pulse_null_sink.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

namespace fs = std::filesystem;

bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Runs argv with stdout to `out` (or /dev/null when -1) and stderr to the file `log`.
pid_t Spawn(std::vector<std::string> argv, int out, const fs::path& log) {
    const pid_t pid = fork();
    // The parent gets the child's pid here, or -1 when fork fails; the rest runs only in the
    // child.
    if (pid != 0) return pid;
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (err >= 0) dup2(err, STDERR_FILENO);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(out >= 0 ? out : null, STDOUT_FILENO);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // execvp searches PATH for argv[0]; if it returns, the child leaves through _exit with 127, so
    // the parent's atexit handlers and buffered streams are not run or flushed a second time.
    execvp(args[0], args.data());
    _exit(127);
}

void End(pid_t& pid) {
    if (pid <= 0) return;
    // SIGTERM, then waitpid reaps the child; pid becomes -1 so a second End does nothing.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool PulseNullSink::Installed() {
    return OnPath("pulseaudio") && OnPath("parec") && OnPath("pactl");
}

PulseNullSink::PulseNullSink(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all);  // a runtime folder is its owner's alone
    const fs::path socket = folder_ / "native";
    {
        std::ofstream script(folder_ / "server.pa");
        script << "load-module module-native-protocol-unix socket=" << socket.string()
               << " auth-anonymous=1\n"
               << "load-module module-null-sink sink_name=capture rate=48000 channels=2\n"
               << "set-default-sink capture\n";
    }
    // The server's home, runtime and state folders are all private; -n skips the system's
    // default script, so no device of the machine is touched.
    setenv("HOME", folder_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (folder_ / "runtime").c_str(), 1);
    setenv("PULSE_STATE_PATH", (folder_ / "state").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
    server_ = Spawn(
        {"pulseaudio", "-n", "-F", (folder_ / "server.pa").string(), "--daemonize=no",
         "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr", "--log-level=notice"},
        -1, folder_ / "pulse.log");
    // Polls up to 100 times, 100 ms apart, for about ten seconds, until the socket exists and
    // pactl reaches the server through PULSE_SERVER; if it never does, Ready stays false.
    for (int tries = 0; tries < 100 && !ready_; ++tries) {
        usleep(100'000);
        ready_ = fs::exists(socket) && std::system("pactl info >/dev/null 2>&1") == 0;
    }
}

PulseNullSink::~PulseNullSink() {
    End(server_);
}

std::string PulseNullSink::Log() const {
    std::ifstream in(folder_ / "pulse.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

PulseCapture::PulseCapture(const PulseNullSink& server, int sampleRate) : sampleRate_(sampleRate) {
    int fds[2];
    if (pipe(fds) != 0) return;
    recorder_ =
        Spawn({"parec", "-d", "capture.monitor", "--format=s16le",
               "--rate=" + std::to_string(sampleRate), "--channels=1", "--raw", "--latency-msec=5"},
              fds[1], server.Folder() / "parec.log");
    // The parent closes its write end so that parec is the only writer; when parec exits, read
    // returns 0 and ReadLoop ends.
    close(fds[1]);
    pipe_ = fds[0];
    reader_ = std::thread([this] { ReadLoop(); });
}

PulseCapture::~PulseCapture() {
    Stop();
}

void PulseCapture::Stop() {
    End(recorder_);
    // recorder_ is ended before the join, since the reader blocks in read until parec's exit
    // closes the pipe.
    if (reader_.joinable()) reader_.join();
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
}

void PulseCapture::ReadLoop() {
    std::vector<int16_t> buffer(4096);
    uint8_t odd = 0;
    bool hasOdd = false;
    std::vector<uint8_t> bytes(8192);
    while (true) {
        const ssize_t got = read(pipe_, bytes.data(), bytes.size());
        if (got <= 0) return;
        const int64_t now = NowNs();
        std::lock_guard lock(mutex_);
        size_t i = 0;
        if (hasOdd) {
            // A byte left over from the previous read is the low half of a little-endian sample
            // whose high half opens this read.
            samples_.push_back(static_cast<int16_t>(odd | (bytes[0] << 8)));
            i = 1;
            hasOdd = false;
        }
        for (; i + 1 < static_cast<size_t>(got); i += 2)
            samples_.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
        if (i < static_cast<size_t>(got)) {
            odd = bytes[i];
            hasOdd = true;
        }
        // Each read notes the steady-clock time and the running sample count: two reads of 480
        // bytes give totals of 240 and then 480.
        reads_.push_back({now, samples_.size()});
    }
}

bool PulseCapture::WaitForSamples(size_t count, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard lock(mutex_);
            if (samples_.size() >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<int16_t> PulseCapture::Samples() {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::vector<PulseCapture::Read> PulseCapture::Reads() {
    std::lock_guard lock(mutex_);
    return reads_;
}

// The strongest frequency between 50 Hz and 5 kHz (2 Hz steps, Goertzel's algorithm), if the
// sound is loud enough anywhere. A gap in the sound (a busy machine may starve the sink for a
// moment) blurs the spectrum a little but does not move its peak.
double ToneFrequency(const std::vector<int16_t>& samples, int sampleRate, int minimumPeak) {
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(int{s}));
    if (peak < minimumPeak) return 0;
    // Only the first two seconds are analysed, which at 48000 Hz is at most 96000 samples.
    const size_t count = std::min(samples.size(), static_cast<size_t>(sampleRate) * 2);
    double bestHertz = 0, bestPower = -1;
    for (double hertz = 50; hertz <= 5000; hertz += 2) {
        const double coefficient = 2 * std::cos(2 * M_PI * hertz / sampleRate);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < count; ++i) {
            const double s0 = samples[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // Goertzel's squared magnitude at this frequency comes from the last two filter states; on
        // a tie the lower frequency stays, since only a strictly greater power replaces it.
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            bestHertz = hertz;
        }
    }
    return bestHertz;
}

}  // namespace testing_support
