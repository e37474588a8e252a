// The DLL's resources as a host reads them: the string table through
// LoadStringA on the module handle, and the version resource.
#if defined(_WIN32)

#include <windows.h>

#include <cstring>

#include "abi_common.h"

namespace gfrd_test {
namespace {

// Gives the handle of the copy already loaded, so the tests look at the same DLL whose entry
// points are called.
HMODULE plugin_module() { return reinterpret_cast<HMODULE>(loaded_plugin().module); }

TEST(win32_resources, string_table_holds_every_message_and_the_file_format) {
    HMODULE m = plugin_module();
    ASSERT_NE(m, nullptr);
    char text[256];
    ASSERT_GT(LoadStringA(m, 1000, text, sizeof text), 0) << "no string 1000";
    EXPECT_STREQ(text, "CompuServe GIF~*.gif~");
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 10u, 11u}) {
        // Wipes the previous string, so a load that stores nothing cannot pass on stale text.
        std::memset(text, 'x', sizeof text);
        int n = LoadStringA(m, id, text, sizeof text);
        // LoadStringA returns the length without the terminating zero, which is why it equals
        // size().
        EXPECT_EQ(n, static_cast<int>(expected_text(id).size())) << "string " << id;
        EXPECT_EQ(std::string(text), expected_text(id)) << "string " << id;
    }
    // String tables are stored in blocks of 16 ids: 0, 8 and 12 are empty slots in the block that
    // holds 1 to 11, and 999 shares a block with 1000.
    for (uint32_t id : {0u, 8u, 12u, 999u}) {
        text[0] = 'x';
        EXPECT_EQ(LoadStringA(m, id, text, sizeof text), 0)
            << "have a string " << id << ", want none";
    }
    // Truncation as GFRDerror_string relies on it.
    EXPECT_EQ(LoadStringA(m, 4, text, 10), 9);
    // A size of 10 leaves nine characters and the terminating zero.
    EXPECT_STREQ(text, "Invalid i");
}

TEST(win32_resources, version_resource_says_2_0_0_1_and_2_00_1) {
    char path[MAX_PATH] = {0};
    // The version calls take a file name, not a module handle.
    ASSERT_GT(GetModuleFileNameA(plugin_module(), path, sizeof path), 0u);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << path;
    // VerQueryValueA hands back pointers into this block, so it must outlive fixed, tr and each
    // value.
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &len));
    ASSERT_NE(fixed, nullptr);
    // The high word is the major number and the low word the minor: 0x00020000 is 2 and 0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u) << "file version 2.0";
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u) << "file version .0.1";
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00020000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);

    struct translation {
        WORD language, codepage;
    } *tr = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void **>(&tr), &len));
    // For this query len counts bytes; one whole pair must be there before tr is read.
    ASSERT_GE(len, sizeof(translation));
    EXPECT_EQ(tr->language, 0x0409) << "US English";
    char key[128];
    auto string_value = [&](const char *name) {
        // The key takes four hex digits for each half, so language 0x0409 gives "0409" followed by
        // the code page.
        std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", tr->language,
                      tr->codepage, name);
        char *value = nullptr;
        UINT n = 0;
        // A missing value becomes a text that fails the comparison, not a null pointer read.
        if (!VerQueryValueA(info.data(), key, reinterpret_cast<void **>(&value), &n) || !value)
            return std::string("(none)");
        return std::string(value);
    };
    EXPECT_EQ(string_value("ProductVersion"), "2.00.1");
    EXPECT_EQ(string_value("FileVersion"), "2, 0, 0, 1");
}

// The export table by ordinal: every slot the host uses answers, and the
// answering entry points behave through it (the loader resolved them all).
TEST(win32_resources, ordinals_answer_as_the_entry_points) {
    HMODULE m = plugin_module();
    auto ver = reinterpret_cast<const char *(WINAPI *)(void)>(
        reinterpret_cast<void *>(GetProcAddress(m, MAKEINTRESOURCEA(15))));
    ASSERT_NE(ver, nullptr);
    EXPECT_STREQ(ver(), "GIF File Reader V1.0");
    for (int empty : {19, 20, 21, 23, 99})
        EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(empty)), nullptr) << "ordinal " << empty;
    EXPECT_EQ(GetProcAddress(m, "GFRDfree_dib"), nullptr) << "the DLL exports 19 entry points";
    // The lookup matches names exactly, so a decorated stdcall name such as _name@8 would not be
    // found.
    EXPECT_NE(GetProcAddress(m, "GFRDinit_image"), nullptr) << "exported by its plain name";
    // The entry points for every image, by name and at their ordinals.
    const struct {
        int ordinal;
        const char *name;
    } added[] = {{10, "GFRDinit_frame"}, {12, "GFRDinit_next"}, {17, "GFRDget_facts"}};
    for (const auto &a : added) {
        EXPECT_NE(GetProcAddress(m, a.name), nullptr) << a.name;
        // Two null results would also compare equal; the check by name above rules that out.
        EXPECT_EQ(GetProcAddress(m, a.name), GetProcAddress(m, MAKEINTRESOURCEA(a.ordinal)))
            << a.name << " at ordinal " << a.ordinal;
    }
}

} // namespace
} // namespace gfrd_test

#endif
