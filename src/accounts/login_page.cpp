/*
 * Builds the login page in a narrow or a wide layout over a single LoginPageState. The responsive
 * builder calls buildNarrow or buildWide, both of which create the shared form, the saved accounts
 * and the version line, then fill them with copyFormFromState() and refresh(). After that, typing
 * and clicks go into the state, and its signals come back to update the widgets, move the focus or
 * open the home page. The widget members refer to the layout built last, while whatever must
 * survive a rebuild lives in the state.
 */
#include "accounts/login_page.h"

#include "accounts/login_widgets.h"
#include "diagnostics/app_log.h"
#include "platform/async.h"
#include "platform/build_settings.h"
#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_field.h"
#include "shell/app_text_styles.h"
#include "shell/desktop_title_bar.h"
#include "shell/external_links.h"
#include "shell/in_app_web_page.h"
#include "shell/force_update_dialog.h"
#include "shell/navigator.h"
#include "shell/plain_label.h"
#include "shell/push_service.h"
#include "shell/route.h"
#include "shell/scale_service.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr double kLoginWideColumn = 400;  // the wide layout's column, unscaled
// Used twice, by the frame to pull the sheet up over the header and by the header to keep its
// greeting above the sheet, so both follow one value.
constexpr double kSheetOverlap = 24;
constexpr double kSheetRadius = 24;
constexpr double kCardRadius = 24;
constexpr double kLoginButtonHeight = 48;
using LoginColors = AppColors::Login;

// The page factories are function-local statics returned by reference: created on first use, empty
// until a setter fills them, and shared by all login pages of the process.
LoginPage::HomePageFactory& homeFactory() {
    static LoginPage::HomePageFactory factory;
    return factory;
}
LoginPage::PageFactory& registerFactory() {
    static LoginPage::PageFactory factory;
    return factory;
}
LoginPage::PageFactory& nodeFactory() {
    static LoginPage::PageFactory factory;
    return factory;
}

// Sizes of one layout: the narrow layout scales its design units, the wide one takes them as
// they are.
struct Metrics {
    // Off by default, which is what buildWide relies on; buildNarrow turns it on.
    bool scaled = false;
    double w(double n) const { return scaled ? scaledWidth(n) : n; }
    double h(double n) const { return scaled ? scaledHeight(n) : n; }
    double r(double n) const { return scaled ? scaledRadius(n) : n; }
    // The text scale applies to both layouts, on top of the design scaling of the narrow one. In
    // the wide layout a size of 18 at a text scale of 1.5 gives 27.
    double fontPx(double n) const { return (scaled ? scaledFontSize(n) : n) * ScaleService::instance().textScale(); }
    QFont font(double n, int weight, double letterSpacing = 0) const {
        QFont f;
        f.setFamilies(AppTextStyles::families());
        // Qt requires a pixel size above zero, so a very small scaled size is held at 1.
        f.setPixelSize(std::max(1, px(fontPx(n))));
        f.setWeight(static_cast<QFont::Weight>(weight));
        if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
        return f;
    }
};

QPushButton* linkButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 2px 0; }"
                                         "QPushButton:focus { text-decoration: underline; }")
                              .arg(color.name()));
    return button;
}

QHBoxLayout* rightAligned(QWidget* w) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch in front takes the free width and pushes the widget to the right edge.
    row->addStretch(1);
    row->addWidget(w);
    return row;
}

// A white face with rounded corners: the wide layout's card, the narrow layout's sheet (top
// corners only).
class RoundedFace final : public QWidget {
public:
    RoundedFace(double radius, bool topOnly, QWidget* parent) : QWidget(parent), _radius(radius), _topOnly(topOnly) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF r = QRectF(rect());
        if (_topOnly) {
            // The path is made taller than the widget by one radius, so its bottom corners fall
            // outside. A sheet 600 high with a radius of 24 gets a path of 624, whose lower
            // rounding lies between 600 and 624 and is clipped away.
            path.addRoundedRect(r.adjusted(0, 0, 0, _radius), _radius, _radius);
            painter.setClipRect(r);
        } else {
            path.addRoundedRect(r, _radius, _radius);
        }
        painter.fillPath(path, AppColors::white());
    }

private:
    double _radius;
    bool _topOnly;
};

// The narrow layout's header: a light-blue band with two lines of greeting and three
// overlapping circles.
class HeaderBand final : public QWidget {
public:
    explicit HeaderBand(const Metrics& m, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        // The bottom margin is the sheet's overlap plus 16, and the stretch below pushes the
        // greeting down onto it. Without the overlap part the sheet would cover the second line.
        column->setContentsMargins(px(m.w(28)), 0, px(m.w(28)), px(m.h(kSheetOverlap) + m.h(16)));
        column->setSpacing(0);
        column->addStretch(1);
        const QFont font = m.font(28, 700);
        for (const QString& line : {QStringLiteral("HELLO"), QStringLiteral("欢迎登录VONTU")}) {
            QLabel* label = plainLabel(line, font, AppColors::textPrimary(), this);
            // The line height is 1.3 times the font size, so it grows with the text scale as the
            // font does.
            label->setFixedHeight(px(m.fontPx(28) * 1.3));
            column->addWidget(label);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), LoginColors::headerBand());
        const double h = height();
        const double right = width();
        struct Circle {
            double cx, cy, radius;
            QColor from, to;
        } circles[] = {
            {right - h * 0.30, h * 0.32, h * 0.26, LoginColors::blueBubbleCentre(), LoginColors::blueBubbleRim()},
            {right - h * 0.62, h * 0.52, h * 0.18, LoginColors::violetBubbleCentre(), LoginColors::violetBubbleRim()},
            {right - h * 0.18, h * 0.68, h * 0.14, LoginColors::tealBubbleCentre(), LoginColors::tealBubbleRim()},
        };
        painter.setPen(Qt::NoPen);
        for (const auto& c : circles) {
            // The gradient runs from the top left to the bottom right corner of the circle's
            // bounding square, so the colours depend on the circle's own position and not on the
            // widget's.
            QLinearGradient gradient(c.cx - c.radius, c.cy - c.radius, c.cx + c.radius, c.cy + c.radius);
            gradient.setColorAt(0, c.from);
            gradient.setColorAt(1, c.to);
            painter.setBrush(gradient);
            painter.drawEllipse(QPointF(c.cx, c.cy), c.radius, c.radius);
        }
    }
};

// Places the header over the top quarter and the sheet over the rest, overlapping by 24.
class NarrowFrame final : public QWidget {
public:
    NarrowFrame(double overlap, QWidget* parent) : QWidget(parent), _overlap(overlap) {}
    // Both are children of the frame already.
    void setParts(HeaderBand* header, QWidget* sheet) {
        _header = header;
        _sheet = sheet;
        // The sheet must lie above the header, otherwise the band would paint over the sheet's
        // rounded top corners in the overlap. The parts get their geometry at the next resize, not
        // here.
        _sheet->raise();
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // A resize before setParts() has nothing to place yet.
        if (!_header || !_sheet) return;
        const int headerHeight = height() / 4;
        _header->setGeometry(0, 0, width(), headerHeight);
        // With a height of 800 and an overlap of 24 the header is 200 high and the sheet runs from
        // 176 to the bottom. In a frame only 80 high the result would be 20 - 24, so the top is
        // held at 0.
        const int top = std::max(0, headerHeight - px(_overlap));
        _sheet->setGeometry(0, top, width(), height() - top);
    }

private:
    HeaderBand* _header = nullptr;
    QWidget* _sheet = nullptr;
    double _overlap;
};

QScrollArea* scroller(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, and with the horizontal bar off there is no
    // scrolling sideways; content taller than the area scrolls vertically.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent without a style sheet: one on an ancestor would restyle every field inside.
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    // After setWidget, which turns the content's own fill on.
    content->setAutoFillBackground(false);
    return area;
}

}  // namespace

LoginPage::LoginPage(LoginPageState::Services services, QWidget* parent)
    : QWidget(parent), _state(new LoginPageState(std::move(services), this)) {
    setObjectName(QStringLiteral("LoginPage"));
    setAccessibleName(QStringLiteral("登录页"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The state already exists here, as both build functions read from it. They receive the widget
    // under which they must create their layout and return its root.
    _builder = new ResponsiveBuilder([this](QWidget* context) { return buildNarrow(context); }, {},
                                     [this](QWidget* context) { return buildWide(context); }, this);
    layout->addWidget(_builder);

    connect(_state, &LoginPageState::changed, this, &LoginPage::refresh);
    connect(_state, &LoginPageState::formFilled, this, &LoginPage::copyFormFromState);
    connect(_state, &LoginPageState::passwordFocusRequested, this, [this] {
        // The request can concern a field that no layout has created yet, so the pointer is
        // checked first.
        if (_password) _password->lineEdit()->setFocus(Qt::OtherFocusReason);
    });
    connect(_state, &LoginPageState::forceUpdateRequested, this,
            [this](const QString& notice, const QString& url) { ForceUpdateDialog::show(this, notice, url); });
    connect(_state, &LoginPageState::signedIn, this, &LoginPage::openHome);
    connect(&ScaleService::instance(), &ScaleService::metricsChanged, this, &LoginPage::onMetricsChanged);
}

void LoginPage::onMetricsChanged() {
    // The narrow layout follows the window's size; both follow the text scale. Bursts of changes
    // (a window being dragged larger) rebuild once.
    const bool textScaleChanged = ScaleService::instance().textScale() != _builtTextScale;
    // Nothing is queued when the wide layout sees an unchanged text scale, when a rebuild is
    // already waiting, or when no layout exists that could be rebuilt. The scale is compared with
    // the one recorded by the last build.
    if ((_wide && !textScaleChanged) || _rebuildQueued || !_builder->content()) return;
    _rebuildQueued = true;
    // The queued call runs after control returns to the event loop, so further changes in the same
    // burst meet the flag and are dropped. With the page as its context, the call is discarded if
    // the page is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the rebuild, so that a change arriving during it can queue another
            // one.
            _rebuildQueued = false;
            // The focus has to be read before the rebuild, which replaces the fields. Afterwards
            // the members point to the new fields, and focus goes to the one that corresponds to
            // the old.
            QWidget* focused = QApplication::focusWidget();
            const bool passwordFocused = _password && focused == _password->lineEdit();
            const bool usernameFocused = _username && focused == _username->lineEdit();
            _builder->rebuild();
            if (passwordFocused && _password) _password->lineEdit()->setFocus(Qt::OtherFocusReason);
            if (usernameFocused && _username) _username->lineEdit()->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

LoginPage::~LoginPage() = default;

void LoginPage::setHomePageFactory(HomePageFactory factory) {
    homeFactory() = std::move(factory);
}

void LoginPage::setRegisterPageFactory(PageFactory factory) {
    registerFactory() = std::move(factory);
}

void LoginPage::setNodeSelectionPageFactory(PageFactory factory) {
    nodeFactory() = std::move(factory);
}

QUrl LoginPage::userAgreementUrl() {
    return QUrl(build::webHost() + QStringLiteral("/user_agreement.html"));
}

QUrl LoginPage::privacyPolicyUrl() {
    return QUrl(build::webHost() + QStringLiteral("/privacy_policy.html"));
}

void LoginPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Start-up work is done on the first show only; showing the page again later must not open the
    // state a second time.
    if (_opened) return;
    _opened = true;
    fireAndForget(PushService::instance().onResume(), QStringLiteral("PushService.onResume"));
    _state->open();
}

// Creates the form for both layouts and stores its widgets in the members that refresh() and
// copyFormFromState() work on. The narrow layout passes scaled sizes with the agreement above the
// buttons, the wide one plain sizes with the agreement at the end. Texts and flags are left mostly
// unset here, so a caller must run those two functions after it.
QWidget* LoginPage::buildFormFields(QWidget* parent, bool scaled, bool agreementLast) {
    Metrics m;
    m.scaled = scaled;
    auto* form = new QWidget(parent);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(plainLabel(QStringLiteral("用户名登录"), m.font(18, 700), AppColors::textPrimary(), form));
    column->addSpacing(px(m.h(20)));

    QLabel* userLabel = plainLabel(QStringLiteral("用户名"), m.font(15, 500), AppColors::textPrimary(), form);
    column->addWidget(userLabel);
    column->addSpacing(px(m.h(8)));
    AppTextField::Options userOptions;
    userOptions.placeholder = QStringLiteral("请输入6-14位英文加数字用户名");
    userOptions.maxLength = LoginPageState::kMaxFieldLength;
    userOptions.action = AppTextField::Action::next;
    userOptions.decoration.fill = LoginColors::fieldFill();
    userOptions.decoration.border = LoginColors::fieldBorder();
    userOptions.decoration.focusBorder = AppColors::primary();
    // Enter moves on to the password field (the next one in the tab order set below).
    _username = new AppTextField(std::move(userOptions), form);
    _username->lineEdit()->setAccessibleName(QStringLiteral("用户名"));
    userLabel->setBuddy(_username->lineEdit());
    column->addWidget(_username);
    column->addSpacing(px(m.h(16)));

    QLabel* passwordLabel = plainLabel(QStringLiteral("密码"), m.font(15, 500), AppColors::textPrimary(), form);
    column->addWidget(passwordLabel);
    column->addSpacing(px(m.h(8)));
    QToolButton* toggle = AppTextField::makeSuffixButton();
    // refresh() reads this icon size back when it draws the eye, so the scaled size is set in this
    // one place.
    toggle->setIconSize(QSize(px(m.w(20)), px(m.w(20))));
    _toggle = toggle;
    AppTextField::Options passwordOptions;
    passwordOptions.placeholder = QStringLiteral("请输入密码");
    passwordOptions.maxLength = LoginPageState::kMaxFieldLength;
    passwordOptions.obscureText = true;
    passwordOptions.action = AppTextField::Action::done;
    passwordOptions.suffix = toggle;
    passwordOptions.decoration = userOptions.decoration;
    // Enter in this field goes through a separate entry of the state, not through the
    // submitLogin() call that the login button makes.
    passwordOptions.onSubmitted = [this](const QString&) { _state->submitFromPasswordField(); };
    _password = new AppTextField(std::move(passwordOptions), form);
    _password->lineEdit()->setAccessibleName(QStringLiteral("密码"));
    passwordLabel->setBuddy(_password->lineEdit());
    column->addWidget(_password);
    connect(toggle, &QToolButton::clicked, this, [this] { _state->toggleObscurePassword(); });

    // The message comes from the server: plain text, and what a screen reader is told.
    _error = new StatusLabel(QStringLiteral("登录错误"), form);
    _error->setFont(AppTextStyles::regular13().font);
    {
        QPalette p = _error->palette();
        p.setColor(QPalette::WindowText, AppColors::danger());
        _error->setPalette(p);
    }
    _error->setWordWrap(true);
    column->addSpacing(px(m.h(8)));
    column->addWidget(_error);

    // The checkbox is created at this point for both layouts, but it joins the column either just
    // below or at the very end, depending on agreementLast.
    _agreement = new AgreementCheckbox(_state->agreed(), [this](bool ticked) { _state->setAgreed(ticked); },
                                       m.scaled ? ScaleService::instance().widthFactor() : 1.0, form);
    connect(_agreement, &AgreementCheckbox::documentRequested, this, &LoginPage::openDocument);
    if (!agreementLast) {
        column->addSpacing(px(m.h(12)));
        column->addWidget(_agreement);
    }

    QPushButton* reg = linkButton(QStringLiteral("注册"), m.font(14, 500), AppColors::primary(), form);
    _register = reg;
    // Visibility is decided when the form is built: a factory set later shows its button only
    // after the next build. The click handler checks the factory again, because it can also be
    // replaced or emptied in between.
    reg->setVisible(static_cast<bool>(registerFactory()));
    connect(reg, &QPushButton::clicked, this, [this] {
        if (const auto& factory = registerFactory()) {
            // The factory is called only once a navigator has been found, so no page is created
            // without a route to own it.
            if (Navigator* navigator = Navigator::of(this)) navigator->push(AppRoutes::page(factory(), QStringLiteral("register")));
        }
    });
    column->addSpacing(px(m.h(12)));
    column->addLayout(rightAligned(reg));
    column->addSpacing(px(m.h(12)));

    _login = new LoginButton(m.h(kLoginButtonHeight), m.scaled ? scaledFontSize(16) : 16, form);
    connect(_login, &QAbstractButton::clicked, this,
            [this] { fireAndForget(_state->submitLogin(), QStringLiteral("LoginPageState.submitLogin")); });
    column->addWidget(_login);
    column->addSpacing(px(m.h(12)));

    QPushButton* network = linkButton(QStringLiteral("网络设置"), m.font(14, 400), AppColors::textSecondary(), form);
    _network = network;
    // Follows the same rule as the register button: without a node page factory there is nothing
    // to open, and the button stays hidden.
    network->setVisible(static_cast<bool>(nodeFactory()));
    connect(network, &QPushButton::clicked, this, [this] {
        if (const auto& factory = nodeFactory()) {
            if (Navigator* navigator = Navigator::of(this)) navigator->push(AppRoutes::page(factory(), QStringLiteral("nodes")));
        }
    });
    column->addLayout(rightAligned(network));
    if (agreementLast) {
        column->addSpacing(px(m.h(16)));
        column->addWidget(_agreement);
    }

    // Tab walks the form in reading order.
    QList<QWidget*> order{_username->lineEdit(), _password->lineEdit(), _toggle};
    if (!agreementLast) order.append({_agreement->circle(), _agreement->text()});
    order.append({reg, _login, network});
    if (agreementLast) order.append({_agreement->circle(), _agreement->text()});
    // setTabOrder() links two widgets at a time, so the order is a chain of neighbours: the 8
    // entries give 7 calls. In the narrow layout the agreement's two parts come fourth and fifth,
    // in the wide one last, matching where it is placed.
    for (int i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order.at(i), order.at(i + 1));
    return form;
}

QWidget* LoginPage::buildSavedAccounts(QWidget* parent) {
    auto* host = new QWidget(parent);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    // The host must be set before refreshSavedAccounts(), which returns at once without one.
    _savedHost = host;
    // The previous list belonged to the layout being replaced. Forgetting it makes the refresh
    // create a new one even when the accounts are unchanged, and keeps it from touching the old
    // widget.
    _saved = nullptr;
    _shownAccounts.clear();
    refreshSavedAccounts();
    return host;
}

QLabel* LoginPage::buildVersionLine(QWidget* parent, bool scaled) {
    Metrics m;
    m.scaled = scaled;
    // Starts empty; refresh() fills in the text and hides the line while the state has none.
    _version = plainLabel(QString(), m.font(11, 400), LoginColors::versionText(), parent);
    _version->setAlignment(Qt::AlignCenter);
    return _version;
}

QWidget* LoginPage::buildNarrow(QWidget* context) {
    // The layout kind and text scale are recorded for onMetricsChanged(), which decides from them
    // whether a rebuild is needed.
    _wide = false;
    _builtTextScale = ScaleService::instance().textScale();
    Metrics m;
    m.scaled = true;
    auto* frame = new NarrowFrame(m.h(kSheetOverlap), context);
    auto* header = new HeaderBand(m, frame);
    auto* sheet = new RoundedFace(m.r(kSheetRadius), true, frame);
    frame->setParts(header, sheet);
    // Has no parent at first; scroller() below passes it to the scroll area, which then owns it.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(px(m.w(24)), px(m.h(28)), px(m.w(24)), px(m.h(24)));
    column->setSpacing(0);
    column->addWidget(buildSavedAccounts(content));
    column->addWidget(buildFormFields(content, true, false));
    column->addSpacing(px(m.h(20)));
    column->addWidget(buildVersionLine(content, true));
    column->addStretch(1);
    auto* sheetLayout = new QVBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    sheetLayout->addWidget(scroller(content, sheet));
    frame->setAutoFillBackground(true);
    QPalette p = frame->palette();
    p.setColor(QPalette::Window, AppColors::white());
    frame->setPalette(p);
    // Both calls come last because they work on the widgets made above. The copy restores what the
    // user had typed before a rebuild, and the refresh sets the flags, error text and version.
    copyFormFromState();
    refresh();
    return frame;
}

QWidget* LoginPage::buildWide(QWidget* context) {
    _wide = true;
    _builtTextScale = ScaleService::instance().textScale();
    Metrics m;
    auto* page = new QWidget(context);
    page->setAutoFillBackground(true);
    QPalette p = page->palette();
    p.setColor(QPalette::Window, LoginColors::widePage());
    page->setPalette(p);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new DesktopTitleBar(page));

    auto* columnWidget = new QWidget;
    // The maximum includes the two side margins of 40: 400 + 80 = 480, which leaves 400 for the
    // card itself.
    columnWidget->setMaximumWidth(px(kLoginWideColumn + 2 * 40));
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(40, 32, 40, 32);
    column->setSpacing(0);

    auto* logo = new QLabel(columnWidget);
    logo->setAccessibleName(QStringLiteral("Vontu"));
    {
        const qreal dpr = devicePixelRatioF();
        const QPixmap source = AppIcons::logoPixmap();
        // The pixmap is allocated in device pixels but painted in logical units. At a ratio of 1.5
        // it holds 96 by 96 pixels, while the drawing below still uses 64 by 64, so the logo stays
        // sharp.
        QPixmap rounded(QSize(64, 64) * dpr);
        rounded.setDevicePixelRatio(dpr);
        rounded.fill(Qt::transparent);
        QPainter painter(&rounded);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, 64, 64), 16, 16);
        painter.setClipPath(clip);
        painter.drawPixmap(QRectF(0, 0, 64, 64), source, QRectF(source.rect()));
        // The painter is ended before the label receives the pixmap, so that the picture is
        // finished and no longer being painted on when it is shared.
        painter.end();
        logo->setPixmap(rounded);
        logo->setFixedSize(64, 64);
    }
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    QLabel* brand = plainLabel(QStringLiteral("VONTU"), m.font(24, 700, 2), AppColors::textPrimary(), columnWidget);
    brand->setAlignment(Qt::AlignCenter);
    column->addWidget(brand);
    column->addSpacing(6);
    QLabel* welcome = plainLabel(QStringLiteral("欢迎登录"), m.font(15, 400), AppColors::textSecondary(), columnWidget);
    welcome->setAlignment(Qt::AlignCenter);
    column->addWidget(welcome);
    column->addSpacing(28);
    column->addWidget(buildSavedAccounts(columnWidget));

    auto* card = new RoundedFace(kCardRadius, false, columnWidget);
    addFaintShadow(card, kCardRadius);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(32, 32, 32, 32);
    cardLayout->addWidget(buildFormFields(card, false, true));
    column->addWidget(card);
    column->addSpacing(20);
    column->addWidget(buildVersionLine(columnWidget, false));
    column->addStretch(1);

    auto* centring = new QWidget;
    auto* row = new QHBoxLayout(centring);
    // The stretch factors 1, 100 and 1 give the column nearly the whole width until it reaches its
    // maximum of 480; the rest is then split between the sides. In an area 1000 wide that leaves
    // about 260 on either side.
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(columnWidget, 100);
    row->addStretch(1);
    // The title bar was added outside this scroll area, so it stays in place while the form
    // scrolls.
    outer->addWidget(scroller(centring, page), 1);
    copyFormFromState();
    refresh();
    return page;
}

void LoginPage::copyFormFromState() {
    // The text is set only when it differs, because setting it again would needlessly disturb the
    // field while the user is typing.
    if (_username && _username->text() != _state->username()) _username->setText(_state->username());
    if (_password && _password->text() != _state->password()) _password->setText(_state->password());
    // Typing goes into the state from here on (connected once per built layout).
    if (_username && !_username->property("vontuBound").toBool()) {
        _username->setProperty("vontuBound", true);
        connect(_username, &AppTextField::textChanged, _state, &LoginPageState::setUsername);
    }
    if (_password && !_password->property("vontuBound").toBool()) {
        _password->setProperty("vontuBound", true);
        connect(_password, &AppTextField::textChanged, _state, &LoginPageState::setPassword);
    }
}

// Brings the widgets in line with the state and can be called at any time: a part that does not
// exist yet is skipped. The field texts are left out, as they are copied separately.
void LoginPage::refresh() {
    if (_password) {
        _password->lineEdit()->setEchoMode(_state->obscurePassword() ? QLineEdit::Password : QLineEdit::Normal);
    }
    if (_toggle) {
        const bool hidden = _state->obscurePassword();
        const double size = _toggle->iconSize().width();
        _toggle->setIcon(QIcon(AppIcons::pixmap(hidden ? AppIcon::eyeOff : AppIcon::eye, size, AppColors::textSecondary(),
                                                devicePixelRatioF())));
        // The name describes what a click will do, not the present state: while the password is
        // hidden it says that it will be shown.
        _toggle->setAccessibleName(hidden ? QStringLiteral("显示密码") : QStringLiteral("隐藏密码"));
        _toggle->setToolTip(_toggle->accessibleName());
    }
    // With no error the status gets an empty text, which clears a message left from an earlier
    // attempt.
    if (_error) _error->setStatus(_state->errorText().value_or(QString()));
    if (_agreement) _agreement->setTicked(_state->agreed());
    if (_login) {
        _login->setEnabled(_state->isLoginEnabled());
        _login->setLoading(_state->isLoading());
    }
    if (_version) {
        _version->setText(_state->versionText());
        _version->setVisible(!_state->versionText().isEmpty());
    }
    refreshSavedAccounts();
}

void LoginPage::refreshSavedAccounts() {
    if (!_savedHost) return;
    const QList<SavedAccount> accounts = _state->savedAccounts();
    // Many state changes do not touch the accounts, so an equal list keeps its widgets. A missing
    // list is built even if there are no accounts.
    if (_saved && accounts == _shownAccounts) return;
    if (_saved) {
        // The old list is hidden at once but deleted later, because a click inside it can lead
        // here through the state, and its handler may still be running.
        _saved->hide();
        _saved->deleteLater();
    }
    _shownAccounts = accounts;
    _saved = new SavedAccountsList(
        accounts,
        [this](const SavedAccount& a) { fireAndForget(_state->selectSavedAccount(a), QStringLiteral("LoginPageState.selectSavedAccount")); },
        [this](const SavedAccount& a) { fireAndForget(_state->removeSavedAccount(a), QStringLiteral("LoginPageState.removeSavedAccount")); },
        _savedHost);
    _savedHost->layout()->addWidget(_saved);
    // With no accounts the host is hidden, so that it takes no room above the form.
    _savedHost->setVisible(!accounts.isEmpty());
}

void LoginPage::openHome(const QVariantMap& user) {
    const auto& factory = homeFactory();
    Navigator* navigator = Navigator::of(this);
    // Both are checked before the factory is called, so a home page is never created without a
    // navigator to hold it; in that case the login page stays where it is.
    if (!factory || !navigator) {
        appLog(QStringLiteral("[LoginPage] signed in, but there is no home page to open"));
        return;
    }
    // The login route is replaced and not covered, so going back from the home page does not
    // return to it.
    navigator->pushReplacement(AppRoutes::fade(factory(user), QStringLiteral("home")));
}

void LoginPage::openDocument(const QString& which) {
    // The in-app web page hands the address to the browser and goes back by itself; the login
    // page has no detail pane, so it is always a route of its navigator.
    const bool privacy = which == QLatin1String("privacy");
    // Any value other than "privacy" opens the user agreement.
    const QUrl url = privacy ? privacyPolicyUrl() : userAgreementUrl();
    auto* page = new InAppWebPage(privacy ? QStringLiteral("隐私政策") : QStringLiteral("用户协议"), url.toString());
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(AppRoutes::page(page));
    } else {
        // The page was created without a parent, so with no navigator to take it over it must be
        // deleted here.
        delete page;
    }
}

}  // namespace vontu
