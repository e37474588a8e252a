/*
 * Carries out the program's path, file, memory, terminal, signal and shared-library work with
 * POSIX calls. A host_file is a plain descriptor here, and failure shows in the return value, with
 * the reason in errno or in an error text made from it. The one variable kept between calls is
 * interrupt_flag, which host_catch_interrupt points at the caller's flag and on_sigint stores
 * through. main hands straight over to gif2bmp::run, and a function without work on this system is
 * an empty body or a fixed answer.
 */
#include "host_files.h"
#include "host_platform.h"

#include "console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

// MAP_NORESERVE is a hint that not every system has.
#ifndef MAP_NORESERVE
#define MAP_NORESERVE 0
#endif

int main(int argc, char **argv) { return gif2bmp::run(argc, argv); }

namespace gif2bmp {

// Reads errno, so it has to come before any other call that may change it.
std::string system_error_text() { return std::strerror(errno); }

// --- Paths ---

const char host_dir_separators[] = "/";

size_t host_drive_prefix(const std::string &) { return 0; }

std::string host_executable_path() {
#if defined(__linux__)
    char buffer[PATH_MAX + 1];
    // readlink adds no terminating zero; the string is built from the length it returns.
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
#elif defined(__APPLE__)
    char buffer[PATH_MAX + 1];
    uint32_t size = sizeof buffer;
    // A non-zero result means that the buffer is too small for the path.
    if (_NSGetExecutablePath(buffer, &size) != 0)
        return std::string();
    return std::string(buffer);
#else
    // No portable way: the caller then looks in the current folder.
    return std::string();
#endif
}

// access follows symbolic links, so a link to a missing target does not count, while a folder
// does.
bool host_file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

bool host_path_exists(const std::string &path) {
    struct stat st;
    // lstat looks at the name itself: a link whose target is gone still takes up the name.
    return lstat(path.c_str(), &st) == 0;
}

namespace {

bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool host_make_directory(const std::string &path, std::string &error) {
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    // Kept at once, because the stat in is_directory may change errno before the text is made.
    int code = errno;
    // A folder that is there already, or a link to one, is a success; a plain file of that name is
    // reported with the EEXIST text.
    if (code == EEXIST && is_directory(path))
        return true;
    error = std::strerror(code);
    return false;
}

bool host_resolve_folder(const std::string &dir, std::string &resolved) {
    char buffer[PATH_MAX];
    // realpath needs the folder to exist; on failure resolved keeps its old value.
    if (!realpath(dir.c_str(), buffer))
        return false;
    resolved = buffer;
    return true;
}

std::string host_file_key(const std::string &path) {
    // The real path of the folder and the last component as given.
    const size_t cut = last_component(path);
    // The file itself need not exist, only its folder. In /home/u with a folder out,
    // "out/../a.bmp" splits into "out/../" and "a.bmp" and gives "/home/u/a.bmp", the same key as
    // plain "a.bmp".
    std::string folder = cut > 0 ? path.substr(0, cut) : std::string(".");
    std::string resolved;
    if (!host_resolve_folder(folder, resolved))
        return path;
    return resolved + "/" + path.substr(cut);
}

bool host_identity_of_path(const std::string &path, host_file_identity *out) {
    struct stat st;
    // stat follows links, so two names that lead to one file give the same pair of device and
    // inode numbers.
    if (stat(path.c_str(), &st) != 0)
        return false;
    *out = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

const bool host_shell_expands_wildcards = true;

std::vector<std::string> host_expand_wildcards(const std::string &, size_t) { return {}; }

// --- Files ---

host_file host_open_read(const std::string &path) {
    int fd;
    // A signal can interrupt the open of a FIFO, for example; the open is then simply tried again.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        struct stat st;
        // open accepts a folder for reading and the error would come at the first read, so it is
        // turned down here.
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            // Set after the close, which may change errno itself.
            errno = EISDIR;
            return host_no_file;
        }
    }
    return fd;
}

host_file host_create_new(const std::string &path, const std::string &like) {
    // O_EXCL makes the open fail when the name is in use, even by a dangling link, so nothing
    // existing is cut short.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return host_no_file;
    struct stat old;
    // The new file takes the permissions of the regular file named by like. fchmod is not subject
    // to the umask: under umask 022 the open gives 0644, and an old file of 0600 then makes it
    // 0600.
    if (stat(like.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        fchmod(fd, old.st_mode & 07777);
    return fd;
}

bool host_close(host_file f) { return ::close(int(f)) == 0; }

host_file host_standard_file(int stream) { return stream == 0 ? STDIN_FILENO : STDOUT_FILENO; }

bool host_read(host_file f, void *buffer, uint32_t count, uint32_t *got, std::string &error) {
    for (;;) {
        // May give fewer bytes than count; true with *got at 0 is the end of the input.
        ssize_t n = ::read(int(f), buffer, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = system_error_text();
            *got = 0;
            return false;
        }
        *got = static_cast<uint32_t>(n);
        return true;
    }
}

size_t host_write(host_file f, const uint64_t *offset, const void *data, size_t size,
                  std::string &error) {
    for (;;) {
        // With an offset, pwrite leaves the file position alone; without one the data goes to the
        // current position. Less than size may be written, so the caller goes on from the count
        // returned.
        ssize_t put = offset ? pwrite(int(f), data, size, static_cast<off_t>(*offset))
                             : ::write(int(f), data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A result of 0 sets no errno, hence the fixed text.
            error = put == 0 ? std::string("nothing could be written") : system_error_text();
            return 0;
        }
        return static_cast<size_t>(put);
    }
}

int64_t host_seek(host_file f, int64_t distance, bool from_current) {
    return lseek(int(f), static_cast<off_t>(distance), from_current ? SEEK_CUR : SEEK_SET);
}

// A pipe, FIFO or terminal has no position and lseek fails on it.
bool host_can_seek(host_file f) { return lseek(int(f), 0, SEEK_CUR) >= 0; }

bool host_is_terminal_file(host_file f) { return isatty(int(f)) != 0; }

bool host_identity_of_file(host_file f, host_file_identity *out) {
    struct stat st;
    if (fstat(int(f), &st) != 0)
        return false;
    *out = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

namespace {

bool rename_no_replace(const char *from, const char *to) {
#if defined(__linux__)
    // renameat2 where the file system has it, else the portable way below.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    // These codes mean that the call or its flag is not supported here; another one, such as
    // EEXIST, is the final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    // A hard link fails on a name in use; the old name then goes.
    if (::link(from, to) != 0)
        return false;
    ::unlink(from);
    return true;
}

} // namespace

bool host_rename(const std::string &from, const std::string &to, bool replace, bool *existed,
                 std::string &error) {
    // rename swaps the new file in as one step, so a reader of the name finds either the old file
    // or the new one.
    bool ok = replace ? ::rename(from.c_str(), to.c_str()) == 0
                      : rename_no_replace(from.c_str(), to.c_str());
    if (!ok) {
        *existed = !replace && errno == EEXIST;
        error = system_error_text();
    }
    return ok;
}

void host_remove(const std::string &path) { ::unlink(path.c_str()); }

unsigned long host_process_id() { return static_cast<unsigned long>(getpid()); }

void host_occupy_closed_standard_streams() {
    // Without this, a file opened later could get number 1 or 2 and receive the program's printed
    // text. /dev/null is opened against the direction of the stream, so a read from 0 or a write
    // to 1 or 2 still fails as on a closed one.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is fd itself, since the ones below are open.
        int stand_in = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (stand_in >= 0 && stand_in != fd)
            ::close(stand_in);
    }
}

void host_binary_standard_streams() {}

// --- Memory ---

void *host_zeroed_pages(size_t size) {
    // Anonymous pages start as zeros and take up memory only when touched.
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// size must be the one given to host_zeroed_pages.
void host_free_pages(void *pages, size_t size) { munmap(pages, size); }

// --- The terminal ---

bool host_is_terminal(int stream) { return isatty(stream) != 0; }

unsigned host_terminal_columns() {
    struct winsize size = {};
    // Asks standard error, which is often still the terminal when standard output is redirected; 0
    // means that the width is unknown.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0)
        return size.ws_col;
    return 0;
}

bool host_write_console(std::FILE *, const std::string &, bool *, std::string &) { return false; }

namespace {

std::atomic<bool> *interrupt_flag = nullptr;

extern "C" void on_sigint(int) {
    // Only an atomic flag here; the reads notice it at their next report.
    // SA_RESETHAND has put the default action back for a second Ctrl-C.
    interrupt_flag->store(true);
}

} // namespace

void host_catch_interrupt(std::atomic<bool> *flag) {
    struct sigaction previous = {};
    // A process started with SIGINT ignored, as a shell does for background jobs, keeps ignoring
    // it.
    if (sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
        return;
    // Stored before the handler is installed, since on_sigint uses the pointer without a test.
    interrupt_flag = flag;
    struct sigaction action = {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

// --- The plug-in ---

void *host_open_library(const std::string &path, std::string &why) {
    // RTLD_NOW resolves every symbol at load, so a missing one fails here and not in the middle of
    // a conversion.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror's text begins with the path, which the line names already.
        const char *why_text = dlerror();
        std::string text = why_text ? why_text : "unknown error";
        // The 2 stands for the colon and space: for path "x.so" the first 6 characters go.
        if (text.compare(0, path.size() + 2, path + ": ") == 0)
            text.erase(0, path.size() + 2);
        why = quote_name(text);
    }
    return module;
}

void *host_library_entry(void *module, const char *name, unsigned) {
    // Clears the text of an earlier error. The lookup goes by name here; the ordinal is for
    // Windows.
    dlerror();
    return dlsym(module, name);
}

std::string host_library_entry_label(const char *name, unsigned) { return name; }

void host_close_library(void *module) { dlclose(module); }

const bool host_blocks_are_global_memory = false;

void host_free_global_block(void *) {}

} // namespace gif2bmp
