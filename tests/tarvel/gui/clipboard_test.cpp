// The clipboard monitor: its rules as tables, and the monitor and prompt in
// the window (the offscreen platform's own clipboard).
#include <chrono>
#include <set>
#include <thread>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>

#include "tarvel/gui/clipboard/clipboard_prompt.h"
#include "tarvel/gui/clipboard/clipboard_rules.h"
#include "window_fixture.h"

namespace sorvane::test {
namespace {

// Works byte by byte, which is enough for the ASCII extensions. The cast to unsigned char is
// needed because std::toupper is undefined for negative values other than EOF.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Needs the same cast as upper, for the same reason.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

TEST(ClipboardRules, Classification) {
    const std::optional<std::string> magnet = std::string("磁力链接");
    const std::optional<std::string> url = std::string("HTTP链接");
    const std::optional<std::string> none;
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", magnet},
        {"magnet:anything at all", magnet},
        {"MAGNET:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", none},
        {"https://example.org/files/setup.exe", url},
        {"HTTPS://EXAMPLE.ORG/FILES/SETUP.EXE", url},
        {"http://example.org/a/b/archive.tar.gz", url},
        {"http://example.org/a.zip?token=1&b=2", url},
        {"http://example.org/a.zip#part", url},
        {"http://example.org/a.zip;jsessionid=77", url},
        {"http://example.org/dir;v=1/a.zip", url},
        {"http://example.org/a;v=1.zip", none},
        {"http://example.org/a%20b.zip", url},
        {"http://example.org/file%2Ezip", none},
        {"http://example.org/download?file=a.zip", none},
        {"http://example.org/page#a.zip", none},
        {"http://example.org/", none},
        {"http://example.org", none},
        {"http://a.zip", none},
        {"http://", none},
        {"http://example.org/a b.zip", none},
        {"http://example.org/a\tb.zip", none},
        {"http://example.org/a\xE2\x80\x89" "b.zip", none},
        {"http://example.org/a<b.zip", none},
        {"http://example.org/[a].zip", none},
        {"http://example.org/a\"b.zip", none},
        {"http://example.org/a{b}.zip", none},
        {"http://example.org/a|b.zip", none},
        {"http://example.org/a\\b.zip", none},
        {"http://example.org/a^b.zip", none},
        {"http://example.org/a`b.zip", none},
        {"ftp://example.org/a.zip", none},
        {" http://example.org/a.zip", none},
        {"see http://example.org/a.zip", none},
        {"http://example.org/tool.AppImage", url},
        {"http://example.org/tool.appimage", url},
        {"http://例子.测试/文件.zip", url},
        {"just some text", none},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(clipboard::classify(text), kind) << text;

    ASSERT_EQ(DOWNLOAD_EXTENSIONS.size(), 61u);
    // One more letter after a suffix is no download, except where the longer
    // name is a suffix of its own (".doc" and ".docx").
    const std::set<std::string> longer_with_x{".doc", ".xls", ".ppt"};
    for (std::string_view ext : DOWNLOAD_EXTENSIONS) {
        for (const std::string& e : {std::string(ext), lower(ext), upper(ext)}) {
            EXPECT_EQ(clipboard::classify("http://example.org/x/file" + e), url) << e;
            EXPECT_EQ(clipboard::classify("http://example.org/x/file" + e + "x"),
                      longer_with_x.count(lower(ext)) ? url : none)
                << e << "x";
            EXPECT_EQ(clipboard::classify("http://example.org/x/file" + e + "_"), none) << e << "_";
        }
    }
    EXPECT_EQ(clipboard::url_path("http://h:8080/a/b.zip;p?q#f"), "/a/b.zip");
    EXPECT_EQ(clipboard::url_path("http://h?x=/a.zip"), "");
}

TEST(ClipboardRules, PromptTextsAreCutByCharacters) {
    const std::string fifty(50, 'a');
    EXPECT_EQ(clipboard::shown_link(fifty), fifty);
    EXPECT_EQ(clipboard::shown_link(fifty + "b"), fifty + "...");
    std::string han;
    for (int i = 0; i < 51; ++i) han += "链";
    std::string han50;
    for (int i = 0; i < 50; ++i) han50 += "链";
    EXPECT_EQ(clipboard::shown_link(han), han50 + "...");

    // The user information never shows; the cut counts the redacted text.
    const std::vector<std::pair<std::string, std::string>> redacted{
        {"https://user:s3cret@example.org/a.zip", "https://***@example.org/a.zip"},
        {"http://only-user@example.org/a.zip", "http://***@example.org/a.zip"},
        {"https://example.org/a@b.zip", "https://example.org/a@b.zip"},
        {"https://u:p@example.org/" + std::string(40, 'x') + ".zip",
         "https://***@example.org/" + std::string(26, 'x') + "..."},
        {"magnet:?xt=urn:btih:ab&tr=https://u:pass@t.example/announce",
         "magnet:?xt=urn:btih:ab&tr=https://***@t.example/an..."},
    };
    for (const auto& [link, shown] : redacted) EXPECT_EQ(clipboard::shown_link(link), shown) << link;

    const std::string folder25 = "/home/user/downloads/abcd";  // 25 characters
    ASSERT_EQ(folder25.size(), 25u);
    EXPECT_EQ(clipboard::shown_folder(folder25), "保存路径：" + folder25);
    const std::string folder26 = folder25 + "e";
    EXPECT_EQ(clipboard::shown_folder(folder26), "保存路径：..." + folder26.substr(4));
    EXPECT_EQ(clipboard::shown_folder("/数据/下载/一二三四五六七八九十一二三四五六七八九十"),
              "保存路径：...载/一二三四五六七八九十一二三四五六七八九十");
}

class ClipboardTest : public WindowTest {
protected:
    // Taken by the reader and by the tests' checks, so the reader may run on a thread other than
    // the test's.
    std::mutex reads_mutex;
    std::vector<std::chrono::steady_clock::time_point> reads;
    std::atomic<int> slow_reads{0};  // the next reads take 300 ms

    // The clipboard belongs to the whole process: without this, a link left by an earlier test
    // would be offered in the next one.
    void SetUp() override { copy(""); }

    AppServices services() {
        AppServices s = fake_services();
        // The time is taken before any delay, so reads holds the starts of the reads. Empty text
        // is reported as no value.
        s.read_clipboard = [this]() -> std::optional<std::string> {
            {
                std::lock_guard<std::mutex> l(reads_mutex);
                reads.push_back(std::chrono::steady_clock::now());
            }
            if (slow_reads > 0) {
                --slow_reads;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            const QString text = QGuiApplication::clipboard()->text();
            if (text.isEmpty()) return std::nullopt;
            return text.toStdString();
        };
        return s;
    }

    void open_monitor(int interval_ms = 50) {
        open_ready(services());
        window->clipboard().state()._clipboard_check_interval = interval_ms;
    }

    // Static, and free of any window, so SetUp and tests can fill the clipboard before the monitor
    // starts.
    static void copy(const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); }

    std::size_t read_count() {
        std::lock_guard<std::mutex> l(reads_mutex);
        return reads.size();
    }

    // The prompt once it shows `url`, or null.
    ClipboardPrompt* prompt_for(const std::string& url, int ms = 10000) {
        wait_until([&] { return window->clipboard().prompt() && window->clipboard().prompt()->url == url; }, std::chrono::milliseconds(ms));
        auto* p = window->clipboard().prompt();
        return p && p->url == url ? p : nullptr;
    }

    // Waits a few ticks and tells whether a prompt appeared meanwhile.
    bool prompt_within(int ms) {
        return wait_until([&] { return window->clipboard().prompt() != nullptr; }, std::chrono::milliseconds(ms));
    }

    void answer_no() {
        ASSERT_NE(window->clipboard().prompt(), nullptr);
        QTest::mouseClick(window->clipboard().prompt()->no_btn, Qt::LeftButton);
        EXPECT_FALSE(window->clipboard().state()._prompt_open);
        EXPECT_EQ(window->clipboard().prompt(), nullptr);
    }
};

TEST_F(ClipboardTest, EachNewTextIsOfferedOnceAndPromptsDoNotStack) {
    open_monitor();
    const std::string a = "http://example.org/a.zip";
    const std::string c = "magnet:?xt=urn:btih:cccccccccccccccccccccccccccccccccccccccc";

    // The same link twice: one prompt.
    copy(a);
    ASSERT_NE(prompt_for(a), nullptr);
    answer_no();
    copy(a);
    EXPECT_FALSE(prompt_within(600));

    // An empty clipboard does not reset the record.
    copy("");
    QTest::qWait(300);
    copy(a);
    EXPECT_FALSE(prompt_within(600));

    // A, another text, A: offered again.
    copy("nothing to offer");
    ASSERT_TRUE(wait_until([&] { return window->shared()->last_clipboard_content() == "nothing to offer"; }));
    copy(a);
    ASSERT_NE(prompt_for(a), nullptr);

    // A link copied while the prompt is open is dropped, also afterwards.
    copy(c);
    ASSERT_TRUE(wait_until([&] { return window->shared()->last_clipboard_content() == c; }));
    QTest::qWait(300);
    EXPECT_EQ(window->clipboard().prompt()->url, a);
    answer_no();
    EXPECT_FALSE(prompt_within(600));
}

TEST_F(ClipboardTest, TheBoxStopsTheReadsButNotTheChain) {
    open_monitor(200);
    ASSERT_TRUE(wait_until([&] { return read_count() >= 3; }));
    QTest::mouseClick(window->widgets().clipboard_btn, Qt::LeftButton);
    ASSERT_FALSE(window->clipboard().state()._clipboard_monitor_enabled);
    QTest::qWait(400);  // a check already running may still read once
    const std::size_t stopped = read_count();
    QTest::qWait(1000);
    EXPECT_EQ(read_count(), stopped);

    QTest::mouseClick(window->widgets().clipboard_btn, Qt::LeftButton);
    ASSERT_TRUE(window->clipboard().state()._clipboard_monitor_enabled);
    ASSERT_TRUE(wait_until([&] { return read_count() >= stopped + 5; }));
    // One chain: reads never come closer than the interval allows.
    std::lock_guard<std::mutex> l(reads_mutex);
    for (std::size_t i = 1; i < reads.size(); ++i)
        EXPECT_GE(reads[i] - reads[i - 1], std::chrono::milliseconds(150)) << "read " << i;
}

TEST_F(ClipboardTest, ASlowReadOffersNothingAndTheNextTickComes) {
    const std::string a = "http://example.org/slow.iso";
    copy(a);
    // Set before the window opens, as is the clipboard, so that the very first read is the slow
    // one.
    slow_reads = 1;
    open_monitor();
    ASSERT_TRUE(wait_until([&] { return read_count() >= 1; }));
    // The first answer came too late: nothing was recorded from it.
    ASSERT_NE(prompt_for(a), nullptr);
    // The prompt has to come from a later read. Had the late answer been recorded, the same text
    // would no longer be new and no prompt would appear.
    EXPECT_GE(read_count(), 2u);
    EXPECT_EQ(slow_reads.load(), 0);
}

TEST_F(ClipboardTest, PromptShowsPlainCutTextsAndYesStartsInTheChosenFolder) {
    open_monitor();
    window->widgets().root->setWindowState(Qt::WindowMinimized);
    const std::string url = "http://example.org/" + std::string(40, 'x') + "/<b>bold</b>.zip";
    // Angle brackets are no URL: a magnet link may carry them.
    const std::string magnet = "magnet:?xt=urn:btih:dddddddddddddddddddddddddddddddddddddddd&dn=<b>粗体</b>&x=" +
                               std::string(30, 'y');
    copy(url);
    EXPECT_FALSE(prompt_within(500));
    copy(magnet);
    ClipboardPrompt* p = prompt_for(magnet);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(window->widgets().root->isMinimized());
    EXPECT_EQ(p->windowTitle().toStdString(), "检测到下载链接");
    EXPECT_EQ(p->size(), QSize(380, 200));
    EXPECT_FALSE(p->isModal());
    EXPECT_TRUE(p->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(p->type_label->text().toStdString(), "检测到磁力链接：");
    EXPECT_EQ(p->link_label->text().toStdString(), magnet.substr(0, 50) + "...");
    EXPECT_EQ(p->path_label->text().toStdString(), "保存路径：" + window->shared()->download_dir());
    for (QLabel* label : p->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    EXPECT_EQ(window->shared()->last_clipboard_content(), magnet);

    // Folder choice: a cancel keeps the folder; a choice is shown cut.
    const std::string start = window->shared()->download_dir();
    chosen_folder = "";
    QTest::mouseClick(p->choose_label, Qt::LeftButton);
    EXPECT_EQ(p->path_label->text().toStdString(), "保存路径：" + start);
    const std::string folder = (dir / "chosen-for-this-one-download").string();
    chosen_folder = folder;
    QTest::mouseClick(p->choose_label, Qt::LeftButton);
    EXPECT_EQ(p->path_label->text().toStdString(), clipboard::shown_folder(folder));
    EXPECT_EQ(chooser_starts, (std::vector<std::string>{start, start}));
    // Titled and owned by the prompt.
    EXPECT_EQ(chooser_owners, (std::vector<std::pair<std::string, bool>>(2, {"选择保存路径", true})));
    EXPECT_TRUE(p->windowFlags() & Qt::WindowStaysOnTopHint);

    QTest::mouseClick(p->yes_btn, Qt::LeftButton);
    EXPECT_FALSE(window->clipboard().state()._prompt_open);
    EXPECT_EQ(window->widgets().magnet_entry->toPlainText().toStdString(), magnet);
    ASSERT_TRUE(wait_until([&] { return bt->link() == magnet; }));
    EXPECT_EQ(bt->dir(), std::optional<std::string>(folder));
    EXPECT_EQ(window->shared()->download_dir(), start);
}

TEST_F(ClipboardTest, BlanksAroundTheTextAreStrippedBeforeItIsClassified) {
    open_monitor();
    const std::string url = "https://example.org/blank.zip";
    copy(" \t" + url + "\n  ");
    ClipboardPrompt* p = prompt_for(url);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(window->shared()->last_clipboard_content(), url);
}

TEST_F(ClipboardTest, ThePromptHidesAPasswordAndTheDownloadGetsTheLinkAsCopied) {
    open_monitor();
    const std::string url = "https://alice:hunter2@example.org/private/report.pdf";
    copy(url);
    ClipboardPrompt* p = prompt_for(url);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->link_label->text().toStdString(), "https://***@example.org/private/report.pdf");
    for (QLabel* label : p->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("hunter2"))) << label->text().toStdString();
    QTest::mouseClick(p->yes_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return http->link() == url; }));
}

TEST_F(ClipboardTest, TheCloseButtonAnswersNo) {
    open_monitor();
    const std::string url = "https://example.org/tool.AppImage";
    copy(url);
    ClipboardPrompt* p = prompt_for(url);
    ASSERT_NE(p, nullptr);
    p->close();
    EXPECT_FALSE(window->clipboard().state()._prompt_open);
    EXPECT_EQ(window->clipboard().prompt(), nullptr);
    EXPECT_TRUE(window->widgets().magnet_entry->toPlainText().isEmpty());
    EXPECT_FALSE(prompt_within(500));
}

}  // namespace
}  // namespace sorvane::test
