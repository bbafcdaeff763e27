/*
 * Launches the running executable again as a detached process, from a coroutine that never
 * suspends.
 */
#include "app/multi_instance.h"

#include "diagnostics/print_hook.h"

#include <QCoreApplication>
#include <QProcess>

#include <stdexcept>

namespace vontu {

QCoro::Task<> MultiInstance::startNewInstance() {
    const QString program = QCoreApplication::applicationFilePath();
    printHook(QStringLiteral("[MultiInstance] 启动新实例: ") + program);
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("--multi-instance")});
    // Without these redirections the child would inherit this process's standard streams and write
    // into its terminal or pipes.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        throw std::runtime_error(("cannot start " + program + ": " + process.errorString()).toStdString());
    co_return;
}

}  // namespace vontu
