// Hot-key names and the /K option.
#include "startup/hot_keys.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// Codes 0 to 88 and 99 have names; 89, 98, 100 and 0xFFFF return -1. Code 0 and code 99 both read
// "(none)", while 85 reads "none".
TEST(KeyNames, NamesByScanCode) {
    struct Case {
        uint16_t code;
        int result;
        const char* name;
    };
    const Case cases[] = {
        {0, 0, "(none)"}, {1, 0, "Esc"},     {14, 0, "Backspace"}, {35, 0, "H"},        {38, 0, "L"},
        {39, 0, ":"},     {40, 0, "\""},     {41, 0, "~"},         {57, 0, "spacebar"}, {59, 0, "F1"},
        {68, 0, "F10"},   {76, 0, "npad5"},  {84, 0, "SysReq"},    {85, 0, "none"},     {87, 0, "F11"},
        {88, 0, "F12"},   {99, 0, "(none)"}, {89, -1, ""},         {98, -1, ""},        {100, -1, ""},
        {0xFFFF, -1, ""},
    };
    for (const Case& c : cases) {
        // The name starts non-empty so the check proves key_name replaces it on success and clears
        // it on failure, rather than appending.
        std::string name = "left over";
        EXPECT_EQ(key_name(c.code, name), c.result) << c.code;
        EXPECT_EQ(name, c.name) << c.code;
    }
}

// Bits 1, 2, 4 and 8 give Shift(Rt), Shift(Lft), Ctrl and Alt, written in that order. For example,
// mask 12 = 4+8 gives "Ctrl-Alt-". A mask of 0, or any mask with a bit from 16 up, fails and
// clears the text.
TEST(KeyNames, ShiftPrefixNamesTheSetBitsInOrder) {
    struct Case {
        uint16_t mask;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {1, 0, "Shift(Rt)-"}, {2, 0, "Shift(Lft)-"}, {4, 0, "Ctrl-"},
        {8, 0, "Alt-"},       {12, 0, "Ctrl-Alt-"},  {15, 0, "Shift(Rt)-Shift(Lft)-Ctrl-Alt-"},
        {0, -1, ""},          {16, -1, ""},          {24, -1, ""},
    };
    for (const Case& c : cases) {
        std::string text = "left over";
        EXPECT_EQ(shift_prefix(c.mask, text), c.result) << c.mask;
        EXPECT_EQ(text, c.text) << c.mask;
    }
}

// The same string is reused across calls, so each successful call must replace it. Key 90 is
// outside the named codes and mask 16 has an unnamed bit, so either one makes the description
// fail.
TEST(KeyNames, DescribeHotKeys) {
    std::string text;
    EXPECT_EQ(describe_hot_keys(HotKeys{}, text), 0);
    EXPECT_EQ(text, "Alt-H or Alt-L");
    EXPECT_EQ(describe_hot_keys(HotKeys{59, 60, 4}, text), 0);
    EXPECT_EQ(text, "Ctrl-F1 or Ctrl-F2");
    EXPECT_EQ(describe_hot_keys(HotKeys{99, 38, 8}, text), 0);
    EXPECT_EQ(text, "Alt-(none) or Alt-L");
    EXPECT_EQ(describe_hot_keys(HotKeys{35, 90, 8}, text), -1);
    EXPECT_EQ(describe_hot_keys(HotKeys{35, 38, 16}, text), -1);
}

// The first two values take effect only from 1 to 99; 0 or 100 and above keep the field's current
// value. The third value is taken whole, even 16 or 65535. Any value above 65535 rejects the whole
// option.
TEST(HotKeyOption, ReadsValuesKeepingThoseNotGiven) {
    struct Case {
        const char* word;
        HotKeys before;
        bool ok;
        HotKeys after;
    };
    const HotKeys defaults{};
    const HotKeys earlier{59, 60, 4};
    const Case cases[] = {
        {"/K=30", defaults, true, {30, 38, 8}},
        {"/K=30", earlier, true, {30, 60, 4}},
        {"/K=0,200", defaults, true, {35, 38, 8}},
        {"/K=59,60,4", defaults, true, {59, 60, 4}},
        {"/K=99,38,8", defaults, true, {99, 38, 8}},
        {"/K=1,2,16", defaults, true, {1, 2, 16}},   // read as given; describing it fails
        {"/K:12,13", defaults, true, {12, 13, 8}},   // any character may stand for '='
        {"/K=12x,13", defaults, true, {12, 38, 8}},  // reading stops at the first non-digit
        {"/K=100", defaults, true, {35, 38, 8}},
        {"/K", earlier, true, {35, 60, 4}},  // nothing after the K: nothing past it is read
        {"/K=", defaults, true, {35, 38, 8}},
        {"/K=65535,65535,65535", defaults, true, {35, 38, 65535}},
        {"/K=65536", defaults, false, {}},
        {"/K=30,70000", defaults, false, {}},
        {"/K=30,38,4294967304", defaults, false, {}},  // would wrap to 8 in 16 bits
    };
    for (const Case& c : cases) {
        HotKeys keys = c.before;
        EXPECT_EQ(read_hot_key_option(c.word, keys), c.ok) << c.word;
        // A rejected option must leave every field as it was, even one read before the bad value;
        // "/K=30,70000" must not keep the 30.
        EXPECT_EQ(keys, c.ok ? c.after : c.before) << c.word;
    }
}

}  // namespace
}  // namespace kivo
