// The manual and viewer the menus tests run against.
#include "page_fixture.h"

#include <cstdio>

namespace kivo::menus_test {

namespace {

std::string numbered(const char* what, int n) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %02d", what, n);
    return text;
}

}  // namespace

// The same set serves as both the colour and the mono set, so tests see the same attributes on
// either adapter.
ManualSpec fixture_manual(uint8_t display_flags, uint8_t option_flags) {
    ManualSpec spec;
    spec.title = "Test Manual";
    ColourSet colours;
    colours.text = TEXT;
    colours.inverse = INVERSE;
    colours.hyperlink = HYPERLINK;
    colours.cursor = CURSOR;
    colours.border = 0x10;
    spec.setup.colour = colours;
    spec.setup.mono = colours;
    spec.setup.display_flags = display_flags;
    spec.setup.option_flags = option_flags;

    TopicSpec logo;
    logo.title = "Logo";
    for (int i = 0; i < 25; ++i) logo.lines.push_back(numbered("Logo line", i));
    logo.links.push_back({1, 5, 4, 2});

    TopicSpec index;
    index.title = "Index";
    index.lines = {"Nothing to look up"};

    TopicSpec menu;
    menu.title = "Main Menu";
    menu.lines = {"Main menu", " First  Second", "", " Third"};
    menu.links = {{1, 1, 5, 3}, {1, 8, 6, 3}, {3, 1, 5, 1}};

    TopicSpec long_page;
    long_page.title = "Long Page";
    for (int i = 0; i < 40; ++i) long_page.lines.push_back(numbered("Line", i));
    long_page.links = {{0, 0, 4, 2}, {30, 0, 4, 2}};

    // Topic numbers follow positions in this list: logo 0, index 1, main menu 2, long page 3.
    spec.topics = {logo, index, menu, long_page};
    return spec;
}

void Page::open(const ManualSpec& spec, int topic) {
    WriteResult written = write_manual(spec);
    // Inside a void function, a failed ASSERT returns only from open, so the calling test carries
    // on unless it checks for a fatal failure.
    ASSERT_TRUE(written.ok()) << written.error->message;
    std::string path = dir.write("TEST.KV", written.bytes);
    ProbeResult probe;
    ASSERT_EQ(database.probe_database(path, probe), 1);
    ASSERT_EQ(database.add_manual(probe.title_text(), path, probe.largest_topic, probe.header_size), 1);
    // The engine is built only after the manual is in the table.
    engine = std::make_unique<MenuEngine>(services, database, viewer);
    ASSERT_GE(database.open_manual(0), 0);
    services.mouse.reset_mouse();
    services.mouse.install_mouse_handler(MOUSE_ALL_EVENTS);
    services.mouse.show_mouse();
    viewer.display.set_window_mode(FULL_SCREEN);
    // The topic is loaded after the window mode is set, and show_window then draws it in that
    // mode.
    ASSERT_EQ(database.load_topic(topic), 1);
    show_window(FULL_SCREEN);
}

void Page::show_window(uint16_t mode) {
    viewer.display.set_window_mode(mode);
    // Scrollable is set from the new mode before the top line is clamped and anything is drawn.
    database.topic.scrollable = viewer.display.scrollable();
    viewer.display.clamp_top_line();
    viewer.display.draw_frame();
    viewer.display.draw_page();
}

}  // namespace kivo::menus_test
