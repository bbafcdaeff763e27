#pragma once

#include "media/file_format.h"

#include <QColor>
#include <QWidget>

namespace vontu {

// The colour of a file family (the icon, its tint and its badge).
QColor fileFamilyColor(FileFamily family);

// A square tile with a document symbol on a light tint of the family's colour and, when the name
// has a suffix, a badge with that suffix in capitals.
class FileTypeTile final : public QWidget {
    Q_OBJECT
public:
    FileTypeTile(const QString& name, int side, QWidget* parent = nullptr);
    QString badge() const { return _badge; }
    QSize sizeHint() const override { return {_side, _side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _badge;
    QColor _color;
    int _side;
};

}  // namespace vontu
