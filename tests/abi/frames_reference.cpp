/*
 * Reads and writes tab-separated records of GIF images and holds a plug-in's decoding against
 * them. One side is text: a header, a writer and a parser that share a single column order, and a
 * reader that groups the parsed records by file. The other side takes one such group with the
 * bytes of its file, serves the bytes through a fake host, and compares facts, palette hash and
 * index hashes image by image. The walk opens the next image before it decodes and closes the
 * current one, so the order of those calls matters.
 */
#include "frames_reference.h"

#include <sstream>

#include "sha256.h"

namespace gfrd_test {

// The names stand in the order in which reference_line writes its values. The reader drops this
// line unread, so a column added here must also be added at the same place in the writer and the
// parser.
std::string reference_header() {
    return "file\tindex\timage_count\tscreen_width\tscreen_height\tbackground\taspect\t"
           "global_entries\tleft\ttop\twidth\theight\tinterlaced\tlocal_entries\ttable_sha\t"
           "has_control\ttransparent\tdelay\tdisposal\tuser_input\tloop_count\tfile_loop\t"
           "indices_sha";
}

// Answers the line without a line end. The parser splits at white space after the first column, so
// the two hashes must be non-empty and free of blanks; the default "-" of table_sha keeps its
// column filled when there is no hash.
std::string reference_line(const reference_image &r) {
    std::ostringstream out;
    out << r.file << '\t' << r.index << '\t' << r.image_count << '\t' << r.screen_width << '\t'
        << r.screen_height << '\t' << r.background << '\t' << r.aspect << '\t' << r.global_entries
        << '\t' << r.left << '\t' << r.top << '\t' << r.width << '\t' << r.height << '\t'
        << r.interlaced << '\t' << r.local_entries << '\t' << r.table_sha << '\t' << r.has_control
        << '\t' << r.transparent << '\t' << r.delay << '\t' << r.disposal << '\t' << r.user_input
        << '\t' << r.loop_count << '\t' << r.file_loop << '\t' << r.indices_sha;
    return out.str();
}

// On false, r may already hold the columns read before the failing one, so the caller must drop
// it.
bool parse_reference_line(const std::string &line, reference_image &r) {
    std::istringstream in(line);
    std::string file;
    // The file name is read up to the tab and not with >>, so a name with spaces stays whole.
    if (!std::getline(in, file, '\t')) return false;
    r.file = file;
    in >> r.index >> r.image_count >> r.screen_width >> r.screen_height >> r.background >>
        r.aspect >> r.global_entries >> r.left >> r.top >> r.width >> r.height >> r.interlaced >>
        r.local_entries >> r.table_sha >> r.has_control >> r.transparent >> r.delay >>
        r.disposal >> r.user_input >> r.loop_count >> r.file_loop >> r.indices_sha;
    // Tests fail() and not good(): reading the last column runs into the end of the line and sets
    // eof on a sound line too.
    return !in.fail();
}

std::string reference_path() { return GFRD_FRAMES_REFERENCE; }

std::vector<std::vector<reference_image>> read_reference(const std::string &path) {
    std::vector<std::vector<reference_image>> out;
    bytes raw;
    if (!read_whole_file(path, raw)) return out;
    std::istringstream in(std::string(raw.begin(), raw.end()));
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        reference_image r;
        // A line that does not parse is passed over without a report, so a damaged file shows up
        // as fewer images.
        if (line.empty() || !parse_reference_line(line, r)) continue;
        // Compares with the last group alone, so the lines of a file must be adjacent. Lines a, a,
        // b, a give three groups. front() is valid because a new group gets its first record at
        // once.
        if (out.empty() || out.back().front().file != r.file) out.emplace_back();
        out.back().push_back(r);
    }
    return out;
}

namespace {

// Leaves out image_count and file_loop, which need a count of the whole file; check_images
// compares them on a separate handle.
void expect_facts(const gfrd_facts &f, const reference_image &r) {
    EXPECT_EQ(f.index, r.index);
    EXPECT_EQ(f.screen_width, r.screen_width);
    EXPECT_EQ(f.screen_height, r.screen_height);
    EXPECT_EQ(f.background, r.background);
    EXPECT_EQ(f.aspect, r.aspect);
    EXPECT_EQ(f.global_entries, r.global_entries);
    EXPECT_EQ(f.left, r.left);
    EXPECT_EQ(f.top, r.top);
    EXPECT_EQ(f.width, r.width);
    EXPECT_EQ(f.height, r.height);
    EXPECT_EQ(f.interlaced, r.interlaced);
    EXPECT_EQ(f.local_entries, r.local_entries);
    EXPECT_EQ(f.has_control, r.has_control);
    EXPECT_EQ(f.transparent, r.transparent);
    EXPECT_EQ(f.delay, r.delay);
    EXPECT_EQ(f.disposal, r.disposal);
    EXPECT_EQ(f.user_input, r.user_input);
    EXPECT_EQ(f.loop_count, r.loop_count);
}

// The RGB triples of the palette's first entries, as the GIF table had them.
std::string palette_sha(const decoded &d, uint32_t entries) {
    bytes rgb;
    for (uint32_t i = 0; i < entries && 4 * i + 2 < d.palette.size(); ++i) {
        // The palette holds four bytes an entry, blue first, so offsets 2, 1, 0 give red, green,
        // blue. Four entries are 16 palette bytes and 12 hashed ones.
        rgb.push_back(d.palette[4 * i + 2]);
        rgb.push_back(d.palette[4 * i + 1]);
        rgb.push_back(d.palette[4 * i + 0]);
    }
    return sha256_hex(rgb.data(), rgb.size());
}

} // namespace

void check_images(const plugin &p, const bytes &file, const std::vector<reference_image> &want) {
    fake_host host;
    host.add_file("f.gif", file);
    const char *const name = "f.gif";
    // The count, on a handle of its own.
    if (!want.empty() && want.front().image_count != 0) {
        uint32_t image = 0;
        ASSERT_EQ(p.init_frame(name, &image, host.open_direct(name), 0, 0, host.io()), GFRD_OK);
        gfrd_facts f{};
        // The size tells the plug-in how much of the record it may write, so it must be set before
        // the call.
        f.size = sizeof f;
        f.request = GFRD_FACTS_COUNT;
        EXPECT_EQ(p.get_facts(image, &f), GFRD_OK);
        EXPECT_EQ(f.image_count, want.front().image_count) << "the images counted";
        EXPECT_EQ(f.loop_count, want.front().file_loop) << "the loop count, once counted";
        p.close_image(image);
    }
    // Each image is opened from the one before (GFRDinit_next) before that
    // one is read in strips (windows of 16 rows when interlaced) and
    // closed; each is also read whole on a handle of GFRDinit_frame.
    uint32_t image = 0;
    ASSERT_EQ(p.init_frame(name, &image, host.open_direct(name), 0, 0, host.io()), GFRD_OK);
    for (size_t k = 0; k < want.size(); ++k) {
        const reference_image &r = want[k];
        SCOPED_TRACE(r.file + ", image " + std::to_string(r.index));
        gfrd_facts f{};
        f.size = sizeof f;
        ASSERT_EQ(p.get_facts(image, &f), GFRD_OK);
        expect_facts(f, r);

        uint32_t next = 0;
        const int32_t opened = p.init_next(name, &next, host.open_direct(name), image, host.io());
        if (k + 1 < want.size()) {
            EXPECT_EQ(opened, GFRD_OK) << message_text(p);
        } else if (r.image_count != 0) {
            EXPECT_EQ(opened, GFRD_NO_IMAGE) << "an image past the last";
        }
        decode_options strips;
        strips.strip_rows = r.interlaced ? 16 : 7;
        strips.interlaced = r.interlaced != 0;
        decoded s = decode_open_image(p, image, strips);
        // decode_open_image has closed the handle; zero keeps the close after the loop from
        // closing it again.
        image = 0;
        EXPECT_EQ(s.read_result, GFRD_OK) << s.failure;
        EXPECT_EQ(sha256_hex(s.indices.data(), s.indices.size()), r.indices_sha)
            << "the indices in strips";

        decode_options whole;
        whole.frame = r.index;
        whole.interlaced = r.interlaced != 0;
        decoded d = decode_image(p, host, name, whole);
        EXPECT_EQ(d.init_result, GFRD_OK) << d.failure;
        EXPECT_EQ(d.read_result, GFRD_OK) << d.failure;
        EXPECT_TRUE(d.guards_intact) << d.failure;
        EXPECT_EQ(sha256_hex(d.indices.data(), d.indices.size()), r.indices_sha)
            << "the indices, whole";
        // A local table takes the place of the global one, so its size decides how many entries
        // are hashed.
        const uint32_t entries = r.local_entries ? r.local_entries : r.global_entries;
        if (r.table_sha != "-") {
            EXPECT_EQ(palette_sha(d, entries), r.table_sha) << "the palette's first entries";
        }
        // giflib reads past neither the last pixel nor a missing End code:
        // the images it reads whole have no other damage.
        EXPECT_TRUE(d.facts.damage == GFRD_DAMAGE_NONE || d.facts.damage == GFRD_DAMAGE_TRAILING ||
                    d.facts.damage == GFRD_DAMAGE_DATA_ENDED)
            << "damage " << d.facts.damage << " at pixel " << d.facts.damage_pixel;
        if (d.facts.damage != GFRD_DAMAGE_NONE) {
            // Pixels count from 0, so width * height is the place just after the last one: 6 for a
            // 3x2 image.
            EXPECT_EQ(d.facts.damage_pixel, r.width * r.height) << "damage inside the image";
        }
        EXPECT_EQ(d.facts.read_to_end, r.height ? 1u : 0u);
        if (opened != GFRD_OK) {
            if (next) p.close_image(next);
            break;
        }
        image = next;
    }
    // Still open here when want is empty, or when an image opened past the last one listed.
    if (image) p.close_image(image);
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

} // namespace gfrd_test
