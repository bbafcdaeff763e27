/*
 * Sizes a white card from a preferred width and the height its layout needs there.
 */
#include "shell/dialog_card.h"

#include "shell/app_colors.h"
#include "shell/app_spacing.h"

#include <QLayout>

#include <algorithm>
#include <cmath>

namespace vontu {

DialogCard::DialogCard(double width, QWidget* parent) : RoundedBox(AppColors::white(), AppRadius::md(), parent), _width(width) {
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize DialogCard::sizeHint() const {
    if (!layout()) return QWidget::sizeHint();
    // A preferred 360 with content needing at least 400 gives 400, and the height is computed for
    // 400.
    const int width = std::max(static_cast<int>(std::lround(_width)), layout()->minimumSize().width());
    return {width, layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height()};
}

}  // namespace vontu
