// The real-world corpus: every valid file decodes through the entry points
// to exactly the indices the manifest records (sha256 of the top-down
// indices, one byte per pixel), whole and in strips; every broken file ends
// with a result its entry point may give, writing nothing outside the
// buffers and closing its file once.
#include <algorithm>

#include "abi_common.h"
#include "sha256.h"

namespace gfrd_test {
namespace {

// Both suites below draw their cases from the manifest and may be empty, so without the corpus
// they would pass with nothing run. This test shows the difference: a skip when there is no
// folder, a failure when the folder is there but one of its two lists is empty.
TEST(conformance, corpus_is_present) {
    if (corpus_dir().empty())
        GTEST_SKIP() << "the GIF corpus is absent (GFRD_CORPUS_DIR names no folder with a "
                        "MANIFEST.tsv): the corpus conformance tests do not run";
    EXPECT_FALSE(corpus_entries("valid").empty()) << "the manifest lists no valid file";
    EXPECT_FALSE(corpus_entries("broken").empty()) << "the manifest lists no broken file";
}

class conformance_valid : public ::testing::TestWithParam<manifest_entry> {
protected:
    const plugin &p = loaded_plugin();
};

// The hash covers unpacked indices rather than packed rows, so one manifest value serves for
// output at any bit count.
std::string indices_sha(const decoded &d) {
    return sha256_hex(d.indices.data(), d.indices.size());
}

TEST_P(conformance_valid, decodes_to_the_manifest_indices) {
    const manifest_entry &e = GetParam();
    bytes file;
    ASSERT_TRUE(read_whole_file(corpus_dir() + "/" + e.file, file)) << "cannot read " << e.file;

    struct way {
        std::string what;
        uint32_t strip;
        uint32_t max_read;
        bool fenced;
    };
    std::vector<way> ways = {{"whole", 0, 0, false},
                             {"whole, reads of at most 13 bytes", 0, 13, false},
                             {"whole, into a buffer that ends at a locked page", 0, 0, true}};
    // Interlaced images get few, larger windows. At height 40 both sizes run, since 40 % 16 leaves
    // 8 rows. At height 32 the 16-row windows come out even and the 5-row ones are left out, and
    // an image of 5 rows or fewer would fit in a single such window.
    if (e.interlaced) {
        ways.push_back({"windows of 16 rows", 16, 0, false});
        if (e.height % 16 != 0 && e.height > 5) ways.push_back({"windows of 5 rows", 5, 0, false});
    } else {
        ways.push_back({"strips of 1 row", 1, 0, false});
        // Two pages a row: tall images keep to the other ways.
        if (e.height <= 2048)
            ways.push_back({"strips of 1 row, each ending at a locked page", 1, 0, true});
        // Heights that are no multiple leave a remainder to test: 100 rows are 14 strips of 7 and
        // 2 rows more, or one strip of 64 and 36 rows more.
        ways.push_back({"strips of 7 rows", 7, 0, false});
        ways.push_back({"strips of 64 rows", 64, 0, false});
    }
    for (const way &w : ways) {
        SCOPED_TRACE(e.file + ", " + w.what);
        // A new host for each way keeps its record of calls and closes apart from the previous
        // decode.
        fake_host host;
        host.set_max_read(w.max_read);
        host.add_file("corpus.gif", file);
        decode_options o;
        o.strip_rows = w.strip;
        o.interlaced = e.interlaced;
        o.fenced = w.fenced;
        decoded d = decode_image(p, host, "corpus.gif", o);
        // Without an opened image and a header the later fields mean nothing, so these two stop
        // the test. The checks after them go on, so that size, result, guards and hash are
        // reported together.
        ASSERT_EQ(d.init_result, GFRD_OK) << d.failure;
        ASSERT_EQ(d.dib_result, GFRD_OK) << d.failure;
        EXPECT_EQ(d.width, e.width);
        EXPECT_EQ(d.height, e.height);
        EXPECT_EQ(d.read_result, GFRD_OK) << d.failure;
        EXPECT_TRUE(d.guards_intact) << d.failure;
        std::string have = indices_sha(d);
        EXPECT_EQ(have, e.raw_sha256)
            << "indices at " << d.bit_count << " bits per pixel: have sha256 " << have << ", want "
            << e.raw_sha256;
        EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
        // A seek relative to the end of the file fails here, even when the decoded indices are
        // right.
        for (const host_call &c : host.calls_of(host_call::seek))
            ASSERT_TRUE(c.origin == GFRD_SEEK_SET || c.origin == GFRD_SEEK_CUR)
                << "have a seek with origin " << c.origin << ", want 0 or 1";
        if (have != e.raw_sha256) break; // one way says enough
    }
}

INSTANTIATE_TEST_SUITE_P(conformance, conformance_valid,
                         ::testing::ValuesIn(corpus_entries("valid")), corpus_test_name);
// googletest reports a parameterised suite that ends up with no cases as a failure. This line
// permits it, because without a corpus ValuesIn gets an empty list.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(conformance_valid);

class conformance_broken : public ::testing::TestWithParam<manifest_entry> {
protected:
    const plugin &p = loaded_plugin();
};

TEST_P(conformance_broken, ends_with_a_defined_result) {
    const manifest_entry &e = GetParam();
    bytes file;
    ASSERT_TRUE(read_whole_file(corpus_dir() + "/" + e.file, file)) << "cannot read " << e.file;
    fake_host host;
    host.add_file("broken.gif", file);
    decode_options o;
    o.strip_rows = 16;
    // No indices are compared for a broken file; the test looks at results, guards and closes.
    o.keep_indices = false;
    decoded d = decode_image(p, host, "broken.gif", o);
    auto one_of = [](int32_t v, std::initializer_list<int32_t> allowed) {
        return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
    };
    EXPECT_TRUE(one_of(d.init_result, {1, 3, 6}))
        << "GFRDinit_image: have " << d.init_result << ", want 1, 3 or 6";
    // Each result is judged only if the call before it gave GFRD_OK, because damage may show at
    // opening, at the header or only in the rows.
    if (d.init_result == GFRD_OK) {
        EXPECT_TRUE(one_of(d.dib_result, {1, 6})) << "GFRDbuildDIBhead: have " << d.dib_result;
        if (d.dib_result == GFRD_OK) {
            EXPECT_TRUE(one_of(d.read_result, {1, 6, 10}))
                << "GFRDread_rows: have " << d.read_result << ", want 1, 6 or 10";
        }
    }
    // These two checks stand outside the conditions, so they hold however early the decode ended.
    EXPECT_TRUE(d.guards_intact) << d.failure;
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

INSTANTIATE_TEST_SUITE_P(conformance, conformance_broken,
                         ::testing::ValuesIn(corpus_entries("broken")), corpus_test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(conformance_broken);

} // namespace
} // namespace gfrd_test
