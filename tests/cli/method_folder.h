#pragma once
// A scratch folder of a test's own for setup.txt and its method files, removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/shared_state.h"

namespace plixa::testing {

inline const std::string methodFileHeader = ";...R7 pump method file...Do not edit!...\r\n";

class MethodFolderTest : public SharedStateTest {
  protected:
    void SetUp() override {
        SharedStateTest::SetUp();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "plixa-run-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        SharedStateTest::TearDown();
    }

    // The method file's header, then each row ended by CR LF.
    std::string writeMethod(const std::string& name, const std::vector<std::string>& rows) {
        std::string bytes = methodFileHeader;
        for (const std::string& row : rows)
            bytes += row + "\r\n";
        return writeFile(name, bytes);
    }
    std::string writeFile(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::filesystem::path dir;
};

}  // namespace plixa::testing
