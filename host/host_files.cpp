#include "host_files.h"

#include "console.h"
#include "host_platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gif2bmp {

const char standard_stream[] = "-";

namespace {

#if defined(_WIN32)
using native_file = HANDLE;
const native_file no_file = INVALID_HANDLE_VALUE;
#else
using native_file = int;
const native_file no_file = -1;
#endif

using memory_file = std::shared_ptr<const std::vector<unsigned char>>;

// Standard input, read whole; "-" opens it once it is loaded.
memory_file standard_input;

// One open file of the table: a file of the system, or one read whole into
// memory (standard input, a pipe) with its own position.
struct slot {
    bool used = false;
    memory_file memory; // set for a file in memory
    native_file file = no_file;
    uint32_t position = 0;
};

// The handle table: handle h is slot h - 1. Freed slots are used again, so
// the handles stay small. The lock guards the slots; reading and seeking a
// file of the system happen outside it, since one image is used by one
// thread at a time.
std::mutex table_lock;
std::vector<slot> table_slots;
unsigned table_open = 0;

uint32_t table_add(const slot &s) {
    std::lock_guard<std::mutex> guard(table_lock);
    ++table_open;
    for (size_t i = 0; i < table_slots.size(); ++i) {
        if (!table_slots[i].used) {
            table_slots[i] = s;
            return static_cast<uint32_t>(i + 1);
        }
    }
    table_slots.push_back(s);
    return static_cast<uint32_t>(table_slots.size());
}

// The slot of handle, or nullptr; the caller holds table_lock.
slot *slot_of_locked(uint32_t handle) {
    if (handle == 0 || handle > table_slots.size() || !table_slots[handle - 1].used)
        return nullptr;
    return &table_slots[handle - 1];
}

#if defined(_WIN32)
std::string last_error_text(DWORD code) {
    wchar_t text[512] = {0};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text / sizeof text[0], nullptr);
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.' ||
                     text[n - 1] == L' '))
        --n;
    if (n == 0)
        return "Windows error " + std::to_string(code);
    return utf8_from_wide(text, n);
}
#endif

#if defined(_WIN32)
} // namespace

// A path near MAX_PATH (260) or beyond it is made absolute with the prefix
// \\?\ which lifts that limit, so that a name of 255 characters works inside
// a folder as well.
std::wstring wide_path(const std::string &path) {
    std::wstring wide = wide_from_utf8(path);
    if (wide.size() < MAX_PATH - 12 || wide.compare(0, 4, L"\\\\?\\") == 0)
        return wide;
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return wide;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size())
        return wide;
    full.resize(n);
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

namespace {
#endif

native_file open_native(const char *path) {
#if defined(_WIN32)
    return CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
#else
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            errno = EISDIR;
            return -1;
        }
    }
    return fd;
#endif
}

void close_native(native_file f) {
#if defined(_WIN32)
    CloseHandle(f);
#else
    ::close(f);
#endif
}

int32_t GFRD_CALL io_open(const char *file_name, int32_t mode, uint32_t *file_out) {
    slot s;
    s.used = true;
    if (standard_input && std::strcmp(file_name, standard_stream) == 0) {
        s.memory = standard_input;
    } else {
        s.file = open_native(file_name);
        if (s.file == no_file)
            return 0;
    }
    *file_out = table_add(s);
    return 1;
}

int32_t GFRD_CALL io_close(uint32_t file) {
    native_file f = no_file;
    {
        std::lock_guard<std::mutex> guard(table_lock);
        slot *s = slot_of_locked(file);
        if (!s)
            return 0;
        f = s->file;
        *s = slot();
        --table_open;
    }
    if (f != no_file)
        close_native(f);
    return 1;
}

// Reads until count bytes are in or the file ends: the plug-in takes a
// short count as the end of the file.
uint32_t GFRD_CALL io_read(uint32_t file, void *buffer, uint32_t count) {
    native_file f = no_file;
    {
        std::lock_guard<std::mutex> guard(table_lock);
        slot *s = slot_of_locked(file);
        if (!s)
            return 0;
        if (s->memory) {
            const std::vector<unsigned char> &data = *s->memory;
            size_t left = s->position < data.size() ? data.size() - s->position : 0;
            uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
            if (n > 0)
                std::memcpy(buffer, data.data() + s->position, n);
            s->position += n;
            return n;
        }
        f = s->file;
    }
    unsigned char *out = static_cast<unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < count) {
#if defined(_WIN32)
        DWORD got = 0;
        if (!ReadFile(f, out + done, count - done, &got, nullptr) || got == 0)
            break;
#else
        ssize_t got = ::read(f, out + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
#endif
        done += static_cast<uint32_t>(got);
    }
    return done;
}

int32_t GFRD_CALL io_seek(uint32_t file, int32_t distance, int32_t origin) {
    native_file f = no_file;
    {
        std::lock_guard<std::mutex> guard(table_lock);
        slot *s = slot_of_locked(file);
        if (!s)
            return -1;
        if (s->memory) {
            int64_t to = (origin == GFRD_SEEK_CUR ? int64_t(s->position) : 0) + distance;
            if (to < 0 || to > INT32_MAX)
                return -1;
            s->position = static_cast<uint32_t>(to);
            return static_cast<int32_t>(to);
        }
        f = s->file;
    }
#if defined(_WIN32)
    LARGE_INTEGER move, now;
    move.QuadPart = distance;
    DWORD method = origin == GFRD_SEEK_CUR ? FILE_CURRENT : FILE_BEGIN;
    if (!SetFilePointerEx(f, move, &now, method))
        return -1;
    return static_cast<int32_t>(now.QuadPart);
#else
    off_t now = lseek(f, distance, origin == GFRD_SEEK_CUR ? SEEK_CUR : SEEK_SET);
    return static_cast<int32_t>(now);
#endif
}

const host_io the_table = {io_open, io_close, io_read, nullptr, io_seek};

std::atomic<unsigned> temp_counter{0};

// A file's identity: device and inode, or volume serial and file index.
using file_identity = std::pair<uint64_t, uint64_t>;

// The BMPs this run has put in place. The lock is held from the check that
// a final name is none of them to the rename and its record, so that two
// conversions that reach one file by different names cannot both replace it.
std::mutex written_lock;
std::set<file_identity> written_files;

#if defined(_WIN32)
bool identity_of_handle(HANDLE h, file_identity *out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    *out = {info.dwVolumeSerialNumber,
            uint64_t(info.nFileIndexHigh) << 32 | uint64_t(info.nFileIndexLow)};
    return true;
}
#endif

// The identity of the file at path, if there is one.
bool identity_of_path(const std::string &path, file_identity *out) {
#if defined(_WIN32)
    // A name in the device namespace (\\.\pipe\name, \\.\COM1) is not
    // opened here: opening a named pipe would take its one connection from
    // the conversion.
    auto slash = [&](size_t i) { return path[i] == '\\' || path[i] == '/'; };
    if (path.size() >= 4 && slash(0) && slash(1) && path[2] == '.' && slash(3))
        return false;
    HANDLE h = CreateFileW(wide_path(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = identity_of_handle(h, out);
    CloseHandle(h);
    return ok;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    *out = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
#endif
}

bool written_locked(const std::string &path) {
    file_identity id;
    return identity_of_path(path, &id) && written_files.count(id) > 0;
}

#if !defined(_WIN32)
int descriptor(void *native) { return static_cast<int>(reinterpret_cast<intptr_t>(native) - 1); }
#endif

} // namespace

const host_io *file_table() { return &the_table; }

size_t last_component(const std::string &path) {
#if defined(_WIN32)
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos)
        return path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))
                   ? 2
                   : 0;
#else
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return 0;
#endif
    return cut + 1;
}

namespace {

// Reads a file that cannot seek (standard input, a pipe) to its end into
// data, holding at most limit bytes; false with the reason. A file that has
// no "GIF" at byte gif_at is read only as far as 16 bytes past it: the
// plug-in refuses it from those bytes alone, as it would the whole file, and
// an endless stream of something else costs no memory.
bool read_to_end(native_file f, uint64_t limit, uint32_t gif_at, std::vector<unsigned char> &data,
                 std::string &error) {
    // Offsets of the plug-in's files are 32-bit and signed.
    const uint64_t most = limit < 0x7FFFFFFF ? limit : 0x7FFFFFFF;
    std::vector<unsigned char> chunk(65536);
    for (;;) {
#if defined(_WIN32)
        DWORD got = 0;
        if (!ReadFile(f, chunk.data(), DWORD(chunk.size()), &got, nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
                break;
            error = last_error_text(code);
            return false;
        }
#else
        ssize_t got = ::read(f, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = system_error_text();
            return false;
        }
#endif
        if (got == 0)
            break;
        if (data.size() + size_t(got) > most) {
            error = "more than " + std::to_string(most) + " bytes, " +
                    (most == limit ? "the limit of --max-bytes for an input read into memory"
                                   : "more than a GIF may have");
            return false;
        }
        data.insert(data.end(), chunk.data(), chunk.data() + got);
        if (data.size() >= uint64_t(gif_at) + 16 && std::memcmp(&data[gif_at], "GIF", 3) != 0)
            break;
    }
    return true;
}

// Whether f can move to any byte: a disk file (and on POSIX a device such as
// /dev/zero), not a pipe or a terminal.
bool can_seek(native_file f) {
#if defined(_WIN32)
    return GetFileType(f) == FILE_TYPE_DISK;
#else
    return lseek(f, 0, SEEK_CUR) >= 0;
#endif
}

bool is_terminal_file(native_file f) {
#if defined(_WIN32)
    DWORD mode = 0;
    return GetConsoleMode(f, &mode) != 0;
#else
    return isatty(f) != 0;
#endif
}

} // namespace

bool load_standard_input(uint32_t gif_at, uint64_t limit, std::string &error) {
#if defined(_WIN32)
    native_file in = GetStdHandle(STD_INPUT_HANDLE);
#else
    native_file in = STDIN_FILENO;
#endif
    auto data = std::make_shared<std::vector<unsigned char>>();
    if (!read_to_end(in, limit, gif_at, *data, error))
        return false;
    standard_input = data;
    return true;
}

bool open_input(const std::string &path, uint32_t gif_at, uint64_t limit, uint32_t *file,
                std::string &error) {
    if (standard_input && path == standard_stream)
        return io_open(path.c_str(), 0, file) == 1;
    slot s;
    s.used = true;
    s.file = open_native(path.c_str());
    if (s.file == no_file) {
        error = system_error_text();
        return false;
    }
    // The plug-in moves about in its file, which a pipe cannot do: such a
    // file is read whole first, as standard input is.
    if (!can_seek(s.file)) {
        bool ok = !is_terminal_file(s.file);
        if (!ok)
            error = "a GIF is not read from a terminal";
        auto data = std::make_shared<std::vector<unsigned char>>();
        ok = ok && read_to_end(s.file, limit, gif_at, *data, error);
        close_native(s.file);
        if (!ok)
            return false;
        s.file = no_file;
        s.memory = data;
    }
    *file = table_add(s);
    return true;
}

bool open_input_again(const std::string &path, uint32_t file, uint32_t *again,
                      std::string &error) {
    slot s;
    s.used = true;
    {
        std::lock_guard<std::mutex> guard(table_lock);
        const slot *open = slot_of_locked(file);
        if (!open) {
            error = "the file is no longer open";
            return false;
        }
        s.memory = open->memory;
    }
    if (!s.memory) {
        s.file = open_native(path.c_str());
        if (s.file == no_file) {
            error = system_error_text();
            return false;
        }
    }
    *again = table_add(s);
    return true;
}

uint32_t read_input(uint32_t file, void *buffer, uint32_t count) {
    return io_read(file, buffer, count);
}

int32_t seek_input(uint32_t file, int32_t distance, int32_t origin) {
    return io_seek(file, distance, origin);
}

void close_input(uint32_t file) { io_close(file); }

unsigned open_input_count() {
    std::lock_guard<std::mutex> guard(table_lock);
    return table_open;
}

void occupy_closed_standard_streams() {
#if !defined(_WIN32)
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is fd itself, since the ones below are open.
        int stand_in = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (stand_in >= 0 && stand_in != fd)
            ::close(stand_in);
    }
#endif
}

std::string system_error_text() {
#if defined(_WIN32)
    return last_error_text(GetLastError());
#else
    return std::strerror(errno);
#endif
}

bool read_whole_file(const std::string &path, uint64_t limit, std::string &content,
                     std::string &error) {
    native_file f = open_native(path.c_str());
    if (f == no_file) {
        error = system_error_text();
        return false;
    }
    std::string data;
    char chunk[65536];
    for (;;) {
#if defined(_WIN32)
        DWORD got = 0;
        if (!ReadFile(f, chunk, sizeof chunk, &got, nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
                break;
            error = last_error_text(code);
            close_native(f);
            return false;
        }
#else
        ssize_t got = ::read(f, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = system_error_text();
            close_native(f);
            return false;
        }
#endif
        if (got == 0)
            break;
        data.append(chunk, size_t(got));
        if (data.size() > limit) {
            error = "it holds more than " + std::to_string(limit >> 20) + " MiB";
            close_native(f);
            return false;
        }
    }
    close_native(f);
    content.swap(data);
    return true;
}

std::string temporary_name(const std::string &final_path, unsigned long pid, unsigned serial) {
    const size_t longest_name = 255;
    size_t base = last_component(final_path);
    std::string suffix = ".partial-" + std::to_string(pid) + "-" + std::to_string(serial);
    std::string name = final_path.substr(base);
    if (name.size() + suffix.size() > longest_name) {
        size_t keep = suffix.size() < longest_name ? longest_name - suffix.size() : 0;
        // Back to the start of a character: continuation bytes are 10xxxxxx.
        while (keep > 0 && keep < name.size() &&
               (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        name.resize(keep);
    }
    return final_path.substr(0, base) + name + suffix;
}

output_file::~output_file() { discard(); }

bool output_file::create(const std::string &final_path, std::string &error) {
    discard();
    final_path_ = final_path;
#if defined(_WIN32)
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    temp_path_ = temporary_name(final_path, pid, temp_counter.fetch_add(1));
#if defined(_WIN32)
    HANDLE h = CreateFileW(wide_path(temp_path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = system_error_text();
        temp_path_.clear();
        return false;
    }
    native_ = h;
#else
    int fd = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = system_error_text();
        temp_path_.clear();
        return false;
    }
    // A BMP that replaces an old one keeps the old one's permission bits;
    // a new one has those of the umask, as any new file.
    struct stat old;
    if (stat(final_path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        fchmod(fd, old.st_mode & 07777);
    native_ = reinterpret_cast<void *>(static_cast<intptr_t>(fd) + 1);
#endif
    return true;
}

namespace {

// Writes size bytes to a file at *offset, or at its current position when
// offset is null (a stream), in pieces of at most 1 GiB; a write that a
// signal interrupts is made again.
bool write_fully(native_file file, const uint64_t *offset, const void *data, size_t size,
                 std::string &error) {
    const unsigned char *in = static_cast<const unsigned char *>(data);
    uint64_t at = offset ? *offset : 0;
    while (size > 0) {
        size_t chunk = size > (1u << 30) ? (1u << 30) : size;
#if defined(_WIN32)
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD put = 0;
        if (!WriteFile(file, in, static_cast<DWORD>(chunk), &put, offset ? &where : nullptr) ||
            put == 0) {
            error = system_error_text();
            return false;
        }
#else
        ssize_t put =
            offset ? pwrite(file, in, chunk, static_cast<off_t>(at)) : ::write(file, in, chunk);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            error = put == 0 ? std::string("nothing could be written") : system_error_text();
            return false;
        }
#endif
        in += put;
        size -= static_cast<size_t>(put);
        at += static_cast<uint64_t>(put);
    }
    return true;
}

} // namespace

bool output_file::write_at(uint64_t offset, const void *data, size_t size, std::string &error) {
#if defined(_WIN32)
    return write_fully(static_cast<HANDLE>(native_), &offset, data, size, error);
#else
    return write_fully(descriptor(native_), &offset, data, size, error);
#endif
}

bool output_file::commit(bool keep_existing, bool *existed, std::string &error) {
    *existed = false;
    if (!native_) {
        error = "no output file";
        return false;
    }
    std::lock_guard<std::mutex> guard(written_lock);
    if (written_locked(final_path_)) {
        error = "this run has written that file already, from another input";
        discard();
        return false;
    }
    file_identity written{};
#if defined(_WIN32)
    bool known = identity_of_handle(static_cast<HANDLE>(native_), &written);
    bool closed = CloseHandle(static_cast<HANDLE>(native_)) != 0;
    native_ = nullptr;
    std::wstring from = wide_path(temp_path_), to = wide_path(final_path_);
    DWORD flags = MOVEFILE_WRITE_THROUGH | (keep_existing ? 0 : MOVEFILE_REPLACE_EXISTING);
    if (!closed || !MoveFileExW(from.c_str(), to.c_str(), flags)) {
        DWORD code = GetLastError();
        *existed = keep_existing && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS);
        error = last_error_text(code);
        DeleteFileW(from.c_str());
        temp_path_.clear();
        return false;
    }
#else
    int fd = descriptor(native_);
    native_ = nullptr;
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    if (known)
        written = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    bool ok = ::close(fd) == 0;
    if (ok && !keep_existing) {
        ok = ::rename(temp_path_.c_str(), final_path_.c_str()) == 0;
    } else if (ok) {
        // Put in place only where nothing is.
        ok = host_rename_no_replace(temp_path_.c_str(), final_path_.c_str());
        *existed = !ok && errno == EEXIST;
    }
    if (!ok) {
        error = system_error_text();
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
        return false;
    }
#endif
    temp_path_.clear();
    if (known)
        written_files.insert(written);
    return true;
}

void output_file::discard() {
    if (native_) {
#if defined(_WIN32)
        CloseHandle(static_cast<HANDLE>(native_));
#else
        ::close(descriptor(native_));
#endif
        native_ = nullptr;
    }
    if (!temp_path_.empty()) {
#if defined(_WIN32)
        DeleteFileW(wide_path(temp_path_).c_str());
#else
        ::unlink(temp_path_.c_str());
#endif
        temp_path_.clear();
    }
}

bool write_standard_output(const void *data, size_t size, std::string &error) {
#if defined(_WIN32)
    return write_fully(GetStdHandle(STD_OUTPUT_HANDLE), nullptr, data, size, error);
#else
    return write_fully(STDOUT_FILENO, nullptr, data, size, error);
#endif
}

bool path_exists(const std::string &path) {
#if defined(_WIN32)
    return GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
#endif
}

bool is_directory(const std::string &path) {
#if defined(_WIN32)
    DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

bool make_directory(const std::string &path, std::string &error) {
#if defined(_WIN32)
    if (CreateDirectoryW(wide_path(path).c_str(), nullptr))
        return true;
    DWORD code = GetLastError();
    if (is_directory(path))
        return true;
    error = last_error_text(code);
    return false;
#else
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    int code = errno;
    if (code == EEXIST && is_directory(path))
        return true;
    error = std::strerror(code);
    return false;
#endif
}

bool same_file(const std::string &a, const std::string &b) {
    if (a == b)
        return true;
    file_identity ia, ib;
    return identity_of_path(a, &ia) && identity_of_path(b, &ib) && ia == ib;
}

bool written_by_this_run(const std::string &path) {
    std::lock_guard<std::mutex> guard(written_lock);
    return written_locked(path);
}

std::string file_key(const std::string &path) {
#if defined(_WIN32)
    std::wstring wide = wide_from_utf8(path), full = wide;
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n > 0) {
        full.assign(n, L'\0');
        n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
        if (n > 0 && n < full.size())
            full.resize(n);
        else
            full = wide;
    }
    // A folder named by its short 8.3 name is the folder of its long name.
    size_t cut = full.find_last_of(L'\\');
    if (cut != std::wstring::npos && cut > 0) {
        std::wstring folder = full.substr(0, cut), long_folder;
        DWORD m = GetLongPathNameW(folder.c_str(), nullptr, 0);
        if (m > 0) {
            long_folder.assign(m, L'\0');
            m = GetLongPathNameW(folder.c_str(), &long_folder[0], m);
            if (m > 0 && m < long_folder.size()) {
                long_folder.resize(m);
                full = long_folder + full.substr(cut);
            }
        }
    }
    // Capitals by the invariant mapping, as the file system's own table
    // maps case: it knows no locale.
    int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.data(),
                               int(full.size()), nullptr, 0, nullptr, nullptr, 0);
    if (length > 0) {
        std::wstring upper(size_t(length), L'\0');
        if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.data(), int(full.size()),
                          &upper[0], length, nullptr, nullptr, 0) == length)
            full = upper;
    }
    return utf8_from_wide(full);
#else
    size_t cut = last_component(path);
    std::string folder = cut > 0 ? path.substr(0, cut) : std::string(".");
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved))
        return path;
    return std::string(resolved) + "/" + path.substr(cut);
#endif
}

} // namespace gif2bmp
