/*
 * Checks the rules for file names, response headers and range splits through tables of inputs and
 * expected results, without a server or a running engine. Raw names come from a
 * Content-Disposition header or the URL, and parse_file_info_response chooses between the two. The
 * sanitizer's table covers what makes a name unfit for disk: path separators, Windows device
 * names, excess length and clashes with the program's own files. The loops mostly use EXPECT with
 * the input in the message, so one bad row does not hide the next.
 */
#include <gtest/gtest.h>

#include "core/text.h"
#include "http_downloader/file_naming.h"
#include "http_downloader/http_downloader.h"

namespace sorvane {
namespace {

std::string sanitize(const std::string& s) { return HTTPDownloader::sanitize_filename(s); }

// Names are cut to 200 characters with the extension kept: 246 letters and .zip become 196 letters
// and .zip. Device names are matched without regard to case and up to the first dot, so
// Lpt9.tar.gz gets an underscore and CONSOLE.txt does not. A name with nothing left after trimming
// becomes download_file.
TEST(FileNaming, SanitizeTable) {
    // Used behind three dots, where there is no short extension to keep: the expected result is
    // simply the first 200 characters, three dots and 197 letters.
    const std::string letters250(250, 'a');
    // The reserved range-file shape ends at index 4, because a file is split into at most five
    // ranges; .f20m.bin.part.5 therefore passes. The whole name has to match a reserved one, so
    // .settings.json.bak and tasks.json pass as well.
    const struct {
        std::string in, out;
    } cases[] = {
        {"a:b?.txt", "a_b_.txt"},
        {"<x>\"y\"/z\\w|v*u", "_x__y__z_w_v_u"},
        {"  name.txt  ", "name.txt"},
        {"    ", "download_file"},
        {"", "download_file"},
        {std::string(196 + 50, 'b') + ".zip", std::string(196, 'b') + ".zip"},
        {std::string(200, 'c'), std::string(200, 'c')},
        {"..." + letters250, "..." + std::string(197, 'a')},
        // Beyond the nine characters: paths, control characters, dots, device names.
        {"../x", ".._x"},
        {"/etc/passwd", "_etc_passwd"},
        {"..", "download_file"},
        {".", "download_file"},
        {"....", "download_file"},
        {"a\tb\nc\x01.txt", "a_b_c_.txt"},
        {"report.txt. . ", "report.txt"},
        {"CON.txt", "_CON.txt"},
        {"con", "_con"},
        {"Lpt9.tar.gz", "_Lpt9.tar.gz"},
        {"COM0.txt", "COM0.txt"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"报告 2024.pdf", "报告 2024.pdf"},
        {".profile", ".profile"},
        // More device names: console handles and superscript port numbers.
        {"CONIN$", "_CONIN$"},
        {"conout$.txt", "_conout$.txt"},
        {"CONIN", "CONIN"},
        {"COM\xC2\xB9", "_COM\xC2\xB9"},
        {"com\xC2\xB2.log", "_com\xC2\xB2.log"},
        {"LPT\xC2\xB3", "_LPT\xC2\xB3"},
        {"LPT\xC2\xB3.bin", "_LPT\xC2\xB3.bin"},
        {"COM\xE2\x81\xB4", "COM\xE2\x81\xB4"},  // superscript four is no device
        {"LPT\xC2\xB9x", "LPT\xC2\xB9x"},
        // The program's own files and the shapes of temporary and range files.
        {".http_tasks.json", "_.http_tasks.json"},
        {".http_tasks.tmp", "_.http_tasks.tmp"},
        {".tasks.json", "_.tasks.json"},
        {".TASKS.tmp", "_.TASKS.tmp"},
        {".settings.json", "_.settings.json"},
        {".settings.tmp", "_.settings.tmp"},
        {"private_trackers.json", "_private_trackers.json"},
        {"private_trackers.tmp", "_private_trackers.tmp"},
        {"kvtn_startup.log", "_kvtn_startup.log"},
        {".small.bin.part", "_.small.bin.part"},
        {".f20m.bin.part.0", "_.f20m.bin.part.0"},
        {".f20m.bin.part.4", "_.f20m.bin.part.4"},
        {".x.PART.3", "_.x.PART.3"},
        {".f20m.bin.part.5", ".f20m.bin.part.5"},
        {".part", ".part"},
        {"small.bin.part", "small.bin.part"},
        {".settings.json.bak", ".settings.json.bak"},
        {"tasks.json", "tasks.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize(c.in), c.out) << "input: " << c.in;
    // Characters are counted, not bytes.
    const std::string chinese = std::string() + "文" + std::string(250, 'x') + ".zip";
    // The input has 1 + 250 + 4 = 255 characters. The cut leaves the Chinese character, 195
    // letters and .zip: 200 characters, but 202 bytes.
    const std::string cut = sanitize(chinese);
    EXPECT_EQ(utf8_length(cut), 200u);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".zip");
}

TEST(FileNaming, SafeNamesAreThoseTheRulesLeaveAlone) {
    // The last name has 196 + 6 = 202 characters, more than sanitize would leave, and still counts
    // as safe: length is not part of this check.
    for (const std::string& name : {std::string("a.txt"), std::string("_CON.txt"), std::string("报告.pdf"),
                                    std::string(196, 'a') + "_1.zip"}) {
        EXPECT_TRUE(http_naming::is_safe_filename(name)) << name;
    }
    // The last name is not valid UTF-8; the others break a rule of the table above.
    for (const std::string& name : {std::string(""), std::string(".."), std::string("../x"), std::string("a/b"),
                                    std::string("CON.txt"), std::string(" a"), std::string("a."), std::string("a\tb"),
                                    std::string("\xff.bin")}) {
        EXPECT_FALSE(http_naming::is_safe_filename(name)) << name;
    }
}

TEST(FileNaming, ContentDispositionAndUrlNames) {
    const struct {
        const char* value;
        // No value means that no plain filename parameter was found, even if filename* is there.
        // An empty string means the parameter was present but empty.
        std::optional<std::string> name;
    } cd[] = {
        {"attachment; filename=report.pdf", "report.pdf"},
        {"attachment; filename=\"report.pdf\"", "report.pdf"},
        {"attachment; filename=\"a.txt\"; filename*=UTF-8''b.txt", "a.txt"},
        {"attachment; filename*=UTF-8''b.txt", std::nullopt},
        {"attachment; filename=\"\"", ""},
        {"attachment; filename=\"a;b.txt\"; size=3", "a;b.txt"},
        {"attachment; filename= 'x.bin' ", "x.bin"},
        {"attachment; filename=\"中文名.zip\"", "中文名.zip"},
    };
    for (const auto& c : cd) EXPECT_EQ(http_naming::content_disposition_filename(c.value), c.name) << c.value;

    // The part after the last slash is taken first and the query cut from it afterwards. So
    // data.zip?page=2 gives data.zip, while get?f=x/y.zip gives y.zip because the last slash lies
    // in the query. Percent escapes and fragments stay as they are.
    const struct {
        const char* url;
        const char* name;
    } urls[] = {
        {"http://h/files/data.zip?page=2", "data.zip"},
        {"http://h/files/", "download_file"},
        {"http://h/a%20b.zip", "a%20b.zip"},
        {"http://h/get?f=x/y.zip", "y.zip"},
        {"http://h/p#frag", "p#frag"},
    };
    for (const auto& u : urls) EXPECT_EQ(http_naming::filename_from_url(u.url), u.name) << u.url;
}

TEST(FileNaming, ParseResponseHeaders) {
    // The default URL supplies the fallback name file.bin for rows that set no usable name.
    const auto parse = [](net::HeaderList headers, const std::string& url = "http://h/file.bin") {
        net::Response r;
        r.status = 200;
        r.headers = std::move(headers);
        return HTTPDownloader::parse_file_info_response(url, r);
    };
    // Header names match in either case, and spaces around the length are dropped.
    auto info = parse({{"content-length", " 1234 "}, {"accept-ranges", "bytes"}, {"Content-Type", "text/plain"}});
    EXPECT_EQ(info.filename, "file.bin");
    EXPECT_EQ(info.total_size, 1234);
    EXPECT_TRUE(info.supports_resume);
    EXPECT_EQ(info.content_type, "text/plain");

    // The value gets no such leniency: other case or a leading space already means no resume.
    for (const char* ranges : {"none", "Bytes", " bytes"}) {
        EXPECT_FALSE(parse({{"Accept-Ranges", ranges}}).supports_resume) << ranges;
    }
    info = parse({});
    EXPECT_FALSE(info.supports_resume);
    // A missing length gives 0, the value that also stands for an unknown size.
    EXPECT_EQ(info.total_size, 0);
    EXPECT_EQ(info.content_type, "application/octet-stream");
    // An empty header name counts as none, so the URL decides.
    EXPECT_EQ(parse({{"Content-Disposition", "attachment; filename=\"\""}}).filename, "file.bin");
    EXPECT_EQ(parse({{"Content-Disposition", "inline; filename=\"x.iso\""}}).filename, "x.iso");
    // The length is not read as 12 up to the first letter; bad and negative numbers throw, and a
    // caller must be ready for that.
    EXPECT_THROW(parse({{"Content-Length", "12abc"}}), std::exception);
    EXPECT_THROW(parse({{"Content-Length", "-5"}}), std::exception);
}

// The split is at the last dot, and the suffix keeps that dot. A dot at the very start or end does
// not count, so .profile and name. have an empty suffix.
TEST(FileNaming, TakenNameSplit) {
    const struct {
        const char* name;
        const char* stem;
        const char* suffix;
    } cases[] = {
        {"setup.exe", "setup", ".exe"}, {"archive.tar.gz", "archive.tar", ".gz"}, {"README", "README", ""},
        {".profile", ".profile", ""},   {"name.", "name.", ""},
    };
    for (const auto& c : cases) {
        std::string stem, suffix;
        http_naming::split_stem_suffix(c.name, stem, suffix);
        EXPECT_EQ(stem, c.stem) << c.name;
        EXPECT_EQ(suffix, c.suffix) << c.name;
    }
}

TEST(MultiConnectionSplit, RangeTable) {
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // Ends are inclusive and the last range takes the remainder: 2097153 bytes give 1048576 and
    // 1048577. The extra parentheses keep the macro from splitting its arguments at the commas
    // inside the braces.
    EXPECT_EQ(HTTPDownloader::split_ranges(2097153), (Ranges{{0, 1048575}, {1048576, 2097152}}));
    // One byte short of three times 2 MiB, so there are still two ranges; the first row below adds
    // that byte and gets three.
    EXPECT_EQ(HTTPDownloader::split_ranges(6291455), (Ranges{{0, 3145726}, {3145727, 6291454}}));
    const struct {
        std::int64_t total;
        std::size_t count;
        std::int64_t last_len;
    } cases[] = {
        {6291456, 3, 2097152}, {8388608, 4, 2097152}, {10485760, 5, 2097152}, {10485761, 5, 2097153},
        {1073741824, 5, 214748368},
    };
    for (const auto& c : cases) {
        const auto r = HTTPDownloader::split_ranges(c.total);
        // Fatal, because the lines below use front and back, which need a range to exist.
        ASSERT_EQ(r.size(), c.count) << c.total;
        EXPECT_EQ(r.back().second - r.back().first + 1, c.last_len) << c.total;
        EXPECT_EQ(r.front().first, 0);
        EXPECT_EQ(r.back().second, c.total - 1);
        // Neighbouring ranges must meet without gap or overlap, or the joined file would differ
        // from the source.
        for (std::size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].first, r[i - 1].second + 1);
    }
    // 1073741824 / 5 is 214748364 with 4 left over, so the last range starts at 4 * 214748364 and
    // is 4 bytes longer than the others.
    EXPECT_EQ(HTTPDownloader::split_ranges(1073741824)[4].first, 858993456);
}

}  // namespace
}  // namespace sorvane
