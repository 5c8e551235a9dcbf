// peak_of FD PROGRAM ARGS...: runs PROGRAM and writes its peak resident
// memory in kB (ru_maxrss) to FD. A process keeps the peak of what it was
// before exec, so a bench that forks the program itself would count its own
// memory in; this launcher is small and starts the program from itself.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int report = std::atoi(argv[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report);
        ::execvp(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return 2;
    ::dprintf(report, "%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
