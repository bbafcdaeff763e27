#pragma once

#include <QLabel>

namespace vontu {

// A line that tells the user what just happened (a failed sign-in, a result, a state). Its
// accessible name names its purpose and stays ("登录错误"); what it shows is its accessible
// description, kept equal to the shown text, so that a screen reader learns the reason and not
// only that there is one. Plain text only: what it shows often comes from a server.
class StatusLabel final : public QLabel {
    Q_OBJECT
public:
    StatusLabel(const QString& purpose, QWidget* parent = nullptr);

    // Shows the text (hidden when empty) and hands it to accessibility in the same step.
    void setStatus(const QString& text);
    QString status() const { return text(); }
};

}  // namespace vontu
