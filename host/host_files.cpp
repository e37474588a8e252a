#include "host_files.h"

#include "console.h"
#include "host_platform.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace gif2bmp {

const char standard_stream[] = "-";

namespace {

using memory_file = std::shared_ptr<const std::vector<unsigned char>>;

// Standard input, read whole; "-" opens it once it is loaded.
memory_file standard_input;

// One open file of the table: a file of the system, or one read whole into
// memory (standard input, a pipe) with its own position.
struct slot {
    bool used = false;
    memory_file memory; // set for a file in memory
    host_file file = host_no_file;
    uint32_t position = 0;
};

// The handle table: handle h is slot h - 1. Freed slots are used again, so
// the handles stay small. The lock guards the slots; reading and seeking a
// file of the system happen outside it, since one image is used by one
// thread at a time.
std::mutex table_lock;
std::vector<slot> table_slots;

uint32_t table_add(const slot &s) {
    std::lock_guard<std::mutex> guard(table_lock);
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

int32_t GFRD_CALL io_open(const char *file_name, int32_t mode, uint32_t *file_out) {
    slot s;
    s.used = true;
    if (standard_input && std::strcmp(file_name, standard_stream) == 0) {
        s.memory = standard_input;
    } else {
        s.file = host_open_read(file_name);
        if (s.file == host_no_file)
            return 0;
    }
    *file_out = table_add(s);
    return 1;
}

int32_t GFRD_CALL io_close(uint32_t file) {
    host_file f = host_no_file;
    {
        std::lock_guard<std::mutex> guard(table_lock);
        slot *s = slot_of_locked(file);
        if (!s)
            return 0;
        f = s->file;
        *s = slot();
    }
    if (f != host_no_file)
        host_close(f);
    return 1;
}

// Reads until count bytes are in or the file ends: the plug-in takes a
// short count as the end of the file.
uint32_t GFRD_CALL io_read(uint32_t file, void *buffer, uint32_t count) {
    host_file f = host_no_file;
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
    std::string error;
    while (done < count) {
        uint32_t got = 0;
        if (!host_read(f, out + done, count - done, &got, error) || got == 0)
            break;
        done += got;
    }
    return done;
}

int32_t GFRD_CALL io_seek(uint32_t file, int32_t distance, int32_t origin) {
    host_file f = host_no_file;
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
    int64_t now = host_seek(f, distance, origin == GFRD_SEEK_CUR);
    return static_cast<int32_t>(now);
}

const host_io the_table = {io_open, io_close, io_read, nullptr, io_seek};

std::atomic<unsigned> temp_counter{0};

// The BMPs this run has put in place. The lock is held from the check that
// a final name is none of them to the rename and its record, so that two
// conversions that reach one file by different names cannot both replace it.
std::mutex written_lock;
std::set<host_file_identity> written_files;

bool written_locked(const std::string &path) {
    host_file_identity id;
    return host_identity_of_path(path, &id) && written_files.count(id) > 0;
}

} // namespace

const host_io *file_table() { return &the_table; }

size_t last_component(const std::string &path) {
    size_t cut = path.find_last_of(host_dir_separators);
    if (cut == std::string::npos)
        return host_drive_prefix(path);
    return cut + 1;
}

namespace {

// Reads a file that cannot seek (standard input, a pipe) to its end into
// data, holding at most limit bytes; false with the reason. A file that has
// no "GIF" at byte gif_at is read only as far as 16 bytes past it: the
// plug-in refuses it from those bytes alone, as it would the whole file, and
// an endless stream of something else costs no memory.
bool read_to_end(host_file f, uint64_t limit, uint32_t gif_at, std::vector<unsigned char> &data,
                 std::string &error) {
    // Offsets of the plug-in's files are 32-bit and signed.
    const uint64_t most = limit < 0x7FFFFFFF ? limit : 0x7FFFFFFF;
    std::vector<unsigned char> chunk(65536);
    for (;;) {
        uint32_t got = 0;
        if (!host_read(f, chunk.data(), uint32_t(chunk.size()), &got, error))
            return false;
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

} // namespace

bool load_standard_input(uint32_t gif_at, uint64_t limit, std::string &error) {
    host_file in = host_standard_file(0);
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
    s.file = host_open_read(path);
    if (s.file == host_no_file) {
        error = system_error_text();
        return false;
    }
    // The plug-in moves about in its file, which a pipe cannot do: such a
    // file is read whole first, as standard input is.
    if (!host_can_seek(s.file)) {
        bool ok = !host_is_terminal_file(s.file);
        if (!ok)
            error = "a GIF is not read from a terminal";
        auto data = std::make_shared<std::vector<unsigned char>>();
        ok = ok && read_to_end(s.file, limit, gif_at, *data, error);
        host_close(s.file);
        if (!ok)
            return false;
        s.file = host_no_file;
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
        s.file = host_open_read(path);
        if (s.file == host_no_file) {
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

bool read_whole_file(const std::string &path, uint64_t limit, std::string &content,
                     std::string &error) {
    host_file f = host_open_read(path);
    if (f == host_no_file) {
        error = system_error_text();
        return false;
    }
    std::string data;
    char chunk[65536];
    for (;;) {
        uint32_t got = 0;
        if (!host_read(f, chunk, sizeof chunk, &got, error)) {
            host_close(f);
            return false;
        }
        if (got == 0)
            break;
        data.append(chunk, size_t(got));
        if (data.size() > limit) {
            error = "it holds more than " + std::to_string(limit >> 20) + " MiB";
            host_close(f);
            return false;
        }
    }
    host_close(f);
    content.swap(data);
    return true;
}

// The process number and the serial keep names apart between processes and within one. With
// process 1234 and serial 0 the suffix ".partial-1234-0" has 15 bytes, so a name of 250 bytes is
// cut to 240, or a little less to end at a character.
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
    temp_path_ = temporary_name(final_path, host_process_id(), temp_counter.fetch_add(1));
    // A BMP that replaces an old one keeps the old one's permission bits;
    // a new one has those of the umask, as any new file.
    host_file f = host_create_new(temp_path_, final_path);
    if (f == host_no_file) {
        error = system_error_text();
        temp_path_.clear();
        return false;
    }
    file_ = f;
    return true;
}

namespace {

// Writes size bytes to a file at *offset, or at its current position when
// offset is null (a stream), in pieces of at most 1 GiB; a write that a
// signal interrupts is made again.
bool write_fully(host_file file, const uint64_t *offset, const void *data, size_t size,
                 std::string &error) {
    const unsigned char *in = static_cast<const unsigned char *>(data);
    uint64_t at = offset ? *offset : 0;
    while (size > 0) {
        size_t chunk = size > (1u << 30) ? (1u << 30) : size;
        size_t put = host_write(file, offset ? &at : nullptr, in, chunk, error);
        if (put == 0)
            return false;
        in += put;
        size -= put;
        at += static_cast<uint64_t>(put);
    }
    return true;
}

} // namespace

bool output_file::write_at(uint64_t offset, const void *data, size_t size, std::string &error) {
    return write_fully(file_, &offset, data, size, error);
}

bool output_file::commit(bool keep_existing, bool *existed, std::string &error) {
    *existed = false;
    if (file_ == host_no_file) {
        error = "no output file";
        return false;
    }
    std::lock_guard<std::mutex> guard(written_lock);
    if (written_locked(final_path_)) {
        error = "this run has written that file already, from another input";
        discard();
        return false;
    }
    host_file_identity written{};
    bool known = host_identity_of_file(file_, &written);
    bool closed = host_close(file_);
    file_ = host_no_file;
    if (!closed)
        error = system_error_text();
    if (!closed || !host_rename(temp_path_, final_path_, !keep_existing, existed, error)) {
        discard();
        return false;
    }
    temp_path_.clear();
    if (known)
        written_files.insert(written);
    return true;
}

void output_file::discard() {
    if (file_ != host_no_file) {
        host_close(file_);
        file_ = host_no_file;
    }
    if (!temp_path_.empty()) {
        host_remove(temp_path_);
        temp_path_.clear();
    }
}

bool write_standard_output(const void *data, size_t size, std::string &error) {
    return write_fully(host_standard_file(1), nullptr, data, size, error);
}

bool same_file(const std::string &a, const std::string &b) {
    if (a == b)
        return true;
    host_file_identity ia, ib;
    return host_identity_of_path(a, &ia) && host_identity_of_path(b, &ib) && ia == ib;
}

bool written_by_this_run(const std::string &path) {
    std::lock_guard<std::mutex> guard(written_lock);
    return written_locked(path);
}

} // namespace gif2bmp
