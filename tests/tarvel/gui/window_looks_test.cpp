// How the window looks and takes text: card heights in a tall window, column
// widths for the longest texts, the input box, the toolkit's Chinese
// buttons, and links with Unicode blanks around them.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "window_fixture.h"

namespace sorvane::test {
namespace {

// Checks the window's geometry, column widths, palette and text input by driving the real widgets
// and reading back what they measure. The tests open the window on fake engines through the base
// fixture, except the one for standard buttons, which needs no window. Two helpers find a frame by
// its object name and resize the root, and a size may only be compared after the event loop has
// run, because layouts settle through posted events.
class WindowLooksTest : public WindowTest {
protected:
    QFrame* frame(const char* name) const { return window->widgets().root->findChild<QFrame*>(QString::fromLatin1(name)); }
    void resize_to(int w, int h) {
        window->widgets().root->resize(w, h);
        QTest::qWait(50);
        QCoreApplication::processEvents();
    }
};

TEST_F(WindowLooksTest, ATallerWindowKeepsBothCardHeightsAndLeavesTheSpareBelow) {
    open_ready(fake_services());
    resize_to(880, 560);
    // Measured at 880x560, so that the taller window can be held to the same number.
    const int input_small = frame("input_section")->height();
    resize_to(1200, 780);
    EXPECT_EQ(frame("input_section")->height(), input_small);
    EXPECT_EQ(frame("list_section")->height(), 380);
    QFrame* content = frame("content");
    // geometry() is relative to the card's parent, so this value can be compared with the height
    // of `content` only while the card lies directly in it.
    const int list_bottom = frame("list_section")->geometry().bottom();
    EXPECT_GT(content->height() - list_bottom, 100) << "the spare height lies below the list card";
}

TEST_F(WindowLooksTest, TheLongestFormattedTextsFitTheirColumns) {
    open_ready(fake_services());
    const QFontMetrics fm(window->widgets().download_tree->font());
    // Each pair is a column index and the texts that must fit into it; column 0 is not measured.
    const std::vector<std::pair<int, std::vector<const char*>>> longest = {
        {1, {"获取元数据", "加载失败"}},
        {2, {"P2P连接数", "999个"}},
        {3, {"100.0%"}},
        {4, {"1023.99 MB", "1021.86 GB"}},
        {5, {"1021.86 KB/s", "1023.99 MB/s"}},
    };
    for (const auto& [column, texts] : longest) {
        // The live section width is compared with text measured in the tree's own font: a text 72
        // pixels wide needs a section of at least 80.
        const int width = window->widgets().download_tree->header()->sectionSize(column);
        for (const char* t : texts) {
            // The view leaves a few pixels of margin on each side of a cell.
            EXPECT_LE(fm.horizontalAdvance(QString::fromUtf8(t)) + 8, width) << t << " in column " << column;
        }
    }
}

TEST_F(WindowLooksTest, TheInputBoxHoldsThreeLinesWithoutAScrollBarAndItsLooks) {
    open_ready(fake_services());
    QPlainTextEdit* box = window->widgets().magnet_entry;
    // A link that wraps to exactly three lines.
    std::string link = "magnet:?xt=urn:btih:";
    // Each round tries one more character and keeps it only if the document stays within three
    // lines, so `link` ends as the longest that fits. The layout of a QPlainTextEdit reports its
    // document height in lines, not pixels, hence the plain 3.
    while (true) {
        box->setPlainText(QString::fromStdString(link + "a"));
        QCoreApplication::processEvents();
        if (box->document()->documentLayout()->documentSize().height() > 3) break;
        link += "a";
    }
    // The last trial left a text of more than three lines in the box, so the accepted link is put
    // back before anything is measured.
    box->setPlainText(QString::fromStdString(link));
    QCoreApplication::processEvents();
    ASSERT_EQ(box->document()->firstBlock().layout()->lineCount(), 3);
    EXPECT_EQ(box->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(box->verticalScrollBar()->isVisible());

    // The caret in `primary`.
    window->widgets().root->activateWindow();
    box->setFocus();
    QTest::qWait(50);
    // A box without focus draws no caret, so the pixel check is skipped when the platform did not
    // grant the focus.
    if (box->hasFocus()) {
        box->moveCursor(QTextCursor::Start);
        QTest::qWait(20);
        const QRect caret = box->cursorRect();
        const QImage image = box->viewport()->grab().toImage();
        bool found = false;
        // One matching pixel is enough, and the columns beside the caret are scanned too. The
        // caret is in widget coordinates and the image in device pixels, which agree at a pixel
        // ratio of 1.
        for (int y = caret.top(); y <= caret.bottom() && !found; ++y)
            for (int x = caret.left() - 1; x <= caret.left() + 1; ++x)
                if (image.pixelColor(x, y) == QColor("#5a5ae0")) found = true;
        EXPECT_TRUE(found) << "no caret pixel in the primary colour";
    }

    // Action buttons keep the arrow; the checkbox indicator sits on `surface`.
    for (QPushButton* b : {window->widgets().pause_btn, window->widgets().resume_btn, window->widgets().delete_btn, window->widgets().delete_all_btn})
        EXPECT_FALSE(b->testAttribute(Qt::WA_SetCursor)) << b->text().toStdString();
    EXPECT_EQ(window->widgets().clipboard_btn->palette().color(QPalette::Base), QColor("#f5f6f8"));
}

TEST_F(WindowLooksTest, StandardButtonsReadInChinese) {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text().toStdString(), "确定");
    // rfind(x, 0) == 0 is a prefix test, so a mnemonic such as "(&Y)" may follow the word.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().toStdString().rfind("是", 0), 0u);
    EXPECT_EQ(box.button(QMessageBox::No)->text().toStdString().rfind("否", 0), 0u);
}

TEST_F(WindowLooksTest, UnicodeBlanksAroundALinkAreStripped) {
    open_ready(fake_services());
    const std::string magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
    // Seven single blanks outside ASCII, given as UTF-8 bytes, then a run of four ASCII ones.
    const std::vector<std::string> blanks = {"\xE2\x80\x89", "\xE2\x80\xAF", "\xE2\x80\x8A", "\xE2\x81\x9F",
                                             "\xC2\x85",     "\xE1\x9A\x80", "\xE3\x80\x80", " \t\r\n"};
    for (const auto& blank : blanks) {
        // Without this the wait below would pass at once on the link of the round before.
        bt->forget_link();
        clock += 60;
        press_start(blank + magnet + blank);
        ASSERT_TRUE(wait_until([&] { return bt->link() == magnet; })) << "blank of " << blank.size() << " bytes";
    }
    EXPECT_TRUE(boxes.empty()) << last_box_text();
}

}  // namespace
}  // namespace sorvane::test
