// Runs a command and writes its CPU time and peak memory, for sync_bench.py.
//
//   bench_run FILE COMMAND [ARG...]
//
// Writes "USER_SECONDS SYSTEM_SECONDS PEAK_RSS_KIB" to FILE and exits with the
// command's status. A process started straight from the benchmark would not
// do: Linux carries the peak memory of the process that calls exec into the
// new program's figure, and the benchmark's Python process is larger than
// the client. This small program forks, so the client starts from its size.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_run FILE COMMAND [ARG...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("bench_run: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror("bench_run: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) {
        std::perror("bench_run: wait4");
        return 2;
    }
    std::FILE *out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror("bench_run: result file");
        return 2;
    }
    std::fprintf(out, "%ld.%06ld %ld.%06ld %ld\n", long(usage.ru_utime.tv_sec), long(usage.ru_utime.tv_usec), long(usage.ru_stime.tv_sec),
                 long(usage.ru_stime.tv_usec), usage.ru_maxrss);
    std::fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
