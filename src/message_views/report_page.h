#pragma once

#include "message_views/report_api.h"
#include "shell/sheet_frame.h"

#include <QCoro/QCoroTask>
#include <QPointer>

class QPlainTextEdit;
class QPushButton;

namespace vontu {

// The report sheet: one of six reasons, an optional description of at most 200 characters, and
// the submit button. The request's outcome closes the sheet; success ends in a dialog, failure in
// a toast.
class ReportPage final : public SheetFrame {
    Q_OBJECT
public:
    ReportPage(QString targetId, QString targetType, QPointer<QWidget> host, QWidget* parent = nullptr);

    // Shows the sheet on the root navigator above context; completes when it is closed.
    static QCoro::Task<> show(QPointer<QWidget> context, QString targetId, QString targetType);

    std::optional<QString> selectedReason() const { return _selected; }
    bool isSubmitting() const { return _submitting; }
    QPlainTextEdit* descriptionField() const { return _description; }
    QPushButton* submitButton() const { return _submit; }
    void selectReason(const QString& reason);
    QCoro::Task<> submit();

protected:
    QWidget* firstFocus() const override;

private:
    void updateRows();

    QString _targetId;
    QString _targetType;
    QPointer<QWidget> _host;
    std::optional<QString> _selected;
    bool _submitting = false;
    QList<QPushButton*> _reasonRows;
    QPlainTextEdit* _description = nullptr;
    QPushButton* _submit = nullptr;
};

}  // namespace vontu
