// Which bridge settings file "Bridge settings" opens, and the user's own made the first time:
// from the machine-wide file when there is one, else from the sample; never a file overwritten.
#include "settings_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using settings_file::Places;
using settings_file::prepare;

std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("orvanel-settings-file-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        places.user = root / "AppData" / "Orvanel" / "bridge.toml";
        places.system = root / "ProgramData" / "Orvanel" / "bridge.toml";
        places.sample = root / "program" / "bridge.toml.sample";
        write(places.sample, "# the sample\n");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
    Places places;
};

TEST_F(SettingsFile, UsersOwnMadeOnceFromTheSampleOrTheMachinesFile) {
    // The first time, from the sample, its folder made.
    auto first = prepare(places);
    ASSERT_EQ(first.fault, "");
    EXPECT_EQ(first.file, *places.user);
    EXPECT_NE(first.made_from, "");
    EXPECT_EQ(text_of(*places.user), "# the sample\n");

    // Edited, it is opened as it is, from then on.
    write(*places.user, "# mine\n");
    write(*places.system, "# the machine's\n");
    auto again = prepare(places);
    ASSERT_EQ(again.fault, "");
    EXPECT_EQ(again.file, *places.user);
    EXPECT_EQ(again.made_from, "");
    EXPECT_EQ(text_of(*places.user), "# mine\n");

    // Where the machine has a file, the user's starts as a copy of that one, which was in force.
    fs::remove(*places.user);
    auto from_machine = prepare(places);
    ASSERT_EQ(from_machine.fault, "");
    EXPECT_EQ(text_of(*places.user), "# the machine's\n");
    EXPECT_EQ(text_of(*places.system), "# the machine's\n");
}

TEST_F(SettingsFile, ANamedFileIsTheOneInForce) {
    const fs::path named = root / "bench.toml";
    places.named = named;
    auto missing = prepare(places);
    EXPECT_NE(missing.fault.find("ORVANEL_BRIDGE_SETTINGS names " + named.string()),
              std::string::npos)
        << missing.fault;
    EXPECT_FALSE(fs::exists(*places.user)) << "nothing is made for a named file";

    write(named, "# the bench's\n");
    auto found = prepare(places);
    ASSERT_EQ(found.fault, "");
    EXPECT_EQ(found.file, named);
    EXPECT_FALSE(fs::exists(*places.user));
}

TEST_F(SettingsFile, FaultsNameTheFileAndWhatToDo) {
    struct Case {
        const char* name;
        void (*arrange)(Places&, const fs::path& root);
        const char* says;
    };
    const Case cases[] = {
        {"no APPDATA", [](Places& p, const fs::path&) { p.user.reset(); }, "APPDATA is not set"},
        {"no sample", [](Places& p, const fs::path&) { fs::remove(p.sample); },
         "bridge.toml.sample are missing"},
        {"a folder where the file goes",
         [](Places& p, const fs::path&) { fs::create_directories(*p.user); },
         "bridge.toml is not a file"},
        {"a file where the folder goes",
         [](Places& p, const fs::path&) { write(p.user->parent_path(), "x"); },
         "could not be made from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(places, root);
        auto prepared = prepare(places);
        EXPECT_NE(prepared.fault.find(c.says), std::string::npos) << prepared.fault;
    }
}

} // namespace
