/* Preloaded under the Linux tools in a test: every call that reports an
 * inode number in 32 bits fails with EOVERFLOW, as it does for every file
 * on a file system whose inode numbers pass 2^32. A tool built with 64-bit
 * file calls never reaches these. */
#include <dirent.h>
#include <errno.h>
#include <stddef.h>

struct stat;

#define TVX_OVERFLOW(name, ...) \
    int name(__VA_ARGS__) {     \
        errno = EOVERFLOW;      \
        return -1;              \
    }

TVX_OVERFLOW(stat, const char *path, struct stat *st)
TVX_OVERFLOW(lstat, const char *path, struct stat *st)
TVX_OVERFLOW(fstat, int fd, struct stat *st)
TVX_OVERFLOW(fstatat, int dir, const char *path, struct stat *st, int flags)
TVX_OVERFLOW(__xstat, int version, const char *path, struct stat *st)
TVX_OVERFLOW(__lxstat, int version, const char *path, struct stat *st)
TVX_OVERFLOW(__fxstat, int version, int fd, struct stat *st)
TVX_OVERFLOW(__fxstatat, int version, int dir, const char *path, struct stat *st, int flags)

struct dirent *readdir(DIR *dir) {
    (void)dir;
    errno = EOVERFLOW;
    return NULL;
}
