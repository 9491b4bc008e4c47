/*
 * Runs `work` in a forked child that stops itself right after asking to be traced, then steps it
 * from one system-call stop to the next with PTRACE_SYSCALL, counting entries until the n-th,
 * where it sends SIGKILL. Stops for ordinary signals are handed back to the child on the next
 * resume. fail turns a failed call into a runtime_error carrying errno's text.
 */
#include "syscall_killer.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tactline::test {

namespace {

// Exit status the child uses when PTRACE_TRACEME fails, so the parent can tell a machine that
// forbids tracing from work that ended.
constexpr int EXIT_NO_PTRACE = 121;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

KillResult run_and_kill_at_syscall(const std::function<int()>& work, long n) {
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(EXIT_NO_PTRACE);
        ::raise(SIGSTOP);
        ::_exit(work());
    }
    int status = 0;
    // The child's SIGSTOP makes this first wait return a stop, so options are set before any of
    // `work` runs.
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) fail("waiting for the child");
    // The child dies with us, and system-call stops are told apart from signals.
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                 reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        fail("ptrace options");
    }
    KillResult result;
    bool in_syscall = false;
    int pending_signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(pending_signal)) != 0)
            fail("ptrace resume");
        pending_signal = 0;
        if (::waitpid(pid, &status, 0) != pid) fail("waitpid");
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) == EXIT_NO_PTRACE)
                throw std::runtime_error("this machine does not let a test trace its child");
            result.exit_status = WEXITSTATUS(status);
            return result;
        }
        if (WIFSIGNALED(status)) {
            result.exit_status = 128 + WTERMSIG(status);
            return result;
        }
        // With TRACESYSGOOD, a system-call stop reports SIGTRAP with bit 0x80 set; any other stop
        // is a real signal.
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // A signal for the child (SIGPIPE, SIGCHLD, ...): deliver it.
            pending_signal = WSTOPSIG(status);
            continue;
        }
        // Stops alternate between entry and exit, so the first stop sets this to true and the
        // second to false. Only entries are counted.
        in_syscall = !in_syscall;
        if (!in_syscall) continue;
        ++result.syscalls;
        // n = 3: the first two entries pass, and at the third the child is killed before that call
        // runs. syscalls is already 1 at the first check, so n = 0 never matches.
        if (result.syscalls == n) {
            ::kill(pid, SIGKILL);
            // Reaps the child, waiting past any further stops until it has died.
            while (::waitpid(pid, &status, 0) == pid && !WIFSIGNALED(status) &&
                   !WIFEXITED(status)) {
            }
            result.killed = true;
            return result;
        }
    }
}

}  // namespace tactline::test
