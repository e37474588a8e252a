/*
 * Quotes, measures, cuts and prints UTF-8 text for a console. next_character is the lenient
 * decoder under the measuring and cutting, while valid_character adds the strict checks that
 * quoting needs. Printing tries the host's console call first and then the C stream, and keeps the
 * first failure of standard output and standard error under one lock, so that later calls stop
 * early and the reason can be asked for afterwards.
 */
#include "console.h"

#include "host_platform.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace gif2bmp {

// The index i must lie inside text. A malformed or cut-off sequence yields U+FFFD and a length of
// 1, so a loop that adds the result moves on and tries the next byte afresh. Overlong forms and
// surrogates still pass here.
size_t next_character(const std::string &text, size_t i, uint32_t *cp) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        *cp = 0xFFFD;
        return 1;
    }
    // The mask keeps the lead byte's payload: for C3 A9 it is 0x1F, leaving 3, and the next byte
    // makes 3 << 6 | 0x29 = 0xE9.
    uint32_t value = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const unsigned char more = static_cast<unsigned char>(text[i + k]);
        if ((more >> 6) != 2) {
            *cp = 0xFFFD;
            return 1;
        }
        value = value << 6 | (more & 0x3F);
    }
    *cp = value;
    return length;
}

// Returns 0 for anything that is not strict UTF-8, so unlike next_character its result can't be
// used as a step without a check.
size_t valid_character(const std::string &text, size_t i, uint32_t *cp) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = next_character(text, i, cp);
    // Indexed by length, the smallest value that needs that many bytes: C0 80 decodes to 0 in two
    // bytes, below 0x80, and is refused as overlong.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Length 1 with a byte of 0x80 or more is the decoder's error answer; a genuine U+FFFD takes
    // three bytes and passes.
    bool valid = (length > 1 || c < 0x80) && *cp >= least[length] && *cp <= 0x10FFFF &&
                 (*cp < 0xD800 || *cp > 0xDFFF);
    return valid ? length : 0;
}

// A name that is printable throughout, even with spaces or quotes, comes back unchanged. Otherwise
// runs of printable characters go into '...' and the rest into $'...', so a, newline, b becomes
// 'a'$'\n''b'.
std::string quote_name(const std::string &name) {
    // Each character: printable (its length in bytes), or not (0, and
    // *bytes the bytes it takes).
    auto printable = [&](size_t i, size_t *bytes) -> bool {
        uint32_t cp = 0;
        size_t length = valid_character(name, i, &cp);
        *bytes = length ? length : 1;
        return length > 0 && cp >= 0x20 && cp != 0x7F && (cp < 0x80 || cp > 0x9F);
    };
    size_t bytes = 0;
    bool plain = true;
    for (size_t i = 0; i < name.size() && plain; i += bytes)
        plain = printable(i, &bytes);
    if (plain)
        return name;
    std::string out;
    for (size_t i = 0; i < name.size();) {
        if (printable(i, &bytes)) {
            out += '\'';
            for (; i < name.size() && printable(i, &bytes); i += bytes) {
                // No escape exists inside single quotes, so the quote is closed, an escaped one
                // added, and the quote opened again.
                if (name[i] == '\'')
                    out += "'\\''";
                else
                    out.append(name, i, bytes);
            }
            out += '\'';
            continue;
        }
        out += "$'";
        for (; i < name.size() && !printable(i, &bytes); i += bytes) {
            for (size_t k = 0; k < bytes; ++k) {
                const unsigned char c = static_cast<unsigned char>(name[i + k]);
                const char *named = c == '\a'   ? "\\a"
                                    : c == '\b' ? "\\b"
                                    : c == '\t' ? "\\t"
                                    : c == '\n' ? "\\n"
                                    : c == '\v' ? "\\v"
                                    : c == '\f' ? "\\f"
                                    : c == '\r' ? "\\r"
                                                : nullptr;
                if (named) {
                    out += named;
                } else {
                    char octal[8];
                    // Always three digits, so a digit that follows can't be read as part of the
                    // escape. Each byte is written by itself: U+0085 becomes \302\205.
                    std::snprintf(octal, sizeof octal, "\\%03o", c);
                    out += octal;
                }
            }
        }
        out += '\'';
    }
    return out;
}

namespace {

// Control characters, tab and newline among them, count as 0 columns, as do the listed combining
// and zero-width ranges; the wide ranges count as 2.
unsigned character_columns(uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x200B && cp <= 0x200F))
        return 0;
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
        (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
        (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
        (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD))
        return 2;
    return 1;
}

} // namespace

namespace {

// The first failed write of standard output and of standard error.
std::mutex failure_lock;
// Guarded by failure_lock; an empty string means that no failure is recorded.
std::string stdout_failure, stderr_failure;

std::string *failure_of(std::FILE *stream) {
    return stream == stdout ? &stdout_failure : stream == stderr ? &stderr_failure : nullptr;
}

} // namespace

// After a recorded failure nothing more is written to that stream. The lock is not held during the
// write itself, so threads may write at the same time.
bool print_text(std::FILE *stream, const std::string &text) {
    std::string *failure = failure_of(stream);
    {
        std::lock_guard<std::mutex> guard(failure_lock);
        if (failure && !failure->empty())
            return false;
    }
    bool ok = true;
    std::string reason;
    // A console that needs its own API takes the text there; anything else
    // takes the UTF-8 bytes.
    if (!host_write_console(stream, text, &ok, reason)) {
        // Cleared so that a stale error from an earlier call is not reported as the reason.
        errno = 0;
        ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
             std::fflush(stream) == 0;
        if (!ok)
            reason = errno != 0 ? std::strerror(errno) : "the stream takes no more";
    }
    if (!ok && failure) {
        std::lock_guard<std::mutex> guard(failure_lock);
        // Another thread may have failed since the first check; its reason is kept.
        if (failure->empty())
            *failure = reason;
    }
    return ok;
}

std::string write_failure(std::FILE *stream) {
    std::lock_guard<std::mutex> guard(failure_lock);
    std::string *failure = failure_of(stream);
    return failure ? *failure : std::string();
}

unsigned terminal_columns() {
    unsigned columns = host_terminal_columns();
    return columns > 0 ? columns : 80;
}

size_t text_columns(const std::string &text) {
    size_t columns = 0;
    uint32_t cp = 0;
    for (size_t i = 0; i < text.size();) {
        i += next_character(text, i, &cp);
        columns += character_columns(cp);
    }
    return columns;
}

// Cuts only between characters: with 3 columns and two wide characters the first uses 2, the
// second would make 4, and the result is 2 columns wide. Zero-width characters after the last one
// that fits are kept with it.
std::string cut_to_columns(const std::string &text, size_t columns) {
    size_t used = 0, i = 0;
    uint32_t cp = 0;
    while (i < text.size()) {
        size_t length = next_character(text, i, &cp);
        unsigned width = character_columns(cp);
        if (used + width > columns)
            break;
        used += width;
        i += length;
    }
    return text.substr(0, i);
}

} // namespace gif2bmp
