// Every image of an animation read in turn: each opened from the one
// before with GFRDinit_next, against each opened by its number with
// GFRDinit_frame (which walks the file from its start every time), on GIFs
// of 10, 100 and 1000 images of 32x32 pixels. The cost per image of the
// first stays flat as the file grows (the whole file costs time linear in
// its size); that of the second grows with the image's number.
//
//   build/bench/gfrd_bench_frames [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "gfrd.h"
#include "gif_writer.h"

namespace {

// The in-memory host: one file, any number of handles on it.
std::vector<uint8_t> file_bytes;
std::map<uint32_t, uint32_t> positions;
uint32_t next_handle = 1;

int32_t GFRD_CALL host_open(const char *, int32_t, uint32_t *out) {
    *out = next_handle++;
    positions[*out] = 0;
    return 1;
}
int32_t GFRD_CALL host_close(uint32_t file) {
    positions.erase(file);
    return 1;
}
uint32_t GFRD_CALL host_read(uint32_t file, void *buffer, uint32_t count) {
    uint32_t &pos = positions[file];
    const uint32_t size = uint32_t(file_bytes.size());
    const uint32_t n = pos < size ? (size - pos < count ? size - pos : count) : 0;
    std::memcpy(buffer, file_bytes.data() + pos, n);
    pos += n;
    return n;
}
int32_t GFRD_CALL host_seek(uint32_t file, int32_t distance, int32_t origin) {
    uint32_t &pos = positions[file];
    pos = uint32_t(origin == GFRD_SEEK_SET ? distance : int32_t(pos) + distance);
    return int32_t(pos);
}
const host_io io = {host_open, host_close, host_read, nullptr, host_seek};

uint32_t new_file() {
    uint32_t file = 0;
    host_open(nullptr, 0, &file);
    return file;
}

constexpr uint16_t side = 32;

void make_animation(int images) {
    gfrd_test::gif_writer w;
    w.header().screen(side, side, gfrd_test::screen_packed(true, 3, 3)).colour_table(16);
    w.application("NETSCAPE2.0", {1, 0, 0});
    for (int k = 0; k < images; ++k) {
        const std::vector<uint8_t> indices =
            gfrd_test::pattern_indices(side, side, 16, uint32_t(k) + 1);
        w.graphic_control(0x04, 5, 0).image(0, 0, side, side, 0).min_code_size(4);
        w.data(gfrd_test::lzw_encode(4, indices));
    }
    w.trailer();
    file_bytes = w.build();
}

std::vector<uint8_t> rows(size_t(side) * side);

// The DIB header and the whole image, as a host converts it; then closed.
bool convert(uint32_t image) {
    dib_info info = {};
    if (GFRDbuildDIBhead(image, &info) != GFRD_OK)
        return false;
    GFRDfree_dib(info.bitmap_info);
    const uint32_t row_bytes = (side * 4 + 31) / 32 * 4;
    return GFRDread_rows(image, rows.data(), side, row_bytes, 0, nullptr) == GFRD_OK;
}

void frames_next(benchmark::State &state) {
    const int images = int(state.range(0));
    make_animation(images);
    for (auto _ : state) {
        uint32_t image = 0;
        if (GFRDinit_frame("a.gif", &image, new_file(), 0, 0, &io) != GFRD_OK)
            state.SkipWithError("GFRDinit_frame failed");
        for (int k = 0; k < images; ++k) {
            if (!convert(image))
                state.SkipWithError("a read failed");
            uint32_t next = 0;
            const int32_t r = GFRDinit_next("a.gif", &next, new_file(), image, &io);
            GFRDclose_image(image);
            image = next;
            if (r != (k + 1 < images ? GFRD_OK : GFRD_NO_IMAGE))
                state.SkipWithError("GFRDinit_next answered otherwise");
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * images);
    state.counters["us_per_image"] =
        benchmark::Counter(double(state.iterations()) * images,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
    state.counters["file_bytes"] = double(file_bytes.size());
}

void frames_by_number(benchmark::State &state) {
    const int images = int(state.range(0));
    make_animation(images);
    for (auto _ : state) {
        for (int k = 0; k < images; ++k) {
            uint32_t image = 0;
            if (GFRDinit_frame("a.gif", &image, new_file(), 0, uint32_t(k), &io) != GFRD_OK ||
                !convert(image))
                state.SkipWithError("an image failed");
            GFRDclose_image(image);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * images);
    state.counters["us_per_image"] =
        benchmark::Counter(double(state.iterations()) * images,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
    state.counters["file_bytes"] = double(file_bytes.size());
}

BENCHMARK(frames_next)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(frames_by_number)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
