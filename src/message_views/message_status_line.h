#pragma once

#include "message_views/status_mark.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace vontu {

class ClockAnimation;

// What the message row knows for the status line.
struct StatusLineFields {
    StatusLineInput mark;
    QString clientMessageId;  // empty when the row has none
    QString timeText;         // the message's "time"; empty when absent
    std::function<void(const QString& clientMessageId)> onResend;
};

// The fields of a message map and the row's read state.
StatusLineFields statusLineFieldsOf(const QVariantMap& message, bool isGroup, qint64 peerReadSeqId, int groupReadCount);

// The mark of an own message, drawn by its kind. The failure mark is a button that resends.
class StatusMarkView final : public QAbstractButton {
    Q_OBJECT
public:
    explicit StatusMarkView(QWidget* parent = nullptr);
    void setMark(const StatusMark& mark);
    StatusMark mark() const { return _mark; }
    // 0..1 of the switch animation: the scale from 0.5 and the opacity.
    void setAppearance(double value);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusMark _mark;
    double _appearance = 1.0;
    class ActivityIndicator* _spinner = nullptr;
};

// The line under every message: for own messages the state mark (failed, sending, the group's
// read count, read, sent), then the time text. A change of the mark's key animates the new mark
// in over 300 ms on the injectable clock.
class MessageStatusLine final : public QWidget {
    Q_OBJECT
public:
    explicit MessageStatusLine(const StatusLineFields& fields, QWidget* parent = nullptr);

    void setFields(const StatusLineFields& fields);
    StatusMarkView* markView() const { return _markView; }
    QLabel* timeLabel() const { return _time; }
    ClockAnimation* switchAnimation() const { return _switch; }

    // The tap on the failure mark: resends when the row has a client message id.
    void resend();

private:
    StatusLineFields _fields;
    StatusMarkView* _markView;
    QLabel* _time;
    ClockAnimation* _switch;
};

}  // namespace vontu
