// The program's run: from finding the manuals to the end of the viewer.
#include "startup/run_program.h"

#include <string>

#include "database/database.h"
#include "database/discovery.h"
#include "menus/logo_screen.h"
#include "menus/manual_menu.h"
#include "menus/menu_engine.h"
#include "menus/message_boxes.h"
#include "menus/option_menu.h"
#include "menus/search_box.h"
#include "resident/resident_run.h"
#include "services/request_socket.h"
#include "services/install_dirs.h"
#include "startup/startup.h"
#include "viewer/instructions.h"
#include "viewer/viewer.h"

namespace kivo {

namespace {

constexpr uint16_t RESIDENT_NOTICE_PAUSE_MS = 750;

// One line of a double-line box: the text between two bars, with the rules
// above and below it as long as the text.
std::string double_box(std::string_view text) {
    std::string rule(text.size(), '\xCD');
    std::string box = "\r\xC9" + rule + "\xBB\r\n";
    box += "\xBA" + std::string(text) + "\xBA\r\n";
    box += "\xC8" + rule + "\xBC\r\n";
    return box;
}

// Everything one run holds: the viewer, its command reader, the logo screen
// and the message boxes, over the screen copy taken at the start.
class ProgramRun {
public:
    explicit ProgramRun(Startup& startup)
        : startup_(startup),
          services_(startup.services),
          database_(startup.database),
          options_(startup.command_line),
          boxes_(services_, startup.memory) {
        viewer_.show_instructions = [this] { return instructions_.show_instructions(); };
        viewer_.show_about_box = [this] { instructions_.show_about_box(); };
        viewer_.manual_menu = [this] { return manual_menu_.manual_menu(); };
        viewer_.run_option_menu = [this] { return option_menu_.run_option_menu(); };
        viewer_.search.read_request = [this](SearchRequest& request) { return search_box_.read(request); };
        viewer_.search.switch_manual = [this](int row) { return manual_menu_.switch_manual(row); };
    }

    void run(std::string_view no_terminal);

private:
    void refuse_second_copy();
    void take_screen();
    void open_first_manual();
    // The start topic from the topic word; ends the run for /E when nothing matches.
    int16_t start_from_topic_word();
    // /P and /X: the notice, then the child runs with the viewer resident
    // over it; the end when the child ends.
    [[noreturn]] void go_resident();
    // The child to run; ends the program when there is no command processor.
    ChildCommand child_command();
    // The request channel; null when it cannot be opened (the hot keys still work).
    std::unique_ptr<RequestServer> open_request_server();
    // The end after the viewer, by its result.
    [[noreturn]] void end_viewer(int16_t result);

    Startup& startup_;
    Services& services_;
    Database& database_;
    const CommandLine& options_;
    MessageBoxes boxes_;
    ScreenSave save_;
    uint16_t save_block_ = 0;
    Viewer viewer_{services_, database_};
    MenuEngine menus_{services_, database_, viewer_};
    LogoScreen logo_{services_, database_, viewer_.display};
    Instructions instructions_{services_, database_, menus_, viewer_};
    ManualMenu manual_menu_{services_, database_, menus_, viewer_, boxes_};
    OptionMenu option_menu_{services_, database_, menus_, viewer_.display};
    SearchBox search_box_{services_, menus_, viewer_.display};
};

void ProgramRun::refuse_second_copy() {
    if (!options_.permanent_mode && !options_.temporary_mode) return;
    HotKeys installed;
    if (!startup_.resident_copy_present(installed)) return;
    startup_.command_line.shown_hot_keys = installed;
    std::string keys;
    describe_hot_keys(installed, keys);
    services_.dos.print_message("\aKivo Engine is already installed.\r\nUse " + keys);
    startup_.fatal_exit(" to pop up.\r\n");
}

void ProgramRun::take_screen() {
    Screen& screen = services_.screen;
    screen.init_video();
    save_block_ = startup_.memory.allocate(static_cast<uint32_t>(screen.screen_rows()) * 160 + 10);
    if (save_block_ == 0) startup_.fatal_exit(MSG_NOT_ENOUGH_MEMORY);
    screen.save_screen(save_);
    if ((services_.colours.border & 0x70) == 0) save_.fill_attribute = 0x07;
    viewer_.display.screen_save = &save_;
    database_.screen_save = &save_;
    viewer_.display.set_window_mode(options_.window_mode);
    services_.resize_handler = [this] { viewer_.terminal_resized(); };
}

void ProgramRun::open_first_manual() {
    int handle = database_.open_manual(0);
    if (handle == OPEN_NO_MEMORY) startup_.fatal_exit(MSG_NOT_ENOUGH_MEMORY);
    if (handle < 0) startup_.fatal_exit(FILE_ERROR_MESSAGE);
}

int16_t ProgramRun::start_from_topic_word() {
    Screen& screen = services_.screen;
    const CurrentColours& colours = services_.colours;
    screen.hide_cursor();
    std::string word = options_.topic_word;
    int16_t found = viewer_.lookup_topic(word);
    if (found == 0) found = manual_menu_.lookup_in_other_manuals(word, options_.direct_mode);
    if (found != 0) {
        if (options_.direct_mode) viewer_.pop_history();
        return found;
    }
    if (options_.direct_mode) {
        // Nothing to show: the user's screen back, and why on standard error.
        screen.restore_cursor(save_);
        screen.restore_screen(save_);
        services_.mouse.shut_down_mouse();
        if (services_.terminal) services_.terminal->close_screen();
        startup_.fatal_exit("Unable to locate '" + options_.topic_word + "'\r\n");
    }
    viewer_.pop_history();
    screen.hide_cursor();
    screen.clear_screen(colours.text);
    screen.set_border(colours.border);
    logo_.show_logo(1);
    boxes_.show_unable_to_locate(options_.topic_word);
    logo_.show_logo(0);
    return MAIN_MENU_TOPIC;
}

ChildCommand ProgramRun::child_command() {
    ChildCommand command;
    if (!options_.child_arguments.empty()) {
        command.argv = options_.child_arguments;
        return command;
    }
    std::string shell;
    if (!get_environment(services_.dos, "COMSPEC", shell) && !get_environment(services_.dos, "SHELL", shell)) {
        shell = "/bin/sh";
        DosResult probe = services_.dos.open_file(shell, OpenMode::Read);
        if (probe.failed) startup_.fatal_exit("Can't find COMSPEC= in environment (needed for /X)\r\n");
        (void)services_.dos.close_file(probe.ax);
    }
    command.argv = {shell};
    return command;
}

std::unique_ptr<RequestServer> ProgramRun::open_request_server() {
    std::string error;
    auto environment = [this](std::string_view name) { return services_.dos.get_environment(name); };
    std::string directory = private_socket_directory(environment, error);
    if (directory.empty()) return nullptr;
    return RequestServer::open(directory, error);
}

void ProgramRun::go_resident() {
    services_.mouse.shut_down_mouse();
    // In a pop-up F9 on a hidden screen leaves the pop-up, not the program.
    services_.leave_handler = nullptr;
    bool interactive_child = options_.child_arguments.empty();
    ChildCommand command = child_command();
    if (!options_.quiet_mode) {
        logo_.show_logo(1);
        services_.keyboard.delay_ms(RESIDENT_NOTICE_PAUSE_MS);
    }
    // The user's screen comes back; the child draws on it from now on.
    if (services_.terminal) services_.terminal->suspend();
    if (!options_.quiet_mode) {
        std::string keys;
        describe_hot_keys(options_.shown_hot_keys, keys);
        std::string path(database_.manuals[database_.header.current_manual].path);
        std::string notice = double_box(" The RAM-resident Kivo Viewer is now active. ");
        if (options_.permanent_mode || interactive_child)
            notice += "Active hypertext manual: '" + path + "'.\r\n\r\nUse " + keys + " to pop up.\r\n";
        if (options_.temporary_mode && interactive_child)
            notice += "Type exit to remove it.\r\n\r\n";
        services_.dos.print_message(notice);
    }
    database_.close_manual();
    startup_.memory.release(save_block_);
    startup_.size_arena_for_residence();

    std::unique_ptr<RequestServer> server = open_request_server();
    if (server) command.environment.emplace_back(RESIDENT_SOCKET_VARIABLE, server->path());
    std::string error;
    std::unique_ptr<ChildHost> host = startup_.start_child ? startup_.start_child(command, error) : nullptr;
    if (!host) {
        services_.dos.print_message("\r\nKivo Engine: Error during loading/installation.\r\n");
        startup_.fatal_exit("Popup Kivo is NOT active.\r\n");
    }
    int status = run_child_resident(*host, options_.hot_keys, server.get(),
                                    ResidentViewer{services_, database_, startup_.memory, viewer_, boxes_, manual_menu_});
    host.reset();
    server.reset();
    if (status == HOST_TERMINATED || options_.permanent_mode) {
        // Told to end, or the /P shell has ended: its exit status is ours.
        if (startup_.restore_terminal) startup_.restore_terminal();
        Startup::end_program(status == HOST_TERMINATED ? 1 : status);
    }
    startup_.fatal_exit(options_.quiet_mode ? "" : double_box(" The Kivo Viewer is removed from RAM. "));
}

void ProgramRun::end_viewer(int16_t result) {
    Screen& screen = services_.screen;
    Terminal* terminal = services_.terminal;
    services_.mouse.shut_down_mouse();
    if (result == VIEWER_FAILED) startup_.fatal_exit(FILE_ERROR_MESSAGE);
    if (result == CMD_EXIT_KEEP_PAGE) {
        screen.restore_cursor(save_);
        screen.set_border(static_cast<uint8_t>(save_.fill_attribute));
        if (options_.quiet_mode) {
            screen.restore_screen(save_);
            terminal->close_screen();
        } else {
            // The page stays on the user's screen, the prompt right below it:
            // below the window in the upper half, else on its bottom frame row.
            // What stays is the screen as it is now (a menu that ended with
            // F10 has drawn the page again), so it goes out first.
            services_.refresh();
            const WindowGeometry& g = viewer_.display.geometry;
            int last = g.window_mode == UPPER_HALF ? g.window_bottom_row : g.window_bottom_row - 1;
            terminal->close_screen_keeping_rows(g.window_top_row, last);
        }
        Startup::end_program(0);
    }
    if (options_.quiet_mode) {
        screen.restore_cursor(save_);
        screen.restore_screen(save_);
        terminal->close_screen();
    } else {
        terminal->close_screen_clearing();
    }
    Startup::end_program(0);
}

void ProgramRun::run(std::string_view no_terminal) {
    Screen& screen = services_.screen;
    const CurrentColours& colours = services_.colours;
    refuse_second_copy();
    boxes_.install_critical_error_box();
    services_.break_handler = [this] { break_exit(startup_); };
    // A terminal that hangs up or a termination request ends the run in order.
    services_.input_closed_handler = [this] {
        services_.mouse.shut_down_mouse();
        if (services_.terminal) services_.terminal->close_screen();
        Startup::end_program(0);
    };
    if (find_manuals(database_) <= 0) startup_.fatal_exit(no_manual_message(bundled_manual_dir()));
    if (!services_.terminal) startup_.fatal_exit("\r\nKivo Engine: " + std::string(no_terminal) + "\r\n");

    take_screen();
    // On a terminal too small to show the screen, F9 and q end the run as F9
    // on a page does, whatever was showing.
    services_.leave_handler = [this] { end_viewer(CMD_EXIT); };
    open_first_manual();
    Mouse& mouse = services_.mouse;
    mouse.reset_mouse();
    if (mouse.mouse_present) {
        mouse.install_mouse_handler(MOUSE_ALL_EVENTS);
        mouse.show_mouse();
        mouse.set_mouse_position(0, 0);
        viewer_.display.set_window_mode(viewer_.display.geometry.window_mode);
    }
    if (!options_.quiet_mode) {
        screen.clear_screen(colours.text);
        screen.set_border(colours.border);
    }
    // When the viewer runs now, the screen is the program's from here on, so
    // that the loader's message about a damaged main menu is drawn on it,
    // where its key wait is seen. A resident run shows nothing yet.
    bool resident_run = !options_.topic_given && (options_.permanent_mode || options_.temporary_mode);
    services_.screen_claimed = !resident_run;
    // Without its main menu a manual cannot be shown at all.
    if (!database_.load_topic(MAIN_MENU_TOPIC)) startup_.fatal_exit(FILE_ERROR_MESSAGE);

    // With /P or /X, Esc on the main menu leaves the viewer.
    viewer_.resident = options_.permanent_mode || options_.temporary_mode;
    History& history = viewer_.history;
    history.history_depth = 0;
    Link first = viewer_.links.link_at(0);
    viewer_.push_history(CMD_EXIT, first, 0, nullptr);
    if (!options_.direct_mode) viewer_.push_history(MAIN_MENU_TOPIC, first, 0, nullptr);

    int16_t start = MAIN_MENU_TOPIC;
    if (options_.topic_given) {
        start = start_from_topic_word();
    } else if (options_.permanent_mode || options_.temporary_mode) {
        go_resident();
    } else {
        viewer_.pop_history();
        screen.hide_cursor();
        screen.set_border(colours.border);
        if (!options_.quiet_mode) logo_.show_logo(0);
    }
    end_viewer(viewer_.run_viewer(start));
}

}  // namespace

void run_program(Startup& startup, std::string_view no_terminal) {
    ProgramRun run(startup);
    run.run(no_terminal);
}

void break_exit(Startup& startup) {
    Services& services = startup.services;
    services.mouse.shut_down_mouse();
    if (services.terminal) services.terminal->close_screen_clearing();
    Startup::end_program(0);
}

}  // namespace kivo
