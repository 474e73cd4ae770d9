// One whole run of the program over the scripted terminal, driven by one
// block of bytes: a command line, a script of keys, mouse reports, pauses,
// resizes and breaks, and a manual file. It is the input of the whole-viewer
// fuzz target, and its findings are replayed through it by a unit test.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kivo::testkit {

// The input's layout:
//   byte 0      bits 0-2 the command line (VIEWER_SCRIPT_COMMAND_LINES), bit 3
//               a terminal without colour, bit 4 no mouse, bits 6-7 the rows
//               (25, 25, 43, 50)
//   bytes 1-2   the script's length n, little-endian
//   n bytes     the script, one event after another:
//               00-3F  a key from a table of the viewer's keys
//               40-7F  that character typed
//               80-BF  a mouse report: buttons in bits 0-1; column and row in
//                      the next two bytes
//               C0-DF  the terminal resized: rows and columns from the next byte
//               E0-EF  the next event comes (low bits x 100) ms later
//               F0-FF  Ctrl-C
//   the rest    the manual, found as the only one (under two names, so the
//               manual menu has a choice); printing goes to a file printer.
// When the script ends, so does the input.
constexpr int VIEWER_SCRIPT_COMMAND_LINES = 8;

// Runs the program on `input` with `folder` (ending with '/') as the place of
// its manuals; returns the exit code.
int run_viewer_script(std::span<const uint8_t> input, const std::string& folder);

// Puts an input together.
std::vector<uint8_t> viewer_script_input(uint8_t settings, std::span<const uint8_t> script,
                                         std::span<const uint8_t> manual);

// Script bytes for keys: each entry of the key table by its code.
uint8_t script_key(int16_t code);

}  // namespace kivo::testkit
