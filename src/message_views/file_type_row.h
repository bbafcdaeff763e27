#pragma once

#include "message_views/media_bubble_rules.h"

#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;

namespace vontu {

// One file about to be sent, in one line: the glyph of its kind (by the name's ending) on a
// 36-pixel blue-tinted box, the name cut with an ellipsis, the size when it is known, and a
// remove button that calls back.
class FileTypeTileRow final : public QWidget {
    Q_OBJECT
public:
    FileTypeTileRow(const QString& name, std::optional<qint64> size, std::function<void()> onRemove,
                    QWidget* parent = nullptr);

    FileIconKind iconKind() const { return _kind; }
    QToolButton* removeButton() const { return _remove; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FileIconKind _kind;
    QToolButton* _remove;
};

}  // namespace vontu
