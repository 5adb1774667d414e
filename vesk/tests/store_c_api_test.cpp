// The public header compiled as C: the seven operations called from C code.
#include <gtest/gtest.h>

#include <filesystem>

extern "C" int vesk_c_api_round_trip(const char* name);

TEST(StoreCApi, SevenOperationsFromC) {
    auto dir = std::filesystem::temp_directory_path() / "vesk_c_api";
    std::filesystem::create_directories(dir);
    std::string name = (dir / "cdb").string();
    EXPECT_EQ(vesk_c_api_round_trip(name.c_str()), 0);
    std::filesystem::remove_all(dir);
}
