/* For the release tool's interruption test (release_command_test.cpp), loaded into the tool with
 * LD_PRELOAD: mkdir() as the C library's, except that once it has made a folder whose name holds
 * KESTRUNE_TEST_PAUSE_AT, it creates the file KESTRUNE_TEST_PAUSED and waits for a signal. So the
 * test interrupts the tool at a known step, with the folder just made, instead of racing it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

int mkdir(const char* path, mode_t mode) {
    int (*real_mkdir)(const char*, mode_t) = (int (*)(const char*, mode_t))dlsym(RTLD_NEXT, "mkdir");
    const int result = real_mkdir(path, mode);
    const char* pause_at = getenv("KESTRUNE_TEST_PAUSE_AT");
    const char* paused = getenv("KESTRUNE_TEST_PAUSED");
    if (result == 0 && pause_at && paused && strstr(path, pause_at)) {
        /* The interruptions stay blocked from before the file exists until sigsuspend takes them:
         * the test signals as soon as it sees the file, and a signal handled before a plain
         * pause() would leave the tool waiting for one that never comes. */
        sigset_t interrupts, before;
        sigemptyset(&interrupts);
        for (size_t i = 0; i < sizeof kInterrupts / sizeof kInterrupts[0]; ++i) sigaddset(&interrupts, kInterrupts[i]);
        sigprocmask(SIG_BLOCK, &interrupts, &before);
        const int fd = open(paused, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
        /* The mask from before, which leaves them open: returns once a handler has run; a signal
         * without one ends the program here. */
        sigsuspend(&before);
        sigprocmask(SIG_SETMASK, &before, NULL);
    }
    return result;
}
