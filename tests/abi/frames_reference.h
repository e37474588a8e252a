// What giflib reads of every image of the corpus files, as one line each of
// tests/abi/corpus_frames.tsv, and the check of the plug-in against it:
// every image opened in turn (GFRDinit_frame, then GFRDinit_next), its facts,
// its palette and its indices, whole and in strips. The native giflib tests
// compare the plug-in with giflib itself and the file with giflib's reading;
// the Windows builds, which have no giflib, compare with the file.
#ifndef GFRD_FRAMES_REFERENCE_H
#define GFRD_FRAMES_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "abi_common.h"

namespace gfrd_test {

struct reference_image {
    std::string file; // as in MANIFEST.tsv: "valid/x.gif"
    uint32_t index = 0;
    uint32_t image_count = 0; // the file's images when giflib read them all; 0 otherwise
    uint32_t screen_width = 0, screen_height = 0, background = 0, aspect = 0;
    uint32_t global_entries = 0;
    uint32_t left = 0, top = 0, width = 0, height = 0, interlaced = 0, local_entries = 0;
    std::string table_sha = "-"; // of the RGB triples of its table (local, else global)
    uint32_t has_control = 0;
    int32_t transparent = -1;
    uint32_t delay = 0, disposal = 0, user_input = 0;
    int32_t loop_count = -1; // the last loop extension before the image
    int32_t file_loop = -1;  // the last one in the file
    std::string indices_sha; // of the top-down indices
};

std::string reference_line(const reference_image &r);
bool parse_reference_line(const std::string &line, reference_image &r);
// The column names, the file's first line.
std::string reference_header();

// The reference file of the build (tests/abi/corpus_frames.tsv).
std::string reference_path();
// Its lines, grouped by file in the file's order; empty when unreadable.
std::vector<std::vector<reference_image>> read_reference(const std::string &path);

// Checks the plug-in's reading of every image of file against want (the
// images of one file, in order), with gtest expectations.
void check_images(const plugin &p, const bytes &file, const std::vector<reference_image> &want);

} // namespace gfrd_test

#endif
