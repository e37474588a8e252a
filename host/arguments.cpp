/*
 * Turns list text into names and settles which names count as wildcard patterns. read_name_list
 * loads the file whole, under a size limit, and passes its text to parse_name_list, which checks
 * the encoding before it splits lines. The wildcard calls lean on the host layer, with
 * last_component giving the offset at which the matched part starts.
 */
#include "arguments.h"

#include "host_files.h"
#include "host_platform.h"

#include <cstdint>

namespace gif2bmp {

namespace {

// A list of names is small beside what it names; a file far larger (a GIF
// given by mistake, a device that never ends) is refused before it fills
// memory.
const uint64_t largest_list = uint64_t(64) << 20;

} // namespace

bool parse_name_list(const std::string &text, std::vector<std::string> &names,
                     std::string &error) {
    size_t at = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        at = 3;
    // This runs before the NUL test because plain names in UTF-16 are full of NUL bytes and would
    // get the less helpful message.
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
    // "a\r\n\nb" gives "a" and "b": the empty second line is skipped, and the last line, lacking
    // an LF, ends at the text's size.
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
    return !host_shell_expands_wildcards &&
           name.find_first_of("*?", last_component(name)) != std::string::npos;
}

std::vector<std::string> expand_wildcards(const std::string &pattern) {
    return host_expand_wildcards(pattern, last_component(pattern));
}

} // namespace gif2bmp
