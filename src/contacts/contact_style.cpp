#include "contacts/contact_style.h"

#include "shell/app_icons.h"

#include <QLabel>

namespace vontu {

namespace {
const char* fileOf(ContactIcon icon) {
    switch (icon) {
    case ContactIcon::personAdd: return "person_add";
    case ContactIcon::group: return "group";
    case ContactIcon::channel: return "channel";
    case ContactIcon::search: return "search";
    case ContactIcon::chat: return "chat";
    case ContactIcon::phone: return "phone";
    case ContactIcon::desktop: return "desktop";
    case ContactIcon::more: return "more";
    case ContactIcon::copy: return "copy";
    case ContactIcon::edit: return "edit";
    case ContactIcon::share: return "share";
    case ContactIcon::trash: return "trash";
    case ContactIcon::block: return "block";
    case ContactIcon::unblock: return "unblock";
    case ContactIcon::report: return "report";
    case ContactIcon::female: return "female";
    case ContactIcon::male: return "male";
    }
    return "search";
}
}  // namespace

QPixmap contactIcon(ContactIcon icon, double size, const QColor& color, qreal devicePixelRatio) {
    return AppIcons::pixmapOf(QStringLiteral(":/contacts/icons/%1.svg").arg(QLatin1String(fileOf(icon))), size, color,
                              devicePixelRatio);
}

QLabel* plainLabel(const QString& text, const AppTextStyle& style, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

}  // namespace vontu
