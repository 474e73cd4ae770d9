// Terminal input to PC key codes, shift bits, mouse reports and breaks.
#include "services/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

// Events as short text: "-72/4" a key with its shift bits, "M9,4:1" a mouse
// report (column, row, buttons) and "w-1" after it a turn of the wheel, "B" a
// break; separated by spaces.
std::string describe(const std::vector<InputEvent>& events) {
    std::string out;
    for (const InputEvent& e : events) {
        if (!out.empty()) out += ' ';
        switch (e.kind) {
        case InputEvent::Kind::Key:
            out += std::to_string(e.key) + "/" + std::to_string(e.shift);
            break;
        case InputEvent::Kind::Mouse:
            out += "M" + std::to_string(e.column) + "," + std::to_string(e.row) + ":" + std::to_string(e.buttons);
            if (e.wheel) out += "w" + std::to_string(e.wheel);
            break;
        case InputEvent::Kind::Break:
            out += "B";
            break;
        default:
            out += "?";
        }
    }
    return out;
}

// Everything the bytes give, with an unfinished tail flushed as a timeout would.
std::string decode(const std::string& bytes, KeyFamily family = KeyFamily::Xterm) {
    KeyDecoder decoder(family);
    std::vector<InputEvent> events;
    decoder.feed(bytes, events);
    decoder.flush(events);
    return describe(events);
}

struct Case {
    std::string bytes;
    std::string expected;
};

// Shift bits: 2 Shift, 4 Ctrl, 8 Alt.
TEST(KeyDecoder, CharactersAndControlKeys) {
    const Case cases[] = {
        {"a", "97/0"},
        {"A", "65/2"},
        {"!", "33/2"},
        {"\r", "13/0"},
        {"\t", "9/0"},
        {"\x7f", "8/0"},  // Backspace sent as DEL
        {"\b", "8/0"},
        {"\x01", "1/4"},
        {"\n", "10/4"},
        {std::string(1, '\0'), "-3/4"},
        {"\x03", "B"},
        {"\xc3\xa9", "130/0"},        // é
        {"\xe2\x96\x91", "176/0"},    // ░
        {"\xc2\xa0", "255/0"},        // no-break space
        {"\xe2\x82\xac", ""},         // € has no CP437 form
        {"\xe2\x86\x91", ""},         // ↑ would read as Ctrl-X: dropped
        {"\xff" "b", "98/0"},         // a byte that starts no UTF-8 sequence
        {"\xc3" "b", "98/0"},         // a broken sequence
        {"a\x1b[Ab", "97/0 -72/0 98/0"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, CursorAndEditingKeysInEveryForm) {
    const Case cases[] = {
        {"\x1b[A", "-72/0"},     {"\x1bOA", "-72/0"},     {"\x1b[B", "-80/0"},     {"\x1b[C", "-77/0"},
        {"\x1b[D", "-75/0"},     {"\x1b[H", "-71/0"},     {"\x1bOH", "-71/0"},     {"\x1b[1~", "-71/0"},
        {"\x1b[7~", "-71/0"},    {"\x1b[F", "-79/0"},     {"\x1b[4~", "-79/0"},    {"\x1b[8~", "-79/0"},
        {"\x1b[5~", "-73/0"},    {"\x1b[6~", "-81/0"},    {"\x1b[2~", "-82/0"},    {"\x1b[3~", "-83/0"},
        {"\x1b[E", "-76/0"},     {"\x1b[Z", "-15/2"},
        // Modified: Shift keeps the code, Ctrl and Alt have their own.
        {"\x1b[1;2A", "-72/2"},  {"\x1b[1;5A", "-141/4"}, {"\x1b[1;3A", "-152/8"}, {"\x1b[1;5B", "-145/4"},
        {"\x1b[1;5D", "-115/4"}, {"\x1b[1;5C", "-116/4"}, {"\x1b[1;5H", "-119/4"}, {"\x1b[1;5F", "-117/4"},
        {"\x1b[5;5~", "-132/4"}, {"\x1b[6;5~", "-118/4"}, {"\x1b[3;5~", "-147/4"}, {"\x1b[1;7A", "-152/12"},
        {"\x1b[1;9A", "-152/8"},  // Meta counts as Alt
        // Keypad in application mode.
        {"\x1bOp", "48/0"},      {"\x1bOy", "57/0"},      {"\x1bOk", "43/0"},      {"\x1bOM", "13/0"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, FunctionKeysWithShiftCtrlAndAlt) {
    const Case cases[] = {
        {"\x1bOP", "-59/0"},       {"\x1b[11~", "-59/0"},    {"\x1b[[A", "-59/0"},     {"\x1bOS", "-62/0"},
        {"\x1b[15~", "-63/0"},     {"\x1b[[E", "-63/0"},     {"\x1b[17~", "-64/0"},    {"\x1b[21~", "-68/0"},
        {"\x1b[23~", "-133/0"},    {"\x1b[24~", "-134/0"},
        {"\x1b[1;2P", "-84/2"},    {"\x1b[1;2S", "-87/2"},   {"\x1bO2S", "-87/2"},     {"\x1b[21;2~", "-93/2"},
        {"\x1b[23;2~", "-135/2"},  {"\x1b[1;5P", "-94/4"},   {"\x1b[21;5~", "-103/4"}, {"\x1b[24;5~", "-138/4"},
        {"\x1b[1;3P", "-104/8"},   {"\x1b[21;3~", "-113/8"}, {"\x1b[24;3~", "-140/8"}, {"\x1b[1;6P", "-94/6"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, AltGivesTheScanCodeOfTheKey) {
    const Case cases[] = {
        {"\x1b" "a", "-30/8"},  {"\x1bh", "-35/8"},  {"\x1bl", "-38/8"},   {"\x1bx", "-45/8"},
        {"\x1bq", "-16/8"},     {"\x1bm", "-50/8"},  {"\x1bH", "-35/10"},  {"\x1b" "1", "-120/8"},
        {"\x1b" "0", "-129/8"}, {"\x1b!", "-120/10"}, {"\x1b-", "-130/8"}, {"\x1b=", "-131/8"},
        {"\x1b;", "-39/8"},     {"\x1b\x7f", "-14/8"}, {"\x1b\r", "-28/8"}, {"\x1b ", "32/8"},
        {"\x1b\x1b", "27/0 27/0"},            // two Escs
        {"\x1b\x01", "27/0 1/4"},             // no Alt form: Esc, then the key
        {"\x1b\xc3\xa9", "27/0 130/0"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, UnfinishedSequencesWaitAndAreTakenAsTypedOnTimeout) {
    KeyDecoder decoder;
    std::vector<InputEvent> events;
    decoder.feed("\x1b", events);
    EXPECT_TRUE(decoder.pending());
    EXPECT_TRUE(events.empty());
    decoder.feed("[1;", events);  // the rest of the sequence comes later
    EXPECT_TRUE(decoder.pending());
    decoder.feed("5A\xe2\x96", events);
    EXPECT_EQ(describe(events), "-141/4");
    decoder.feed("\x91", events);
    EXPECT_EQ(describe(events), "-141/4 176/0");
    EXPECT_FALSE(decoder.pending());

    const Case timeouts[] = {
        {"\x1b", "27/0"},        // a lone Esc
        {"\x1b[", "-26/8"},      // Alt-[
        {"\x1bO", "-24/10"},     // Alt-Shift-O
        {"\x1b[1;5", ""},        // a fragment is dropped, never typed as keys
        {"\xe2\x96", ""},
    };
    for (const Case& c : timeouts) EXPECT_EQ(decode(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, UnknownAndMalformedSequencesAreDropped) {
    const Case cases[] = {
        {"\x1b[99~x", "120/0"},
        {"\x1b[?1;2cx", "120/0"},   // a device attributes answer
        {"\x1b[200~x", "120/0"},    // bracketed paste marker
        {"\x1b[1\x01x", "1/4 120/0"},  // a control byte inside a sequence ends it
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << testing::PrintToString(c.bytes);

    KeyDecoder decoder;  // a sequence that never ends is not waited for
    std::vector<InputEvent> events;
    decoder.feed("\x1b[" + std::string(100, '1'), events);
    EXPECT_FALSE(decoder.pending());
    decoder.feed("1x", events);
    EXPECT_EQ(describe(events), "49/0 120/0");
}

TEST(KeyDecoder, EachTerminalTypesOwnFormsOfModifiedKeys) {
    struct TypeCase {
        const char* term;
        std::string bytes;
        std::string expected;
    };
    const TypeCase cases[] = {
        // rxvt and urxvt: '$' Shift, '^' Ctrl, '@' Ctrl-Shift after the key's number.
        {"rxvt-unicode", "\x1b[7^", "-119/4"},   {"rxvt-unicode", "\x1b[8^", "-117/4"},
        {"rxvt", "\x1b[7$", "-71/2"},            {"rxvt", "\x1b[8@", "-117/6"},
        {"rxvt-unicode-256color", "\x1b[5^", "-132/4"}, {"rxvt", "\x1b[6^", "-118/4"},
        {"rxvt", "\x1b[2$", "-82/2"},            {"rxvt", "\x1b[3^", "-147/4"},
        {"rxvt", "\x1b[a", "-72/2"},             {"rxvt", "\x1b[d", "-75/2"},    // Shift-arrows
        {"rxvt", "\x1bOa", "-141/4"},            {"rxvt", "\x1bOc", "-116/4"},   // Ctrl-arrows
        // Its function keys go on from F11 as Shift-F1 to Shift-F10; with '^' also Ctrl.
        {"rxvt-unicode", "\x1b[23~", "-84/2"},   {"rxvt-unicode", "\x1b[24~", "-85/2"},
        {"rxvt-unicode", "\x1b[26~", "-87/2"},   {"rxvt-unicode", "\x1b[28~", "-88/2"},
        {"rxvt-unicode", "\x1b[34~", "-93/2"},   {"rxvt-unicode", "\x1b[26^", "-97/6"},
        {"rxvt-unicode", "\x1b[14^", "-97/4"},   {"rxvt-unicode", "\x1b[23$", "-135/2"},  // Ctrl-F4, Shift-F11
        {"rxvt-unicode", "\x1b[27~", ""},
        // The Linux console numbers its shifted function keys the same way.
        {"linux", "\x1b[[A", "-59/0"},           {"linux", "\x1b[25~", "-86/2"},
        {"linux", "\x1b[26~", "-87/2"},          {"linux", "\x1b[34~", "-93/2"},
        // The xterm family keeps F11 and F12 there and has no key at 25 and on.
        {"xterm-256color", "\x1b[23~", "-133/0"}, {"tmux-256color", "\x1b[26~", ""},
        {"xterm-256color", "\x1b[7^", "-119/4"},  // the rxvt forms are no one else's, so read anywhere
    };
    for (const TypeCase& c : cases)
        EXPECT_EQ(decode(c.bytes, key_family_of(c.term)), c.expected) << c.term << " " << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, ModifiedKeysInTheCsiUForm) {
    const Case cases[] = {
        {"\x1b[97;5u", "1/4"},        // Ctrl-A
        {"\x1b[99;5u", "B"},          // Ctrl-C is a break, as its byte is
        {"\x1b[104;3u", "-35/8"},     // Alt-H
        {"\x1b[108;3u", "-38/8"},     // Alt-L
        {"\x1b[104;4u", "-35/10"},    // Alt-Shift-H
        {"\x1b[97;2u", "65/2"},       // Shift-A
        {"\x1b[49;2u", "33/2"},       // Shift-1
        {"\x1b[27u", "27/0"},         // Esc
        {"\x1b[13u", "13/0"},         {"\x1b[13;3u", "-28/8"},  // Enter, Alt-Enter
        {"\x1b[9;2u", "-15/2"},       // Shift-Tab
        {"\x1b[127u", "8/0"},         {"\x1b[127;3u", "-14/8"},  // Backspace, Alt-Backspace
        {"\x1b[32;5u", "-3/4"},       // Ctrl-Space
        {"\x1b[233u", "130/0"},       // é
        {"\x1b[97:65;6u", "1/6"},     // with the shifted key as an alternate: Ctrl-Shift-A
        {"\x1b[97;5:1u", "1/4"},      // with an event kind
        {"\x1b[27;5;97~", "1/4"},     // xterm's modifyOtherKeys
        {"\x1b[27;3;108~", "-38/8"},
        {"\x1b[57399u", ""},          // a key the PC has no code for
        {"\x1b[49;5u", ""},           // Ctrl-1
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, AnUndecodableSequenceIsDroppedWholeNeverReadAsEscAndLetters) {
    const Case cases[] = {
        {"\x1b[23$x", "-135/2 120/0"},     // rxvt's '$' ends its sequence
        {"\x1b[1;2$yx", "120/0"},          // '$' inside a longer sequence leads its final byte
        {"\x1bO\x1b[A", "-72/0"},          // a broken SS3 does not take the next sequence's Esc
        {"\x1bO\xc3\xa9", "130/0"},
        {"\x1b[9;5u", "-148/4"},           // Ctrl-Tab
        {"\x1b[5;7~x", "-153/12 120/0"},
        {"\x1b[1;5Qx", "-95/4 120/0"},
        {"\x1b[38;5;1mx", "120/0"},        // an output sequence echoed back
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, MouseReportsTrackTheButtonsHeld) {
    const Case cases[] = {
        {"\x1b[<0;10;5M\x1b[<0;10;5m", "M9,4:1 M9,4:0"},
        {"\x1b[<2;1;1M\x1b[<2;1;1m", "M0,0:2 M0,0:0"},
        {"\x1b[<0;3;3M\x1b[<2;3;3M\x1b[<0;3;3m", "M2,2:1 M2,2:3 M2,2:2"},
        {"\x1b[<32;4;4M", "M3,3:1"},                   // drag with the left button
        {"\x1b[<0;3;3M\x1b[<35;4;4M", "M2,2:1 M3,3:0"},  // motion with no button: a release was lost
        {"\x1b[<64;5;2M\x1b[<65;5;2M", "M4,1:0w-1 M4,1:0w1"},  // wheel up, down
        {"\x1b[<0;3;3M\x1b[<65;3;3M", "M2,2:1 M2,2:1w1"},    // the buttons held stay held
        {"\x1b[<66;1;1M\x1b[<67;1;1M\x1b[<64;1;1m", ""},     // sideways, and a wheel "release"
        {"\x1b[M`!!\x1b[Ma!!", "M0,0:0w-1 M0,0:0w1"},       // wheel in the old X10 form
        {"\x1b[<1;1;1M", "M0,0:0"},                     // middle button: not a button here
        {"\x1b[<4;7;8M", "M6,7:1"},                     // with Shift
        {"\x1b[<0;0;0M", "M0,0:1"},                     // out of range coordinates are clamped
        {"\x1b[M !!\x1b[M#\"!", "M0,0:1 M1,0:0"},      // old X10 form
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, LearnedSequencesWinAndTheirPrefixesWait) {
    KeyDecoder decoder;
    decoder.add_sequence("\x1bOP", -60, 0);
    decoder.add_sequence("\x1b]x1", -5, 0);
    decoder.add_sequence("x", -6, 0);  // not an escape sequence: ignored
    std::vector<InputEvent> events;
    decoder.feed("\x1bOP\x1b]", events);
    EXPECT_EQ(describe(events), "-60/0");
    EXPECT_TRUE(decoder.pending());
    decoder.feed("x1x", events);
    EXPECT_EQ(describe(events), "-60/0 -5/0 120/0");
}

}  // namespace
}  // namespace kivo
