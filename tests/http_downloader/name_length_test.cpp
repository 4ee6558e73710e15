// Names the file system can hold: every name a task derives from its file
// name (the longest is ".<name>.part.4") fits 255 bytes on POSIX and 255
// UTF-16 units on Windows. Built for both systems; the Windows build runs
// under Wine.

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "http_downloader/file_naming.h"

namespace sorvane::http_naming {
namespace {

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string kHan = "\xE6\x96\x87";          // 文: 3 bytes, 1 UTF-16 unit
const std::string kEmoji = "\xF0\x9F\x98\x80";    // 😀: 4 bytes, 2 UTF-16 units
const std::string kAccent = "\xC3\xA9";           // é: 2 bytes, 1 UTF-16 unit

// The longest derived name of `name`, in `units`.
std::size_t longest_derived(const std::string& name, NameUnits units) {
    return name_length("." + name + ".part.4", units);
}

TEST(FileNameLength, UnitsOfBothSystems) {
    EXPECT_EQ(name_length("abc", NameUnits::bytes), 3u);
    EXPECT_EQ(name_length("abc", NameUnits::utf16), 3u);
    EXPECT_EQ(name_length(kHan + kAccent + kEmoji, NameUnits::bytes), 9u);
    EXPECT_EQ(name_length(kHan + kAccent + kEmoji, NameUnits::utf16), 4u);
}

// The cut keeps whole characters and the extension; a name the 200-character
// cut leaves short enough stays as that cut made it.
TEST(FileNameLength, CutSoThatEveryDerivedNameFits) {
    const struct {
        const char* what;
        std::string in;
        NameUnits units;
        std::string out;
    } cases[] = {
        {"250 letters: the 200-character cut alone", std::string(250, 'a') + ".zip", NameUnits::bytes,
         std::string(196, 'a') + ".zip"},
        {"250 letters, Windows", std::string(250, 'a') + ".zip", NameUnits::utf16, std::string(196, 'a') + ".zip"},
        {"Han characters: 3 bytes each", repeat(kHan, 250) + ".zip", NameUnits::bytes, repeat(kHan, 81) + ".zip"},
        {"Han characters, Windows: one unit each", repeat(kHan, 250) + ".zip", NameUnits::utf16,
         repeat(kHan, 196) + ".zip"},
        {"emoji: 4 bytes each", repeat(kEmoji, 200) + ".zip", NameUnits::bytes, repeat(kEmoji, 60) + ".zip"},
        {"emoji, Windows: two units each", repeat(kEmoji, 200) + ".zip", NameUnits::utf16,
         repeat(kEmoji, 121) + ".zip"},
        {"130 accented letters: under 200 characters, 264 bytes", repeat(kAccent, 130) + ".txt", NameUnits::bytes,
         repeat(kAccent, 121) + ".txt"},
        {"130 accented letters, Windows", repeat(kAccent, 130) + ".txt", NameUnits::utf16,
         repeat(kAccent, 130) + ".txt"},
        {"an extension too long to keep whole", "a." + std::string(300, 'b'), NameUnits::bytes,
         "." + std::string(246, 'b')},
        {"a multi-byte character is never split", "x" + repeat(kHan, 120) + ".bin", NameUnits::bytes,
         "x" + repeat(kHan, 80) + ".bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = sanitize_filename(c.in, c.units);
        EXPECT_EQ(out, c.out);
        EXPECT_LE(longest_derived(out, c.units), kMaxEntryLength);
        EXPECT_TRUE(derived_names_fit(out, c.units));
        EXPECT_EQ(sanitize_utf8(out), out);  // whole characters only
    }
    // Exactly at the limit: 247 bytes leave 255 for ".<name>.part.4".
    const std::string at_limit = repeat(kAccent, 121) + "x.txt";  // 247 bytes
    EXPECT_EQ(sanitize_filename(at_limit, NameUnits::bytes), at_limit);
    EXPECT_EQ(longest_derived(at_limit, NameUnits::bytes), kMaxEntryLength);
    EXPECT_EQ(sanitize_filename(at_limit + "y", NameUnits::bytes).size(), 247u);
}

// The taken-name rule's numbered names fit as well: the stem gives way to
// the number, and a suffix too long for any stem is cut itself.
TEST(FileNameLength, NumberedNamesFit) {
    const struct {
        const char* what;
        std::string stem;
        int n;
        std::string suffix;
        NameUnits units;
        std::string out;
    } cases[] = {
        {"short names are stem, number, suffix", "setup", 2, ".exe", NameUnits::bytes, "setup_2.exe"},
        {"a stem at the limit gives way", repeat(kHan, 81), 1, ".zip", NameUnits::bytes, repeat(kHan, 80) + "_1.zip"},
        {"a longer number takes more", repeat(kHan, 81), 10, ".zip", NameUnits::bytes, repeat(kHan, 80) + "_10.zip"},
        {"the same stem on Windows", repeat(kHan, 81), 1, ".zip", NameUnits::utf16, repeat(kHan, 81) + "_1.zip"},
        {"emoji on Windows", repeat(kEmoji, 121), 7, ".zip", NameUnits::utf16, repeat(kEmoji, 120) + "_7.zip"},
        {"no room for any stem", "a", 1, "." + std::string(245, 'b'), NameUnits::bytes,
         "_1." + std::string(244, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = numbered_name(c.stem, c.n, c.suffix, c.units);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(derived_names_fit(out, c.units));
    }
}

// What a sanitised name is measured in is the system's own rule.
TEST(FileNameLength, TheSystemsOwnUnits) {
    const std::string name = repeat(kEmoji, 200) + ".zip";
#ifdef _WIN32
    EXPECT_EQ(kNativeNameUnits, NameUnits::utf16);
    EXPECT_EQ(sanitize_filename(name), repeat(kEmoji, 121) + ".zip");
#else
    EXPECT_EQ(kNativeNameUnits, NameUnits::bytes);
    EXPECT_EQ(sanitize_filename(name), repeat(kEmoji, 60) + ".zip");
#endif
}

// Characters that turn the direction of the text around are replaced like
// the other unsafe characters, one "_" each: "photo\u202Egpj.exe" must not
// show as "photoexe.jpg". Their neighbours stay.
TEST(FileNameLength, DirectionControlsAreReplaced) {
    const char* controls[] = {"\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB",
                              "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7",
                              "\xE2\x81\xA8", "\xE2\x81\xA9"};
    for (const char* c : controls) {
        SCOPED_TRACE(testing::PrintToString(std::string(c)));
        EXPECT_EQ(sanitize_filename(std::string("photo") + c + "gpj.exe"), "photo_gpj.exe");
        EXPECT_FALSE(is_safe_filename(std::string("a") + c + ".txt"));
    }
    EXPECT_EQ(sanitize_filename("photo\xE2\x80\xAEgpj\xE2\x81\xA6.exe"), "photo_gpj_.exe");
    const char* neighbours[] = {"\xD8\x9B", "\xD8\x9D", "\xE2\x80\x8D", "\xE2\x80\xAF", "\xE2\x81\xA5", "\xE2\x81\xAA"};
    for (const char* c : neighbours) {
        const std::string name = std::string("a") + c + "b.txt";
        EXPECT_EQ(sanitize_filename(name), name) << testing::PrintToString(std::string(c));
    }
}

}  // namespace
}  // namespace sorvane::http_naming
