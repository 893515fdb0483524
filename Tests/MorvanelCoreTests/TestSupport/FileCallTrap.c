/* The file-call trap: wrappers of the C library's calls that change the file system, which count each such call in
   one counter shared by every process of an operation (the test's own child, the administrator script's shell and
   the programs it starts), and at the N-th call kill the whole operation (before the call acts, halfway through a
   write, or once it has acted) or fail that one call with ENOSPC. The test binary links this library, so its calls
   go through the wrappers; the programs the operation starts load it through LD_PRELOAD. A process counts only
   while MVNL_FILE_CALL_TRAP names the shared state file (FileCallTrapState.h); otherwise every wrapper is the plain
   call. Calls the C library makes internally (fopen's open, remove's unlink) do not pass through the wrappers, so
   the outer call is wrapped; an ioctl (a reflink clone) is not counted. Apart from the counting, a test can make one
   chosen open or read of a named file in its own process fail with the error it gives. */
#define _GNU_SOURCE
#include "FileCallTrapState.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#define EXPORT __attribute__((visibility("default")))

static struct FileCallTrapState* shared_state;

/* The shared state, mapped on this process's first call after the variable was set; NULL when it is not set. */
static struct FileCallTrapState* state(void) {
    struct FileCallTrapState* s = __atomic_load_n(&shared_state, __ATOMIC_ACQUIRE);
    if (s) return s;
    const char* file = getenv(MVNL_FILE_CALL_TRAP_VARIABLE);
    if (!file || !*file) return NULL;
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_RDWR | O_CLOEXEC);
    if (fd < 0) return NULL;
    void* map = mmap(NULL, sizeof(struct FileCallTrapState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    syscall(SYS_close, fd);
    if (map == MAP_FAILED) return NULL;
    struct FileCallTrapState* expected = NULL;
    if (!__atomic_compare_exchange_n(&shared_state, &expected, (struct FileCallTrapState*)map, 0, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        munmap(map, sizeof(struct FileCallTrapState));
        return expected;
    }
    return (struct FileCallTrapState*)map;
}

/* Ends the operation: every process of its group now, any other at its next call. */
static void cut(struct FileCallTrapState* s) {
    __atomic_store_n(&s->cut, 1, __ATOMIC_SEQ_CST);
    const int group = __atomic_load_n(&s->group, __ATOMIC_SEQ_CST);
    if (group > 0) kill(-group, SIGKILL);
    raise(SIGKILL);
    _exit(137);
}

enum Action { kGo, kNoSpace, kKillAfter, kHalfway };

/* Counts one call; says how to make it. `fd` is the descriptor a write goes to (-1 for other calls): writes count
   only into regular files, not into pipes or terminals. */
static enum Action enter(const char* name, const char* path, const char* second, int writesBytes, int fd) {
    struct FileCallTrapState* s = state();
    if (!s) return kGo;
    if (__atomic_load_n(&s->cut, __ATOMIC_SEQ_CST)) cut(s);
    const int target = __atomic_load_n(&s->target, __ATOMIC_SEQ_CST);
    const int mode = __atomic_load_n(&s->mode, __ATOMIC_SEQ_CST);
    if (mode == kTrapKillHalfway && !writesBytes) return kGo;
    /* A kill right after a sync leaves what a kill right before it leaves (the kill is no power cut): only a sync
       that fails counts. */
    if (writesBytes < 0 && mode != kTrapNoSpace) return kGo;
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kGo;
    }
    const int n = __atomic_add_fetch(&s->count, 1, __ATOMIC_SEQ_CST);
    if (target <= 0 || n != target) return kGo;
    char program[17] = "";
    prctl(PR_GET_NAME, program);
    snprintf(s->call, sizeof s->call, "%s%s%s%s%s in %s, process %d", name, path ? " " : "", path ? path : "",
             second ? " -> " : "", second ? second : "", program, (int)getpid());
    __atomic_store_n(&s->reached, 1, __ATOMIC_SEQ_CST);
    switch (mode) {
    case kTrapKillBefore: cut(s); return kGo;
    case kTrapKillHalfway: return kHalfway;
    case kTrapKillAfter: return kKillAfter;
    default: return kNoSpace;
    }
}

static void leave(enum Action action) {
    if (action == kKillAfter || action == kHalfway) cut(state());
}

/* Stores the next definition of `name` (the C library's) in the function pointer at `into`. */
static void next(const char* name, void* into, size_t size) {
    void* found = dlsym(RTLD_NEXT, name);
    memcpy(into, &found, size);
}

static char* fdName(int fd, char* buffer) {
    snprintf(buffer, 32, "fd %d", fd);
    return buffer;
}

/* The C library's own `name`, found once. */
#define REAL(name)                                                                                                     \
    static __typeof__(&name) real_##name;                                                                              \
    if (!real_##name) next(#name, &real_##name, sizeof real_##name)

/* A call that acts whole or not at all: counted, failed with ENOSPC, or killed before or after. */
#define WHOLE(name, failed, path, second, ...)                                                                         \
    REAL(name);                                                                                                        \
    WHOLE_BODY(name, failed, path, second, __VA_ARGS__)

/* The same, once the real call is known. */
#define WHOLE_BODY(name, failed, path, second, ...)                                                                    \
    const enum Action action = enter(#name, path, second, 0, -1);                                                      \
    if (action == kNoSpace) {                                                                                          \
        errno = ENOSPC;                                                                                                \
        return failed;                                                                                                 \
    }                                                                                                                  \
    const int saved = errno;                                                                                           \
    __typeof__(real_##name(__VA_ARGS__)) result = real_##name(__VA_ARGS__);                                            \
    const int error = errno;                                                                                           \
    leave(action);                                                                                                     \
    errno = result == (failed) ? error : saved;                                                                        \
    return result;

/* A call on a descriptor that acts whole or not at all. */
#define WHOLE_FD(name, fd, ...)                                                                                        \
    char label[32];                                                                                                    \
    WHOLE(name, -1, fdName(fd, label), NULL, __VA_ARGS__)

/* A sync of a descriptor: it counts only where it fails. */
#define SYNC_FD(name, fd, ...)                                                                                         \
    REAL(name);                                                                                                        \
    char label[32];                                                                                                    \
    const enum Action action = enter(#name, fdName(fd, label), NULL, -1, -1);                                          \
    if (action == kNoSpace) {                                                                                          \
        errno = ENOSPC;                                                                                                \
        return -1;                                                                                                     \
    }                                                                                                                  \
    return real_##name(__VA_ARGS__);

/* A call that writes bytes to `fd`: halfway, it makes `halfCall` (the first half of them), then the kill. */
#define BYTES(name, fd, halfCall, ...)                                                                                 \
    REAL(name);                                                                                                        \
    char label[32];                                                                                                    \
    const enum Action action = enter(#name, fdName(fd, label), NULL, 1, fd);                                           \
    if (action == kNoSpace) {                                                                                          \
        errno = ENOSPC;                                                                                                \
        return -1;                                                                                                     \
    }                                                                                                                  \
    if (action == kHalfway) {                                                                                          \
        halfCall;                                                                                                      \
        leave(action);                                                                                                 \
    }                                                                                                                  \
    const ssize_t result = real_##name(__VA_ARGS__);                                                                   \
    const int error = errno;                                                                                           \
    leave(action);                                                                                                     \
    errno = error;                                                                                                     \
    return result;

static int creates(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

/* Opening an existing device or folder with O_CREAT (a shell's 2>/dev/null), or an existing file without
   truncating it, changes nothing. */
static int createsFile(const char* path, int dir, int flags) {
    if (!creates(flags)) return 0;
    struct stat st;
    return fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || (S_ISREG(st.st_mode) && (flags & O_TRUNC) != 0);
}

typedef int (*OpenAt)(int, const char*, int, ...);

/* The one open and the one read of this process to fail, each by the last component of its path and by how many
   such calls come before it: set by the test (the name and count before the error), taken once. */
struct Failing {
    char name[256];
    int error; /* 0: nothing armed */
    int left;  /* calls on the name until the one that fails, that one included */
    int taken; /* 1 once it failed */
};
static struct Failing failing_open, failing_read;

EXPORT void mvnl_file_call_trap_fail(int read, const char* name, int error, int nth) {
    struct Failing* f = read ? &failing_read : &failing_open;
    __atomic_store_n(&f->error, 0, __ATOMIC_SEQ_CST);
    snprintf(f->name, sizeof f->name, "%s", name);
    __atomic_store_n(&f->left, nth, __ATOMIC_SEQ_CST);
    __atomic_store_n(&f->taken, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&f->error, error, __ATOMIC_SEQ_CST);
}

EXPORT int mvnl_file_call_trap_failed(int read) {
    return __atomic_load_n(read ? &failing_read.taken : &failing_open.taken, __ATOMIC_SEQ_CST);
}

/* Whether this call on `path` is the one to fail; errno is then set. */
static int fails(struct Failing* f, const char* path) {
    if (__atomic_load_n(&f->error, __ATOMIC_SEQ_CST) == 0) return 0;
    const char* slash = strrchr(path, '/');
    if (strcmp(slash ? slash + 1 : path, f->name) != 0) return 0;
    if (__atomic_sub_fetch(&f->left, 1, __ATOMIC_SEQ_CST) != 0) return 0;
    const int error = __atomic_exchange_n(&f->error, 0, __ATOMIC_SEQ_CST);
    if (error == 0) return 0;
    __atomic_store_n(&f->taken, 1, __ATOMIC_SEQ_CST);
    errno = error;
    return 1;
}

static int failsOpen(const char* path) {
    return fails(&failing_open, path);
}

static int openCounted(const char* name, OpenAt real, int dir, const char* path, int flags, mode_t mode) {
    if (failsOpen(path)) return -1;
    if (!state() || !createsFile(path, dir, flags)) return real(dir, path, flags, mode);
    const enum Action action = enter(name, path, NULL, 0, -1);
    if (action == kNoSpace) {
        errno = ENOSPC;
        return -1;
    }
    const int result = real(dir, path, flags, mode);
    const int error = errno;
    leave(action);
    errno = error;
    return result;
}

#define OPEN_MODE(flags)                                                                                               \
    mode_t mode = 0;                                                                                                   \
    if (creates(flags)) {                                                                                              \
        va_list list;                                                                                                  \
        va_start(list, flags);                                                                                         \
        mode = va_arg(list, mode_t);                                                                                   \
        va_end(list);                                                                                                  \
    }

static OpenAt realOpenat(void) {
    static OpenAt real;
    if (!real) next("openat", &real, sizeof real);
    return real;
}

EXPORT int open(const char* path, int flags, ...) {
    OPEN_MODE(flags);
    return openCounted("open", realOpenat(), AT_FDCWD, path, flags, mode);
}
EXPORT int open64(const char* path, int flags, ...) {
    OPEN_MODE(flags);
    return openCounted("open", realOpenat(), AT_FDCWD, path, flags, mode);
}
EXPORT int openat(int dir, const char* path, int flags, ...) {
    OPEN_MODE(flags);
    return openCounted("openat", realOpenat(), dir, path, flags, mode);
}
EXPORT int openat64(int dir, const char* path, int flags, ...) {
    OPEN_MODE(flags);
    return openCounted("openat", realOpenat(), dir, path, flags, mode);
}
EXPORT int creat(const char* path, mode_t mode) {
    return openCounted("creat", realOpenat(), AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
EXPORT int creat64(const char* path, mode_t mode) {
    return openCounted("creat", realOpenat(), AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

/* Reads count nothing; one armed to fail finds its file's path through /proc. */
EXPORT ssize_t read(int fd, void* data, size_t size) {
    REAL(read);
    if (__atomic_load_n(&failing_read.error, __ATOMIC_SEQ_CST) != 0) {
        char link[32], path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, path, sizeof path - 1);
        if (length > 0) {
            path[length] = '\0';
            if (fails(&failing_read, path)) return -1;
        }
    }
    return real_read(fd, data, size);
}

static int fopenCreates(const char* mode) {
    return strchr(mode, 'w') != NULL || strchr(mode, 'a') != NULL;
}

EXPORT FILE* fopen(const char* path, const char* how) {
    REAL(fopen);
    if (!fopenCreates(how)) return real_fopen(path, how);
    WHOLE_BODY(fopen, NULL, path, NULL, path, how)
}
EXPORT FILE* fopen64(const char* path, const char* how) {
    REAL(fopen64);
    if (!fopenCreates(how)) return real_fopen64(path, how);
    WHOLE_BODY(fopen64, NULL, path, NULL, path, how)
}

EXPORT int mkstemp(char* pattern){WHOLE(mkstemp, -1, pattern, NULL, pattern)} EXPORT
    int mkostemp(char* pattern, int flags){WHOLE(mkostemp, -1, pattern, NULL, pattern, flags)} EXPORT
    int mkstemps(char* pattern, int suffix){WHOLE(mkstemps, -1, pattern, NULL, pattern, suffix)} EXPORT
    int mkostemps(char* pattern, int suffix,
                  int flags){WHOLE(mkostemps, -1, pattern, NULL, pattern, suffix, flags)} EXPORT
    char* mkdtemp(char* pattern){WHOLE(mkdtemp, NULL, pattern, NULL, pattern)}

EXPORT ssize_t write(int fd, const void* data,
                     size_t size){BYTES(write, fd, real_write(fd, data, size / 2), fd, data, size)} EXPORT ssize_t
    pwrite(int fd, const void* data, size_t size,
           off_t at){BYTES(pwrite, fd, real_pwrite(fd, data, size / 2, at), fd, data, size, at)} EXPORT ssize_t
    pwrite64(int fd, const void* data, size_t size, off64_t at) {
    BYTES(pwrite64, fd, real_pwrite64(fd, data, size / 2, at), fd, data, size, at)
}

/* The first half of the bytes of `parts`, as parts of their own in `half`; returns their count. */
static int halfOf(const struct iovec* parts, int count, struct iovec* half) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].iov_len;
    size_t left = total / 2;
    int used = 0;
    for (int i = 0; i < count && left > 0; ++i, ++used) {
        half[i] = parts[i];
        if (half[i].iov_len > left) half[i].iov_len = left;
        left -= half[i].iov_len;
    }
    return used;
}

EXPORT ssize_t writev(int fd, const struct iovec* parts, int count) {
    struct iovec half[count > 0 ? count : 1];
    BYTES(writev, fd, real_writev(fd, half, halfOf(parts, count, half)), fd, parts, count)
}
EXPORT ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t at) {
    struct iovec half[count > 0 ? count : 1];
    BYTES(pwritev, fd, real_pwritev(fd, half, halfOf(parts, count, half), at), fd, parts, count, at)
}
EXPORT ssize_t pwritev64(int fd, const struct iovec* parts, int count, off64_t at) {
    struct iovec half[count > 0 ? count : 1];
    BYTES(pwritev64, fd, real_pwritev64(fd, half, halfOf(parts, count, half), at), fd, parts, count, at)
}
EXPORT ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t size, unsigned int flags){
    BYTES(copy_file_range, out, real_copy_file_range(in, inAt, out, outAt, size / 2, flags), in, inAt, out, outAt, size,
          flags)} EXPORT ssize_t sendfile(int out, int in, off_t* inAt, size_t size){
    BYTES(sendfile, out, real_sendfile(out, in, inAt, size / 2), out, in, inAt, size)} EXPORT ssize_t
    sendfile64(int out, int in, off64_t* inAt,
               size_t size){BYTES(sendfile64, out, real_sendfile64(out, in, inAt, size / 2), out, in, inAt, size)}

EXPORT int fsync(int fd){SYNC_FD(fsync, fd, fd)} EXPORT int fdatasync(int fd){SYNC_FD(fdatasync, fd, fd)} EXPORT
    int syncfs(int fd){SYNC_FD(syncfs, fd, fd)} EXPORT
    int sync_file_range(int fd, off64_t at, off64_t size,
                        unsigned int flags){SYNC_FD(sync_file_range, fd, fd, at, size, flags)} EXPORT
    int ftruncate(int fd, off_t size){WHOLE_FD(ftruncate, fd, fd, size)} EXPORT
    int ftruncate64(int fd, off64_t size){WHOLE_FD(ftruncate64, fd, fd, size)} EXPORT
    int truncate(const char* path, off_t size){WHOLE(truncate, -1, path, NULL, path, size)} EXPORT
    int fallocate(int fd, int how, off_t at, off_t size){WHOLE_FD(fallocate, fd, fd, how, at, size)} EXPORT
    int posix_fallocate(int fd, off_t at, off_t size) {
    /* Fails by its result, not by errno. */
    REAL(posix_fallocate);
    const enum Action action = enter("posix_fallocate", NULL, NULL, 0, -1);
    if (action == kNoSpace) return ENOSPC;
    const int result = real_posix_fallocate(fd, at, size);
    leave(action);
    return result;
}

EXPORT int mkdir(const char* path, mode_t mode){WHOLE(mkdir, -1, path, NULL, path, mode)} EXPORT
    int mkdirat(int dir, const char* path, mode_t mode){WHOLE(mkdirat, -1, path, NULL, dir, path, mode)} EXPORT
    int link(const char* from, const char* to){WHOLE(link, -1, from, to, from, to)} EXPORT
    int linkat(int fromDir, const char* from, int toDir, const char* to,
               int flags){WHOLE(linkat, -1, from, to, fromDir, from, toDir, to, flags)} EXPORT
    int symlink(const char* target, const char* path){WHOLE(symlink, -1, path, target, target, path)} EXPORT
    int symlinkat(const char* target, int dir,
                  const char* path){WHOLE(symlinkat, -1, path, target, target, dir, path)} EXPORT
    int rename(const char* from, const char* to){WHOLE(rename, -1, from, to, from, to)} EXPORT
    int renameat(int fromDir, const char* from, int toDir,
                 const char* to){WHOLE(renameat, -1, from, to, fromDir, from, toDir, to)} EXPORT
    int renameat2(int fromDir, const char* from, int toDir, const char* to,
                  unsigned int flags){WHOLE(renameat2, -1, from, to, fromDir, from, toDir, to, flags)} EXPORT
    int unlink(const char* path){WHOLE(unlink, -1, path, NULL, path)} EXPORT
    int unlinkat(int dir, const char* path, int flags){WHOLE(unlinkat, -1, path, NULL, dir, path, flags)} EXPORT
    int rmdir(const char* path){WHOLE(rmdir, -1, path, NULL, path)} EXPORT
    int remove(const char* path){WHOLE(remove, -1, path, NULL, path)}

EXPORT int chmod(const char* path, mode_t mode){WHOLE(chmod, -1, path, NULL, path, mode)} EXPORT
    int fchmod(int fd, mode_t mode){WHOLE_FD(fchmod, fd, fd, mode)} EXPORT
    int fchmodat(int dir, const char* path, mode_t mode,
                 int flags){WHOLE(fchmodat, -1, path, NULL, dir, path, mode, flags)} EXPORT
    int chown(const char* path, uid_t user, gid_t group){WHOLE(chown, -1, path, NULL, path, user, group)} EXPORT
    int lchown(const char* path, uid_t user, gid_t group){WHOLE(lchown, -1, path, NULL, path, user, group)} EXPORT
    int fchown(int fd, uid_t user, gid_t group){WHOLE_FD(fchown, fd, fd, user, group)} EXPORT
    int fchownat(int dir, const char* path, uid_t user, gid_t group,
                 int flags){WHOLE(fchownat, -1, path, NULL, dir, path, user, group, flags)}

EXPORT int utimensat(int dir, const char* path, const struct timespec times[2],
                     int flags){WHOLE(utimensat, -1, path, NULL, dir, path, times, flags)} EXPORT
    int futimens(int fd, const struct timespec times[2]){WHOLE_FD(futimens, fd, fd, times)} EXPORT
    int utimes(const char* path, const struct timeval times[2]){WHOLE(utimes, -1, path, NULL, path, times)} EXPORT
    int lutimes(const char* path, const struct timeval times[2]){WHOLE(lutimes, -1, path, NULL, path, times)} EXPORT
    int futimes(int fd, const struct timeval times[2]){WHOLE_FD(futimes, fd, fd, times)} EXPORT
    int utime(const char* path, const struct utimbuf* times){WHOLE(utime, -1, path, NULL, path, times)}

EXPORT int setxattr(const char* path, const char* name, const void* value, size_t size,
                    int flags){WHOLE(setxattr, -1, path, name, path, name, value, size, flags)} EXPORT
    int lsetxattr(const char* path, const char* name, const void* value, size_t size,
                  int flags){WHOLE(lsetxattr, -1, path, name, path, name, value, size, flags)} EXPORT
    int fsetxattr(int fd, const char* name, const void* value, size_t size,
                  int flags){WHOLE_FD(fsetxattr, fd, fd, name, value, size, flags)} EXPORT
    int removexattr(const char* path, const char* name){WHOLE(removexattr, -1, path, name, path, name)} EXPORT
    int lremovexattr(const char* path, const char* name){WHOLE(lremovexattr, -1, path, name, path, name)} EXPORT
    int fremovexattr(int fd, const char* name) {
    WHOLE_FD(fremovexattr, fd, fd, name)
}
