// Every image of every corpus file against giflib's reading of it as
// tests/abi/corpus_frames.tsv keeps it: the test of GFRDinit_frame,
// GFRDinit_next and GFRDget_facts on real files that the Windows builds run
// (natively, giflib_frames_test compares with giflib itself as well).
#include "frames_reference.h"

namespace gfrd_test {
namespace {

std::vector<std::vector<reference_image>> reference_files() {
    if (corpus_dir().empty()) return {};
    return read_reference(reference_path());
}

class corpus_frames : public ::testing::TestWithParam<std::vector<reference_image>> {
protected:
    const plugin &p = loaded_plugin();
};

TEST(corpus_frames_reference, is_there_with_the_corpus) {
    if (corpus_dir().empty()) GTEST_SKIP() << "the GIF corpus is absent";
    EXPECT_FALSE(reference_files().empty()) << "cannot read " << reference_path();
}

TEST_P(corpus_frames, every_image_reads_as_giflib_reads_it) {
    const std::vector<reference_image> &want = GetParam();
    bytes file;
    ASSERT_TRUE(read_whole_file(corpus_dir() + "/" + want.front().file, file));
    check_images(p, file, want);
}

std::string file_test_name(const ::testing::TestParamInfo<std::vector<reference_image>> &info) {
    std::string name = info.param.front().file;
    for (char &c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(corpus_frames, corpus_frames, ::testing::ValuesIn(reference_files()),
                         file_test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(corpus_frames);

} // namespace
} // namespace gfrd_test
