#include "host_files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gif2bmp {

namespace {

#if defined(_WIN32)
using native_file = HANDLE;
const native_file no_file = INVALID_HANDLE_VALUE;
#else
using native_file = int;
const native_file no_file = -1;
#endif

// The handle table: handle h is slot h - 1. Freed slots are used again, so
// the handles stay small. The lock guards the slots only; reading and
// seeking happen outside it, since one image is used by one thread at a time.
std::mutex table_lock;
std::vector<native_file> table_slots;
unsigned table_open = 0;

uint32_t table_add(native_file f) {
    std::lock_guard<std::mutex> guard(table_lock);
    ++table_open;
    for (size_t i = 0; i < table_slots.size(); ++i) {
        if (table_slots[i] == no_file) {
            table_slots[i] = f;
            return static_cast<uint32_t>(i + 1);
        }
    }
    table_slots.push_back(f);
    return static_cast<uint32_t>(table_slots.size());
}

native_file table_get(uint32_t handle) {
    std::lock_guard<std::mutex> guard(table_lock);
    if (handle == 0 || handle > table_slots.size())
        return no_file;
    return table_slots[handle - 1];
}

native_file table_remove(uint32_t handle) {
    std::lock_guard<std::mutex> guard(table_lock);
    if (handle == 0 || handle > table_slots.size())
        return no_file;
    native_file f = table_slots[handle - 1];
    if (f != no_file)
        --table_open;
    table_slots[handle - 1] = no_file;
    return f;
}

native_file open_native(const char *path) {
#if defined(_WIN32)
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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
    native_file f = open_native(file_name);
    if (f == no_file)
        return 0;
    *file_out = table_add(f);
    return 1;
}

int32_t GFRD_CALL io_close(uint32_t file) {
    native_file f = table_remove(file);
    if (f == no_file)
        return 0;
    close_native(f);
    return 1;
}

// Reads until count bytes are in or the file ends: the plug-in takes a
// short count as the end of the file.
uint32_t GFRD_CALL io_read(uint32_t file, void *buffer, uint32_t count) {
    native_file f = table_get(file);
    if (f == no_file)
        return 0;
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
    native_file f = table_get(file);
    if (f == no_file)
        return -1;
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

} // namespace

const host_io *file_table() { return &the_table; }

bool open_input(const std::string &path, uint32_t *file, std::string &error) {
    if (io_open(path.c_str(), 0, file) == 1)
        return true;
    error = system_error_text();
    return false;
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

std::string system_error_text() {
#if defined(_WIN32)
    DWORD code = GetLastError();
    char text[256] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.' ||
                     text[n - 1] == ' '))
        text[--n] = '\0';
    if (n == 0)
        return "Windows error " + std::to_string(code);
    return std::string(text, n);
#else
    return std::strerror(errno);
#endif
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
    temp_path_ = final_path + ".partial-" + std::to_string(pid) + "-" +
                 std::to_string(temp_counter.fetch_add(1));
#if defined(_WIN32)
    HANDLE h = CreateFileA(temp_path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
    native_ = reinterpret_cast<void *>(static_cast<intptr_t>(fd) + 1);
#endif
    return true;
}

bool output_file::write_at(uint64_t offset, const void *data, size_t size, std::string &error) {
    const unsigned char *in = static_cast<const unsigned char *>(data);
    while (size > 0) {
        size_t chunk = size > (1u << 30) ? (1u << 30) : size;
#if defined(_WIN32)
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD put = 0;
        if (!WriteFile(static_cast<HANDLE>(native_), in, static_cast<DWORD>(chunk), &put, &where) ||
            put == 0) {
            error = system_error_text();
            return false;
        }
#else
        int fd = static_cast<int>(reinterpret_cast<intptr_t>(native_) - 1);
        ssize_t put = pwrite(fd, in, chunk, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            error = put == 0 ? std::string("nothing could be written") : system_error_text();
            return false;
        }
#endif
        in += put;
        size -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

bool output_file::commit(std::string &error) {
    if (!native_) {
        error = "no output file";
        return false;
    }
#if defined(_WIN32)
    bool closed = CloseHandle(static_cast<HANDLE>(native_)) != 0;
    native_ = nullptr;
    if (!closed || !MoveFileExA(temp_path_.c_str(), final_path_.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = system_error_text();
        DeleteFileA(temp_path_.c_str());
        temp_path_.clear();
        return false;
    }
#else
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(native_) - 1);
    native_ = nullptr;
    if (::close(fd) != 0 || ::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
        error = system_error_text();
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
        return false;
    }
#endif
    temp_path_.clear();
    return true;
}

void output_file::discard() {
    if (native_) {
#if defined(_WIN32)
        CloseHandle(static_cast<HANDLE>(native_));
#else
        ::close(static_cast<int>(reinterpret_cast<intptr_t>(native_) - 1));
#endif
        native_ = nullptr;
    }
    if (!temp_path_.empty()) {
#if defined(_WIN32)
        DeleteFileA(temp_path_.c_str());
#else
        ::unlink(temp_path_.c_str());
#endif
        temp_path_.clear();
    }
}

} // namespace gif2bmp
