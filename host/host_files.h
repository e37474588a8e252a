// The host's side of file access: the host_io table that the plug-in reads
// GIF files through, the output files that BMPs are written to, and the few
// questions about paths that gif2bmp asks. Every path is UTF-8; the system
// calls are those of host_platform.h.
#ifndef GIF2BMP_HOST_FILES_H
#define GIF2BMP_HOST_FILES_H

#include "gfrd.h"
#include "host_platform.h"

#include <cstdint>
#include <string>

namespace gif2bmp {

// The name that stands for standard input or standard output.
extern const char standard_stream[];

// The table handed to GFRDinit_image. Its handles are small non-zero numbers
// from a process-wide table that any thread may use; the table has no
// context pointer, so the handles are all that tells the files apart.
const host_io *file_table();

// Reads standard input whole into memory; from then on the name "-" opens
// that memory through the table. It may hold at most limit bytes (no more
// than 2 GiB - 1 in any case, the plug-in's offsets being 32-bit and
// signed), and an input with no "GIF" at byte gif_at is read only as far as
// its first bytes. False with the reason.
bool load_standard_input(uint32_t gif_at, uint64_t limit, std::string &error);

// Opens path for reading as the table's own open function would: true with
// the handle in *file, else false with the reason in error (the system's, or
// gif2bmp's for a terminal). A file that cannot seek (a pipe, a FIFO,
// /dev/stdin on a pipe) is read whole into memory first, as standard input
// is, within the same limits.
bool open_input(const std::string &path, uint32_t gif_at, uint64_t limit, uint32_t *file,
                std::string &error);
// A second handle on the input that file (open) reads, at a position of its
// own: the same memory for one read whole, the file opened again otherwise.
bool open_input_again(const std::string &path, uint32_t file, uint32_t *again, std::string &error);
// Reads up to count bytes at the current position; answers the number read.
uint32_t read_input(uint32_t file, void *buffer, uint32_t count);
int32_t seek_input(uint32_t file, int32_t distance, int32_t origin);

// A BMP on its way out: written to a temporary file beside its final name
// and put in place by commit() only when complete. If commit() is never
// called the temporary file is removed, so a failed or cancelled conversion
// leaves neither a partial file nor a changed old one. The temporary name is
// never longer than a legal name of the folder, and a BMP that replaces an
// old one keeps the old one's permission bits.
class output_file {
public:
    output_file() = default;
    ~output_file();
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;

    // Creates the temporary file for final_path; false with the reason.
    bool create(const std::string &final_path, std::string &error);
    // Writes size bytes at offset from the start of the file.
    bool write_at(uint64_t offset, const void *data, size_t size, std::string &error);
    // Closes the file and renames it to its final name. With keep_existing
    // a file that has appeared under the final name meanwhile is left alone:
    // the answer is false with *existed set. A file that this run has
    // written already (from another input) is never replaced: false with
    // the reason.
    bool commit(bool keep_existing, bool *existed, std::string &error);
    // Closes and removes the temporary file, if there is one.
    void discard();

private:
    host_file file_ = host_no_file;
    std::string temp_path_;
    std::string final_path_;
};

// The temporary name for final_path: beside it, with a suffix, its last
// component cut (never inside a UTF-8 character) to 255 bytes, the longest
// name that the usual file systems allow.
std::string temporary_name(const std::string &final_path, unsigned long pid, unsigned serial);

// Writes all of data to standard output; false with the reason.
bool write_standard_output(const void *data, size_t size, std::string &error);

// Where the last component of path begins. On Windows both slashes part
// folders, and a drive prefix ("C:") is the only other special part: a ':'
// anywhere else belongs to the name.
size_t last_component(const std::string &path);

// Whether this run has written the file that path names now (compared by
// the file's identity, so that any name of it counts: a short 8.3 name, a
// second drive or mount of the same folder, a name that differs in case).
bool written_by_this_run(const std::string &path);

// Whether a and b name one existing file.
bool same_file(const std::string &a, const std::string &b);

// Reads the whole file at path into content; false with the reason, also
// when it holds more than limit bytes.
bool read_whole_file(const std::string &path, uint64_t limit, std::string &content,
                     std::string &error);

} // namespace gif2bmp

#endif
