// The pinned-messages bar offscreen: one pin against several, the open list, its jump and its
// unpin that keeps the list open.
#include "chat/views/pinned_messages_bar.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

QVariantMap pin(const char* id, const char* text, int type = 0) {
    return {{"messageId", id}, {"content", text}, {"contentType", type}, {"senderName", "Bob"}, {"seqId", 3}};
}

struct BarHost {
    BarHost() {
        auto* layout = new QVBoxLayout(&window);
        bar = new PinnedMessagesBar(&window);
        layout->addWidget(bar);
        layout->addStretch(1);
        window.resize(600, 500);
        window.show();
        bar->onTap = [this](const QVariantMap& e) { taps << e.value("messageId").toString(); };
        bar->onUnpin = [this](const QString& id) { unpins << id; };
    }
    QWidget window;
    PinnedMessagesBar* bar;
    QStringList taps, unpins;
};

// One pin: its title and preview, a tap jumps, the unpin button only for those who may unpin.
TEST(PinnedMessagesBar, OnePin) {
    BarHost h;
    h.bar->setPinned({pin("m1", "今天开会", 0)}, true);
    EXPECT_TRUE(h.bar->isVisible());
    EXPECT_EQ(h.bar->title(), QStringLiteral("置顶消息"));
    EXPECT_EQ(h.bar->preview(), QStringLiteral("今天开会"));
    EXPECT_TRUE(h.bar->unpinButton()->isVisible());
    h.bar->entryButton()->click();
    EXPECT_EQ(h.taps, QStringList{"m1"});
    EXPECT_FALSE(h.bar->isExpanded());
    h.bar->unpinButton()->click();
    EXPECT_EQ(h.unpins, QStringList{"m1"});
    h.bar->setPinned({pin("m1", "x", 15)}, false);
    EXPECT_FALSE(h.bar->unpinButton()->isVisible());
    EXPECT_EQ(h.bar->preview(), QStringLiteral("[聊天记录]"));
}

// Two pins: the count, no unpin button, a tap opens the list; an unpin there keeps it open (also
// when the pins change), a tap on an entry jumps and closes it.
TEST(PinnedMessagesBar, SeveralPinsAndTheOpenList) {
    BarHost h;
    h.bar->setPinned({pin("m1", "first"), pin("m2", "second")}, true);
    EXPECT_EQ(h.bar->title(), QStringLiteral("2条置顶消息"));
    EXPECT_EQ(h.bar->preview(), QStringLiteral("first"));
    EXPECT_FALSE(h.bar->unpinButton()->isVisible());
    h.bar->entryButton()->click();
    EXPECT_TRUE(h.taps.isEmpty());
    ASSERT_TRUE(h.bar->isExpanded());
    EXPECT_EQ(h.bar->title(), QStringLiteral("2条置顶消息"));
    ASSERT_EQ(h.bar->entryUnpinButtons().size(), 2);
    h.bar->entryUnpinButtons().at(1)->click();
    EXPECT_EQ(h.unpins, QStringList{"m2"});
    EXPECT_TRUE(h.bar->isExpanded());
    h.bar->setPinned({pin("m1", "first")}, true);
    EXPECT_TRUE(h.bar->isExpanded());
    EXPECT_EQ(h.bar->title(), QStringLiteral("1条置顶消息"));
    ASSERT_EQ(h.bar->entryRows().size(), 1);
    h.bar->entryRows().first()->click();
    EXPECT_EQ(h.taps, QStringList{"m1"});
    EXPECT_FALSE(h.bar->isExpanded());
    // Where the user may not unpin the open list has no unpin buttons; the header closes it.
    h.bar->setPinned({pin("m1", "a"), pin("m2", "b")}, false);
    h.bar->setExpanded(true);
    EXPECT_TRUE(h.bar->entryUnpinButtons().isEmpty());
    h.bar->headerButton()->click();
    EXPECT_FALSE(h.bar->isExpanded());
}

// The open list's previews are cut to the bar's width, again when it changes: opened narrow and
// then widened, a row shows its whole text.
TEST(PinnedMessagesBar, OpenListFollowsTheWidth) {
    BarHost h;
    const QString text = QStringLiteral("今天下午三点在三楼会议室开会");
    h.bar->setPinned({pin("m1", "今天下午三点在三楼会议室开会"), pin("m2", "second")}, true);
    h.window.resize(160, 500);
    QApplication::processEvents();
    h.bar->setExpanded(true);
    QApplication::processEvents();
    auto shownPreview = [&] {
        for (QLabel* label : h.bar->entryRows().first()->findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("今天"))) return label->text();
        return QString();
    };
    EXPECT_NE(shownPreview(), text);
    EXPECT_TRUE(shownPreview().endsWith(QStringLiteral("…"))) << shownPreview().toStdString();
    h.window.resize(700, 500);
    QApplication::processEvents();
    EXPECT_EQ(shownPreview(), text);
}

// A long list takes at most 40 % of the message area and scrolls.
TEST(PinnedMessagesBar, OpenListIsBounded) {
    BarHost h;
    QList<QVariantMap> many;
    for (int i = 0; i < 30; ++i) many << pin(QByteArray::number(i).constData(), "entry");
    h.bar->setPinned(many, true);
    h.bar->setExpanded(true);
    QApplication::processEvents();
    EXPECT_LE(h.bar->height(), int(h.window.height() * 0.4) + 2);
    EXPECT_EQ(h.bar->entryRows().size(), 30);
}

}  // namespace
}  // namespace vontu
