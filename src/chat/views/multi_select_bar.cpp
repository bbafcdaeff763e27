#include "chat/views/multi_select_bar.h"

#include "chat/chat_input_rules.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace vontu {

MultiSelectBar::MultiSelectBar(std::function<void()> onExit, QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("多选操作栏"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::white());
    setPalette(p);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    _count = new QLabel(this);
    _count->setTextFormat(Qt::PlainText);
    _count->setFont(AppTextStyles::regular15().font);
    row->addWidget(_count, 1);
    auto* exit = new QPushButton(QStringLiteral("取消"), this);
    exit->setAccessibleName(QStringLiteral("取消"));
    exit->setCursor(Qt::PointingHandCursor);
    connect(exit, &QPushButton::clicked, this, [onExit = std::move(onExit)] {
        if (onExit) onExit();
    });
    row->addWidget(exit);
    setCount(0);
}

void MultiSelectBar::setCount(int count) {
    _count->setText(selectionTitle(count));
    _count->setAccessibleName(_count->text());
}

QString MultiSelectBar::countText() const {
    return _count->text();
}

}  // namespace vontu
