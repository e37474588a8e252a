// An in-memory host for the plug-in's host_io table.
//
// A fake_host keeps a table of files (name -> bytes) and the files it has
// open (handle -> name and position). Its host_io functions record every
// call with its arguments and result, count opens and closes per handle, and
// can be told to return short reads or to fail open.
//
// host_io has no context pointer, so the callbacks find their host through a
// thread-local "current host": constructing a fake_host makes it current on
// the constructing thread, destroying it restores the previous one. Tests
// that run several threads give each thread a host of its own. Handles are
// small non-zero numbers, unique within one host.
//
// Any host_io call can be made to fail on request: the n-th call from then
// on (of the kinds asked for) fails as a failing system call does. A
// failing read places nothing and answers 0; a failing seek leaves the
// position and answers -1 (from the start of the file, another answer may
// be set); a failing open
// answers 0 and makes no handle; a failing close answers 0, and the file
// counts as closed all the same.
//
// Typical use:
//
//   fake_host host;
//   host.add_file("a.gif", bytes);
//   uint32_t file = host.open_direct("a.gif");   // the host opens it itself
//   plugin.init_image("a.gif", &image, file, 0, 0, host.io());
//   ...
//   EXPECT_TRUE(host.all_closed_once());
#ifndef GFRD_TEST_FAKE_HOST_H
#define GFRD_TEST_FAKE_HOST_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gfrd.h"

namespace gfrd_test {

using bytes = std::vector<uint8_t>;

// One recorded call of a host_io function.
struct host_call {
    enum kind_t { open, close, read, seek } kind;
    uint32_t file = 0;            // handle (open: the handle written, or 0)
    const char *name = nullptr;   // open: the file_name pointer as received
    int32_t mode = 0;             // open: the mode argument
    uint32_t *file_out = nullptr; // open: where the handle was to go
    uint32_t count = 0;           // read: bytes asked
    int32_t distance = 0;         // seek
    int32_t origin = 0;           // seek
    int64_t result = 0;           // what the function answered
    uint32_t position = 0;        // read, seek: file position before the call
    bool failed = false;          // made to fail on request
};

// Sets of host_call kinds, for fail_nth_call.
constexpr unsigned call_kind_bit(host_call::kind_t kind) { return 1u << kind; }
constexpr unsigned all_call_kinds = 15u;

const char *host_call_kind_name(host_call::kind_t kind);

class fake_host {
public:
    fake_host();
    ~fake_host();
    fake_host(const fake_host &) = delete;
    fake_host &operator=(const fake_host &) = delete;

    // The host_io table whose functions act on the current host of the
    // calling thread (this one while it lives, unless another was made after).
    const host_io *io() const;

    // Makes this host the current one of the calling thread again.
    void make_current();
    static fake_host *current();

    // --- files ---
    void add_file(const std::string &name, bytes content);
    bool has_file(const std::string &name) const;
    const bytes &file(const std::string &name) const;
    // Opens a file as the host itself does before GFRDinit_image: not
    // recorded as a host_io call, counted as an open of the new handle.
    // Answers 0 when there is no such file.
    uint32_t open_direct(const std::string &name);
    // Position of an open handle (0 when unknown).
    uint32_t position(uint32_t file) const;
    bool is_open(uint32_t file) const;

    // --- behaviour on request ---
    // Every read places at most this many bytes (0: no limit).
    void set_max_read(uint32_t limit) { max_read_ = limit; }
    // host_io open answers this value (1: success; anything else: failure,
    // no handle is made and *file_out is left alone).
    void set_open_result(int32_t result) { open_result_ = result; }
    // On a failing open, write this into *file_out all the same (when set).
    void set_failed_open_writes(bool on, uint32_t value) {
        failed_open_writes_ = on;
        failed_open_value_ = value;
    }

    // The n-th host_io call from now on whose kind is in `kinds` fails
    // (1: the next one), and the count - 1 such calls after it; n 0 fails
    // none.
    void fail_nth_call(uint64_t n, unsigned kinds = all_call_kinds, uint64_t count = 1) {
        fail_countdown_ = n;
        fail_kinds_ = kinds;
        fail_count_ = count;
    }
    // What a failing seek from the start of the file answers (-1 unless
    // set): it may also answer another position than asked. A failing seek
    // from the current position answers -1.
    void set_failed_seek_answer(int32_t answer) { failed_seek_answer_ = answer; }
    // Calls that failed on request so far.
    int failed_calls() const { return failed_calls_; }

    // --- what happened ---
    const std::vector<host_call> &calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }
    std::vector<host_call> calls_of(host_call::kind_t kind) const;
    size_t count_of(host_call::kind_t kind) const;
    // Opens (open_direct and successful host_io open) and host_io closes
    // per handle, over the host's whole life.
    int opens(uint32_t file) const;
    int closes(uint32_t file) const;
    // Calls of read/seek/close on a handle that was not open at the time.
    int calls_on_closed() const { return calls_on_closed_; }
    // Every handle ever opened has been closed exactly once, and no call
    // went to a closed or unknown handle.
    bool all_closed_once() const;
    // A readable account of the calls, for failure messages.
    std::string describe_calls() const;

    // The host_io functions themselves, for tests that build their own table.
    static int32_t GFRD_CALL cb_open(const char *file_name, int32_t mode, uint32_t *file_out);
    static int32_t GFRD_CALL cb_close(uint32_t file);
    static uint32_t GFRD_CALL cb_read(uint32_t file, void *buffer, uint32_t count);
    static int32_t GFRD_CALL cb_seek(uint32_t file, int32_t distance, int32_t origin);

private:
    struct open_file {
        std::string name;
        uint32_t pos = 0;
    };
    uint32_t make_handle(const std::string &name);

    std::map<std::string, bytes> files_;
    std::map<uint32_t, open_file> open_;
    std::map<uint32_t, int> opens_, closes_;
    std::vector<host_call> calls_;
    uint32_t next_handle_ = 1;
    uint32_t max_read_ = 0;
    int32_t open_result_ = 1;
    bool failed_open_writes_ = false;
    uint32_t failed_open_value_ = 0;
    int calls_on_closed_ = 0;
    uint64_t fail_countdown_ = 0;
    uint64_t fail_count_ = 0;
    unsigned fail_kinds_ = all_call_kinds;
    int32_t failed_seek_answer_ = -1;
    int failed_calls_ = 0;
    fake_host *previous_ = nullptr;

    // Whether this call of the kind is the one made to fail.
    bool fails_now(host_call::kind_t kind);
};

} // namespace gfrd_test

#endif
