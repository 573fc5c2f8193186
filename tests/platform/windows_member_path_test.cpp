// Archive members unpack under their own names on Windows, except that characters the file
// system refuses in a name become "_", and drives, roots and dot components never survive.
#include <gtest/gtest.h>
#include <ostream>

#include "install/member_path.h"
#include "platform/path_text.h"

namespace fs = std::filesystem;

// A member name as the archive spells it, and the relative path it must become.
struct MemberCase {
    const char* member;
    const char* expected;
};

// Shows control characters as hex, so the row with a tab prints \x9 instead of a real tab. The
// unsigned cast keeps the UTF-8 bytes from 0x80 up out of that branch, where char is signed.
void PrintTo(const MemberCase& row, std::ostream* out) {
    for (const char* c = row.member; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) < 32) {
            *out << "\\x" << std::hex << static_cast<int>(*c) << std::dec;
        } else {
            *out << *c;
        }
    }
}

class WindowsMemberPath : public testing::TestWithParam<MemberCase> {};

TEST_P(WindowsMemberPath, MapsToARelativePathWithoutForbiddenCharacters) {
    const fs::path mapped = map_member_path(GetParam().member);
    EXPECT_EQ(mapped, path_from_text(GetParam().expected)) << path_text(mapped);
    // Both checks are needed on Windows: "C:x" has a root name but no root directory, and "\x" the
    // reverse. Either would lead out of the target folder when joined to it.
    EXPECT_FALSE(mapped.has_root_name()) << path_text(mapped);
    EXPECT_FALSE(mapped.has_root_directory()) << path_text(mapped);
}

// Slash and backslash both separate components. A colon within a component becomes "_" (save:1
// gives save_1), whereas a leading drive is dropped together with its root.
INSTANTIATE_TEST_SUITE_P(Members, WindowsMemberPath,
                         testing::Values(MemberCase{"v2.14/QUILLMERE.exe", "v2.14\\QUILLMERE.exe"},
                                         MemberCase{"v2.14\\data\\file0", "v2.14\\data\\file0"},
                                         MemberCase{"v2.14/da<ta>.txt", "v2.14\\da_ta_.txt"},
                                         MemberCase{"v2.14/a\"b|c?d*e.txt", "v2.14\\a_b_c_d_e.txt"},
                                         MemberCase{"v2.14/save:1/file0", "v2.14\\save_1\\file0"},
                                         MemberCase{"v2.14/tab\there", "v2.14\\tab_here"},
                                         MemberCase{"v2.14/Zo\xC3\xA9.txt", "v2.14\\Zo\xC3\xA9.txt"},
                                         MemberCase{"C:\\v2.14\\x", "v2.14\\x"},
                                         MemberCase{"../v2.14/./x", "v2.14\\x"}));
