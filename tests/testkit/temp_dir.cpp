/*
 * Creates a uniquely named folder under the system temporary directory, writes files and
 * subfolders into it by relative path, and deletes it recursively on destruction. Every path is
 * built by plain concatenation onto path_, which ends in '/'.
 */
#include "testkit/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kivo::testkit {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so afterwards pattern holds the created
    // folder's name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions are restored first, so a test that locked the folder does not block
    // removal. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::make_dir(std::string_view relative) const {
    std::string full = path_ + std::string(relative);
    std::filesystem::create_directories(full);
    return full;
}

std::string TempDir::write(std::string_view relative, const std::vector<uint8_t>& bytes) const {
    std::filesystem::path full = path_ + std::string(relative);
    // Relative names may contain subfolders; missing parents are created before the file is
    // opened.
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return full.string();
}

std::string TempDir::write(std::string_view relative, std::string_view text) const {
    return write(relative, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kivo::testkit
