// Zoom and wipe transitions: the corner arithmetic, clamping, and what the
// screen shows frame by frame and at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "services/scripted_terminal.h"
#include "services/services.h"
#include "services/transitions.h"

namespace kivo {
namespace {

// Keeps every frame shown, not only the last.
class RecordingTerminal : public ScriptedTerminal {
public:
    using ScriptedTerminal::ScriptedTerminal;
    void present(const Frame& frame) override {
        ScriptedTerminal::present(frame);
        frames.push_back(last_cells);
    }
    std::vector<std::vector<Cell>> frames;
};

std::vector<Corner> corner_path(Corner start, Corner target) {
    std::vector<Corner> path;
    Corner p = start;
    for (int i = 0; i < 300 && !(p == target); ++i) {
        step_corner(p, start, target);
        path.push_back(p);
    }
    return path;
}

TEST(StepCorner, FollowsTheWorkedPaths) {
    auto path = corner_path({30, 10}, {1, 3});
    ASSERT_EQ(path.size(), 29u);
    const std::vector<Corner> head{{29, 10}, {28, 10}, {27, 9}, {26, 9}, {25, 9}, {24, 9}, {23, 8}};
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(path[i], head[i]) << "step " << i;
    EXPECT_EQ(path[26], (Corner{3, 4}));
    EXPECT_EQ(path[27], (Corner{2, 3}));
    EXPECT_EQ(path[28], (Corner{1, 3}));

    EXPECT_EQ(corner_path({10, 5}, {13, 5}), (std::vector<Corner>{{11, 5}, {12, 5}, {13, 5}}));

    // Exact halves often round down: M = 6, m = 3, first step stays on the row.
    EXPECT_EQ(corner_path({0, 0}, {6, 3}).front(), (Corner{1, 0}));
    // A near-diagonal path only tall screens allow jumps two cells once.
    auto tall = corner_path({0, 0}, {23, 24});
    EXPECT_EQ(tall[10], (Corner{10, 11}));
    EXPECT_EQ(tall[11], (Corner{12, 12}));
}

TEST(StepCorner, ReachesEveryTargetInMajorDistanceSteps) {
    // All paths on an 80 x 50 screen from a few starts: exact arrival, and
    // single-cell minor moves whenever the minor distance is at most 20.
    const std::vector<Corner> starts{{0, 0}, {40, 25}, {79, 49}, {13, 2}};
    for (Corner s : starts) {
        for (int x = 0; x < 80; x += 3) {
            for (int y = 0; y < 50; ++y) {
                Corner t{static_cast<uint8_t>(x), static_cast<uint8_t>(y)};
                int dx = std::abs(t.x - s.x), dy = std::abs(t.y - s.y);
                auto path = corner_path(s, t);
                ASSERT_EQ(static_cast<int>(path.size()), std::max(dx, dy)) << int(s.x) << "," << int(s.y) << "->" << x << "," << y;
                if (std::min(dx, dy) > 20) continue;
                Corner prev = s;
                for (Corner p : path) {
                    ASSERT_LE(std::abs(p.x - prev.x), 1);
                    ASSERT_LE(std::abs(p.y - prev.y), 1);
                    prev = p;
                }
            }
        }
    }
}

TEST(ClampRect, PullsInsideAndStretchesWhatLiesOutside) {
    const Rect bounds{1, 3, 78, 23};
    struct Case {
        Rect in, out;
    } cases[] = {
        {{10, 5, 20, 7}, {10, 5, 20, 7}},    // inside: unchanged
        {{10, 2, 20, 4}, {10, 3, 20, 4}},    // a link box on the first text row
        {{0, 20, 79, 30}, {1, 20, 78, 23}},  // overlapping edges are cut
        {{10, 0, 20, 1}, {10, 3, 20, 23}},   // wholly above: the whole height
        {{10, 24, 20, 30}, {10, 3, 20, 23}}, // wholly below: the whole height
        {{0, 5, 0, 7}, {1, 5, 78, 7}},       // wholly left: the whole width
        {{79, 5, 90, 7}, {1, 5, 78, 7}},     // wholly right: the whole width
    };
    for (const auto& c : cases) {
        Rect r = c.in;
        clamp_rect(r, bounds);
        EXPECT_TRUE(same_rect(r, c.out)) << int(c.in.left) << "," << int(c.in.top) << " -> " << int(r.left) << ","
                                         << int(r.top) << "," << int(r.right) << "," << int(r.bottom);
    }
}

struct TransitionFixture : ::testing::Test {
    void start(int rows) {
        terminal = std::make_unique<RecordingTerminal>(rows, 80);
        services = std::make_unique<Services>(terminal.get());
        services->screen.page_window.bottom_frame_row = rows - 1;
        services->colours.text = 0x1E;
        // An old page: frame characters outside, 'X' over the whole text area.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 80; ++c) services->screen.write_cell(r < 3 || r == rows - 1 || c == 0 || c == 79 ? '#' : 'X', r, c, 0x07);
        terminal->frames.clear();
    }
    // The text area is blank in `attribute` and the frame is untouched.
    void expect_page_blank(uint8_t attribute) {
        const Screen& s = services->screen;
        int rows = s.screen_rows();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 80; ++c) {
                bool text = r >= 3 && r < rows - 1 && c >= 1 && c <= 78;
                Cell want = text ? Cell{' ', attribute} : Cell{'#', 0x07};
                ASSERT_EQ(s.cell(r, c), want) << "row " << r << " column " << c;
            }
    }
    std::unique_ptr<RecordingTerminal> terminal;
    std::unique_ptr<Services> services;
};

TEST_F(TransitionFixture, ForwardZoomGrowsFromTheLinkAndBlanksTheTextArea) {
    start(25);
    const Rect link{30, 9, 40, 11};
    uint64_t t0 = terminal->now_ms();
    zoom_transition(*services, link, page_window_rect(*services));
    // The longer corner path is the bottom-right one: 38 columns to (78,23).
    EXPECT_EQ(terminal->frames.size(), 38u);
    EXPECT_EQ(terminal->now_ms() - t0, 38u);
    expect_page_blank(0x1E);
    // The first frame shows one step: the outline one cell outside the box,
    // the old text inside the box still there.
    const auto& first = terminal->frames.front();
    auto at = [&](int r, int c) { return first[static_cast<size_t>(r) * 80 + c].ch; };
    EXPECT_EQ(at(9, 29), ' ');
    EXPECT_EQ(at(10, 35), 'X');
    EXPECT_EQ(at(3, 1), 'X');
}

TEST_F(TransitionFixture, BackZoomShrinksOntoTheBoxAndEndsBlank) {
    start(25);
    zoom_transition(*services, page_window_rect(*services), Rect{30, 9, 40, 11});
    EXPECT_EQ(terminal->frames.size(), 38u);
    expect_page_blank(0x1E);
}

TEST_F(TransitionFixture, EqualRectanglesMakeNoStepAndBlankTheBox) {
    start(25);
    const Rect box{10, 5, 20, 7};
    zoom_transition(*services, box, box);
    EXPECT_TRUE(terminal->frames.empty());
    for (int r = 5; r <= 7; ++r) {
        EXPECT_EQ(services->screen.cell(r, 9).ch, 'X');
        for (int c = 10; c <= 20; ++c) EXPECT_EQ(services->screen.cell(r, c), (Cell{' ', 0x1E}));
        EXPECT_EQ(services->screen.cell(r, 21).ch, 'X');
    }
}

TEST_F(TransitionFixture, ABoxOnTheFirstTextRowStartsBelowTheFrameLine) {
    start(25);
    zoom_transition(*services, Rect{5, 2, 12, 4}, page_window_rect(*services));
    expect_page_blank(0x1E);  // row 2, the frame line above the text, is kept
}

TEST_F(TransitionFixture, ForwardZoomOnATallScreenLeavesNoOldText) {
    // The top-left corner runs 23 columns over 24 rows and jumps two columns
    // once; the outlines alone would leave old cells behind.
    start(50);
    zoom_transition(*services, Rect{24, 27, 30, 29}, page_window_rect(*services));
    expect_page_blank(0x1E);
}

TEST_F(TransitionFixture, AWaitingKeyRunsTheAnimationAtFullSpeed) {
    start(25);
    terminal->key('q');
    services->pump(0);
    uint64_t t0 = terminal->now_ms();
    zoom_transition(*services, Rect{30, 9, 40, 11}, page_window_rect(*services));
    wipe_transition(*services, 1, 0x1E);
    EXPECT_EQ(terminal->now_ms(), t0);
    EXPECT_EQ(services->keyboard.read_key(), 'q');
}

TEST_F(TransitionFixture, WipesSweepColumnByColumnInTheirDirection) {
    struct Case {
        uint8_t direction;
        int first_column;  // blank after the first frame
        int last_column;   // still old text after the first frame
    } cases[] = {{1, 1, 78}, {0xFF, 78, 1}, {7, 78, 1}};
    for (const auto& c : cases) {
        start(25);
        uint64_t t0 = terminal->now_ms();
        wipe_transition(*services, c.direction, 0x2A);
        ASSERT_EQ(terminal->frames.size(), 78u);
        EXPECT_EQ(terminal->now_ms() - t0, 78u);
        const auto& first = terminal->frames.front();
        for (int r = 3; r <= 23; ++r) {
            EXPECT_EQ(first[static_cast<size_t>(r) * 80 + c.first_column].ch, ' ');
            EXPECT_EQ(first[static_cast<size_t>(r) * 80 + c.last_column].ch, 'X');
        }
        expect_page_blank(0x2A);
        EXPECT_EQ(services->mouse.mouse_show_level, 0);
    }
}

TEST_F(TransitionFixture, TransitionsOverAnAlreadyBlankTextAreaTakeNoFramesAndNoTime) {
    start(25);
    const Rect page = page_window_rect(*services);
    services->screen.blank_rect(page.left, page.top, page.right, page.bottom, 0x1E);
    terminal->frames.clear();
    uint64_t t0 = terminal->now_ms();
    wipe_transition(*services, 0xFF, 0x1E);
    zoom_transition(*services, Rect{30, 9, 40, 11}, page);
    zoom_transition(*services, page, Rect{30, 9, 40, 11});
    EXPECT_TRUE(terminal->frames.empty());
    EXPECT_EQ(terminal->now_ms(), t0);
    expect_page_blank(0x1E);
    // Blank in another attribute: the wipe runs as usual.
    wipe_transition(*services, 1, 0x2A);
    EXPECT_EQ(terminal->frames.size(), 78u);
    expect_page_blank(0x2A);
}

TEST_F(TransitionFixture, WipeDirectionZeroBlanksAtOnceInTheTextAttribute) {
    start(25);
    wipe_transition(*services, 0, 0x2A);
    EXPECT_TRUE(terminal->frames.empty());
    expect_page_blank(0x1E);
}

}  // namespace
}  // namespace kivo
