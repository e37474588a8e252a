#include "arguments.h"

#include "console.h"
#include "host_files.h"

#include <algorithm>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace gif2bmp {

namespace {

// A list of names is small beside what it names; a file far larger (a GIF
// given by mistake, a device that never ends) is refused before it fills
// memory.
const uint64_t largest_list = uint64_t(64) << 20;

#if defined(_WIN32)
std::wstring upper_case(std::wstring text) {
    if (!text.empty())
        CharUpperBuffW(&text[0], DWORD(text.size()));
    return text;
}

// '*' matches any run of characters, '?' any one; both texts upper case.
// The last '*' seen is where a mismatch goes back to, one character
// further each time: linear in practice, no recursion.
bool wildcard_match(const std::wstring &pattern, const std::wstring &name) {
    size_t p = 0, n = 0, star = std::wstring::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = n;
        } else if (star != std::wstring::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}
#endif

} // namespace

bool parse_name_list(const std::string &text, std::vector<std::string> &names,
                     std::string &error) {
    size_t at = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        at = 3;
    if (text.size() >= 2 &&
        ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        error = "it is UTF-16 text; a list is read as UTF-8 (in PowerShell: Out-File "
                "-Encoding utf8)";
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        error = "it holds a NUL byte; a list has one name a line";
        return false;
    }
    std::vector<std::string> found;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        size_t stop = end > at && text[end - 1] == '\r' ? end - 1 : end;
        if (stop > at)
            found.push_back(text.substr(at, stop - at));
        at = end + 1;
    }
    names.insert(names.end(), found.begin(), found.end());
    return true;
}

bool read_name_list(const std::string &path, std::vector<std::string> &names, std::string &error) {
    std::string text;
    if (!read_whole_file(path, largest_list, text, error))
        return false;
    return parse_name_list(text, names, error);
}

bool is_wildcard_pattern(const std::string &name) {
#if defined(_WIN32)
    return name.find_first_of("*?", last_component(name)) != std::string::npos;
#else
    (void)name;
    return false;
#endif
}

std::vector<std::string> expand_wildcards(const std::string &pattern) {
    std::vector<std::string> out;
#if defined(_WIN32)
    const size_t base = last_component(pattern);
    const std::string folder = pattern.substr(0, base);
    std::wstring want = upper_case(wide_from_utf8(pattern.substr(base)));
    // "*.*" means every name, with a dot or without, as it always has.
    if (want == L"*.*")
        want = L"*";
    // The system also matches the short 8.3 names, by which "*.gif" finds
    // "movie.gif2"; each long name is matched here again.
    WIN32_FIND_DATAW entry;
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
    std::sort(matches.begin(), matches.end());
    for (const auto &m : matches)
        out.push_back(folder + utf8_from_wide(m.second));
#else
    (void)pattern;
#endif
    return out;
}

} // namespace gif2bmp
