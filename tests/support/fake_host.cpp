/*
 * Runs an in-memory file host whose four static callbacks log what a plug-in asks of them. A
 * callback gets the thread's host from host_or_die, copies its arguments into a host_call, settles
 * the answer and appends the record last, so a logged record already holds its result. Opening
 * goes through make_handle, which fills open_ and opens_; closing erases from open_ and counts in
 * closes_; all_closed_once compares these maps. A fake_host has to be current on the calling
 * thread before a callback runs.
 */
#include "fake_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gfrd_test {

namespace {

// Not owned. Hosts made on one thread nest like a stack, linked through previous_.
thread_local fake_host *current_host = nullptr;

// One stateless table serves all hosts: which host answers is settled when a callback runs, not
// when io() is called. The fourth slot has no function.
const host_io fake_io = {
    // clang-format off
    &fake_host::cb_open, &fake_host::cb_close, &fake_host::cb_read, nullptr,
    &fake_host::cb_seek,
};
// clang-format on

fake_host &host_or_die() {
    fake_host *h = fake_host::current();
    // Stops the process, because an ordinary failure answer would look like one the test had asked
    // for.
    if (!h) {
        std::fprintf(stderr, "fake_host: a host_io function was called on a thread "
                             "that has no current fake_host\n");
        std::abort();
    }
    return *h;
}

} // namespace

const char *host_call_kind_name(host_call::kind_t kind) {
    switch (kind) {
    case host_call::open: return "open";
    case host_call::close: return "close";
    case host_call::read: return "read";
    case host_call::seek: return "seek";
    }
    return "?";
}

fake_host::fake_host() : previous_(current_host) { current_host = this; }

fake_host::~fake_host() {
    // With A and then B made, destroying B brings A back. If A was made current again first,
    // destroying B changes nothing.
    if (current_host == this) current_host = previous_;
}

const host_io *fake_host::io() const { return &fake_io; }

void fake_host::make_current() { current_host = this; }

fake_host *fake_host::current() { return current_host; }

void fake_host::add_file(const std::string &name, bytes content) {
    // Replaces a file of the same name. Open handles look the content up by name, so they see the
    // new bytes at their old position.
    files_[name] = std::move(content);
}

bool fake_host::has_file(const std::string &name) const { return files_.count(name) != 0; }

const bytes &fake_host::file(const std::string &name) const { return files_.at(name); }

uint32_t fake_host::make_handle(const std::string &name) {
    // Counting starts at 1, which leaves 0 free to mean no handle. A closed handle's number is not
    // reused, so a late call on it is noticed.
    uint32_t handle = next_handle_++;
    open_[handle] = open_file{name, 0};
    opens_[handle] += 1;
    return handle;
}

// Skips fails_now and open_result_, so failures set for host_io calls do not touch it.
uint32_t fake_host::open_direct(const std::string &name) {
    if (!has_file(name)) return 0;
    return make_handle(name);
}

uint32_t fake_host::position(uint32_t file) const {
    auto it = open_.find(file);
    return it == open_.end() ? 0 : it->second.pos;
}

bool fake_host::is_open(uint32_t file) const { return open_.count(file) != 0; }

std::vector<host_call> fake_host::calls_of(host_call::kind_t kind) const {
    std::vector<host_call> out;
    for (const host_call &c : calls_)
        if (c.kind == kind) out.push_back(c);
    return out;
}

size_t fake_host::count_of(host_call::kind_t kind) const {
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                             [&](const host_call &c) { return c.kind == kind; }));
}

// Uses up the countdown, so a callback may ask only once per call. With n 3 and count 2, two
// matching calls pass, the third brings the countdown to 0 and sets it to 1 again, the fourth
// fails too, and then the countdown stays 0. Calls of other kinds do not count.
bool fake_host::fails_now(host_call::kind_t kind) {
    if (fail_countdown_ == 0 || !(fail_kinds_ & call_kind_bit(kind))) return false;
    if (--fail_countdown_ != 0) return false;
    if (--fail_count_ != 0) fail_countdown_ = 1; // the next one fails too
    ++failed_calls_;
    return true;
}

int fake_host::opens(uint32_t file) const {
    auto it = opens_.find(file);
    return it == opens_.end() ? 0 : it->second;
}

int fake_host::closes(uint32_t file) const {
    auto it = closes_.find(file);
    return it == closes_.end() ? 0 : it->second;
}

// Compares the maps from both sides, so a handle found in just one of them fails the check. A host
// that opened nothing passes.
bool fake_host::all_closed_once() const {
    if (calls_on_closed_ != 0) return false;
    for (const auto &o : opens_)
        if (closes(o.first) != o.second) return false;
    for (const auto &c : closes_)
        if (opens(c.first) != c.second) return false;
    return open_.empty();
}

std::string fake_host::describe_calls() const {
    std::string out;
    char line[160];
    for (const host_call &c : calls_) {
        switch (c.kind) {
        case host_call::open:
            std::snprintf(line, sizeof line, "open(%s, %d) -> %lld, handle %u\n",
                          c.name ? c.name : "(null)", static_cast<int>(c.mode),
                          static_cast<long long>(c.result), c.file);
            break;
        case host_call::close:
            std::snprintf(line, sizeof line, "close(%u) -> %lld\n", c.file,
                          static_cast<long long>(c.result));
            break;
        case host_call::read:
            std::snprintf(line, sizeof line, "read(%u, %u) at %u -> %lld\n", c.file, c.count,
                          c.position, static_cast<long long>(c.result));
            break;
        case host_call::seek:
            std::snprintf(line, sizeof line, "seek(%u, %d, %d) at %u -> %lld\n", c.file,
                          static_cast<int>(c.distance), static_cast<int>(c.origin), c.position,
                          static_cast<long long>(c.result));
            break;
        }
        out += line;
        // The last character is the newline, so the note goes in just before it.
        if (c.failed) out.insert(out.size() - 1, " (made to fail)");
    }
    return out;
}

int32_t GFRD_CALL fake_host::cb_open(const char *file_name, int32_t mode, uint32_t *file_out) {
    fake_host &h = host_or_die();
    host_call c{host_call::open};
    c.name = file_name;
    c.mode = mode;
    c.file_out = file_out;
    // Order matters: a counted failure comes first, then a fixed open result, then the look-up of
    // the name. A counted failure leaves *file_out alone.
    if (h.fails_now(host_call::open)) {
        c.failed = true;
        c.result = 0;
    } else if (h.open_result_ != 1) {
        if (h.failed_open_writes_ && file_out) *file_out = h.failed_open_value_;
        c.result = h.open_result_;
    } else if (!file_name || !h.has_file(file_name)) {
        c.result = 0;
    } else {
        c.file = h.make_handle(file_name);
        if (file_out) *file_out = c.file;
        c.result = 1;
    }
    h.calls_.push_back(c);
    return static_cast<int32_t>(c.result);
}

int32_t GFRD_CALL fake_host::cb_close(uint32_t file) {
    fake_host &h = host_or_die();
    host_call c{host_call::close};
    c.file = file;
    // Asked before the handle is looked up, so a close of an unknown handle also uses up the
    // countdown. Reads and seeks ask only for an open handle.
    c.failed = h.fails_now(host_call::close);
    auto it = h.open_.find(file);
    if (it == h.open_.end()) {
        h.calls_on_closed_ += 1;
        c.result = 0;
    } else {
        // A close that fails still closes.
        h.open_.erase(it);
        h.closes_[file] += 1;
        c.result = c.failed ? 0 : 1;
    }
    h.calls_.push_back(c);
    return static_cast<int32_t>(c.result);
}

uint32_t GFRD_CALL fake_host::cb_read(uint32_t file, void *buffer, uint32_t count) {
    fake_host &h = host_or_die();
    host_call c{host_call::read};
    c.file = file;
    c.count = count;
    auto it = h.open_.find(file);
    uint32_t placed = 0;
    if (it == h.open_.end()) {
        // The answer 0 looks like the end of the file to the caller; this counter is what tells
        // them apart.
        h.calls_on_closed_ += 1;
    } else if (h.fails_now(host_call::read)) {
        c.failed = true;
        c.position = it->second.pos;
    } else {
        const bytes &content = h.files_.at(it->second.name);
        uint32_t pos = it->second.pos;
        c.position = pos;
        // A seek may have gone past the end, where the plain subtraction would wrap round. With 10
        // bytes, position 8 and count 4, 2 bytes are placed and the next read gives 0.
        uint32_t avail = pos < content.size() ? static_cast<uint32_t>(content.size() - pos) : 0;
        placed = std::min(count, avail);
        if (h.max_read_ != 0) placed = std::min(placed, h.max_read_);
        if (placed) std::memcpy(buffer, content.data() + pos, placed);
        it->second.pos = pos + placed;
    }
    c.result = placed;
    h.calls_.push_back(c);
    return placed;
}

int32_t GFRD_CALL fake_host::cb_seek(uint32_t file, int32_t distance, int32_t origin) {
    fake_host &h = host_or_die();
    host_call c{host_call::seek};
    c.file = file;
    c.distance = distance;
    c.origin = origin;
    auto it = h.open_.find(file);
    if (it == h.open_.end()) {
        h.calls_on_closed_ += 1;
        c.result = -1;
    } else if (h.fails_now(host_call::seek)) {
        c.failed = true;
        c.position = it->second.pos;
        c.result = origin == GFRD_SEEK_SET ? h.failed_seek_answer_ : -1;
    } else {
        // Stays 0 for a seek from the start and for an origin not handled below.
        int64_t base = 0;
        c.position = it->second.pos;
        if (origin == GFRD_SEEK_CUR) base = it->second.pos;
        else if (origin == 2)
            base = static_cast<int64_t>(h.files_.at(it->second.name).size());
        int64_t target = base + distance;
        // Position 5 with distance -8 gives -3 and lands on 0. There is no upper limit: a target
        // past the end is kept, and reads there place nothing.
        if (target < 0) target = 0;
        it->second.pos = static_cast<uint32_t>(target);
        c.result = target;
    }
    h.calls_.push_back(c);
    return static_cast<int32_t>(c.result);
}

} // namespace gfrd_test
