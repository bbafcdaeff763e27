#pragma once

#include "chat/send_files_dialog_state.h"
#include "shell/dialog_card.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace vontu {

// Confirms dropped or pasted files before they are sent: a card 360 wide and at most 480 high
// with the title and the count, the rows (file tile, name, size, remove), and 添加, 取消 and 发送.
// Closes with the list to send, or with nothing when cancelled or emptied.
class SendFilesDialog final : public DialogCard {
    Q_OBJECT
public:
    static constexpr double kWidth = 360;
    static constexpr double kMaxHeight = 480;

    SendFilesDialog(const QStringList& files, SendFilesDialogState::Picker picker, QWidget* parent = nullptr);
    SendFilesDialogState& state() { return *_state; }

    // Shown over the root navigator, closed with nothing by a tap outside.
    static QCoro::Task<std::optional<QStringList>> show(const QWidget* context, QStringList files,
                                                        SendFilesDialogState::Picker picker);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuildRows();

    SendFilesDialogState* _state = nullptr;
    QLabel* _count = nullptr;
    QWidget* _rows = nullptr;
    QVBoxLayout* _rowsLayout = nullptr;
};

}  // namespace vontu
