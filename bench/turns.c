// Times commands in turns: one run of each, in order, again and again, so
// that every command meets the same state of the machine (one command's runs
// in a block, then the next command's, drift apart on a shared machine).
//   turns TURNS WARMUP -- COMMAND [ARGUMENTS...] [-- COMMAND ...]
// Each command runs with standard input, output and error on /dev/null. After
// WARMUP turns that are not counted, prints for each command, in order, the
// median wall time of its TURNS runs in milliseconds, one per line. Exits 1
// when a command cannot be started or is ended by a signal (any exit status
// goes: a parser error's is 2).

#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

// Runs one command to its end; its wall time in ms, or -1 when it failed.
static double run_once(char** command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double start = now_ms();
  pid_t child;
  int status = 0;
  int failed = posix_spawnp(&child, command[0], &actions, NULL, command, environ);
  if (!failed) failed = waitpid(child, &status, 0) != child || !WIFEXITED(status);
  const double elapsed = now_ms() - start;
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : elapsed;
}

int main(int argc, char** argv) {
  if (argc < 5 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: turns TURNS WARMUP -- COMMAND [ARGUMENTS...] [-- COMMAND ...]\n");
    return 2;
  }
  const int turns = atoi(argv[1]);
  const int warmup = atoi(argv[2]);
  if (turns < 1 || warmup < 0) return 2;

  // The commands: argv split at each "--", each piece ended by a null.
  char** commands[64];
  int count = 0;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      if (i + 1 < argc && count < 64) commands[count++] = &argv[i + 1];
    }
  }
  double* times = calloc((size_t)count * (size_t)turns, sizeof *times);
  if (times == NULL) return 1;
  for (int turn = -warmup; turn < turns; ++turn) {
    for (int c = 0; c < count; ++c) {
      const double elapsed = run_once(commands[c]);
      if (elapsed < 0) {
        fprintf(stderr, "turns: %s failed\n", commands[c][0]);
        return 1;
      }
      if (turn >= 0) times[c * turns + turn] = elapsed;
    }
  }
  for (int c = 0; c < count; ++c) {
    double* own = times + c * turns;
    qsort(own, (size_t)turns, sizeof *own, compare);
    printf("%.3f\n", turns % 2 ? own[turns / 2] : (own[turns / 2 - 1] + own[turns / 2]) / 2);
  }
  free(times);
  return 0;
}
