// For tests only: a fresh temporary HOME and XDG_CONFIG_HOME for the life of
// the fixture, so that the data folder is a real folder nobody else uses.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace tolvenar::testing {

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder.emplace();
        ASSERT_FALSE(m_folder->path().empty());
        m_root = m_folder->path();
        m_home = m_root / "home";
        std::filesystem::create_directories(m_home);
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_home / ".local" / "share").c_str(), 1);
    }
    void TearDown() override { m_folder.reset(); }

    std::filesystem::path data_folder() const { return m_home / ".config" / "Tolvenar"; }
    const std::filesystem::path& root() const { return m_root; }

    static void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string read_bytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static unsigned mode_of(const std::filesystem::path& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return 0;
        return info.st_mode & 0777;
    }
    // Names in the folder, for checking what was set aside or left behind.
    static std::vector<std::string> names_in(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::optional<TempDir> m_folder;
    std::filesystem::path m_root;
    std::filesystem::path m_home;
};

}  // namespace tolvenar::testing
