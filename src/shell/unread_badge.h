#pragma once

#include <QWidget>

namespace vontu {

// The red pill with an unread count ("99+" from 100 on).
class UnreadBadge final : public QWidget {
    Q_OBJECT
public:
    explicit UnreadBadge(int count, QWidget* parent = nullptr);
    void setCount(int count);
    int count() const { return _count; }
    QString text() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font() const;
    int _count;
};

}  // namespace vontu
