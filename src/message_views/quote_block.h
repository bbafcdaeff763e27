#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QVariantMap>
#include <QWidget>

#include <functional>

namespace vontu {

class ElidedText;

struct QuoteBlockArgs {
    QVariantMap quote;  // the "replyTo" record
    QString text;       // the message's own text
    bool own = false;
    bool mentionsMe = false;
    QColor bubbleColour;
    QColor textColour;
    std::function<void()> onLongPress;                        // none in the menu's copy of the row
    std::function<void(const QString& messageId)> onQuoteTap;  // the page's jump to the quoted message
};

// The box at the top of a reply: the quoted sender and a preview of at most two lines. A tap
// hands the quoted message id on; a long press or a secondary click opens the message menu.
class QuoteBox final : public QAbstractButton {
    Q_OBJECT
public:
    QuoteBox(const QString& sender, const QString& preview, bool own, QWidget* parent = nullptr);
    ElidedText* previewText() const { return _preview; }
    QString sender() const { return _sender; }

    void setLongPressAction(std::function<void()> action) { _longPress = std::move(action); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString _sender;
    bool _own;
    ElidedText* _senderLine;
    ElidedText* _preview;
    std::function<void()> _longPress;
    class Timer* _pressTimer = nullptr;
    bool _longPressed = false;
};

// A text message that answers another: the quote box above the message's own text (Markdown
// when it looks like it, else linkified), in one bubble rounded on all corners.
class QuoteBlock final : public QWidget {
    Q_OBJECT
public:
    QuoteBlock(const QuoteBlockArgs& args, QWidget* parent = nullptr);

    QuoteBox* quoteBox() const { return _box; }
    QWidget* body() const { return _body; }
    QColor fill() const { return _fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _fill;
    QuoteBox* _box;
    QWidget* _body;
};

}  // namespace vontu
