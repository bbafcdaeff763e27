// The input area on the live widgets, offscreen: the Enter rules with compositions, auto-repeat,
// modifiers and the keypad, the 5000-unit limit and its counter, the handle's bounds, the paste
// keys, the reply preview and the call menu's presence.
#include "chat/views/chat_input_area.h"

#include "chat/chat_text_input.h"
#include "chat/views/chat_input_edit.h"
#include "message_views/mention_picker.h"
#include "support/print_qt.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu::test {
namespace {

class ChatInputAreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ChatInputBarActions actions;
        actions.onSend = [this] { sends << input.text(); };
        actions.onPaste = [this] { ++pastes; };
        actions.onCancelReply = [this] { ++cancels; };
        actions.onMentionSelected = [this](const QString& userId, const QString&) { mentioned << userId; };
        area = std::make_unique<ChatInputArea>(input, actions);
        area->resize(600, 300);
        area->show();
        edit = area->edit();
        edit->setFocus();
        QApplication::processEvents();
    }
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool autoRepeat = false) {
        const QString text = key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r") : QString();
        QKeyEvent down(QEvent::KeyPress, key, mods, text, autoRepeat);
        QApplication::sendEvent(edit, &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods, text, autoRepeat);
        QApplication::sendEvent(edit, &up);
    }
    void type(const QString& text) { QTest::keyClicks(edit, text); }
    template <typename T>
    T* find(const QString& name) {
        for (T* w : area->findChildren<T*>())
            if (w->accessibleName() == name) return w;
        return nullptr;
    }

    ChatTextInput input;
    std::unique_ptr<ChatInputArea> area;
    ChatInputEdit* edit = nullptr;
    QStringList sends;
    int pastes = 0;
    int cancels = 0;
    QStringList mentioned;
};

// A composition takes Return for itself: nothing is sent or inserted, the preedit stays; after the
// commit Return sends the committed text.
TEST_F(ChatInputAreaTest, CompositionNeverSends) {
    type("a");
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QApplication::sendEvent(edit, &preedit);
    press(Qt::Key_Return);
    EXPECT_TRUE(sends.isEmpty());
    EXPECT_TRUE(edit->isComposing());
    EXPECT_EQ(input.text(), "a");
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(edit, &commit);
    EXPECT_EQ(input.text(), "a你");
    press(Qt::Key_Return);
    EXPECT_EQ(sends, QStringList{"a你"});
}

// Which Return presses send and which break the line.
TEST_F(ChatInputAreaTest, EnterKeys) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        bool sends;
        const char* textAfter;  // of "a" + key + "b"
    };
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, true, "ab"},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, true, "ab"},
        {"Alt+Return", Qt::Key_Return, Qt::AltModifier, true, "ab"},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, false, "a\nb"},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, false, "a\nb"},
    };
    for (const Case& c : cases) {
        input.clear();
        sends.clear();
        type("a");
        press(c.key, c.mods);
        type("b");
        EXPECT_EQ(sends.size(), c.sends ? 1 : 0) << c.name;
        EXPECT_EQ(input.text(), QString::fromUtf8(c.textAfter)) << c.name;
    }
}

// Holding Return sends once; its auto-repeats reach the field.
TEST_F(ChatInputAreaTest, AutoRepeatSendsOnce) {
    type("hi");
    press(Qt::Key_Return);
    press(Qt::Key_Return, Qt::NoModifier, true);
    press(Qt::Key_Return, Qt::NoModifier, true);
    EXPECT_EQ(sends, QStringList{"hi"});
}

// Blank text and text over 5000 units are not sent; exactly 5000 are. The counter reads the count
// and turns red past the limit.
TEST_F(ChatInputAreaTest, LengthLimitAndCounter) {
    input.setText(QStringLiteral(" \n "));
    press(Qt::Key_Return);
    EXPECT_TRUE(sends.isEmpty());
    EXPECT_EQ(area->counterText(), "");
    input.setText(QString(5001, QLatin1Char('x')));
    press(Qt::Key_Return);
    EXPECT_TRUE(sends.isEmpty());
    EXPECT_EQ(input.text().size(), 5001);
    EXPECT_EQ(area->counterText(), "5001/5000");
    EXPECT_TRUE(area->counterOver());
    ASSERT_NE(find<QLabel>("5001/5000"), nullptr);
    input.setText(QString(5000, QLatin1Char('x')));
    EXPECT_FALSE(area->counterOver());
    press(Qt::Key_Return);
    EXPECT_EQ(sends.size(), 1);
}

// Dragging the handle up by 500 px stops at 400, down by 100 px from 120 at 80.
TEST_F(ChatInputAreaTest, HandleBounds) {
    QWidget* handle = find<QWidget>("调整输入框高度");
    ASSERT_NE(handle, nullptr);
    auto drag = [handle](int dy) {
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, dy)), handle->mapToGlobal(QPointF(start + QPoint(0, dy))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(0, dy));
    };
    const double before = area->inputHeight();
    drag(-500);
    EXPECT_EQ(area->inputHeight(), 400);
    drag(500);
    EXPECT_EQ(area->inputHeight(), 80);
    EXPECT_EQ(before, 120);
    EXPECT_EQ(area->edit()->parentWidget()->height(), 80);
}

// Ctrl+V and Meta+V go to the page's paste, not the field's own; Ctrl+Shift+V does not.
TEST_F(ChatInputAreaTest, PasteKeys) {
    QApplication::clipboard()->setText(QStringLiteral("clip"));
    press(Qt::Key_V, Qt::ControlModifier);
    press(Qt::Key_V, Qt::MetaModifier);
    press(Qt::Key_V, Qt::ControlModifier, true);
    EXPECT_EQ(pastes, 3);
    EXPECT_EQ(input.text(), "");
    press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pastes, 3);
}

// The reply preview names the sender and the label, its close icon cancels; the call menu is
// offered only in one-to-one chats.
// The field's selection reaches the input model however it was made, so what a paste or a
// mention inserts replaces it: select-all with the cursor already at the end moves only the anchor.
TEST_F(ChatInputAreaTest, SelectionReachesTheModel) {
    type(QStringLiteral("hello world"));
    ASSERT_EQ(input.selectionStart(), 11);
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(input.selectionStart(), 0);
    EXPECT_EQ(input.selectionEnd(), 11);
    press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(input.selectionStart(), 0);
    EXPECT_EQ(input.selectionEnd(), 10);
}

TEST_F(ChatInputAreaTest, ReplyPreviewAndCallMenu) {
    ChatInputBarValues values;
    values.replyTarget = QVariantMap{{"senderId", "2"}, {"contentType", 1}};
    values.conversation = {{"type", 0}, {"name", "Bob"}};
    area->setValues(values);
    QWidget* preview = find<QWidget>("引用预览");
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    QStringList shown;
    for (QWidget* w : preview->findChildren<QWidget*>())
        if (!w->accessibleName().isEmpty()) shown << w->accessibleName();
    EXPECT_TRUE(shown.contains("Bob")) << shown.join('|').toStdString();
    EXPECT_TRUE(shown.contains("[图片]")) << shown.join('|').toStdString();
    QToolButton* close = find<QToolButton>("取消引用");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(find<QToolButton>("通话")->isVisibleTo(area.get()));
    values.isGroup = true;
    values.replyTarget.reset();
    area->setValues(values);
    EXPECT_FALSE(find<QToolButton>("通话")->isVisibleTo(area.get()));
    EXPECT_FALSE(preview->isVisible());
}

// The members offered after "@" leave out the signed-in user, also when the user comes to the
// area after the picker was first made, and follow a change of who that user is.
TEST_F(ChatInputAreaTest, MentionPickerNeverOffersTheUser) {
    ChatInputBarValues values;
    values.isGroup = true;
    values.mentionActive = true;
    values.members = {{"1", {{"userId", "1"}, {"displayName", "Alice"}}}, {"2", {{"userId", "2"}, {"displayName", "Bob"}}}};
    const auto offered = [this] {
        QStringList ids;
        for (MentionPicker* picker : area->findChildren<MentionPicker*>())
            if (picker->isVisible())
                for (MentionRow* row : picker->rows()) ids << row->candidate().userId;
        return ids;
    };
    values.myUserId = "2";
    area->setValues(values);
    EXPECT_EQ(offered(), QStringList{"1"});
    values.myUserId = "1";
    area->setValues(values);
    EXPECT_EQ(offered(), QStringList{"2"});
}

// A member picked with the mouse or from the keyboard leaves the focus in the input, where the
// typing goes on; a click did move it to the list's scroll area, and on past the list as it closed.
TEST_F(ChatInputAreaTest, PickingAMentionKeepsTheInputFocused) {
    QApplication::setActiveWindow(area.get());
    ChatInputBarValues values;
    values.isGroup = true;
    values.mentionActive = true;
    values.myUserId = "2";
    values.members = {{"1", {{"userId", "1"}, {"displayName", "Alice"}}}, {"3", {{"userId", "3"}, {"displayName", "Carol"}}}};
    area->setValues(values);
    const auto rowOf = [this](const QString& userId) -> MentionRow* {
        for (MentionPicker* picker : area->findChildren<MentionPicker*>())
            if (picker->isVisible())
                for (MentionRow* row : picker->rows())
                    if (row->candidate().userId == userId) return row;
        return nullptr;
    };
    edit->setFocus();
    ASSERT_NE(rowOf("1"), nullptr);
    QTest::mouseClick(rowOf("1"), Qt::LeftButton);
    EXPECT_EQ(mentioned, QStringList{"1"});
    EXPECT_EQ(QApplication::focusWidget(), edit);

    MentionRow* carol = rowOf("3");
    ASSERT_NE(carol, nullptr);
    carol->setFocus(Qt::TabFocusReason);
    QTest::keyClick(carol, Qt::Key_Space);
    EXPECT_EQ(mentioned, (QStringList{"1", "3"}));
    EXPECT_EQ(QApplication::focusWidget(), edit);
}

// The rows are made when "@" is typed, after everything else in the window; Tab from the input
// still reaches them first, in order, and Return on one picks it. They came last in the Tab
// chain, so the keyboard could not reach them from the input.
TEST(ChatInputAreaTabTest, TabFromTheInputReachesTheMentionRows) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    ChatTextInput input;
    QStringList mentioned;
    ChatInputBarActions actions;
    actions.onMentionSelected = [&mentioned](const QString& userId, const QString&) { mentioned << userId; };
    auto* area = new ChatInputArea(input, actions, &window);
    column->addWidget(area);
    auto* after = new QPushButton(QStringLiteral("after"), &window);
    column->addWidget(after);
    window.resize(600, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    area->edit()->setFocus();
    QApplication::processEvents();

    ChatInputBarValues values;
    values.isGroup = true;
    values.mentionActive = true;
    values.myUserId = "2";
    values.members = {{"1", {{"userId", "1"}, {"displayName", "Alice"}}}, {"3", {{"userId", "3"}, {"displayName", "Carol"}}}};
    area->setValues(values);
    QApplication::processEvents();
    const auto focusedRow = [] { return qobject_cast<MentionRow*>(QApplication::focusWidget()); };

    QTest::keyClick(area->edit(), Qt::Key_Tab);
    ASSERT_NE(focusedRow(), nullptr);
    EXPECT_EQ(focusedRow()->candidate().userId, "1");
    QTest::keyClick(focusedRow(), Qt::Key_Tab);
    ASSERT_NE(focusedRow(), nullptr);
    EXPECT_EQ(focusedRow()->candidate().userId, "3");
    QTest::keyClick(focusedRow(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);

    after->setFocus(Qt::OtherFocusReason);
    area->edit()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(area->edit(), Qt::Key_Tab);
    ASSERT_NE(focusedRow(), nullptr);
    QTest::keyClick(focusedRow(), Qt::Key_Return);
    EXPECT_EQ(mentioned, QStringList{"1"});
    EXPECT_EQ(QApplication::focusWidget(), area->edit());
}

// The emoji panel is made when it opens, after everything else in the window; its cells follow
// the input in the Tab chain all the same, and the chain goes on after them as before.
TEST(ChatInputAreaTabTest, TabFromTheInputReachesTheOpenPanel) {
    ChatInputArea::setStickerPanelFactory([](const ChatInputBarActions&, QWidget* parent) -> QWidget* {
        // The cells inside a box of their own, which takes no focus, as the real panel's are.
        auto* panel = new QWidget(parent);
        auto* box = new QWidget(panel);
        (new QHBoxLayout(panel))->addWidget(box);
        auto* row = new QHBoxLayout(box);
        for (const char* name : {"😀", "😂"}) {
            auto* cell = new QToolButton(box);
            cell->setText(QString::fromUtf8(name));
            cell->setAccessibleName(QString::fromUtf8(name));
            row->addWidget(cell);
        }
        return panel;
    });
    {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        ChatTextInput input;
        auto* area = new ChatInputArea(input, {}, &window);
        column->addWidget(area);
        auto* after = new QPushButton(QStringLiteral("after"), &window);
        column->addWidget(after);
        window.resize(600, 500);
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
        area->edit()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(area->edit(), Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        ASSERT_NE(next, area->edit());

        ChatInputBarValues values;
        values.stickerPanelOpen = true;
        area->setValues(values);
        QApplication::processEvents();
        area->edit()->setFocus(Qt::OtherFocusReason);
        QList<QWidget*> visited;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
        ASSERT_EQ(visited.size(), 3);
        EXPECT_EQ(visited.at(0)->accessibleName(), "😀");
        EXPECT_EQ(visited.at(1)->accessibleName(), "😂");
        EXPECT_EQ(visited.at(2), next) << visited.at(2)->metaObject()->className();
    }
    ChatInputArea::setStickerPanelFactory({});
}

}  // namespace
}  // namespace vontu::test
