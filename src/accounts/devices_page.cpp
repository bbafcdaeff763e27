/*
 * Shows the user's sessions as rows and asks for confirmation before ending any of them. Showing
 * the page opens its DevicesPageState, whose changed signal runs rebuild(); that either shows the
 * spinner or replaces the whole scrolled content with freshly built rows. A click on a row's
 * button or on the button below the list starts a coroutine that waits for the answer and then
 * passes the request to the state. The page does not remove a row itself: the list changes when
 * the state signals again.
 */
#include "accounts/devices_page.h"

#include "accounts/account_alert.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "accounts/login_widgets.h"
#include "shell/page_title_bar.h"
#include "shell/plain_label.h"
#include "shell/section_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vontu {

namespace {

// The tile size and row padding are shared by the rows and the dividers between them, so a change
// here moves both together.
constexpr int kTile = 40;
constexpr int kRowPad = 16;
constexpr int kMaxContentWidth = 720;

// The square tile with the platform's glyph, drawn in place: phone, monitor, globe or a plain dot.
class PlatformTile final : public QWidget {
public:
    PlatformTile(DevicesPageState::PlatformIcon icon, bool current, QWidget* parent)
        : QWidget(parent), _icon(icon), _current(current) {
        setFixedSize(kTile, kTile);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = _current ? AppColors::primary() : AppColors::textSecondary();
        const QColor fill = _current ? AppColors::withOpacity(AppColors::primary(), 0.12) : AppColors::pageBackground();
        // The pen is off for the background, otherwise the rounded square would get an outline;
        // the glyph then needs the opposite, a pen and no brush.
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(rect(), 10, 10);
        p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // The glyphs are placed relative to the centre, which is (20, 20) in a 40 by 40 tile. The
        // phone body therefore spans x 14 to 26 and y 10 to 30, with a short line at y 27.
        const QPointF c = QRectF(rect()).center();
        switch (_icon) {
        case DevicesPageState::PlatformIcon::phone:
            p.drawRoundedRect(QRectF(c.x() - 6, c.y() - 10, 12, 20), 3, 3);
            p.drawLine(QPointF(c.x() - 2, c.y() + 7), QPointF(c.x() + 2, c.y() + 7));
            break;
        case DevicesPageState::PlatformIcon::desktop:
            p.drawRoundedRect(QRectF(c.x() - 10, c.y() - 8, 20, 13), 2, 2);
            p.drawLine(QPointF(c.x() - 5, c.y() + 9), QPointF(c.x() + 5, c.y() + 9));
            break;
        case DevicesPageState::PlatformIcon::web:
            p.drawEllipse(c, 9, 9);
            p.drawEllipse(c, 4, 9);
            p.drawLine(QPointF(c.x() - 9, c.y()), QPointF(c.x() + 9, c.y()));
            break;
        case DevicesPageState::PlatformIcon::generic:
            p.drawEllipse(c, 8, 8);
            // The ring above was drawn hollow; the brush is set only now so that the small dot
            // inside it is filled.
            p.setBrush(ink);
            p.drawEllipse(c, 2, 2);
            break;
        }
    }

private:
    DevicesPageState::PlatformIcon _icon;
    bool _current;
};

QLabel* badge(const QString& text, bool current, QWidget* parent) {
    QLabel* label = plainLabel(text, AppTextStyles::regular11().font, current ? AppColors::primary() : AppColors::textSecondary(),
                               parent);
    const QColor fill = current ? AppColors::withOpacity(AppColors::primary(), 0.12) : AppColors::pageBackground();
    // HexArgb keeps the alpha in the colour text. The plain name() would drop it and turn the 12
    // percent tint of the current device into the full primary colour.
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 4px; padding: 1px 6px; }").arg(fill.name(QColor::HexArgb)));
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, AppTextStyles::regular13().font, AppColors::textSecondary(), parent);
    label->setContentsMargins(4, 16, 0, 8);
    return label;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, AppColors::divider());
    line->setPalette(p);
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    // The left inset is 16 + 40 + 12 = 68 pixels, which starts the line where a row's text starts.
    // The 12 repeats the layout spacing set in buildRow, so the two must change together.
    row->setContentsMargins(kRowPad + kTile + 12, 0, 0, 0);
    row->addWidget(line);
    return holder;
}

}  // namespace

DevicesPage::DevicesPage(DevicesPageState::Link link, QWidget* parent)
    : QWidget(parent), _state(new DevicesPageState(std::move(link), this)) {
    setAccessibleName(QStringLiteral("设备管理"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageTitleBar::Options options;
    options.title = QStringLiteral("设备管理");
    column->addWidget(new PageTitleBar(options, this));

    _loading = new QWidget(this);
    auto* loadingLayout = new QVBoxLayout(_loading);
    auto* spinner = new ActivityIndicator(32, AppColors::primary(), _loading);
    spinner->setAccessibleName(QStringLiteral("正在加载"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    column->addWidget(_loading, 1);

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    column->addWidget(_scroll, 1);

    // The direct rebuild() after connecting gives the page its first appearance, since the state
    // has not signalled anything yet; the state starts out loading, so this shows the spinner.
    connect(_state, &DevicesPageState::changed, this, &DevicesPage::rebuild);
    rebuild();
}

DevicesPage::~DevicesPage() {
    // The state is a child object, deleted by the base class after this body, so it is still valid
    // here. Closing it first ends the event subscription before the widgets go.
    _state->close();
}

void DevicesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event can come more than once, for instance after the page was hidden. The check
    // keeps a page that is already open from subscribing and asking for the list again.
    if (!_state->isShown()) _state->open();
}

void DevicesPage::rebuild() {
    _loading->setVisible(_state->isLoading());
    _scroll->setVisible(!_state->isLoading());
    // While loading, the old content stays in the hidden scroll area; it is replaced when a list
    // has arrived.
    if (_state->isLoading()) return;
    // Created without a parent because setWidget() below hands it to the scroll area.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 0, 16, 24);
    auto* inner = new QWidget(content);
    inner->setMaximumWidth(kMaxContentWidth);
    outer->addWidget(inner);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const QVariantList current = _state->currentSessions();
    const QVariantList others = _state->otherSessions();
    if (!current.isEmpty()) {
        column->addWidget(heading(QStringLiteral("当前设备"), inner));
        QList<QWidget*> rows;
        for (const QVariant& s : current) rows << buildRow(s.toMap(), true, inner);
        column->addWidget(buildSectionCard(rows));
    }
    if (!others.isEmpty()) {
        column->addWidget(heading(QStringLiteral("其他设备"), inner));
        QList<QWidget*> rows;
        for (qsizetype i = 0; i < others.size(); ++i) {
            rows << buildRow(others.at(i).toMap(), false, inner);
            // A divider goes between rows and not after the last one: three sessions give five
            // widgets, row, divider, row, divider, row.
            if (i + 1 < others.size()) rows << divider(inner);
        }
        column->addWidget(buildSectionCard(rows));
        column->addSpacing(16);
        auto* all = new QPushButton(QStringLiteral("终止所有其他会话"), inner);
        all->setAccessibleName(all->text());
        all->setCursor(Qt::PointingHandCursor);
        all->setFont(AppTextStyles::medium15().font);
        all->setMinimumHeight(48);
        all->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 12px; }"
                                          "QPushButton:hover, QPushButton:focus { background: %3; }")
                               .arg(AppColors::danger().name(), AppColors::white().name(), AppColors::hoverFill().name()));
        connect(all, &QPushButton::clicked, this, [this] { fireAndForget(confirmTerminateAll(), QStringLiteral("DevicesPage")); });
        column->addWidget(all);
    } else if (!current.isEmpty()) {
        column->addSpacing(24);
        QLabel* none = plainLabel(QStringLiteral("没有其他活跃设备"), AppTextStyles::regular14().font, AppColors::textSecondary(), inner);
        none->setAlignment(Qt::AlignHCenter);
        column->addWidget(none);
    }
    column->addStretch(1);
    // takeWidget() gives up ownership of the previous content, so it has to be deleted here; on
    // the first list it returns null, which delete accepts. Any pointer to an old row is invalid
    // from this point.
    delete _scroll->takeWidget();
    _scroll->setWidget(content);
    // Repeated because setWidget() turns the content's own background fill on, which would cover
    // the page colour.
    content->setAutoFillBackground(false);
}

QWidget* DevicesPage::buildRow(const QVariantMap& session, bool current, QWidget* parent) {
    const QString platform = DevicesPageState::platformOf(session);
    const QString name = DevicesPageState::deviceNameOf(session);
    auto* row = new QWidget(parent);
    row->setAccessibleName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kRowPad, 12, kRowPad, 12);
    layout->setSpacing(12);
    layout->addWidget(new PlatformTile(DevicesPageState::platformIcon(platform), current, row));
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    auto* title = new ElidedLabel(name, row);
    title->setFont(AppTextStyles::medium15().font);
    // The title takes the spare width through its stretch of 1, which keeps the badge at the right
    // end of the line.
    first->addWidget(title, 1);
    first->addWidget(badge(DevicesPageState::platformLabel(platform), current, row));
    text->addLayout(first);
    // The current device shows a fixed text in place of its last active time and address.
    const QString detail = current ? QStringLiteral("当前设备") : DevicesPageState::detailLine(session, Clock::instance().now());
    text->addWidget(plainLabel(detail, AppTextStyles::regular13().font, current ? AppColors::primary() : AppColors::textSecondary(), row));
    layout->addLayout(text, 1);
    if (!current) {
        auto* end = new IconButton(AppIcon::close, 20, AppColors::danger(), QStringLiteral("终止 ") + name, row);
        connect(end, &QAbstractButton::clicked, this,
                [this, session] { fireAndForget(confirmTerminate(session), QStringLiteral("DevicesPage")); });
        layout->addWidget(end);
    }
    return row;
}

// The session is taken by value so that it lives in the coroutine frame. A reference could dangle
// once the coroutine is suspended on the question.
QCoro::Task<> DevicesPage::confirmTerminate(QVariantMap session) {
    QPointer<DevicesPage> self(this);
    QCoro::Task<bool> asked = confirmAccountAction(this, QStringLiteral("终止会话"),
                                                   DevicesPageState::terminateMessage(DevicesPageState::deviceNameOf(session)),
                                                   QStringLiteral("终止"));
    const bool confirmed = co_await asked;
    // The page can be destroyed while the question is open, so the guarded pointer is tested
    // before any member is touched. A refusal ends here too, with nothing sent.
    if (!self || !confirmed) co_return;
    _state->terminate(session);
}

QCoro::Task<> DevicesPage::confirmTerminateAll() {
    QPointer<DevicesPage> self(this);
    QCoro::Task<bool> asked = confirmAccountAction(this, QStringLiteral("终止所有其他会话"),
                                                   QStringLiteral("确定要终止所有其他设备上的会话吗？"), QStringLiteral("全部终止"));
    // Follows the same order as confirmTerminate: wait, check that the page still exists, then
    // check the answer, and only then use the state.
    const bool confirmed = co_await asked;
    if (!self || !confirmed) co_return;
    _state->terminateAllOthers();
}

}  // namespace vontu
