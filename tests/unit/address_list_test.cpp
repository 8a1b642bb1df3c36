// kw52-snap's address list: every line ending, a line too long to be an
// address, and an input that never ends a line.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snap/address_list.h"
#include "temp_folder.h"

namespace kw52 {
namespace {

// Calls Next until it yields no address and returns the addresses in order.
std::vector<std::string> ReadAll(AddressList& list) {
    std::vector<std::string> addresses;
    while (const auto address = list.Next()) addresses.push_back(*address);
    return addresses;
}

// Each case writes the list file afresh; the list starts with first.org, given directly, ahead of
// the file's lines.
TEST(AddressList, ReadsEveryLineEndingAndStopsAtALineTooLong) {
    test::TempFolder folder;
    // One byte over the limit, while the third case uses exactly the limit.
    const std::string longLine(kMaxAddressLineBytes + 1, 'a');
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> addresses;
        std::string error;
    } cases[] = {
        {"every line ending", "a.org\nb.org\r\nc.org\rd.org", {"a.org", "b.org", "c.org", "d.org"}, ""},
        {"comments and blanks", "# list\n\n  e.org  \n", {"e.org"}, ""},
        {"the longest line there may be",
         std::string(kMaxAddressLineBytes, 'b') + "\nf.org\n",
         {std::string(kMaxAddressLineBytes, 'b'), "f.org"},
         ""},
        {"a line too long",
         "g.org\n" + longLine + "\nh.org\n",
         {"g.org"},
         "line 2 is longer than " + std::to_string(kMaxAddressLineBytes) + " bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One file is reused for every case; trunc empties it each time, and binary writes "\r\n"
        // and "\r" as they stand.
        const std::string path = folder / "list.txt";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        AddressList list({"first.org"}, path);
        ASSERT_TRUE(list.Open());
        // In the error case the count adds the too-long line and h.org: 1 + 1 + 2 = 4, though
        // reading yields only first.org and g.org.
        EXPECT_EQ(list.count(), 1 + static_cast<int>(c.addresses.size()) + (c.error.empty() ? 0 : 2));
        std::vector<std::string> expected = {"first.org"};
        expected.insert(expected.end(), c.addresses.begin(), c.addresses.end());
        EXPECT_EQ(ReadAll(list), expected);
        if (c.error.empty())
            EXPECT_EQ(list.error(), "");
        else
            EXPECT_EQ(list.error(), "cannot read " + path + ": " + c.error);
    }
}

TEST(AddressList, AnInputWithoutLineEndsFailsWithinALine) {
    AddressList list({}, "/dev/zero");
    ASSERT_TRUE(list.Open());
    EXPECT_EQ(ReadAll(list), std::vector<std::string>{});
    EXPECT_EQ(list.error(),
              "cannot read /dev/zero: line 1 is longer than " + std::to_string(kMaxAddressLineBytes) + " bytes");
}

}  // namespace
}  // namespace kw52
