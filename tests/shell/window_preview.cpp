// Hosts the main window with a sample page, for looking at it under Xvfb:
//   shell_window_preview [--toast] [--dialog] [--width N]
// It is not part of the test run.

#include "platform/async.h"
#include "settings/close_window_dialog.h"
#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/app_spacing.h"
#include "shell/app_text_field.h"
#include "shell/app_text_styles.h"
#include "shell/app_theme.h"
#include "shell/app_toast.h"
#include "shell/desktop_title_bar.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "shell/page_title_bar.h"
#include "shell/scale_service.h"
#include "shell/section_card.h"
#include "shell/unread_badge.h"
#include "shell/window_config.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// Builds a row without a parent; the layout or card it is added to takes it over. The badge is
// added only for a count above zero, so a row with 0 leaves that width to the texts.
QWidget* row(const QString& name, const QString& line, int unread) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(16, 12, 16, 12);
    h->setSpacing(12);
    // With an empty address the avatar fetches nothing and shows the initials of the name.
    h->addWidget(new AppAvatar(name, QString(), 44, AppRadius::md()));
    auto* texts = new QVBoxLayout;
    auto* title = new QLabel(name);
    title->setTextFormat(Qt::PlainText);
    title->setFont(AppTextStyles::medium16().font);
    auto* sub = new QLabel(line);
    sub->setTextFormat(Qt::PlainText);
    sub->setFont(AppTextStyles::regular13().font);
    QPalette p = sub->palette();
    p.setColor(QPalette::WindowText, AppColors::textSecondary());
    sub->setPalette(p);
    texts->addWidget(title);
    texts->addWidget(sub);
    // The stretch gives the texts all spare width, which pushes the badge to the right edge.
    h->addLayout(texts, 1);
    if (unread > 0) h->addWidget(new UnreadBadge(unread));
    return w;
}

QWidget* samplePage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // No margins here, so that the title bars reach the window's edges; the body below sets its
    // own.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DesktopTitleBar(page));
    column->addWidget(new PageTitleBar({QStringLiteral("通用设置"), nullptr, true, {}, {}}, page));

    auto* body = new QWidget(page);
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(24, 8, 24, 24);
    inner->setSpacing(16);
    // The counts 3, 128 and 0 show a short badge, a wide number and no badge.
    inner->addWidget(buildSectionCard({row(QStringLiteral("Alice 王"), QStringLiteral("好的，明天见 👋"), 3),
                                       row(QStringLiteral("😀 表情小组"), QStringLiteral("[图片]"), 128),
                                       row(QStringLiteral("bob"), QStringLiteral("Vontu 你好，世界"), 0)}));
    AppTextField::Options account;
    account.label = QStringLiteral("账号");
    account.placeholder = QStringLiteral("请输入账号");
    account.maxLength = 30;
    inner->addWidget(new AppTextField(std::move(account), body));
    AppTextField::Options password;
    password.label = QStringLiteral("密码");
    password.placeholder = QStringLiteral("请输入密码");
    password.obscureText = true;
    auto* pass = new AppTextField(std::move(password), body);
    pass->setText(QStringLiteral("secret"));
    inner->addWidget(pass);
    auto* images = new QHBoxLayout;
    images->addWidget(buildImagePlaceholder());
    // Takes up the rest of the line, so the placeholder keeps its own width at the left.
    images->addStretch(1);
    inner->addLayout(images);
    inner->addStretch(1);
    column->addWidget(body, 1);
    return page;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The root view takes the window's size as the design size.
    ScaleService::instance().setDesignSize({1200, 800});
    ScaleService::instance().setWindowSize({1200, 800});
    // The theme and the sizes are set before samplePage() runs, because the rows read their fonts,
    // colours and radius while they are built.
    AppTheme::install(AppTheme::light());
    const QStringList args = app.arguments();

    // Static, since the navigator and the window setup, which is not waited for, both keep working
    // with its address.
    static NavigatorKey key;
    MainWindow* window = WindowConfig::mainWindow();
    auto* navigator = new Navigator(nullptr, &key);
    window->setContent(navigator);
    navigator->push(AppRoutes::page(samplePage()));
    WindowConfig::setCloseDialogRunner(&CloseWindowDialog::ask);
    fireAndForget(WindowConfig::init(&key), QStringLiteral("preview"));

    const int widthAt = args.indexOf(QStringLiteral("--width"));
    // indexOf() gives -1 without the flag, and index 0 is the program's name. The second test
    // makes sure that a value follows.
    if (widthAt > 0 && widthAt + 1 < args.size()) {
        const int width = args.at(widthAt + 1).toInt();
        QTimer::singleShot(100, [window, width] {
            // resize() never goes below the minimum size, so the minimum is lowered first to let a
            // narrow width through.
            window->setMinimumSize(1, 1);
            window->resize(width, window->height());
        });
    }
    // Closes the window instead of building a dialog, so that the request takes the route of the
    // runner set above.
    if (args.contains(QStringLiteral("--dialog"))) QTimer::singleShot(300, [window] { window->close(); });
    if (args.contains(QStringLiteral("--toast"))) {
        // Later than the 300 ms of --dialog, so with both flags the toast comes after the close
        // request.
        QTimer::singleShot(700, [navigator] {
            AppToast::show(navigator, QStringLiteral("网络错误，请稍后重试"), AppToastType::error);
        });
    }
    return QApplication::exec();
}
