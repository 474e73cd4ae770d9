// "Save setup": exactly the 20 bytes of the block change, and only in the
// manual that was opened; every refusal leaves the file as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "menus/setup_file.h"
#include "services/file_patch.h"
#include "testkit/manual_session.h"

namespace kivo {
namespace {

using testkit::ManualSession;
using testkit::read_file_bytes;
using Bytes = std::vector<uint8_t>;

// A manual whose two colour sets and option bytes all differ.
ManualSpec setup_manual(const std::string& title) {
    ManualSpec spec = testkit::small_manual(title);
    spec.header_text = "Header text\r\nsecond line";
    spec.setup.mono = ColourSet{0x07, 0x70, 0x0F, 0x70, 0x00, 0x01, 0x09, 0x00};
    spec.setup.colour = ColourSet{0x1E, 0x61, 0x1F, 0x4E, 0x10, 0x1A, 0x1C, 0x00};
    spec.setup.option_flags = OPTION_NO_PAGING_ZOOM;
    spec.setup.printer_filter = 1;
    spec.setup.display_flags = 4;
    spec.setup.reserved = 0x5A;
    return spec;
}

// Offsets at which two files differ.
std::vector<size_t> differences(const Bytes& a, const Bytes& b) {
    std::vector<size_t> at;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i]) at.push_back(i);
    return at;
}

struct SetupFileFixture : ::testing::Test {
    ManualSession s;
    std::string path = s.add_manual(setup_manual("Setup Manual"), "SETUP.KV");
    Bytes before = read_file_bytes(path);

    SetupFileFixture() { EXPECT_TRUE(s.open(0)); }
    ~SetupFileFixture() override {
        ::chmod(s.dir.path().c_str(), 0755);
        ::chmod(path.c_str(), 0644);
    }
    uint32_t offset() const { return s.database.header.setup_block_offset; }
    void choose_colours() {
        CurrentColours& c = s.services.colours;
        c = CurrentColours{0x2E, 0x62, 0xAF, 0x34, 0x50, 0x2B, 0x2D, OPTION_SNOW_CONTROL, 0, 4, 0x5A};
    }
};

TEST(SetupImage, ReplacesOnlyTheSetOfTheAdapterInUse) {
    SetupBlock read = setup_manual("x").setup;
    CurrentColours c{0x2E, 0x62, 0xAF, 0x34, 0x50, 0x2B, 0x2D, 3, 0, 0x84, 0x11};
    for (bool mono : {false, true}) {
        SetupBlock image = setup_image(read, c, mono);
        ColourSet chosen{0x2E, 0x62, 0xAF, 0x34, 0x50, 0x2B, 0x2D, 0};
        EXPECT_EQ(mono ? image.mono : image.colour, chosen);
        EXPECT_EQ(mono ? image.colour : image.mono, mono ? read.colour : read.mono);
        EXPECT_EQ(image.option_flags, 3);
        EXPECT_EQ(image.printer_filter, 0);
        EXPECT_EQ(image.display_flags, 0x84);
        EXPECT_EQ(image.reserved, 0x11);
    }
}

TEST(SaveSetup, WritesTwentyBytesAtTheBlockOnEitherAdapter) {
    for (bool colour : {true, false}) {
        ManualSession s(25, colour);
        std::string path = s.add_manual(setup_manual("Setup Manual"), "SETUP.KV");
        Bytes before = read_file_bytes(path);
        ASSERT_TRUE(s.open(0));
        int handle = s.database.current_handle;
        s.services.colours.text = 0x2E;
        s.services.colours.option_flags = OPTION_SNOW_CONTROL | OPTION_COMPOSITE_MONITOR;

        ASSERT_EQ(save_setup(s.services, s.database), 0);
        Bytes after = read_file_bytes(path);
        uint32_t S = s.database.header.setup_block_offset;
        for (size_t at : differences(before, after)) EXPECT_TRUE(at >= S && at < S + 20) << at;
        // The adapter's set starts with the new text attribute; the other set is as it was.
        size_t mine = S + (colour ? 8 : 0), other = S + (colour ? 0 : 8);
        EXPECT_EQ(after[mine], 0x2E);
        EXPECT_EQ(after[mine + 7], 0);
        EXPECT_TRUE(std::equal(after.begin() + static_cast<long>(other), after.begin() + static_cast<long>(other) + 8,
                               before.begin() + static_cast<long>(other)));
        EXPECT_EQ(after[S + 16], 3);     // option flags
        EXPECT_EQ(after[S + 19], 0x5A);  // reserved byte kept
        // The manual stays open under the same handle and readable.
        EXPECT_EQ(s.database.current_handle, handle);
        EXPECT_EQ(s.database.load_topic(1), 1);
    }
}

TEST_F(SetupFileFixture, ReadOnlyFileIsRefusedAndLeftAloneAReadOnlyFolderIsNoHindrance) {
    choose_colours();
    ::chmod(path.c_str(), 0444);
    EXPECT_EQ(save_setup(s.services, s.database), -1);
    EXPECT_EQ(read_file_bytes(path), before);
    ::chmod(path.c_str(), 0644);
    // The file is written in place: its folder's own permissions do not matter.
    ::chmod(s.dir.path().c_str(), 0555);
    EXPECT_EQ(save_setup(s.services, s.database), 0);
    EXPECT_EQ(read_file_bytes(path)[offset() + 8], 0x2E);
}

TEST(SaveSetup, AManualOpenedThroughASymbolicLinkIsSavedIntoTheFileItLinksTo) {
    // The table's path is a link to the file, or lies in a folder that is a link.
    for (bool folder_link : {false, true}) {
        SCOPED_TRACE(folder_link);
        ManualSession s;
        std::string real = s.add_manual(setup_manual("Setup Manual"), "real/SETUP.KV");
        Bytes before = read_file_bytes(real);
        std::string link = folder_link ? s.dir.path() + "linked/SETUP.KV" : s.dir.path() + "LINK.KV";
        if (folder_link)
            ASSERT_EQ(::symlink((s.dir.path() + "real").c_str(), (s.dir.path() + "linked").c_str()), 0);
        else
            ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
        const ManualEntry& found = s.database.manuals[0];
        ASSERT_EQ(s.database.add_manual(found.title, link, found.largest_topic, found.header_size), 1);
        ASSERT_TRUE(s.open(1));
        s.services.colours.text = 0x2E;

        ASSERT_EQ(save_setup(s.services, s.database), 0);
        Bytes after = read_file_bytes(real);
        uint32_t S = s.database.header.setup_block_offset;
        EXPECT_EQ(after[S + 8], 0x2E);
        for (size_t at : differences(before, after)) EXPECT_TRUE(at >= S && at < S + 20) << at;
        struct stat st {};
        ASSERT_EQ(::lstat(folder_link ? (s.dir.path() + "linked").c_str() : link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link stays a link
    }
}

TEST_F(SetupFileFixture, AnotherFileAtThePathIsNeverWritten) {
    choose_colours();
    // Another manual renamed over the path, a link to the manual itself, and
    // the same file with another title of the same length.
    std::string other = s.add_manual(setup_manual("Other Manual"), "OTHER.KV");
    Bytes other_bytes = read_file_bytes(other);
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(save_setup(s.services, s.database), -1);
    EXPECT_EQ(read_file_bytes(path), other_bytes);

    std::string kept = s.dir.write("KEPT.KV", before);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(kept.c_str(), path.c_str()), 0);
    EXPECT_EQ(save_setup(s.services, s.database), -1);
    EXPECT_EQ(read_file_bytes(kept), before);
}

TEST_F(SetupFileFixture, SameFileWithAnotherHeaderIsRefused) {
    choose_colours();
    Bytes renamed = before;
    std::string text(renamed.begin(), renamed.end());
    renamed[text.find("Setup Manual")] = 'Z';
    FILE* f = std::fopen(path.c_str(), "r+b");  // in place: same device and inode
    ASSERT_NE(f, nullptr);
    std::fwrite(renamed.data(), 1, renamed.size(), f);
    std::fclose(f);
    EXPECT_EQ(save_setup(s.services, s.database), -1);
    EXPECT_EQ(read_file_bytes(path), renamed);
}

// A call layer whose first writes go wrong: short, or with a device error.
class FaultyDos : public Dos {
public:
    int short_writes = 0;
    int device_errors = 0;

protected:
    long raw_write(int fd, const void* buffer, uint32_t count) override {
        if (device_errors > 0) {
            --device_errors;
            return -EIO;
        }
        if (short_writes > 0) {
            --short_writes;
            return Dos::raw_write(fd, buffer, count / 3);
        }
        return Dos::raw_write(fd, buffer, count);
    }
};

TEST_F(SetupFileFixture, ShortOrFailedWriteLeavesTheOldBytes) {
    FaultyDos dos;
    std::vector<CriticalAction> answers;
    dos.install_critical_error_handler([&](uint16_t) {
        CriticalAction a = answers.empty() ? CriticalAction::Fail : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return a;
    });
    Bytes block(20, 0xAB);
    auto leading = s.database.header.bytes.first(offset());
    int handle = s.database.current_handle;

    dos.short_writes = 1;
    EXPECT_EQ(patch_file(dos, handle, path, leading, offset(), block), PatchResult::Failed);
    EXPECT_EQ(read_file_bytes(path), before);

    dos.device_errors = 1;  // Cancel
    EXPECT_EQ(patch_file(dos, handle, path, leading, offset(), block), PatchResult::Failed);
    EXPECT_EQ(read_file_bytes(path), before);

    dos.device_errors = 1;  // Retry, then the write goes through
    answers = {CriticalAction::Retry};
    EXPECT_EQ(patch_file(dos, handle, path, leading, offset(), block), PatchResult::Done);
    Bytes after = read_file_bytes(path);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), after.begin() + offset()));
    for (size_t at : differences(before, after)) EXPECT_TRUE(at >= offset() && at < offset() + 20) << at;
}

}  // namespace
}  // namespace kivo
