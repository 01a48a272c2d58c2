// The program itself: its help, its errors, a port that is taken, and a clean end on Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "sim_fixture.h"

// Declared here for posix_spawn, so the child gets the test's own environment, including
// MIROVAN_BIN_DIR.
extern char** environ;

namespace {

using testing_support::Quote;
using testing_support::RunCommand;

// The simulator binary lives in MIROVAN_BIN_DIR, or in the current directory when that variable is
// unset.
std::string Program() {
    const char* dir = std::getenv("MIROVAN_BIN_DIR");
    return std::string(dir ? dir : ".") + "/mirovan-devicesim";
}

// The simulator as a child process whose standard output the test reads.
class Child {
public:
    // The pipe's write end becomes the child's standard output and its read end is closed in the
    // child. Closing the parent's write end after the spawn lets fgets report end of output once
    // the child exits; without that, WaitForLine would block forever.
    explicit Child(std::vector<std::string> args) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        args.insert(args.begin(), Program());
        std::vector<char*> argv;
        // The pointers point into args, which outlives the posix_spawn call.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    // pid_ stays positive only while SignalAndWait has not reaped the child, so a child that is
    // still running is killed and reaped here.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
    }
    // Reads output lines until one contains `text`; false at the end of the output.
    bool WaitForLine(const std::string& text) {
        // A line longer than 1023 bytes arrives in pieces, so text split across two pieces is not
        // found.
        char line[1024];
        while (fgets(line, sizeof line, out_))
            if (std::string(line).find(text) != std::string::npos) return true;
        return false;
    }
    // Sends the signal and returns the exit status.
    int SignalAndWait(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        // Marks the child as reaped so the destructor does not signal that pid again.
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

}  // namespace

TEST(Program, HelpAndBadArguments) {
    auto help = RunCommand(Quote(Program()) + " --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--make-demo DIR"), std::string::npos);
    EXPECT_NE(help.output.find("default 127.0.0.1"), std::string::npos);

    // A bad option value is a usage error (exit 2) and the message names the option.
    auto bad = RunCommand(Quote(Program()) + " --recordings x --split 0");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.output.find("--split"), std::string::npos);

    // A folder that cannot be read is a run-time error (exit 1), unlike the usage error above.
    auto missing = RunCommand(Quote(Program()) + " --recordings /nonexistent/recordings");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("cannot read the recordings folder"), std::string::npos);
}

TEST(Program, SaysWhichPortIsTaken) {
    // Holding 1102 with a listener makes the simulator's stream port bind fail.
    SocketHandle taken = ListenTcp("127.0.0.1", 1102, 1);
    ASSERT_NE(taken, kNoSocket);
    auto result = RunCommand(Quote(Program()) + " --recordings " + Quote(TestRecordings()));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("port 1102 (stream) on 127.0.0.1 is already in use"),
              std::string::npos)
        << result.output;
    CloseSocket(taken);
}

TEST(Program, CtrlCAndTermEndItCleanly) {
    for (int signal : {SIGINT, SIGTERM}) {
        Child sim({"--recordings", TestRecordings().string()});
        ASSERT_TRUE(sim.WaitForLine("Listening on 127.0.0.1: command 1101, stream 1102"));
        SimClient client;
        ASSERT_TRUE(client.Connect());
        ASSERT_TRUE(SendMessage(client.command, BuildPlay(kH264Name)));
        ASSERT_TRUE(client.StreamFrame());
        // The signal arrives while a recording is playing on the stream connection.
        int status = sim.SignalAndWait(signal);
        ASSERT_TRUE(WIFEXITED(status)) << signal;
        EXPECT_EQ(WEXITSTATUS(status), 0) << signal;
        ReceivedMessage last;  // frames sent before the signal may still be on their way
        // Frames still in flight are drained. The 5000 ms limit makes a connection left open show
        // up as TimedOut instead of Closed.
        do {
            last = client.Read(client.stream, client.streamReader, 5000);
        } while (last.status == ReceiveStatus::Message);
        EXPECT_EQ(last.status, ReceiveStatus::Closed);
    }
}
