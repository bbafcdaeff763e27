#pragma once

#include <QList>
#include <QWidget>

namespace vontu {

// A white card with the large corner radius and the card shadow, holding the views in a column
// as tall as its content. The content is clipped to the rounded corners.
class SectionCard final : public QWidget {
    Q_OBJECT
public:
    explicit SectionCard(const QList<QWidget*>& children, QWidget* parent = nullptr);
    QWidget* body() const { return _body; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _body;
};

QWidget* buildSectionCard(const QList<QWidget*>& children);

// The square that stands where an avatar or picture is missing or failed to load.
QWidget* buildImagePlaceholder();

}  // namespace vontu
