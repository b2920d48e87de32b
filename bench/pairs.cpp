// Times two commands side by side: RUNS interleaved pairs (the order flips
// every pair, so neither side always runs on a warmer cache), both pinned to
// one core. Prints one line:
//   ours-median-ns theirs-median-ns ratio-of-medians median-of-pair-ratios
//   ours-peak-KiB theirs-peak-KiB ours-faults theirs-faults
// Usage: pairs [-n RUNS] [-c CPU] [-i INPUT] [-o OUTPUT] -- OURS... -- THEIRS...
// Standard input comes from INPUT (default /dev/null), standard output goes
// to OUTPUT (default /dev/null; GNU grep stops at the first match when it
// sees /dev/null, so its rows pass a file).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct sample {
    long long ns;
    long peak_kib;
    long faults;
};

struct side {
    std::vector<char*> argv;
    std::vector<sample> samples;
    int first_status = -1;
};

const char* input_path = "/dev/null";
const char* output_path = "/dev/null";

long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

sample run_once(side& s) {
    int in = open(input_path, O_RDONLY | O_CLOEXEC);
    int out = open(output_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        perror("pairs: open");
        exit(2);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    long long start = now_ns();
    pid_t pid;
    int error = posix_spawn(&pid, s.argv[0], &actions, nullptr, s.argv.data(), environ);
    if (error != 0) {
        fprintf(stderr, "pairs: %s: %s\n", s.argv[0], strerror(error));
        exit(2);
    }
    int status;
    rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    long long end = now_ns();
    posix_spawn_file_actions_destroy(&actions);
    close(in);
    close(out);
    if (s.first_status < 0) s.first_status = status;
    return {end - start, usage.ru_maxrss, usage.ru_minflt + usage.ru_majflt};
}

template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 21;
    int cpu = -1;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
        if (i + 1 >= argc) break;
        if (strcmp(argv[i], "-n") == 0) runs = atoi(argv[++i]);
        else if (strcmp(argv[i], "-c") == 0) cpu = atoi(argv[++i]);
        else if (strcmp(argv[i], "-i") == 0) input_path = argv[++i];
        else if (strcmp(argv[i], "-o") == 0) output_path = argv[++i];
        else break;
    }
    side sides[2];
    int which = -1;
    for (; i < argc; i++) {
        if (strcmp(argv[i], "--") == 0 && which < 1) {
            which++;
            continue;
        }
        if (which >= 0) sides[which].argv.push_back(argv[i]);
    }
    if (which != 1 || sides[0].argv.empty() || sides[1].argv.empty() || runs < 1) {
        fprintf(stderr, "usage: pairs [-n RUNS] [-c CPU] [-i INPUT] [-o OUTPUT] -- OURS... -- THEIRS...\n");
        return 2;
    }
    for (side& s : sides) s.argv.push_back(nullptr);
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) perror("pairs: sched_setaffinity");
    }
    // One untimed run of each fills the page cache.
    run_once(sides[0]);
    run_once(sides[1]);
    for (int r = 0; r < runs; r++) {
        int first = r & 1;
        sides[first].samples.push_back(run_once(sides[first]));
        sides[1 - first].samples.push_back(run_once(sides[1 - first]));
    }
    std::vector<long long> times[2];
    std::vector<double> ratios;
    long peak[2] = {0, 0};
    std::vector<long> faults[2];
    for (int k = 0; k < 2; k++) {
        for (const sample& s : sides[k].samples) {
            times[k].push_back(s.ns);
            peak[k] = std::max(peak[k], s.peak_kib);
            faults[k].push_back(s.faults);
        }
    }
    for (int r = 0; r < runs; r++) ratios.push_back(double(times[0][r]) / double(times[1][r]));
    long long a = median(times[0]), b = median(times[1]);
    printf("%lld %lld %.3f %.3f %ld %ld %ld %ld\n", a, b, double(a) / double(b), median(ratios), peak[0], peak[1],
           median(faults[0]), median(faults[1]));
    for (int k = 0; k < 2; k++) {
        int st = sides[k].first_status;
        if (!WIFEXITED(st) || (WEXITSTATUS(st) != 0 && WEXITSTATUS(st) != 1))
            fprintf(stderr, "pairs: warning: %s ended with status 0x%x\n", sides[k].argv[0], st);
    }
    return 0;
}
