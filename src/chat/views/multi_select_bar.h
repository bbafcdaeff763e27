#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace vontu {

class ChatPageState;

// The bar that replaces the input in multi-select mode: the number of picked messages and the
// way out, and the four actions on the selection: report the sender, forward one by one, forward
// merged, delete (for oneself). The forwards and the delete check the link first: without it they
// say so and keep the selection; messages that never reached the server are removed locally.
class MultiSelectBar final : public QWidget {
    Q_OBJECT
public:
    MultiSelectBar(ChatPageState& state, QWidget* parent = nullptr);
    void setCount(int count);
    QString countText() const;
    QPushButton* actionButton(const QString& label) const;

    void reportSender();
    QCoro::Task<> confirmDelete();
    QCoro::Task<> forwardOneByOne();
    QCoro::Task<> forwardMerged();

private:
    // The forwardable selection, or none when the forward stops (with its toast).
    std::optional<QList<QVariantMap>> forwardStart();
    QCoro::Task<std::optional<QList<QVariantMap>>> pickTargets();
    bool linkUp() const;
    void toast(const QString& text, int type);

    QPointer<ChatPageState> _state;
    QLabel* _count;
    QList<QPushButton*> _actions;
};

}  // namespace vontu
