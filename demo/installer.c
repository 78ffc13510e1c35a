/* The installer inside the demo's release ZIP (setup.exe). The launcher extracts the ZIP
 * into a work directory and starts this program from there the way it starts an NSIS
 * installer:  [/P | /S] /UPDATE [/R] [/ARGS launcher-arguments...]
 *
 * It waits for the launcher that started it to end, copies every other file of its own
 * folder into the demo installation named by KESTRUNE_DEMO_INSTALL_DIR (each through a
 * temporary name and a rename, so a running program is never overwritten in place), and
 * with /R starts the installed launcher again with the arguments that followed /ARGS. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char kLauncherName[] = "kestrune";

static void say(const char* format, const char* value) {
    fputs("setup.exe: ", stderr);
    fprintf(stderr, format, value);
    fputc('\n', stderr);
}

/* The launcher ends itself right after starting us; starting the new one before that would
 * put two copies of the program on one data folder. */
static void wait_for_parent_to_end(pid_t parent) {
    const struct timespec pause = {0, 20 * 1000 * 1000};
    for (int tries = 0; tries < 500 && getppid() == parent; ++tries) nanosleep(&pause, NULL);
}

static int copy_file(const char* from, const char* to, mode_t mode) {
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 0777);
    if (out < 0) {
        close(in);
        return -1;
    }
    static char buffer[1 << 16];
    ssize_t got;
    int ok = 1;
    while (ok && (got = read(in, buffer, sizeof buffer)) > 0) {
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = write(out, buffer + done, (size_t)(got - done));
            if (put < 0) ok = 0;
            else done += put;
        }
    }
    if (got < 0) ok = 0;
    close(in);
    if (close(out) != 0) ok = 0;
    return ok ? 0 : -1;
}

/* Every regular file of `source` but the installer itself goes into `target`. */
static int install_files(const char* source, const char* self_name, const char* target) {
    DIR* folder = opendir(source);
    if (folder == NULL) return -1;
    int ok = 1;
    struct dirent* entry;
    while (ok && (entry = readdir(folder)) != NULL) {
        if (strcmp(entry->d_name, self_name) == 0) continue;
        char from[PATH_MAX], staged[PATH_MAX], to[PATH_MAX];
        struct stat info;
        snprintf(from, sizeof from, "%s/%s", source, entry->d_name);
        if (stat(from, &info) != 0 || !S_ISREG(info.st_mode)) continue;
        snprintf(staged, sizeof staged, "%s/.%s.new", target, entry->d_name);
        snprintf(to, sizeof to, "%s/%s", target, entry->d_name);
        if (copy_file(from, staged, info.st_mode) != 0 || rename(staged, to) != 0) {
            say("could not install %s", to);
            unlink(staged);
            ok = 0;
        } else {
            say("installed %s", to);
        }
    }
    closedir(folder);
    return ok ? 0 : -1;
}

int main(int argc, char** argv) {
    const pid_t parent = getppid();
    const char* target = getenv("KESTRUNE_DEMO_INSTALL_DIR");
    if (target == NULL || *target == '\0') {
        say("%s", "KESTRUNE_DEMO_INSTALL_DIR names no installation; nothing to update");
        return 2;
    }
    int restart = 0;
    int first_launcher_argument = argc;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "/R") == 0) restart = 1;
        if (strcmp(argv[i], "/ARGS") == 0) {
            first_launcher_argument = i + 1;
            break;
        }
    }

    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 3;
    self[length] = '\0';
    char self_copy[PATH_MAX];
    memcpy(self_copy, self, (size_t)length + 1);
    const char* self_name = basename(self_copy);
    const char* source = dirname(self);

    wait_for_parent_to_end(parent);
    if (install_files(source, self_name, target) != 0) return 4;
    if (!restart) return 0;

    /* argv[first_launcher_argument - 1] becomes the new program's argv[0]. */
    char launcher[PATH_MAX];
    snprintf(launcher, sizeof launcher, "%s/%s", target, kLauncherName);
    char** launcher_argv = &argv[first_launcher_argument - 1];
    launcher_argv[0] = launcher;
    say("starting %s again", launcher);
    execv(launcher, launcher_argv);
    say("could not start %s", launcher);
    return 5;
}
