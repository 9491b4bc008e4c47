#pragma once
// Kills a child process with SIGKILL just before its n-th system call. Only
// system calls change what is on disk, so sweeping n over every call of a
// write covers every state a crash can leave behind.
#include <functional>

namespace tactline::test {

struct KillResult {
    bool killed = false;   // false: the work ended before its n-th call
    int exit_status = -1;  // the work's return value when it ended on its own
    long syscalls = 0;     // system calls the child entered (the n-th is never run)
};

// Forks; the child runs `work` (its return value is the exit status) under
// ptrace and is killed when it is about to enter system call `n` (1-based).
// n = 0 never kills, which counts the calls of a whole run.
KillResult run_and_kill_at_syscall(const std::function<int()>& work, long n);

}  // namespace tactline::test
