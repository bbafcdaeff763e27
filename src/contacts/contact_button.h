#pragma once

#include "contacts/contact_style.h"

#include <QAbstractButton>
#include <QColor>
#include <optional>

namespace vontu {

// The large buttons of the profile and card pages: a filled or outlined rounded box with an
// optional glyph, a gap and the label, centred. A disabled button is drawn in its fill at half
// strength. The accessible name is the label.
class ContactButton final : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QColor fill;          // invalid: none (outlined)
        QColor border;        // invalid: none
        double borderWidth = 0;
        QColor textColor = Qt::white;
        AppTextStyle style;
        std::optional<ContactIcon> glyph;
        double glyphSize = 0;  // logical pixels
        double gap = 0;        // between glyph and label
        double height = 0;
        double radius = 0;
    };

    ContactButton(const QString& label, Look look, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    // While busy the content gives way to a turning arc and taps do nothing.
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Look _look;
    bool _busy = false;
    class ClockAnimation* _turn;
};

}  // namespace vontu
