/*
 * Gives cards one faint black shadow, shifted down, without spread.
 */
#include "shell/app_shadows.h"

namespace vontu {

QList<BoxShadow> AppShadows::card() {
    QColor black(0, 0, 0);
    black.setAlphaF(0.06f);
    return {BoxShadow{black, QPointF(0, 4), 12, 0}};
}

}  // namespace vontu
