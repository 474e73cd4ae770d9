// A temporary folder removed with everything in it when the test ends.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::testkit {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, ending with '/'.
    const std::string& path() const { return path_; }
    // Writes a file (folders on the way are made); returns its full path.
    std::string write(std::string_view relative, const std::vector<uint8_t>& bytes) const;
    std::string write(std::string_view relative, std::string_view text) const;
    std::string make_dir(std::string_view relative) const;

private:
    std::string path_;
};

std::vector<uint8_t> read_file_bytes(const std::string& path);

}  // namespace kivo::testkit
