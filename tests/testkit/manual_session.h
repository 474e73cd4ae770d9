// A program session for screen and menu tests: the scripted terminal, the
// service layer, the arenas and a database whose manuals are written from
// their descriptions (ManualSpec) into a temporary folder, with the
// environment the program sees.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/writer.h"
#include "services/scripted_terminal.h"
#include "services/services.h"
#include "base/arena.h"
#include "testkit/temp_dir.h"

namespace kivo::testkit {

// A manual of three topics (logo, index, main menu) whose main menu holds
// `lines`; titles "Logo", "Index" and "Main Menu".
ManualSpec small_manual(const std::string& title, std::vector<std::string> lines = {"A line."});

class ManualSession {
public:
    explicit ManualSession(int rows = 25, bool colour = true);
    ~ManualSession();

    TempDir dir;
    ScriptedTerminal terminal;
    Services services;
    Memory memory;
    Database database;
    std::map<std::string, std::string> env;  // what get_environment answers
    std::string console;                     // what print_message wrote

    // Writes the manual into the folder as `name` and adds it as the next
    // row of the manual table; returns its path.
    std::string add_manual(const ManualSpec& spec, const std::string& name);
    std::string add_manual(const std::vector<uint8_t>& bytes, const std::string& name);
    // Opens row `row` as the current manual and loads `topic`; false when
    // either fails.
    bool open(int row, int topic = 2);
    // The mouse as the viewer starts it: reporting, the pointer shown.
    void start_mouse();
    // Rows first..last of the last frame the terminal showed, as UTF-8 text
    // without trailing blanks.
    std::string shown(int first, int last) const;
};

}  // namespace kivo::testkit
