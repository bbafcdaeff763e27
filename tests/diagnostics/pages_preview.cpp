// Renders the run-log and node selection pages with sample data into PNG files, for the
// screenshots under docs/screenshots:
//   diagnostics_pages_preview OUTPUT_FOLDER
// It is not part of the test run.

#include "diagnostics/app_event_log.h"
#include "diagnostics/run_log_page.h"
#include "net/fake_node_control.h"
#include "net/node_selection_controller.h"
#include "net/node_selection_page.h"
#include "shell/action_sheet.h"
#include "shell/app_theme.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "shell/scale_service.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// Keeps the event loop running for at least ms milliseconds, so timers, layout and painting go on
// where a plain sleep would freeze them. The 10 caps one round of event handling in milliseconds;
// with ms at 0 the loop ends before handling any event.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Spins 400 ms before grabbing, so that pending layout and paint events are handled before the
// picture is taken. The result is that of the image write, which main turns into its exit code.
bool save(QWidget& window, const QString& path) {
    spin(400);
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

}  // namespace

// Exits with 2 when the folder argument is missing, 1 when at least one picture could not be
// written and 0 when all three were.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: diagnostics_pages_preview OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // A folder that cannot be created is noticed only later, as failed saves and exit code 1.
    QDir().mkpath(out);
    ScaleService::instance().setDesignSize({1200, 800});
    // Same size as the window.resize call below; change the two together.
    ScaleService::instance().setWindowSize({1000, 720});
    AppTheme::install(AppTheme::light());

    // Declared before window and so destroyed after it: widgets under window can still reach the
    // nodes during teardown.
    test::FakeNodeControl nodes;
    nodes.preferred = {test::makeNode("intl-1", "东京 Tokyo"), test::makeNode("intl-2", "法兰克福 Frankfurt"),
                       test::makeNode("intl-3", "新加坡 Singapore")};
    nodes.other = {test::makeNode("cn-1", "上海 Shanghai"), test::makeNode("cn-2", "北京 Beijing")};
    nodes.staging = {test::makeNode("stage-1", "预发布 A", true)};
    nodes.current = nodes.preferred[0];
    // The keys repeat the ids passed to makeNode above. The -1 for cn-2 cannot be a measured time,
    // unlike the other values.
    nodes.latencies = {{"intl-1", 86}, {"intl-2", 243}, {"intl-3", 612}, {"cn-1", 171}, {"cn-2", -1}, {"stage-1", 120}};

    auto& log = AppEventLog::instance();
    const QStringList lines = {
        "[Startup] MAIN_ENTER",
        "[NodeService] 开始初始化...",
        "[NodeService] 从缓存加载 cdn.json",
        "[NodeService] 解析完成: 中国=2, 国际=3, 预发布=1",
        "[NodeService] 获取 cdn.json 失败，使用缓存: timed out",
        "[NodeService] 东京 Tokyo 延迟: 86ms",
        "[NodeService] 测速选择节点: 东京 Tokyo",
        "[WS] connecting to wss://intl-1.vontu.app/v3",
        "[WS 收到] auth_success",
        "[NodeService] warning: 缓存中无生产节点可立即应用",
        "╔══════════ APN DEBUG ══════════╗",
        "║ Token is null or desktop      ║",
        "╚═══════════════════════════════╝",
        "[ChatList] 12 conversations loaded",
        "[WS] forceReconnectNow called",
        "WS Error: socket closed by peer",
        "[WS] reconnect in 2000ms (attempt 1)",
        "[DirectUpload] presign ok",
        "[ChatList] unread total 5",
    };
    for (const QString& l : lines) log.add(l);

    QWidget window;
    window.resize(1000, 720);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    NavigatorKey key;
    auto* navigator = new Navigator(&window, &key);
    layout->addWidget(navigator);
    window.show();

    auto* home = new QWidget;
    // The bottom page of the stack, so the later pop of the run log still leaves a page.
    navigator->push(AppRoutes::page(home, "home"));
    auto* runLog = new RunLogPage(nodes);
    navigator->push(AppRoutes::page(runLog, "runlog"));
    bool ok = save(window, QDir(out).filePath("run_log_page.png"));
    // Not awaited, because the sheet is answered only further down; the spin inside save gives it
    // time to appear.
    fireAndForget(runLog->openEnvironmentSheet(), "preview");
    // save stands left of && so that this picture is still attempted after an earlier failure.
    ok = save(window, QDir(out).filePath("run_log_environment_sheet.png")) && ok;
    if (ActionSheet* sheet = ActionSheet::current()) sheet->choose(std::nullopt);
    spin(300);

    navigator->pop();
    spin(300);
    auto* nodePage = new NodeSelectionPage(nodes);
    navigator->push(AppRoutes::page(nodePage, "nodes"));
    spin(300);
    // The taps go straight to the controller, with no events handled between them; save spins
    // before the grab.
    for (int i = 0; i < 5; ++i) nodePage->controller()->onTitleTap();
    ok = save(window, QDir(out).filePath("node_selection_page.png")) && ok;
    return ok ? 0 : 1;
}
