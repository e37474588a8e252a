/*
 * Does the program's path, file, memory, console and plug-in work through the wide-character
 * Windows API, while the rest of the program sees UTF-8 strings. Names pass through
 * wide_from_utf8, or through wide_path where long paths must work, and come back through
 * utf8_from_wide. A host_file is a HANDLE in another type, converted by handle_of and file_of.
 * Error texts come from GetLastError, which has to be read before another call replaces it. The
 * console handler shares interrupt_flag with host_catch_interrupt, and wmain turns its arguments
 * into UTF-8 before it calls gif2bmp::run.
 */
#include "host_platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace gif2bmp {

namespace {

std::wstring wide_from_utf8(const std::string &text) {
    // The conversion call treats a length of 0 as an error, so empty text is answered first.
    if (text.empty())
        return std::wstring();
    // The first call only measures and the second fills. With the length given, no terminating
    // zero is counted; a failed call gives 0 and so an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
    return out;
}

std::string utf8_from_wide(const wchar_t *text, size_t length) {
    if (length == 0)
        return std::string();
    // Measured and then filled, as in wide_from_utf8.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), &out[0], n, nullptr, nullptr);
    return out;
}

std::string utf8_from_wide(const std::wstring &text) {
    return utf8_from_wide(text.data(), text.size());
}

// A path near MAX_PATH (260) or beyond it is made absolute with the prefix
// \\?\ which lifts that limit, so that a name of 255 characters works inside
// a folder as well.
std::wstring wide_path(const std::string &path) {
    std::wstring wide = wide_from_utf8(path);
    // 260 - 12 = 248 characters is where CreateDirectoryW stops taking a plain path, so the prefix
    // starts there and not at 260. A path that has the prefix already is left as it is.
    if (wide.size() < MAX_PATH - 12 || wide.compare(0, 4, L"\\\\?\\") == 0)
        return wide;
    // With no buffer the result counts the terminating zero; the second call returns the length
    // without it. A second result that is not smaller than the buffer therefore means that the
    // path did not fit, and the plain path is used.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return wide;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size())
        return wide;
    full.resize(n);
    // A network path takes another form: \\server\share\a.gif becomes \\?\UNC\server\share\a.gif,
    // while C:\a.gif becomes \\?\C:\a.gif.
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Takes the code as an argument so that a caller can save it before making further calls.
std::string last_error_text(DWORD code) {
    wchar_t text[512] = {0};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text / sizeof text[0], nullptr);
    // System messages end in a full stop and a line break, which would break up the line this text
    // is put into.
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.' ||
                     text[n - 1] == L' '))
        --n;
    if (n == 0)
        return "Windows error " + std::to_string(code);
    return utf8_from_wide(text, n);
}

HANDLE handle_of(host_file f) { return reinterpret_cast<HANDLE>(f); }

// Whether handle is a console (a terminal's window), not a file or a pipe.
bool is_console(HANDLE handle) {
    DWORD mode = 0;
    // GetConsoleMode succeeds on console handles only, which makes it the test.
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

host_file file_of(HANDLE h) { return reinterpret_cast<host_file>(h); }

} // namespace

std::string system_error_text() { return last_error_text(GetLastError()); }

// --- Paths ---

const char host_dir_separators[] = "\\/";

size_t host_drive_prefix(const std::string &path) {
    // Only an ASCII letter before the colon makes a drive: "C:a.gif" gives 2, "1:a" gives 0.
    return path.size() >= 2 && path[1] == ':' &&
                   ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))
               ? 2
               : 0;
}

std::string host_executable_path() {
    wchar_t buffer[32768];
    DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    // A result equal to the buffer's size means that the path was cut off.
    if (n == 0 || n >= sizeof buffer / sizeof buffer[0])
        return std::string();
    return utf8_from_wide(buffer, n);
}

bool host_file_exists(const std::string &path) {
    DWORD attributes = GetFileAttributesW(wide_from_utf8(path).c_str());
    // A folder does not count as a file here.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool host_path_exists(const std::string &path) {
    // Any entry counts, a folder as well.
    return GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

bool is_directory(const std::string &path) {
    DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

bool host_make_directory(const std::string &path, std::string &error) {
    if (CreateDirectoryW(wide_path(path).c_str(), nullptr))
        return true;
    // Saved first, because is_directory makes a call that may replace the last error.
    DWORD code = GetLastError();
    // A folder that exists already is a success, whatever code the creation gave.
    if (is_directory(path))
        return true;
    error = last_error_text(code);
    return false;
}

// Resolves nothing on this system and leaves resolved untouched; host_file_key does its own work
// here.
bool host_resolve_folder(const std::string &, std::string &) { return false; }

std::string host_file_key(const std::string &path) {
    // The full path as Windows makes it (both slashes, "." and "..", a
    // trailing dot of a folder), in capitals, since names that differ in
    // case alone are one file here.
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
        // Only the folder is looked up, since GetLongPathNameW needs an existing path and an
        // output file may not be there yet.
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
        // The capitals are taken only when the whole text was mapped; otherwise the key keeps its
        // case.
        if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.data(), int(full.size()),
                          &upper[0], length, nullptr, nullptr, 0) == length)
            full = upper;
    }
    return utf8_from_wide(full);
}

bool host_identity_of_file(host_file f, host_file_identity *out) {
    BY_HANDLE_FILE_INFORMATION info;
    // The volume's serial number and the 64-bit index of the file on it make the identity. The
    // index comes in halves: high 1 and low 2 make 0x100000002.
    if (!GetFileInformationByHandle(handle_of(f), &info))
        return false;
    *out = {info.dwVolumeSerialNumber,
            uint64_t(info.nFileIndexHigh) << 32 | uint64_t(info.nFileIndexLow)};
    return true;
}

bool host_identity_of_path(const std::string &path, host_file_identity *out) {
    auto slash = [&](size_t i) { return path[i] == '\\' || path[i] == '/'; };
    if (path.size() >= 4 && slash(0) && slash(1) && path[2] == '.' && slash(3))
        return false;
    // Access 0 asks for attributes only and all sharing is allowed, so the open works beside other
    // users of the file. FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened.
    HANDLE h = CreateFileW(wide_path(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = host_identity_of_file(file_of(h), out);
    CloseHandle(h);
    return ok;
}

const bool host_shell_expands_wildcards = false;

namespace {

std::wstring upper_case(std::wstring text) {
    // Changes the copy in place, one character for one, so the length stays the same.
    if (!text.empty())
        CharUpperBuffW(&text[0], DWORD(text.size()));
    return text;
}

// '*' matches any run of characters, '?' any one; both texts upper case.
// The last '*' seen is where a mismatch goes back to, one character
// further each time: linear in practice, no recursion.
bool wildcard_match(const std::wstring &pattern, const std::wstring &name) {
    size_t p = 0, n = 0, star = std::wstring::npos, resume = 0;
    // "*.GIF" against "A.B.GIF": the star first takes nothing, fails at A and takes it; the dot
    // then matches, but B is not G, so the match goes back and the star takes "A." and then "A.B",
    // after which ".GIF" fits to the end.
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            // The star starts with an empty run; resume remembers where in the name that run ends.
            star = p++;
            resume = n;
        } else if (star != std::wstring::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "A*" also matches "A".
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

} // namespace

// name_at is where the last part of pattern begins. The folder before it is put back unchanged in
// front of each name found; an empty result means that no file matched.
std::vector<std::string> host_expand_wildcards(const std::string &pattern, size_t name_at) {
    std::vector<std::string> out;
    const std::string folder = pattern.substr(0, name_at);
    std::wstring want = upper_case(wide_from_utf8(pattern.substr(name_at)));
    // "*.*" means every name, with a dot or without, as it always has.
    if (want == L"*.*")
        want = L"*";
    // The system also matches the short 8.3 names, by which "*.gif" finds
    // "movie.gif2"; each long name is matched here again.
    WIN32_FIND_DATAW entry;
    // FindExInfoBasic leaves the short names out of the entries, which this code does not use.
    HANDLE search = FindFirstFileExW(wide_path(pattern).c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return out;
    std::vector<std::pair<std::wstring, std::wstring>> matches; // upper case, as found
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        std::wstring name = entry.cFileName;
        std::wstring upper = upper_case(name);
        if (wildcard_match(want, upper))
            matches.emplace_back(upper, name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    // Sorts by the name in capitals, then by the name as found, so "b.gif", "A.gif", "c.gif" come
    // out as A, b, c whatever order the file system gives.
    std::sort(matches.begin(), matches.end());
    for (const auto &m : matches)
        out.push_back(folder + utf8_from_wide(m.second));
    return out;
}

// --- Files ---

host_file host_open_read(const std::string &path) {
    // Others may read the file meanwhile but not write to it. A folder fails by itself, as the
    // flag needed to open one is not given.
    return file_of(CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                               nullptr));
}

host_file host_create_new(const std::string &path, const std::string &) {
    // CREATE_NEW fails when the name exists, and the share mode 0 keeps others out until the file
    // is closed. The second argument, whose permissions the POSIX side copies, is not used here.
    return file_of(CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool host_close(host_file f) { return CloseHandle(handle_of(f)) != 0; }

host_file host_standard_file(int stream) {
    return file_of(GetStdHandle(stream == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE));
}

bool host_read(host_file f, void *buffer, uint32_t count, uint32_t *got, std::string &error) {
    DWORD n = 0;
    *got = 0;
    if (!ReadFile(handle_of(f), buffer, count, &n, nullptr)) {
        DWORD code = GetLastError();
        // A pipe whose writer has closed it reports an error where a file reports 0 bytes; both
        // are the plain end of the input, with *got at 0.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
            return true;
        error = last_error_text(code);
        return false;
    }
    *got = n;
    return true;
}

size_t host_write(host_file f, const uint64_t *offset, const void *data, size_t size,
                  std::string &error) {
    // The structure carries the offset as two halves: 4294967312 is OffsetHigh 1 and Offset 16.
    // Unlike pwrite, such a write also moves the file position.
    OVERLAPPED where = {};
    if (offset) {
        where.Offset = static_cast<DWORD>(*offset);
        where.OffsetHigh = static_cast<DWORD>(*offset >> 32);
    }
    DWORD put = 0;
    if (!WriteFile(handle_of(f), data, static_cast<DWORD>(size), &put,
                   offset ? &where : nullptr) ||
        put == 0) {
        error = system_error_text();
        return 0;
    }
    return put;
}

int64_t host_seek(host_file f, int64_t distance, bool from_current) {
    LARGE_INTEGER move, now;
    move.QuadPart = distance;
    if (!SetFilePointerEx(handle_of(f), move, &now, from_current ? FILE_CURRENT : FILE_BEGIN))
        return -1;
    return now.QuadPart;
}

// Pipes and consoles have other types and cannot seek.
bool host_can_seek(host_file f) { return GetFileType(handle_of(f)) == FILE_TYPE_DISK; }

bool host_is_terminal_file(host_file f) { return is_console(handle_of(f)); }

bool host_rename(const std::string &from, const std::string &to, bool replace, bool *existed,
                 std::string &error) {
    // The call returns only when the move has reached the disk. Copying is not allowed for, so a
    // move to another volume fails.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), flags))
        return true;
    DWORD code = GetLastError();
    *existed = !replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS);
    error = last_error_text(code);
    return false;
}

void host_remove(const std::string &path) { DeleteFileW(wide_path(path).c_str()); }

unsigned long host_process_id() { return GetCurrentProcessId(); }

// No handle of a process here is ever taken over by a file opened later.
void host_occupy_closed_standard_streams() {}

void host_binary_standard_streams() {
    // In text mode the C library turns LF into CR LF on output and takes Ctrl-Z for the end of
    // input, which would spoil binary data.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

// --- Memory ---

void *host_zeroed_pages(size_t size) {
    // Committed pages start as zeros.
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// MEM_RELEASE frees the whole reservation and demands a size of 0, so the size given is not passed
// on.
void host_free_pages(void *pages, size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

// --- The terminal ---

bool host_is_terminal(int stream) {
    return is_console(reinterpret_cast<HANDLE>(_get_osfhandle(stream)));
}

unsigned host_terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        // Both edges belong to the window: 0 to 79 are 80 columns.
        int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0)
            return unsigned(columns);
    }
    return 0;
}

// The result says whether stream is a console at all; on false, ok and reason are untouched.
// Whether the text was written is told by *ok.
bool host_write_console(std::FILE *stream, const std::string &text, bool *ok,
                        std::string &reason) {
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!is_console(console))
        return false;
    // Text that the stream still buffers has to appear before this one, which goes around the
    // stream.
    std::fflush(stream);
    std::wstring wide = wide_from_utf8(text);
    DWORD written = 0;
    *ok = WriteConsoleW(console, wide.data(), DWORD(wide.size()), &written, nullptr) &&
          written == wide.size();
    if (!*ok)
        reason = system_error_text();
    return true;
}

namespace {

std::atomic<bool> *interrupt_flag = nullptr;

BOOL WINAPI console_handler(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // exchange returns the value from before: false at the first Ctrl-C, which is then handled
    // here. Windows calls this on a thread of its own, hence the atomic flag.
    if (interrupt_flag->exchange(true))
        return FALSE; // the second one: let the default handler end the process
    return TRUE;
}

} // namespace

void host_catch_interrupt(std::atomic<bool> *flag) {
    // Has to be set before the handler is registered, since console_handler uses it without a
    // test.
    interrupt_flag = flag;
    SetConsoleCtrlHandler(console_handler, TRUE);
}

// --- The plug-in ---

void *host_open_library(const std::string &path, std::string &why) {
    HMODULE module = LoadLibraryW(wide_from_utf8(path).c_str());
    if (!module)
        why = system_error_text();
    return module;
}

void *host_library_entry(void *module, const char *, unsigned ordinal) {
    // The entry is found by its ordinal; the name serves for messages only.
    FARPROC address = GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(ordinal));
    void *entry = nullptr;
    // Copies the bits, since C++ does not promise a cast from a function pointer to void *.
    std::memcpy(&entry, &address, sizeof entry);
    return entry;
}

std::string host_library_entry_label(const char *name, unsigned ordinal) {
    return std::string(name) + " (ordinal " + std::to_string(ordinal) + ")";
}

void host_close_library(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }

const bool host_blocks_are_global_memory = true;

void host_free_global_block(void *pointer) {
    // A locked movable global-memory block: find its handle, unlock, free.
    HGLOBAL block = GlobalHandle(pointer);
    if (block) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
}

} // namespace gif2bmp

// The arguments come through the wide-character API and are UTF-8 inside.
int wmain(int argc, wchar_t **wide_argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(gif2bmp::utf8_from_wide(wide_argv[i], wcslen(wide_argv[i])));
    std::vector<char *> argv;
    // The pointers lead into the strings of args, which therefore must outlive the call of run and
    // not change in number. An empty argument gives a pointer to its terminating zero.
    for (std::string &a : args)
        argv.push_back(&a[0]);
    // Ends the array with a null pointer, as the argv of a plain main does.
    argv.push_back(nullptr);
    return gif2bmp::run(argc, argv.data());
}
