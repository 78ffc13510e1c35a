/* The installer of the update test's payload. It appends one record of how it was started
 * to the file named by KESTRUNE_E2E_SETUP_RECORD and ends: the number of arguments after its
 * own path, its working directory, then those arguments, every field followed by a NUL byte.
 * One write to a file opened for appending keeps each record whole, however many runs there are. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int append(char** buffer, size_t* length, const char* field) {
    const size_t size = strlen(field) + 1;
    char* grown = realloc(*buffer, *length + size);
    if (grown == NULL) return 0;
    memcpy(grown + *length, field, size);
    *buffer = grown;
    *length += size;
    return 1;
}

int main(int argc, char** argv) {
    const char* target = getenv("KESTRUNE_E2E_SETUP_RECORD");
    char cwd[4096];
    char count[16];
    if (target == NULL || getcwd(cwd, sizeof cwd) == NULL) return 2;
    snprintf(count, sizeof count, "%d", argc - 1);

    char* record = NULL;
    size_t length = 0;
    int ok = append(&record, &length, count) && append(&record, &length, cwd);
    for (int i = 1; ok && i < argc; ++i) ok = append(&record, &length, argv[i]);
    if (!ok) return 3;

    const int fd = open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 4;
    const ssize_t written = write(fd, record, length);
    free(record);
    return close(fd) == 0 && written == (ssize_t)length ? 0 : 5;
}
