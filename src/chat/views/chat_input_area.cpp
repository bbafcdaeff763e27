/*
 * Builds the composing column and redraws it from two sources: setValues, which brings a whole set
 * of values, and the changed signal of the ChatTextInput, which drives the length counter. Buttons
 * and picks only report through the callbacks given at construction, each tested before it is
 * called. A tap on the sticker button therefore opens the panel only once setValues comes back
 * with the flag set. Mention pickers and sticker panels are made later than the rest, so their
 * place in the Tab order is set by hand.
 */
#include "chat/views/chat_input_area.h"

#include "chat/chat_input_rules.h"
#include "chat/chat_rules.h"
#include "chat/chat_text_input.h"
#include "chat/views/chat_input_edit.h"
#include "chat/views/chat_page_parts.h"
#include "message_views/mention_picker.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_text_styles.h"
#include "shell/elided_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vontu {

namespace {

constexpr int kHandleHeight = 6;
constexpr int kCallMenuItemHeight = 48;
constexpr int kCallMenuRise = 100;

ChatInputArea::StickerPanelFactory& stickerPanelFactory() {
    static ChatInputArea::StickerPanelFactory f;
    return f;
}

// The strip the user drags to make the text area taller or lower.
class ResizeHandle final : public QWidget {
public:
    // Keeps no height itself, only reports steps. onDrag is called untested, so it must not be
    // empty.
    ResizeHandle(std::function<void(double)> onDrag, QWidget* parent) : QWidget(parent), _onDrag(std::move(onDrag)) {
        setFixedHeight(kHandleHeight);
        setCursor(Qt::SizeVerCursor);
        setAccessibleName(QStringLiteral("调整输入框高度"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), AppColors::white());
        const QRectF pill(width() / 2.0 - 18, 2, 36, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::ChatFrame::handle());
        p.drawRoundedRect(pill, 1, 1);
    }
    // Global coordinates, because the strip itself can move while the box below it changes height;
    // a position measured within the strip would shift along with it.
    void mousePressEvent(QMouseEvent* event) override {
        _lastY = event->globalPosition().y();
        event->accept();
    }
    // Each move reports the step since the one before: a press at 500 followed by 497 and 490
    // gives -3 and then -7, which is -10 in all.
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) return;
        const double y = event->globalPosition().y();
        _onDrag(y - _lastY);
        _lastY = y;
    }

private:
    std::function<void(double)> _onDrag;
    double _lastY = 0;
};

QToolButton* toolButton(const QString& text, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setAccessibleName(text);
    b->setToolTip(text);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::TabFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QFrame* hairline(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, AppColors::ChatFrame::hairline());
    line->setPalette(p);
    return line;
}

// Takes the first non-empty value of the three keys, in this order: with myNickname empty and
// displayName "Li" the result is "Li". With none of them it is an empty string.
QString memberName(const QVariantMap& member) {
    for (const char* key : {"myNickname", "displayName", "display_name"}) {
        const QVariant v = member.value(QLatin1String(key));
        if (!v.isNull() && !v.toString().isEmpty()) return v.toString();
    }
    return {};
}

}  // namespace

void ChatInputArea::setStickerPanelFactory(StickerPanelFactory factory) {
    stickerPanelFactory() = std::move(factory);
}

// The area keeps a reference to the input, which must outlive it. The actions parameter has been
// moved from by the time the body runs, so the lambdas use _actions.
ChatInputArea::ChatInputArea(ChatTextInput& input, ChatInputBarActions actions, QWidget* parent)
    : QWidget(parent), _input(input), _actions(std::move(actions)), _inputHeight(kInputHeightInitial) {
    setAccessibleName(QStringLiteral("输入区"));
    fillChatBackground(this, AppColors::white());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // false and the empty id match the initial _mentionsCanAll and _mentionsMyUserId, so
    // rebuildMentions makes a new picker once other values arrive.
    _mentions = makeMentionPicker(false, QString());
    column->addWidget(_mentions);

    // The reply preview: a blue bar, the sender and the label of the quoted message, a close icon.
    _reply = new QWidget(this);
    _reply->setAccessibleName(QStringLiteral("引用预览"));
    fillChatBackground(_reply, AppColors::white());
    auto* replyColumn = new QVBoxLayout(_reply);
    replyColumn->setContentsMargins(0, 0, 0, 0);
    replyColumn->setSpacing(0);
    replyColumn->addWidget(hairline(_reply));
    auto* replyRow = new QHBoxLayout;
    replyRow->setContentsMargins(12, 8, 8, 8);
    replyRow->setSpacing(8);
    auto* bar = new QFrame(_reply);
    bar->setFixedWidth(3);
    fillChatBackground(bar, AppColors::primary());
    replyRow->addWidget(bar);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    _replySender = new ElidedText(QString(), AppTextStyles::regular13().withWeight(QFont::DemiBold).font, AppColors::primary(), 1, _reply);
    _replyText = new ElidedText(QString(), AppTextStyles::regular13().font, AppColors::textSecondary(), 1, _reply);
    lines->addWidget(_replySender);
    lines->addWidget(_replyText);
    replyRow->addLayout(lines, 1);
    auto* close = new QToolButton(_reply);
    close->setAccessibleName(QStringLiteral("取消引用"));
    close->setToolTip(QStringLiteral("取消引用"));
    close->setAutoRaise(true);
    close->setIcon(QIcon(AppIcons::pixmap(AppIcon::close, 16, AppColors::textSecondary(), devicePixelRatioF())));
    connect(close, &QToolButton::clicked, this, [this] {
        if (_actions.onCancelReply) _actions.onCancelReply();
    });
    replyRow->addWidget(close, 0, Qt::AlignVCenter);
    replyColumn->addLayout(replyRow);
    _reply->hide();
    column->addWidget(_reply);

    column->addWidget(new ResizeHandle([this](double dy) { dragHandleBy(dy); }, this));

    auto* toolbar = new QWidget(this);
    fillChatBackground(toolbar, AppColors::white());
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(8, 2, 8, 2);
    tools->setSpacing(4);
    _emoji = toolButton(QStringLiteral("表情"), toolbar);
    connect(_emoji, &QToolButton::clicked, this, [this] {
        if (_actions.onToggleStickerPanel) _actions.onToggleStickerPanel();
    });
    auto* file = toolButton(QStringLiteral("文件"), toolbar);
    connect(file, &QToolButton::clicked, this, [this] {
        if (_actions.onPickFile) _actions.onPickFile();
    });
    auto* media = toolButton(QStringLiteral("图片/视频"), toolbar);
    connect(media, &QToolButton::clicked, this, [this] {
        if (_actions.onPickMedia) _actions.onPickMedia();
    });
    _call = toolButton(QStringLiteral("通话"), toolbar);
    // The menu is asked to open with its top 100 pixels above the button's, and exec waits for the
    // choice. Dismissing it returns null and calls nothing; voice gives 0 and video 1.
    connect(_call, &QToolButton::clicked, this, [this] {
        QMenu menu(this);
        menu.setAccessibleName(QStringLiteral("通话"));
        menu.setStyleSheet(QStringLiteral("QMenu::item { min-height: %1px; }").arg(kCallMenuItemHeight - 16));
        QAction* voice = menu.addAction(QStringLiteral("语音通话"));
        QAction* video = menu.addAction(QStringLiteral("视频通话"));
        QAction* chosen = menu.exec(_call->mapToGlobal(QPoint(0, -kCallMenuRise)));
        if (chosen && _actions.onCall) _actions.onCall(chosen == voice ? 0 : chosen == video ? 1 : 0);
    });
    for (QToolButton* b : {_emoji, file, media, _call}) tools->addWidget(b);
    tools->addStretch(1);
    column->addWidget(toolbar);
    column->addWidget(hairline(this));

    _counter = new QLabel(this);
    _counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _counter->setContentsMargins(0, 2, 12, 0);
    _counter->hide();
    column->addWidget(_counter);

    _box = new QWidget(this);
    fillChatBackground(_box, AppColors::white());
    auto* boxLayout = new QVBoxLayout(_box);
    boxLayout->setContentsMargins(12, 4, 12, 4);
    _edit = new ChatInputEdit(input, _box);
    _edit->setFont(AppTextStyles::regular15().font);
    QPalette editPalette = _edit->palette();
    editPalette.setColor(QPalette::Text, AppColors::textPrimary());
    editPalette.setColor(QPalette::PlaceholderText, AppColors::textSecondary());
    _edit->setPalette(editPalette);
    boxLayout->addWidget(_edit);
    _box->setFixedHeight(int(_inputHeight));
    column->addWidget(_box);
    connect(_edit, &ChatInputEdit::sendRequested, this, [this] {
        if (_actions.onSend) _actions.onSend();
    });
    connect(_edit, &ChatInputEdit::pasteRequested, this, [this] {
        if (_actions.onPaste) _actions.onPaste();
    });
    connect(_edit, &ChatInputEdit::tapped, this, [this] {
        if (_actions.onInputTap) _actions.onInputTap();
    });

    // The input may already hold text, so the counter is set once by hand. setValues({}) then
    // brings the parts to their default state through the usual path: no preview, no panel, the
    // call button on show.
    connect(&input, &ChatTextInput::changed, this, &ChatInputArea::updateCounter);
    updateCounter();
    setValues({});
}

// Stores the values first, because the rebuild methods read _values and not the parameter.
void ChatInputArea::setValues(const ChatInputBarValues& values) {
    _values = values;
    _call->setVisible(!values.isGroup && !values.isChannel);
    _emoji->setText(values.stickerPanelOpen ? QStringLiteral("键盘") : QStringLiteral("表情"));
    _emoji->setAccessibleName(QStringLiteral("表情"));
    rebuildMentions();
    rebuildReply();
    // An open panel is kept across calls and made only when there is none. When the factory
    // returns null, the next call with the flag set tries again.
    const bool wantPanel = values.stickerPanelOpen && stickerPanelFactory();
    if (wantPanel && !_stickerPanel) {
        _stickerPanel = stickerPanelFactory()(_actions, this);
        if (_stickerPanel) {
            static_cast<QVBoxLayout*>(layout())->addWidget(_stickerPanel);
            // Made after everything else in the window, the panel's cells would come last in its
            // Tab chain; they follow the input.
            if (_edit) {
                // Gathered into a list first, since setTabOrder rearranges the chain this loop
                // walks. The chain is a ring, so the walk ends back at the panel.
                QList<QWidget*> stops;
                for (QWidget* w = _stickerPanel->nextInFocusChain(); w != _stickerPanel; w = w->nextInFocusChain())
                    // The toolkit does not order widgets that take no focus, nor after them.
                    if (_stickerPanel->isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus) stops << w;
                QWidget* previous = _edit;
                for (QWidget* w : stops) {
                    QWidget::setTabOrder(previous, w);
                    previous = w;
                }
            }
        }
    } else if (!values.stickerPanelOpen && _stickerPanel) {
        // The QPointer becomes null with the deletion, so the next opening makes a fresh panel.
        delete _stickerPanel.data();
    }
}

// The height keeps its fraction and only the box gets whole pixels: 120.6 shows as 120, and the
// next drag goes on from 120.6, so slow drags do not lose their small steps.
void ChatInputArea::dragHandleBy(double dy) {
    _inputHeight = inputHeightAfterDrag(_inputHeight, dy);
    _box->setFixedHeight(int(_inputHeight));
}

// isHidden looks at the label's own hidden state; isVisible would also be false while the window
// is not shown yet.
QString ChatInputArea::counterText() const {
    return _counter->isHidden() ? QString() : _counter->text();
}

// size() counts UTF-16 units, so an emoji outside the basic plane counts as two. _counterOver is
// set before the early return, so it falls back to false when the counter hides.
void ChatInputArea::updateCounter() {
    const LengthCounter counter = lengthCounter(_input.text().size());
    _counterOver = counter.look == LengthCounterLook::over;
    if (counter.look == LengthCounterLook::hidden) {
        _counter->hide();
        _counter->clear();
        return;
    }
    QFont font = AppTextStyles::regular11().font;
    font.setWeight(_counterOver ? QFont::DemiBold : QFont::Normal);
    _counter->setFont(font);
    QPalette p = _counter->palette();
    p.setColor(QPalette::WindowText, _counterOver ? AppColors::ChatFrame::counterOver() : AppColors::textSecondary());
    _counter->setPalette(p);
    _counter->setText(counter.text);
    _counter->setAccessibleName(counter.text);
    _counter->show();
}

// Returns the picker hidden and in no layout; the caller places it. The callback tests _edit
// because the first picker exists before the field does.
MentionPicker* ChatInputArea::makeMentionPicker(bool canMentionAll, const QString& myUserId) {
    auto* picker = new MentionPicker({}, myUserId, QString(),
                                     [this](const QString& userId, const QString& name) {
                                         if (_actions.onMentionSelected) _actions.onMentionSelected(userId, name);
                                         // Typing goes on in the input, also after a row picked
                                         // from the keyboard, whose list has now closed.
                                         if (_edit) _edit->setFocus(Qt::OtherFocusReason);
                                     },
                                     canMentionAll, this);
    picker->hide();
    return picker;
}

// While no mention is active the picker is only hidden. A changed right or user id is noticed at
// the next active call, by comparing with the values the present picker was made with.
void ChatInputArea::rebuildMentions() {
    if (!_values.mentionActive) {
        _mentions->hide();
        return;
    }
    if (_mentionsCanAll != _values.canMentionAll || _mentionsMyUserId != _values.myUserId) {
        // Whether the everybody row is offered, and who is never offered (the user), are the
        // picker's own; a change of either makes a new one.
        _mentionsCanAll = _values.canMentionAll;
        _mentionsMyUserId = _values.myUserId;
        MentionPicker* next = makeMentionPicker(_mentionsCanAll, _mentionsMyUserId);
        // replaceWidget puts the new picker in the old one's place and returns the old layout
        // item, which now belongs to the caller, hence the delete. The old widget goes by
        // deleteLater, so a call still running inside it can finish.
        delete layout()->replaceWidget(_mentions, next);
        _mentions->hide();
        _mentions->deleteLater();
        _mentions = next;
        // The new picker starts without members; emptying the remembered list makes the comparison
        // below hand them over.
        _mentionMembers.clear();
    }
    QList<QVariantMap> members;
    for (auto it = _values.members.constBegin(); it != _values.members.constEnd(); ++it) {
        QVariantMap member = *it;
        if (!member.contains(QStringLiteral("userId"))) member.insert(QStringLiteral("userId"), it.key());
        members << member;
    }
    // The members come in no order of their own: by name, as people look for them.
    std::sort(members.begin(), members.end(), [](const QVariantMap& a, const QVariantMap& b) {
        // Compares UTF-16 codes, not a language's alphabet: "Zoe" comes before "anna", and a
        // member without a name comes first.
        return memberName(a) < memberName(b);
    });
    if (members != _mentionMembers) {
        _mentionMembers = members;
        _mentions->setMembers(members);
    }
    // The query is set after the members, so that rows() reflects both when the visibility and the
    // Tab order are taken from it. A query that leaves no rows hides the list.
    _mentions->setMentionQuery(_values.mentionQuery);
    _mentions->setVisible(!_mentions->rows().isEmpty());
    // The rows are made after everything else in the window and would come last in its Tab
    // chain; Tab from the input goes to them first, in their order, then on as before.
    if (_edit) {
        QWidget* previous = _edit;
        for (MentionRow* row : _mentions->rows()) {
            QWidget::setTabOrder(previous, row);
            previous = row;
        }
    }
}

// Without a target the preview is only hidden and keeps its old texts; both are set again before
// it is next shown.
void ChatInputArea::rebuildReply() {
    if (!_values.replyTarget) {
        _reply->hide();
        return;
    }
    _replySender->setText(replyPreviewSenderName(*_values.replyTarget, _values.members, _values.myUserId, _values.conversation));
    _replyText->setText(replyPreviewText(*_values.replyTarget));
    _reply->show();
}

}  // namespace vontu
