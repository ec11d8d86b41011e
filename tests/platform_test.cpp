// What the program, the drivers and the tools take from platform/: the text between UTF-8 and
// Windows' UTF-16, the system's words for an error, and libraries loaded from where they should
// be. The expected texts are written out here, never computed by the same calls.
#include "platform/library.h"
#include "platform/system_error.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using platform::Library;

#ifdef _WIN32
// The test program's own folder, where the build puts the libraries these tests load.
fs::path own_folder() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return fs::path(path).parent_path();
}

struct Text {
    const char* what;
    std::string utf8;
    std::wstring wide;
};

const Text texts[] = {
    {"nothing", "", L""},
    {"ASCII", "Orvanel 1.00", L"Orvanel 1.00"},
    {"Latin-1 letters", "M\xC3\xBCller: 3 \xC2\xB5V", L"M\u00FCller: 3 \u00B5V"},
    {"a Japanese name", "\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
    {"beyond 16 bits", "\xF0\x9D\x84\x9E", L"\U0001D11E"},
    {"a NUL inside", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
};

TEST(PlatformText, UTF8AndUTF16EachWayKeepEveryCharacter) {
    for (const Text& t : texts) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(platform::widen(t.utf8), t.wide);
        EXPECT_EQ(platform::narrow(t.wide), t.utf8);
        EXPECT_EQ(platform::path_from_utf8(t.utf8).native(), t.wide);
    }
}

// Where getenv() and the C library hand over 0xB5 for the micro sign, it is that sign, not
// the replacement that the same byte gives as UTF-8.
TEST(PlatformText, TheAnsiCodePageIsTakenAsSuch) {
    if (GetACP() != 1252)
        GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
    EXPECT_EQ(platform::widen_ansi("3 \xB5V \xE9t\xE9"), L"3 \u00B5V \u00E9t\u00E9");
    EXPECT_EQ(platform::widen_ansi("Orvanel"), L"Orvanel");
}

// Read inside a sentence: no full stop, no line end, and no "error N" where the system has
// words of its own.
TEST(PlatformError, TheSystemsWordsWithoutTheirFullStop) {
    const unsigned long codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MOD_NOT_FOUND,
                                   WSAECONNREFUSED};
    for (unsigned long code : codes) {
        SCOPED_TRACE(code);
        const std::string text = platform::error_text(code);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text, "error " + std::to_string(code));
        EXPECT_EQ(text.find_last_not_of(". \r\n"), text.size() - 1) << '"' << text << '"';
    }
    EXPECT_NE(platform::error_text(ERROR_FILE_NOT_FOUND),
              platform::error_text(ERROR_ACCESS_DENIED));
    EXPECT_EQ(platform::error_text(987654), "error 987654");
}

// A French system says "Accès refusé": in UTF-8, as every message of ours is, never in the ANSI
// code page. A run of its own sets a French language for it (tests/CMakeLists.txt).
TEST(PlatformError, ALocalizedTextComesInUTF8) {
    if (PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_FRENCH) {
        if (GetEnvironmentVariableW(L"ORVANEL_TEST_IN_FRENCH", nullptr, 0) > 0)
            FAIL() << "the run in French does not have the system speak French";
        GTEST_SKIP() << "the system's language is not French";
    }
    EXPECT_EQ(platform::error_text(ERROR_ACCESS_DENIED), "Acc\xC3\xA8s refus\xC3\xA9");
}

TEST(PlatformError, TheLastErrorIsTheOneThatWasSet) {
    for (unsigned long code : {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND}) {
        SetLastError(code);
        EXPECT_EQ(platform::last_error_text(), platform::error_text(code));
    }
}

// A library that is not there, and a function that a library does not have: the loader's own
// reason, not "The operation completed successfully" of an error read too late.
TEST(PlatformLibrary, WhatIsMissingIsSaidInTheLoadersWords) {
    Library library;
    for (const auto& [file, search] :
         {std::pair{own_folder() / L"no-such-library.dll", Library::Search::full_path},
          std::pair{fs::path(L"no-such-library.dll"), Library::Search::by_name}}) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(library.load(file, search), platform::error_text(ERROR_MOD_NOT_FOUND));
        EXPECT_FALSE(library.loaded());
    }
    ASSERT_EQ(library.load(own_folder() / L"orvanel-beside.dll", Library::Search::full_path), "");
    EXPECT_NE(library.symbol("ibdev"), nullptr);
    std::string reason;
    EXPECT_EQ(library.symbol("no_such_function", reason), nullptr);
    EXPECT_EQ(reason, platform::error_text(ERROR_PROC_NOT_FOUND));
    library.unload();
    EXPECT_FALSE(library.loaded());
    EXPECT_EQ(library.symbol("ibdev", reason), nullptr);
}

// A library of the system's own: the system folder alone, so a file of that name beside the
// program is never taken. By name: the program's own folder is searched. (In that order: once
// loaded, a library is found by its name wherever it came from.)
TEST(PlatformLibrary, TheSystemsFromItsFolderAloneByNameAlsoTheProgramsFolder) {
    EXPECT_EQ(platform::load_system_library(L"orvanel-beside.dll"),
              platform::error_text(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(platform::load_system_library(L"msftedit.dll"), "");
    Library beside;
    EXPECT_EQ(beside.load(L"orvanel-beside.dll", Library::Search::by_name), "");
}

// By its full path, the libraries it needs come from its own folder, as a driver installed with
// helpers of its own needs them.
TEST(PlatformLibrary, ByFullPathWhatItNeedsComesFromItsFolder) {
    Library library;
    ASSERT_EQ(library.load(own_folder() / L"platform-test-libraries" / L"needing.dll",
                           Library::Search::full_path),
              "");
    using value_fn = int (*)();
    const auto value = reinterpret_cast<value_fn>(library.symbol("needing_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 43);
}
#else
TEST(PlatformText, APathIsTheBytesAsTheyAre) {
    const std::string name = "M\xC3\xBCller/\xB5V";
    EXPECT_EQ(platform::path_from_utf8(name).native(), name);
}

TEST(PlatformError, TheLastErrorIsTheOneThatWasSet) {
    errno = EACCES;
    EXPECT_EQ(platform::last_error_text(), "Permission denied");
    errno = ENOENT;
    EXPECT_EQ(platform::last_error_text(), "No such file or directory");
}

TEST(PlatformLibrary, WhatIsMissingIsSaidInTheLoadersWords) {
    Library library;
    const std::string missing = "/nonexistent/libno-such-library.so";
    const std::string reason = library.load(missing, Library::Search::full_path);
    EXPECT_NE(reason.find(missing), std::string::npos) << reason;
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
    EXPECT_FALSE(library.loaded());

    ASSERT_EQ(library.load(ORVANEL_STAND_IN_LIBRARY, Library::Search::full_path), "");
    EXPECT_NE(library.symbol("ibdev"), nullptr);
    std::string why;
    EXPECT_EQ(library.symbol("no_such_function", why), nullptr);
    EXPECT_NE(why.find("undefined symbol: no_such_function"), std::string::npos) << why;
    library.unload();
    EXPECT_FALSE(library.loaded());
    EXPECT_EQ(library.symbol("ibdev", why), nullptr);
}
#endif

} // namespace
