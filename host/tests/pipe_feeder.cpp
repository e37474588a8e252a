// A program that hands a file to gif2bmp.exe through a named pipe, as a
// Windows program that serves a GIF over \\.\pipe\ does: the pipe is made,
// gif2bmp.exe started with its name, the file written into it whole and the
// pipe closed. Answers gif2bmp.exe's exit code (125 when the pipe or the
// program cannot be had).
//
//   pipe_feeder FILE GIF2BMP [ARG...]    an ARG of PIPE is the pipe's name
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One argument as the command line of CreateProcessW carries it.
std::wstring quoted(const std::wstring &arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

} // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pipe_feeder FILE GIF2BMP [ARG...]\n");
        return 125;
    }
    const std::wstring name =
        L"\\\\.\\pipe\\gif2bmp-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   1, 65536, 65536, 0, nullptr);
    HANDLE file =
        CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE || file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "pipe_feeder: no pipe or no file (error %lu)\n", GetLastError());
        return 125;
    }
    std::wstring command = quoted(argv[2]);
    for (int i = 3; i < argc; ++i)
        command += L" " + quoted(std::wstring(argv[i]) == L"PIPE" ? name : argv[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "pipe_feeder: cannot start gif2bmp (error %lu)\n", GetLastError());
        return 125;
    }
    // The reader may have connected before this call: that is no failure.
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
        char buffer[4096];
        DWORD got = 0, put = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0 &&
               WriteFile(pipe, buffer, got, &put, nullptr) && put == got) {
        }
        FlushFileBuffers(pipe);
    }
    CloseHandle(pipe);
    CloseHandle(file);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 125;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return int(code);
}
