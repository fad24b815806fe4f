// Runs a program and writes the peak resident memory it reached (KiB) to a file:
//
//   rillow_peak_memory <report file> <program> [arguments...]
//
// A test cannot read a child's peak itself: a forked child starts out sharing, and counting, the
// test process's whole memory. This small process forks from almost nothing, so what the kernel
// reports for its child is the child's own. SIGTERM and SIGINT are passed on; the exit status
// (or the signal) of the child is this process's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

namespace {

volatile pid_t child = 0;

void forward(int signal) {
    if (child > 0) kill(child, signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: rillow_peak_memory <report file> <program> [arguments...]\n", stderr);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = forward;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    if (pid < 0) return 127;
    child = pid;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    if (FILE* report = std::fopen(argv[1], "w")) {
        std::fprintf(report, "%ld\n", usage.ru_maxrss);
        std::fclose(report);
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
