/* Times two commands in alternating runs, A B A B ..., so that whatever else
 * the machine does weighs on both alike, and prints each one's median and
 * the ratio of B's median to A's.
 *
 *   alternating-runs RUNS INPUT-A A... -- INPUT-B B...
 *
 * Each run starts the command with standard input from INPUT (a file, or -
 * for none: /dev/null) and standard output and error thrown away, and
 * counts from fork to the end of wait. A run that does not end with status
 * 0 ends the benchmark: a failing command is fast, and would fake a ratio.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double RunOnce(char **Command, const char *Input) {
    struct timespec Start, End;
    clock_gettime(CLOCK_MONOTONIC, &Start);
    const pid_t Pid = fork();
    if (Pid == 0) {
        const int In = open(strcmp(Input, "-") == 0 ? "/dev/null" : Input, O_RDONLY);
        const int Null = open("/dev/null", O_WRONLY);
        if (In < 0 || Null < 0) {
            _exit(126);
        }
        dup2(In, 0);
        dup2(Null, 1);
        dup2(Null, 2);
        execv(Command[0], Command);
        _exit(127);
    }
    int Status = 0;
    if (Pid < 0 || waitpid(Pid, &Status, 0) != Pid) {
        perror("alternating-runs");
        exit(1);
    }
    clock_gettime(CLOCK_MONOTONIC, &End);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
        fprintf(stderr, "alternating-runs: %s ended with status %d\n", Command[0], Status);
        exit(1);
    }
    return (double)(End.tv_sec - Start.tv_sec) * 1e6 + (double)(End.tv_nsec - Start.tv_nsec) / 1e3;
}

static int Compare(const void *Left, const void *Right) {
    const double A = *(const double *)Left, B = *(const double *)Right;
    return (A > B) - (A < B);
}

static double Median(double *Times, int Count) {
    qsort(Times, (size_t)Count, sizeof(double), Compare);
    return Count % 2 ? Times[Count / 2] : (Times[Count / 2 - 1] + Times[Count / 2]) / 2;
}

int main(int Argc, char **Argv) {
    int Split = 0;
    for (int Index = 1; Index < Argc; ++Index) {
        if (strcmp(Argv[Index], "--") == 0) {
            Split = Index;
        }
    }
    const int Runs = Argc > 1 ? atoi(Argv[1]) : 0;
    if (Runs <= 0 || Split < 4 || Split + 2 >= Argc) {
        fprintf(stderr, "usage: alternating-runs RUNS INPUT-A A... -- INPUT-B B...\n");
        return 2;
    }
    Argv[Split] = NULL;
    char **CommandA = &Argv[3], **CommandB = &Argv[Split + 2];
    const char *InputA = Argv[2], *InputB = Argv[Split + 1];
    double *TimesA = calloc((size_t)Runs, sizeof(double));
    double *TimesB = calloc((size_t)Runs, sizeof(double));
    if (TimesA == NULL || TimesB == NULL) {
        return 1;
    }
    for (int Warmup = 0; Warmup < Runs / 10 + 1; ++Warmup) {
        RunOnce(CommandA, InputA);
        RunOnce(CommandB, InputB);
    }
    for (int Run = 0; Run < Runs; ++Run) {
        TimesA[Run] = RunOnce(CommandA, InputA);
        TimesB[Run] = RunOnce(CommandB, InputB);
    }
    const double MedianA = Median(TimesA, Runs), MedianB = Median(TimesB, Runs);
    printf("%.1f %.1f %.3f\n", MedianA, MedianB, MedianB / MedianA);
    return 0;
}
